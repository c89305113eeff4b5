/* encFile.cpp --
 *    Encrypted data files: the header, the block cache and its block
 *    operations, and open, read, write, seek, size and close on top.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "cryptoKey.h"
#include "encFileInt.h"
#include "log.h"
#include "vm_assert.h"

/*
 * Bounds a header may give before the file counts as corrupt. Block 0
 * carries the header, so a block smaller than it cannot be written back.
 */
#define ENCFILE_MIN_DATA_SIZE   ENCFILE_HEADER_SIZE
#define ENCFILE_MAX_DATA_SIZE   262144
#define ENCFILE_MAX_EXTRA_SIZE  4096
/* Largest IV (the cipher's block size) and MAC a block can carry. */
#define ENCFILE_MAX_IV_SIZE     64
#define ENCFILE_MAX_MAC_SIZE    64
#define ENCFILE_PLAIN_BLOCK     4096

namespace {

void
PutLE32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}

void
PutLE64(uint8 *p, uint64 v)
{
   for (int i = 0; i < 8; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}

uint32
GetLE32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}

uint64
GetLE64(const uint8 *p)
{
   return (uint64)GetLE32(p) | (uint64)GetLE32(p + 4) << 32;
}

/* Compares without an early exit, so the time says nothing about where a
 * forged MAC first differs. */
Bool
SameBytes(const uint8 *a, const uint8 *b, size_t n)
{
   uint8 diff = 0;

   for (size_t i = 0; i < n; i++) {
      diff |= a[i] ^ b[i];
   }
   return diff == 0;
}

void
ZeroAndFree(void *p, size_t n)
{
   if (p != NULL) {
      Crypto_Zero(p, n);
      free(p);
   }
}

/* Data blocks needed for size plaintext bytes, plus block 0. */
uint64
BlocksFor(uint64 size, uint32 dataSize)
{
   return size / dataSize + (size % dataSize != 0) + 1;
}

/*
 * SeekTo --
 *    Puts the file at the start of block index unless it is already there.
 *    Returns TRUE on success; the remembered offset is unknown otherwise.
 */
Bool
SeekTo(EncFile *h, uint64 index)
{
   uint64 offset;

   if (index > (uint64)INT64_MAX / h->blockSize) {
      h->fileOffset = ENCFILE_OFFSET_UNKNOWN;
      return FALSE;
   }
   offset = index * h->blockSize;
   if (h->fileOffset == offset) {
      return TRUE;
   }
   if (FileIO_Seek(&h->fd, (int64)offset, FILEIO_SEEK_BEGIN) != (int64)offset) {
      h->fileOffset = ENCFILE_OFFSET_UNKNOWN;
      return FALSE;
   }
   h->fileOffset = offset;
   return TRUE;
}

/*
 * ComputeMAC --
 *    The MAC of block index over the first D + V bytes of disk into out (M
 *    bytes). 0, 14 when no state can be had, 16 when the hash fails.
 */
EncFileError
ComputeMAC(EncFile *h, uint64 index, const uint8 *disk, uint8 *out)
{
   const uint8 *keyBytes;
   size_t keyLength;
   uint8 indexBytes[8];
   CryptoKeyedHashState *state;

   CryptoKey_GetKeyData(h->key, &keyBytes, &keyLength);
   state = CryptoKeyedHash_Create(h->mac, keyBytes, keyLength);
   if (state == NULL) {
      return ENCFILE_ERROR_NO_MEM;
   }
   PutLE64(indexBytes, index);
   CryptoKeyedHash_Process(state, indexBytes, sizeof indexBytes);
   CryptoKeyedHash_Process(state, disk,
                           (size_t)h->header.dataSize + h->header.ivSize);
   if (CryptoKeyedHash_Finish(state, out, h->header.macSize) !=
       CRYPTO_ERROR_SUCCESS) {
      return ENCFILE_ERROR_CRYPTO;
   }
   return 0;
}

/*
 * AllocCache --
 *    The cache buffers for the header's sizes. 0 or 14.
 */
EncFileError
AllocCache(EncFile *h)
{
   EncFileBlockCache *c = &h->cache;
   const EncFileHeader *hd = &h->header;

   c->plain = (uint8 *)calloc(1, hd->dataSize);
   c->disk = (uint8 *)calloc(1, (size_t)h->blockSize);
   if (c->plain == NULL || c->disk == NULL) {
      return ENCFILE_ERROR_NO_MEM;
   }
   c->iv = c->disk + hd->dataSize;
   c->mac = c->iv + hd->ivSize;
   c->extra = c->mac + hd->macSize;
   c->valid = FALSE;
   c->dirty = FALSE;
   return 0;
}

