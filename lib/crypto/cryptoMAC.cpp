/* cryptoMAC.cpp --
 *    The encrypt-with-MAC frame that wraps every stored secret:
 *    IV | CBC(plaintext | padding) | MAC(plaintext), the MAC keyed with
 *    the cipher key's raw bytes. Public-key kinds prefix a session key.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoInt.h"
#include "log.h"

namespace {

/* Cipher of the session key of public-key frames. */
const char sessionCipherName[] = CRYPTO_NAME_AES_128;

/*
 * SymmetricEncryptWithMAC --
 *    Builds IV | ciphertext | MAC in a new buffer.
 */
CryptoError
SymmetricEncryptWithMAC(const CryptoKey *key, const CryptoKeyedHash *mac,
                        const uint8 *data, size_t length, uint8 **frame,
                        size_t *frameLength)
{
   size_t b = key->cipher->blockSize;
   size_t m = mac->outputSize;
   size_t padded = CryptoKey_GetPaddedSize(key, length);
   size_t total = b + padded + m;

   *frame = NULL;
   *frameLength = 0;
   uint8 *f = (uint8 *)malloc(total);
   if (f == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   CryptoError err = CryptoRandom_GetBytes(f, b);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = EncryptWithPadding(key, f, b, data, length, f + b, padded);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKeyedHash_Compute(mac, key->keyBytes, key->keyLength, data,
                                    length, f + b + padded, m);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoFreeClear(f, total);
      return err;
   }
   *frame = f;
   *frameLength = total;
   return CRYPTO_ERROR_SUCCESS;
}

/*
 * SymmetricDecryptWithMAC --
 *    Opens IV | ciphertext | MAC into a new plaintext buffer. 1 for a
 *    short frame, bad padding or a MAC that does not match.
 */
CryptoError
SymmetricDecryptWithMAC(const CryptoKey *key, const CryptoKeyedHash *mac,
                        const uint8 *frame, size_t frameLength, uint8 **data,
                        size_t *dataLength)
{
   size_t b = key->cipher->blockSize;
   size_t m = mac->outputSize;

   *data = NULL;
   *dataLength = 0;
   if (frameLength < m + 2 * b) {
      Log("SymmetricDecryptWithMAC: inputSize (%u bytes) less than minimum "
          "(%u bytes)\n", (unsigned)frameLength, (unsigned)(m + 2 * b));
      return CRYPTO_ERROR_OPERATION_FAILED;
   }

   size_t cipherLength = frameLength - b - m;
   uint8 *plain = (uint8 *)malloc(cipherLength);
   uint8 *computed = (uint8 *)malloc(m);
   if (plain == NULL || computed == NULL) {
      free(plain);
      free(computed);
      return CRYPTO_ERROR_NO_MEM;
   }

   size_t plainLength = cipherLength;
   CryptoError err = DecryptWithPadding(key, frame, b, frame + b, cipherLength,
                                        plain, &plainLength);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKeyedHash_Compute(mac, key->keyBytes, key->keyLength,
                                    plain, plainLength, computed, m);
      if (err == CRYPTO_ERROR_SUCCESS &&
          !CryptoEqual(computed, frame + b + cipherLength, m)) {
         Log("SymmetricDecryptWithMAC: MAC verification failed\n");
         err = CRYPTO_ERROR_OPERATION_FAILED;
      }
   }
   CryptoFreeClear(computed, m);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoFreeClear(plain, cipherLength);
      return err;
   }
   *data = plain;
   *dataLength = plainLength;
   return CRYPTO_ERROR_SUCCESS;
}

/* Finds the session key's cipher, warning when it is missing. */
CryptoError
SessionCipher(const CryptoCipher **cipher)
{
   CryptoError err = CryptoCipher_FromString(sessionCipherName, cipher);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Warning("crypto: can't find `%s' cipher: %s.\n", sessionCipherName,
              Crypto_ErrorText(err));
   }
   return err;
}

/*
 * PublicEncryptWithMAC --
 *    The public-key encryption of a fresh session key's bytes, then the
 *    symmetric frame under that session key.
 */
