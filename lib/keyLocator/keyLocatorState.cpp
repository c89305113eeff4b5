/* keyLocatorState.cpp --
 *    The key-locator state: unlocking locators through a resolver, and
 *    the cache of keys already obtained, keyed by the locators' unique
 *    ids, with its text form. The cache holds keys: its text is a secret.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cryptoDict.h"
#include "keyLocatorInt.h"
#include "vm_assert.h"

namespace {

void
Lock(KeyLocatorState *state)
{
   /* Waiting fails only when the pipe breaks; go on rather than spin. */
   SyncMutex_Lock(&state->lock);
   state->lockHeld = 1;
}

void
Unlock(KeyLocatorState *state)
{
   state->lockHeld = 0;
   SyncMutex_Unlock(&state->lock);
}

void
FreeEntry(KeyLocatorCacheEntry *e)
{
   KeyLocatorFreeString(e->uniqueId);
   CryptoKey_Free(e->key);
   free(e);
}

/* Drops every entry, whatever the flag. Lock held (or state private). */
void
EmptyCache(KeyLocatorState *state)
{
   RingList *cur, *nxt;
   RINGLIST_FOR_EACH_SAFE(cur, nxt, &state->cache) {
      RingList_Unlink(cur);
      FreeEntry(RINGLIST_CONTAINER(cur, KeyLocatorCacheEntry, link));
   }
   state->cacheCount = 0;
}

/* The entry of id (ignoring case), or NULL. Lock held. */
KeyLocatorCacheEntry *
FindEntry(KeyLocatorState *state, const char *id)
{
   RingList *cur, *nxt;
   RINGLIST_FOR_EACH_SAFE(cur, nxt, &state->cache) {
      KeyLocatorCacheEntry *e =
         RINGLIST_CONTAINER(cur, KeyLocatorCacheEntry, link);
      if (strcasecmp(e->uniqueId, id) == 0) {
         return e;
      }
   }
   return NULL;
}

/*
 * AddToCache --
 *    state; id, key: the entry to add (copied, referenced); locked:
 *    whether the caller holds the lock. Returns 0, 3 disabled, 4 id
 *    present, 1 memory. At the limit the oldest entry goes.
 */
KeyLocatorError
AddToCache(KeyLocatorState *state, const char *id, CryptoKey *key,
           Bool locked)
{
   KeyLocatorError err = KEYLOCATOR_SUCCESS;

   if (!locked) {
      Lock(state);
   }
   if (!state->cacheEnabled) {
      err = KEYLOCATOR_ERROR_CACHE_DISABLED;
   } else if (FindEntry(state, id) != NULL) {
      err = KEYLOCATOR_ERROR_CACHE_DUPLICATE;
   } else {
      KeyLocatorCacheEntry *e = (KeyLocatorCacheEntry *)calloc(1, sizeof *e);
      char *idCopy = strdup(id);
      if (e == NULL || idCopy == NULL) {
         free(e);
         free(idCopy);
         err = KEYLOCATOR_ERROR_NO_MEM;
      } else {
         RingList_Init(&e->link);
         e->uniqueId = idCopy;
         e->key = CryptoKey_Ref(key);
         if (state->cacheCount >= KEYLOCATOR_CACHE_MAX) {
            RingList *oldest = state->cache.next;
            RingList_Unlink(oldest);
            FreeEntry(RINGLIST_CONTAINER(oldest, KeyLocatorCacheEntry, link));
         } else {
            state->cacheCount++;
         }
         RingList_LinkLast(&state->cache, &e->link);
      }
   }
   if (!locked) {
      Unlock(state);
   }
   return err;
}

/* A new reference to the cached key of id, or NULL. */
CryptoKey *
LookUp(KeyLocatorState *state, const char *id)
{
   CryptoKey *key = NULL;

   Lock(state);
   if (state->cacheEnabled) {
      KeyLocatorCacheEntry *e = FindEntry(state, id);
      if (e != NULL) {
         key = CryptoKey_Ref(e->key);
      }
   }
   Unlock(state);
   return key;
}