/* Puts block 0 (the header, then zeros) in the cache, valid and dirty. */
void
CacheHeaderBlock(EncFile *h)
{
   EncFileBlockCache *c = &h->cache;

   memset(c->plain, 0, h->header.dataSize);
   EncFileHeaderPack(&h->header, c->plain);
   c->index = 0;
   c->valid = TRUE;
   c->dirty = TRUE;
}

/*
 * Flush --
 *    Writes the cached block when dirty, then the header when it changed.
 *    0 or the failing write's code.
 */
EncFileError
Flush(EncFile *h)
{
   EncFileError err;

   if (h->cache.valid && h->cache.dirty) {
      err = EncFileWriteBlock(h, &h->cache);
      if (err != 0) {
         return err;
      }
   }
   if (h->headerChanged) {
      CacheHeaderBlock(h);
      err = EncFileWriteBlock(h, &h->cache);
      if (err != 0) {
         return err;
      }
      h->headerChanged = FALSE;
   }
   return 0;
}

/* Frees everything a handle holds; the file is closed when open. Returns
 * the close's result. */
int
Destroy(EncFile *h)
{
   int ret = 0;

   if (FileIO_IsValid(&h->fd)) {
      ret = FileIO_Close(&h->fd);
   }
   if (h->runningIV != NULL) {
      ZeroAndFree(h->runningIV, h->header.ivSize);
   }
   ZeroAndFree(h->cache.plain, h->header.dataSize);
   ZeroAndFree(h->cache.disk, (size_t)h->blockSize);
   CryptoKey_Free(h->key);
   Crypto_Zero(h, sizeof *h);
   free(h);
   return ret;
}

/*
 * NewHeader --
 *    Lays out a new encrypted file and writes block 0. 0 or the code.
 */
EncFileError
NewHeader(EncFile *h, uint32 ivSize, uint32 macSize)
{
   EncFileError err;
   uint32 dataSize = ENCFILE_PLAIN_BLOCK > ivSize + macSize + 32 ?
                     ENCFILE_PLAIN_BLOCK - ivSize - macSize : 32;

   h->header.magic = ENCFILE_MAGIC;
   h->header.version = ENCFILE_VERSION;
   h->header.dataSize = dataSize;
   h->header.ivSize = ivSize;
   h->header.macSize = macSize;
   h->header.extraSize = 0;
   h->header.plainSize = 0;
   h->blockSize = (uint64)dataSize + ivSize + macSize;
   h->blockCount = 1;
   err = AllocCache(h);
   if (err != 0) {
      return err;
   }
   CacheHeaderBlock(h);
   return EncFileWriteBlock(h, &h->cache);
}

/*
 * CheckHeader --
 *    Reads and checks the header of an existing encrypted file of
 *    fileSize bytes, then loads block 0 (which checks its MAC). 0 or the
 *    code.
 */
EncFileError
CheckHeader(EncFile *h, uint64 fileSize, uint32 ivSize, uint32 macSize)
{
   uint8 bytes[ENCFILE_HEADER_SIZE];
   EncFileHeader hd;
   FileIOResult res;
   uint64 blockSize;
   uint64 wholeBlocks;
   EncFileError err;

   h->fileOffset = ENCFILE_OFFSET_UNKNOWN;
   if (FileIO_Seek(&h->fd, 0, FILEIO_SEEK_BEGIN) != 0) {
      return FILEIO_ERROR;
   }
   res = FileIO_Read(&h->fd, bytes, sizeof bytes, NULL);
   if (res != FILEIO_SUCCESS) {
      return res;
   }
   EncFileHeaderUnpack(bytes, &hd);

   if (hd.magic != ENCFILE_MAGIC) {
      return ENCFILE_ERROR_BAD_MAGIC;
   }
   if (hd.version != ENCFILE_VERSION) {
      return ENCFILE_ERROR_BAD_VERSION;
   }
   if (hd.ivSize != ivSize || hd.macSize != macSize ||
       hd.dataSize % hd.ivSize != 0) {
      return ENCFILE_ERROR_BAD_MAC;
   }
   if (hd.dataSize < ENCFILE_MIN_DATA_SIZE ||
       hd.dataSize > ENCFILE_MAX_DATA_SIZE ||
       hd.extraSize > ENCFILE_MAX_EXTRA_SIZE) {
      return ENCFILE_ERROR_CORRUPT;
   }

   blockSize = (uint64)hd.dataSize + hd.ivSize + hd.macSize + hd.extraSize;
   wholeBlocks = fileSize / blockSize;
   if (wholeBlocks < 1 ||
       hd.plainSize > (wholeBlocks - 1) * (uint64)hd.dataSize) {
      return ENCFILE_ERROR_CORRUPT;
   }

   /* Only sizes that passed the checks size the buffers. */
   h->header = hd;
   h->blockSize = blockSize;
   h->blockCount = BlocksFor(hd.plainSize, hd.dataSize);
   err = AllocCache(h);
   if (err != 0) {
      return err;
   }
   h->cache.index = 0;
   return EncFileReadBlock(h, &h->cache);
}


