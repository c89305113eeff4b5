/* cryptoInt.h --
 *    Layouts of the crypto library's descriptors and key record, shared
 *    by its files (and its tests, which build stand-in ciphers on them).
 */
#ifndef CRYPTOINT_H
#define CRYPTOINT_H

#include "crypto.h"
#include "cryptoKey.h"

/* Operations of a cipher, in slot order; an absent one is NULL. */
typedef struct CryptoCipherOps {
   /* Attaches the cipher's private state to a new key (or refuses it). */
   CryptoError (*prepareKey)(CryptoKey *key);
   /* New key bytes (malloc'd; the caller clears and frees them). */
   CryptoError (*generateKey)(const CryptoCipher *cipher, uint8 **bytes,
                              size_t *length);
   /* New bytes of the public part of a key holding its private part. */
   CryptoError (*derivePublicKey)(const CryptoKey *key, uint8 **bytes,
                                  size_t *length);
   /* Releases what prepareKey attached. */
   void (*cleanupKey)(CryptoKey *key);
   void (*encryptBlock)(const CryptoKey *key, const uint8 *in, uint8 *out);
   void (*decryptBlock)(const CryptoKey *key, const uint8 *in, uint8 *out);
   /* New output buffer. */
   CryptoError (*publicEncrypt)(const CryptoKey *key, const uint8 *in,
                                size_t inLength, uint8 **out,
                                size_t *outLength);
   /* Decrypts from the start of in (the whole rest of the input); reports
    * the bytes it consumed. New output buffer. */
   CryptoError (*publicDecrypt)(const CryptoKey *key, const uint8 *in,
                                size_t inLength, uint8 **out,
                                size_t *outLength, size_t *consumed);
   CryptoError (*signDigest)(const CryptoKey *key, const CryptoHash *hash,
                             const uint8 *digest, size_t digestLength,
                             uint8 **signature, size_t *signatureLength);
   CryptoError (*verifyDigest)(const CryptoKey *key, const CryptoHash *hash,
                               const uint8 *digest, size_t digestLength,
                               const uint8 *signature,
                               size_t signatureLength);
   CryptoError (*importKey)(const char *text, size_t length,
                            const char *password, CryptoKey **key);
   CryptoError (*exportKey)(const CryptoKey *key, const char *password,
                            char **text, size_t *length);
   /* Whole blocks; iv (block size) carries the chain. */
   void (*cbcEncrypt)(const CryptoKey *key, uint8 *iv, const uint8 *in,
                      uint8 *out, size_t length);
   void (*cbcDecrypt)(const CryptoKey *key, uint8 *iv, const uint8 *in,
                      uint8 *out, size_t length);
   /* Counter mode from a byte offset; any length. */
   void (*ctr)(const CryptoKey *key, uint64 offset, const uint8 *in,
               uint8 *out, size_t length);
   /* CBC over count runs of runLength bytes (whole blocks), run i from
    * the IV E(seed XOR BE64(first + i)); in may equal out. */
   void (*cbcRuns)(const CryptoKey *key, const uint8 *seed, uint64 first,
                   size_t runLength, Bool encrypt, const uint8 *in,
                   uint8 *out, size_t count);
} CryptoCipherOps;

struct CryptoCipher {
   const char *name;
   uint32 kind;          /* CRYPTO_CIPHER_SYMMETRIC or _PUBLIC_KEY */
   uint32 blockSize;
   uint32 keySize;
   const CryptoCipherOps *ops;  /* by pointer: constant-initialised */
};

struct CryptoKey {
   uint32 refCount;      /* atomic builtins only */
   const CryptoCipher *cipher;
   uint8 *keyBytes;
   size_t keyLength;
   void *cipherState;    /* owned by the cipher's prepare/clean-up */
   Bool hasPrivate;      /* public-key kinds: private part present */
};

struct CryptoHash {
   const char *name;
   uint32 blockSize;
   uint32 outputSize;
   /* A new algorithm state, or NULL. */
   void *(*init)(const CryptoHash *hash);
   void (*update)(void *state, const uint8 *data, size_t length);
   /* Writes outputSize bytes; clears and frees the state. */
   void (*final)(void *state, uint8 *output);
};

struct CryptoKeyedHash {
   const char *name;
   uint32 outputSize;
   /* A new algorithm state in *state. */
   CryptoError (*init)(const CryptoKeyedHash *keyedHash, const uint8 *key,
                       size_t keyLength, void **state);
   void (*update)(void *state, const uint8 *data, size_t length);
   /* Writes outputSize bytes; clears and frees the state. */
   void (*final)(void *state, uint8 *output);
};

struct CryptoPass2Key {
   const char *name;
   CryptoError (*derive)(const CryptoPass2Key *pass2key, int rounds,
                         const uint8 *password, size_t passwordLength,
                         const uint8 *salt, size_t saltLength, uint8 *output,
                         size_t outputLength);
};

/* The registries, in registry order. */
extern const CryptoCipher *const cryptoCiphers[];
extern const size_t cryptoCipherCount;

/* Descriptors defined beside their algorithms. */
extern const CryptoHash cryptoHashSha1;
extern const CryptoHash cryptoHashSha1_128;
extern const CryptoKeyedHash cryptoKeyedHashHmacSha1;
extern const CryptoKeyedHash cryptoKeyedHashHmacSha1_128;
extern const CryptoPass2Key cryptoPass2KeyPbkdf2;
extern const CryptoCipherOps cryptoAesOps;

/* Constant-time comparison of two byte runs: TRUE when equal. */
Bool CryptoEqual(const uint8 *a, const uint8 *b, size_t length);

/* Clears length bytes and frees (NULL allowed). */
void CryptoFreeClear(void *buffer, size_t length);

#endif
