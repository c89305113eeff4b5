/* vmhsSnapshotMaint_test.cpp --
 *    The upkeep commands of a managed VM's snapshots and files:
 *    screenshots, missing files and their new places, the MRU list,
 *    consolidation while the guest is off, cloning through the installed
 *    clone function, and the defragmentation of a VM's disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base64.h"
#include "file.h"
#include "msg.h"
#include "vmhsCheckpointTestUtil.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

std::vector<uint8>
Image(size_t n, uint8 seed)
{
   std::vector<uint8> v(n);
   for (size_t i = 0; i < n; i++) {
      v[i] = (uint8)(seed + i * 7);
   }
   return v;
}

/* What the installed clone function was asked and is to do. */
struct CloneScript {
   std::string cfgPath, newCfg, name;
   int32 uid = 0;
   Bool linked = FALSE;
   int result = 0;
   SnapshotError err = { 0, 0 };
   bool waitForRelease = false;
   bool untilCancelled = false;
   std::string leaveFile;   /* a file the clone leaves in its directory */
   std::atomic<bool> release{ false };
   std::atomic<bool> running{ false };
   bool cancelled = false;
};
CloneScript *gClone = NULL;

int
ScriptedClone(const char *cfgPath, int32 uid, Bool linked, const char *newCfgPath,
              const char *displayName, SnapshotProgressFunc progress, void *data,
              SnapshotError *err)
{
   CloneScript *s = gClone;
   s->cfgPath = cfgPath;
   s->uid = uid;
   s->linked = linked;
   s->newCfg = newCfgPath;
   s->name = displayName;
   s->running = true;
   progress(data, 50);
   auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (s->waitForRelease && !s->release && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   while (s->untilCancelled && !s->cancelled && std::chrono::steady_clock::now() < until) {
      s->cancelled = !progress(data, 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   if (!s->leaveFile.empty()) {
      FILE *f = fopen(s->leaveFile.c_str(), "w");
      if (f != NULL) {
         fclose(f);
      }
   }
   *err = s->err;
   s->running = false;
   return s->result;
}

class VmhsSnapshotMaintTest : public VmhsSnapshotTest {
protected:
   void SetUp() override {
      VmhsSnapshotTest::SetUp();
      /* What workers write wakes nothing on this loop: look now and
       * then. */
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; }, NULL);
   }
   void TearDown() override {
      g_source_remove(tick_);
      VmhsSnapshotTest::TearDown();
      VMHS_SetCloneFunction(NULL);
      gClone = NULL;
   }
   std::string Op(const std::string &elem, const std::string &op) {
      return elem + "op/" + op + "/";
   }
   std::string Generation() { return Peek(vm_ + "vmx/cfgState/val/generationNo"); }
   std::string Busy() {
      char busy[VMDB_PATH_BUF_SIZE] = "";
      return VMHSGetFirstBusy(ctx_, vm_.c_str(), busy) == 0 ? busy : "";
   }
   std::string Hvsd() { return vmDir_ + "/box.hvsd"; }
   guint tick_ = 0;
};

TEST_F(VmhsSnapshotMaintTest, ScreenshotsOfASnapshotAndOfTheSuspendedState)
{
   std::vector<uint8> a = Image(3000, 1), b = Image(17, 9);
   VmhsWriteScreenCheckpoint(vmDir_ + "/vm.hvss", a.data(), a.size());
   WriteFile(cfg_, std::string(kSnapVm) + "checkpoint.vmState = \"vm.hvss\"\n");
   int32 uid = Take("s");
   ASSERT_GT(uid, 0);
   /* The snapshot keeps a; the VM is suspended again with b. */
   std::string cfg = ReadFile(cfg_);
   size_t at = cfg.find("checkpoint.vmState");
   ASSERT_NE(std::string::npos, at);
   cfg = cfg.substr(0, at) + cfg.substr(cfg.find('\n', at) + 1);
   VmhsWriteScreenCheckpoint(vmDir_ + "/vm2.hvss", b.data(), b.size());
   WriteFile(cfg_, cfg + "checkpoint.vmState = \"vm2.hvss\"\n");
   StartWithVm(NULL);

   const struct {
      Values in;
      const std::vector<uint8> *bytes;
      std::string outcome;
   } cases[] = {
      { { { "type", "snapshot" }, { "type/snapshot/snapshotUID", std::to_string(uid) } },
        &a, "done" },
      { { { "type", "suspend" } }, &b, "done" },
      { { { "type", "snapshot" }, { "type/snapshot/snapshotUID", "999" } }, NULL,
        "error -44 Error retrieving screenshot: " },
      { {}, NULL, "error -3 Not implemented" },
   };
   for (const auto &c : cases) {
      std::string elem = Cmd("getScreenshot", c.in);
      std::string got = Outcome(elem);
      EXPECT_EQ(0u, got.find(c.outcome)) << got;
      std::string out = Op(elem, "getScreenshot") + "out/data";
      if (c.bytes == NULL) {
         EXPECT_EQ("", Peek(out));
         continue;
      }
      std::vector<uint8> data(c.bytes->size() + 16);
      size_t size = data.size();
      ASSERT_EQ(0, Vmdb_GetBinary(ctx_, out.c_str(), data.data(), &size));
      data.resize(size);
      EXPECT_EQ(*c.bytes, data);
   }
   /* Stored as Base64 text. */
   std::string elem = Cmd("getScreenshot", { { "type", "suspend" } });
   ASSERT_EQ("done", Outcome(elem));
   char *text = NULL;
   ASSERT_TRUE(Base64_EncodeAlloc(b.data(), b.size(), &text));
   EXPECT_EQ(text, Peek(Op(elem, "getScreenshot") + "out/data"));
   free(text);
}

TEST_F(VmhsSnapshotMaintTest, MissingFilesAreNamedOrRefused)
{
   StartWithVm(kSnapVm);
   std::string elem = Cmd("checkMissingFiles", {});
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_EQ("", Peek(Op(elem, "checkMissingFiles") + "out/filename"));

   /* The disk is also claimed by a snapshot of its own. */
   WriteFile(vmDir_ + "/box-Snapshot1.hvsn", "x");
   WriteFile(Hvsd(), "snapshot.lastUID = \"1\"\n"
                     "snapshot.current = \"1\"\n"
                     "snapshot.numSnapshots = \"1\"\n"
                     "snapshot0.uid = \"1\"\n"
                     "snapshot0.filename = \"box-Snapshot1.hvsn\"\n"
                     "snapshot0.numDisks = \"1\"\n"
                     "snapshot0.disk0.fileName = \"a.hvdk\"\n"
                     "snapshot0.disk0.node = \"ide0:0\"\n");
   elem = Cmd("checkMissingFiles", {});
   std::string got = Outcome(elem);
   EXPECT_EQ(0u, got.find("error -44 Unable to open file \"")) << got;
   std::string file = Peek(Op(elem, "checkMissingFiles") + "out/filename");
   EXPECT_NE(std::string::npos, file.find("a.hvdk"));
   EXPECT_NE(std::string::npos, got.find(file + "\": ")) << got;
   EXPECT_EQ("disk", Peek(Op(elem, "checkMissingFiles") + "out/fileType"));
   ASSERT_EQ(0, unlink(Hvsd().c_str()));

   /* A disk that cannot be written (root may write anything). */
   if (geteuid() != 0) {
      ASSERT_EQ(0, chmod((vmDir_ + "/a.hvdk").c_str(), 0400));
      elem = Cmd("checkMissingFiles", { { "disksRW", "1" } });
      got = Outcome(elem);
      EXPECT_EQ(0u, got.find("error -44 Unable to open file \"")) << got;
      EXPECT_EQ("disk", Peek(Op(elem, "checkMissingFiles") + "out/fileType"));
      ASSERT_EQ(0, chmod((vmDir_ + "/a.hvdk").c_str(), 0600));
   }

   ASSERT_EQ(0, rename((vmDir_ + "/a.hvdk").c_str(), (vmDir_ + "/moved.hvdk").c_str()));
   elem = Cmd("checkMissingFiles", { { "disksRW", "1" } });
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_NE(std::string::npos,
             Peek(Op(elem, "checkMissingFiles") + "out/filename").find("a.hvdk"));
   EXPECT_EQ("disk", Peek(Op(elem, "checkMissingFiles") + "out/fileType"));
}

TEST_F(VmhsSnapshotMaintTest, AnOlderVmHasNoFilesToMiss)
{
   StartWithVm("config.version = \"7\"\n"
               "virtualHW.version = \"4\"\n"
               "ide0:0.present = \"TRUE\"\n"
               "ide0:0.fileName = \"gone.hvdk\"\n");
   std::string elem = Cmd("checkMissingFiles", {});
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_EQ("", Peek(Op(elem, "checkMissingFiles") + "out/filename"));
   EXPECT_EQ("error -3 Not implemented", Outcome(Cmd("snapshotSetMRU", {})));
}

TEST_F(VmhsSnapshotMaintTest, SuppliedFileCompletesAfterTheConfigurationIsReloaded)
{
   StartWithVm(kSnapVm);
   ASSERT_EQ(0, mkdir((vmDir_ + "/moved").c_str(), 0755));
   ASSERT_EQ(0, rename((vmDir_ + "/a.hvdk").c_str(), (vmDir_ + "/moved/a.hvdk").c_str()));
   const Values supply = { { "filename", "a.hvdk" }, { "fileType", "disk" },
                           { "newFilename", vmDir_ + "/moved/a.hvdk" } };

   Values unknown = supply;
   unknown[1].second = "unknown";
   EXPECT_EQ("error -6 Invalid argument", Outcome(Cmd("supplyMissingFile", unknown)));

   Set(vm_ + "vmx/execState/val", "poweredOn");
   std::string gen = Generation();
   std::string hvsd = File_Exists(Hvsd().c_str()) ? ReadFile(Hvsd()) : "";
   EXPECT_EQ("error -43 Operation inconsistent with current state",
             Outcome(Cmd("supplyMissingFile", supply)));
   EXPECT_EQ(hvsd, File_Exists(Hvsd().c_str()) ? ReadFile(Hvsd()) : "") << "nothing recorded";
   EXPECT_EQ(gen, Generation());
   Set(vm_ + "vmx/execState/val", "poweredOff");

   /* Changed behind the VM's back: the reload before completion shows it. */
   std::string cfg = kSnapVm;
   cfg.replace(cfg.find("\"256\""), 5, "\"512\"");
   WriteFile(cfg_, cfg);
   std::string elem = Cmd("supplyMissingFile", supply);
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_EQ("512", Peek(vm_ + "vmx/cfgState/val/dev/#_memory/class/memory/sizeMb"));
   EXPECT_EQ("done", Outcome(Cmd("checkMissingFiles", {})));
   EXPECT_EQ("", Peek(Op(Cmd("checkMissingFiles", {}), "checkMissingFiles") + "out/filename"));

   EXPECT_EQ(0u, Outcome(Cmd("supplyMissingFile",
                             { { "filename", "a.hvdk" }, { "fileType", "config" },
                               { "newFilename", "relative.hvx" } }))
                    .find("error -44 Cannot update snapshot data: "));
}

TEST_F(VmhsSnapshotMaintTest, MRUListKeepsOnlyIndexesInRangeAndIsPublishedOnFailure)
{
   StartWithVm(kSnapVm);
   int32 a = Take("a"), b = Take("b"), c = Take("c");
   Values in = { { "maxItems", "3" },
                 { "item/#1/index", "0" }, { "item/#1/snapshotUID", std::to_string(a) },
                 { "item/#2/index", "-1" }, { "item/#2/snapshotUID", std::to_string(c) },
                 { "item/#3/index", "3" }, { "item/#3/snapshotUID", std::to_string(c) },
                 { "item/#4/index", "1" }, { "item/#4/snapshotUID", std::to_string(b) } };
   EXPECT_EQ("done", Outcome(Cmd("snapshotSetMRU", in)));
   auto Mru = [&]() {
      std::vector<std::string> uids;
      for (const std::string &e : Elements(vm_ + "snapshot/mru/item/#")) {
         uids.push_back(Peek(e + "snapshotUID"));
      }
      return uids;
   };
   EXPECT_EQ("3", Peek(vm_ + "snapshot/mru/maxItems"));
   EXPECT_EQ((std::vector<std::string>{ std::to_string(a), std::to_string(b) }), Mru());

   for (const char *bad : { "1025", "-1" }) {
      EXPECT_EQ("error -6 Invalid argument",
                Outcome(Cmd("snapshotSetMRU", { { "maxItems", bad } }))) << bad;
      EXPECT_EQ("3", Peek(vm_ + "snapshot/mru/maxItems")) << bad;
   }

   /* The library cannot read the snapshot configuration any more. */
   std::string saved = ReadFile(Hvsd());
   WriteFile(Hvsd(), "not a line of a configuration\n\"\n");
   std::string got = Outcome(Cmd("snapshotSetMRU", { { "maxItems", "2" },
                                                     { "item/#1/index", "0" },
                                                     { "item/#1/snapshotUID",
                                                       std::to_string(c) } }));
   EXPECT_EQ(0u, got.find("error -44 Error setting snapshot MRU entries: ")) << got;
   EXPECT_EQ("2", Peek(vm_ + "snapshot/mru/maxItems"));
   EXPECT_EQ((std::vector<std::string>{ std::to_string(c) }), Mru());
   WriteFile(Hvsd(), saved);
}

TEST_F(VmhsSnapshotMaintTest, ConsolidationOfAVmThatIsOffCompletes)
{
   StartWithVm(kSnapVm);
   int32 a = Take("a");
   Take("b");
   Publish();
   std::string rm = Cmd("removeSnapshot", { { "list/#1/snapshotUID", std::to_string(a) } });
   ASSERT_EQ("done", Outcome(rm));
   /* Changed behind the VM's back: the reload before completion shows it. */
   std::string cfg = ReadFile(cfg_);
   ASSERT_NE(std::string::npos, cfg.find("\"256\""));
   cfg.replace(cfg.find("\"256\""), 5, "\"512\"");
   WriteFile(cfg_, cfg);
   std::string elem = Cmd("snapshotConsolidate", {});
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_EQ("1", Peek(elem + "allowCancel"));
   EXPECT_EQ("512", Peek(vm_ + "vmx/cfgState/val/dev/#_memory/class/memory/sizeMb"));

   /* Asked directly while the guest runs, it does nothing. */
   Set(vm_ + "vmx/execState/val", "poweredOn");
   EXPECT_EQ("error -43 Operation inconsistent with current state",
             Outcome(Cmd("poweredOffConsolidate", {})));
}

TEST_F(VmhsSnapshotMaintTest, CloneHoldsTheBusyMarkerAndReportsItsOutcome)
{
   StartWithVm(kSnapVm);
   int32 s = Take("s");
   Publish();
   EXPECT_EQ("error -3 Not implemented",
             Outcome(Cmd("snapshotClone", { { "newCfgFilename", vmDir_ + "/n/n.hvx" } })));

   CloneScript script;
   gClone = &script;
   VMHS_SetCloneFunction(ScriptedClone);
   script.waitForRelease = true;
   std::string elem = Cmd("snapshotClone", { { "newCfgFilename", vmDir_ + "/n/n.hvx" },
                                             { "newDisplayname", "copy" },
                                             { "snapshotUID", std::to_string(s) },
                                             { "linked", "1" } });
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return script.running.load(); }));
   EXPECT_NE("", Busy());
   EXPECT_EQ("error -44 An operation is already in progress.",
             Outcome(Cmd("createSnapshot", { { "displayName", "x" } })));
   script.release = true;
   EXPECT_EQ("done", Outcome(elem));
   EXPECT_EQ("", Busy());
   EXPECT_EQ(cfg_, script.cfgPath);
   EXPECT_EQ(vmDir_ + "/n/n.hvx", script.newCfg);
   EXPECT_EQ("copy", script.name);
   EXPECT_EQ(s, script.uid);
   EXPECT_TRUE(script.linked);
   EXPECT_TRUE(File_IsDirectory((vmDir_ + "/n").c_str()));
   script.waitForRelease = false;

   char *plain = Msg_GetStringSafe(Snapshot_ErrorMessage({ SSTERR_ANVARAFILE, 0 }));
   const std::string anvaraFile = plain;
   free(plain);
   struct {
      const char *what;
      SnapshotError err;
      const char *leave;
      std::string outcome;
      bool dirStays;
   } cases[] = {
      { "library error", { SSTERR_NOTFOUND, 0 }, NULL, "error -44 Cloning failed: ", false },
      { "empty error", { SSTERR_SUCCESS, 0 }, NULL,
        "error -44 Cloning failed: " + anvaraFile + ".", false },
      { "files left", { SSTERR_NOTFOUND, 0 }, "left.txt", "error -44 Cloning failed: ",
        true },
   };
   for (const auto &c : cases) {
      std::string dir = vmDir_ + "/" + c.what;
      script.result = 1;
      script.err = c.err;
      script.leaveFile = c.leave != NULL ? dir + "/" + c.leave : "";
      std::string got = Outcome(Cmd("snapshotClone", { { "newCfgFilename", dir + "/x.hvx" } }));
      EXPECT_EQ(0u, got.find(c.outcome)) << c.what << ": " << got;
      EXPECT_EQ(c.dirStays, File_IsDirectory(dir.c_str())) << c.what;
      EXPECT_EQ("", Busy()) << c.what;
   }

   /* A directory that was there before stays. */
   ASSERT_EQ(0, mkdir((vmDir_ + "/old").c_str(), 0755));
   script.leaveFile = "";
   EXPECT_NE("done", Outcome(Cmd("snapshotClone", { { "newCfgFilename", vmDir_ + "/old/x.hvx" } })));
   EXPECT_TRUE(File_IsDirectory((vmDir_ + "/old").c_str()));

   EXPECT_EQ("error -6 Invalid argument", Outcome(Cmd("snapshotClone", {})));
   EXPECT_EQ("", Busy());
}

