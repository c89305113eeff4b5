/* vmhsSnapshotLegacy_test.cpp --
 *    The one snapshot of a version-7 VM while no VM process runs: undo
 *    points made, replaced, reverted and committed through its
 *    checkpoint state, the refusals, the progress of undo-point work, and
 *    the undo point a configuration change may ask for.
 */
#include <gtest/gtest.h>

#include "undopoint.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

class VmhsSnapshotLegacyTest;
VmhsSnapshotLegacyTest *gTest = NULL;

class VmhsSnapshotLegacyTest : public VmhsSnapshotTest {
protected:
   void SetUp() override {
      VmhsSnapshotTest::SetUp();
      gTest = this;
   }
   void TearDown() override {
      gTest = NULL;
      VmhsSnapshotTest::TearDown();
   }
public:
   /* What the VM and the request under way show when the work lets the
    * loop run. */
   void NoteIdle() {
      idleCalls_++;
      VMHSVM *rec = VMHSFindVM(hs_, vm_.c_str());
      std::string req = rec != NULL && rec->undoCmdPath != NULL ? rec->undoCmdPath : "";
      if (!req.empty() && req.back() != '/') {
         req += '/';
      }
      idleSeen_.insert("status=" + Peek(vm_ + "status"));
      idleSeen_.insert("op=" + std::string(Peek(vm_ + "status/busy/op") == req ? "req" : "other"));
      idleSeen_.insert("text=" + Peek(vm_ + "status/busy/text"));
      idleSeen_.insert("request=" + Peek(req + "status"));
      for (const std::string &e : Elements(req + "val/item/#")) {
         idleSeen_.insert("item " + Peek(e + "ix") + " present=" + Peek(e + "present"));
      }
      idleSeen_.insert("progress reported=" + std::string(
         Peek(req + "status/progress") == Peek(vm_ + "status/busy/progress") ? "same" : "differs"));
   }
protected:
   int idleCalls_ = 0;
   std::set<std::string> idleSeen_;
   /* The published undo-point numbers, in order. */
   std::string Items() {
      std::string out;
      for (const std::string &e : Elements(vm_ + "vmx/chkptState/val/item/#")) {
         out += (out.empty() ? "" : ",") + Peek(e + "ix");
      }
      return out;
   }
   /* A VM of its own directory below the home, managed by the running
    * host services, as the fixture's VM. */
   void UseVm(const std::string &dir, const std::string &text, bool suspended) {
      vmDir_ = HomePath(dir);
      ASSERT_EQ(0, mkdir(vmDir_.c_str(), 0755));
      cfg_ = vmDir_ + "/box.hvx";
      VmhsMakeSparseDisk(vmDir_ + "/a.hvdk");
      VmhsMakeSparseDisk(vmDir_ + "/b.hvdk");
      if (suspended) {
         WriteFile(vmDir_ + "/box.hvss", "state");
      }
      WriteFile(cfg_, text);
      ASSERT_EQ(0, Manage(cfg_, &vm_));
   }
   bool Exists(const std::string &name) {
      return access((vmDir_ + "/" + name).c_str(), F_OK) == 0;
   }
   /* A redo log of a.hvdk as a running guest would leave it. */
   void Redo(const std::string &name) {
      DiskHandle *h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open((vmDir_ + "/a.hvdk").c_str(),
                                                 DISKLIB_FLAG_INFO_ONLY, NULL, &h));
      DiskLibCreateParam cp;
      std::string path = vmDir_ + "/" + name;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_GetChildCreateParam(h, path.c_str(), &cp));
      cp.grainSize = 128;
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp));
      DiskLib_Close(h);
   }
};

void
Idle()
{
   if (gTest != NULL) {
      gTest->NoteIdle();
   }
}

TEST_F(VmhsSnapshotLegacyTest, CreateMakesUndoPointOneAndASecondReplacesIt)
{
   StartWithVm(kLegacyVm);
   VMHS_SetIdleCallback(hs_, Idle);
   EXPECT_EQ("", Items());
   EXPECT_EQ("error -43 No snapshot", Outcome(Cmd("removeSnapshot", {})));

   EXPECT_EQ("done", Outcome(Cmd("createSnapshot", {})));
   EXPECT_EQ("1", Items());
   EXPECT_TRUE(Exists("box.hvx.sav"));
   EXPECT_EQ("", Peek(vm_ + "vmx/chkptState/new"));
   EXPECT_EQ(0, idleCalls_) << "nothing to combine yet";

   /* The guest ran on a redo log; the new undo point commits it first,
    * and one request drops the old point as it asks for the new. */
   Redo("a.hvdk.REDO_x1");
   EXPECT_EQ("done", Outcome(Cmd("createSnapshot", {})));
   EXPECT_EQ("1", Items());
   EXPECT_FALSE(Exists("a.hvdk.REDO_x1")) << "combined into its disk";
   EXPECT_TRUE(Exists("box.hvx.sav"));
   /* The work showed the VM busy and ran the loop. */
   EXPECT_GT(idleCalls_, 0);
   EXPECT_EQ((std::set<std::string>{ "status=busy", "op=req", "text=Creating snapshot.",
                                     "request=progress", "progress reported=same",
                                     "item 1 present=0", "item -1 present=1" }),
             idleSeen_);
   EXPECT_EQ("stopped", Peek(vm_ + "status")) << "reloaded after the work";

   /* Removing it commits the disk too. */
   Redo("a.hvdk.REDO_x2");
   EXPECT_EQ("done", Outcome(Cmd("removeSnapshot", {})));
   EXPECT_EQ("", Items());
   EXPECT_FALSE(Exists("a.hvdk.REDO_x2"));
   EXPECT_FALSE(Exists("box.hvx.sav"));
}

