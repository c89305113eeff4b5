/* cryptoHash.cpp --
 *    Hashes (SHA-1, SHA-1-128) and keyed hashes (HMAC-SHA-1 and its
 *    16-byte form), and the running states through which they are used.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoInt.h"
#include "log.h"
#include "sha1.h"

struct CryptoHashState {
   const CryptoHash *hash;
   void *state;
};

struct CryptoKeyedHashState {
   const CryptoKeyedHash *keyedHash;
   void *state;
};

namespace {

/* ---- SHA-1 and SHA-1-128 ---- */

void *
Sha1Init(const CryptoHash *hash)
{
   (void)hash;
   Sha1Context *ctx = (Sha1Context *)malloc(sizeof *ctx);
   if (ctx != NULL) {
      Sha1_Init(ctx);
   }
   return ctx;
}

void
Sha1Update(void *state, const uint8 *data, size_t length)
{
   Sha1_Update((Sha1Context *)state, data, length);
}

void
Sha1Final(void *state, uint8 *output)
{
   Sha1_Final(output, (Sha1Context *)state);
   CryptoFreeClear(state, sizeof(Sha1Context));
}

/* The first 16 bytes of SHA-1. */
void
Sha1_128Final(void *state, uint8 *output)
{
   uint8 digest[SHA1_HASH_LEN];
   Sha1Final(state, digest);
   memcpy(output, digest, 16);
   Crypto_Zero(digest, sizeof digest);
}


/* ---- HMAC (RFC 2104) over a registered hash ---- */

struct HmacState {
   const CryptoHash *hash;
   CryptoHashState *inner;
   CryptoHashState *outer;  /* made up front so finishing cannot fail */
   uint8 *pad;            /* B + L bytes: key ^ opad, then inner digest */
};

void
HmacRelease(HmacState *hmac)
{
   size_t padLength = hmac->hash->blockSize + hmac->hash->outputSize;
   if (hmac->inner != NULL) {
      CryptoHash_Finish(hmac->inner, NULL, 0);
   }
   if (hmac->outer != NULL) {
      CryptoHash_Finish(hmac->outer, NULL, 0);
   }
   CryptoFreeClear(hmac->pad, padLength);
   CryptoFreeClear(hmac, sizeof *hmac);
}

/*
 * HmacInit --
 *    hash: the underlying hash; key, keyLength: the HMAC key.
 *    state (out): a new HmacState. Returns 0, 1 or 6.
 */
CryptoError
HmacInit(const CryptoHash *hash, const uint8 *key, size_t keyLength,
         void **state)
{
   uint32 b = hash->blockSize;
   uint32 l = hash->outputSize;

   *state = NULL;
   if (l > b) {
      Log("output size (%u bytes) greater than block size (%u bytes)\n",
          l, b);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }

   HmacState *hmac = (HmacState *)calloc(1, sizeof *hmac);
   if (hmac == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   hmac->hash = hash;
   hmac->pad = (uint8 *)calloc(1, b + l);
   hmac->inner = CryptoHash_Create(hash);
   hmac->outer = CryptoHash_Create(hash);
   if (hmac->pad == NULL || hmac->inner == NULL || hmac->outer == NULL) {
      HmacRelease(hmac);
      return CRYPTO_ERROR_NO_MEM;
   }

   if (keyLength > b) {
      CryptoError err = CryptoHash_Compute(hash, key, keyLength, hmac->pad, l);
      if (err != CRYPTO_ERROR_SUCCESS) {
         HmacRelease(hmac);
         return err;
      }
   } else if (keyLength > 0) {
      memcpy(hmac->pad, key, keyLength);
   }

   for (uint32 i = 0; i < b; i++) {
      hmac->pad[i] ^= 0x36;
   }
   CryptoHash_Process(hmac->inner, hmac->pad, b);
   /* 0x36 ^ 0x6A == 0x5C: the buffer now holds key ^ opad. */
   for (uint32 i = 0; i < b; i++) {
      hmac->pad[i] ^= 0x6A;
   }
   *state = hmac;
   return CRYPTO_ERROR_SUCCESS;
}

void
HmacUpdate(void *state, const uint8 *data, size_t length)
{
   HmacState *hmac = (HmacState *)state;
   CryptoHash_Process(hmac->inner, data, length);
}

void
HmacFinal(void *state, uint8 *output)
{
   HmacState *hmac = (HmacState *)state;
   uint32 b = hmac->hash->blockSize;
   uint32 l = hmac->hash->outputSize;

   CryptoHash_Finish(hmac->inner, hmac->pad + b, l);
   hmac->inner = NULL;
   CryptoHash_Process(hmac->outer, hmac->pad, b + l);
   CryptoHash_Finish(hmac->outer, output, l);
   hmac->outer = NULL;
   HmacRelease(hmac);
}

CryptoError
HmacSha1Init(const CryptoKeyedHash *keyedHash, const uint8 *key,
             size_t keyLength, void **state)
{
   (void)keyedHash;
   return HmacInit(&cryptoHashSha1, key, keyLength, state);
}

/* The first 16 bytes of HMAC-SHA-1. */
void
HmacSha1_128Final(void *state, uint8 *output)
{
   uint8 mac[SHA1_HASH_LEN];
   HmacFinal(state, mac);
   memcpy(output, mac, 16);
   Crypto_Zero(mac, sizeof mac);
}

} // namespace


const CryptoHash cryptoHashSha1 = {
   CRYPTO_NAME_SHA_1, 64, SHA1_HASH_LEN, Sha1Init, Sha1Update, Sha1Final,
};

