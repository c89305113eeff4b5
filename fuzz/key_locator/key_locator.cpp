/* key_locator.cpp --
 *    Key-locator texts: whatever imports exports and imports again, and
 *    from then on the text is stable (raw keys aside: each export wraps
 *    them under a fresh salt).
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "keyLocator.h"

namespace {

/* The export of an import of text; false when the import refuses. */
bool
RoundTrip(const std::string &text, std::string *out, KeyLocatorType *type)
{
   KeyLocator *l = NULL;
   if (KeyLocator_Import(text.c_str(), &l) != KEYLOCATOR_SUCCESS) {
      FUZZ_CHECK(l == NULL);
      return false;
   }
   *type = KeyLocator_GetType(l);
   char *exported = NULL;
   FUZZ_CHECK(KeyLocator_Export(l, &exported) == KEYLOCATOR_SUCCESS);
   *out = exported;
   free(exported);
   KeyLocator_Destroy(l);
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   std::string first, second, third;
   KeyLocatorType t1, t2, t3;
   if (!RoundTrip(text, &first, &t1)) {
      return 0;
   }
   FUZZ_CHECK(RoundTrip(first, &second, &t2));
   FUZZ_CHECK(t1 == t2);
   FUZZ_CHECK(RoundTrip(second, &third, &t3));
   if (second.find("rawkey") == std::string::npos) {
      FUZZ_CHECK(second == third);
   }
   return 0;
}
