/* keySafeUserRing.cpp --
 *    User rings: the keys a user offers to open key safes, their copies,
 *    the ring text under the user-ring password, and the ring of the keys
 *    a state can recover from a safe.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cryptoDict.h"
#include "keyLocatorInt.h"
#include "keySafeInt.h"
#include "vm_assert.h"

namespace {

std::atomic<const char *> ringPassword{NULL};

void
FreeEntry(KeySafeUserRingEntry *e)
{
   KeyLocator_Destroy(e->locator);
   CryptoKey_Free(e->key);
   KeyLocatorFreeString(e->passphrase);
   free(e);
}

/*
 * Append --
 *    ring; locator: taken over (NULL on return); key: referenced;
 *    passphrase: taken over (may be NULL). Returns 0 or 1; on failure
 *    what was taken over is freed.
 */
KeySafeError
Append(KeySafeUserRing *ring, KeyLocator **locator, CryptoKey *key,
       char **passphrase)
{
   KeySafeUserRingEntry *e =
      (KeySafeUserRingEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      KeyLocator_Destroy(*locator);
      *locator = NULL;
      if (passphrase != NULL) {
         KeyLocatorFreeString(*passphrase);
         *passphrase = NULL;
      }
      return KEYSAFE_ERROR_NO_MEM;
   }
   RingList_Init(&e->link);
   e->locator = *locator;
   *locator = NULL;
   e->key = CryptoKey_Ref(key);
   if (passphrase != NULL) {
      e->passphrase = *passphrase;
      *passphrase = NULL;
   }
   RingList_LinkLast(&ring->entries, &e->link);
   ring->count++;
   return KEYSAFE_SUCCESS;
}

/* The locator an entry keeps for locator: a raw key never stands in a
 * ring (or, through it, in a safe's text); it becomes a null locator. */
KeyLocatorError
EntryLocator(const KeyLocator *locator, KeyLocator **out)
{
   if (KeyLocator_GetType(locator) == KEYLOCATOR_TYPE_RAWKEY) {
      return KeyLocator_CreateNull(out);
   }
   return KeyLocator_Clone(locator, out);
}

/* The Base64 of the entry text of e: locator text with its NUL, key
 * wrapped under the ring password. */
KeySafeError
EntryText(const KeySafeUserRingEntry *e, CryptoDict *ring, const char *name)
{
   CryptoDict *dict = NULL;
   char *locText = NULL;
   char *keyText = NULL;
   size_t keyLength = 0;
   char *text = NULL;
   size_t textLength = 0;
   KeySafeError err = KEYSAFE_SUCCESS;

   if (KeyLocator_Export(e->locator, &locText) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   size_t locLength = strlen(locText) + 1;
   if (CryptoKey_Export(e->key, KeySafeUserRing_GetPassword(), &keyText,
                        &keyLength) != CRYPTO_ERROR_SUCCESS ||
       CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO;
   } else {
      CryptoDict_SetBase64(dict, "locator", locText, locLength);
      CryptoDict_SetBase64(dict, "key", keyText, keyLength);
      if (CryptoDict_HasFailed(dict) ||
          CryptoDict_Export(dict, FALSE, &text, &textLength) !=
             CRYPTO_ERROR_SUCCESS ||
          CryptoDict_SetBase64(ring, name, text, textLength) !=
             CRYPTO_ERROR_SUCCESS) {
         err = KEYSAFE_ERROR_CRYPTO;
      }
   }
   CryptoDict_Free(dict);
   KeyLocatorFreeBytes(locText, locLength);
   KeyLocatorFreeBytes(keyText, keyLength);
   KeyLocatorFreeBytes(text, textLength);
   return err;
}

/* Reads one entry text and appends its entry to ring. */
KeySafeError
ImportEntry(KeySafeUserRing *ring, const uint8 *text, size_t length)
{
   CryptoDict *dict = NULL;
   uint8 *locText = NULL;
   size_t locLength = 0;
   uint8 *keyText = NULL;
   size_t keyLength = 0;
   KeyLocator *read = NULL;
   KeyLocator *locator = NULL;
   CryptoKey *key = NULL;
   KeySafeError err = KEYSAFE_SUCCESS;

   if (CryptoDict_Import((const char *)text, length, &dict) !=
          CRYPTO_ERROR_SUCCESS ||
       CryptoDict_GetBase64(dict, "locator", &locText, &locLength) !=
          CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO;
   } else if (locLength == 0 || locText[locLength - 1] != '\0') {
      err = KEYSAFE_ERROR_BAD_FORMAT;
   } else if (KeyLocator_Import((const char *)locText, &read) !=
                 KEYLOCATOR_SUCCESS ||
              EntryLocator(read, &locator) != KEYLOCATOR_SUCCESS) {
      err = KEYSAFE_ERROR_LOCATOR;
   } else if (CryptoDict_GetBase64(dict, "key", &keyText, &keyLength) !=
                 CRYPTO_ERROR_SUCCESS ||
              CryptoKey_Import((const char *)keyText, keyLength,
                               KeySafeUserRing_GetPassword(), &key) !=
                 CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO;
   } else {
      err = Append(ring, &locator, key, NULL);
   }
   KeyLocator_Destroy(read);
   KeyLocator_Destroy(locator);
   CryptoKey_Free(key);
   KeyLocatorFreeBytes(locText, locLength);
   KeyLocatorFreeBytes(keyText, keyLength);
   CryptoDict_Free(dict);
   return err;
}

} // namespace


