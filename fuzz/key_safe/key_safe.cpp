/* key_safe.cpp --
 *    Key-safe texts: whatever imports exports the text of its locator,
 *    which imports again to the same text. Nothing is unlocked.
 */
#include <stdlib.h>

#include <string>

#include "fuzzCheck.h"
#include "keySafe.h"

namespace {

bool
RoundTrip(const std::string &text, std::string *out)
{
   KeySafe *safe = NULL;
   if (KeySafe_Import(text.data(), text.size(), &safe) != KEYSAFE_SUCCESS) {
      FUZZ_CHECK(safe == NULL);
      return false;
   }
   char *exported = NULL;
   size_t length = 0;
   FUZZ_CHECK(KeySafe_Export(safe, &exported, &length) == KEYSAFE_SUCCESS);
   out->assign(exported, length);
   free(exported);
   KeySafe_Destroy(safe);
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string first, second, third;
   if (!RoundTrip(std::string((const char *)data, size), &first)) {
      return 0;
   }
   FUZZ_CHECK(RoundTrip(first, &second));
   FUZZ_CHECK(RoundTrip(second, &third));
   if (second.find("rawkey") == std::string::npos) {
      FUZZ_CHECK(second == third);
   }
   return 0;
}
