/* diskEncryption.cpp --
 *    Data keys and their rings, the per-sector cipher, and the read/write
 *    path of the extents that enciphers through a bounce buffer.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoDict.h"
#include "diskLibInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

void *
AllocOrPanic(size_t n)
{
   void *p = calloc(1, n > 0 ? n : 1);
   if (p == NULL) {
      PANIC_MEM_FAILURE();
   }
   return p;
}


void
WipeAndFree(void *p, size_t n)
{
   if (p != NULL) {
      Crypto_Zero(p, n);
      free(p);
   }
}

} // namespace


/* ---- Data keys ---- */

DiskDataKey *
DiskDataKey_Make(CryptoKey *key, const uint8 *iv, uint32 ivLength)
{
   DiskDataKey *k = (DiskDataKey *)AllocOrPanic(sizeof *k);

   k->refCount = 1;
   k->key = CryptoKey_Ref(key);
   k->iv = (uint8 *)AllocOrPanic(ivLength);
   memcpy(k->iv, iv, ivLength);
   k->ivLength = ivLength;
   return k;
}


/*
 * DiskDataKey_Generate --
 *    cipher: a symmetric cipher. A new key with a random IV of one block;
 *    CRYPTO 1 for another cipher, CRYPTO with the crypto result on
 *    failure (*key NULL).
 */
DiskLibError
DiskDataKey_Generate(const CryptoCipher *cipher, DiskDataKey **key)
{
   CryptoKey *ck = NULL;
   CryptoError cerr;
   uint32 ivLength;
   uint8 *iv;

   *key = NULL;
   if (CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC) {
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, CRYPTO_ERROR_OPERATION_FAILED);
   }
   cerr = CryptoKey_Generate(cipher, &ck);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
   }
   ivLength = CryptoCipher_GetBlockSize(cipher);
   iv = (uint8 *)AllocOrPanic(ivLength);
   cerr = CryptoRandom_GetBytes(iv, ivLength);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      WipeAndFree(iv, ivLength);
      CryptoKey_Free(ck);
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
   }
   *key = DiskDataKey_Make(ck, iv, ivLength);
   WipeAndFree(iv, ivLength);
   CryptoKey_Free(ck);
   return DISKLIBERR_SUCCESS;
}


DiskDataKey *
DiskDataKey_Retain(DiskDataKey *key)
{
   if (key != NULL) {
      key->refCount++;
   }
   return key;
}


void
DiskDataKey_Release(DiskDataKey *key)
{
   if (key == NULL || --key->refCount > 0) {
      return;
   }
   CryptoKey_Free(key->key);
   WipeAndFree(key->iv, key->ivLength);
   free(key);
}


const CryptoCipher *
DiskDataKey_GetCipher(const DiskDataKey *key)
{
   return CryptoKey_GetCipher(key->key);
}


/*
 * DiskDataKey_CryptSector --
 *    The sector's IV is E_K(V XOR BE64(sector)); the 512 bytes go through
 *    CBC from it.
 */
void
DiskDataKey_CryptSector(const DiskDataKey *key, uint64 sector, Bool encrypt,
                        const uint8 *in, uint8 *out)
{
   uint8 stackWork[2][32];
   uint8 *work = stackWork[0];
   uint8 *iv = stackWork[1];
   size_t n = key->ivLength;
   CryptoError cerr;

   if (n > sizeof stackWork[0]) {
      work = (uint8 *)AllocOrPanic(2 * n);
      iv = work + n;
   }
   memcpy(work, key->iv, n);
   for (uint32 i = 0; i < 8 && i < n; i++) {
      work[i] ^= (uint8)(sector >> (56 - 8 * i));
   }
   cerr = CryptoKey_EncryptBlock(key->key, work, iv, n);
   if (cerr == CRYPTO_ERROR_SUCCESS) {
      cerr = encrypt
         ? CryptoKey_CBCEncrypt(key->key, iv, n, in, out, DISKLIB_SECTOR_SIZE)
         : CryptoKey_CBCDecrypt(key->key, iv, n, in, out, DISKLIB_SECTOR_SIZE);
   }
   Crypto_Zero(work, n);
   Crypto_Zero(iv, n);
   if (work != stackWork[0]) {
      free(work);
   }
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      NOT_REACHED();
   }
}


/* ---- Rings ---- */

