/* dumperInt.h --
 *    The checkpoint dumper's state and the helpers its save, restore and
 *    item files share.
 */
#ifndef DUMPERINT_H
#define DUMPERINT_H

#include <zlib.h>

#include "dumper.h"
#include "fileIO.h"

#define DUMPER_LOG "DUMPER: "

typedef struct DumperGroup {
   char name[DUMPER_NAME_SIZE];   /* NUL-padded; 64 characters unterminated */
   uint64 offset;
   uint64 size;
} DumperGroup;

/* One item as the iterator read it; the cache (newest to oldest) keeps
 * those a search went past. */
typedef struct DumperItem {
   uint16 header;
   char name[DUMPER_MAX_ITEM_NAME + 1];
   int32 index1;
   int32 index2;
   uint8 data[DUMPER_MAX_SMALL_ITEM];
   uint64 storedLength;
   uint64 dataLength;
   uint64 dataOffset;
   struct DumperItem *newer;
   struct DumperItem *older;
} DumperItem;

enum {
   DUMPER_ZLIB_NONE = 0,
   DUMPER_ZLIB_DEFLATE = 1,
   DUMPER_ZLIB_INFLATE = 2,
};

enum {
   DUMPER_BLOCK_NONE = 0,
   DUMPER_BLOCK_READ = 1,      /* found by scanning */
   DUMPER_BLOCK_READ_CACHED = 2,
   DUMPER_BLOCK_WRITE = 3,
};

struct Dumper {
   uint32 magic;
   uint32 version;
   uint32 groupCount;
   DumperGroup groups[DUMPER_MAX_GROUPS];
   DumperGroup *current;
   DumperItem *cacheNewest;
   DumperItem *cacheOldest;
   Bool encrypted;
   Bool plainWrite;
   uint64 position;
   uint64 blockRemaining;
   uint32 blockState;
   uint64 storedLengthPos;
   uint64 blockDataStart;
   uint64 savedPosition;
   void *file;
   z_stream zs;
   uint8 *zbuf;                 /* DUMPER_ZLIB_BUFFER bytes while a block streams */
   uint64 compressedLeft;
   Bool version8;
   int32 level;
   Bool partialMarker;
   DumperOpenFunc openFn;
   DumperCloseFunc closeFn;
   DumperReadFunc readFn;
   DumperWriteFunc writeFn;
   DumperSeekFunc seekFn;
   DumperSetSizeFunc setSizeFn;
   /* Not in the file: the open block is deflated / inflated, and where
    * its stored data ends (the next item of a read block). */
   Bool blockCompressed;
   int zlibMode;                /* DUMPER_ZLIB_* */
   Bool streamEnded;
   Bool blockFailed;
   uint64 blockEnd;
   uint64 endPosition;          /* where the closing zero word lies */
};

/* Little-endian fields. */
static inline void
DumperPut16(uint8 *p, uint16 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
}

static inline void
DumperPut32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}

static inline void
DumperPut64(uint8 *p, uint64 v)
{
   for (int i = 0; i < 8; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}

static inline uint16
DumperGet16(const uint8 *p)
{
   return (uint16)(p[0] | p[1] << 8);
}

static inline uint32
DumperGet32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}

static inline uint64
DumperGet64(const uint8 *p)
{
   return (uint64)DumperGet32(p) | (uint64)DumperGet32(p + 4) << 32;
}

/* Sets the position and seeks the file there. */
void DumperSeek(Dumper *d, uint64 pos);
/* Reads / writes at the position, which advances by the bytes moved; TRUE
 * when all of them were. */
Bool DumperRead(Dumper *d, void *buf, size_t len);
Bool DumperWrite(Dumper *d, const void *buf, size_t len);
/* Ends any zlib stream and frees its buffer. */
void DumperEndZlib(Dumper *d);
/* Frees every cached item. */
void DumperFreeCache(Dumper *d);
/* The 12 header bytes of the dumper's magic, version and group count. */
void DumperEncodeHeader(const Dumper *d, uint8 *out);
/* Writes n bytes of a plain block (clamped to what it has left) at the
 * position; returns the bytes written. */
size_t DumperWritePlain(Dumper *d, const void *data, size_t n);
/* Skips count bytes of the open block (clamped to what it has left):
 * a plain block by moving the position, a stream by passing chunks of
 * chunkSize bytes through step. */
void DumperSkipBlock(Dumper *d, uint64 count,
                     size_t (*step)(Dumper *d, uint8 *chunk, size_t n),
                     uint8 *chunk, size_t chunkSize);
/* A static run of zeros for padding writes. */
#define DUMPER_ZEROS_SIZE 65536
extern const uint8 dumperZeros[DUMPER_ZEROS_SIZE];

#endif
