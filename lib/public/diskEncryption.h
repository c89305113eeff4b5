/* diskEncryption.h --
 *    Data keys of encrypted disks, the key ring of a chain and its text,
 *    the per-sector cipher, and the one read/write path of the extents,
 *    which enciphers through a bounce buffer when the extent has a key.
 */
#ifndef DISK_ENCRYPTION_H
#define DISK_ENCRYPTION_H

#include "aioMgr.h"
#include "crypto.h"
#include "cryptoKey.h"
#include "diskLib.h"
#include "keySafe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A symmetric key and its base IV (one cipher block); counted. */
typedef struct DiskDataKey {
   uint32 refCount;
   CryptoKey *key;
   uint8 *iv;
   uint32 ivLength;
} DiskDataKey;

typedef struct DiskDataKeyRingEntry {
   struct DiskDataKeyRingEntry *next;
   uint32 keyId;
   DiskDataKey *key;
} DiskDataKeyRingEntry;

/* Data keys by key id, newest first. */
typedef struct DiskDataKeyRing {
   DiskDataKeyRingEntry *head;
} DiskDataKeyRing;

/* The encryption request of a create, clone or re-encryption. */
typedef struct DiskLibEncryptionParams {
   Bool encrypt;
   const CryptoCipher *cipher;
   const KeySafeUserRing *userRing;   /* not owned */
   void *dataKeyRing;                 /* used by a create in progress */
} DiskLibEncryptionParams;

/* A new random key and IV for a symmetric cipher: CRYPTO 1 for another
 * cipher, CRYPTO with the crypto result when generation fails. */
DiskLibError DiskDataKey_Generate(const CryptoCipher *cipher,
                                  DiskDataKey **key);
/* A key over an existing crypto key (retained) and a copy of iv. */
DiskDataKey *DiskDataKey_Make(CryptoKey *key, const uint8 *iv,
                              uint32 ivLength);
DiskDataKey *DiskDataKey_Retain(DiskDataKey *key);
/* The last release wipes the IV and frees the key. NULL allowed. */
void DiskDataKey_Release(DiskDataKey *key);
const CryptoCipher *DiskDataKey_GetCipher(const DiskDataKey *key);

/* Enciphers (or deciphers) one 512-byte sector numbered sector in place
 * of in/out (which may be the same buffer). */
void DiskDataKey_CryptSector(const DiskDataKey *key, uint64 sector,
                             Bool encrypt, const uint8 *in, uint8 *out);
/* The same for count sectors back to back numbered from first, in one
 * pass of the cipher. */
void DiskDataKey_CryptSectors(const DiskDataKey *key, uint64 first,
                              uint64 count, Bool encrypt, const uint8 *in,
                              uint8 *out);

DiskDataKeyRing *DiskDataKeyRing_Create(void);
/* Releases every key and frees the ring. NULL allowed. */
void DiskDataKeyRing_Destroy(DiskDataKeyRing *ring);
/* Puts keyId -> key (retained) at the front. */
void DiskDataKeyRing_Add(DiskDataKeyRing *ring, uint32 keyId,
                         DiskDataKey *key);
/* The first key of that id, retained, or NULL. */
DiskDataKey *DiskDataKeyRing_Find(const DiskDataKeyRing *ring, uint32 keyId);
/* The ring as crypto-dictionary text (the caller wipes and frees it).
 * On failure NULL, 0 and the first failing crypto result. */
CryptoError DiskDataKeyRing_Export(const DiskDataKeyRing *ring, char **text,
                                   size_t *length);
/* Adds every valid key of the text; returns how many. */
uint32 DiskDataKeyRing_Import(DiskDataKeyRing *ring, const char *text,
                              size_t length);
/* Seals the ring's text into a new key safe for userRing: NOKEY for an
 * empty user ring, CRYPTO or KEYSAFE on failure (*safe NULL then). */
DiskLibError DiskDataKeyRing_Seal(const KeySafeUserRing *userRing,
                                  const DiskDataKeyRing *ring,
                                  KeySafe **safe);

/*
 * Reads (isWrite FALSE) or writes length bytes at byte offset through the
 * I/O manager, enciphering each sector with key when there is one; the
 * sectors are numbered from firstSector. Without cb the call completes
 * before it returns and gives the result; with cb it runs with the bytes
 * done (at most length) and the result, and the call returns ASYNC.
 */
AIOMgrResult DiskEncryption_QueueRWv(DiskDataKey *key, AIOMgrHandle *handle,
                                     const struct iovec *entries, int count,
                                     Bool isWrite, uint64 offset,
                                     uint64 length, AIOMgrCallback cb,
                                     void *cbData, uint64 firstSector);

/* A new request for the library's default cipher, or NULL when that name
 * names no cipher. */
DiskLibEncryptionParams *DiskLib_AllocEncryptionParams(Bool encrypt);
/* Stores the ring (not owned). */
void DiskLib_SetEncryptionKeySafe(DiskLibEncryptionParams *params,
                                  const KeySafeUserRing *ring);
void DiskLib_FreeEncryptionParams(DiskLibEncryptionParams *params);

#ifdef __cplusplus
}
#endif

#endif