/* Derives the key of a phrase locator from the passphrase. */
KeyLocatorError
DerivePhraseKey(const KeyLocatorIndirect *ind, const uint8 *passphrase,
                size_t length, CryptoKey **key)
{
   CryptoDict *params = NULL;
   const CryptoPass2Key *pass2key;
   const CryptoCipher *cipher;
   uint32 rounds;
   uint8 *salt = NULL;
   size_t saltLength = 0;
   KeyLocatorError err = KEYLOCATOR_ERROR_CRYPTO;

   *key = NULL;
   if (CryptoDict_Import(ind->u.phrase.params, ind->u.phrase.paramsLength,
                         &params) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   if (CryptoPass2Key_FromString(CryptoDict_Get(params, "pass2key"),
                                 &pass2key) == CRYPTO_ERROR_SUCCESS &&
       CryptoCipher_FromString(CryptoDict_Get(params, "cipher"), &cipher) ==
          CRYPTO_ERROR_SUCCESS &&
       CryptoDict_GetUint(params, "rounds", &rounds) == CRYPTO_ERROR_SUCCESS &&
       rounds <= INT_MAX &&
       CryptoDict_GetBase64(params, "salt", &salt, &saltLength) ==
          CRYPTO_ERROR_SUCCESS &&
       CryptoPass2Key_MakeKey(pass2key, cipher, (int)rounds, passphrase,
                              length, &salt, &saltLength, key) ==
          CRYPTO_ERROR_SUCCESS) {
      err = KEYLOCATOR_SUCCESS;
   }
   KeyLocatorFreeBytes(salt, saltLength);
   CryptoDict_Free(params);
   return err;
}

/*
 * ResolveStep --
 *    state (may be NULL), resolver, resolverData; current: an indirect
 *    locator; next (out): the locator it leads to. Returns 0 or the code.
 */
KeyLocatorError
ResolveStep(KeyLocatorState *state, KeyLocatorCallback resolver,
            void *resolverData, const KeyLocator *current, KeyLocator **next)
{
   uint8 *buffer = NULL;
   size_t length = 0;
   KeyLocatorError err;

   *next = NULL;
   const KeyLocatorIndirect *ind = KeyLocator_GetIndirect(current);
   if (ind == NULL) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   if (resolver == NULL) {
      return KEYLOCATOR_ERROR_NO_RESOLVER;
   }
   if (!resolver(state, resolverData, ind, &buffer, &length)) {
      /* A decline carries no buffer; free a stray one, but trust no
       * length that came with it. */
      free(buffer);
      return KEYLOCATOR_ERROR_DECLINED;
   }

   if (ind->type == KEYLOCATOR_TYPE_PHRASE) {
      CryptoKey *key = NULL;
      err = buffer == NULL && length > 0
               ? (KeyLocatorError)KEYLOCATOR_ERROR_CRYPTO
               : DerivePhraseKey(ind, buffer, length, &key);
      if (err == KEYLOCATOR_SUCCESS) {
         err = KeyLocator_CreateRawKey(key, next);
         if (err != KEYLOCATOR_SUCCESS) {
            err = KEYLOCATOR_ERROR_CRYPTO;
         }
         CryptoKey_Free(key);
      }
   } else if (buffer == NULL || length == 0 || buffer[length - 1] == '\0') {
      err = KEYLOCATOR_ERROR_MALFORMED;
   } else {
      /* Own copy: only length bytes are known to be there. */
      char *text = KeyLocatorCopyBytes(buffer, length);
      if (text == NULL) {
         err = KEYLOCATOR_ERROR_NO_MEM;
      } else {
         err = KeyLocator_Import(text, next);
         KeyLocatorFreeBytes(text, length);
      }
   }
   KeyLocatorFreeBytes(buffer, length);
   return err;
}

} // namespace


/*
 * KeyLocator_CreateState --
 *    resolver, resolverData: fixed for the state's life; state (out).
 *    Returns TRUE, or FALSE with NULL.
 */
Bool
KeyLocator_CreateState(KeyLocatorCallback resolver, void *resolverData,
                       KeyLocatorState **state)
{
   KeyLocatorState *s = (KeyLocatorState *)calloc(1, sizeof *s);

   *state = NULL;
   if (s == NULL) {
      return FALSE;
   }
   if (!SyncMutex_Init(&s->lock, NULL)) {
      free(s);
      return FALSE;
   }
   s->resolver = resolver;
   s->resolverData = resolverData;
   RingList_Init(&s->cache);
   *state = s;
   return TRUE;
}


