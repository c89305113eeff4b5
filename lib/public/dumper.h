/* dumper.h --
 *    Checkpoint files: the saved state of a virtual machine as named groups
 *    of named items (small values and blocks, the large ones deflated),
 *    written as a stream and read back by name in any order.
 *
 *    File layout (integers little-endian; the plaintext of an encrypted
 *    file when a key is used):
 *      u32 magic, u32 version (7 or 8), u32 group count N,
 *      N group descriptors: 80 bytes {name[64], u64 offset, u64 size}, or
 *      72 bytes {name[64], u32 offset, u32 size} when the magic is
 *      DUMPER_MAGIC_V7; then the groups, each a run of items ended by a
 *      u16 0, and one more u16 0 after the last group.
 *    Item: u16 header {bits 0-5 kind: 1..61 small item of that many bytes,
 *      62 compressed block, 63 plain block; bits 6-7 indices present;
 *      bits 8-15 name length 1..63}, the name, the present indices (s32;
 *      -1 is absent and not written), then for a small item its bytes.
 *    Block, version 8: u64 stored length, u64 data length, u16 padding P,
 *      P unwritten bytes, the data (one zlib stream for kind 62).
 *    Block, version 7: u32 length, u32 absolute data offset, unwritten
 *      bytes up to it, the data.
 *
 *    A Dumper is used by one thread at a time.
 */
#ifndef DUMPER_H
#define DUMPER_H

#include <stddef.h>

#include "cryptoKey.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DUMPER_MAGIC_PARTIAL   0xBED3BED3u
#define DUMPER_MAGIC_V8        0xBED2BED2u
#define DUMPER_MAGIC_V7        0xBED0BED0u
#define DUMPER_MAGIC_RESTORED  0xBAD1BAD1u

#define DUMPER_VERSION_7       7
#define DUMPER_VERSION_8       8

#define DUMPER_HEADER_SIZE     12
#define DUMPER_GROUP_DESC_V8   80
#define DUMPER_GROUP_DESC_V7   72
#define DUMPER_MAX_GROUPS      192
#define DUMPER_NAME_SIZE       64
/* Longest item name. */
#define DUMPER_MAX_ITEM_NAME   63
/* Largest small item this library writes or reads. */
#define DUMPER_MAX_SMALL_ITEM  8
/* Blocks of this many bytes or fewer are never compressed. */
#define DUMPER_COMPRESS_MIN    10000
/* Largest block a reader accepts. */
#define DUMPER_MAX_BLOCK       (1ull << 30)
/* The zlib buffer of each direction. */
#define DUMPER_ZLIB_BUFFER     0x40000

#define DUMPER_KIND_COMPRESSED 62
#define DUMPER_KIND_PLAIN      63

/* A BeginReadBlock length that asks for whatever is stored. */
#define DUMPER_LENGTH_ANY      (~(uint64)0)

typedef enum DumperError {
   DUMPER_SUCCESS = 0,
   DUMPER_KEY_MISSING = 1,
   DUMPER_UNRECOGNIZED_FORMAT = 2,
   DUMPER_IO_ERROR = 3,
   DUMPER_CRYPTO_FAILED = 4,
   DUMPER_UNKNOWN_ERROR = 5,
   DUMPER_CANNOT_OPEN = 6,
   DUMPER_BAD_MAGIC = 7,
   DUMPER_NEWER_VERSION = 8,
} DumperError;

typedef struct Dumper Dumper;

/* The replaceable file functions. open gets (dumper, path, save, FileIO
 * access bits, key) and returns the file handle or NULL; close returns
 * TRUE on success (the dumper forgets the handle either way); read and
 * write return the bytes transferred; seek takes a position from the
 * start. They find their handle with Dumper_GetFile. */
typedef void *(*DumperOpenFunc)(Dumper *d, const char *path, Bool save,
                                uint32 access, CryptoKey *key);
typedef Bool (*DumperCloseFunc)(Dumper *d);
typedef size_t (*DumperReadFunc)(Dumper *d, void *buf, size_t len);
typedef size_t (*DumperWriteFunc)(Dumper *d, const void *buf, size_t len);
typedef void (*DumperSeekFunc)(Dumper *d, uint64 pos);
typedef void (*DumperSetSizeFunc)(Dumper *d, uint64 size);


/* ---- Results ---- */

/* The English text of the code (static); "Unknown dumper error." for a
 * value outside the table. */
const char *Dumper_ErrorText(DumperError err);
Bool Dumper_IsSuccess(DumperError err);


/* ---- Life cycle and accessors ---- */

/* A zeroed dumper with the default (encrypted-file) open function. Never
 * NULL. */
Dumper *Dumper_Alloc(void);
/* Frees the dumper, its item cache and zlib state. An open file is not
 * closed. NULL is allowed. */
void Dumper_Free(Dumper *d);

/* Installs open and returns the previous one. */
DumperOpenFunc Dumper_SetOpenFunction(Dumper *d, DumperOpenFunc open);
/* Installs the other five (an open function installs them too). */
void Dumper_SetIOFunctions(Dumper *d, DumperCloseFunc close,
                           DumperReadFunc read, DumperWriteFunc write,
                           DumperSeekFunc seek, DumperSetSizeFunc setSize);

