/* cryptoKey.h --
 *    The reference-counted key object; block, CBC and counter-mode
 *    encryption, padding and the IV | ciphertext | MAC frame; key export
 *    and import; password wrapping; password-to-key derivation (PBKDF2).
 *
 *    Every function that returns a key returns a new reference, released
 *    with CryptoKey_Free; functions that take a key borrow it. Returned
 *    buffers and texts come from malloc; the caller frees them with free(),
 *    clearing them first (Crypto_Zero) when they held secrets.
 */
#ifndef CRYPTOKEY_H
#define CRYPTOKEY_H

#include "crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CryptoKey CryptoKey;

/* Cipher, MAC and derivation of password wrapping; 1000 rounds, 8-byte
 * salt. */
#define CRYPTO_PASSWORD_WRAP_ROUNDS    1000
#define CRYPTO_PASSWORD_WRAP_SALT_SIZE 8


/* ---- Life cycle ---- */

/* 0 and a key with count 1 holding a copy of the bytes; 6 when memory is
 * short; the cipher's refusal otherwise (AES: 1 for a length other than
 * its key size). *key is NULL on failure. */
CryptoError CryptoKey_Create(const CryptoCipher *cipher, const void *bytes,
                             size_t length, CryptoKey **key);
/* The same key with its count raised; may be called from any thread. */
CryptoKey *CryptoKey_Ref(CryptoKey *key);
/* Drops one reference (NULL allowed); the last clears and frees the key. */
void CryptoKey_Free(CryptoKey *key);
/* A new key of fresh random bytes; *key NULL and the code on failure. */
CryptoError CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key);
const CryptoCipher *CryptoKey_GetCipher(const CryptoKey *key);
/* The key's own bytes (not a copy; valid while the key lives). */
void CryptoKey_GetKeyData(const CryptoKey *key, const uint8 **bytes,
                          size_t *length);
/* TRUE for a public-key kind holding its private part. */
Bool CryptoKey_HasPrivateKey(const CryptoKey *key);
/* For a key with a private part, a new key of its public part; otherwise
 * a new reference to the same key. */
CryptoError CryptoKey_GetPublicKey(CryptoKey *key, CryptoKey **publicKey);


/* ---- Block cipher modes (symmetric keys only; 4 for other kinds) ---- */

/* One block; length 0 does nothing, any other must be the block size
 * (3). */
CryptoError CryptoKey_EncryptBlock(const CryptoKey *key, const void *in,
                                   void *out, size_t length);
CryptoError CryptoKey_DecryptBlock(const CryptoKey *key, const void *in,
                                   void *out, size_t length);
/* CBC over whole blocks; iv (ivLength must be the block size) receives
 * the last ciphertext block, so consecutive calls continue one chain. in
 * and out may be the same buffer. Size errors (3) clear length bytes of
 * out. */
CryptoError CryptoKey_CBCEncrypt(const CryptoKey *key, uint8 *iv,
                                 size_t ivLength, const void *in, void *out,
                                 size_t length);
CryptoError CryptoKey_CBCDecrypt(const CryptoKey *key, uint8 *iv,
                                 size_t ivLength, const void *in, void *out,
                                 size_t length);
/* CBC over count runs of runLength bytes each (whole blocks), run i
 * from its own IV E_K(seed XOR BE64(first + i)): the big-endian index
 * goes into the seed's first eight bytes (seedLength must be the block
 * size, at least 8). The runs are independent, so a cipher may work on
 * several at once. in and out may be the same buffer. Returns 0, 3 for
 * a bad size (out cleared), 4 for a public-key kind. */
CryptoError CryptoKey_CBCRuns(const CryptoKey *key, const uint8 *seed,
                              size_t seedLength, uint64 first,
                              size_t runLength, Bool encrypt, const void *in,
                              void *out, size_t count);
/* Counter mode from a byte offset of the stream (counter block: the
 * block index as 64-bit little-endian, then zeros; no nonce, so a key
 * must not encrypt two different streams). Any length; the two are the
 * same transform. */
CryptoError CryptoKey_CTREncrypt(const CryptoKey *key, uint64 offset,
                                 const void *in, void *out, size_t length);
CryptoError CryptoKey_CTRDecrypt(const CryptoKey *key, uint64 offset,
                                 const void *in, void *out, size_t length);

/* P(n) = (n / B + 1) * B: the padded size of n bytes. */
size_t CryptoKey_GetPaddedSize(const CryptoKey *key, size_t n);
/* CBC of the plaintext and 1..B pad bytes of value p into out, which must
 * be exactly P(plainLength) bytes (1 otherwise). The caller's iv is not
 * changed. */
CryptoError EncryptWithPadding(const CryptoKey *key, const uint8 *iv,
                               size_t ivLength, const void *plain,
                               size_t plainLength, void *out,
                               size_t outLength);
/* Reverses EncryptWithPadding. *outLength is the buffer size on entry
 * (at least cipherLength), the plaintext length on success. 3 for bad
 * sizes, 1 for bad padding; on failure the whole output is cleared. */