TEST_F(VmhsSnapshotMaintTest, CancelledCloneEndsAsCancelled)
{
   StartWithVm(kSnapVm);
   CloneScript script;
   gClone = &script;
   VMHS_SetCloneFunction(ScriptedClone);
   script.untilCancelled = true;
   script.result = 1;
   script.err = { SSTERR_DISKLIB, DISKLIBERR_CANCELLED };
   std::string elem = Cmd("snapshotClone", { { "newCfgFilename", vmDir_ + "/c/c.hvx" } });
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(elem + "allowCancel") == "1"; }));
   Set(elem + "cancel", "1");
   EXPECT_EQ("error -48 Operation cancelled", Outcome(elem));
   EXPECT_TRUE(script.cancelled);
   EXPECT_FALSE(File_Exists((vmDir_ + "/c").c_str()));
}

TEST_F(VmhsSnapshotMaintTest, DefragmentationOfAVmsDiskGoesThroughItsSnapshots)
{
   StartWithVm(kSnapVm);
   auto Defrag = [&](const Values &in) {
      std::string elem = NewCmdElement(HostPath() + "util/disk/cmd/");
      std::string opIn = elem + "op/defragmentDisk/in/";
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), "defragmentDisk"));
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (opIn + v.first).c_str(), v.second.c_str()));
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return Outcome(elem);
   };
   EXPECT_EQ("done", Defrag({ { "vmPath", vm_ }, { "node", "IDE0:0" }, { "threshold", "0" } }));
   /* No file needed: the whole-VM branch takes the command. */
   EXPECT_EQ("error -6 Invalid argument", Defrag({ { "vmPath", vm_ } }));
   Set(vm_ + "vmx/execState/val", "poweredOn");
   EXPECT_EQ("error -43 Operation inconsistent with current state",
             Defrag({ { "vmPath", vm_ }, { "node", "ide0:0" } }));
   /* Without a VM the single-disk road wants its file. */
   EXPECT_EQ("error -6 Invalid argument", Defrag({ { "node", "ide0:0" } }));
}

} // namespace
