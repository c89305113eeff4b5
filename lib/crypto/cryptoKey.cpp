/* cryptoKey.cpp --
 *    The reference-counted key object, its generation, its text export
 *    and import, and the signature entry points of public-key kinds.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoDict.h"
#include "cryptoInt.h"
#include "log.h"

namespace {

/*
 * ImportCommon --
 *    The library's own key text: a plain "type=key" export, or a wrapped
 *    one ("type=wrappedData") opened with the password.
 */
CryptoError
ImportCommon(const char *text, size_t length, const char *password,
             CryptoKey **key)
{
   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_Import(text, length, &dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }

   const char *type = CryptoDict_Get(dict, "type");
   if (type == CryptoDict_Absent) {
      Log("CryptoKey_Import: not in export format\n");
      err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   } else if (strcmp(type, "wrappedData") == 0) {
      err = ImportEncryptedKey(text, length, password, key);
   } else if (strcmp(type, "key") == 0) {
      const CryptoCipher *cipher;
      err = CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher);
      if (err == CRYPTO_ERROR_SUCCESS) {
         uint8 *bytes;
         size_t n;
         err = CryptoDict_GetBase64(dict, "key", &bytes, &n);
         if (err == CRYPTO_ERROR_SUCCESS) {
            err = CryptoKey_Create(cipher, bytes, n, key);
            CryptoFreeClear(bytes, n);
         }
      }
   } else {
      Log("CryptoKey_Import: don't know import key type '%s'\n", type);
      err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   CryptoDict_Free(dict);
   return err;
}

} // namespace


/*
 * CryptoKey_Create --
 *    cipher; bytes, length: the raw key (copied); key (out).
 *    Returns 0, 6, or the cipher's refusal; *key NULL on failure.
 */
