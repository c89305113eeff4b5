/* keySafeInt.h --
 *    Records of key safes and user rings, shared by their files.
 */
#ifndef KEYSAFEINT_H
#define KEYSAFEINT_H

#include "keySafe.h"
#include "ringList.h"

struct KeySafe {
   KeyLocator *locator;      /* a list of pair locators */
   uint8 *data;              /* NULL while locked */
   size_t dataLength;
};

typedef struct KeySafeUserRingEntry {
   RingList link;
   KeyLocator *locator;      /* never a raw key: bare keys get a null one */
   CryptoKey *key;
   char *passphrase;         /* only for entries made from a passphrase */
} KeySafeUserRingEntry;

struct KeySafeUserRing {
   uint32 count;
   RingList entries;         /* in the order they were added */
};

#define KEYSAFE_RING_ENTRY(l) RINGLIST_CONTAINER(l, KeySafeUserRingEntry, link)

/* A resolver that answers a phrase locator with the passphrase given as
 * resolverData (a NUL-terminated string), and declines everything else. */
Bool KeySafePassphraseResolver(KeyLocatorState *state, void *resolverData,
                               const KeyLocatorIndirect *indirect,
                               uint8 **buffer, size_t *length);

#endif
