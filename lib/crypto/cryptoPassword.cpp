/* cryptoPassword.cpp --
 *    Password wrapping of data: a key derived from the password with a
 *    fresh salt encrypts the data in a MAC frame, written as crypto text.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoDict.h"
#include "cryptoInt.h"
#include "log.h"

namespace {

/* What the writer uses; the reader honours whatever the text names. */
const char wrapCipherName[] = CRYPTO_NAME_AES_128;
const char wrapMacName[] = CRYPTO_NAME_HMAC_SHA_1;
const char wrapPass2KeyName[] = CRYPTO_NAME_PBKDF2_HMAC_SHA_1;

/* Keeps the first failure of a series of lookups. */
inline void
Keep(CryptoError *first, CryptoError err)
{
   if (*first == CRYPTO_ERROR_SUCCESS) {
      *first = err;
   }
}

} // namespace


/*
 * Crypto_PasswordWrapData --
 *    password, passwordLength; data, dataLength: what to wrap; text,
 *    textLength (out): a new wrapped text. Returns 0 or the failing code.
 */
CryptoError
Crypto_PasswordWrapData(const char *password, size_t passwordLength,
                        const void *data, size_t dataLength, char **text,
                        size_t *textLength)
{
   const CryptoCipher *cipher;
   const CryptoPass2Key *pass2key;
   const CryptoKeyedHash *mac;
   CryptoKey *key = NULL;
   uint8 *salt = NULL;
   size_t saltLength = 0;
   uint8 *frame = NULL;
   size_t frameLength = 0;
   CryptoDict *dict = NULL;

   *text = NULL;
   *textLength = 0;

   CryptoError err = CryptoCipher_FromString(wrapCipherName, &cipher);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Warning("crypto: can't find `%s' cipher: %s.\n", wrapCipherName,
              Crypto_ErrorText(err));
      return err;
   }
   err = CryptoPass2Key_FromString(wrapPass2KeyName, &pass2key);
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKeyedHash_FromString(wrapMacName, &mac);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoPass2Key_MakeKey(pass2key, cipher,
                                   CRYPTO_PASSWORD_WRAP_ROUNDS, password,
                                   passwordLength, &salt, &saltLength, &key);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoKey_EncryptWithMAC(key, mac, data, dataLength, &frame,
                                     &frameLength);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      err = CryptoDict_Create(&dict);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      CryptoDict_Set(dict, "type", "wrappedData");
      CryptoDict_Set(dict, "pass2key", wrapPass2KeyName);
      CryptoDict_Set(dict, "cipher", wrapCipherName);
      CryptoDict_SetUint(dict, "rounds", CRYPTO_PASSWORD_WRAP_ROUNDS);
      CryptoDict_SetBase64(dict, "salt", salt, saltLength);
      CryptoDict_Set(dict, "mac", wrapMacName);
      CryptoDict_SetBase64(dict, "data", frame, frameLength);
      if (CryptoDict_HasFailed(dict)) {
         err = CRYPTO_ERROR_NO_MEM;
      } else {
         err = CryptoDict_Export(dict, FALSE, text, textLength);
      }
   }

   CryptoKey_Free(key);
   CryptoDict_Free(dict);
   CryptoFreeClear(frame, frameLength);
   CryptoFreeClear(salt, saltLength);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoFreeClear(*text, *textLength);
      *text = NULL;
      *textLength = 0;
   }
   return err;
}


/*
 * Crypto_PasswordUnwrapData --
 *    password, passwordLength; text, textLength: a wrapped text; data,
 *    dataLength (out): the wrapped bytes (new buffer). Returns 0, the
 *    first failing field's code, or 8 when the frame does not open.
 */
CryptoError
Crypto_PasswordUnwrapData(const char *password, size_t passwordLength,
                          const char *text, size_t textLength, uint8 **data,
                          size_t *dataLength)
{
   CryptoDict *dict = NULL;
   const CryptoPass2Key *pass2key;
   const CryptoCipher *cipher;
   const CryptoKeyedHash *mac;
   uint32 rounds = 0;
   uint8 *salt = NULL;
   size_t saltLength = 0;
   uint8 *frame = NULL;
   size_t frameLength = 0;
   CryptoKey *key = NULL;

   *data = NULL;
   *dataLength = 0;
   CryptoError err = CryptoDict_Import(text, textLength, &dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }

   /* Every field is looked up; the first failure in this order counts. */
   CryptoError first = CRYPTO_ERROR_SUCCESS;
   Keep(&first, CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"),
                                          &pass2key));
   Keep(&first, CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"),
                                        &cipher));
   Keep(&first, CryptoDict_GetUint(dict, "rounds", &rounds));
   Keep(&first, CryptoDict_GetBase64(dict, "salt", &salt, &saltLength));
   Keep(&first, CryptoKeyedHash_FromString(CryptoDict_Get(dict, "mac"),
                                           &mac));
   Keep(&first, CryptoDict_GetBase64(dict, "data", &frame, &frameLength));
   err = first;

   if (err == CRYPTO_ERROR_SUCCESS) {
      /* Counts beyond int are refused like 0: there is no such round
       * count. */
      int r = rounds > 0x7FFFFFFF ? -1 : (int)rounds;
      err = CryptoPass2Key_MakeKey(pass2key, cipher, r, password,
                                   passwordLength, &salt, &saltLength, &key);
   }
   if (err == CRYPTO_ERROR_SUCCESS) {
      if (CryptoKey_DecryptWithMAC(key, mac, frame, frameLength, data,
                                   dataLength) != CRYPTO_ERROR_SUCCESS) {
         Log("Crypto_PasswordUnwrapData: decryption failed\n");
         err = CRYPTO_ERROR_BAD_PASSWORD;
      }
   }

   CryptoKey_Free(key);
   CryptoDict_Free(dict);
   CryptoFreeClear(salt, saltLength);
   CryptoFreeClear(frame, frameLength);
   return err;
}