CryptoError
PublicEncryptWithMAC(const CryptoKey *key, const CryptoKeyedHash *mac,
                     const uint8 *data, size_t length, uint8 **frame,
                     size_t *frameLength)
{
   const CryptoCipher *sessionCipher;
   CryptoKey *session = NULL;
   uint8 *head = NULL;
   size_t headLength = 0;
   uint8 *body = NULL;
   size_t bodyLength = 0;

   *frame = NULL;
   *frameLength = 0;
   if (key->cipher->ops->publicEncrypt == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoError err = SessionCipher(&sessionCipher);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_Generate(sessionCipher, &session);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->ops->publicEncrypt(key, session->keyBytes,
                                            session->keyLength, &head,
                                            &headLength);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = SymmetricEncryptWithMAC(session, mac, data, length, &body,
                                    &bodyLength);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      uint8 *f = (uint8 *)malloc(headLength + bodyLength);
      if (f == NULL) {
         err = CRYPTO_ERROR_NO_MEM;
      } else {
         memcpy(f, head, headLength);
         memcpy(f + headLength, body, bodyLength);
         *frame = f;
         *frameLength = headLength + bodyLength;
      }
   }
   CryptoFreeClear(head, headLength);
   CryptoFreeClear(body, bodyLength);
   CryptoKey_Free(session);
   return err;
}

/*
 * PublicDecryptWithMAC --
 *    Recovers the session key from the front of the frame, then opens the
 *    symmetric frame that follows it.
 */
CryptoError
PublicDecryptWithMAC(const CryptoKey *key, const CryptoKeyedHash *mac,
                     const uint8 *frame, size_t frameLength, uint8 **data,
                     size_t *dataLength)
{
   const CryptoCipher *sessionCipher;
   CryptoKey *session = NULL;
   uint8 *sessionBytes = NULL;
   size_t sessionLength = 0;
   size_t consumed = 0;

   *data = NULL;
   *dataLength = 0;
   if (key->cipher->ops->publicDecrypt == NULL) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoError err = SessionCipher(&sessionCipher);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = key->cipher->ops->publicDecrypt(key, frame, frameLength,
                                            &sessionBytes, &sessionLength,
                                            &consumed);
   }
   if (err == CRYPTO_ERROR_SUCCESS && consumed > frameLength) {
      err = CRYPTO_ERROR_OPERATION_FAILED;
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_Create(sessionCipher, sessionBytes, sessionLength,
                             &session);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = SymmetricDecryptWithMAC(session, mac, frame + consumed,
                                    frameLength - consumed, data, dataLength);
   }
   CryptoFreeClear(sessionBytes, sessionLength);
   CryptoKey_Free(session);
   return err;
}

} // namespace


/*
 * CryptoKey_EncryptWithMAC --
 *    key; keyedHash: the MAC; data, length; frame, frameLength (out): a
 *    new frame the caller frees. Returns 0, 5, 6, or another failing code.
 */
CryptoError
CryptoKey_EncryptWithMAC(const CryptoKey *key,
                         const CryptoKeyedHash *keyedHash, const void *data,
                         size_t length, uint8 **frame, size_t *frameLength)
{
   if (key->cipher->kind != CRYPTO_CIPHER_SYMMETRIC) {
      return PublicEncryptWithMAC(key, keyedHash, (const uint8 *)data, length,
                                  frame, frameLength);
   }
   return SymmetricEncryptWithMAC(key, keyedHash, (const uint8 *)data, length,
                                  frame, frameLength);
}


/*
 * CryptoKey_DecryptWithMAC --
 *    key; keyedHash; frame, frameLength; data, dataLength (out): a new
 *    plaintext buffer the caller clears and frees. Returns 0, 1 for a
 *    frame that does not open, 4 for a public key without its private
 *    part, 6.
 */
CryptoError
CryptoKey_DecryptWithMAC(const CryptoKey *key,
                         const CryptoKeyedHash *keyedHash, const void *frame,
                         size_t frameLength, uint8 **data, size_t *dataLength)
{
   *data = NULL;
   *dataLength = 0;
   if (key->cipher->kind != CRYPTO_CIPHER_SYMMETRIC) {
      if (!key->hasPrivate) {
         Log("CryptoKey_DecryptWithMAC: can't decrypt without private "
             "key\n");
         return CRYPTO_ERROR_INVALID_OPERATION;
      }
      return PublicDecryptWithMAC(key, keyedHash, (const uint8 *)frame,
                                  frameLength, data, dataLength);
   }
   return SymmetricDecryptWithMAC(key, keyedHash, (const uint8 *)frame,
                                  frameLength, data, dataLength);
}
