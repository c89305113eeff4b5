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
#include "standinVmBed.h"
#include "vmhsSnapshotTestUtil.h"

/* What the two handlers of one operation saw, in order: "done", or
 * "abort <1 when cancelled, else 0> <text>"; and the database codes of
 * the errors (0 for another error). */
struct Ends {
   std::vector<std::string> seen;
   std::vector<int> codes;
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back(std::string("abort ") + (cancelled ? "1 " : "0 ") + e.what());
         const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
         codes.push_back(db != NULL ? db->GetCode() : 0);
      };
   }
   cui::VM::DoneSlot Done() {
      return [this] { seen.push_back("done"); };
   }
   typedef std::vector<std::string> List;
};

class VmPowerTest : public StandinVmTest {
protected:
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      StandinVmTest::SetUp();
      unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   }
   void TearDown() override {
      recorder_ = vmdb::RefPtr<vmdb::Context>();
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
    * "<op> <input>=<value> ..." (inputs sorted by path). The model's
    * commands all have inputs; the test's own (Power) have none and are
    * left out. */
   void RecordCommands() {
      commands.clear();
      op_.clear();
      at_.clear();
      recorder_ = models_->root->Clone(9);
      recorder_->RegisterCallback(
         vm_ + "cmd/", vmdb::Context::ChangeSlot([this](VmdbChange *c) {
            for (; c != NULL; c = c->next) {
               if (c->action != VMDB_ACTION_SET || c->path == NULL || c->value == NULL) {
                  continue;
               }
               std::string path = c->path;
               size_t op = path.find("/op/");
               if (op == std::string::npos) {
                  op = path.size() - 3;
                  if (path.compare(op, 3, "/op") != 0) {
                     continue;
                  }
               }
               std::string elem = path.substr(0, op);
               std::string rest = path.substr(op);
               size_t in = rest.find("/in/");
               if (rest == "/op" || rest == "/op/") {
                  /* The host services' own reload after a supply. */
                  if (strcmp(c->value, "reloadCfgState") == 0) {
                     continue;
                  }
                  op_[elem] = c->value;
               } else if (in != std::string::npos && op_.count(elem) != 0 &&
                          *c->value != '\0') {
                  std::string name = rest.substr(in + 4);
                  if (!name.empty() && name.back() == '/') {
                     name.pop_back();
                  }
                  if (at_.count(elem) == 0) {
                     at_[elem] = commands.size();
                     commands.push_back(op_[elem]);
                  }
                  commands[at_[elem]] += " " + name + "=" + c->value;
               }
            }
         }),
         true);
   }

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

   std::vector<std::string> commands;
   std::string diskDir_;

private:
   vmdb::RefPtr<vmdb::Context> recorder_;
   std::map<std::string, std::string> op_;
   std::map<std::string, size_t> at_;
};

#endif
