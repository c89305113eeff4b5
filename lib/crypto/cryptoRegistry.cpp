/* cryptoRegistry.cpp --
 *    The fixed registries through which ciphers, hashes, keyed hashes and
 *    password-to-key functions are found by name. The names and sizes are
 *    written into stored texts, so they must not change.
 */
#include <string.h>

#include "cryptoInt.h"

namespace {

const CryptoCipher aes128 = {
   CRYPTO_NAME_AES_128, CRYPTO_CIPHER_SYMMETRIC, 16, 16, &cryptoAesOps,
};
const CryptoCipher aes192 = {
   CRYPTO_NAME_AES_192, CRYPTO_CIPHER_SYMMETRIC, 16, 24, &cryptoAesOps,
};
const CryptoCipher aes256 = {
   CRYPTO_NAME_AES_256, CRYPTO_CIPHER_SYMMETRIC, 16, 32, &cryptoAesOps,
};

const CryptoHash *const hashes[] = {
   &cryptoHashSha1,
   &cryptoHashSha1_128,
};

const CryptoKeyedHash *const keyedHashes[] = {
   &cryptoKeyedHashHmacSha1,
   &cryptoKeyedHashHmacSha1_128,
};

const CryptoPass2Key *const pass2keys[] = {
   &cryptoPass2KeyPbkdf2,
};

} // namespace

/* Also the order in which cipher-specific key importers are tried. */
const CryptoCipher *const cryptoCiphers[] = { &aes128, &aes192, &aes256 };
const size_t cryptoCipherCount = ARRAYSIZE(cryptoCiphers);


/*
 * CryptoCipher_FromString --
 *    name: exact registry name; cipher (out): the descriptor or NULL.
 *    Returns 0, 2 for an unknown name, 12 when nothing is registered.
 */
CryptoError
CryptoCipher_FromString(const char *name, const CryptoCipher **cipher)
{
   *cipher = NULL;
   if (cryptoCipherCount == 0) {
      return CRYPTO_ERROR_NO_CRYPTO;
   }
   for (size_t i = 0; i < cryptoCipherCount; i++) {
      if (name != NULL && strcmp(cryptoCiphers[i]->name, name) == 0) {
         *cipher = cryptoCiphers[i];
         return CRYPTO_ERROR_SUCCESS;
      }
   }
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}


/*
 * CryptoHash_FromString --
 *    name: exact registry name; hash (out). Returns 0 or 2.
 */
CryptoError
CryptoHash_FromString(const char *name, const CryptoHash **hash)
{
   *hash = NULL;
   for (const CryptoHash *h : hashes) {
      if (name != NULL && strcmp(h->name, name) == 0) {
         *hash = h;
         return CRYPTO_ERROR_SUCCESS;
      }
   }
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}


/*
 * CryptoKeyedHash_FromString --
 *    name: exact registry name; keyedHash (out). Returns 0 or 2.
 */
CryptoError
CryptoKeyedHash_FromString(const char *name, const CryptoKeyedHash **keyedHash)
{
   *keyedHash = NULL;
   for (const CryptoKeyedHash *k : keyedHashes) {
      if (name != NULL && strcmp(k->name, name) == 0) {
         *keyedHash = k;
         return CRYPTO_ERROR_SUCCESS;
      }
   }
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}


/*
 * CryptoPass2Key_FromString --
 *    name: exact registry name; pass2key (out). Returns 0 or 2.
 */
CryptoError
CryptoPass2Key_FromString(const char *name, const CryptoPass2Key **pass2key)
{
   *pass2key = NULL;
   for (const CryptoPass2Key *p : pass2keys) {
      if (name != NULL && strcmp(p->name, name) == 0) {
         *pass2key = p;
         return CRYPTO_ERROR_SUCCESS;
      }
   }
   return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}


const char *
CryptoCipher_ToString(const CryptoCipher *cipher)
{
   return cipher->name;
}

uint32
CryptoCipher_GetType(const CryptoCipher *cipher)
{
   return cipher->kind;
}

uint32
CryptoCipher_GetBlockSize(const CryptoCipher *cipher)
{
   return cipher->blockSize;
}

uint32
CryptoCipher_GetKeySize(const CryptoCipher *cipher)
{
   return cipher->keySize;
}

const char *
CryptoHash_ToString(const CryptoHash *hash)
{
   return hash->name;
}

uint32
CryptoHash_GetBlockSize(const CryptoHash *hash)
{
   return hash->blockSize;
}

uint32
CryptoHash_GetOutputSize(const CryptoHash *hash)
{
   return hash->outputSize;
}

const char *
CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash)
{
   return keyedHash->name;
}

uint32
CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash)
{
   return keyedHash->outputSize;
}

const char *
CryptoPass2Key_ToString(const CryptoPass2Key *pass2key)
{
   return pass2key->name;
}
