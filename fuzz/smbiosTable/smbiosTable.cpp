/* smbiosTable.cpp --
 *    Fuzzes the firmware table parser: the first byte picks a structure
 *    type, the rest is the structure table; every structure of that type
 *    has its string numbers looked up, and the entry-point scan runs over
 *    the same bytes.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "smbios.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   /* An exact-size copy so reads past the end are caught. */
   std::vector<uint8> table(data + 1, data + size);
   const uint8 *begin = table.data();
   const uint8 *end = begin + table.size();
   const uint8 *s = SMBIOS_FindStructure(begin, data[0], end);

   if (s != NULL) {
      for (unsigned n = 0; n < 8; n++) {
         const char *str = SMBIOS_GetString(s, (uint8)n, end);
         if (str != NULL) {
            (void)strlen(str);
         }
      }
   }
   (void)SMBIOS_FindEntryPoint(begin, table.size());
   return 0;
}
