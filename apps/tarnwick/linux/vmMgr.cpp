/* vmMgr.cpp --
 *    The program's VM manager: its factory and the checked open.
 */
#include "pevrel/vmMgr.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "cui/cui.h"
#include "pevrel/vm.h"
#include "vmdbError.h"
#include "vmdbLayout/Error.h"

namespace pevrel {

namespace {

const char kNoConfiguration[] = "The file is not a virtual machine configuration file";
const char kTooOld[] = "The virtual machine is too old. Only virtual machines created by "
                       "Brovane 4.x and 5.x, Qadmi Server 3.x, and Zell 1.x are supported";
const char kInTeam[] = "The virtual machine is a member of a team";
const char kNotFound[] = "The file does not exist";
const char kFolder[] = "The path is a folder, not a virtual machine configuration file";
const char kNotReadable[] = "The file cannot be read: %s";

/*
 * The reason a user can act on for a configuration host services did not
 * take. They name files they could not read or parse by one code alone,
 * "VMX file is corrupt", so the file itself tells which it was; their own
 * texts (a lock held elsewhere, an encrypted VM) stand.
 */
std::string
RefusalText(const std::string &cfgPath, const vmdb::Error &error)
{
   struct stat st;
   if (stat(cfgPath.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? kNotFound
                                                 : cui::Format(kNotReadable, strerror(errno));
   }
   if (S_ISDIR(st.st_mode)) {
      return kFolder;
   }
   if (!S_ISREG(st.st_mode)) {
      return kNoConfiguration;
   }
   if (access(cfgPath.c_str(), R_OK) != 0) {
      return cui::Format(kNotReadable, strerror(errno));
   }
   if (error.GetCode() == VMDB_E_VMXCORRUPT) {
      return kNoConfiguration;
   }
   /* Their texts end in a line break. */
   return cui::Trim(error.what());
}

} // namespace


cui::VM *
VMMgr::CreateVM(const std::string &vmPath, cui::Host *host)
{
   return new VM(GetContext(), GetClient(), vmPath, GetDlgMgr(), host);
}


VM *
VMMgr::OpenVM(const std::string &cfgPath, int flags, bool *created)
{
   cui::VM *opened = NULL;
   try {
      opened = cui::VMMgr::OpenVM(cfgPath, flags, created);
   } catch (const vmdb::Error &error) {
      throw cui::Error(RefusalText(cfgPath, error));
   }
   VM *vm = dynamic_cast<VM *>(opened);
   const char *refusal = NULL;
   int version = opened->GetCfgVersion();
   if (vm == NULL) {
      /* Built by another factory: not one this program can show. */
      refusal = kNoConfiguration;
   } else if (version <= 0) {
      /* No version at all (an empty file or a text of another kind), or
       * one that is no number (read as 0): the too-old text would
       * misname it. */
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