TEST_F(VmhsSnapshotLegacyTest, RevertToAPointTakenOffPutsTheFilesBack)
{
   StartWithVm(kLegacyVm);
   ASSERT_EQ("done", Outcome(Cmd("createSnapshot", {})));
   Redo("a.hvdk.REDO_x1");
   WriteFile(cfg_, ReadFile(cfg_) + "annotation = \"later\"\n");

   EXPECT_EQ("done", Outcome(Cmd("revertToSnapshot", {})));
   EXPECT_EQ(std::string::npos, ReadFile(cfg_).find("later"));
   EXPECT_FALSE(Exists("a.hvdk.REDO_x1"));
   EXPECT_EQ("1", Items()) << "the undo point stays";
   EXPECT_EQ("poweredOff", Peek(vm_ + "vmx/execState/val"));
}

TEST_F(VmhsSnapshotLegacyTest, RefusalsCarryTheirTexts)
{
   const std::string indep = std::string(kLegacyVm) +
      "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"b.hvdk\"\n"
      "ide0:1.mode = \"independent-persistent\"\n";
   std::string v6 = kLegacyVm;
   v6.replace(v6.find("\"7\""), 3, "\"6\"");
   std::string v8 = kLegacyVm;
   v8.replace(v8.find("\"7\""), 3, "\"8\"");
   const struct {
      const char *what;
      std::string cfg;
      bool suspended;
      bool undoPoint;
      const char *op;
      const char *outcome;
   } cases[] = {
      { "disabled", std::string(kLegacyVm) + "undopoint.disableSnapshots = \"TRUE\"\n", false, false,
        "createSnapshot", "error -43 Snapshots are currently disabled." },
      { "disabled, snapshot tree", v8 + "snapshot.disabled = \"TRUE\"\n", false, false,
        "createSnapshot", "error -43 Snapshots are currently disabled." },
      { "version 6 suspended", v6, true, false, "createSnapshot",
        "error -43 Can't create snapshot while powered on for this virtual machine." },
      { "independent disk, suspended", indep, true, false, "createSnapshot",
        "error -43 Can't create snapshot while powered on for this virtual machine." },
      { "no snapshot to revert to", kLegacyVm, false, false, "revertToSnapshot",
        "error -43 No snapshot" },
      { "fork without snapshot", kLegacyVm, false, false, "snapshotFork",
        "error -43 No snapshot" },
      { "fork", kLegacyVm, false, true, "snapshotFork", "error -3 Not implemented" },
      { "consolidate", kLegacyVm, false, true, "snapshotConsolidate",
        "error -3 Not implemented" },
   };
   ASSERT_EQ(0, Start());
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      UseVm("case" + std::to_string(n++), c.cfg, c.suspended);
      if (c.undoPoint) {
         ASSERT_EQ("done", Outcome(Cmd("createSnapshot", {})));
      }
      const std::string before = Items();
      EXPECT_EQ(c.outcome, Outcome(Cmd(c.op, {})));
      EXPECT_EQ(before, Items());
      EXPECT_EQ("", Peek(vm_ + "vmx/chkptState/new"));
      EXPECT_EQ(c.undoPoint, Exists("box.hvx.sav"));
   }
}

TEST_F(VmhsSnapshotLegacyTest, ASuspendedUndoStateIsPublished)
{
   /* Version 7 may take its undo point suspended: the suspend file
    * becomes the undo point's state. */
   WriteFile(vmDir_ + "/box.hvss", "state");
   StartWithVm(kLegacyVm);
   EXPECT_EQ("suspended", Peek(vm_ + "vmx/execState/val"));
   EXPECT_EQ("0", Peek(vm_ + "vmx/caps/hasIndependentDisks"));
   EXPECT_EQ("done", Outcome(Cmd("createSnapshot", {})));
   EXPECT_EQ("1", Items());
   EXPECT_EQ("suspended", Peek(vm_ + "vmx/execState/val"));
   EXPECT_NE("", Peek(vm_ + "vmx/chkptState/val/lastSnapshotTime"));
}

TEST_F(VmhsSnapshotLegacyTest, AConfigurationChangeMayAskForAnUndoPoint)
{
   StartWithVm(kLegacyVm);
   VMHS_SetIdleCallback(hs_, Idle);
   std::string c = Cmd("setCfgState", { { "val/name", "Renamed" }, { "updateChkpt", "1" } },
                       vm_ + "vmx/cfgState/val/", "val/");
   EXPECT_EQ("done", Outcome(c));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("Renamed"));
   EXPECT_TRUE(Exists("box.hvx.sav"));
   EXPECT_EQ("1", Items());
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("undoable"))
      << "the disk runs undoable after the save";

   /* The next change keeps the undo point's disk mode. */
   c = Cmd("setCfgState", { { "val/name", "Again" } }, vm_ + "vmx/cfgState/val/", "val/");
   EXPECT_EQ("done", Outcome(c));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("undoable"));

}

TEST_F(VmhsSnapshotLegacyTest, AnUndoPointThatCannotBeTakenDoesNotFailTheChange)
{
   /* Below version 7 a suspended VM takes no undo point. */
   std::string v6 = kLegacyVm;
   v6.replace(v6.find("\"7\""), 3, "\"6\"");
   ASSERT_EQ(0, Start());
   UseVm("old", v6, true);
   std::string c = Cmd("setCfgState", { { "val/name", "Renamed" }, { "updateChkpt", "1" } },
                       vm_ + "vmx/cfgState/val/", "val/");
   EXPECT_EQ("done", Outcome(c));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("Renamed"));
   EXPECT_FALSE(Exists("box.hvx.sav"));
   EXPECT_EQ("", Items());
}

} // namespace
