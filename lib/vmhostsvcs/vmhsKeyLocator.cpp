/* vmhsKeyLocator.cpp --
 *    The resolver that key-locator states of the host services ask for
 *    indirect keys.
 */
#include "vmhsInt.h"


Bool
VMHSKeyLocatorCallback(KeyLocatorState *state, void *resolverData,
                       const KeyLocatorIndirect *indirect, uint8 **buffer,
                       size_t *length)
{
   (void)state;
   (void)resolverData;
   (void)indirect;
   /* No passphrase, script, directory or role answers yet. */
   *buffer = NULL;
   *length = 0;
   return FALSE;
}
