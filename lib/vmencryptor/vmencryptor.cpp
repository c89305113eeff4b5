/* vmencryptor.cpp --
 *    Crypto state of a VM, data keys and the "%s.key" entries of its
 *    configuration, result texts.
 */
#include "vmencryptor.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "crypto.h"
#include "cryptoKey.h"
#include "dictionary.h"
#include "file.h"
#include "keySafe.h"
#include "str.h"

namespace {

const char *const stateTexts[] = {
   "none",
   "encrypted",
   "obfuscated",
   "encryptedObfuscated",
};

struct ErrorText {
   VMEncryptorError code;
   const char *text;
};

const ErrorText errorTexts[] = {
   { VMENCRYPTOR_SUCCESS, "The operation completed successfully." },
   { VMENCRYPTOR_NO_MEM, "Memory exhausted." },
   { VMENCRYPTOR_UNKNOWN_ERROR, "Unknown error." },
   { VMENCRYPTOR_DICT_ERROR, "Dictionary error." },
   { VMENCRYPTOR_KEYLOCATOR_ERROR, "Key locator error." },
   { VMENCRYPTOR_KEYSAFE_ERROR, "Key safe error." },
   { VMENCRYPTOR_FILEIO_ERROR, "File I/O error." },
   { VMENCRYPTOR_UNRECOVERABLE, "Unrecoverable error, VM may be corrupted." },
   { VMENCRYPTOR_NOT_ENCRYPTED, "VM is not currently encrypted." },
   { VMENCRYPTOR_BAD_PARAM, "Bad parameter." },
   { VMENCRYPTOR_CRYPTO_ERROR, "Crypto error." },
   { VMENCRYPTOR_DISKLIB_ERROR, "Disklib error." },
   { VMENCRYPTOR_NEED_AUTH_KEYS, "Authentication keys are required." },
   { VMENCRYPTOR_CANCELLED, "Operation cancelled by user." },
   { VMENCRYPTOR_NOT_PASSWORD_PROTECTED, "VM is not password-protected." },
   { VMENCRYPTOR_HAS_CHECKPOINT,
     "Cannot encrypt/decrypt/reencrypt a VM with a checkpoint." },
   { VMENCRYPTOR_NOT_PRIVATE_KEY, "Imported key is not a private key." },
   { VMENCRYPTOR_KEY_DOES_NOT_WORK, "Provided key does not work." },
   { VMENCRYPTOR_UNLOCK_FAILED, "Couldn't unlock the VM." },
};

char *
KeyEntryName(const char *name)
{
   return name != NULL ? Str_Asprintf(NULL, "%s.key", name) : NULL;
}

/* A ring holding key as a bare key, or NULL. */
KeySafeUserRing *
RingOf(CryptoKey *key)
{
   KeySafeUserRing *ring = NULL;

   if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS) {
      return NULL;
   }
   if (KeySafeUserRing_AddKey(ring, key) != KEYSAFE_SUCCESS) {
      KeySafeUserRing_Destroy(ring);
      return NULL;
   }
   return ring;
}

void
HandOut(CryptoKey *key, KeySafeUserRing *ring, CryptoKey **keyOut,
        KeySafeUserRing **ringOut)
{
   if (keyOut != NULL) {
      *keyOut = key;
   } else {
      CryptoKey_Free(key);
   }
   if (ringOut != NULL) {
      *ringOut = ring;
   } else {
      KeySafeUserRing_Destroy(ring);
   }
}

void
ClearOutputs(CryptoKey **key, KeySafeUserRing **ring)
{
   if (key != NULL) {
      *key = NULL;
   }
   if (ring != NULL) {
      *ring = NULL;
   }
}

} // namespace


VMCryptoState
VMEncryptor_CryptoStateFromString(const char *text)
{
   if (text == NULL) {
      return VMCRYPTOSTATE_NONE;
   }
   for (VMCryptoState s = 0; s < ARRAYSIZE(stateTexts); s++) {
      if (strcasecmp(text, stateTexts[s]) == 0) {
         return s;
      }
   }
   return VMCRYPTOSTATE_NONE;
}


const char *
VMEncryptor_CryptoStateToString(VMCryptoState state)
{
   return state < ARRAYSIZE(stateTexts) ? stateTexts[state] : "unknown";
}


Bool
VMEncryptor_TestCryptoState(VMCryptoState state, uint32 query)
{
   Bool encrypted = state == VMCRYPTOSTATE_ENCRYPTED ||
                    state == VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED;
   Bool obfuscated = state == VMCRYPTOSTATE_OBFUSCATED ||
                     state == VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED;

   switch (query) {
   case VMCRYPTOSTATE_TEST_OBFUSCATED:
      return obfuscated;
   case VMCRYPTOSTATE_TEST_ENCRYPTED:
      return encrypted;
   case 0: case 2: case 4: case 5: case 6: case 7:
      return encrypted || obfuscated;
   default:
      return FALSE;
   }
}


