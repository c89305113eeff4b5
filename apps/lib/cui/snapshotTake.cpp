/* snapshotTake.cpp --
 *    The snapshot commands that change the VM: taking a snapshot (the VM
 *    held still first, then the snapshot, or the hold let go), going back
 *    to one (asked first when wanted, the private networks the VM may not
 *    use mended after it) and forking the running VM into new ones under
 *    free file names. A snapshot used moves to the front of the MRU list.
 */
#include "cui/snapshotTree.h"

#include <algorithm>

#include <sigc++/adaptors/track_obj.h>

#include "cui/Confirm.h"
#include "cui/host.h"
#include "log.h"
#include "preference.h"
#include "snapshotPrivate.h"

namespace cui {

namespace {

const char kInvalidName[] =
   "@&!*@*@(msg.cui.SnapshotTree.Take.InvalidName)Invalid snapshot name.";

/* The refusal text of a CanTakeSnapshot code. */
const char *
TakeRefusal(int code)
{
   switch (code) {
   case 3:
      return "@&!*@*@(msg.cui.SnapshotTree.Take.RawDiskErr)Snapshots cannot be taken for "
             "virtual machines with physical disks.";
   case 4:
      return "@&!*@*@(msg.cui.SnapshotTree.Take.IndepPowerErr)Snapshots cannot be taken for "
             "powered-on or suspended virtual machines that have independent disks.";
   default:
      return "@&!*@*@(msg.cui.SnapshotTree.Take.UnknownErr)Unknown error";
   }
}

const char *
PowerWord(int state)
{
   switch (state) {
   case VM::POWERED_ON:
      return "powered-on";
   case VM::POWERED_OFF:
      return "powered-off";
   case VM::SUSPENDED:
      return "suspended";
   default:
      return "power-state-unknown";
   }
}

/* The caller's error handler with the error a failed create kept. */
void
ReportKept(const AbortSlot &onAbort, const Error &error)
{
   onAbort(false, error);
}

void
ReportKeptDb(const AbortSlot &onAbort, const vmdb::Error &error)
{
   onAbort(false, error);
}

/* A slot that reports a copy of e, its database code kept. */
sigc::slot<void>
Reporting(const AbortSlot &onAbort, const Error &e)
{
   const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
   if (db != NULL) {
      return sigc::bind(sigc::ptr_fun(&ReportKeptDb), onAbort, *db);
   }
   return sigc::bind(sigc::ptr_fun(&ReportKept), onAbort, e);
}

void
CallWithType(const SnapshotTree::IntSlot &onDone, int type)
{
   onDone(type);
}

/* The revert stands without the mending, but the networks are not what
 * the caller is told: the failure goes to the log. */
void
MendingFailed(bool cancelled, const Error &error, int uid, const SnapshotTree::IntSlot &onDone,
              int type)
{
   if (!cancelled) {
      Warning("SnapshotTree: Networks after restoring snapshot %d not changed: %s\n", uid,
              error.what());
   }
   onDone(type);
}

} // namespace


void
SnapshotTree::BeginCreateSnapshot(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   try {
      int code = 0;
      if (!vm_->CanTakeSnapshot(&code)) {
         throw Error(Localize(TakeRefusal(code)));
      }
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "beginCreateSnapshot");
      cmd->done.connect(CmdDoneSlot("cui::SnapshotTree::BeginCreateSnapshot", onDone));
      cmd->error.connect(CmdErrorSlot("Stun", onAbort));
      cmd->Submit();
   } catch (const Error &e) {
      OnCommandError(false, e, "Stun", onAbort);
   }
}


/*
 * Whatever fails before the command is on its way leaves a begun
 * snapshot behind: it is let go first, and the failure told after.
 */
void
SnapshotTree::CreateSnapshot(const std::string &name, const std::string &description,
                             const AbortSlot &onAbort, const IntSlot &onDone,
                             const IntSlot &onProgress)
{
   try {
      Log("SnapshotTree: Taking %s snapshot\n", PowerWord(vm_->GetPowerState()));
      if (TrimWhitespace(name).empty()) {
         throw Error(Localize(kInvalidName));
      }
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "createSnapshot");
      cmd.In("displayName/") = name;
      cmd.In("description/") = description;
      cmd->done.connect(Guarded("cui::SnapshotTree::OnSnapshotCreated",
                                sigc::bind(sigc::mem_fun(*this,
                                                         &SnapshotTree::OnSnapshotCreated),
                                           onDone),
                                WrapErrorHandler("Take", onAbort)));
      cmd->error.connect(CmdErrorSlot("Take", onAbort));
      cmd->progress.connect(CmdProgressSlot(onProgress));
      cmd->Submit();
   } catch (const Error &e) {
      OnCommandError(false, e, "Take", AbortSlot());
      CancelCreateSnapshot(onAbort, Reporting(onAbort, e));
   }
}


void
SnapshotTree::OnSnapshotCreated(vmdbLayout::rpc::Cmd cmd, const IntSlot &onDone)
{
   int uid = cmd.Out("snapshotUID/");
   Log("SnapshotTree: Created snapshot %d\n", uid);
   SetMRU(uid);
   onDone(uid);
}


void
SnapshotTree::CancelCreateSnapshot(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "cancelCreateSnapshot");
   cmd->done.connect(CmdDoneSlot("cui::SnapshotTree::CancelCreateSnapshot", onDone));
   cmd->error.connect(CmdErrorSlot("Unstun", onAbort));
   cmd->Submit();
}