CryptoError DecryptWithPadding(const CryptoKey *key, const uint8 *iv,
                               size_t ivLength, const void *cipherText,
                               size_t cipherLength, void *out,
                               size_t *outLength);

/* A new frame: a fresh IV, the CBC ciphertext of data and padding, and
 * the keyed hash of data keyed with the key's bytes. NULL and 0 on
 * failure. */
CryptoError CryptoKey_EncryptWithMAC(const CryptoKey *key,
                                     const CryptoKeyedHash *keyedHash,
                                     const void *data, size_t length,
                                     uint8 **frame, size_t *frameLength);
/* Opens a frame: a new plaintext buffer (cleared and freed by the
 * caller). 1 for a short, tampered or wrongly padded frame; NULL and 0 on
 * failure. */
CryptoError CryptoKey_DecryptWithMAC(const CryptoKey *key,
                                     const CryptoKeyedHash *keyedHash,
                                     const void *frame, size_t frameLength,
                                     uint8 **data, size_t *dataLength);


/* ---- Export and import ---- */

/* The key as text: "type=key:cipher=...:key=<Base64>", or with a password
 * that text wrapped under it (Crypto_PasswordWrapData). A new
 * NUL-terminated text; *length excludes the NUL; NULL and 0 on failure. */
CryptoError CryptoKey_Export(const CryptoKey *key, const char *password,
                             char **text, size_t *length);
/* Reads an exported text (length bytes); password is needed for a
 * wrapped one and ignored otherwise. 0 and a new key; 1 when the text
 * could not be imported (any reason); *key NULL on failure. */
CryptoError CryptoKey_Import(const char *text, size_t length,
                             const char *password, CryptoKey **key);
/* Imports a password-wrapped export: 7 without a password, 8 for a wrong
 * one, else the result of importing the unwrapped text. */
CryptoError ImportEncryptedKey(const char *text, size_t length,
                               const char *password, CryptoKey **key);


/* ---- Password wrapping ---- */

/* Wraps data under a password: a new text "type=wrappedData:pass2key=
 * PBKDF2-HMAC-SHA-1:cipher=AES-128:rounds=1000:salt=...:mac=HMAC-SHA-1:
 * data=..." (fresh salt and IV each time). NULL and 0 on failure. */
CryptoError Crypto_PasswordWrapData(const char *password,
                                    size_t passwordLength, const void *data,
                                    size_t dataLength, char **text,
                                    size_t *textLength);
/* The wrapped bytes (a new buffer the caller clears and frees); 8 for a
 * wrong password; 11, 1, 2 or 12 for a text missing or misnaming a field.
 * NULL and 0 on failure. */
CryptoError Crypto_PasswordUnwrapData(const char *password,
                                      size_t passwordLength,
                                      const char *text, size_t textLength,
                                      uint8 **data, size_t *dataLength);


/* ---- Password to key ---- */

/* Round counts come from stored texts; a crafted count would keep the
 * derivation busy for hours. Counts above this setting are refused like
 * counts below 1. */
#define CRYPTO_PASS2KEY_MAX_ROUNDS_DEFAULT 1000000
uint32 CryptoPass2Key_GetMaxRounds(void);
/* 0 restores the default. */
void CryptoPass2Key_SetMaxRounds(uint32 maxRounds);

/* Derives cipher-key-size bytes (*keyBytes, *keyLength; new buffer the
 * caller clears and frees) from the password. With *salt NULL, 8 fresh
 * salt bytes are made and returned in *salt, *saltLength (the caller
 * frees them); a given salt is only read. rounds below 1 or above the
 * maximum gives 1. */
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const void *password,
                                   size_t passwordLength, uint8 **salt,
                                   size_t *saltLength, uint8 **keyBytes,
                                   size_t *keyLength);
/* CryptoPass2Key_Compute, then a key of the cipher from those bytes. */
CryptoError CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key,
                                   const CryptoCipher *cipher, int rounds,
                                   const void *password,
                                   size_t passwordLength, uint8 **salt,
                                   size_t *saltLength, CryptoKey **key);
/* PBKDF2 (RFC 2898) with the keyed hash as PRF into outputLength bytes.
 * rounds below 1 gives 1; the output is cleared on failure. */
CryptoError PBKDF2(const CryptoKeyedHash *keyedHash, int rounds,
                   const void *password, size_t passwordLength,
                   const void *salt, size_t saltLength, void *output,
                   size_t outputLength);


/* ---- Signatures (public-key kinds; 4 for every registered cipher) ---- */

/* Hashes data with hash and signs the digest: a new signature buffer.
 * With signature NULL only the checks run. */
CryptoError CryptoKey_Sign(const CryptoKey *key, const void *data,
                           size_t length, const CryptoHash *hash,
                           uint8 **signature, size_t *signatureLength);
/* 0 when the signature matches; 1 when none is given. */
CryptoError CryptoKey_Verify(const CryptoKey *key, const void *data,
                             size_t length, const CryptoHash *hash,
                             const uint8 *signature, size_t signatureLength);

#ifdef __cplusplus
}
#endif

#endif
