/* encFileInt.h --
 *    The records behind an EncFile handle and the block operations; shared
 *    by the module's files and its tests.
 */
#ifndef ENCFILEINT_H
#define ENCFILEINT_H

#include "encFile.h"

/* "Remembered file offset unknown". */
#define ENCFILE_OFFSET_UNKNOWN (~(uint64)0)

/* The header as numbers; on disk it is written field by field. */
typedef struct EncFileHeader {
   uint32 magic;
   uint32 version;
   uint32 dataSize;      /* D */
   uint32 ivSize;        /* V */
   uint32 macSize;       /* M */
   uint32 extraSize;     /* X */
   uint64 plainSize;     /* the logical size */
} EncFileHeader;

/* The one block a handle keeps in memory. */
typedef struct EncFileBlockCache {
   uint8 valid;
   uint8 dirty;
   uint64 index;
   uint8 *plain;         /* D bytes */
   uint8 *disk;          /* S bytes: data | IV | MAC | extra */
   uint8 *iv;            /* places inside disk */
   uint8 *mac;
   uint8 *extra;
} EncFileBlockCache;

struct EncFile {
   FileIOHandle fd;      /* first, so the record can stand for the handle */
   uint64 fileOffset;    /* where the file's own position is, or unknown */
   uint64 position;      /* logical */
   CryptoKey *key;       /* NULL: a plain file */
   const CryptoKeyedHash *mac;
   uint8 *runningIV;     /* V bytes */
   EncFileHeader header;
   Bool headerChanged;
   uint64 blockSize;     /* S */
   uint64 blockCount;    /* block 0 included */
   EncFileBlockCache cache;
};

struct EncFileReencryptedCopy {
   char *path;
   char *tempPath;
};

/* Loads the block named by cache->index into the cache, checking its MAC.
 * 0; the file layer's code, 13 (MAC), 14 or 16 otherwise. */
EncFileError EncFileReadBlock(EncFile *handle, EncFileBlockCache *cache);
/* Encrypts, MACs and stores the cache's block at its index; the cache is
 * clean afterwards. 0 or the failing step's code. */
EncFileError EncFileWriteBlock(EncFile *handle, EncFileBlockCache *cache);

/* The 32 header bytes of header. */
void EncFileHeaderPack(const EncFileHeader *header,
                       uint8 bytes[ENCFILE_HEADER_SIZE]);
void EncFileHeaderUnpack(const uint8 bytes[ENCFILE_HEADER_SIZE],
                         EncFileHeader *header);

#endif
