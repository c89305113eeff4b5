/* keySafe.cpp --
 *    Key safes: a secret sealed in one pair locator per key that may open
 *    it, kept in a list locator; creating, sealing, copying, the text
 *    form, unlocking and the result texts.
 */
#include <stdlib.h>
#include <string.h>

#include "cryptoKey.h"
#include "keyLocatorInt.h"
#include "keySafeInt.h"
#include "msg.h"
#include "vm_assert.h"

namespace {

/* Indexed by code. */
const char *const errorTexts[] = {
   MSGID(msg.keysafe.success) "The operation completed successfully",
   MSGID(msg.keysafe.mem) "Memory exhausted",
   MSGID(msg.keysafe.failed) "Cryptography failed",
   MSGID(msg.keysafe.needKey) "Required key was not supplied",
   MSGID(msg.keysafe.badFormat) "Import data format not recognized",
   MSGID(msg.keysafe.unknown) "Unknown error",
   MSGID(msg.keysafe.locked) "Operation not valid on locked key safe",
   MSGID(msg.keysafe.empty) "Key safe contains no locators",
   MSGID(msg.keysafe.io) "I/O error",
   MSGID(msg.keysafe.locator) "Key locator error",
   MSGID(msg.keysafe.param) "Bad parameter",
};
const char invalText[] = MSGID(msg.keysafe.inval) "Unknown KeySafe error";

/* The cipher of keys sealed by KeySafe_Seal. */
const char sealCipherName[] = CRYPTO_NAME_AES_128;

/* Types of locking locators the state may open, in the order tried. */
const KeyLocatorType stateOrder[] = {
   KEYLOCATOR_TYPE_ROLE, KEYLOCATOR_TYPE_SCRIPT, KEYLOCATOR_TYPE_LDAP,
   KEYLOCATOR_TYPE_PHRASE,
};

KeySafe *
NewSafe(void)
{
   KeySafe *s = (KeySafe *)calloc(1, sizeof *s);
   if (s != NULL && KeyLocator_CreateList(&s->locator) != KEYLOCATOR_SUCCESS) {
      free(s);
      s = NULL;
   }
   return s;
}

/* Seals the safe's data for every ring entry, each pair at the front. */
KeySafeError
AddRing(KeySafe *safe, const KeySafeUserRing *ring)
{
   if (ring == NULL) {
      return KEYSAFE_SUCCESS;
   }
   for (RingList *cur = ring->entries.next; cur != &ring->entries;
        cur = cur->next) {
      const KeySafeUserRingEntry *e = KEYSAFE_RING_ENTRY(cur);
      KeyLocator *pair;
      if (KeyLocator_CreatePair(e->locator, e->key, safe->data,
                                safe->dataLength, &pair) !=
          KEYLOCATOR_SUCCESS) {
         return KEYSAFE_ERROR_LOCATOR;
      }
      KeyLocator_ListAdd(safe->locator, pair);
   }
   return KEYSAFE_SUCCESS;
}

/* Tries to open member with key; on success the safe holds the data. */
Bool
TryPair(KeyLocatorState *state, KeySafe *safe, const KeyLocator *member,
        const CryptoKey *key)
{
   uint8 *data;
   size_t length;

   if (KeyLocator_UnlockPair(state, member, key, TRUE, &data, &length) !=
       KEYLOCATOR_SUCCESS) {
      return FALSE;
   }
   safe->data = data;
   safe->dataLength = length;
   return TRUE;
}

/*
 * TryEntry --
 *    Opens member with one ring entry. A phrase pair opened by a phrase
 *    entry derives the key with the pair's own salt and rounds; an entry
 *    without its passphrase (a ring read from text) still offers its key.
 */
Bool
TryEntry(KeyLocatorState *state, KeySafe *safe, const KeyLocator *member,
         const KeySafeUserRingEntry *e)
{
   const KeyLocator *locking = KeyLocator_GetPair(member)->lockingLocator;

   if (KeyLocator_GetType(locking) == KEYLOCATOR_TYPE_PHRASE &&
       KeyLocator_GetType(e->locator) == KEYLOCATOR_TYPE_PHRASE &&
       e->passphrase != NULL) {
      CryptoKey *key;
      if (KeyLocator_Unlock(NULL, locking, FALSE, KeySafePassphraseResolver,
                            e->passphrase, &key) != KEYLOCATOR_SUCCESS) {
         return FALSE;
      }
      Bool ok = TryPair(state, safe, member, key);
      CryptoKey_Free(key);
      return ok;
   }
   return TryPair(state, safe, member, e->key);
}

} // namespace


