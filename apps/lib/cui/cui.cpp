/* cui.cpp --
 *    The core UI's process-wide registry and small services.
 */
#include "cui/cui.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>

#include <exception>

#include "cui/vm.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "str.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Holds the process-wide managers and the helpers that the models share. The setters store a bare
// pointer and free nothing, so ownership stays with the caller, and the getters return NULL until
// something is set. NewContext clones the default context, which must be set first. The Adapt
// functions bring database errors and cancellations into the one AbortSlot form: a flag and an
// error.
vmdbLayout::rpc::Mgr *gRpcMgr;
VMMgr *gVMMgr;
TeamMgr *gTeamMgr;
Prefs *gPrefs;
Host *gHost;
// Points at the caller's own RefPtr and takes no reference, so that RefPtr must outlive the calls
// to NewContext.
vmdb::RefPtr<vmdb::Context> *gDefaultContext;
OpenURLSlot gOpenURL = sigc::ptr_fun(&DefaultOpenURL);

} // namespace

void SetRpcMgr(vmdbLayout::rpc::Mgr *mgr) { gRpcMgr = mgr; }
vmdbLayout::rpc::Mgr *GetRpcMgr() { return gRpcMgr; }
void SetVMMgr(VMMgr *mgr) { gVMMgr = mgr; }
VMMgr *GetVMMgr() { return gVMMgr; }
void SetTeamMgr(TeamMgr *mgr) { gTeamMgr = mgr; }
TeamMgr *GetTeamMgr() { return gTeamMgr; }
void SetPrefs(Prefs *prefs) { gPrefs = prefs; }
Prefs *GetPrefs() { return gPrefs; }
void SetHost(Host *host) { gHost = host; }
Host *GetHost() { return gHost; }
void SetDefaultContext(vmdb::RefPtr<vmdb::Context> *ctx) { gDefaultContext = ctx; }
void SetOpenURLSlot(const OpenURLSlot &slot) { gOpenURL = slot; }


void
DefaultOpenURL(const std::string &)
{
   Panic("NOT_IMPLEMENTED %s:%d\n", "apps/lib/cui/cui", 853);
}


vmdb::RefPtr<vmdb::Context>
NewContext()
{
   vmdb::RefPtr<vmdb::Context> ctx = (*gDefaultContext)->Clone(9);
   /* The clone inherited the application's wait function: a model must
    * never block in it. */
   if (Vmdb_SetCtxParam(ctx->GetCtx(), VMDB_CTXPARAM_WAIT_FN, 0) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", "apps/lib/cui/cui", 381);
   }
   return ctx;
}


// Either result may be NULL when it is not wanted. The two C strings are allocated by
// File_GetPathName and freed here after copying.
void
SplitPath(const std::string &path, std::string *dir, std::string *base)
{
   char *d = NULL;
   char *b = NULL;
   File_GetPathName(path.c_str(), &d, &b);
   if (dir != NULL) {
      *dir = d != NULL ? d : "";
   }
   if (base != NULL) {
      *base = b != NULL ? b : "";
   }
   free(d);
   free(b);
}


std::string
GetDirName(const std::string &path)
{
   std::string dir;
   SplitPath(path, &dir, NULL);
   return dir;
}


std::string
GetBaseName(const std::string &path, bool stripExt)
{
   std::string base;
   SplitPath(path, NULL, &base);
   if (stripExt) {
      // Only the last extension goes: "disk.old.hvdk" becomes "disk.old". A name without a dot
      // stays whole.
      size_t dot = base.rfind('.');
      if (dot != std::string::npos) {
         base.erase(dot);
      }
   }
   return base;
}


// The buffer is allocated to fit, so long texts are not cut. Running out of memory panics, and
// callers need no check.
std::string
Format(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   size_t length = 0;
   char *buf = Str_Vasprintf(&length, fmt, args);
   va_end(args);
   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   std::string s(buf, length);
   free(buf);
   return s;
}


// Narrows [b, e) from both ends: "  a b " ends with b = 2 and e = 5, giving "a b". Text of spaces
// alone gives an empty string. The casts matter because isspace is undefined for negative char
// values.
std::string
Trim(const std::string &text)
{
   size_t b = 0;
   size_t e = text.size();
   while (b < e && isspace((unsigned char)text[b])) {
      b++;
   }
   while (e > b && isspace((unsigned char)text[e - 1])) {
      e--;
   }
   return text.substr(b, e - b);
}


