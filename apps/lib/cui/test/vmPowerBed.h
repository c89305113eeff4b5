/* vmPowerBed.h --
 *    The bed of the power and missing-file tests: the stand-in VM of
 *    standinVmBed.h, a VM whose two disks were moved away, what one
 *    operation's handlers saw, the commands the model files on the VM,
 *    hints switched off in the test home's preferences, and answers to
 *    the dialogs the model asks.
 */
#ifndef CUI_VM_POWER_BED_H
#define CUI_VM_POWER_BED_H

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "diskLib.h"
#include "opEnds.h"
#include "standinVmBed.h"
#include "vmCmdRecorder.h"
#include "vmhsSnapshotTestUtil.h"

class VmPowerTest : public StandinVmTest {
protected:
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      StandinVmTest::SetUp();
      unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   }
   void TearDown() override {
      recorder_.Stop();
      StandinVmTest::TearDown();
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   /* A VM in its own folder with disk1.hvdk and disk2.HVDK, moved into
    * folders of their own beside it (Moved(0), Moved(1)): a folder
    * supplied for one is searched for the other. It is managed in place
    * of the plain one; extra lines go into its file. */
   void UseDiskVm(const std::string &extra = "") {
      diskDir_ = vmDir_ + "/a";
      ASSERT_EQ(0, mkdir(diskDir_.c_str(), 0755));
      for (int i = 0; i < 2; i++) {
         ASSERT_EQ(0, mkdir(Dirname(Moved(i)).c_str(), 0755));
         VmhsMakeSparseDisk(Moved(i));
      }
      cfg_ = diskDir_ + "/disks.hvx";
      vm_ = ManageVm(cfg_, (std::string(kVm) +
                            "ide0:0.present = \"TRUE\"\n"
                            "ide0:0.fileName = \"disk1.hvdk\"\n"
                            "ide0:1.present = \"TRUE\"\n"
                            "ide0:1.fileName = \"disk2.HVDK\"\n" + extra)
                              .c_str());
      ASSERT_FALSE(vm_.empty());
   }

   static const char *Disk(int i) { return i == 0 ? "disk1.hvdk" : "disk2.HVDK"; }
   std::string Moved(int i) {
      return diskDir_ + "/moved" + std::to_string(i + 1) + "/" + Disk(i);
   }
   static std::string Dirname(const std::string &path) {
      return path.substr(0, path.rfind('/'));
   }

   /* Every command the model files on the VM, in order, as
    * "<op> <input>=<value> ...". The model's commands all have inputs;
    * the test's own (Power) have none and are left out, and so is the
    * host services' own reload after a supply. */
   void RecordCommands() { recorder_.Start(models_->root, vm_, false, {"reloadCfgState"}); }

   /* Switches the hints off in the preference file of the test home and
    * starts the host services again on it; the VM is managed again and a
    * model made on it before is gone. */
   void SwitchOffHints(const std::vector<std::string> &ids) {
      delete model_;
      model_ = NULL;
      std::string prefs = HomePath(".halvex/preferences");
      std::string text = VmdbReadFile(prefs);
      for (const std::string &id : ids) {
         text += "hint." + id + " = \"FALSE\"\n";
      }
      mkdir(HomePath(".halvex").c_str(), 0700);
      WriteFile(prefs, text);
      RestartHostServices();
      vm_ = ManageVm(cfg_, NULL);
      ASSERT_FALSE(vm_.empty());
   }

   /* Waits for the dialog after the first n made, and returns it. */
   TDlg *NextDlg(size_t n) {
      if (!LoopUntil([&] { return dlgs_->made.size() > n; })) {
         return NULL;
      }
      return dlgs_->live.empty() ? NULL : dlgs_->Last();
   }
   /* Answers the open question d with choice. */
   void Choose(TDlg *d, int32 choice) {
      ASSERT_NE(nullptr, d);
      d->choice = choice;
      dlgs_->Answer(d);
   }
   bool Ended(const Ends &ends) {
      return LoopUntil([&] { return !ends.seen.empty(); });
   }
   /* Waits until the VM process of a stopped VM is gone, so that the
    * next start finds none. */
   bool Unmounted() {
      return LoopUntil([&] {
         VMHSVM *record = VMHSFindVM(client_->hs, vm_.c_str());
         return record != NULL && record->mountState == VMHSVM_UNMOUNTED;
      });
   }

   VmCmdRecorder recorder_;
   std::vector<std::string> &commands = recorder_.commands;
   std::string diskDir_;
};

#endif
