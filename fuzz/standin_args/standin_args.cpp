/* standin_args.cpp --
 *    The stand-ins' command line and environment switches: the input is
 *    split at NUL bytes into arguments, the last one also read as each
 *    switch text. Whatever is accepted must be what the host can have
 *    formed: a socket name that fits, a hexadecimal VM id, descriptor
 *    numbers and display protocol bits in range.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<std::string> args{"halvex-vmx"};
   std::string cur;
   for (size_t i = 0; i < size; i++) {
      if (data[i] == 0) {
         args.push_back(cur);
         cur.clear();
      } else {
         cur.push_back((char)data[i]);
      }
   }
   args.push_back(cur);
   std::vector<const char *> argv;
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }

   standin::VmxArgs out;
   std::string error;
   if (standin::ParseVmxArgs((int)argv.size(), argv.data(), &out, &error)) {
      if (out.socketPath.empty() || out.socketPath.size() > 107 ||
          out.vmId.empty() || out.vmId.size() > 16 ||
          strspn(out.vmId.c_str(), "0123456789abcdefABCDEF") !=
             out.vmId.size() ||
          out.cfgPath.empty()) {
         abort();
      }
   } else if (error.empty()) {
      abort();
   }

   /* The same arguments as the console helper's command line. */
   args[0] = "halvex-remotemks";
   argv.clear();
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }
   standin::MksArgs mks;
   if (standin::ParseMksArgs((int)argv.size(), argv.data(), &mks, &error)) {
      if (argv.size() != 10 || mks.pipeFd < 0 || mks.passFd < 0 ||
          mks.protocols < 0 || mks.protocols > 3 || mks.vmId.empty() ||
          mks.vmId.size() > 16 ||
          strspn(mks.vmId.c_str(), "0123456789abcdefABCDEF") !=
             mks.vmId.size()) {
         abort();
      }
   } else if (error.empty()) {
      abort();
   }

   std::map<std::string, std::string> fields;
   if (standin::ParseFields(cur, &fields)) {
      for (const auto &kv : fields) {
         if (kv.first.empty() || kv.first.find(';') != std::string::npos) {
            abort();
         }
      }
   }
   /* And as the compatibility client's command line. */
   args[0] = "halvex-compat";
   argv.clear();
   for (const std::string &a : args) {
      argv.push_back(a.c_str());
   }
   standin::CompatArgs compat;
   if (standin::ParseCompatArgs((int)argv.size(), argv.data(), &compat,
                                &error)) {
      if ((argv.size() != 7 && argv.size() != 9) || compat.pipeFd < 0 ||
          compat.serviceFd < 0 || compat.hostId.size() != 16 ||
          compat.hostName.empty() ||
          compat.hostName.find('/') != std::string::npos ||
          (argv.size() == 9) != !compat.vmId.empty() ||
          compat.vmId.find('/') != std::string::npos ||
          (argv.size() == 9 && compat.cfgPath[0] != '/')) {
         abort();
      }
   } else if (error.empty()) {
      abort();
   }

   /* The whole input as a legacy host's description of itself. */
   std::vector<standin::LegacyVm> legacy;
   if (standin::ParseLegacyHost(std::string((const char *)data, size),
                                &legacy, &error)) {
      if (legacy.size() > 64) {
         abort();
      }
      for (const standin::LegacyVm &v : legacy) {
         if (v.id.empty() || v.id.size() > 16 || v.cfgPath.empty() ||
             v.cfgPath[0] != '/' ||
             strspn(v.id.c_str(), "0123456789abcdefABCDEF") != v.id.size()) {
            abort();
         }
      }
   } else if (!legacy.empty() || error.empty()) {
      abort();
   }

   std::string a, b;
   std::vector<std::string> choices;
   if (standin::ParseError(cur, &a, &b) && a.empty()) {
      abort();
   }
   if (standin::ParseQuestion(cur, &a, &choices)) {
      if (a.empty() || choices.empty()) {
         abort();
      }
      for (const std::string &c : choices) {
         if (c.empty()) {
            abort();
         }
      }
   }
   standin::Mode mode;
   (void)standin::ParseMode(cur.c_str(), &mode);
   int ms = standin::ParseMillis(cur.c_str(), -1);
   if (ms != -1 && (ms < 1 || ms > 86400000)) {
      abort();
   }
   return 0;
}
