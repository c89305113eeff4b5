/* encFile.h --
 *    Encrypted data files: random-access read and write of a file kept as
 *    fixed-size blocks, each encrypted (CBC) and authenticated (a MAC over
 *    the block and its index), behind the usual open, read, write, seek,
 *    size and close operations. Without a key every operation goes to the
 *    plain file layer (fileIO.h).
 *
 *    File format (integers little-endian): block 0 holds the 32-byte
 *    header {u32 magic 0x8943DD9E, u32 version 1, u32 data bytes per block
 *    D, u32 IV bytes V, u32 MAC bytes M, u32 extra bytes X, u64 plaintext
 *    size} followed by zeros up to D, in clear; block i >= 1 holds the CBC
 *    ciphertext of plaintext bytes (i-1)*D .. i*D-1. Every block is
 *    D | IV (V) | HMAC-SHA-1-128 of (u64 index | first D+V bytes) (M) |
 *    zeros (X); block i starts at i * (D+V+M+X). AES-128 gives 4096-byte
 *    blocks.
 *
 *    A handle is used by one thread at a time.
 */
#ifndef ENCFILE_H
#define ENCFILE_H

#include "cryptoKey.h"
#include "fileIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The FileIOResult codes 0-10, then the codes of this layer. */
typedef uint32 EncFileError;

enum {
   ENCFILE_ERROR_BAD_MAGIC   = 11,
   ENCFILE_ERROR_BAD_VERSION = 12,
   ENCFILE_ERROR_BAD_MAC     = 13,
   ENCFILE_ERROR_NO_MEM      = 14,
   ENCFILE_ERROR_CORRUPT     = 15,
   ENCFILE_ERROR_CRYPTO      = 16,
   ENCFILE_ERROR_NEED_KEY    = 17,
};

#define ENCFILE_MAGIC        0x8943DD9Eu
#define ENCFILE_VERSION      1
#define ENCFILE_HEADER_SIZE  32
/* What the MAC of every block is. */
#define ENCFILE_MAC_NAME     CRYPTO_NAME_HMAC_SHA_1_128

/* An open file; the first member is the underlying FileIOHandle. */
typedef struct EncFile EncFile;
/* A re-encrypted copy waiting to be committed or aborted. */
typedef struct EncFileReencryptedCopy EncFileReencryptedCopy;


/* ---- Result texts ---- */

/* The code's message-id string ("@&!*@*@(msg.encfile.x)Text"); codes
 * other than 11-17 give the file layer's message. Static. */
const char *EncFile_MsgError(EncFileError error);
/* The English text of the code (static). */
const char *EncFile_ErrorText(EncFileError error);


/* ---- Files ---- */

/* 0 when the file's first 4 bytes are the magic, 11 when they are not;
 * the file layer's code when it cannot be opened or read (a file shorter
 * than 4 bytes gives 5, end of file). */
EncFileError EncFile_CheckSignature(const char *path);

/* Opens path with the FileIO access flags (read is always added) and
 * open action. With key (referenced while the handle lives) the file is
 * encrypted: an empty file gets a new header at once, an existing one is
 * checked (11 signature, 12 version, 13 MAC or layout, 15 corrupt).
 * Without key the file is plain, and a file that begins with the magic is
 * refused with 17. 0 and *handle on success; the code and *handle NULL on
 * failure. */
EncFileError EncFile_Open(EncFile **handle, const char *path, uint32 access,
                          FileIOOpenAction action, CryptoKey *key);

/* Reads length bytes at the logical position, which advances. 0; 5 (end
 * of file) when the file ends first; *done (may be NULL) gets the bytes
 * read in every case. */
EncFileError EncFile_Read(EncFile *handle, void *buffer, size_t length,
                          size_t *done);
/* Writes length bytes at the logical position, which advances; a write
 * past the end leaves zeros before it. 0, or the failing step's code;
 * *done (may be NULL) gets the bytes taken. */
EncFileError EncFile_Write(EncFile *handle, const void *buffer,
                           size_t length, size_t *done);

/* Moves the logical position: whence 0 from the start, 1 from the
 * position, 2 from the logical end. A result before the start gives 0.
 * Returns the new position, or all ones (position unchanged) when it
 * would pass 2^64 - 1 or whence is none of those. Plain files: the file
 * layer's seek. */
uint64 EncFile_Seek(EncFile *handle, int64 offset, int whence);
/* The logical size (plain files: the file size); all ones on error. */
uint64 EncFile_GetSize(EncFile *handle);
/* Grows (zeros) or shrinks the logical size; TRUE on success. Bytes cut
 * off never read back, also after a later growth. */
Bool EncFile_SetSize(EncFile *handle, uint64 size);

/* Writes pending data and the header, closes the file and frees the
 * handle (also when that fails). 0, or -1 when writing or closing
 * failed. NULL is allowed. */
int EncFile_Close(EncFile *handle);
/* The underlying file (owned by the handle). */
FileIOHandle *EncFile_GetFileIO(EncFile *handle);


/* ---- Copies ---- */

/* Copies the logical contents of sourcePath (opened with sourceKey, NULL
 * for plain) into targetPath (written with targetKey, NULL for plain).
 * overwrite TRUE empties an existing target, FALSE refuses one with 3.
 * 0, or the code of the failing step; a failed copy removes the target
 * it made (never a file it was refused). */
EncFileError EncFile_CopyReencrypted(const char *sourcePath,
                                     CryptoKey *sourceKey,
                                     const char *targetPath,
                                     CryptoKey *targetKey, Bool overwrite);

/* Writes a copy of path re-encrypted from oldKey to newKey (NULL: plain)
 * beside it as "<path>.tmp<8 hex digits>". 0 and *copy; the code and
 * *copy NULL on failure (the original is never touched). */
EncFileError EncFile_CreateReencryptedCopy(const char *path,
                                           CryptoKey *oldKey,
                                           CryptoKey *newKey,
                                           EncFileReencryptedCopy **copy);
/* Flushes the copy to disk and renames it over the original: 0, or 2 when
 * that fails (the copy is then deleted and the original kept). Frees the
 * record. */
EncFileError EncFile_CommitReencryptedCopy(EncFileReencryptedCopy *copy);
/* Deletes the copy and frees the record. NULL is allowed. */
void EncFile_AbortReencryptedCopy(EncFileReencryptedCopy *copy);

#ifdef __cplusplus
}
#endif

#endif
