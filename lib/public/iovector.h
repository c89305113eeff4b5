/* iovector.h --
 *    Scatter/gather vectors: one sector-addressed transfer between a disk
 *    or file and a list of memory buffers, with the helpers that split,
 *    copy, gather and scatter them.
 */
#ifndef IOVECTOR_H
#define IOVECTOR_H

#include <sys/uio.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries are the system's own scatter/gather entries (base, length), so
 * the file layer hands them to readv/writev unchanged. Lengths stay below
 * 4 GiB, as the disk layers never make a larger entry. */
typedef struct iovec IOVectorEntry;

/* Buffer pointer of the placeholder entry (length 0): a vector holding
 * only it describes a sector range without buffers. */
#define IOVECTOR_PLACEHOLDER_BASE ((void *)(uintptr_t)0xF0F0)

typedef struct IOVector {
   Bool read;                   /* TRUE: read into the buffers */
   uint64 startSector;
   uint64 numSectors;
   uint64 numBytes;
   uint32 numEntries;
   IOVectorEntry *entries;
   IOVectorEntry *allocEntries; /* entry array owned apart from the header, or NULL */
} IOVector;

/* A vector with room for n entries right after the header (one heap
 * block); numEntries = n, the other fields are the caller's to fill.
 * Free with IOVector_Free. */
IOVector *IOVector_Alloc(uint32 n);

/* Fills a caller-owned header for one buffer: numBytes = numSectors *
 * sectorSize, the single entry is *entry (set to buffer and that length).
 * Such a vector is never given to IOVector_Free. */
void IOVector_InitSingle(IOVector *v, IOVectorEntry *entry, uint64 startSector,
                         uint64 numSectors, uint32 sectorSize, void *buffer,
                         Bool read);

/* A new single-block copy of header and entries (IOVector_Free). */
IOVector *IOVector_Duplicate(const IOVector *v);

/* Copies the header into *dest; the entries go into the caller's array
 * when they fit in capacity, else into a new array that dest records as
 * allocEntries (freed by IOVector_Free, or by the caller with free). */
void IOVector_CopyInto(const IOVector *v, uint32 capacity,
                       IOVectorEntry *callerEntries, IOVector *dest);

/* Frees the allocated entry array, if any, then the vector. */
void IOVector_Free(IOVector *v);

/* Cuts the first n sectors (n <= v->numSectors) off v and returns them as
 * a new vector (IOVector_Free); v is advanced past them, an entry that
 * straddles the cut is shared between the two. */
IOVector *IOVector_Split(IOVector *v, uint64 n, uint32 sectorSize);

/* TRUE when every byte of every entry is 0 (TRUE for no entries). */
Bool IOVector_IsZero(const IOVector *v);

/* Copies the entries' bytes in order into buffer, stopping after
 * byteCount bytes or at the end of the entries. */
void IOVector_GatherToBuffer(const IOVectorEntry *entries, uint32 count,
                             void *buffer, size_t byteCount);

/* Copies buffer into the entries in order, stopping after byteCount bytes
 * or at the end of the entries. */
void IOVector_ScatterFromBuffer(const void *buffer, size_t byteCount,
                                const IOVectorEntry *entries, uint32 count);

/* Index of the entry holding byte byteOffset of the entries, and the
 * offset inside it. Beyond all entries: warns and returns count. */
uint32 IOVector_FindEntry(const IOVectorEntry *entries, uint32 count,
                          uint64 byteOffset, size_t *entryOffset);

/* Copies up to byteCount bytes, starting byteOffset bytes into the
 * entries, into buffer. Returns the bytes copied (0 when the offset lies
 * beyond the entries). */
size_t IOVector_ReadAt(const IOVectorEntry *entries, uint32 count,
                       void *buffer, size_t byteCount, uint64 byteOffset);

/* Copies buffer into the entries starting byteOffset bytes in. Returns
 * the bytes copied. */
size_t IOVector_WriteAt(const void *buffer, size_t byteCount,
                        const IOVectorEntry *entries, uint32 count,
                        uint64 byteOffset);

/* Copies the bytes of the sector range both vectors cover from src's
 * buffers into dst's; a vector covers startSector << sectorShift onwards
 * for numBytes bytes. Returns the bytes copied, 0 without overlap. */
uint64 IOVector_CopyOverlap(const IOVector *src, const IOVector *dst,
                            uint32 sectorShift);

#ifdef __cplusplus
}
#endif

#endif