// Msg_GetString hands over an allocated string, which is freed once copied.
std::string
Localize(const char *literal)
{
   char *text = Msg_GetString(literal);
   std::string s(text);
   free(text);
   return s;
}


namespace {

void
CallVmdbAbort(const vmdb::Error &e, AbortSlot onAbort)
{
   if (!onAbort.empty() && !onAbort.blocked()) {
      // The flag is true for a cancellation and for an error whose message was already displayed,
      // false for the rest.
      onAbort(e.GetCode() == VMDB_E_CANCELLED || e.GetCode() == VMDB_E_MSGDISPLAYED, e);
   }
}
} // namespace


// The returned slot holds its own copy of onAbort, and whether that is empty or blocked is tested
// when the error arrives, not here.
sigc::slot<void, const vmdb::Error &>
AdaptVmdbError(const AbortSlot &onAbort)
{
   return sigc::bind(sigc::ptr_fun(&CallVmdbAbort), onAbort);
}


void
OnCancelled(const AbortSlot &onAbort)
{
   if (!onAbort.empty() && !onAbort.blocked()) {
      onAbort(true, Error(Localize("@&!*@*@(msg.cui.cancelled)Operation cancelled.")));
   }
}


sigc::slot<void>
AdaptCancel(const AbortSlot &onAbort)
{
   return sigc::bind(sigc::ptr_fun(&OnCancelled), onAbort);
}


// Without a machine the plain power-on text is used; a pending or current suspend turns it into
// resume.
std::string
GetPowerOnTooltip(VM *vm)
{
   if (vm != NULL && (vm->GetSuspendState() == VM::ACTION_PENDING ||
                      vm->GetSuspendState() == VM::ACTION_CURRENT)) {
      return Localize("@&!*@*@(msg.cui.resume.tooltip.linux)Resume this virtual machine");
   }
   return Localize("@&!*@*@(msg.cui.powerOn.tooltip.linux)Power on this virtual machine");
}


// Speaks of the guest system when the operation is a soft one, else of the machine, as it also
// does for NULL. GetResetTooltip follows the same rule.
std::string
GetPowerOffTooltip(VM *vm)
{
   if (vm != NULL && vm->IsSoftPowerOp(VM::OP_POWER_OFF)) {
      return Localize("@&!*@*@(msg.cui.shutDown.tooltip.linux)Shut down this guest operating "
                      "system");
   }
   return Localize("@&!*@*@(msg.cui.powerOff.tooltip.linux)Power off this virtual machine");
}


std::string
GetSuspendTooltip()
{
   return Localize("@&!*@*@(msg.cui.suspend.tooltip.linux)Suspend this virtual machine");
}


std::string
GetResetTooltip(VM *vm)
{
   if (vm != NULL && vm->IsSoftPowerOp(VM::OP_RESET)) {
      return Localize("@&!*@*@(msg.cui.restart.tooltip.linux)Restart this guest operating "
                      "system");
   }
   return Localize("@&!*@*@(msg.cui.reset.tooltip.linux)Reset this virtual machine");
}


std::string
GetTeamPowerOffTooltip()
{
   return Localize("@&!*@*@(msg.cui.team.powerOff.tooltip.linux)Power off this team");
}


std::string
GetTeamSuspendTooltip()
{
   return Localize("@&!*@*@(msg.cui.team.suspend.tooltip.linux)Suspend this team");
}


std::string
GetTeamResetTooltip()
{
   return Localize("@&!*@*@(msg.cui.team.reset.tooltip.linux)Reset this team");
}

} // namespace cui


Guard::~Guard()
{
   // An exception leaving a destructor would end the program, so what the slot throws is logged
   // here. An empty or blocked slot is skipped.
   try {
      if (!slot_.empty() && !slot_.blocked()) {
         slot_();
      }
   } catch (const std::exception &e) {
      Warning("Guard: Uncaught exception: %s\n", e.what());
   } catch (...) {
      Warning("Guard: Uncaught exception.\n");
   }
}