/*
 * KeyLocator_DestroyState --
 *    state (NULL allowed): its cached keys are released.
 */
void
KeyLocator_DestroyState(KeyLocatorState *state)
{
   if (state == NULL) {
      return;
   }
   EmptyCache(state);
   SyncMutex_Destroy(&state->lock);
   free(state);
}


void
KeyLocator_EnableCache(KeyLocatorState *state)
{
   Lock(state);
   state->cacheEnabled = TRUE;
   Unlock(state);
}


void
KeyLocator_DisableCache(KeyLocatorState *state)
{
   Lock(state);
   state->cacheEnabled = FALSE;
   Unlock(state);
}


void
KeyLocator_ClearCache(KeyLocatorState *state)
{
   Lock(state);
   if (state->cacheEnabled) {
      EmptyCache(state);
   }
   Unlock(state);
}


/*
 * KeyLocator_ExportCache --
 *    state; text, length (out): the cache text, newest entry first.
 *    Returns 0, 3 when disabled, 10 on any other failure.
 */
KeyLocatorError
KeyLocator_ExportCache(KeyLocatorState *state, char **text, size_t *length)
{
   CryptoDict *dict = NULL;
   KeyLocatorError err = KEYLOCATOR_SUCCESS;

   *text = NULL;
   *length = 0;
   Lock(state);
   if (!state->cacheEnabled) {
      Unlock(state);
      return KEYLOCATOR_ERROR_CACHE_DISABLED;
   }
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      err = KEYLOCATOR_ERROR_CRYPTO;
   } else {
      CryptoDict_SetUint(dict, "size", state->cacheCount);
      uint32 i = 0;
      for (RingList *cur = state->cache.prev;
           err == KEYLOCATOR_SUCCESS && cur != &state->cache;
           cur = cur->prev, i++) {
         KeyLocatorCacheEntry *e =
            RINGLIST_CONTAINER(cur, KeyLocatorCacheEntry, link);
         char name[32];
         char *exp;
         size_t expLength;

         snprintf(name, sizeof name, "uniqueId%u", i);
         CryptoDict_Set(dict, name, e->uniqueId);
         if (CryptoKey_Export(e->key, KeyLocator_GetPassword(), &exp,
                              &expLength) != CRYPTO_ERROR_SUCCESS) {
            err = KEYLOCATOR_ERROR_CRYPTO;
            break;
         }
         snprintf(name, sizeof name, "expKey%u", i);
         if (CryptoDict_SetBase64(dict, name, exp, expLength) !=
             CRYPTO_ERROR_SUCCESS) {
            err = KEYLOCATOR_ERROR_CRYPTO;
         }
         KeyLocatorFreeBytes(exp, expLength);
      }
      if (err == KEYLOCATOR_SUCCESS &&
          (CryptoDict_HasFailed(dict) ||
           CryptoDict_Export(dict, FALSE, text, length) !=
              CRYPTO_ERROR_SUCCESS)) {
         err = KEYLOCATOR_ERROR_CRYPTO;
      }
      CryptoDict_Free(dict);
   }
   Unlock(state);
   return err;
}


/*
 * KeyLocator_ImportCache --
 *    state; text, length: a cache text. Returns 0, 3 when disabled, 10,
 *    5 or 4 (see the header); the cache is empty after a failure.
 */