/*
 * LoadForWrite --
 *    Makes the cache stand for block b before chunk bytes at offset o of
 *    it are written: missing blocks up to b - 1 are written as zeros, a
 *    partly written existing block is loaded. 0 or the code.
 */
EncFileError
LoadForWrite(EncFile *h, uint64 b, uint32 o, uint32 chunk)
{
   EncFileBlockCache *c = &h->cache;
   EncFileError err;

   if (c->valid && c->index == b) {
      return 0;
   }
   if (c->valid && c->dirty) {
      err = EncFileWriteBlock(h, c);
      if (err != 0) {
         Log("EncFile_Write: error 1.\n");
         return err;
      }
   }
   c->valid = FALSE;

   if (b >= h->blockCount) {
      memset(c->plain, 0, h->header.dataSize);
      for (uint64 i = h->blockCount; i < b; i++) {
         c->index = i;
         err = EncFileWriteBlock(h, c);
         if (err != 0) {
            Log("EncFile_Write: error 2.\n");
            return err;
         }
         h->blockCount = i + 1;
      }
      h->blockCount = b + 1;
   } else if (o != 0 || chunk != h->header.dataSize) {
      c->index = b;
      err = EncFileReadBlock(h, c);
      if (err != 0) {
         Log("EncFile_Write: error 3.\n");
         return err;
      }
   }
   c->index = b;
   c->valid = TRUE;
   return 0;
}

} // namespace


void
EncFileHeaderPack(const EncFileHeader *header,
                  uint8 bytes[ENCFILE_HEADER_SIZE])
{
   PutLE32(bytes + 0, header->magic);
   PutLE32(bytes + 4, header->version);
   PutLE32(bytes + 8, header->dataSize);
   PutLE32(bytes + 12, header->ivSize);
   PutLE32(bytes + 16, header->macSize);
   PutLE32(bytes + 20, header->extraSize);
   PutLE64(bytes + 24, header->plainSize);
}


void
EncFileHeaderUnpack(const uint8 bytes[ENCFILE_HEADER_SIZE],
                    EncFileHeader *header)
{
   header->magic = GetLE32(bytes + 0);
   header->version = GetLE32(bytes + 4);
   header->dataSize = GetLE32(bytes + 8);
   header->ivSize = GetLE32(bytes + 12);
   header->macSize = GetLE32(bytes + 16);
   header->extraSize = GetLE32(bytes + 20);
   header->plainSize = GetLE64(bytes + 24);
}


/*
 * EncFileReadBlock --
 *    Loads block cache->index: read, check the MAC, decrypt, and zero what
 *    lies past the logical end of the last block.
 */
