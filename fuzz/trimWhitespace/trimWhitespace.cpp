/* Any bytes as a snapshot name: the trimmed text is a piece of the input
 * with only white space cut before and after it; for valid UTF-8 it is
 * valid again and neither starts nor ends with white space, any other
 * input comes back unchanged, and trimming twice changes nothing. */
#include <glib.h>

#include <string>

#include "cui/snapshotTree.h"
#include "fuzzCheck.h"

namespace {

/* Whether bytes [from, to) of text are white-space characters only. */
bool
AllSpace(const std::string &text, size_t from, size_t to)
{
   const gchar *p = text.data() + from;
   const gchar *end = text.data() + to;
   while (p < end) {
      if (!g_unichar_isspace(g_utf8_get_char(p))) {
         return false;
      }
      p = g_utf8_next_char(p);
   }
   return p == end;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string input(reinterpret_cast<const char *>(data), size);
   std::string trimmed = cui::TrimWhitespace(input);
   FUZZ_CHECK(trimmed.size() <= input.size());

   if (!g_utf8_validate(input.data(), static_cast<gssize>(input.size()), NULL)) {
      FUZZ_CHECK(trimmed == input);
      return 0;
   }
   FUZZ_CHECK(g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), NULL));
   FUZZ_CHECK(cui::TrimWhitespace(trimmed) == trimmed);
   if (!trimmed.empty()) {
      FUZZ_CHECK(!g_unichar_isspace(g_utf8_get_char(trimmed.data())));
      const gchar *last = g_utf8_find_prev_char(trimmed.data(), trimmed.data() + trimmed.size());
      FUZZ_CHECK(last != NULL && !g_unichar_isspace(g_utf8_get_char(last)));
   }
   /* The piece stands where the leading white space ends. */
   bool found = false;
   for (size_t at = input.find(trimmed); at != std::string::npos && !found;
        at = input.find(trimmed, at + 1)) {
      found = AllSpace(input, 0, at) && AllSpace(input, at + trimmed.size(), input.size());
   }
   FUZZ_CHECK(found);
   return 0;
}
