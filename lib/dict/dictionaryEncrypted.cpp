/* dictionaryEncrypted.cpp --
 *    Encrypted dictionaries: unlocking a loaded file through its key safe,
 *    sealing the body when written, and rekeying. Only what the key opens
 *    survives an unlock: the plain part of the file is not authenticated.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "cryptoKey.h"
#include "dictionaryInt.h"
#include "dictll.h"
#include "dictllInt.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"

#define DICT_KEYSAFE_NAME "encryption.keySafe"
#define DICT_DATA_NAME    "encryption.data"

Bool DictionaryEncryptData(Dictionary *dict, const void *body, size_t length,
                           ByteBuf *out);

namespace {

void
DictDropKeys(Dictionary *dict)
{
   KeySafe_Destroy(dict->keySafe);
   CryptoKey_Free(dict->key);
   dict->keySafe = NULL;
   dict->key = NULL;
}

const DictionaryCryptoOps dictEncryptedOps = {
   DictDropKeys,
   DictionaryEncryptData,
};

/* Holds safe and key; the store learns how to free and use them first. */
void
DictHoldKeys(Dictionary *dict, KeySafe *safe, CryptoKey *key)
{
   dictionaryCryptoOps = &dictEncryptedOps;
   dict->keySafe = safe;
   dict->key = key;
}

/* The text of name's value, or NULL when it has none (absent, only a
 * recorded default, or not text). */
const char *
DictValueText(Dictionary *dict, const char *name)
{
   const DictEntry *e = DictionaryFind(dict, name);
   if (e == NULL || (e->level == DICT_LEVEL_DEFAULT && e->line == NULL) ||
       (e->type != DICT_ANY && e->type != DICT_STRING)) {
      return NULL;
   }
   return e->value.s;
}

const CryptoKeyedHash *
DictMac(void)
{
   const CryptoKeyedHash *mac = NULL;
   CryptoKeyedHash_FromString(CRYPTO_NAME_HMAC_SHA_1, &mac);
   return mac;
}

/*
 * DictKeepFlaggedOnly --
 *    Drops every entry that is neither a top nor a clear-text entry, and
 *    every line that does not belong to a kept entry.
 */
void
DictKeepFlaggedOnly(Dictionary *dict)
{
   std::vector<std::string> doomed;
   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (!e->top && !e->clearText) {
         doomed.push_back(e->name);
      }
   }
   for (const std::string &name : doomed) {
      DictionaryRemove(dict, name.c_str());
   }

   DictLine *prev = NULL;
   DictLine *l = dict->firstLine;
   while (l != NULL) {
      DictLine *next = l->next;
      if (l->entry == NULL) {
         if (prev != NULL) {
            prev->next = next;
         } else {
            dict->firstLine = next;
         }
         DictionaryFreeLine(l);
      } else {
         prev = l;
      }
      l = next;
   }
   dict->lastLine = prev;
   dict->linesChanged = TRUE;
}

/* Adds the lines of the decrypted body as a load does. */
void
DictLoadBody(Dictionary *dict, const char *body, size_t length, int levelTag)
{
   const char *p = body;
   const char *end = body + length;
   const char *shownName = dict->fileName != NULL ? dict->fileName : "";
   int32 lineNumber = 0;

   while (p < end) {
      char *text;
      char *name;
      char *value;
      Bool crlf;

      p = DictLLCutLine(p, (size_t)(end - p), &text, &crlf);
      lineNumber++;
      dict->lineNumber = lineNumber;
      if (DictLLParse(text, strlen(text), &name, &value) == DICTLL_SYNTAX) {
         Msg_Append(MSGID(msg.dictionary.read.syntaxError)
                    "File \"%s\" line %d: Syntax error.\n", shownName,
                    lineNumber);
         DictionaryFreeText(text);
         continue;
      }
      DictionaryLoadLine(dict, text, crlf, name, value, levelTag, TRUE);
   }
   dict->lineNumber = 0;
}

} // namespace


/*
 * DictionaryEncryptData --
 *    dict: holds its key safe and key; body, length: the plain body; out:
 *    gets the "encryption.keySafe" and "encryption.data" lines. TRUE when
 *    both went in.
 */
Bool
DictionaryEncryptData(Dictionary *dict, const void *body, size_t length,
                      ByteBuf *out)
{
   uint8 *frame = NULL;
   size_t frameLength = 0;
   char *data = NULL;
   char *safeText = NULL;
   size_t safeLength = 0;

   CryptoError cerr = CryptoKey_EncryptWithMAC(dict->key, DictMac(), body,
                                               length, &frame, &frameLength);
   if (cerr != CRYPTO_ERROR_SUCCESS) {
      Warning("DictionaryEncryptData: error encrypting data: %s.\n",
              Crypto_ErrorText(cerr));
      return FALSE;
   }
   Bool ok = Base64_EncodeAlloc(frame, frameLength, &data);
   free(frame);
   if (!ok) {
      return FALSE;
   }

   KeySafeError kerr = KeySafe_Export(dict->keySafe, &safeText, &safeLength);
   if (kerr != KEYSAFE_SUCCESS) {
      Warning("DictionaryEncryptData: error exporting key safe: %s.\n",
              KeySafeError_ToString(kerr));
      free(data);
      return FALSE;
   }
   ok = DictLL_MarshalLine(out, DICT_KEYSAFE_NAME, safeText) &&
        DictLL_MarshalLine(out, DICT_DATA_NAME, data);
   free(safeText);
   free(data);
   return ok;
}


