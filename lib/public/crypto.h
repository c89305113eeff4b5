/* crypto.h --
 *    The crypto library's result codes, its registries of ciphers, hashes,
 *    keyed hashes and password-to-key functions (found by exact name; the
 *    names are written into stored texts), hash computation, the random
 *    source and the clearing of secrets.
 */
#ifndef CRYPTO_H
#define CRYPTO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every crypto operation; 0 is success. */
typedef uint32 CryptoError;

enum {
   CRYPTO_ERROR_SUCCESS           = 0,
   CRYPTO_ERROR_OPERATION_FAILED  = 1,
   CRYPTO_ERROR_UNKNOWN_ALGORITHM = 2,
   CRYPTO_ERROR_BAD_BUFFER_SIZE   = 3,
   CRYPTO_ERROR_INVALID_OPERATION = 4,
   CRYPTO_ERROR_RANDOM_DEVICE     = 5,
   CRYPTO_ERROR_NO_MEM            = 6,
   CRYPTO_ERROR_NEED_PASSWORD     = 7,
   CRYPTO_ERROR_BAD_PASSWORD      = 8,
   CRYPTO_ERROR_IO_ERROR          = 9,
   CRYPTO_ERROR_UNKNOWN_ERROR     = 10,
   CRYPTO_ERROR_NAME_NOT_FOUND    = 11,
   CRYPTO_ERROR_NO_CRYPTO         = 12,
};

/* Kinds of cipher (CryptoCipher_GetType). */
enum {
   CRYPTO_CIPHER_SYMMETRIC  = 0,
   CRYPTO_CIPHER_PUBLIC_KEY = 1,
};

/* Registered algorithm descriptors: read-only, never freed. */
typedef struct CryptoCipher CryptoCipher;
typedef struct CryptoHash CryptoHash;
typedef struct CryptoKeyedHash CryptoKeyedHash;
typedef struct CryptoPass2Key CryptoPass2Key;

/* A running (keyed) hash; owned by the caller from create until finish,
 * which always frees it. */
typedef struct CryptoHashState CryptoHashState;
typedef struct CryptoKeyedHashState CryptoKeyedHashState;

/* Algorithm names as the stored texts carry them. */
#define CRYPTO_NAME_AES_128           "AES-128"
#define CRYPTO_NAME_AES_192           "AES-192"
#define CRYPTO_NAME_AES_256           "AES-256"
#define CRYPTO_NAME_SHA_1             "SHA-1"
#define CRYPTO_NAME_SHA_1_128         "SHA-1-128"
#define CRYPTO_NAME_HMAC_SHA_1        "HMAC-SHA-1"
#define CRYPTO_NAME_HMAC_SHA_1_128    "HMAC-SHA-1-128"
#define CRYPTO_NAME_PBKDF2_HMAC_SHA_1 "PBKDF2-HMAC-SHA-1"


/* ---- Result texts ---- */

/* The message-id string ("@&!*@*@(msg.crypto.x)Text") of a code; codes
 * outside the table give the "unknown cryptographic error" one. Static,
 * never NULL. */
const char *CryptoError_ToMsgString(CryptoError error);
/* The English text of a code (static, never NULL). */
const char *Crypto_ErrorText(CryptoError error);
/* text without its leading message id: the part after the first ")"
 * from the ninth character on, when text starts with the marker; the text
 * itself otherwise (also when no ")" follows). NULL for NULL. Points into
 * text. */
const char *Crypto_StripMsgId(const char *text);


/* ---- Lookups (exact, case-sensitive; *out is NULL on failure) ---- */

/* 0; 2 for an unknown name; 12 when no cipher is registered at all. */
CryptoError CryptoCipher_FromString(const char *name,
                                    const CryptoCipher **cipher);
/* 0 or 2. */
CryptoError CryptoHash_FromString(const char *name, const CryptoHash **hash);
/* 0 or 2. */
CryptoError CryptoKeyedHash_FromString(const char *name,
                                       const CryptoKeyedHash **keyedHash);
