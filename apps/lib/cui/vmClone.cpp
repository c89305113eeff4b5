/* vmClone.cpp --
 *    Whether the VM or one of its snapshots can be cloned, the message of
 *    each refusal, the VMs this one is a linked clone of, and the clone
 *    itself: the missing-file check, for a linked clone of the current
 *    state a snapshot taken to link to, then the host services' clone.
 *    Each step is bound to the VM as a tracked receiver, so a VM that
 *    goes drops the steps still to come.
 */
#include "cui/vm.h"

#include "cui/Guarded.h"
#include "cui/snapshot.h"
#include "cui/snapshotTree.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

/* The line the bad-kind stop has always named. */
const int kBadKindLine = 4440;

// GetErrorText falls back to this text for a code its table has no entry for, whether negative or
// too large.
const char kUnknownError[] = "@&!*@*@(msg.cui.VM.error.unknown)Unknown error.";

// Clone hands this text, localized, to CheckMissingFiles.
const char kClonePrompt[] =
   "@&!*@*@(msg.cui.VM.missingFile.clonePrompt)This file is required to clone this virtual "
   "machine.  If this file was moved, please provide its new location.";

// CanClone treats a kind other than these two as not linked, while DoClone accepts exactly these
// two and panics on the rest.
enum { KIND_LINKED = 0, KIND_FULL = 1 };

// Stores the result when the caller gave a place for it and turns it into the answer, true just
// for 0. Each exit of CanClone goes through here, so the code and the returned bool cannot
// disagree.
bool
Report(int result, int *code)
{
   if (code != NULL) {
      *code = result;
   }
   return result == 0;
}

} // namespace


// The code is the index into the table, so an entry's position is part of the contract with
// CanClone: a text inserted in the middle would shift the message of each later code. The entries
// run from 0 to 12; the 13 that CanClone can report lies one past the end and so yields the
// unknown error.
std::string
VM::GetErrorText(int code)
{
   static const char *const kTexts[] = {
      "",
      "@&!*@*@(msg.cui.VM.error.snapshotsDisabled)Snapshots are disabled.",
      "@&!*@*@(msg.cui.VM.error.snapshotNotFound)Snapshot not found. The selected snapshot may "
      "have been deleted by another user.",
      "@&!*@*@(msg.cui.VM.error.snapshotRawDisk)Snapshots cannot be used with virtual machines "
      "that have raw disks.",
      "@&!*@*@(msg.cui.VM.error.snapshotIndepPower)Snapshots cannot be taken of virtual machines "
      "with independent disks while they are running or suspended.",
      "@&!*@*@(msg.cui.VM.error.snapshotReadOnly)Snapshots cannot be taken of virtual machines "
      "that are read-only.",
      "@&!*@*@(msg.cui.VM.error.cloneSnapshotsDisabled)Snapshots must be enabled to create a "
      "linked clone.",
      "@&!*@*@(msg.cui.VM.error.cloneRawDisk)You cannot make a clone of a virtual machine with a "
      "physical disk.",
      "@&!*@*@(msg.cui.VM.error.cloneLegacy)You cannot make a clone of a legacy virtual machine.",
      "@&!*@*@(msg.cui.VM.error.cloneIndepDisk)You cannot make a linked clone of a virtual "
      "machine or snapshot with an independent disk.",
      "@&!*@*@(msg.cui.VM.error.clonePower)You cannot make a clone of a virtual machine or "
      "snapshot that is powered-on or suspended.",
      "@&!*@*@(msg.cui.VM.error.cloneTemplateYAH)This virtual machine is a template. It can be "
      "cloned only from an existing snapshot.",
      "@&!*@*@(msg.cui.VM.error.cloneTemplateReadOnly)This virtual machine is read-only. You "
      "must set it as a template to create clones from it.",
   };
   // Success has no message, and its empty text does not go through Localize.
   if (code == 0) {
      return "";
   }
   if (code < 0 || code >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) {
      return Localize(kUnknownError);
   }
   return Localize(kTexts[code]);
}