void
SnapshotTree::RevertToSnapshot(int uid, bool suppressPowerOn, bool confirm,
                               const AbortSlot &onAbort, const IntSlot &onDone,
                               const IntSlot &onProgress)
{
   if (!confirm) {
      DoRevertToSnapshot(uid, suppressPowerOn, onAbort, onDone, onProgress);
      return;
   }
   Snapshot *snapshot = FindByUID(uid);
   if (snapshot == NULL) {
      /* Gone since the caller looked, perhaps deleted by another user:
       * there is no name to ask about. */
      onAbort(false, Error(Localize("@&!*@*@(msg.cui.VM.error.snapshotNotFound)Snapshot not "
                                    "found. The selected snapshot may have been deleted by "
                                    "another user.")));
      return;
   }
   std::string text = Format(Localize("@&!*@*@(msg.snapshotRevert)By restoring this "
                                      "snapshot, the current state will be lost.\nDo you "
                                      "want to restore \"%s\"?").c_str(),
                             snapshot->GetDisplayName().c_str());
   Confirm *question = new Confirm("diri.restoreSnapshot", vm_->GetDlgMgr(), text,
                                   YesNoChoices, 0);
   question->no.connect(sigc::track_obj(AdaptCancel(onAbort), *this));
   question->yes.connect(sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoRevertToSnapshot),
                                    uid, suppressPowerOn, onAbort, onDone, onProgress));
   question->Ask();
}


void
SnapshotTree::DoRevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &onAbort,
                                 const IntSlot &onDone, const IntSlot &onProgress)
{
   Log("SnapshotTree: Restoring snapshot %d\n", uid);
   vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "revertToSnapshot");
   cmd.In("snapshotUID/") = uid;
   cmd.In("suppressPowerOn/") = suppressPowerOn;
   cmd->done.connect(Guarded("cui::SnapshotTree::OnSnapshotReverted",
                             sigc::bind(sigc::mem_fun(*this,
                                                      &SnapshotTree::OnSnapshotReverted),
                                        uid, onDone),
                             WrapErrorHandler("Restore", onAbort)));
   cmd->error.connect(CmdErrorSlot("Restore", onAbort));
   cmd->progress.connect(CmdProgressSlot(onProgress));
   cmd->Submit();
}


/*
 * The restored configuration may name private networks the VM may not
 * use; they are mended before the caller hears of the revert, which
 * stands whether or not the mending works.
 */
void
SnapshotTree::OnSnapshotReverted(vmdbLayout::rpc::Cmd cmd, int uid, const IntSlot &onDone)
{
   std::string text = cmd.Out("snapshotType/");
   Log("SnapshotTree: Restored snapshot %d (%s)\n", uid, text.c_str());
   int type = SnapshotTypeOf(text);
   SetMRU(uid);
   std::vector<std::string> allowed;
   vm_->DetachForeignPvnNics(allowed,
                             sigc::bind(sigc::ptr_fun(&MendingFailed), uid, onDone, type),
                             sigc::bind(sigc::ptr_fun(&CallWithType), onDone, type));
}


void
SnapshotTree::Fork(unsigned count, const AbortSlot &onAbort, const PathsSlot &onDone,
                   const IntSlot &onProgress)
{
   if (vm_->GetPowerState() != VM::POWERED_ON) {
      OnCommandError(false,
                     Error(Localize("@&!*@*@(msg.msg.cui.SnapshotTree.Fork.PowerErr)Forking "
                                    "only works for running virtual machines.")),
                     "Fork", onAbort);
      return;
   }
   Log("SnapshotTree: forking in powered on state\n");
   vm_->GetHost()->ListDirectory(
      GetDirName(vm_->GetCfgPath()), "",
      sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoFork), count, onAbort, onDone,
                 onProgress),
      AdaptVmdbError(onAbort));
}


void
SnapshotTree::DoFork(const std::list<std::string> &listing, unsigned count,
                     const AbortSlot &onAbort, const PathsSlot &onDone,
                     const IntSlot &onProgress)
{
   try {
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "snapshotFork");
      cmd.In("disconnectRemovable/") =
         static_cast<bool>(Preference_GetBool(FALSE, "vmfork.disconnectRemovable"));
      std::string dir = GetDirName(vm_->GetCfgPath()) + vm_->GetHost()->GetRootPath();
      std::list<std::string> paths;
      unsigned n = 0;
      for (unsigned i = 0; i < count; i++) {
         std::string element = NewCmdElement(cmd, "clones/#/");
         std::string file;
         do {
            n++;
            file = Format("fork-%u.cfg", n);
         } while (std::find(listing.begin(), listing.end(), file) != listing.end());
         cmd.In(element + "displayName/") = Format("Clone %u", n);
         cmd.In(element + "cfgFile/") = dir + file;
         paths.push_back(dir + file);
      }
      cmd->done.connect(Guarded("cui::SnapshotTree::OnForked",
                                sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnForked),
                                           onDone, paths),
                                WrapErrorHandler("Fork", onAbort)));
      cmd->error.connect(CmdErrorSlot("Fork", onAbort));
      cmd->progress.connect(CmdProgressSlot(onProgress));
      cmd->Submit();
   } catch (const Error &e) {
      OnCommandError(false, e, "Fork", onAbort);
   }
}


void
SnapshotTree::OnForked(vmdbLayout::rpc::Cmd cmd, const PathsSlot &onDone,
                       const std::list<std::string> &paths)
{
   int uid = cmd.Out("snapshotUID/");
   Log("SnapshotTree: Forked VM using new snapshot %d\n", uid);
   SetMRU(uid);
   onDone(paths);
}

} // namespace cui