DiskDataKeyRing *
DiskDataKeyRing_Create(void)
{
   return (DiskDataKeyRing *)AllocOrPanic(sizeof(DiskDataKeyRing));
}


void
DiskDataKeyRing_Destroy(DiskDataKeyRing *ring)
{
   if (ring == NULL) {
      return;
   }
   DiskDataKeyRingEntry *e = ring->head;
   while (e != NULL) {
      DiskDataKeyRingEntry *next = e->next;
      DiskDataKey_Release(e->key);
      WipeAndFree(e, sizeof *e);
      e = next;
   }
   WipeAndFree(ring, sizeof *ring);
}


void
DiskDataKeyRing_Add(DiskDataKeyRing *ring, uint32 keyId, DiskDataKey *key)
{
   DiskDataKeyRingEntry *e =
      (DiskDataKeyRingEntry *)AllocOrPanic(sizeof *e);

   e->keyId = keyId;
   e->key = DiskDataKey_Retain(key);
   e->next = ring->head;
   ring->head = e;
}


DiskDataKey *
DiskDataKeyRing_Find(const DiskDataKeyRing *ring, uint32 keyId)
{
   for (DiskDataKeyRingEntry *e = ring->head; e != NULL; e = e->next) {
      if (e->keyId == keyId) {
         return DiskDataKey_Retain(e->key);
      }
   }
   return NULL;
}


/*
 * DiskDataKeyRing_Export --
 *    Three entries per key, numbered from 1 in ring order (newest
 *    first): the id, the key without a password and the IV in Base64.
 */
CryptoError
DiskDataKeyRing_Export(const DiskDataKeyRing *ring, char **text,
                       size_t *length)
{
   CryptoDict *dict = NULL;
   CryptoError cerr;
   int n = 1;

   *text = NULL;
   *length = 0;
   cerr = CryptoDict_Create(&dict);
   for (DiskDataKeyRingEntry *e = ring->head;
        e != NULL && cerr == CRYPTO_ERROR_SUCCESS; e = e->next, n++) {
      char name[32];
      char id[16];
      char *keyText = NULL;
      size_t keyLength = 0;

      Str_Sprintf(id, sizeof id, "%08x", e->keyId);
      Str_Sprintf(name, sizeof name, "dataKey%d.keyID", n);
      cerr = CryptoDict_Set(dict, name, id);
      if (cerr == CRYPTO_ERROR_SUCCESS) {
         cerr = CryptoKey_Export(e->key->key, NULL, &keyText, &keyLength);
      }
      if (cerr == CRYPTO_ERROR_SUCCESS) {
         Str_Sprintf(name, sizeof name, "dataKey%d.key", n);
         cerr = CryptoDict_Set(dict, name, keyText);
      }
      WipeAndFree(keyText, keyLength);
      if (cerr == CRYPTO_ERROR_SUCCESS) {
         Str_Sprintf(name, sizeof name, "dataKey%d.iv", n);
         cerr = CryptoDict_SetBase64(dict, name, e->key->iv, e->key->ivLength);
      }
   }
   if (cerr == CRYPTO_ERROR_SUCCESS) {
      cerr = CryptoDict_Export(dict, TRUE, text, length);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         *text = NULL;
         *length = 0;
      }
   }
   CryptoDict_Free(dict);
   return cerr;
}


/*
 * DiskDataKeyRing_Import --
 *    Adds each complete, valid triple of the text to the front of the
 *    ring; a damaged entry is skipped, a missing id ends the walk.
 */