/*
 * KeySafeUserRing_GetPassword, KeySafeUserRing_SetPassword --
 *    The user-ring password setting; NULL restores the default.
 */
const char *
KeySafeUserRing_GetPassword(void)
{
   const char *p = ringPassword.load();
   return p != NULL ? p : KEYSAFE_USERRING_DEFAULT_PASSWORD;
}

void
KeySafeUserRing_SetPassword(const char *password)
{
   ringPassword.store(password);
}


KeySafeError
KeySafeUserRing_Create(KeySafeUserRing **ring)
{
   *ring = (KeySafeUserRing *)calloc(1, sizeof **ring);
   if (*ring == NULL) {
      return KEYSAFE_ERROR_NO_MEM;
   }
   RingList_Init(&(*ring)->entries);
   return KEYSAFE_SUCCESS;
}


void
KeySafeUserRing_Destroy(KeySafeUserRing *ring)
{
   if (ring == NULL) {
      return;
   }
   RingList *cur, *nxt;
   RINGLIST_FOR_EACH_SAFE(cur, nxt, &ring->entries) {
      RingList_Unlink(cur);
      FreeEntry(KEYSAFE_RING_ENTRY(cur));
   }
   free(ring);
}


/*
 * KeySafeUserRing_AddLocator --
 *    ring; locator: copied (a raw key as a null locator); key: the key
 *    it yields, referenced. 0, 1 or 9.
 */
