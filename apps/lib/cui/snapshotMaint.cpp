/* snapshotMaint.cpp --
 *    The upkeep commands of a VM's snapshots: deleting (a question, the
 *    removal, then the clean-up of the files left behind), renaming, the
 *    screenshot kept with a snapshot, the clean-up on its own, and the
 *    list of recently used snapshots. Each is one command on the VM's
 *    "cmd/##/" that the host services carry out; the steps are bound to
 *    the tree, so a tree that goes away drops what is pending.
 */
#include "cui/snapshotTree.h"

#include <algorithm>
#include <set>
#include <vector>

#include <sigc++/adaptors/track_obj.h>

#include "cui/CmdProgressMgr.h"
#include "cui/Confirm.h"
#include "cui/vm.h"
#include "log.h"
#include "snapshotPrivate.h"

namespace cui {

namespace {

// Every operation here follows one pattern: build a command on the VM, fill its input, connect the
// handlers, then submit it and return, so results arrive later through slots. A deletion chains
// its steps by passing each one as the done slot of the step before, and the caller's abort slot
// goes to all of them. A vmdb::Error thrown while a command is being built goes to the same abort
// handler, under the same label, as a failure of the running command. The tree is read only to
// word the question; the commands carry snapshot UIDs, not node pointers.
const char kHintDelete[] = "diri.deleteSnapshot";

/* Log() takes at most this much at once; a longer line goes in parts. */
const size_t kLogPiece = 4000;

} // namespace


// Each call adds a new element to the array, so a caller that fills several fields must keep the
// returned string and not call again per field. The trailing slash is ensured because callers
// append relative names such as "snapshotUID/" directly; without it the index and the name would
// run together.
std::string
NewCmdElement(const vmdbLayout::rpc::Cmd &cmd, const std::string &array)
{
   std::string element = cmd.In(array).NewArrayIndex();
   if (element.empty() || element.back() != '/') {
      element += "/";
   }
   return element;
}


// The chain is built from its end: consolidate wraps the caller's onDone, and remove takes
// consolidate as its own onDone. The caller's onAbort may therefore come from the question, the
// removal or the clean-up, and in the last case the snapshots are already gone. onProgress follows
// the removal only.
void
SnapshotTree::DeleteSnapshots(const std::list<int> &uids, bool recursive, bool confirm,
                              const AbortSlot &onAbort, const DoneSlot &onDone,
                              const IntSlot &onProgress)
{
   // confirm is bound as showProgress, so a deletion that was asked about also shows the
   // clean-up's progress. The final true suppresses the completion dialog, so onDone follows the
   // clean-up directly.
   DoneSlot consolidate =
      sigc::bind(sigc::mem_fun(*this, &SnapshotTree::Consolidate), confirm, onAbort, onDone,
                 IntSlot(), true);
   DoneSlot remove = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::RemoveSnapshots), uids,
                                recursive, onAbort, consolidate, onProgress);
   // On this path the UIDs are not looked up in the tree; they go to the command as given,
   // including duplicates and unknown ones.
   if (!confirm) {
      remove();
      return;
   }

   /* What the question names: each snapshot once, in the order found. */
   std::vector<Snapshot *> named;
   // The set only tests membership while the vector keeps the order. With UIDs 1 and 2, recursive,
   // and 2 a child of 1, the first pass names both and the second adds nothing, so the question
   // counts 2 and not 3.
   std::set<Snapshot *> seen;
   auto keep = [&](Snapshot *s) {
      if (seen.insert(s).second) {
         named.push_back(s);
      }
   };
   for (int uid : uids) {
      Snapshot *s = FindByUID(uid);
      if (s == NULL) {
         continue;
      }
      keep(s);
      if (recursive) {
         for (Snapshot *d : s->GetDescendants()) {
            keep(d);
         }
      }
   }
   // With none of the UIDs in the tree there is nothing to ask about: this counts as done, not as
   // an abort, and neither removal nor clean-up is sent.
   if (named.empty()) {
      onDone();
      return;
   }

   std::string hint = kHintDelete;
   std::string text;
   if (named.size() == 1) {
      Snapshot *s = named.front();
      if (s->HasClones()) {
         /* Losing linked machines is always asked about. */
         hint.clear();
         text = Format(Localize("@&!*@*@(msg.cui.SnapshotTree.DeleteLockedSnapshot)You have "
                                "selected a snapshot that has linked virtual machines "
                                "dependent upon it. Deleting this snapshot will destroy the "
                                "linked virtual machines and you will no longer be able to "
                                "use them.\n\nVirtual machines linked to this snapshot:\n%s\n"
                                "Are you sure you want to delete this snapshot?").c_str(),
                       s->GetClonesText().c_str());
      } else {
         text = Format(Localize("@&!*@*@(msg.cui.SnapshotTree.Delete)Are you sure you want to "
                                "delete snapshot \"%s\"?").c_str(),
                       s->GetDisplayName().c_str());
      }
   } else {
      // GetClonesText ends each clone with a newline, so this text stays empty only when no named
      // snapshot has clones, which is what picks the wording below.
      std::string clones;
      for (Snapshot *s : named) {
         if (s->HasClones()) {
            clones += s->GetClonesText();
         }
      }
      // With recursive set this includes the descendants, so it can exceed the number of UIDs
      // passed in.
      unsigned count = static_cast<unsigned>(named.size());
      if (clones.empty()) {
         text = Format(Localize("@&!*@*@(msg.cui.SnapshotTree.DeleteMultiple)Are you sure you "
                                "want to delete these %u snapshots?").c_str(),
                       count);
      } else {
         hint.clear();
         text = Format(Localize("@&!*@*@(msg.cui.SnapshotTree.DeleteMultipleWithClones)You "
                                "have selected a set of snapshots that has linked virtual "
                                "machines dependent upon it. Deleting these snapshots will "
                                "destroy the linked virtual machines and you will no longer "
                                "be able to use them.\n\nVirtual machines linked to these "
                                "snapshots:\n%s\nAre you sure you want to delete these %u "
                                "snapshots?").c_str(),
                       clones.c_str(), count);
      }
   }

   Confirm *question = new Confirm(hint, vm_->GetDlgMgr(), text, YesNoChoices, 0);
   // onAbort belongs to the caller and has no tie of its own to this tree; track_obj adds one, so
   // an answer given after the tree is gone does not reach it.
   question->no.connect(sigc::track_obj(AdaptCancel(onAbort), *this));
   question->yes.connect(remove);
   question->Ask();
}