VMEncryptorError
VMEncryptor_GenerateDataKey(CryptoKey **keyOut, KeySafeUserRing **ringOut)
{
   const CryptoCipher *cipher = NULL;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring;

   if (keyOut == NULL && ringOut == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   ClearOutputs(keyOut, ringOut);
   if (CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher) !=
          CRYPTO_ERROR_SUCCESS ||
       CryptoKey_Generate(cipher, &key) != CRYPTO_ERROR_SUCCESS) {
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   ring = RingOf(key);
   if (ring == NULL) {
      CryptoKey_Free(key);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   HandOut(key, ring, keyOut, ringOut);
   return VMENCRYPTOR_SUCCESS;
}


VMEncryptorError
VMEncryptor_GetDataFileKey(Dictionary *dict, const char *name,
                           CryptoKey **keyOut, KeySafeUserRing **ringOut)
{
   const char *none = NULL;
   char *entry;
   char *text;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring;
   CryptoError imported;

   if ((keyOut == NULL && ringOut == NULL) || dict == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   entry = KeyEntryName(name);
   if (entry == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   if (Dictionary_NotSet(dict, entry)) {
      free(entry);
      return VMENCRYPTOR_SUCCESS;   /* no key: the file is in clear */
   }
   text = *static_cast<char **>(Dictionary_Get(dict, &none, DICT_STRING,
                                               entry));
   free(entry);
   if (text == NULL) {
      return VMENCRYPTOR_SUCCESS;
   }
   text = strdup(text);
   imported = CryptoKey_Import(text, strlen(text), NULL, &key);
   Crypto_Zero(text, strlen(text));
   free(text);
   if (imported != CRYPTO_ERROR_SUCCESS) {
      /* A key that is there but unusable must not make the file look
       * unprotected. */
      ClearOutputs(keyOut, ringOut);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   ring = RingOf(key);
   if (ring == NULL) {
      CryptoKey_Free(key);
      ClearOutputs(keyOut, ringOut);
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   HandOut(key, ring, keyOut, ringOut);
   return VMENCRYPTOR_SUCCESS;
}


VMEncryptorError
VMEncryptorSetDataFileKey(Dictionary *dict, const char *name, CryptoKey *key)
{
   char *entry;
   char *text = NULL;
   size_t length = 0;

   if (dict == NULL || key == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   if (!Dictionary_IsEncrypted(dict)) {
      return VMENCRYPTOR_DICT_ERROR;   /* the key would be written in clear */
   }
   entry = KeyEntryName(name);
   if (entry == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   if (CryptoKey_Export(key, NULL, &text, &length) != CRYPTO_ERROR_SUCCESS) {
      free(entry);
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   Dictionary_Set(dict, &text, DICT_STRING, entry);
   Crypto_Zero(text, length);
   free(text);
   free(entry);
   return VMENCRYPTOR_SUCCESS;
}


VMEncryptorError
VMEncryptorRemoveDataFileKey(Dictionary *dict, const char *name)
{
   char *entry;

   if (dict == NULL) {
      return VMENCRYPTOR_BAD_PARAM;
   }
   entry = KeyEntryName(name);
   if (entry == NULL) {
      return VMENCRYPTOR_NO_MEM;
   }
   Dictionary_Unset(dict, entry);
   free(entry);
   return VMENCRYPTOR_SUCCESS;
}


VMCryptoState
VMEncryptorGetCryptoState(Dictionary *dict)
{
   const char *none = "none";
   char *text = *static_cast<char **>(Dictionary_Get(dict, &none, DICT_STRING,
                                                     "cryptoState"));

   return VMEncryptor_CryptoStateFromString(text);
}


void
VMEncryptorStoreCryptoState(Dictionary *dict, VMCryptoState state)
{
   const char *text = VMEncryptor_CryptoStateToString(state);

   Dictionary_Set(dict, &text, DICT_STRING, "cryptoState");
}


Bool
VMEncryptorHasSavedConfig(const char *configPath)
{
   char *saved;
   Bool exists;

   if (configPath == NULL) {
      return FALSE;
   }
   saved = Str_Asprintf(NULL, "%s.sav", configPath);
   exists = File_Exists(saved);
   free(saved);
   return exists;
}


const char *
VMEncryptor_ErrorToString(VMEncryptorError error)
{
   for (const ErrorText &e : errorTexts) {
      if (e.code == error) {
         return e.text;
      }
   }
   return "Unknown VMEncryptor error.";
}
