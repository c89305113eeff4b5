/* vmMgr.cpp --
 *    The program's VM manager: its factory and the checked open.
 */
#include "pevrel/vmMgr.h"

#include <glib.h>

#include "cui/cui.h"
#include "pevrel/vm.h"

namespace pevrel {

namespace {

const char kNoConfiguration[] = "The file is not a virtual machine configuration file";
const char kTooOld[] = "The virtual machine is too old. Only virtual machines created by "
                       "Brovane 4.x and 5.x, Qadmi Server 3.x, and Zell 1.x are supported";
const char kInTeam[] = "The virtual machine is a member of a team";

} // namespace


cui::VM *
VMMgr::CreateVM(const std::string &vmPath, cui::Host *host)
{
   return new VM(GetContext(), GetClient(), vmPath, GetDlgMgr(), host);
}


VM *
VMMgr::OpenVM(const std::string &cfgPath, int flags, bool *created)
{
   cui::VM *opened = cui::VMMgr::OpenVM(cfgPath, flags, created);
   VM *vm = dynamic_cast<VM *>(opened);
   const char *refusal = NULL;
   int version = opened->GetCfgVersion();
   if (vm == NULL) {
      /* Built by another factory: not one this program can show. */
      refusal = kNoConfiguration;
   } else if (version < 0) {
      /* No version at all: an empty file or a text of another kind,
       * which the too-old text would misname. */
      refusal = kNoConfiguration;
   } else if (version < kMinCfgVersion) {
      refusal = kTooOld;
   } else if (vm->IsInVMTeam()) {
      refusal = kInTeam;
   }
   if (refusal != NULL) {
      /* Host services let go of the file and its lock before the user
       * hears of it; the object goes with them. */
      ReleaseVM(opened);
      throw cui::Error(refusal);
   }
   return vm;
}


std::string
ShowableText(const std::string &text)
{
   if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), NULL)) {
      return text;
   }
   gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
   std::string result = valid;
   g_free(valid);
   return result;
}

} // namespace pevrel