/* The open file handle (an EncFile * by default) or NULL. */
void *Dumper_GetFile(Dumper *d);
/* TRUE when the file opened began with the encrypted-file signature. */
Bool Dumper_IsEncrypted(Dumper *d);
/* TRUE when the file was opened for writing without a key. */
Bool Dumper_IsPlainWrite(Dumper *d);
uint64 Dumper_GetPosition(Dumper *d);
/* Sets the position and seeks there. */
void Dumper_SetPosition(Dumper *d, uint64 pos);
void Dumper_SetSize(Dumper *d, uint64 size);


/* ---- Saving ---- */

/* Opens path for a save of groupCount groups (at most 192): version 8
 * when version8 or level >= 1 (zlib level 1..9 compresses blocks above
 * 10000 bytes), else version 7; key NULL writes a plain file. Nothing is
 * written until the end. FALSE when the file cannot be opened. */
Bool Dumper_BeginSave(Dumper *d, uint32 groupCount, const char *path,
                      Bool version8, int32 level, CryptoKey *key);
/* Starts a group at the position; FALSE for a 193rd group. */
Bool Dumper_BeginGroup(Dumper *d, const char *name);
/* Ends the group with its zero word; FALSE on a short write. */
Bool Dumper_EndGroup(Dumper *d);
/* A small item of size 1..8 bytes; an index of -1 is absent. TRUE when
 * every byte was written. */
Bool Dumper_WriteItem(Dumper *d, const char *name, int32 index1,
                      int32 index2, const void *data, uint32 size);
/* Starts a block of length bytes whose data begins on a (mask + 1)
 * boundary (mask 0: none). FALSE when the header cannot be written or
 * the block does not fit the layout. */
Bool Dumper_BeginWriteBlock(Dumper *d, const char *name, int32 index1,
                            int32 index2, uint64 length, uint64 mask);
/* Writes data of the open block; returns the bytes taken (never more
 * than the block has left). */
size_t Dumper_WriteBlock(Dumper *d, const void *data, size_t length);
/* Leaves count bytes of the block unwritten (zeros in a new file). */
void Dumper_SkipWriteBlock(Dumper *d, uint64 count);
/* Ends the block; TRUE when all its bytes were written. */
Bool Dumper_EndWriteBlock(Dumper *d);
/* Writes the header of a plain block and moves past its data area
 * without writing it. */
Bool Dumper_ReserveBlock(Dumper *d, const char *name, int32 index1,
                         int32 index2, uint32 length, uint64 mask);
/* Writes the header and table as they stand (readable as a partial
 * checkpoint); the save may go on. FALSE when groupCount is not the
 * number of groups ended (nothing written) or a write fails. */
Bool Dumper_PartialSave(Dumper *d, uint32 groupCount);
/* Marks the save complete, writes header and table and closes the file.
 * FALSE as Dumper_PartialSave (the file stays open) or when the close
 * fails. */
Bool Dumper_EndSave(Dumper *d, uint32 groupCount);
/* Deletes a checkpoint file; FALSE when it cannot be deleted. */
Bool Dumper_DeleteCheckpoint(const char *path);


/* ---- Restoring ---- */

/* Opens path (for writing too when writable) and reads its header and
 * group table. A save in progress is accepted only with allowPartial. */
DumperError Dumper_BeginRestore(Dumper *d, const char *path, Bool writable,
                                Bool allowPartial, CryptoKey *key);
DumperError Dumper_BeginRestoreComplete(Dumper *d, const char *path,
                                        Bool writable, CryptoKey *key);
/* Makes the first group of that exact name current; FALSE when none. */
Bool Dumper_BeginRestoreGroup(Dumper *d, const char *name);
/* Logs every item of the group left unread and drops the current group;
 * groupName is for the log. */
void Dumper_EndRestoreGroup(Dumper *d, const char *groupName);
/* Reads the small item of that name and indices into buffer; FALSE when
 * it is missing or its size is not size. */
Bool Dumper_ReadItem(Dumper *d, const char *name, int32 index1,
                     int32 index2, void *buffer, uint32 size);
Bool Dumper_ItemExists(Dumper *d, const char *name, int32 index1,
                       int32 index2);
/* Opens the block of that name and indices. *length asks for that many
 * bytes (DUMPER_LENGTH_ANY: what is stored) and gives what can be read:
 * the smaller of the request and the stored data length. */
Bool Dumper_BeginReadBlock(Dumper *d, const char *name, int32 index1,
                           int32 index2, uint64 *length);
/* Reads up to length bytes of the open block; returns the count read
 * (short when the block or a damaged stream ends). */
size_t Dumper_ReadBlock(Dumper *d, void *buffer, size_t length);
void Dumper_SkipReadBlock(Dumper *d, uint64 count);
/* Closes the open block; the position moves past its data. */
Bool Dumper_EndReadBlock(Dumper *d);
/* As the read functions, over a plain block of a writable restore. */
Bool Dumper_BeginRewriteBlock(Dumper *d, const char *name, int32 index1,
                              int32 index2, uint64 *length);
size_t Dumper_RewriteBlock(Dumper *d, const void *data, size_t length);
Bool Dumper_EndRewriteBlock(Dumper *d);
/* Closes the file, first marking it restored when markRestored (a marked
 * file is never restored again). FALSE when no file is open or a write or
 * the close fails. */
Bool Dumper_EndRestore(Dumper *d, Bool markRestored);

#ifdef __cplusplus
}
#endif

#endif