/*
 * Dictionary_Unlock --
 *    dict; userRing, keyLocatorState (either may be NULL): what may open
 *    the key safe; levelTag: of the body's entries. TRUE when readable.
 */
Bool
Dictionary_Unlock(Dictionary *dict, KeySafeUserRing *userRing,
                  KeyLocatorState *keyLocatorState, int levelTag)
{
   KeySafe *safe = NULL;
   CryptoKey *key = NULL;
   uint8 *frame = NULL;
   size_t frameLength = 0;
   uint8 *body = NULL;
   size_t bodyLength = 0;

   if (dict->keySafe != NULL) {
      return TRUE;
   }
   const char *safeText = DictValueText(dict, DICT_KEYSAFE_NAME);
   if (safeText == NULL) {
      return TRUE;
   }
   if (userRing == NULL && keyLocatorState == NULL) {
      Log("Dictionary_Unlock: no key ring or key-locator state given.\n");
      return FALSE;
   }

   KeySafeError kerr = KeySafe_ImportAndUnlock(keyLocatorState, safeText,
                                               strlen(safeText), userRing,
                                               &safe, &key);
   if (kerr != KEYSAFE_SUCCESS) {
      Log("Dictionary_Unlock: could not open the key safe: %s.\n",
          KeySafeError_ToString(kerr));
      goto fail;
   }

   {
      const char *data = DictValueText(dict, DICT_DATA_NAME);
      if (data == NULL) {
         DictionaryRemove(dict, DICT_KEYSAFE_NAME);
         DictHoldKeys(dict, safe, key);
         return TRUE;
      }
      if (!Base64_DecodeAlloc(data, &frame, &frameLength)) {
         Warning("Dictionary_Unlock: base-64 decoding failed");
         goto fail;
      }
   }

   {
      CryptoError cerr = CryptoKey_DecryptWithMAC(key, DictMac(), frame,
                                                  frameLength, &body,
                                                  &bodyLength);
      free(frame);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         Warning("Dictionary_Unlock: CryptoKey_DecryptWithMAC failed: %s.\n",
                 Crypto_ErrorText(cerr));
         goto fail;
      }
   }

   DictKeepFlaggedOnly(dict);
   DictLoadBody(dict, (const char *)body, bodyLength, levelTag);
   Crypto_Zero(body, bodyLength);
   free(body);
   DictHoldKeys(dict, safe, key);
   return TRUE;

fail:
   KeySafe_Destroy(safe);
   CryptoKey_Free(key);
   return FALSE;
}


/*
 * Dictionary_LoadAndUnlock --
 *    dict, path, userRing, keyLocatorState, levelTag: as for the two
 *    calls. TRUE when both succeed.
 */
Bool
Dictionary_LoadAndUnlock(Dictionary *dict, const char *path,
                         KeySafeUserRing *userRing,
                         KeyLocatorState *keyLocatorState, int levelTag)
{
   if (!Dictionary_Load(dict, path, levelTag)) {
      return FALSE;
   }
   /* The body's messages name the file like the load's do. */
   dict->fileName = path;
   Bool ok = Dictionary_Unlock(dict, userRing, keyLocatorState, levelTag);
   dict->fileName = NULL;
   return ok;
}


Bool
Dictionary_IsEncrypted(Dictionary *dict)
{
   return dict->keySafe != NULL ||
          (!Dictionary_NotSet(dict, DICT_DATA_NAME) &&
           !Dictionary_NotSet(dict, DICT_KEYSAFE_NAME));
}


KeySafe *
Dictionary_GetKeySafe(Dictionary *dict)
{
   return dict->keySafe;
}


/*
 * Dictionary_Rekey --
 *    dict; userRing (NULL: the dictionary becomes plain). TRUE on
 *    success.
 */
Bool
Dictionary_Rekey(Dictionary *dict, KeySafeUserRing *userRing)
{
   if (dict->keySafe == NULL && DictValueText(dict, DICT_KEYSAFE_NAME) != NULL) {
      Warning("Dictionary_Rekey called on a locked, encrypted dictionary.");
      DictionaryRemove(dict, DICT_KEYSAFE_NAME);
      DictionaryRemove(dict, DICT_DATA_NAME);
      dict->linesChanged = TRUE;
   }
   if (DictionaryHoldsKeys(dict)) {
      DictDropKeys(dict);
   }
   if (userRing == NULL) {
      return TRUE;
   }

   CryptoKey *key = NULL;
   KeySafe *safe = NULL;
   KeySafeError err = KeySafe_Seal(userRing, &key, &safe, NULL, NULL);
   if (err != KEYSAFE_SUCCESS) {
      Log("Dictionary_Rekey: could not seal a new key: %s.\n",
          KeySafeError_ToString(err));
      return FALSE;
   }
   DictHoldKeys(dict, safe, key);
   return TRUE;
}
