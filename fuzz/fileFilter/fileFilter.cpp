/* A listing filter from a client and a file name, both of any bytes:
 * the filter's expression always compiles, and it finds a name exactly
 * when the filter's pieces between its "*"s stand in the name in order. */
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vmhsUtil.h"

namespace {

bool
PiecesInOrder(const std::string &filter, const std::string &name)
{
   size_t at = 0, start = 0;
   for (;;) {
      size_t star = filter.find('*', start);
      std::string piece = filter.substr(start, star == std::string::npos
                                                  ? std::string::npos
                                                  : star - start);
      size_t hit = name.find(piece, at);
      if (hit == std::string::npos) {
         return false;
      }
      at = hit + piece.size();
      if (star == std::string::npos) {
         return true;
      }
      start = star + 1;
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* The filter up to the first NUL, the name after it. */
   const char *bytes = (const char *)data;
   const void *nul = memchr(bytes, '\0', size);
   size_t cut = nul != NULL ? (size_t)((const char *)nul - bytes) : size;
   if (cut > 512) {
      return 0;
   }
   std::string filter(bytes, cut);
   std::string name = nul != NULL ? std::string(bytes + cut + 1, size - cut - 1)
                                  : filter;
   name = name.substr(0, strnlen(name.c_str(), name.size()));

   std::string re = VMHSUtilFileFilterToRegex(filter.c_str());
   regex_t compiled;
   if (regcomp(&compiled, re.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
      abort();
   }
   bool found = regexec(&compiled, name.c_str(), 0, NULL, 0) == 0;
   regfree(&compiled);
   if (found != PiecesInOrder(filter, name)) {
      abort();
   }
   return 0;
}
