/* obfuskeyLinux.cpp --
 *    Obfuscation keys on this platform: random keys, the fixed key (a
 *    setting, because it is built into every copy of the program), and the
 *    host's key, which this host does not have.
 */
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "crypto.h"
#include "keyLocator.h"
#include "obfuskeyInt.h"
#include "vm_assert.h"

namespace {

std::mutex fixedKeyLock;
uint8 fixedKey[OBFUSKEY_FIXED_KEY_SIZE];
Bool fixedKeySet = FALSE;

/* The bytes of the default, read from its hexadecimal text. */
void
DefaultFixedKey(uint8 bytes[OBFUSKEY_FIXED_KEY_SIZE])
{
   static const char hex[] = OBFUSKEY_FIXED_KEY_DEFAULT;
   static_assert(sizeof hex == 2 * OBFUSKEY_FIXED_KEY_SIZE + 1,
                 "the default must be 16 bytes of hexadecimal text");

   for (int i = 0; i < OBFUSKEY_FIXED_KEY_SIZE; i++) {
      char pair[3] = { hex[2 * i], hex[2 * i + 1], '\0' };
      bytes[i] = (uint8)strtoul(pair, NULL, 16);
   }
}

const CryptoCipher *
Aes128(void)
{
   const CryptoCipher *cipher = NULL;

   if (CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher) !=
       CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   return cipher;
}

} // namespace


Bool
Obfuskey_GenerateKey(CryptoKey **key)
{
   const CryptoCipher *cipher = Aes128();

   ASSERT(key != NULL);
   *key = NULL;
   if (cipher == NULL) {
      return FALSE;
   }
   if (CryptoKey_Generate(cipher, key) != CRYPTO_ERROR_SUCCESS) {
      *key = NULL;
      return FALSE;
   }
   return TRUE;
}


void
Obfuskey_GetFixedKeyBytes(uint8 bytes[OBFUSKEY_FIXED_KEY_SIZE])
{
   std::lock_guard<std::mutex> guard(fixedKeyLock);

   if (fixedKeySet) {
      memcpy(bytes, fixedKey, OBFUSKEY_FIXED_KEY_SIZE);
   } else {
      DefaultFixedKey(bytes);
   }
}


void
Obfuskey_SetFixedKeyBytes(const uint8 *bytes)
{
   std::lock_guard<std::mutex> guard(fixedKeyLock);

   if (bytes == NULL) {
      Crypto_Zero(fixedKey, sizeof fixedKey);
      fixedKeySet = FALSE;
   } else {
      memcpy(fixedKey, bytes, sizeof fixedKey);
      fixedKeySet = TRUE;
   }
}


Bool
Obfuskey_GetFixedKey(CryptoKey **key)
{
   const CryptoCipher *cipher = Aes128();
   uint8 bytes[OBFUSKEY_FIXED_KEY_SIZE];
   CryptoError err;

   ASSERT(key != NULL);
   *key = NULL;
   if (cipher == NULL) {
      return FALSE;
   }
   Obfuskey_GetFixedKeyBytes(bytes);
   err = CryptoKey_Create(cipher, bytes, sizeof bytes, key);
   Crypto_Zero(bytes, sizeof bytes);
   if (err != CRYPTO_ERROR_SUCCESS) {
      *key = NULL;
      return FALSE;
   }
   return TRUE;
}


/*
 * Obfuskey_GetObfuscationKey --
 *    The host keeps no obfuscation key here; callers take their failure
 *    paths.
 */
Bool
Obfuskey_GetObfuscationKey(void *argument, CryptoKey **key)
{
   (void)argument;
   ASSERT(key != NULL);
   *key = NULL;
   return FALSE;
}


Bool
ObfuskeyMakeRing(CryptoKey *key, KeySafeUserRing **ring)
{
   KeyLocator *link = NULL;
   KeySafeUserRing *made = NULL;
   Bool ok = FALSE;

   *ring = NULL;
   if (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &link) ==
          KEYLOCATOR_SUCCESS &&
       KeySafeUserRing_Create(&made) == KEYSAFE_SUCCESS &&
       KeySafeUserRing_AddLocator(made, link, key) == KEYSAFE_SUCCESS) {
      ok = TRUE;
   }
   KeyLocator_Destroy(link);
   if (!ok) {
      KeySafeUserRing_Destroy(made);
      return FALSE;
   }
   *ring = made;
   return TRUE;
}


Bool
Obfuskey_CreateObfuscationRing(void *argument, KeySafeUserRing **ring)
{
   CryptoKey *key = NULL;
   Bool ok;

   ASSERT(ring != NULL);
   *ring = NULL;
   if (!Obfuskey_GetObfuscationKey(argument, &key)) {
      return FALSE;
   }
   ok = ObfuskeyMakeRing(key, ring);
   CryptoKey_Free(key);
   return ok;
}
