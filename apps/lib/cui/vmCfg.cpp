/* vmCfg.cpp --
 *    The VM's configuration state: the readers of what the host services
 *    mirror from the configuration file, the answers derived from them,
 *    and the single-setting writers, each one setCfgState command that
 *    the host services apply only at the generation it was prepared from.
 */
#include "cui/vm.h"

#include "cui/Guarded.h"
#include "cui/guestOSInfo.h"
#include "cui/host.h"
#include "log.h"
#include "vmPrivate.h"

namespace cui {

namespace {

// Adapts the command's done signal to a slot without arguments: the finished command is dropped,
// so nothing it returns reaches the caller.
void
CfgStateDone(vmdbLayout::rpc::Cmd, const sigc::slot<void> &onDone)
{
   RunGuarded("cui::VM setCfgState", [&] { onDone(); });
}

} // namespace


// Puts all inputs into one command, each under val/, and submits it. The outcome comes through the
// two slots: onDone once the command is done, onAbort on its error. A vmdb::Error thrown while the
// command is built or submitted goes to onAbort as well, so callers need no catch for it.
void
SendCfgState(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &vmPath,
             const CfgInputs &inputs, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   try {
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(vmPath + "cmd/##/", "setCfgState");
      for (const auto &input : inputs) {
         cmd.In("val/" + input.first) = input.second;
      }
      // The generation is read while the command is built, so it vouches for the state at this
      // moment, not for an earlier one from which the caller derived its inputs.
      cmd.In("val/generationNo/") =
         static_cast<std::string>(ctx["vmx/cfgState/val/generationNo/"]);
      // Both signals are connected before Submit, so that no answer can come ahead of its handler.
      cmd->done.connect(sigc::bind(sigc::ptr_fun(&CfgStateDone), onDone));
      cmd->error.connect(Guarded("cui::VM setCfgState", AdaptVmdbError(onAbort)));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      // Here onAbort runs before SendCfgState returns; a caller must be ready for it during the
      // call.
      RunGuarded("cui::VM setCfgState", [&] { onAbort(false, e); });
   }
}


// Like the readers below that return a node directly, this asks the database on each call. After
// SetName the old name is returned until the new value is mirrored there.
std::string
VM::GetName()
{
   return ctx_["vmx/cfgState/val/name/"];
}

std::string
VM::GetAnnotation()
{
   return ctx_["vmx/cfgState/val/annotation/"];
}

std::string
VM::GetRedoLogDir()
{
   return ctx_["vmx/cfgState/val/opt/redoLogDir/"];
}

std::string
VM::GetLogFileName()
{
   return ctx_["vmx/logFilename/"];
}

std::string
VM::GetCfgStatus()
{
   return ctx_["cfgStatus/"];
}

bool
VM::IsTemplate()
{
   return ctx_["vmx/cfgState/val/opt/templateVM"];
}

bool
VM::IsReadOnlyCfg()
{
   return ctx_["vmx/readOnlyCfg/"];
}

bool
VM::IsUndoPointDisabled()
{
   return ctx_["vmx/cfgState/val/undopoint/disabled/"];
}

bool
VM::GetRunWithDebugInfo()
{
   return ctx_["vmx/cfgState/val/opt/runWithDebugInfo/"];
}

bool
VM::GetDisableAcceleration()
{
   return ctx_["vmx/cfgState/val/opt/disableAcceleration/"];
}

bool
VM::GetLogVmSample()
{
   return ctx_["vmx/cfgState/val/opt/logVmSample/"];
}

bool
VM::IsGuiRestricted()
{
   return ctx_["vmx/cfgState/val/opt/guiRestricted/"];
}

bool
VM::GetPowerOnAtStartup()
{
   return ctx_["vmx/cfgState/val/opt/powerOnAtStartup/"];
}

bool
VM::GetFullScreenAtPowerOn()
{
   return ctx_["vmx/cfgState/val/opt/fullScreenAtPowerOn/"];
}

bool
VM::GetExitAtPowerOff()
{
   return ctx_["vmx/cfgState/val/opt/exitAtPowerOff/"];
}

bool
VM::GetLegacyRepeatableResume()
{
   return ctx_["vmx/cfgState/val/opt/legacyRepeatableResume/"];
}

bool
VM::IsInVMTeam()
{
   return ctx_["vmx/cfgState/val/inVMTeam/"];
}

int
VM::GetMemTrimRate()
{
   return ctx_["vmx/cfgState/val/opt/memTrimRate/"];
}

int
VM::GetHwVersion()
{
   return ctx_["vmx/hwVersion/"];
}


// Maps the action's text to a number. A text not listed here ends in Panic, so a new action needs
// its branch before a configuration may hold it.
int
VM::GetUndoPointAction()
{
   vmdb::ProxyContext action = ctx_["vmx/cfgState/val/undopoint/action/"];
   if (action == "default") {
      return 0;
   }
   if (action == "prompt") {
      return 5;
   }
   if (action == "autoRevert") {
      return 2;
   }
   if (action == "autoCommit") {
      // The one answer that depends on the configuration version: 7 gives 3, 6 gives 4. The
      // initial -1, held until OnCfgVersionChanged has run, gives 4 too.
      return cfgVersion_ > 6 ? 3 : 4;
   }
   if (action == "keep") {
      return 1;
   }
   Panic("NOT_REACHED %s:%d\n", kVmSource, __LINE__);
}


/*
 * 0 for the hard forms, 1 for "none" (autostart) and the soft forms
 * (autostop). The schema also allows "softpoweron", "suspend" and
 * "softsuspend"; a configuration file may hold them, so they are
 * answered, not stopped on.
 */
int
VM::GetAutoStartStop(int which)
{
   if (which != 0 && which != 1) {
      Panic("NOT_REACHED %s:%d\n", kVmSource, __LINE__);
   }
   std::string text =
      ctx_[std::string("vmx/cfgState/val/") + (which == 0 ? "autostart" : "autostop") + "/"];
   // Only "none" counts for autostart: "softpoweron" gives 0 despite its prefix.
   if (which == 0) {
      return text == "none" ? 1 : 0;
   }
   // "softsuspend" gives 1, "suspend" 0. A text shorter than four characters, even an empty one,
   // compares unequal and gives 0.
   return text.compare(0, 4, "soft") == 0 ? 1 : 0;
}


std::string
VM::GetGuestOS()
{
   // While the node is unset, the key last read is returned, so guestOSKey_ is overwritten only
   // from a set node.
   vmdb::ProxyContext node = ctx_["vmx/cfgState/val/guestOS/"];
   if (node.IsSet()) {
      guestOSKey_ = static_cast<std::string>(node);
   }
   return guestOSKey_;
}


/* A host without even the "other" record (a version with no published
 * table, a failed read) says so to the caller rather than ending the
 * program on a file's version. */
GuestOSInfo
VM::GetGuestOSRecord()
{
   int version = cfgVersion_;
   try {
      return host_->GetGuestOSInfo(GetGuestOS(), version);
   } catch (const Error &) {
   }
   // The first failure is passed over silently because "other" may still answer; only a second one
   // is logged and thrown on.
   try {
      return host_->GetGuestOSInfo("other", version);
   } catch (const Error &e) {
      Warning("cui::VM::GetGuestOSRecord: %s\n", e.what());
      throw;
   }
}


// Unlike GetGuestOSRecord, a failed lookup does not try "other": the raw key serves as the name,
// and the lookup's Error stays here.
std::string
VM::GetGuestOSName()
{
   std::string key = GetGuestOS();
   try {
      return host_->GetGuestOSInfo(key, cfgVersion_).name;
   } catch (const Error &e) {
      Warning("Failed to retrieve guest OS name: %s\n", e.what());
      return key;
   }
}


std::string
VM::GetExtendedConfigPath()
{
   std::string file = ctx_["vmx/cfgState/val/extendedConfigFile/"];
   if (file.empty() || host_->IsAbsolutePath(file)) {
      return file;
   }
   std::string cfgPath = ctx_["cfgPath/"];
   // find_last_of takes the root path as a set of characters, and the cut falls after the last of
   // them. With a root of "/", "/vm/a/a.vmx" is cut at 5 and gives "/vm/a/" before the file name.
   // If none is found, the name is returned bare.
   size_t cut = cfgPath.find_last_of(host_->GetRootPath());
   return (cut == std::string::npos ? std::string() : cfgPath.substr(0, cut + 1)) + file;
}


// One child under cloneOf is enough; its contents are not read.
bool
VM::IsClone()
{
   return ctx_["snapshot/cloneOf/#"].Iterate().IsValid();
}


// Nothing is changed locally: nameChanged follows from the watch on the name's node once the
// database holds the new value.
void
VM::SetName(const std::string &name, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   SendCfgState(ctx_, path_, {{"name/", name}}, onAbort, onDone);
}

void
VM::SetAnnotation(const std::string &annotation, const AbortSlot &onAbort,
                  const DoneSlot &onDone)
{
   SendCfgState(ctx_, path_, {{"annotation/", annotation}}, onAbort, onDone);
}

void
VM::SetGuestOS(const std::string &key, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   SendCfgState(ctx_, path_, {{"guestOS/", key}}, onAbort, onDone);
}

// Only the record's key is sent; its other fields are ignored.
void
VM::SetGuestOS(const GuestOSInfo &record, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   SetGuestOS(record.key, onAbort, onDone);
}

void
VM::ClearInVMTeam(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   SendCfgState(ctx_, path_, {{"inVMTeam/", Value(false)}}, onAbort, onDone);
}

void
VM::ClearStartupOptions(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   const std::string no = Value(false);
   // The three options share one command and one generation. Sent separately, the first one
   // applied could leave the others with an outdated generation.
   SendCfgState(ctx_, path_,
                {{"opt/powerOnAtStartup/", no},
                 {"opt/fullScreenAtPowerOn/", no},
                 {"opt/exitAtPowerOff/", no}},
                onAbort, onDone);
}

} // namespace cui
