/* vmClone_test.cpp --
 *    Clone checks and clones through host services, which clone with the
 *    management API set up hosted in the test process: the refusal codes
 *    over VMs and snapshots made through the snapshot library, their
 *    messages, the machines a linked clone names, full and linked clones
 *    of the current state and of a snapshot, the snapshot made for a
 *    linked clone deleted when the clone fails after it was taken, and a
 *    clone kind that does not exist.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "anvara.h"
#include "anvaraTestUtil.h"
#include "cui/snapshot.h"
#include "snapshotOpsBed.h"
#include "vmhsCheckpointTestUtil.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

const char kCancelled[] = "abort 1 Operation cancelled.";
const char kReason[] = "This file is required to clone this virtual machine.  If this file "
                       "was moved, please provide its new location.";
const char kCloning[] = "Progress|Cloning...";
/* Host services refuse a clone without a file name. */
const char kRefused[] = "abort 0 Invalid argument";

/* The machine of kCuiTestVm with one small disk, a.hvdk. */
const char kDiskLines[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n";

class VmCloneTest : public SnapshotOpsTest {
protected:
   void SetUp() override {
      SnapshotOpsTest::SetUp();
      /* Hosted on the bed's database without host services of its own:
       * the one host services there clone through the API. */
      AnvaraTestInitGtkPoll();
      ASSERT_EQ(0u, Anvara_InitEx(ANVARA_INIT_HOSTED | ANVARA_INIT_NO_HOSTSVCS,
                                  VmdbPollGtk_Get(), db_, 0, &apiHost_));
   }
   void TearDown() override {
      clones_.clear();
      if (apiHost_ != 0) {
         Anvara_Exit(apiHost_);
         AnvaraHandle_Release(apiHost_);
         apiHost_ = 0;
         AnvaraTestDrainLoop();
      }
      SnapshotOpsTest::TearDown();
   }

   /* The VM with its disk at box.hvx, written; then managed. */
   void WriteDiskVm() {
      VmhsMakeSparseDisk(Disk());
      mkdir((vmDir_ + "/away").c_str(), 0755);
      WriteFile(cfg_, std::string(kCuiTestVm) + kDiskLines);
   }
   void MakeDiskVm() {
      WriteDiskVm();
      Make(NULL);
      ASSERT_NE(nullptr, model_);
   }
   std::string Disk() { return vmDir_ + "/a.hvdk"; }
   /* Where a disk is moved to: a folder beside, so that its name stays
    * the one the configuration gives. */
   std::string Away() { return vmDir_ + "/away/a.hvdk"; }
   void MoveDisk(const std::string &from, const std::string &to) {
      ASSERT_EQ(0, rename(from.c_str(), to.c_str())) << from;
   }
   /* The configuration file of a new VM in a folder of its own. */
   std::string NewCfg(const std::string &name) {
      return vmDir_ + "/" + name + "/" + name + ".hvx";
   }
   /* The model of the VM at cfg, managed now; NULL when it does not
    * open. */
   cui::VM *Open(const std::string &cfg) {
      std::string vm = ManageVm(cfg, NULL);
      if (vm.empty()) {
         return NULL;
      }
      clones_.emplace_back(new cui::VM(models_->root, vm, dlgs_, host_));
      return clones_.back().get();
   }
   cui::Snapshot *Named(const std::string &name) {
      for (auto it = tree_->GetFlat(); it.IsValid(); ++it) {
         if ((*it)->GetDisplayName() == name) {
            return *it;
         }
      }
      return NULL;
   }
   /* The commands recorded with op. */
   std::vector<std::string> Sent(const std::string &op) {
      std::vector<std::string> found;
      for (const std::string &c : recorder_.commands) {
         if (c.compare(0, op.size() + 1, op + " ") == 0 || c == op) {
            found.push_back(c);
         }
      }
      return found;
   }
   /* The recorder reads its own deliveries: what the model sent before
    * an end may show only after it. */
   bool Recorded(size_t count) {
      return LoopUntil([&] { return recorder_.commands.size() >= count; });
   }
   size_t Made(const std::string &what) {
      return std::count(dlgs_->made.begin(), dlgs_->made.end(), what);
   }
   static std::string Question(const std::string &file) {
      return "Question|File not found: " + file + "\n\n" + kReason + "||Browse...,Cancel|1|0";
   }

   AnvaraHandle apiHost_ = 0;
   std::vector<std::unique_ptr<cui::VM>> clones_;
};


/*
 * One VM of each kind that refuses, with a snapshot recorded as taken
 * powered off and one as taken while it ran (where snapshots are kept);
 * what the file gets after the snapshots were taken is added then.
 */
TEST_F(VmCloneTest, EachRefusalHasItsCode)
{
   VmhsMakeSparseDisk(vmDir_ + "/i.hvdk");
   VmhsWriteScreenCheckpoint(vmDir_ + "/s.hvss", "x", 1);
   const std::string indep = "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                             "scsi0:0.fileName = \"i.hvdk\"\n"
                             "scsi0:0.mode = \"independent-persistent\"\n";
   const std::string raw = "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                           "scsi0:0.deviceType = \"rawDisk\"\nscsi0:0.fileName = \"raw.hvd\"\n";
   const int kUnknownUid = 987654;
   const struct {
      const char *name;
      std::string base, after;
      bool snapshots, readOnly, busy;
      /* take; the current state linked, full; the powered-off snapshot
       * linked, full; the powered-on one linked, full; an unknown UID */
      std::vector<int> codes;
   } cases[] = {
      {"plain", kCuiTestVm, "", true, false, false, {0, 0, 0, 0, 0, 10, 10, 2}},
      {"ro", kCuiTestVm, "", true, true, false, {5, 12, 12, 12, 12, 12, 12, 12}},
      {"template", kCuiTestVm, "templateVM = \"TRUE\"\n", true, true, false,
       {5, 13, 0, 0, 0, 10, 10, 2}},
      {"suspended", kCuiTestVm, "checkpoint.vmState = \"s.hvss\"\n", true, false, false,
       {0, 10, 10, 10, 10, 10, 10, 10}},
      {"busy", kCuiTestVm, "", true, false, true, {0, 10, 10, 10, 10, 10, 10, 10}},
      {"noundo", kCuiTestVm, "snapshot.disabled = \"TRUE\"\n", true, false, false,
       {1, 6, 0, 0, 0, 10, 10, 2}},
      {"raw", kCuiTestVm, raw, true, false, false, {3, 7, 7, 0, 0, 10, 10, 2}},
      {"indep", std::string(kCuiTestVm) + indep, "", true, false, false,
       {0, 9, 0, 9, 0, 10, 10, 2}},
      /* Before snapshot trees every clone is refused first for that. */
      {"old", kCuiLegacyVm, "", false, true, false,
       {5, 8, 8, 8, 8, 8, 8, 8}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      cfg_ = vmDir_ + "/" + c.name + ".hvx";
      WriteFile(cfg_, c.base);
      int off = 1, on = 2;
      if (c.snapshots) {
         off = TakeInFile("off");
         on = TakeInFile("on");
         ASSERT_TRUE(VmhsMarkTakenPoweredOn(vmDir_ + "/" + c.name + ".hvsd", on));
      }
      WriteFile(cfg_, VmdbReadFile(cfg_) + c.after);
      Make(NULL);
      ASSERT_NE(nullptr, model_);
      if (c.readOnly) {
         Write(vm_ + "vmx/readOnlyCfg", "1");
      }
      if (c.busy) {
         Write(vm_ + "status", "busy");
      }
      if (c.snapshots) {
         ASSERT_NE(nullptr, tree_->FindByUID(off));
         ASSERT_EQ(cui::Snapshot::TYPE_POWERED_OFF, tree_->FindByUID(off)->GetType());
         ASSERT_EQ(cui::Snapshot::TYPE_POWERED_ON, tree_->FindByUID(on)->GetType());
      }

      int code = -7;
      EXPECT_EQ(c.codes[0] == 0, model_->CanTakeSnapshot(&code));
      EXPECT_EQ(c.codes[0], code) << "take";
      const struct {
         int uid, kind;
         const char *what;
      } asks[] = {
         {0, 0, "current linked"}, {0, 1, "current full"}, {off, 0, "off linked"},
         {off, 1, "off full"},     {on, 0, "on linked"},   {on, 1, "on full"},
         {kUnknownUid, 0, "unknown"},
      };
      for (size_t i = 0; i < sizeof asks / sizeof asks[0]; i++) {
         const int expected = c.codes[i + 1];
         code = -7;
         EXPECT_EQ(expected == 0, model_->CanClone(asks[i].uid, asks[i].kind, &code))
            << asks[i].what;
         EXPECT_EQ(expected, code) << asks[i].what;
         EXPECT_EQ(expected == 0, model_->CanClone(asks[i].uid, asks[i].kind, NULL))
            << asks[i].what;
      }
   }
}


TEST_F(VmCloneTest, RefusalTextsAndTheMachinesALinkedCloneNames)
{
   const struct {
      int code;
      const char *text;
   } texts[] = {
      {0, ""},
      {1, "Snapshots are disabled."},
      {6, "Snapshots must be enabled to create a linked clone."},
      {11, "This virtual machine is a template. It can be cloned only from an existing "
           "snapshot."},
      {12, "This virtual machine is read-only. You must set it as a template to create "
           "clones from it."},
      {13, "Unknown error."},
      {14, "Unknown error."},
      {255, "Unknown error."},
      {-1, "Unknown error."},
   };
   for (const auto &t : texts) {
      EXPECT_EQ(t.text, cui::VM::GetErrorText(t.code)) << t.code;
   }

   /* A linked clone made through the library names its source. */
   WriteFile(cfg_, kCuiTestVm);
   int uid = TakeInFile("base");
   CloneInFile(uid, "linked.hvx");
   Make(NULL);
   EXPECT_TRUE(model_->GetCloneOf().empty());
   EXPECT_FALSE(model_->IsClone());
   cui::VM *linked = Open(vmDir_ + "/linked.hvx");
   ASSERT_NE(nullptr, linked);
   EXPECT_TRUE(linked->IsClone());
   EXPECT_EQ(std::vector<std::string>{cfg_}, linked->GetCloneOf());
}


TEST_F(VmCloneTest, AFullCloneOfTheCurrentStateAsksForMissingFilesAndShowsProgress)
{
   MakeDiskVm();
   MoveDisk(Disk(), Away());
   Record();
   Ends ends;
   int taken = 0;
   const std::string copy = NewCfg("copy");
   size_t n = dlgs_->made.size();
   model_->Clone(0, 1, "Copy", copy, ends.Abort(), ends.Done(), [&] { taken++; });
   EXPECT_TRUE(ends.seen.empty());

   TDlg *question = Asked(n);
   ASSERT_NE(nullptr, question);
   EXPECT_EQ(Question("a.hvdk"), question->what);
   Answer(question, 0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   EXPECT_EQ(2, dlgs_->Pick(browser, Away()));

   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);
   EXPECT_EQ(0, taken);
   EXPECT_EQ(1u, Made(kCloning));
   EXPECT_TRUE(LoopUntil([&] { return dlgs_->live.empty(); }));
   ASSERT_TRUE(Recorded(4));
   EXPECT_EQ((std::vector<std::string>{"checkMissingFiles disksRW=0",
                                       "checkMissingFiles disksRW=0"}),
             Sent("checkMissingFiles"));
   EXPECT_EQ(std::vector<std::string>{"snapshotClone linked=0 newCfgFilename=" + copy +
                                      " newDisplayname=Copy snapshotUID=0"},
             Sent("snapshotClone"));
   EXPECT_TRUE(Sent("beginCreateSnapshot").empty());
   EXPECT_TRUE(Sent("createSnapshot").empty());
   EXPECT_EQ(0u, tree_->GetCount());

   cui::VM *made = Open(copy);
   ASSERT_NE(nullptr, made);
   EXPECT_EQ("Copy", made->GetName());
   EXPECT_FALSE(made->IsClone());
}


TEST_F(VmCloneTest, ALinkedCloneOfTheCurrentStateLinksToASnapshotTakenForIt)
{
   MakeDiskVm();
   Record();
   Ends ends;
   std::vector<std::string> atTaken;
   const std::string linked = NewCfg("linked");
   model_->Clone(0, 0, "Linked", linked, ends.Abort(), ends.Done(),
                 [&] { atTaken = recorder_.commands; });
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);

   cui::Snapshot *snapshot = Named("Snapshot for Linked");
   ASSERT_NE(nullptr, snapshot);
   const int uid = snapshot->GetUID();
   EXPECT_EQ("Created by clone operation.", snapshot->GetDescription());
   const std::vector<std::string> steps = {
      "checkMissingFiles disksRW=0",
      "beginCreateSnapshot",
      "createSnapshot description=Created by clone operation. displayName=Snapshot for Linked",
      "checkMissingFiles disksRW=0",
      "snapshotClone linked=1 newCfgFilename=" + linked + " newDisplayname=Linked snapshotUID=" +
         Uid(uid),
   };
   ASSERT_TRUE(LoopUntil([&] { return !Sent("snapshotClone").empty(); }));
   std::vector<std::string> sent = recorder_.commands;
   sent.erase(std::remove_if(sent.begin(), sent.end(),
                             [](const std::string &c) {
                                return c.compare(0, 15, "snapshotSetMRU ") == 0;
                             }),
              sent.end());
   EXPECT_EQ(steps, sent);
   /* The slot ran once the snapshot was there, before the second check. */
   EXPECT_EQ(1u, std::count(atTaken.begin(), atTaken.end(), steps[0]));
   EXPECT_EQ(1u, std::count(atTaken.begin(), atTaken.end(), steps[2]));
   EXPECT_EQ(0u, Made(kCloning));

   cui::VM *made = Open(linked);
   ASSERT_NE(nullptr, made);
   EXPECT_EQ("Linked", made->GetName());
   EXPECT_TRUE(made->IsClone());
   EXPECT_EQ(std::vector<std::string>{cfg_}, made->GetCloneOf());
   EXPECT_TRUE(LoopUntil([&] {
      cui::Snapshot *s = tree_->FindByUID(uid);
      return s != NULL && s->HasClones();
   }));
   EXPECT_TRUE(model_->GetCloneOf().empty());
}


TEST_F(VmCloneTest, ClonesOfASnapshotTakeNoSnapshot)
{
   WriteDiskVm();
   const int uid = TakeInFile("base");
   Make(NULL);
   ASSERT_NE(nullptr, model_);
   for (int kind : {0, 1}) {
      SCOPED_TRACE(kind);
      Record();
      Ends ends;
      int taken = 0;
      const std::string cfg = NewCfg(kind == 0 ? "fromLinked" : "fromFull");
      size_t n = dlgs_->made.size();
      model_->Clone(uid, kind, "From", cfg, ends.Abort(), ends.Done(), [&] { taken++; });
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
      EXPECT_EQ(0, taken);
      ASSERT_TRUE(Recorded(2));
      EXPECT_EQ((std::vector<std::string>{"checkMissingFiles disksRW=0",
                                          "snapshotClone linked=" + Uid(kind == 0) +
                                             " newCfgFilename=" + cfg +
                                             " newDisplayname=From snapshotUID=" + Uid(uid)}),
                recorder_.commands);
      EXPECT_EQ(kind == 1 ? std::vector<std::string>{kCloning} : std::vector<std::string>{},
                std::vector<std::string>(dlgs_->made.begin() + n, dlgs_->made.end()));
      EXPECT_EQ(1u, tree_->GetCount());
      cui::VM *made = Open(cfg);
      ASSERT_NE(nullptr, made);
      EXPECT_EQ(kind == 0, made->IsClone());
   }
}


/* The user gives up on the file the second check names: the snapshot
 * made for the clone goes, without being asked about. */
TEST_F(VmCloneTest, AFileGoneAfterTheSnapshotEndsTheCloneAndDeletesTheSnapshot)
{
   MakeDiskVm();
   Record();
   Ends ends;
   bool taken = false;
   size_t before = 0;
   model_->Clone(0, 0, "Gone", NewCfg("gone"), ends.Abort(), ends.Done(), [&] {
      taken = true;
      before = dlgs_->made.size();
      MoveDisk(Disk(), Away());
   });
   ASSERT_TRUE(LoopUntil([&] { return taken; }));
   TDlg *question = Asked(before);
   ASSERT_NE(nullptr, question);
   EXPECT_EQ(Question("a.hvdk"), question->what);
   cui::Snapshot *snapshot = Named("Snapshot for Gone");
   ASSERT_NE(nullptr, snapshot);
   const int uid = snapshot->GetUID();
   Answer(question, 1);
   /* Back in place so that the deletion that was sent can go ahead. */
   MoveDisk(Away(), Disk());
   EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
   EXPECT_EQ(before + 1, dlgs_->made.size()) << "nothing more asked";
   ASSERT_TRUE(LoopUntil([&] { return !Sent("removeSnapshot").empty(); }));
   EXPECT_EQ(std::vector<std::string>{"removeSnapshot list/#1/snapshotUID=" + Uid(uid) +
                                      " removeChildren=0"},
             Sent("removeSnapshot"));
   EXPECT_TRUE(LoopUntil([&] { return tree_->FindByUID(uid) == NULL; }));
   EXPECT_TRUE(Sent("snapshotClone").empty());
   VmhsTestDrainLoop();
   EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
}


/*
 * A failure before the snapshot for a linked clone exists deletes
 * nothing; one after it deletes that snapshot; a failed clone without a
 * snapshot of its own deletes nothing.
 */
TEST_F(VmCloneTest, AFailedCloneDeletesOnlyTheSnapshotMadeForIt)
{
   WriteDiskVm();
   const int kept = TakeInFile("kept");
   Make(NULL);
   ASSERT_NE(nullptr, model_);
   const struct {
      const char *what;
      int uid, kind;
      bool moveDisk, disableUndo, emptyFile;
      const char *ends;   /* what the handlers saw */
      bool deletes;
   } cases[] = {
      {"first question cancelled", 0, 0, true, false, false, kCancelled, false},
      {"take refused", 0, 0, false, true, false, "abort 0 Unknown error", false},
      {"full clone refused", 0, 1, false, false, true, kRefused, false},
      {"snapshot clone refused", kept, 0, false, false, true, kRefused, false},
      /* Last: the clean-up after the deletion is not waited for. */
      {"clone refused after the take", 0, 0, false, false, true, kRefused, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.moveDisk) {
         MoveDisk(Disk(), Away());
      }
      if (c.disableUndo) {
         Write(vm_ + "vmx/cfgState/val/undopoint/disabled", "1");
      }
      Record();
      Ends ends;
      size_t n = dlgs_->made.size();
      model_->Clone(c.uid, c.kind, "Failed", c.emptyFile ? "" : NewCfg("failed"), ends.Abort(),
                    ends.Done(), cui::VM::DoneSlot());
      if (c.moveDisk) {
         TDlg *question = Asked(n);
         ASSERT_NE(nullptr, question);
         Answer(question, 1);
         MoveDisk(Away(), Disk());
      }
      ASSERT_TRUE(Ended(ends));
      ASSERT_EQ(1u, ends.seen.size());
      EXPECT_EQ(c.ends, ends.seen[0]);
      EXPECT_EQ(c.emptyFile ? -6 : 0, ends.codes[0]);
      if (c.deletes) {
         ASSERT_TRUE(LoopUntil([&] { return !Sent("removeSnapshot").empty(); }));
         EXPECT_EQ(1u, Sent("removeSnapshot").size());
         EXPECT_TRUE(LoopUntil([&] { return tree_->GetCount() == 1; }));
      } else {
         VmhsTestDrainLoop();
         EXPECT_TRUE(Sent("removeSnapshot").empty());
         EXPECT_EQ(1u, tree_->GetCount());
      }
      ASSERT_NE(nullptr, tree_->FindByUID(kept));
      if (c.emptyFile) {
         EXPECT_TRUE(LoopUntil([&] { return !Sent("snapshotClone").empty(); }));
      } else {
         EXPECT_TRUE(Sent("snapshotClone").empty());
      }
      if (c.disableUndo) {
         Write(vm_ + "vmx/cfgState/val/undopoint/disabled", "0");
      }
   }
}


/* A clone sent still tells its caller when the model went meanwhile; a
 * step still to come is dropped. */
TEST_F(VmCloneTest, AModelThatGoesDropsOnlyTheStepsToCome)
{
   MakeDiskVm();
   Record();
   Ends waiting;
   model_->Clone(0, 1, "Dropped", NewCfg("dropped"), waiting.Abort(), waiting.Done(),
                 cui::VM::DoneSlot());
   delete model_;
   model_ = NULL;
   VmhsTestDrainLoop();
   EXPECT_TRUE(waiting.seen.empty());
   EXPECT_TRUE(Sent("snapshotClone").empty());

   model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
   model_->closing.connect([this] { model_ = NULL; });
   tree_ = model_->GetSnapshotTree();
   Ends sent;
   model_->Clone(0, 1, "Sent", NewCfg("sent"), sent.Abort(), sent.Done(), cui::VM::DoneSlot());
   ASSERT_TRUE(LoopUntil([&] { return !Sent("snapshotClone").empty(); }));
   delete model_;
   model_ = NULL;
   ASSERT_TRUE(Ended(sent));
   EXPECT_EQ(Ends::List{"done"}, sent.seen);
}


TEST_F(VmCloneTest, AKindThatDoesNotExistStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   WriteFile(cfg_, kCuiTestVm);
   const int uid = TakeInFile("base");
   Make(NULL);
   ASSERT_NE(nullptr, model_);
   const char *stop = "NOT_IMPLEMENTED apps/lib/cui/vm:4440";
   for (const auto &ask : {std::make_pair(0, 2), std::make_pair(uid, -1)}) {
      EXPECT_DEATH(
         {
            Ends ends;
            model_->Clone(ask.first, ask.second, "X", NewCfg("x"), ends.Abort(), ends.Done(),
                          cui::VM::DoneSlot());
            LoopUntil([&] { return !ends.seen.empty(); });
         },
         stop);
   }
}

} // namespace
