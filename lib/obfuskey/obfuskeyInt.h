/* obfuskeyInt.h --
 *    What the obfuscation library's tests reach inside it.
 */
#ifndef OBFUSKEYINT_H
#define OBFUSKEYINT_H

#include "obfuskey.h"

/* A new ring offering key behind a link to the obfuscation role: TRUE and
 * *ring, or FALSE and NULL. key is borrowed. */
Bool ObfuskeyMakeRing(CryptoKey *key, KeySafeUserRing **ring);

#endif