uint32
DiskDataKeyRing_Import(DiskDataKeyRing *ring, const char *text, size_t length)
{
   CryptoDict *dict = NULL;
   uint32 added = 0;

   if (CryptoDict_Import(text, length, &dict) != CRYPTO_ERROR_SUCCESS) {
      return 0;
   }
   for (int n = 1;; n++) {
      char name[32];
      const char *value;
      unsigned int id;
      CryptoKey *key = NULL;
      uint8 *iv = NULL;
      size_t ivLength = 0;

      Str_Sprintf(name, sizeof name, "dataKey%d.keyID", n);
      value = CryptoDict_Get(dict, name);
      if (value == CryptoDict_Absent || sscanf(value, "%08x", &id) != 1) {
         break;
      }
      Str_Sprintf(name, sizeof name, "dataKey%d.key", n);
      value = CryptoDict_Get(dict, name);
      if (value == CryptoDict_Absent ||
          CryptoKey_Import(value, strlen(value), NULL, &key)
             != CRYPTO_ERROR_SUCCESS) {
         continue;
      }
      const CryptoCipher *cipher = CryptoKey_GetCipher(key);
      if (CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC) {
         CryptoKey_Free(key);
         continue;
      }
      Str_Sprintf(name, sizeof name, "dataKey%d.iv", n);
      if (CryptoDict_GetBase64(dict, name, &iv, &ivLength)
             != CRYPTO_ERROR_SUCCESS ||
          ivLength != CryptoCipher_GetBlockSize(cipher)) {
         WipeAndFree(iv, ivLength);
         CryptoKey_Free(key);
         continue;
      }
      DiskDataKey *dk = DiskDataKey_Make(key, iv, (uint32)ivLength);
      DiskDataKeyRing_Add(ring, (uint32)id, dk);
      DiskDataKey_Release(dk);
      WipeAndFree(iv, ivLength);
      CryptoKey_Free(key);
      added++;
   }
   CryptoDict_Free(dict);
   return added;
}


DiskLibError
DiskDataKeyRing_Seal(const KeySafeUserRing *userRing,
                     const DiskDataKeyRing *ring, KeySafe **safe)
{
   char *text = NULL;
   size_t length = 0;
   CryptoError cerr;
   KeySafeError kerr;

   *safe = NULL;
   if (userRing == NULL || KeySafeUserRing_IsEmpty(userRing)) {
      return DISKLIBERR_NOKEY;
   }
   cerr = DiskDataKeyRing_Export(ring, &text, &length);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, cerr);
   }
   kerr = KeySafe_Create(userRing, text, length, safe);
   WipeAndFree(text, length);
   if (kerr != KEYSAFE_SUCCESS) {
      *safe = NULL;
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
   }
   return DISKLIBERR_SUCCESS;
}


/* ---- The read/write path ---- */

namespace {

/* Walks an entry array in 512-byte chunks. */
struct SectorIter {
   const struct iovec *entries;
   int count;
   int index;               /* entry of the next chunk */
   size_t offset;           /* its offset within that entry */
   uint64 left;             /* bytes not yet handed out */
};

/* The next chunk of up to 512 bytes: in place when it lies inside one
 * entry, else NULL (the caller gathers or scatters through a scratch
 * sector from the remembered position). Moves past the chunk. */
uint8 *
IterNext(SectorIter *it, size_t *chunk, int *startIndex, size_t *startOffset)
{
   size_t want = it->left < DISKLIB_SECTOR_SIZE ? (size_t)it->left
                                                : DISKLIB_SECTOR_SIZE;
   while (it->index < it->count &&
          it->offset == it->entries[it->index].iov_len) {
      it->index++;
      it->offset = 0;
   }
   *chunk = want;
   *startIndex = it->index;
   *startOffset = it->offset;
   uint8 *inPlace = NULL;
   if (it->index < it->count &&
       it->entries[it->index].iov_len - it->offset >= want) {
      inPlace = (uint8 *)it->entries[it->index].iov_base + it->offset;
   }
   /* Advance over want bytes. */
   size_t skip = want;
   while (skip > 0 && it->index < it->count) {
      size_t room = it->entries[it->index].iov_len - it->offset;
      size_t n = room < skip ? room : skip;
      it->offset += n;
      skip -= n;
      if (it->offset == it->entries[it->index].iov_len) {
         it->index++;
         it->offset = 0;
      }
   }
   it->left -= want;
   return inPlace;
}


/* Copies n bytes between the entries from (index, offset) on and buf. */
void
CopyAt(const struct iovec *entries, int count, int index, size_t offset,
       uint8 *buf, size_t n, Bool toEntries)
{
   while (n > 0 && index < count) {
      size_t room = entries[index].iov_len - offset;
      size_t k = room < n ? room : n;
      uint8 *p = (uint8 *)entries[index].iov_base + offset;
      if (toEntries) {
         memcpy(p, buf, k);
      } else {
         memcpy(buf, p, k);
      }
      buf += k;
      n -= k;
      index++;
      offset = 0;
   }
}


struct SectorIORequest {
   AIOMgrHandle *handle;
   DiskDataKey *key;
   uint64 firstSector;
   Bool isWrite;
   uint64 offset;
   uint64 length;
   uint64 rounded;
   AIOMgrCallback cb;
   void *cbData;
   struct iovec *entries;
   int count;
   uint8 *bounce;
   struct iovec bounceEntry;
   int tailIndex;           /* where the short last chunk starts */
   size_t tailOffset;
   AIOMgrResult *syncResult;
};


void
FreeRequest(SectorIORequest *req)
{
   WipeAndFree(req->bounce, (size_t)req->rounded);
   free(req->entries);
   DiskDataKey_Release(req->key);
   free(req);
}


void
Finish(SectorIORequest *req, uint64 bytesDone, AIOMgrResult result)
{
   AIOMgrCallback cb = req->cb;
   void *cbData = req->cbData;
   AIOMgrResult *syncResult = req->syncResult;

   if (bytesDone > req->length) {
      bytesDone = req->length;
   }
   FreeRequest(req);
   if (cb != NULL) {
      cb(cbData, NULL, bytesDone, result);
   } else {
      *syncResult = result;
   }
}


void
WriteDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   Finish((SectorIORequest *)data, bytesDone, result);
}