CryptoError
CryptoKey_Create(const CryptoCipher *cipher, const void *bytes, size_t length,
                 CryptoKey **key)
{
   *key = NULL;
   CryptoKey *k = (CryptoKey *)calloc(1, sizeof *k);
   if (k == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   k->keyBytes = (uint8 *)malloc(length > 0 ? length : 1);
   if (k->keyBytes == NULL) {
      free(k);
      return CRYPTO_ERROR_NO_MEM;
   }
   if (length > 0) {
      memcpy(k->keyBytes, bytes, length);
   }
   k->keyLength = length;
   k->cipher = cipher;
   k->refCount = 1;

   if (cipher->ops->prepareKey != NULL) {
      CryptoError err = cipher->ops->prepareKey(k);
      if (err != CRYPTO_ERROR_SUCCESS) {
         CryptoFreeClear(k->keyBytes, k->keyLength);
         CryptoFreeClear(k, sizeof *k);
         return err;
      }
   }
   *key = k;
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoKey_Ref --
 *    Returns key with one more reference.
 */
CryptoKey *
CryptoKey_Ref(CryptoKey *key)
{
   __atomic_add_fetch(&key->refCount, 1, __ATOMIC_RELAXED);
   return key;
}


/*
 * CryptoKey_Free --
 *    key: drops one reference (NULL allowed); the last one clears and
 *    frees the key, its bytes and its cipher state.
 */
void
CryptoKey_Free(CryptoKey *key)
{
   if (key == NULL) {
      return;
   }
   if (__atomic_sub_fetch(&key->refCount, 1, __ATOMIC_ACQ_REL) != 0) {
      return;
   }
   if (key->cipher->ops->cleanupKey != NULL) {
      key->cipher->ops->cleanupKey(key);
   }
   CryptoFreeClear(key->keyBytes, key->keyLength);
   CryptoFreeClear(key, sizeof *key);
}


/*
 * CryptoKey_Generate --
 *    cipher; key (out): a key of fresh random bytes. Returns 0 or the
 *    code of the generator or of CryptoKey_Create.
 */
CryptoError
CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key)
{
   uint8 *bytes = NULL;
   size_t n = 0;
   CryptoError err;

   *key = NULL;
   if (cipher->ops->generateKey == NULL) {
      err = CRYPTO_ERROR_INVALID_OPERATION;
   } else {
      err = cipher->ops->generateKey(cipher, &bytes, &n);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      Log("CryptoKey_Generate: generation of %s key failed\n", cipher->name);
      return err;
   }
   err = CryptoKey_Create(cipher, bytes, n, key);
   CryptoFreeClear(bytes, n);
   return err;
}


const CryptoCipher *
CryptoKey_GetCipher(const CryptoKey *key)
{
   return key->cipher;
}


void
CryptoKey_GetKeyData(const CryptoKey *key, const uint8 **bytes,
                     size_t *length)
{
   *bytes = key->keyBytes;
   *length = key->keyLength;
}


Bool
CryptoKey_HasPrivateKey(const CryptoKey *key)
{
   return key->hasPrivate;
}


/*
 * CryptoKey_GetPublicKey --
 *    key; publicKey (out): a new key of its public part, or a new
 *    reference to key when it has no private part.
 */
CryptoError
CryptoKey_GetPublicKey(CryptoKey *key, CryptoKey **publicKey)
{
   *publicKey = NULL;
   if (!key->hasPrivate) {
      *publicKey = CryptoKey_Ref(key);
      return CRYPTO_ERROR_SUCCESS;
   }
   if (key->cipher->ops->derivePublicKey == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   uint8 *bytes = NULL;
   size_t n = 0;
   CryptoError err = key->cipher->ops->derivePublicKey(key, &bytes, &n);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_Create(key->cipher, bytes, n, publicKey);
      CryptoFreeClear(bytes, n);
   }
   return err;
}


/*
 * CryptoKey_Export --
 *    key; password: NULL for the plain text, else the text is wrapped
 *    under it; text, length (out). Returns 0 or the failing code.
 */
CryptoError
CryptoKey_Export(const CryptoKey *key, const char *password, char **text,
                 size_t *length)
{
   *text = NULL;
   *length = 0;
   if (key->cipher->ops->exportKey != NULL) {
      return key->cipher->ops->exportKey(key, password, text, length);
   }

   CryptoDict *dict = NULL;
   CryptoError err = CryptoDict_Create(&dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   CryptoDict_Set(dict, "type", "key");
   CryptoDict_Set(dict, "cipher", key->cipher->name);
   err = CryptoDict_SetBase64(dict, "key", key->keyBytes, key->keyLength);
   if (err == CRYPTO_ERROR_SUCCESS && CryptoDict_HasFailed(dict)) {
      err = CRYPTO_ERROR_NO_MEM;
   }

   char *plain = NULL;
   size_t plainLength = 0;
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoDict_Export(dict, FALSE, &plain, &plainLength);
   }
   CryptoDict_Free(dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }

   if (password == NULL) {
      *text = plain;
      *length = plainLength;
      return CRYPTO_ERROR_SUCCESS;
   }
   err = Crypto_PasswordWrapData(password, strlen(password), plain,
                                 plainLength, text, length);
   CryptoFreeClear(plain, plainLength + 1);
   return err;
}


/*
 * CryptoKey_Import --
 *    text, length: an exported key; password: for wrapped texts (may be
 *    NULL); key (out). Returns 0, or 1 when no importer took the text.
 */
CryptoError
CryptoKey_Import(const char *text, size_t length, const char *password,
                 CryptoKey **key)
{
   *key = NULL;
   if (ImportCommon(text, length, password, key) == CRYPTO_ERROR_SUCCESS) {
      return CRYPTO_ERROR_SUCCESS;
   }

   CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
   for (size_t i = 0; i < cryptoCipherCount; i++) {
      const CryptoCipherOps *ops = cryptoCiphers[i]->ops;
      if (ops->importKey != NULL) {
         err = ops->importKey(text, length, password, key);
         if (err == CRYPTO_ERROR_SUCCESS) {
            return err;
         }
         *key = NULL;
      }
   }
   return err;
}


/*
 * ImportEncryptedKey --
 *    text, length: a password-wrapped export; password; key (out).
 *    Returns 0, 7 without a password, 8 for a wrong one, or the failure
 *    of the inner import.
 */
CryptoError
ImportEncryptedKey(const char *text, size_t length, const char *password,
                   CryptoKey **key)
{
   *key = NULL;
   if (password == NULL) {
      Log("ImportEncryptedKey: cannot import encrypted key without "
          "password\n");
      return CRYPTO_ERROR_NEED_PASSWORD;
   }
   uint8 *plain = NULL;
   size_t plainLength = 0;
   CryptoError err = Crypto_PasswordUnwrapData(password, strlen(password),
                                               text, length, &plain,
                                               &plainLength);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   err = CryptoKey_Import((const char *)plain, plainLength, NULL, key);
   CryptoFreeClear(plain, plainLength);
   return err;
}


/*
 * CryptoKey_Sign --
 *    key: a public-key kind with its private part; data, length; hash:
 *    the digest to sign; signature, signatureLength (out; signature NULL
 *    runs only the checks). Returns 0, 4, or the cipher's code.
 */
CryptoError
CryptoKey_Sign(const CryptoKey *key, const void *data, size_t length,
               const CryptoHash *hash, uint8 **signature,
               size_t *signatureLength)
{
   if (signature != NULL) {
      *signature = NULL;
      *signatureLength = 0;
   }
   if (key->cipher->kind != CRYPTO_CIPHER_PUBLIC_KEY || !key->hasPrivate ||
       key->cipher->ops->signDigest == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (signature == NULL) {
      return CRYPTO_ERROR_SUCCESS;
   }
   uint8 digest[64];
   CryptoError err = CryptoHash_Compute(hash, data, length, digest,
                                        hash->outputSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->ops->signDigest(key, hash, digest, hash->outputSize,
                                         signature, signatureLength);
   }
   Crypto_Zero(digest, sizeof digest);
   return err;
}


/*
 * CryptoKey_Verify --
 *    key: a public-key kind; data, length; hash; signature,
 *    signatureLength. Returns 0 for a good signature, 1 without one, 4,
 *    or the cipher's code.
 */
CryptoError
CryptoKey_Verify(const CryptoKey *key, const void *data, size_t length,
                 const CryptoHash *hash, const uint8 *signature,
                 size_t signatureLength)
{
   if (key->cipher->kind != CRYPTO_CIPHER_PUBLIC_KEY ||
       key->cipher->ops->verifyDigest == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (signature == NULL) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   uint8 digest[64];
   CryptoError err = CryptoHash_Compute(hash, data, length, digest,
                                        hash->outputSize);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->ops->verifyDigest(key, hash, digest,
                                           hash->outputSize, signature,
                                           signatureLength);
   }
   Crypto_Zero(digest, sizeof digest);
   return err;
}
