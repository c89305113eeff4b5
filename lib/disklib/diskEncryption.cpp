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
 * DiskDataKey_CryptSectors --
 *    Sector s's IV is E_K(V XOR BE64(s)); its 512 bytes go through CBC
 *    from it. The cipher works on the whole run at once.
 */
void
DiskDataKey_CryptSectors(const DiskDataKey *key, uint64 first, uint64 count,
                         Bool encrypt, const uint8 *in, uint8 *out)
{
   if (CryptoKey_CBCRuns(key->key, key->iv, key->ivLength, first,
                         DISKLIB_SECTOR_SIZE, encrypt, in, out,
                         (size_t)count) != CRYPTO_ERROR_SUCCESS) {
      NOT_REACHED();
   }
}


void
DiskDataKey_CryptSector(const DiskDataKey *key, uint64 sector, Bool encrypt,
                        const uint8 *in, uint8 *out)
{
   DiskDataKey_CryptSectors(key, sector, 1, encrypt, in, out);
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

/* The entry and the offset in it of byte pos of the entries. */
void
Seek(const struct iovec *entries, int count, uint64 pos, int *index,
     size_t *offset)
{
   int i = 0;
   while (i < count && pos >= entries[i].iov_len) {
      pos -= entries[i].iov_len;
      i++;
   }
   *index = i;
   *offset = (size_t)pos;
}


/* Whether the first bytes of the entries (a multiple of 512) lie in
 * pieces of whole sectors, so each piece can be ciphered in place. */
bool
WholeSectorPieces(const struct iovec *entries, int count, uint64 bytes)
{
   for (int i = 0; i < count && bytes > 0; i++) {
      uint64 n = entries[i].iov_len < bytes ? entries[i].iov_len : bytes;
      if (n % DISKLIB_SECTOR_SIZE != 0) {
         return false;
      }
      bytes -= n;
   }
   return bytes == 0;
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
   uint64 offset;
   uint64 length;
   uint64 rounded;
   AIOMgrCallback cb;
   void *cbData;
   struct iovec *entries;
   int count;
   uint8 *bounce;           /* NULL: a read straight into the entries */
   Bool bouncePlain;        /* the bounce held plaintext: wipe it */
   struct iovec bounceEntry;
   AIOMgrResult *syncResult;
};


void
FreeRequest(SectorIORequest *req)
{
   if (req->bouncePlain) {
      Crypto_Zero(req->bounce, (size_t)req->rounded);
   }
   free(req->bounce);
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
   int index;
   size_t at;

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
   Seek(req->entries, req->count, whole * DISKLIB_SECTOR_SIZE, &index, &at);
   CopyAt(req->entries, req->count, index, at, plain, tail, FALSE);
   DiskDataKey_CryptSector(req->key, req->firstSector + whole, TRUE, plain,
                           last);
   Crypto_Zero(plain, sizeof plain);
   QueueWrite(req);
}


/* Deciphers the sectors read: in place in the caller's entries, or in
 * the bounce buffer and then out to the entries. */
void
ReadDone(void *data, void *, uint64 bytesDone, AIOMgrResult result)
{
   SectorIORequest *req = (SectorIORequest *)data;

   if (AIOMGR_IS_SUCCESS(result)) {
      if (req->bounce == NULL) {
         uint64 s = req->firstSector;
         uint64 left = req->length;
         for (int i = 0; i < req->count && left > 0; i++) {
            uint64 n = req->entries[i].iov_len < left ? req->entries[i].iov_len
                                                      : left;
            uint8 *p = (uint8 *)req->entries[i].iov_base;
            DiskDataKey_CryptSectors(req->key, s, n / DISKLIB_SECTOR_SIZE,
                                     FALSE, p, p);
            s += n / DISKLIB_SECTOR_SIZE;
            left -= n;
         }
      } else {
         DiskDataKey_CryptSectors(req->key, req->firstSector,
                                  req->rounded / DISKLIB_SECTOR_SIZE, FALSE,
                                  req->bounce, req->bounce);
         req->bouncePlain = TRUE;
         CopyAt(req->entries, req->count, 0, 0, req->bounce,
                (size_t)req->length, TRUE);
      }
   }
   Finish(req, bytesDone, result);
}


/* Enciphers the whole sectors of a write into the bounce buffer: piece
 * by piece from the caller's entries when they hold whole sectors, else
 * gathered first. */
void
EncipherWhole(SectorIORequest *req, uint64 whole)
{
   uint64 bytes = whole * DISKLIB_SECTOR_SIZE;

   if (WholeSectorPieces(req->entries, req->count, bytes)) {
      uint64 s = 0;
      for (int i = 0; i < req->count && s < whole; i++) {
         uint64 n = req->entries[i].iov_len / DISKLIB_SECTOR_SIZE;
         if (n > whole - s) {
            n = whole - s;
         }
         DiskDataKey_CryptSectors(req->key, req->firstSector + s, n, TRUE,
                                  (const uint8 *)req->entries[i].iov_base,
                                  req->bounce + s * DISKLIB_SECTOR_SIZE);
         s += n;
      }
   } else {
      CopyAt(req->entries, req->count, 0, 0, req->bounce, (size_t)bytes,
             FALSE);
      DiskDataKey_CryptSectors(req->key, req->firstSector, whole, TRUE,
                               req->bounce, req->bounce);
   }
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
   req->offset = offset;
   req->length = length;
   req->rounded = (length + DISKLIB_SECTOR_SIZE - 1) /
                  DISKLIB_SECTOR_SIZE * DISKLIB_SECTOR_SIZE;
   req->cb = cb;
   req->cbData = cbData;
   req->count = count;
   req->entries = (struct iovec *)malloc(sizeof(struct iovec) *
                                         (size_t)(count > 0 ? count : 1));
   if (req->entries == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(req->entries, entries, sizeof(struct iovec) * (size_t)count);
   req->syncResult = &syncResult;

   if (!isWrite && length == req->rounded &&
       WholeSectorPieces(entries, count, length)) {
      /* Read straight into the caller's buffers, deciphered there. */
      AIOMgr_Queue(handle, req->entries, count, FALSE, offset, length, NULL,
                   ReadDone, req);
   } else {
      /* Ciphertext only, or plaintext wiped at the end: never cleared
       * first, as every byte is written before it is used. */
      req->bounce = (uint8 *)malloc(req->rounded > 0 ? (size_t)req->rounded
                                                     : 1);
      if (req->bounce == NULL) {
         PANIC_MEM_FAILURE();
      }
      if (isWrite) {
         uint64 whole = length / DISKLIB_SECTOR_SIZE;
         EncipherWhole(req, whole);
         if (whole * DISKLIB_SECTOR_SIZE < length) {
            req->bounceEntry.iov_base = req->bounce +
                                        whole * DISKLIB_SECTOR_SIZE;
            req->bounceEntry.iov_len = DISKLIB_SECTOR_SIZE;
            AIOMgr_Queue(handle, &req->bounceEntry, 1, FALSE,
                         offset + whole * DISKLIB_SECTOR_SIZE,
                         DISKLIB_SECTOR_SIZE, NULL, TailReadDone, req);
         } else {
            QueueWrite(req);
         }
      } else {
         req->bounceEntry.iov_base = req->bounce;
         req->bounceEntry.iov_len = (size_t)req->rounded;
         AIOMgr_Queue(handle, &req->bounceEntry, 1, FALSE, offset,
                      req->rounded, NULL, ReadDone, req);
      }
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
