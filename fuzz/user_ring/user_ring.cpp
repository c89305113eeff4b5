/* user_ring.cpp --
 *    User-ring texts: whatever imports exports and imports again with the
 *    same entries and keys.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cryptoKey.h"
#include "fuzzCheck.h"
#include "keySafe.h"

namespace {

// Compares raw key bytes only. Two missing keys are equal, and one missing key differs from a
// present one. Lengths are tested first, so memcmp never reads past the shorter key.
bool
SameKey(const CryptoKey *a, const CryptoKey *b)
{
   if ((a == NULL) != (b == NULL)) {
      return false;
   }
   if (a == NULL) {
      return true;
   }
   const uint8 *x, *y;
   size_t nx, ny;
   CryptoKey_GetKeyData(a, &x, &nx);
   CryptoKey_GetKeyData(b, &y, &ny);
   return nx == ny && memcmp(x, y, nx) == 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   KeySafeUserRing *ring = NULL;
   // A refused text must also leave the output pointer NULL, so there is nothing to destroy on
   // this path.
   if (KeySafeUserRing_Import((const char *)data, size, &ring) != KEYSAFE_SUCCESS) {
      FUZZ_CHECK(ring == NULL);
      return 0;
   }
   char *text = NULL;
   size_t length = 0;
   FUZZ_CHECK(KeySafeUserRing_Export(ring, &text, &length) == KEYSAFE_SUCCESS);
   KeySafeUserRing *back = NULL;
   FUZZ_CHECK(KeySafeUserRing_Import(text, length, &back) == KEYSAFE_SUCCESS);
   // The counts must agree before the loop, which indexes both rings by the first ring's count.
   FUZZ_CHECK(KeySafeUserRing_GetCount(ring) == KeySafeUserRing_GetCount(back));
   for (unsigned i = 0; i < KeySafeUserRing_GetCount(ring); i++) {
      // Both start as NULL, because the results of the two gets are not looked at.
      CryptoKey *a = NULL, *b = NULL;
      KeySafeUserRing_GetKey(ring, i, &a);
      KeySafeUserRing_GetKey(back, i, &b);
      FUZZ_CHECK(SameKey(a, b));
      CryptoKey_Free(a);
      CryptoKey_Free(b);
   }
   free(text);
   KeySafeUserRing_Destroy(back);
   KeySafeUserRing_Destroy(ring);
   return 0;
}
