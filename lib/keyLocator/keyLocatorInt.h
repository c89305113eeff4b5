/* keyLocatorInt.h --
 *    Records of the key-locator library shared by its files: the locator,
 *    the state and its cache entries, and small helpers for secrets.
 */
#ifndef KEYLOCATORINT_H
#define KEYLOCATORINT_H

#include <stddef.h>

#include "keyLocator.h"
#include "ringList.h"
#include "syncMutex.h"

struct KeyLocator {
   RingList link;                 /* membership in a list's ring */
   KeyLocatorType type;
   union {
      CryptoKey *key;             /* raw key: one reference */
      KeyLocatorIndirect *indirect;
      RingList members;           /* list: head of the member ring */
      KeyLocatorPair *pair;
   } u;
};

struct KeyLocatorState {
   SyncMutex lock;                /* not recursive */
   uint32 lockHeld;
   KeyLocatorCallback resolver;
   void *resolverData;
   Bool cacheEnabled;
   uint32 cacheCount;
   RingList cache;                /* oldest first */
};

typedef struct KeyLocatorCacheEntry {
   RingList link;
   char *uniqueId;
   CryptoKey *key;
} KeyLocatorCacheEntry;

/* Clears a NUL-terminated string and frees it (NULL allowed). */
void KeyLocatorFreeString(char *s);
/* Clears length bytes and frees them (NULL allowed). */
void KeyLocatorFreeBytes(void *p, size_t length);
/* A copy of length bytes with a NUL after them, or NULL. */
char *KeyLocatorCopyBytes(const void *p, size_t length);

#endif
