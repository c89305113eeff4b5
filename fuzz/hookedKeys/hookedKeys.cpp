/* The console's hooked-key list as the program writes it, of any bytes,
 * and a scan code (the first byte): the entry found is one of the list's
 * ";"-separated entries, and its number before the "," is the scan code. */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "standinPicture.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   unsigned scan = data[0];
   std::string list(reinterpret_cast<const char *>(data + 1), size - 1);
   std::string entry = standin::Picture::HookedEntry(list, scan);
   if (entry.empty()) {
      return 0;
   }
   std::string bounded = ";" + list + ";";
   if (bounded.find(";" + entry + ";") == std::string::npos) {
      abort();
   }
   char *rest = nullptr;
   unsigned long code = strtoul(entry.c_str(), &rest, 0);
   if (code != scan || rest == entry.c_str() || *rest != ',') {
      abort();
   }
   return 0;
}