// Collects the cfgFile/ value of each child of snapshot/cloneOf/#/, in the order of iteration.
// Without children the result is an empty vector.
std::vector<std::string>
VM::GetCloneOf()
{
   std::vector<std::string> files;
   for (vmdb::ChildIterator it = ctx_["snapshot/cloneOf/#/"].Iterate(); it.IsValid();
        it.Next()) {
      // The path gets a closing slash if it lacks one, because cfgFile/ is appended directly and
      // would otherwise run into the last component.
      std::string elem = ctx_->GetAbsPath(it.GetPath());
      if (!elem.empty() && elem.back() != '/') {
         elem += "/";
      }
      files.push_back(ctx_[elem + "cfgFile/"]);
   }
   return files;
}


// A snapshotUID of 0 asks about the current state, any other value about that snapshot. The checks
// stop at the first refusal, so their order decides which message the user sees when several
// apply.
bool
VM::CanClone(int snapshotUID, int kind, int *code)
{
   if (snapshotTree_ == NULL || !snapshotTree_->IsSupported()) {
      return Report(8, code);
   }
   // A read-only machine passes if it is a template.
   if (IsReadOnlyCfg() && !IsTemplate()) {
      return Report(12, code);
   }
   // This applies to the machine itself even when a snapshot is to be cloned, so a running VM
   // refuses both.
   if (GetPowerState() != POWERED_OFF || IsBusy(BUSY_STATUS)) {
      return Report(10, code);
   }
   const bool linked = kind == KIND_LINKED;
   if (snapshotUID == 0) {
      int snapshotCode = 0;
      // A linked clone of the current state begins with a new snapshot, so whatever forbids the
      // snapshot forbids the clone. The snapshot codes are translated to clone wording: 1 becomes
      // 6, 3 becomes 7, and the others become 13.
      if (linked && !CanTakeSnapshot(&snapshotCode)) {
         switch (snapshotCode) {
         case 1:
            return Report(6, code);
         case 3:
            return Report(7, code);
         default:
            return Report(13, code);
         }
      }
      // A raw disk bars both kinds. Standing before the next check, it makes a linked request on a
      // machine with raw and independent disks report 7 and not 9.
      if (HasRawDisk()) {
         return Report(7, code);
      }
      if (linked && HasIndependentDisk()) {
         return Report(9, code);
      }
      return Report(0, code);
   }
   Snapshot *snapshot = snapshotTree_->FindByUID(snapshotUID);
   if (snapshot == NULL) {
      return Report(2, code);
   }
   // A snapshot of a running or suspended machine gives the same code as a machine that is not
   // off.
   if (snapshot->GetType() != Snapshot::TYPE_POWERED_OFF) {
      return Report(10, code);
   }
   // Independent disks stand in the way of a linked clone only; a full clone of the same snapshot
   // goes on.
   if (linked && snapshot->HasIndependentDisks()) {
      return Report(9, code);
   }
   return Report(0, code);
}


// The work continues in DoClone once the file check lets it. The bound arguments are stored as
// copies, so the caller's strings and slots need not outlive this call.
void
VM::Clone(int snapshotUID, int kind, const std::string &displayName,
          const std::string &cfgFilename, const AbortSlot &onAbort, const DoneSlot &onDone,
          const DoneSlot &onSnapshotTaken)
{
   CheckMissingFiles(Localize(kClonePrompt), false, onAbort,
                     sigc::bind(sigc::mem_fun(*this, &VM::DoClone), snapshotUID, kind,
                                displayName, cfgFilename, onAbort, onDone, onSnapshotTaken));
}