KeyLocatorError
KeyLocator_ImportCache(KeyLocatorState *state, const char *text,
                       size_t length)
{
   CryptoDict *dict = NULL;
   uint32 size;
   KeyLocatorError err = KEYLOCATOR_SUCCESS;

   Lock(state);
   if (!state->cacheEnabled) {
      Unlock(state);
      return KEYLOCATOR_ERROR_CACHE_DISABLED;
   }
   EmptyCache(state);

   if (CryptoDict_Import(text, length, &dict) != CRYPTO_ERROR_SUCCESS ||
       CryptoDict_GetUint(dict, "size", &size) != CRYPTO_ERROR_SUCCESS) {
      err = KEYLOCATOR_ERROR_CRYPTO;
   } else if (size > KEYLOCATOR_CACHE_MAX) {
      err = KEYLOCATOR_ERROR_CACHE_INVALID;
   }
   for (uint32 i = 0; err == KEYLOCATOR_SUCCESS && i < size; i++) {
      char name[32];
      uint8 *exp;
      size_t expLength;
      CryptoKey *key;

      snprintf(name, sizeof name, "uniqueId%u", i);
      const char *id = CryptoDict_Get(dict, name);
      if (id == CryptoDict_Absent) {
         err = KEYLOCATOR_ERROR_CACHE_INVALID;
         break;
      }
      snprintf(name, sizeof name, "expKey%u", i);
      if (CryptoDict_GetBase64(dict, name, &exp, &expLength) !=
          CRYPTO_ERROR_SUCCESS) {
         err = KEYLOCATOR_ERROR_CRYPTO;
         break;
      }
      CryptoError cerr = CryptoKey_Import((const char *)exp, expLength,
                                          KeyLocator_GetPassword(), &key);
      KeyLocatorFreeBytes(exp, expLength);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         err = KEYLOCATOR_ERROR_CRYPTO;
         break;
      }
      err = AddToCache(state, id, key, TRUE);
      CryptoKey_Free(key);
   }
   CryptoDict_Free(dict);
   if (err != KEYLOCATOR_SUCCESS) {
      EmptyCache(state);
   }
   Unlock(state);
   return err;
}


/*
 * KeyLocator_Unlock --
 *    state (may be NULL with a resolver); locator; useCache; resolver,
 *    resolverData: used instead of the state's when resolver is given;
 *    key (out): a new reference. Returns 0 or the failing step's code.
 */
KeyLocatorError
KeyLocator_Unlock(KeyLocatorState *state, const KeyLocator *locator,
                  Bool useCache, KeyLocatorCallback resolver,
                  void *resolverData, CryptoKey **key)
{
   KeyLocator *current;
   const KeyLocatorIndirect *given = KeyLocator_GetIndirect(locator);
   Bool cached = state != NULL && useCache && given != NULL;

   *key = NULL;
   if (cached) {
      *key = LookUp(state, given->uniqueId);
      if (*key != NULL) {
         return KEYLOCATOR_SUCCESS;
      }
   }
   if (resolver == NULL && state != NULL) {
      resolver = state->resolver;
      resolverData = state->resolverData;
   }

   KeyLocatorError err = KeyLocator_Clone(locator, &current);
   /* A resolver that answers links with links must not keep us here. */
   for (int steps = 0;
        err == KEYLOCATOR_SUCCESS &&
        KeyLocator_GetType(current) != KEYLOCATOR_TYPE_RAWKEY;
        steps++) {
      KeyLocator *next;
      if (steps == KEYLOCATOR_MAX_RESOLVE_STEPS) {
         err = KEYLOCATOR_ERROR_MALFORMED;
         break;
      }
      err = ResolveStep(state, resolver, resolverData, current, &next);
      if (err == KEYLOCATOR_SUCCESS) {
         KeyLocator_Destroy(current);
         current = next;
      }
   }
   if (err == KEYLOCATOR_SUCCESS) {
      KeyLocator_GetRawKey(current, key);
      if (cached) {
         /* Failing to remember the key does not fail the unlock. */
         AddToCache(state, given->uniqueId, *key, FALSE);
      }
   }
   KeyLocator_Destroy(current);
   return err;
}


/*
 * KeyLocator_UnlockPair --
 *    state (may be NULL); pair; key: the locking locator's key;
 *    useCache; data, length (out): the opened secret. Returns 0, 6 or
 *    10.
 */
KeyLocatorError
KeyLocator_UnlockPair(KeyLocatorState *state, const KeyLocator *pair,
                      const CryptoKey *key, Bool useCache, uint8 **data,
                      size_t *length)
{
   *data = NULL;
   *length = 0;
   const KeyLocatorPair *p = KeyLocator_GetPair(pair);
   if (p == NULL) {
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   if (CryptoKey_DecryptWithMAC(key, p->mac, p->data, p->dataLength, data,
                                length) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   const KeyLocatorIndirect *ind = KeyLocator_GetIndirect(p->lockingLocator);
   if (state != NULL && useCache && ind != NULL) {
      AddToCache(state, ind->uniqueId, const_cast<CryptoKey *>(key), FALSE);
   }
   return KEYLOCATOR_SUCCESS;
}