/* 0 or 2. */
CryptoError CryptoPass2Key_FromString(const char *name,
                                      const CryptoPass2Key **pass2key);

/* Descriptor fields. Names are static. */
const char *CryptoCipher_ToString(const CryptoCipher *cipher);
uint32 CryptoCipher_GetType(const CryptoCipher *cipher);
/* Bytes per block; also the IV size of CBC. */
uint32 CryptoCipher_GetBlockSize(const CryptoCipher *cipher);
/* Raw key length in bytes. */
uint32 CryptoCipher_GetKeySize(const CryptoCipher *cipher);
const char *CryptoHash_ToString(const CryptoHash *hash);
uint32 CryptoHash_GetBlockSize(const CryptoHash *hash);
uint32 CryptoHash_GetOutputSize(const CryptoHash *hash);
const char *CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash);
uint32 CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash);
const char *CryptoPass2Key_ToString(const CryptoPass2Key *pass2key);


/* ---- Hashes ---- */

/* A new running hash, or NULL when memory is short. */
CryptoHashState *CryptoHash_Create(const CryptoHash *hash);
/* Adds length bytes. */
void CryptoHash_Process(CryptoHashState *state, const void *data,
                        size_t length);
/* Ends the hash and frees the state (always). 0 with the digest in
 * output when outputLength is the output size; otherwise 3 (logged when
 * output is not NULL). A NULL output only discards the state. */
CryptoError CryptoHash_Finish(CryptoHashState *state, void *output,
                              size_t outputLength);
/* Create, process, finish; 6 when no state can be had. */
CryptoError CryptoHash_Compute(const CryptoHash *hash, const void *data,
                               size_t length, void *output,
                               size_t outputLength);
const CryptoHash *CryptoHash_GetHash(const CryptoHashState *state);


/* ---- Keyed hashes ---- */

/* A new running keyed hash over the key bytes, or NULL. */
CryptoKeyedHashState *CryptoKeyedHash_Create(const CryptoKeyedHash *keyedHash,
                                             const void *keyBytes,
                                             size_t keyLength);
void CryptoKeyedHash_Process(CryptoKeyedHashState *state, const void *data,
                             size_t length);
/* As CryptoHash_Finish. */
CryptoError CryptoKeyedHash_Finish(CryptoKeyedHashState *state, void *output,
                                   size_t outputLength);
/* Create, process, finish; 6 when no state can be had. */
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash,
                                    const void *keyBytes, size_t keyLength,
                                    const void *data, size_t length,
                                    void *output, size_t outputLength);
const CryptoKeyedHash *
CryptoKeyedHash_GetKeyedHash(const CryptoKeyedHashState *state);


/* ---- Random source and clearing ---- */

/* A source of random bytes. Only getBytes is used; the default source
 * serves getBytes2 the same way and has no release. */
typedef struct CryptoRandomSource CryptoRandomSource;
struct CryptoRandomSource {
   CryptoError (*getBytes)(CryptoRandomSource *source, uint8 *buffer,
                           size_t length);
   CryptoError (*getBytes2)(CryptoRandomSource *source, uint8 *buffer,
                            size_t length);
   void (*release)(CryptoRandomSource *source);
};

/* Fills the buffer from the source in force. 0, or the source's code
 * with the buffer cleared. */
CryptoError CryptoRandom_GetBytes(void *buffer, size_t length);
/* The default source: bytes of the system's random device; 5 (logged)
 * when they cannot be had. */
CryptoError Default_GetRandomBytes(CryptoRandomSource *source, uint8 *buffer,
                                   size_t length);
/* Installs source (NULL restores the default); returns the source that
 * was installed before (NULL for the default). The source is borrowed. */
CryptoRandomSource *CryptoRandom_SetSource(CryptoRandomSource *source);
/* The installed source; NULL while the default is in force. */
CryptoRandomSource *CryptoRandom_GetSource(void);

/* Overwrites length bytes with zeros; never removed as a dead store. */
void Crypto_Zero(void *buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
