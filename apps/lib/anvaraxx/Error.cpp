/* Error.cpp --
 *    anvara::Error and the localized texts of API codes.
 */
#include <stdlib.h>

#include "anvaraxx/Error.h"

namespace anvara {

std::string
GetErrorText(AnvaraError code)
{
   char *text = Anvara_GetErrorText(code);
   std::string s = text != nullptr ? text : "";
   free(text);
   return s;
}


Error::Error(AnvaraError code)
   : cui::Error(GetErrorText(code)),
     code_(code)
{
}


Error::Error(const std::string &text)
   : cui::Error(text),
     code_(ANVARA_FAIL)
{
}

} // namespace anvara