EncFileError
EncFileReadBlock(EncFile *h, EncFileBlockCache *cache)
{
   const EncFileHeader *hd = &h->header;
   uint8 mac[ENCFILE_MAX_MAC_SIZE];
   FileIOResult res;
   EncFileError err;

   cache->valid = FALSE;
   if (!SeekTo(h, cache->index)) {
      Log("EncFileReadBlock: seek failed.\n");
      return FILEIO_ERROR;
   }
   res = FileIO_Read(&h->fd, cache->disk, (size_t)h->blockSize, NULL);
   if (res != FILEIO_SUCCESS) {
      Log("EncFileReadBlock: read failed: %s.\n", FileIO_ErrorText(res));
      h->fileOffset = ENCFILE_OFFSET_UNKNOWN;
      return res;
   }
   h->fileOffset += h->blockSize;

   ASSERT(hd->macSize <= sizeof mac);
   err = ComputeMAC(h, cache->index, cache->disk, mac);
   if (err == ENCFILE_ERROR_CRYPTO) {
      Log("EncFileReadBlock: MAC failed: %s\n", EncFile_ErrorText(err));
   }
   if (err != 0) {
      return err;
   }
   if (!SameBytes(mac, cache->mac, hd->macSize)) {
      return ENCFILE_ERROR_BAD_MAC;
   }

   if (cache->index == 0) {
      memcpy(cache->plain, cache->disk, hd->dataSize);
   } else {
      uint8 iv[ENCFILE_MAX_IV_SIZE];
      CryptoError cerr;

      ASSERT(hd->ivSize <= sizeof iv);
      memcpy(iv, cache->iv, hd->ivSize);
      cerr = CryptoKey_CBCDecrypt(h->key, iv, hd->ivSize, cache->disk,
                                  cache->plain, hd->dataSize);
      Crypto_Zero(iv, sizeof iv);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         Log("EncFileReadBlock: crypto failed: %s\n", Crypto_ErrorText(cerr));
         Crypto_Zero(cache->plain, hd->dataSize);
         return ENCFILE_ERROR_CRYPTO;
      }
   }

   if (cache->index == h->blockCount - 1 &&
       hd->plainSize % hd->dataSize != 0) {
      uint32 keep = (uint32)(hd->plainSize % hd->dataSize);
      memset(cache->plain + keep, 0, hd->dataSize - keep);
   }
   cache->valid = TRUE;
   cache->dirty = FALSE;
   return 0;
}


/*
 * EncFileWriteBlock --
 *    Stores block cache->index: encrypt with the running IV (block 0 is
 *    copied in clear), MAC, write.
 */
EncFileError
EncFileWriteBlock(EncFile *h, EncFileBlockCache *cache)
{
   const EncFileHeader *hd = &h->header;
   FileIOResult res;
   EncFileError err;

   if (cache->index == 0) {
      memcpy(cache->disk, cache->plain, hd->dataSize);
      memset(cache->iv, 0, hd->ivSize);
   } else {
      CryptoError cerr;

      memcpy(cache->iv, h->runningIV, hd->ivSize);
      cerr = CryptoKey_CBCEncrypt(h->key, h->runningIV, hd->ivSize,
                                  cache->plain, cache->disk, hd->dataSize);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         Log("EncFileWriteBlock: crypto failed: %s.\n", Crypto_ErrorText(cerr));
         return ENCFILE_ERROR_CRYPTO;
      }
   }

   err = ComputeMAC(h, cache->index, cache->disk, cache->mac);
   if (err != 0) {
      Log("EncFileWriteBlock: MAC failed: %s.\n", EncFile_ErrorText(err));
      return err;
   }

   if (!SeekTo(h, cache->index)) {
      Log("EncFileWriteBlock: seek failed.\n");
      return FILEIO_ERROR;
   }
   res = FileIO_Write(&h->fd, cache->disk, (size_t)h->blockSize, NULL);
   if (res != FILEIO_SUCCESS) {
      Log("EncFileWriteBlock: write failed: %s.\n", FileIO_ErrorText(res));
      h->fileOffset = ENCFILE_OFFSET_UNKNOWN;
      return res;
   }
   h->fileOffset += h->blockSize;
   cache->dirty = FALSE;
   return 0;
}


/*
 * EncFile_CheckSignature --
 *    path: a file. Returns 0 when it begins with the magic, 11 when not,
 *    the file layer's code when it cannot be opened or read.
 */
EncFileError
EncFile_CheckSignature(const char *path)
{
   FileIOHandle fd;
   uint8 bytes[4];
   FileIOResult res;

   res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (res != FILEIO_SUCCESS) {
      return res;
   }
   res = FileIO_Read(&fd, bytes, sizeof bytes, NULL);
   FileIO_Close(&fd);
   if (res != FILEIO_SUCCESS) {
      return res;
   }
   return GetLE32(bytes) == ENCFILE_MAGIC ? 0 : ENCFILE_ERROR_BAD_MAGIC;
}


/*
 * EncFile_Open --
 *    See encFile.h.
 */