void
QueueWrite(SectorIORequest *req)
{
   req->bounceEntry.iov_base = req->bounce;
   req->bounceEntry.iov_len = (size_t)req->rounded;
   AIOMgr_Queue(req->handle, &req->bounceEntry, 1, TRUE, req->offset,
                req->rounded, NULL, WriteDone, req);
}


/* The last sector's old contents arrived: overlay the caller's tail and
 * write the whole bounce buffer. */
void
TailReadDone(void *data, void *, uint64, AIOMgrResult result)
{
   SectorIORequest *req = (SectorIORequest *)data;
   uint64 whole = req->length / DISKLIB_SECTOR_SIZE;
   uint8 *last = req->bounce + whole * DISKLIB_SECTOR_SIZE;
   size_t tail = (size_t)(req->length - whole * DISKLIB_SECTOR_SIZE);
   uint8 plain[DISKLIB_SECTOR_SIZE];

   if (AIOMGR_KIND(result) == AIOMGR_KIND_EOF) {
      /* Beyond the end of the file nothing was ever written. */
      memset(plain, 0, sizeof plain);
   } else if (!AIOMGR_IS_SUCCESS(result)) {
      Finish(req, req->length, result);
      return;
   } else {
      DiskDataKey_CryptSector(req->key, req->firstSector + whole, FALSE, last,
                              plain);
   }
   CopyAt(req->entries, req->count, req->tailIndex, req->tailOffset, plain,
          tail, FALSE);
   DiskDataKey_CryptSector(req->key, req->firstSector + whole, TRUE, plain,
                           last);
   Crypto_Zero(plain, sizeof plain);
   QueueWrite(req);
}


void
ReadDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   SectorIORequest *req = (SectorIORequest *)data;

   if (AIOMGR_IS_SUCCESS(result)) {
      SectorIter it = {req->entries, req->count, 0, 0, req->length};
      uint8 scratch[DISKLIB_SECTOR_SIZE];
      for (uint64 s = 0; it.left > 0; s++) {
         size_t chunk;
         int index;
         size_t offset;
         uint8 *inPlace = IterNext(&it, &chunk, &index, &offset);
         const uint8 *src = req->bounce + s * DISKLIB_SECTOR_SIZE;
         if (inPlace != NULL && chunk == DISKLIB_SECTOR_SIZE) {
            DiskDataKey_CryptSector(req->key, req->firstSector + s, FALSE,
                                    src, inPlace);
         } else {
            DiskDataKey_CryptSector(req->key, req->firstSector + s, FALSE,
                                    src, scratch);
            CopyAt(req->entries, req->count, index, offset, scratch, chunk,
                   TRUE);
         }
      }
      Crypto_Zero(scratch, sizeof scratch);
   }
   Finish(req, bytesDone, result);
}


/* The encrypted transfers of DiskEncryption_QueueRWv: apart, so that
 * the plain ones go on to the I/O manager without a frame of their own
 * (every frame under a read costs a mispredicted return after it). */