// A linked clone of the current state passes through here twice: first with UID 0, to take the
// snapshot, then by way of OnCloneSnapshotTaken and Clone with the new UID, to send the command.
// Other requests send it on the first pass.
void
VM::DoClone(int snapshotUID, int kind, const std::string &displayName,
            const std::string &cfgFilename, const AbortSlot &onAbort, const DoneSlot &onDone,
            const DoneSlot &onSnapshotTaken)
{
   if (snapshotUID == 0 && kind == KIND_LINKED) {
      /* A linked clone needs a snapshot to link to. */
      SnapshotTree::IntSlot taken =
         sigc::bind(sigc::mem_fun(*this, &VM::OnCloneSnapshotTaken), KIND_LINKED, displayName,
                    cfgFilename, onAbort, onDone, onSnapshotTaken);
      std::string name = Format(Localize("@&!*@*@(msg.cui.VM.Clone.SnapshotName)Snapshot for "
                                         "%s").c_str(),
                                displayName.c_str());
      std::string description = Localize("@&!*@*@(msg.cui.VM.Clone.SnapshotDescription)Created "
                                         "by clone operation.");
      // The bound values follow the slot's own argument, so the new snapshot's UID arrives as the
      // first parameter of OnCloneSnapshotTaken.
      snapshotTree_->BeginCreateSnapshot(
         onAbort, sigc::bind(sigc::mem_fun(*snapshotTree_, &SnapshotTree::CreateSnapshot), name,
                             description, onAbort, taken, SnapshotTree::IntSlot()));
      return;
   }

   // A failure to build or submit the command reaches onAbort just as a failure reported later by
   // the command does, so the caller has one place to handle both.
   try {
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", "snapshotClone");
      cmd.In("newCfgFilename/") = cfgFilename;
      cmd.In("newDisplayname/") = displayName;
      cmd.In("snapshotUID/") = snapshotUID;
      switch (kind) {
      case KIND_FULL:
         cmd.In("linked/") = false;
         break;
      case KIND_LINKED:
         cmd.In("linked/") = true;
         break;
      default:
         Panic("NOT_IMPLEMENTED %s:%d\n", kVmSource, kBadKindLine);
      }
      /* Not tracked by the VM: the caller hears the end of a clone sent
       * even when the VM has gone meanwhile. */
      cmd->done.connect(sigc::hide(Guarded("cui::VM::DoClone", onDone)));
      cmd->error.connect(AdaptVmdbError(onAbort));
      if (kind == KIND_FULL) {
         cmdProgressMgr_.Track(cmd, Localize("@&!*@*@(msg.cui.VM.Clone.Progress)Cloning..."));
      }
      // Submitted last, when the input fields are filled and both the done and error handlers are
      // connected.
      cmd->Submit();
   } catch (const Error &e) {
      RunGuarded("cui::VM::DoClone", [&] { onAbort(false, e); });
   }
}


// Tells the caller about the snapshot, then starts the clone again with the snapshot as its
// source.
void
VM::OnCloneSnapshotTaken(int newSnapshotUID, int kind, const std::string &displayName,
                         const std::string &cfgFilename, const AbortSlot &onAbort,
                         const DoneSlot &onDone, const DoneSlot &onSnapshotTaken)
{
   if (onSnapshotTaken) {
      onSnapshotTaken();
   }
   /* From here on a failure leaves a snapshot nobody asked for. */
   AbortSlot onError = sigc::bind(sigc::mem_fun(*this, &VM::OnCloneError), onAbort,
                                  newSnapshotUID);
   // The nonzero UID keeps DoClone from taking another snapshot, and the empty slot keeps the
   // notice from being repeated. With onError in place of onAbort, an abort of the second file
   // check also removes the snapshot.
   Clone(newSnapshotUID, kind, displayName, cfgFilename, onError, onDone, DoneSlot());
}


// The first two parameters come from the abort, the last two were bound by OnCloneSnapshotTaken.
// The caller receives the clone's own error; the deletion gets empty slots, so its outcome is not
// passed on.
void
VM::OnCloneError(bool cancelled, const Error &error, const AbortSlot &onAbort,
                 int snapshotUID)
{
   snapshotTree_->DeleteSnapshot(snapshotUID, false, false, AbortSlot(), DoneSlot(),
                                 SnapshotTree::IntSlot());
   onAbort(cancelled, error);
}

} // namespace cui
