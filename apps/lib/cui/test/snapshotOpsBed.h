/* snapshotOpsBed.h --
 *    The bed of the snapshot command tests: the snapshot bed with the
 *    commands the model files recorded, the dialogs it asks answered, the
 *    VM's folder and MRU list read back, and the guest run in halvex-vmx.
 */
#ifndef CUI_SNAPSHOT_OPS_BED_H
#define CUI_SNAPSHOT_OPS_BED_H

#include <string>
#include <vector>

#include "opEnds.h"
#include "snapshotBed.h"
#include "vmCmdRecorder.h"

class SnapshotOpsTest : public SnapshotBed {
protected:
   void TearDown() override {
      recorder_.Stop();
      SnapshotBed::TearDown();
   }

   /* Every command filed on the VM from now on; the host services' own
    * clean-up command is theirs, not the model's. */
   void Record() {
      recorder_.Start(models_->root, vm_, true, {"reloadCfgState", "poweredOffConsolidate"});
   }
   /* The dialog made after the first n, once there is one. */
   TDlg *Asked(size_t n) {
      if (!LoopUntil([&] { return dlgs_->made.size() > n; })) {
         return NULL;
      }
      return dlgs_->Last();
   }
   void Answer(TDlg *d, int32 choice, bool suppress = false) {
      ASSERT_NE(nullptr, d);
      d->choice = choice;
      d->suppressed = suppress;
      dlgs_->Answer(d);
   }
   bool Ended(const Ends &ends) {
      return LoopUntil([&] { return !ends.seen.empty(); });
   }
   /* The files of the VM's folder, sorted. */
   std::vector<std::string> Files() { return Listing(vmDir_); }
   std::string Uid(int uid) { return std::to_string(uid); }
   std::vector<int> MRU() {
      std::vector<int> uids;
      for (cui::SnapshotTree::MRUIterator it = tree_->GetMRU(); it.IsValid(); ++it) {
         uids.push_back(it.GetUID());
      }
      return uids;
   }
   /* Back to the snapshot uid in the VM's file, before Make(NULL). */
   void RevertInFile(int uid) {
      uint32 type = 0;
      SnapshotError err = Snapshot_RevertToSnapshot(cfg_.c_str(), uid, &type);
      ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   }

   /* Whether the VM's published tree holds the snapshot. */
   bool Published(int uid) {
      for (auto it = models_->root[vm_ + "snapshot/tree/#/"].Iterate(); it.IsValid(); it.Next()) {
         std::string elem = models_->root->GetAbsPath(it.GetPath());
         if (Read(elem + (elem.back() == '/' ? "" : "/") + "snapshotUID") == Uid(uid)) {
            return true;
         }
      }
      return false;
   }

   /* The guest started in halvex-vmx through the host services, once
    * the model shows it running. */
   bool PowerOn() {
      return Outcome(Cmd("powerOn", {})) == "done" &&
             LoopUntil([&] { return model_->GetPowerState() == cui::VM::POWERED_ON; });
   }
   std::string StandinLog() { return VmdbReadFile(vmDir_ + "/halvex.log"); }

   VmCmdRecorder recorder_;
};

#endif