/*
 * KeySafePassphraseResolver --
 *    resolverData: the passphrase. Hands out a copy of its bytes for
 *    phrase locators; declines others.
 */
Bool
KeySafePassphraseResolver(KeyLocatorState *, void *resolverData,
                          const KeyLocatorIndirect *indirect, uint8 **buffer,
                          size_t *length)
{
   *buffer = NULL;
   *length = 0;
   if (indirect->type != KEYLOCATOR_TYPE_PHRASE || resolverData == NULL) {
      return FALSE;
   }
   const char *passphrase = (const char *)resolverData;
   size_t n = strlen(passphrase);
   *buffer = (uint8 *)KeyLocatorCopyBytes(passphrase, n);
   if (*buffer == NULL) {
      return FALSE;
   }
   *length = n;
   return TRUE;
}


const char *
KeySafeError_ToMsgString(KeySafeError error)
{
   return error < ARRAYSIZE(errorTexts) ? errorTexts[error] : invalText;
}


const char *
KeySafeError_ToString(KeySafeError error)
{
   return Crypto_StripMsgId(KeySafeError_ToMsgString(error));
}


/*
 * KeySafe_Create --
 *    userRing (NULL allowed); data, length: copied; safe (out): unlocked.
 */
KeySafeError
KeySafe_Create(const KeySafeUserRing *userRing, const void *data,
               size_t length, KeySafe **safe)
{
   *safe = NULL;
   KeySafe *s = NewSafe();
   if (s == NULL) {
      return KEYSAFE_ERROR_NO_MEM;
   }
   s->data = (uint8 *)KeyLocatorCopyBytes(data, length);
   if (s->data == NULL) {
      KeySafe_Destroy(s);
      return KEYSAFE_ERROR_NO_MEM;
   }
   s->dataLength = length;
   KeySafeError err = AddRing(s, userRing);
   if (err != KEYSAFE_SUCCESS) {
      KeySafe_Destroy(s);
      return err;
   }
   *safe = s;
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafe_Seal --
 *    userRing; key (in/out): the key to seal, or NULL for a new one;
 *    safe, text, length (out, each optional). Returns 0 or the code.
 */
KeySafeError
KeySafe_Seal(const KeySafeUserRing *userRing, CryptoKey **key, KeySafe **safe,
             char **text, size_t *length)
{
   Bool generated = FALSE;
   char *exp = NULL;
   size_t expLength = 0;
   KeySafe *s = NULL;
   KeySafeError err = KEYSAFE_SUCCESS;

   if (safe != NULL) {
      *safe = NULL;
   }
   if (text != NULL) {
      *text = NULL;
   }
   if (length != NULL) {
      *length = 0;
   }

   if (*key == NULL) {
      const CryptoCipher *cipher;
      if (CryptoCipher_FromString(sealCipherName, &cipher) !=
             CRYPTO_ERROR_SUCCESS ||
          CryptoKey_Generate(cipher, key) != CRYPTO_ERROR_SUCCESS) {
         *key = NULL;
         return KEYSAFE_ERROR_CRYPTO;
      }
      generated = TRUE;
   }
   if (CryptoKey_Export(*key, NULL, &exp, &expLength) != CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO;
   }
   if (err == KEYSAFE_SUCCESS) {
      err = KeySafe_Create(userRing, exp, expLength, &s);
   }
   KeyLocatorFreeBytes(exp, expLength);
   if (err == KEYSAFE_SUCCESS && text != NULL) {
      size_t n;
      err = KeySafe_Export(s, text, &n);
      if (err == KEYSAFE_SUCCESS && length != NULL) {
         *length = n;
      }
   }

   if (err != KEYSAFE_SUCCESS) {
      KeySafe_Destroy(s);
      if (generated) {
         CryptoKey_Free(*key);
         *key = NULL;
      }
      return err;
   }
   if (safe != NULL) {
      *safe = s;
   } else {
      KeySafe_Destroy(s);
   }
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafe_Clone --
 *    safe; copy (out): its locator copied, and its data when unlocked.
 */
KeySafeError
KeySafe_Clone(const KeySafe *safe, KeySafe **copy)
{
   *copy = NULL;
   KeySafe *s = (KeySafe *)calloc(1, sizeof *s);
   if (s == NULL) {
      return KEYSAFE_ERROR_NO_MEM;
   }
   KeyLocatorError lerr = KeyLocator_Clone(safe->locator, &s->locator);
   if (lerr != KEYLOCATOR_SUCCESS) {
      free(s);
      return lerr == KEYLOCATOR_ERROR_NO_MEM ? KEYSAFE_ERROR_NO_MEM
                                             : KEYSAFE_ERROR_LOCATOR;
   }
   if (safe->data != NULL) {
      s->data = (uint8 *)KeyLocatorCopyBytes(safe->data, safe->dataLength);
      if (s->data == NULL) {
         KeySafe_Destroy(s);
         return KEYSAFE_ERROR_NO_MEM;
      }
      s->dataLength = safe->dataLength;
   }
   *copy = s;
   return KEYSAFE_SUCCESS;
}


void
KeySafe_Destroy(KeySafe *safe)
{
   if (safe == NULL) {
      return;
   }
   KeyLocator_Destroy(safe->locator);
   KeySafe_Lock(safe);
   free(safe);
}


/*
 * KeySafe_Export --
 *    safe; text, length (out): its key-locator text. 0 or 9.
 */
KeySafeError
KeySafe_Export(const KeySafe *safe, char **text, size_t *length)
{
   *length = 0;
   if (KeyLocator_Export(safe->locator, text) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   *length = strlen(*text);
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafe_Import --
 *    text, length: a safe's text; safe (out): locked. 0, 9 when the text
 *    is not a key-locator text of a list, 1 on memory.
 */
KeySafeError
KeySafe_Import(const char *text, size_t length, KeySafe **safe)
{
   *safe = NULL;
   char *copy = KeyLocatorCopyBytes(text, length);
   KeySafe *s = (KeySafe *)calloc(1, sizeof *s);
   if (copy == NULL || s == NULL) {
      free(copy);
      free(s);
      return KEYSAFE_ERROR_NO_MEM;
   }
   KeyLocatorError lerr = KeyLocator_Import(copy, &s->locator);
   KeyLocatorFreeBytes(copy, length);
   /* Only a list of pairs is a safe: anything else could never open. */
   if (lerr != KEYLOCATOR_SUCCESS ||
       KeyLocator_GetType(s->locator) != KEYLOCATOR_TYPE_LIST) {
      KeySafe_Destroy(s);
      return KEYSAFE_ERROR_LOCATOR;
   }
   *safe = s;
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafe_Unlock --
 *    state (may be NULL); safe; userRing (may be NULL). Returns 0 when
 *    the safe is or becomes unlocked, 7 when it has no locators, 3 when
 *    nothing offered opens it.
 */
KeySafeError
KeySafe_Unlock(KeyLocatorState *state, KeySafe *safe,
               const KeySafeUserRing *userRing)
{
   const KeyLocator *list = safe->locator;

   if (safe->data != NULL) {
      return KEYSAFE_SUCCESS;
   }
   if (KeyLocator_ListFirst(list) == NULL) {
      return KEYSAFE_ERROR_EMPTY;
   }

   if (userRing != NULL) {
      for (RingList *cur = userRing->entries.next;
           cur != &userRing->entries; cur = cur->next) {
         const KeySafeUserRingEntry *e = KEYSAFE_RING_ENTRY(cur);
         for (KeyLocator *m = KeyLocator_ListFirst(list); m != NULL;
              m = KeyLocator_ListNext(list, m)) {
            if (KeyLocator_GetType(m) == KEYLOCATOR_TYPE_PAIR &&
                TryEntry(state, safe, m, e)) {
               return KEYSAFE_SUCCESS;
            }
         }
      }
   }
   if (state == NULL) {
      return KEYSAFE_ERROR_NEED_KEY;
   }

   for (size_t t = 0; t < ARRAYSIZE(stateOrder); t++) {
      for (KeyLocator *m = KeyLocator_ListFirst(list); m != NULL;
           m = KeyLocator_ListNext(list, m)) {
         const KeyLocatorPair *p = KeyLocator_GetPair(m);
         CryptoKey *key;
         if (p == NULL ||
             KeyLocator_GetType(p->lockingLocator) != stateOrder[t] ||
             KeyLocator_Unlock(state, p->lockingLocator, TRUE, NULL, NULL,
                               &key) != KEYLOCATOR_SUCCESS) {
            continue;
         }
         Bool ok = TryPair(state, safe, m, key);
         CryptoKey_Free(key);
         if (ok) {
            return KEYSAFE_SUCCESS;
         }
      }
   }
   return KEYSAFE_ERROR_NEED_KEY;
}


void
KeySafe_Lock(KeySafe *safe)
{
   KeyLocatorFreeBytes(safe->data, safe->dataLength);
   safe->data = NULL;
   safe->dataLength = 0;
}


KeySafeError
KeySafe_GetData(const KeySafe *safe, const uint8 **data, size_t *length)
{
   if (safe->data == NULL) {
      *data = NULL;
      *length = 0;
      return KEYSAFE_ERROR_LOCKED;
   }
   *data = safe->data;
   *length = safe->dataLength;
   return KEYSAFE_SUCCESS;
}


KeyLocator *
KeySafe_GetLocator(const KeySafe *safe)
{
   return safe->locator;
}


KeySafeError
KeySafe_AddUserRing(KeySafe *safe, const KeySafeUserRing *userRing)
{
   if (safe->data == NULL) {
      return KEYSAFE_ERROR_LOCKED;
   }
   return AddRing(safe, userRing);
}


/*
 * KeySafe_ImportAndUnlock --
 *    state, text, length, userRing: as for import and unlock; safe, key
 *    (out, each optional): the unlocked safe, and its data read as a key.
 */
KeySafeError
KeySafe_ImportAndUnlock(KeyLocatorState *state, const char *text,
                        size_t length, const KeySafeUserRing *userRing,
                        KeySafe **safe, CryptoKey **key)
{
   KeySafe *s;

   if (safe != NULL) {
      *safe = NULL;
   }
   if (key != NULL) {
      *key = NULL;
   }
   KeySafeError err = KeySafe_Import(text, length, &s);
   if (err != KEYSAFE_SUCCESS) {
      return err;
   }
   err = KeySafe_Unlock(state, s, userRing);
   if (err == KEYSAFE_SUCCESS && key != NULL &&
       CryptoKey_Import((const char *)s->data, s->dataLength, NULL, key) !=
          CRYPTO_ERROR_SUCCESS) {
      *key = NULL;
      err = KEYSAFE_ERROR_CRYPTO;
   }
   if (err != KEYSAFE_SUCCESS || safe == NULL) {
      KeySafe_Destroy(s);
   } else {
      *safe = s;
   }
   return err;
}