KeySafeError
KeySafeUserRing_AddLocator(KeySafeUserRing *ring, const KeyLocator *locator,
                           CryptoKey *key)
{
   KeyLocator *copy;
   if (EntryLocator(locator, &copy) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   return Append(ring, &copy, key, NULL);
}


KeySafeError
KeySafeUserRing_AddKey(KeySafeUserRing *ring, CryptoKey *key)
{
   KeyLocator *raw;
   if (KeyLocator_CreateRawKey(key, &raw) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   KeySafeError err = KeySafeUserRing_AddLocator(ring, raw, key);
   KeyLocator_Destroy(raw);
   return err;
}


/*
 * KeySafeUserRing_AddPassphrase --
 *    ring; passphrase; state (may be NULL): caches the derived key.
 *    0, 9 when the locator cannot be made or unlocked, 1 on memory.
 */
KeySafeError
KeySafeUserRing_AddPassphrase(KeySafeUserRing *ring, const char *passphrase,
                              KeyLocatorState *state)
{
   KeyLocator *locator;
   CryptoKey *key;

   if (KeyLocator_CreatePhrase(&locator) != KEYLOCATOR_SUCCESS) {
      return KEYSAFE_ERROR_LOCATOR;
   }
   if (KeyLocator_Unlock(state, locator, TRUE, KeySafePassphraseResolver,
                         (void *)passphrase, &key) != KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(locator);
      return KEYSAFE_ERROR_LOCATOR;
   }
   char *copy = strdup(passphrase);
   KeySafeError err;
   if (copy == NULL) {
      KeyLocator_Destroy(locator);
      err = KEYSAFE_ERROR_NO_MEM;
   } else {
      err = Append(ring, &locator, key, &copy);
   }
   CryptoKey_Free(key);
   return err;
}


Bool
KeySafeUserRing_IsEmpty(const KeySafeUserRing *ring)
{
   return ring->count == 0;
}


uint32
KeySafeUserRing_GetCount(const KeySafeUserRing *ring)
{
   return ring->count;
}


KeySafeError
KeySafeUserRing_GetKey(const KeySafeUserRing *ring, int index,
                       CryptoKey **key)
{
   *key = NULL;
   if (index < 0 || (uint32)index >= ring->count) {
      return KEYSAFE_ERROR_PARAM;
   }
   const RingList *cur = ring->entries.next;
   for (int i = 0; i < index; i++) {
      cur = cur->next;
   }
   *key = CryptoKey_Ref(KEYSAFE_RING_ENTRY(cur)->key);
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafeUserRing_Clone --
 *    ring; copy (out): every entry's locator and key, in order; NULL on
 *    failure.
 */
KeySafeError
KeySafeUserRing_Clone(const KeySafeUserRing *ring, KeySafeUserRing **copy)
{
   KeySafeUserRing *c;
   KeySafeError err = KeySafeUserRing_Create(&c);

   *copy = NULL;
   for (const RingList *cur = ring->entries.next;
        err == KEYSAFE_SUCCESS && cur != &ring->entries; cur = cur->next) {
      const KeySafeUserRingEntry *e = KEYSAFE_RING_ENTRY(cur);
      err = KeySafeUserRing_AddLocator(c, e->locator, e->key);
   }
   if (err != KEYSAFE_SUCCESS) {
      KeySafeUserRing_Destroy(c);
      return err;
   }
   *copy = c;
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafeUserRing_Merge --
 *    ring; other (may be ring itself): copies of its entries are
 *    appended. On failure ring is unchanged.
 */
KeySafeError
KeySafeUserRing_Merge(KeySafeUserRing *ring, const KeySafeUserRing *other)
{
   KeySafeUserRing *c;
   KeySafeError err = KeySafeUserRing_Clone(other, &c);
   if (err != KEYSAFE_SUCCESS) {
      return err;
   }
   RingList *cur, *nxt;
   RINGLIST_FOR_EACH_SAFE(cur, nxt, &c->entries) {
      RingList_Unlink(cur);
      RingList_LinkLast(&ring->entries, cur);
   }
   ring->count += c->count;
   c->count = 0;
   KeySafeUserRing_Destroy(c);
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafeUserRing_Export --
 *    ring; text, length (out): the ring text. 0, 9 when a locator cannot
 *    be written, 2 otherwise.
 */
KeySafeError
KeySafeUserRing_Export(const KeySafeUserRing *ring, char **text,
                       size_t *length)
{
   CryptoDict *dict;
   KeySafeError err = KEYSAFE_SUCCESS;

   *text = NULL;
   *length = 0;
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_CRYPTO;
   }
   uint32 i = 0;
   for (const RingList *cur = ring->entries.next;
        err == KEYSAFE_SUCCESS && cur != &ring->entries;
        cur = cur->next, i++) {
      char name[32];
      snprintf(name, sizeof name, "userkey%u", i);
      err = EntryText(KEYSAFE_RING_ENTRY(cur), dict, name);
   }
   if (err == KEYSAFE_SUCCESS) {
      CryptoDict_SetUint(dict, "numkeys", ring->count);
      if (CryptoDict_HasFailed(dict) ||
          CryptoDict_Export(dict, FALSE, text, length) !=
             CRYPTO_ERROR_SUCCESS) {
         err = KEYSAFE_ERROR_CRYPTO;
      }
   }
   CryptoDict_Free(dict);
   return err;
}


/*
 * KeySafeUserRing_Import --
 *    text, length: a ring text; ring (out). 0, 2, 4 or 9 (see the
 *    header); NULL on failure.
 */
KeySafeError
KeySafeUserRing_Import(const char *text, size_t length,
                       KeySafeUserRing **ring)
{
   CryptoDict *dict = NULL;
   KeySafeUserRing *r = NULL;
   uint32 numKeys = 0;
   KeySafeError err;

   *ring = NULL;
   if (CryptoDict_Import(text, length, &dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYSAFE_ERROR_CRYPTO;
   }
   err = KeySafeUserRing_Create(&r);
   if (err == KEYSAFE_SUCCESS &&
       CryptoDict_GetUint(dict, "numkeys", &numKeys) != CRYPTO_ERROR_SUCCESS) {
      err = KEYSAFE_ERROR_CRYPTO;
   }
   for (uint32 i = 0; err == KEYSAFE_SUCCESS && i < numKeys; i++) {
      char name[32];
      uint8 *entry;
      size_t entryLength;

      snprintf(name, sizeof name, "userkey%u", i);
      if (CryptoDict_GetBase64(dict, name, &entry, &entryLength) !=
          CRYPTO_ERROR_SUCCESS) {
         err = KEYSAFE_ERROR_CRYPTO;
         break;
      }
      err = ImportEntry(r, entry, entryLength);
      KeyLocatorFreeBytes(entry, entryLength);
   }
   CryptoDict_Free(dict);
   if (err != KEYSAFE_SUCCESS) {
      KeySafeUserRing_Destroy(r);
      return err;
   }
   *ring = r;
   return KEYSAFE_SUCCESS;
}


/*
 * KeySafeUserRing_CreateFromKeySafe --
 *    safe; state: opens the locking locators (cached); ring (out): the
 *    ones it opened, with their keys. An empty ring is a success.
 */
KeySafeError
KeySafeUserRing_CreateFromKeySafe(const KeySafe *safe, KeyLocatorState *state,
                                  KeySafeUserRing **ring)
{
   KeySafeUserRing *r;
   KeySafeError err = KeySafeUserRing_Create(&r);
   const KeyLocator *list = KeySafe_GetLocator(safe);

   *ring = NULL;
   for (KeyLocator *m = KeyLocator_ListFirst(list);
        err == KEYSAFE_SUCCESS && m != NULL; m = KeyLocator_ListNext(list, m)) {
      const KeyLocatorPair *p = KeyLocator_GetPair(m);
      CryptoKey *key;
      if (p == NULL ||
          KeyLocator_Unlock(state, p->lockingLocator, TRUE, NULL, NULL,
                            &key) != KEYLOCATOR_SUCCESS) {
         continue;
      }
      err = KeySafeUserRing_AddLocator(r, p->lockingLocator, key);
      CryptoKey_Free(key);
   }
   if (err != KEYSAFE_SUCCESS) {
      KeySafeUserRing_Destroy(r);
      return err;
   }
   *ring = r;
   return KEYSAFE_SUCCESS;
}