void
SnapshotTree::DeleteSnapshot(int uid, bool recursive, bool confirm, const AbortSlot &onAbort,
                             const DoneSlot &onDone, const IntSlot &onProgress)
{
   // The list constructor takes a count and a value: one element holding uid.
   DeleteSnapshots(std::list<int>(1, uid), recursive, confirm, onAbort, onDone, onProgress);
}


// All UIDs travel in one command, and recursive applies to the whole list. Descendants are not
// listed one by one; removeChildren asks for them.
void
SnapshotTree::RemoveSnapshots(const std::list<int> &uids, bool recursive,
                              const AbortSlot &onAbort, const DoneSlot &onDone,
                              const IntSlot &onProgress)
{
   try {
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "removeSnapshot");
      std::string line = "SnapshotTree: Deleting snapshots";
      for (int uid : uids) {
         cmd.In(NewCmdElement(cmd, "list/#/") + "snapshotUID/") = uid;
         line += Format(" %d", uid);
      }
      line += recursive ? "(recursive)\n" : "\n";
      // A line of 9500 characters is logged as 4000, 4000 and 1500, since substr stops at the end
      // of the string. Only the last piece carries the newline.
      for (size_t at = 0; at < line.size(); at += kLogPiece) {
         Log("%s", line.substr(at, kLogPiece).c_str());
      }
      cmd.In("removeChildren/") = recursive;
      cmd->done.connect(CmdDoneSlot("cui::SnapshotTree::RemoveSnapshots", onDone));
      cmd->error.connect(CmdErrorSlot("Delete", onAbort));
      cmd->progress.connect(CmdProgressSlot(onProgress));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      BuildFailed("Delete", e, onAbort);
   }
}


void
SnapshotTree::Consolidate(bool showProgress, const AbortSlot &onAbort, const DoneSlot &onDone,
                          const IntSlot &onProgress, bool suppressCompletionMessage)
{
   Log("SnapshotTree: Consolidating\n");
   try {
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "snapshotConsolidate");
      // OnConsolidated takes no command, so hide drops that argument. The dialog flag needs both
      // conditions: a deletion with a question gives true && !true, hence no dialog.
      cmd->done.connect(sigc::hide(
         Guarded("cui::SnapshotTree::OnConsolidated",
                 sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnConsolidated),
                            showProgress && !suppressCompletionMessage, onDone),
                 onAbort)));
      cmd->error.connect(CmdErrorSlot("Consolidate", onAbort));
      cmd->progress.connect(CmdProgressSlot(onProgress));
      if (showProgress) {
         vm_->GetCmdProgressMgr()->Track(
            cmd, Localize("@&!*@*@(msg.cui.SnapshotTree.Consolidate)Cleaning up deleted "
                          "files..."));
      }
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      BuildFailed("Consolidate", e, onAbort);
   }
}