AIOMgrResult __attribute__((noinline))
QueueEncrypted(DiskDataKey *key, AIOMgrHandle *handle,
               const struct iovec *entries, int count, Bool isWrite,
               uint64 offset, uint64 length, AIOMgrCallback cb,
               void *cbData, uint64 firstSector)
{
   AIOMgrResult syncResult = AIOMGR_ASYNC;
   SectorIORequest *req;

   req = (SectorIORequest *)AllocOrPanic(sizeof *req);
   req->handle = handle;
   req->key = DiskDataKey_Retain(key);
   req->firstSector = firstSector;
   req->isWrite = isWrite;
   req->offset = offset;
   req->length = length;
   req->rounded = (length + DISKLIB_SECTOR_SIZE - 1) /
                  DISKLIB_SECTOR_SIZE * DISKLIB_SECTOR_SIZE;
   req->cb = cb;
   req->cbData = cbData;
   req->count = count;
   req->entries = (struct iovec *)AllocOrPanic(sizeof(struct iovec) *
                                               (size_t)(count > 0 ? count : 1));
   memcpy(req->entries, entries, sizeof(struct iovec) * (size_t)count);
   req->bounce = (uint8 *)AllocOrPanic((size_t)req->rounded);
   req->syncResult = &syncResult;

   if (isWrite) {
      SectorIter it = {req->entries, count, 0, 0, length};
      uint8 scratch[DISKLIB_SECTOR_SIZE];
      Bool tail = FALSE;
      for (uint64 s = 0; it.left > 0; s++) {
         size_t chunk;
         int index;
         size_t at;
         uint8 *inPlace = IterNext(&it, &chunk, &index, &at);
         if (chunk < DISKLIB_SECTOR_SIZE) {
            req->tailIndex = index;
            req->tailOffset = at;
            tail = TRUE;
            break;
         }
         const uint8 *src = inPlace;
         if (src == NULL) {
            CopyAt(req->entries, count, index, at, scratch, chunk, FALSE);
            src = scratch;
         }
         DiskDataKey_CryptSector(key, firstSector + s, TRUE, src,
                                 req->bounce + s * DISKLIB_SECTOR_SIZE);
      }
      Crypto_Zero(scratch, sizeof scratch);
      if (tail) {
         uint64 whole = length / DISKLIB_SECTOR_SIZE * DISKLIB_SECTOR_SIZE;
         req->bounceEntry.iov_base = req->bounce + whole;
         req->bounceEntry.iov_len = DISKLIB_SECTOR_SIZE;
         AIOMgr_Queue(handle, &req->bounceEntry, 1, FALSE, offset + whole,
                      DISKLIB_SECTOR_SIZE, NULL, TailReadDone, req);
      } else {
         QueueWrite(req);
      }
   } else {
      req->bounceEntry.iov_base = req->bounce;
      req->bounceEntry.iov_len = (size_t)req->rounded;
      AIOMgr_Queue(handle, &req->bounceEntry, 1, FALSE, offset, req->rounded,
                   NULL, ReadDone, req);
   }

   if (cb != NULL) {
      return AIOMGR_ASYNC;
   }
   AIOMgr_Poll(handle, 0, 0);
   return syncResult;
}

} // namespace


/*
 * DiskEncryption_QueueRWv --
 *    key: the extent's data key or NULL; the other arguments as for
 *    AIOMgr_Queue, and firstSector, the disk's number of the first
 *    sector. Returns the I/O manager's result (ASYNC with a callback).
 */
AIOMgrResult
DiskEncryption_QueueRWv(DiskDataKey *key, AIOMgrHandle *handle,
                        const struct iovec *entries, int count, Bool isWrite,
                        uint64 offset, uint64 length, AIOMgrCallback cb,
                        void *cbData, uint64 firstSector)
{
   if (key == NULL) {
      return AIOMgr_Queue(handle, entries, count, isWrite, offset, length,
                          NULL, cb, cbData);
   }
   return QueueEncrypted(key, handle, entries, count, isWrite, offset, length,
                         cb, cbData, firstSector);
}


/* ---- Encryption requests ---- */

DiskLibEncryptionParams *
DiskLib_AllocEncryptionParams(Bool encrypt)
{
   const CryptoCipher *cipher = NULL;

   if (CryptoCipher_FromString(DiskLib_GetOptions()->defaultCipherName,
                               &cipher) != CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   DiskLibEncryptionParams *p =
      (DiskLibEncryptionParams *)AllocOrPanic(sizeof *p);
   p->encrypt = encrypt;
   p->cipher = cipher;
   return p;
}


void
DiskLib_SetEncryptionKeySafe(DiskLibEncryptionParams *params,
                             const KeySafeUserRing *ring)
{
   params->userRing = ring;
}


void
DiskLib_FreeEncryptionParams(DiskLibEncryptionParams *params)
{
   free(params);
}
