/* ostrel_config.cpp --
 *    The daemon's configuration reader on any file: every section and
 *    entry iterates with a non-empty key, lookups of those keys end, the
 *    start-up check of the whole file ends with 0 or a refusal's exit
 *    code, and the settings that only read numbers and flags load.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "fuzzCheck.h"
#include "nat.h"
#include "natConfig.h"

namespace {

std::string dir;

void
CheckSection(const char *name)
{
   NatConfigSection *sect = NatConfig_OpenSection(name);
   if (sect == NULL) {
      return;
   }
   char *key;
   char *value;
   for (int i = 0; i < 256 && (key = NatConfig_NextEntry(sect, &value)) != NULL; i++) {
      /* A key is what stands before the first separator, never empty. */
      FUZZ_CHECK(value != NULL && key[0] != '\0');
      FUZZ_CHECK(strpbrk(key, "=:\n") == NULL);
      free(NatConfig_GetString(name, key));
      NatConfig_GetInt(name, key, 7);
      free(key);
      free(value);
   }
   NatConfig_CloseSection(sect);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   std::string tmpl = ScratchBase() + "/fuzz_natconf.XXXXXX";
   FUZZ_CHECK(mkdtemp(&tmpl[0]) != NULL);
   dir = tmpl.c_str();
   Nat_InitSettings("ostrel");
   free(natConfigPath);
   natConfigPath = strdup((dir + "/nat.conf").c_str());
   atexit([] {
      unlink(natConfigPath);
      rmdir(dir.c_str());
   });
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   {
      std::ofstream out(natConfigPath, std::ios::binary | std::ios::trunc);
      out.write((const char *)data, (std::streamsize)size);
   }
   std::set<std::string> names;
   NatConfigSection *iter = NatConfig_OpenSections();
   if (iter != NULL) {
      char *name;
      for (int i = 0; i < 64 && (name = NatConfig_NextSection(iter)) != NULL; i++) {
         names.insert(name);
         free(name);
      }
      NatConfig_CloseSections(iter);
   }
   for (const std::string &name : names) {
      CheckSection(name.c_str());
   }
   int code = NatConfig_Check();
   FUZZ_CHECK(code == 0 || (code >= 105 && code <= 131));
   NatConfig_LoadFlags();
   NatConfig_LoadTCP();
   NatConfig_LoadUDP();
   uint8 mac[6];
   NatConfig_GetNatMAC(mac);
   return 0;
}