const CryptoHash cryptoHashSha1_128 = {
   CRYPTO_NAME_SHA_1_128, 64, 16, Sha1Init, Sha1Update, Sha1_128Final,
};

const CryptoKeyedHash cryptoKeyedHashHmacSha1 = {
   CRYPTO_NAME_HMAC_SHA_1, SHA1_HASH_LEN, HmacSha1Init, HmacUpdate, HmacFinal,
};

const CryptoKeyedHash cryptoKeyedHashHmacSha1_128 = {
   CRYPTO_NAME_HMAC_SHA_1_128, 16, HmacSha1Init, HmacUpdate,
   HmacSha1_128Final,
};


/* ---- Hash states ---- */

/*
 * CryptoHash_Create --
 *    hash: a registered hash. Returns a new state or NULL.
 */
CryptoHashState *
CryptoHash_Create(const CryptoHash *hash)
{
   CryptoHashState *hs = (CryptoHashState *)malloc(sizeof *hs);
   if (hs == NULL) {
      return NULL;
   }
   hs->hash = hash;
   hs->state = hash->init(hash);
   if (hs->state == NULL) {
      free(hs);
      return NULL;
   }
   return hs;
}


/*
 * CryptoHash_Process --
 *    state, data, length: adds the bytes.
 */
void
CryptoHash_Process(CryptoHashState *state, const void *data, size_t length)
{
   if (length > 0) {
      state->hash->update(state->state, (const uint8 *)data, length);
   }
}


/*
 * CryptoHash_Finish --
 *    state: freed in every case; output, outputLength: the digest buffer.
 *    Returns 0, or 3 when outputLength is not the output size.
 */
CryptoError
CryptoHash_Finish(CryptoHashState *state, void *output, size_t outputLength)
{
   const CryptoHash *hash = state->hash;
   uint8 digest[64];
   CryptoError err = CRYPTO_ERROR_SUCCESS;

   /* Always finish into a temporary so the state is released the same way
    * whether or not the caller's buffer fits. */
   hash->final(state->state, digest);
   if (outputLength != hash->outputSize) {
      if (output != NULL) {
         Log("hash outputs %u bytes but buffer is %u bytes\n",
             hash->outputSize, (unsigned)outputLength);
      }
      err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   } else if (output != NULL) {
      memcpy(output, digest, outputLength);
   }
   Crypto_Zero(digest, sizeof digest);
   CryptoFreeClear(state, sizeof *state);
   return err;
}


/*
 * CryptoHash_Compute --
 *    hash, data, length: what to hash; output, outputLength: the digest.
 *    Returns 0, 3 or 6.
 */
CryptoError
CryptoHash_Compute(const CryptoHash *hash, const void *data, size_t length,
                   void *output, size_t outputLength)
{
   CryptoHashState *state = CryptoHash_Create(hash);
   if (state == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   CryptoHash_Process(state, data, length);
   return CryptoHash_Finish(state, output, outputLength);
}


const CryptoHash *
CryptoHash_GetHash(const CryptoHashState *state)
{
   return state->hash;
}


/* ---- Keyed hash states ---- */

/*
 * CryptoKeyedHash_Create --
 *    keyedHash: a registered keyed hash; keyBytes, keyLength: its key.
 *    Returns a new state or NULL.
 */
CryptoKeyedHashState *
CryptoKeyedHash_Create(const CryptoKeyedHash *keyedHash, const void *keyBytes,
                       size_t keyLength)
{
   CryptoKeyedHashState *ks = (CryptoKeyedHashState *)malloc(sizeof *ks);
   if (ks == NULL) {
      return NULL;
   }
   ks->keyedHash = keyedHash;
   if (keyedHash->init(keyedHash, (const uint8 *)keyBytes, keyLength,
                       &ks->state) != CRYPTO_ERROR_SUCCESS) {
      free(ks);
      return NULL;
   }
   return ks;
}


void
CryptoKeyedHash_Process(CryptoKeyedHashState *state, const void *data,
                        size_t length)
{
   if (length > 0) {
      state->keyedHash->update(state->state, (const uint8 *)data, length);
   }
}


/*
 * CryptoKeyedHash_Finish --
 *    As CryptoHash_Finish.
 */
CryptoError
CryptoKeyedHash_Finish(CryptoKeyedHashState *state, void *output,
                       size_t outputLength)
{
   const CryptoKeyedHash *kh = state->keyedHash;
   uint8 mac[64];
   CryptoError err = CRYPTO_ERROR_SUCCESS;

   kh->final(state->state, mac);
   if (outputLength != kh->outputSize) {
      if (output != NULL) {
         Log("keyedHash outputs %u bytes but buffer is %u bytes\n",
             kh->outputSize, (unsigned)outputLength);
      }
      err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   } else if (output != NULL) {
      memcpy(output, mac, outputLength);
   }
   Crypto_Zero(mac, sizeof mac);
   CryptoFreeClear(state, sizeof *state);
   return err;
}


/*
 * CryptoKeyedHash_Compute --
 *    The keyed hash of data in one call. Returns 0, 3 or 6.
 */
CryptoError
CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash, const void *keyBytes,
                        size_t keyLength, const void *data, size_t length,
                        void *output, size_t outputLength)
{
   CryptoKeyedHashState *state =
      CryptoKeyedHash_Create(keyedHash, keyBytes, keyLength);
   if (state == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   CryptoKeyedHash_Process(state, data, length);
   return CryptoKeyedHash_Finish(state, output, outputLength);
}


const CryptoKeyedHash *
CryptoKeyedHash_GetKeyedHash(const CryptoKeyedHashState *state)
{
   return state->keyedHash;
}