EncFileError
EncFile_Open(EncFile **handle, const char *path, uint32 access,
             FileIOOpenAction action, CryptoKey *key)
{
   EncFile *h;
   EncFileError err;
   FileIOResult res;

   ASSERT(handle != NULL && path != NULL);
   *handle = NULL;

   h = (EncFile *)calloc(1, sizeof *h);
   if (h == NULL) {
      return ENCFILE_ERROR_NO_MEM;
   }
   FileIO_Invalidate(&h->fd);
   h->fileOffset = ENCFILE_OFFSET_UNKNOWN;

   res = FileIO_Open(&h->fd, path, access | FILEIO_OPEN_ACCESS_READ, action);
   if (res != FILEIO_SUCCESS) {
      Destroy(h);
      return res;
   }

   if (key == NULL) {
      uint8 magic[4];

      /* A short or empty file has no header: it is plain. */
      if (FileIO_Pread(&h->fd, magic, sizeof magic, 0) == FILEIO_SUCCESS &&
          GetLE32(magic) == ENCFILE_MAGIC) {
         Destroy(h);
         return ENCFILE_ERROR_NEED_KEY;
      }
      if (FileIO_Seek(&h->fd, 0, FILEIO_SEEK_BEGIN) != 0) {
         Destroy(h);
         return FILEIO_ERROR;
      }
      *handle = h;
      return 0;
   }

   const CryptoCipher *cipher = CryptoKey_GetCipher(key);
   uint32 ivSize = CryptoCipher_GetBlockSize(cipher);
   int64 fileSize;

   h->key = CryptoKey_Ref(key);
   if (CryptoKeyedHash_FromString(ENCFILE_MAC_NAME, &h->mac) !=
          CRYPTO_ERROR_SUCCESS ||
       ivSize == 0 || ivSize > ENCFILE_MAX_IV_SIZE ||
       CryptoKeyedHash_GetOutputSize(h->mac) > ENCFILE_MAX_MAC_SIZE) {
      Destroy(h);
      return ENCFILE_ERROR_CRYPTO;
   }
   h->header.ivSize = ivSize;   /* sizes the running IV's clearing */
   h->runningIV = (uint8 *)malloc(ivSize);
   if (h->runningIV == NULL) {
      Destroy(h);
      return ENCFILE_ERROR_NO_MEM;
   }
   if (CryptoRandom_GetBytes(h->runningIV, ivSize) != CRYPTO_ERROR_SUCCESS) {
      Destroy(h);
      return ENCFILE_ERROR_CRYPTO;
   }

   fileSize = FileIO_GetSize(&h->fd);
   if (fileSize < 0) {
      err = FILEIO_ERROR;
   } else if (fileSize == 0) {
      err = NewHeader(h, ivSize, CryptoKeyedHash_GetOutputSize(h->mac));
   } else {
      err = CheckHeader(h, (uint64)fileSize, ivSize,
                        CryptoKeyedHash_GetOutputSize(h->mac));
   }
   if (err != 0) {
      Destroy(h);
      return err;
   }
   h->position = 0;
   *handle = h;
   return 0;
}


/*
 * EncFile_Read --
 *    See encFile.h.
 */
EncFileError
EncFile_Read(EncFile *h, void *buffer, size_t length, size_t *done)
{
   uint8 *out = (uint8 *)buffer;
   size_t moved = 0;
   EncFileError err = 0;

   if (done != NULL) {
      *done = 0;
   }
   if (h->key == NULL) {
      return FileIO_Read(&h->fd, buffer, length, done);
   }

   const uint32 D = h->header.dataSize;
   EncFileBlockCache *c = &h->cache;

   while (moved < length) {
      uint64 p = h->position;
      uint64 b = p / D + 1;
      uint32 o = (uint32)(p % D);
      size_t chunk = D - o;

      if (chunk > length - moved) {
         chunk = length - moved;
      }
      if (b >= h->blockCount - 1) {
         uint32 last;

         if (b >= h->blockCount) {
            err = FILEIO_READ_ERROR_EOF;
            break;
         }
         last = (uint32)(h->header.plainSize % D);
         if (last == 0) {
            last = D;
         }
         if (o >= last) {
            err = FILEIO_READ_ERROR_EOF;
            break;
         }
         if (chunk > last - o) {
            chunk = last - o;
         }
      }
      if (!c->valid || c->index != b) {
         if (c->valid && c->dirty) {
            err = EncFileWriteBlock(h, c);
            if (err != 0) {
               break;
            }
         }
         c->index = b;
         err = EncFileReadBlock(h, c);
         if (err != 0) {
            break;
         }
      }
      memcpy(out + moved, c->plain + o, chunk);
      h->position += chunk;
      moved += chunk;
   }
   if (done != NULL) {
      *done = moved;
   }
   return err;
}


/*
 * EncFile_Write --
 *    See encFile.h.
 */