// onDone runs either at once or, with the dialog, from its destroyed signal, after this method has
// returned.
void
SnapshotTree::OnConsolidated(bool showCompletionMessage, const DoneSlot &onDone)
{
   Log("SnapshotTree: Consolidation succeeded.\n");
   if (!showCompletionMessage) {
      onDone();
      return;
   }
   /* Success is told once the user has read it. */
   DlgInfo *dlg = vm_->GetDlgMgr()->CreateInfoDlg(
      Localize("@&!*@*@(msg.cui.SnapshotTree.Consolidate.Done)Snapshot consolidation "
               "complete."),
      "");
   dlg->destroyed.connect(onDone);
}


// A blank name throws straight to the caller, before the try block, and onAbort is not called; a
// database error while building goes to onAbort instead. Trimming serves the test only: the name
// is sent with its spaces.
void
SnapshotTree::SetSnapshotInfo(int uid, const std::string &name, const std::string &description,
                              const AbortSlot &onAbort, const DoneSlot &onDone)
{
   if (TrimWhitespace(name).empty()) {
      throw Error(Localize("@&!*@*@(msg.cui.SnapshotTree.Take.InvalidName)Invalid snapshot "
                           "name."));
   }
   try {
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "snapshotSetInfo");
      cmd.In("snapshotUID/") = uid;
      cmd.In("displayName/") = name;
      cmd.In("description/") = description;
      cmd->done.connect(CmdDoneSlot("cui::SnapshotTree::SetSnapshotInfo", onDone));
      cmd->error.connect(CmdErrorSlot("Rename", onAbort));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      BuildFailed("Rename", e, onAbort);
   }
}


void
SnapshotTree::GetScreenshot(int uid, const AbortSlot &onAbort, const BytesSlot &onScreenshot)
{
   try {
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "getScreenshot");
      // The value chosen here names the branch under "type/" that holds the UID on the next line.
      cmd.In("type/") = "snapshot";
      cmd.In("type/snapshot/snapshotUID/") = uid;
      // Unlike the other done handlers here, this one keeps the command argument, because the
      // image is read from the command's output.
      cmd->done.connect(Guarded("cui::SnapshotTree::OnScreenshotDone",
                                sigc::bind(sigc::mem_fun(*this,
                                                         &SnapshotTree::OnScreenshotDone),
                                           onScreenshot),
                                WrapErrorHandler("GetScreenshot", onAbort)));
      cmd->error.connect(CmdErrorSlot("GetScreenshot", onAbort));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      BuildFailed("GetScreenshot", e, onAbort);
   }
}


void
SnapshotTree::OnScreenshotDone(vmdbLayout::rpc::Cmd cmd, const BytesSlot &onScreenshot)
{
   onScreenshot(cmd.Out("data/").GetBinary());
}


// The whole list is rebuilt and sent: uid first, then the old entries in order without uid. With
// 5, 3, 8 and a limit of 3, using 8 gives 8, 5, 3, and using 9 gives 9, 5, 3.
void
SnapshotTree::SetMRU(int uid)
{
   try {
      int limit = GetMRUMaxItems();
      std::vector<int> order(1, uid);
      for (MRUIterator it = GetMRU(); it.IsValid(); ++it) {
         if (it.GetUID() != uid) {
            order.push_back(it.GetUID());
         }
      }
      // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
      // size. Taking the smaller size means resize only cuts and never pads with zeros.
      order.resize(std::min(order.size(), static_cast<size_t>(std::max(limit, 0))));
      vmdbLayout::rpc::Cmd cmd = NewVmCmd(vm_, "snapshotSetMRU");
      cmd.In("maxItems/") = limit;
      for (size_t i = 0; i < order.size(); i++) {
         std::string element = NewCmdElement(cmd, "item/#/");
         // The rank is written out as a field, 0 being the most recent, so the order does not rest
         // on the element names.
         cmd.In(element + "index/") = static_cast<int>(i);
         cmd.In(element + "snapshotUID/") = order[i];
      }
      /* Nobody waits for the list: a failure is only logged. */
      cmd->error.connect(CmdErrorSlot("Snapshot MRU", AbortSlot()));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      BuildFailed("Snapshot MRU", e, AbortSlot());
   }
}

} // namespace cui