EncFileError
EncFile_Write(EncFile *h, const void *buffer, size_t length, size_t *done)
{
   const uint8 *in = (const uint8 *)buffer;
   size_t moved = 0;
   EncFileError err = 0;

   if (done != NULL) {
      *done = 0;
   }
   if (h->key == NULL) {
      return FileIO_Write(&h->fd, buffer, length, done);
   }
   if (length == 0) {
      return 0;
   }
   if (h->position + length < h->position) {
      return FILEIO_WRITE_ERROR_FBIG;
   }

   const uint32 D = h->header.dataSize;
   EncFileBlockCache *c = &h->cache;

   while (moved < length) {
      uint64 p = h->position;
      uint64 b = p / D + 1;
      uint32 o = (uint32)(p % D);
      size_t chunk = D - o;

      if (chunk > length - moved) {
         chunk = length - moved;
      }
      err = LoadForWrite(h, b, o, (uint32)chunk);
      if (err != 0) {
         break;
      }
      memcpy(c->plain + o, in + moved, chunk);
      c->valid = TRUE;
      c->dirty = TRUE;
      h->position += chunk;
      moved += chunk;
      if (h->position > h->header.plainSize) {
         h->header.plainSize = h->position;
         h->headerChanged = TRUE;
      }
   }
   if (done != NULL) {
      *done = moved;
   }
   return err;
}


/*
 * EncFile_Seek --
 *    See encFile.h.
 */
uint64
EncFile_Seek(EncFile *h, int64 offset, int whence)
{
   uint64 base;

   if (whence < FILEIO_SEEK_BEGIN || whence > FILEIO_SEEK_END) {
      return ~(uint64)0;
   }
   if (h->key == NULL) {
      return (uint64)FileIO_Seek(&h->fd, offset, (FileIOSeekOrigin)whence);
   }

   switch (whence) {
   case FILEIO_SEEK_BEGIN:
      base = 0;
      break;
   case FILEIO_SEEK_CURRENT:
      base = h->position;
      break;
   default:
      base = h->header.plainSize;
      break;
   }
   if (offset < 0) {
      uint64 back = (uint64)0 - (uint64)offset;

      h->position = back > base ? 0 : base - back;
   } else {
      if ((uint64)offset > ~(uint64)0 - base) {
         return ~(uint64)0;
      }
      h->position = base + (uint64)offset;
   }
   return h->position;
}


/*
 * EncFile_GetSize --
 *    See encFile.h.
 */
uint64
EncFile_GetSize(EncFile *h)
{
   if (h->key == NULL) {
      return (uint64)FileIO_GetSize(&h->fd);
   }
   return h->header.plainSize;
}


/*
 * EncFile_SetSize --
 *    See encFile.h. A shrink inside a block zeroes the rest of the new
 *    last block and writes it back, so that a later growth reads zeros
 *    there and never the bytes that were cut off.
 */
Bool
EncFile_SetSize(EncFile *h, uint64 size)
{
   if (h->key == NULL) {
      return FileIO_Truncate(&h->fd, size);
   }

   const uint32 D = h->header.dataSize;
   EncFileBlockCache *c = &h->cache;

   if (size == h->header.plainSize) {
      return TRUE;
   }
   if (size > h->header.plainSize) {
      uint64 saved = h->position;
      uint8 zero = 0;
      EncFileError err;

      h->position = size - 1;
      err = EncFile_Write(h, &zero, 1, NULL);
      h->position = saved;
      return err == 0;
   }

   uint64 newCount = BlocksFor(size, D);
   uint32 keep = (uint32)(size % D);

   if (c->valid && c->index >= newCount) {
      c->valid = FALSE;
   }
   if (keep != 0) {
      uint64 last = newCount - 1;

      if (!c->valid || c->index != last) {
         if (c->valid && c->dirty && EncFileWriteBlock(h, c) != 0) {
            return FALSE;
         }
         c->index = last;
         if (EncFileReadBlock(h, c) != 0) {
            return FALSE;
         }
      }
      memset(c->plain + keep, 0, D - keep);
      c->dirty = TRUE;
   }
   h->header.plainSize = size;
   h->blockCount = newCount;
   h->headerChanged = TRUE;
   return TRUE;
}


/*
 * EncFile_Close --
 *    See encFile.h.
 */
int
EncFile_Close(EncFile *h)
{
   int ret = 0;

   if (h == NULL) {
      return 0;
   }
   if (h->key != NULL && Flush(h) != 0) {
      ret = -1;
   }
   if (Destroy(h) != 0) {
      ret = -1;
   }
   return ret;
}


FileIOHandle *
EncFile_GetFileIO(EncFile *h)
{
   return &h->fd;
}
