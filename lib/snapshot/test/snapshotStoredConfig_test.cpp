/* Screenshots and configurations kept in checkpoints: handed out as
 * stored, and a stored configuration replaced whole or not at all. */
#include <signal.h>
#include <unistd.h>

#include "commonState.h"
#include "preference.h"
#include "snapshotCheckpoint.h"
#include "snapshotTestDisks.h"

namespace {

std::vector<uint8>
Pattern(size_t n, uint8 seed)
{
   std::vector<uint8> v(n);
   for (size_t i = 0; i < n; i++) {
      v[i] = (uint8)(seed + i * 13 + (i >> 8));
   }
   return v;
}

/* A checkpoint as the VM process writes it: the screen in its own
 * group, among another group. */
void
WriteScreenCheckpoint(const std::string &path, const std::vector<uint8> &image,
                      int32 level)
{
   Dumper *d = Dumper_Alloc();
   ASSERT_TRUE(Dumper_BeginSave(d, 2, path.c_str(), TRUE, level, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d, "cpu"));
   uint32 v = 7;
   ASSERT_TRUE(Dumper_WriteItem(d, "eax", -1, -1, &v, sizeof v));
   ASSERT_TRUE(Dumper_EndGroup(d));
   ASSERT_TRUE(Dumper_BeginGroup(d, "MKSVMX"));
   ASSERT_TRUE(Dumper_BeginWriteBlock(d, "imageData", -1, -1, image.size(), 0));
   ASSERT_EQ(Dumper_WriteBlock(d, image.data(), image.size()), image.size());
   ASSERT_TRUE(Dumper_EndWriteBlock(d));
   ASSERT_TRUE(Dumper_EndGroup(d));
   ASSERT_TRUE(Dumper_EndSave(d, 2));
   Dumper_Free(d);
}

class SnapshotStoredTest : public SnapshotVmTest {
protected:
   void SetUp() override {
      SnapshotVmTest::SetUp();
      WriteCfg(kSaved);
      /* Snapshot 1 powered off (its configuration stored), 2 taken
       * running. */
      SnapshotConfigInfo *info = NULL;
      ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type,
                0u);
      SnapshotConfigData *data = NULL;
      ASSERT_EQ(SnapshotConfigDataGet(info, &data).type, 0u);
      ASSERT_EQ(SnapshotDumpConfigData(NULL, Checkpoint().c_str(), data, TRUE).type,
                0u);
      SnapshotConfigDataFree(data);
      SnapshotConfigInfoFree(info);
      WriteHvsd("snapshot.lastUID = \"2\"\n"
                "snapshot.current = \"2\"\n"
                "snapshot.numSnapshots = \"2\"\n"
                "snapshot0.uid = \"1\"\n"
                "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
                "snapshot0.type = \"0\"\n"
                "snapshot1.uid = \"2\"\n"
                "snapshot1.parent = \"1\"\n"
                "snapshot1.filename = \"vm-Snapshot2.hvsn\"\n"
                "snapshot1.type = \"1\"\n");
      WriteCfg(std::string(kSaved) + "memsize = \"512\"\n");
   }
   void TearDown() override { SnapshotSetSetConfigStopHook(NULL); }

   std::string Checkpoint() const { return tmp_ / "vm-Snapshot1.hvsn"; }
   std::string Stored() {
      char *text = NULL;
      SnapshotError err = Snapshot_GetConfig(Cfg().c_str(), 1, &text);
      std::string s = SNAPSHOT_SUCCEEDED(err) && text != NULL ? text : "(failed)";
      free(text);
      return s;
   }

   static constexpr const char *kSaved = "config.version = \"8\"\n"
                                         "displayName = \"web\"\n";
};

TEST_F(SnapshotStoredTest, ScreenshotsComeBackAsStored)
{
   const struct {
      size_t size;
      int32 level;   /* 6 compresses blocks above 10000 bytes */
   } cases[] = {{1, 0}, {4096, 0}, {30000, 6}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.size);
      std::vector<uint8> image = Pattern(c.size, (uint8)c.size);
      WriteScreenCheckpoint(tmp_ / "vm-Snapshot2.hvsn", image, c.level);
      uint8 *data = NULL;
      uint64 size = 0;
      ASSERT_EQ(Snapshot_GetSnapshotScreenshot(Cfg().c_str(), 2, &data, &size).type,
                0u) << LogText();
      ASSERT_EQ(size, image.size());
      EXPECT_EQ(std::vector<uint8>(data, data + size), image);
      free(data);
   }

   /* The suspended state's. */
   std::vector<uint8> image = Pattern(777, 3);
   WriteScreenCheckpoint(tmp_ / "vm.hvss", image, 0);
   WriteCfg(std::string(kSaved) + "checkpoint.vmState = \"vm.hvss\"\n");
   uint8 *data = NULL;
   uint64 size = 9;
   ASSERT_EQ(Snapshot_GetSuspendedScreenshot(Cfg().c_str(), &data, &size).type, 0u);
   EXPECT_EQ(std::vector<uint8>(data, data + size), image);
   free(data);
}

TEST_F(SnapshotStoredTest, NoScreenshotAndTheRefusals)
{
   uint8 *data = (uint8 *)1;
   uint64 size = 5;
   /* A powered-off snapshot and a VM that is not suspended have none. */
   EXPECT_EQ(Snapshot_GetSnapshotScreenshot(Cfg().c_str(), 1, &data, &size).type, 0u);
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);
   size = 5;
   EXPECT_EQ(Snapshot_GetSuspendedScreenshot(Cfg().c_str(), &data, &size).type, 0u);
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(size, 0u);

   const std::string cfg = Cfg();
   const struct {
      const char *cfg;
      int32 uid;
      bool out;
      uint32 want;
   } cases[] = {
      {NULL, 2, true, SSTERR_INVAL},
      {cfg.c_str(), 0, true, SSTERR_INVAL},
      {cfg.c_str(), 2, false, SSTERR_INVAL},
      {cfg.c_str(), 9, true, SSTERR_NOTFOUND},
      {cfg.c_str(), 2, true, SSTERR_NOTFOUND},   /* its checkpoint is missing */
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Snapshot_GetSnapshotScreenshot(c.cfg, c.uid, c.out ? &data : NULL,
                                               &size).type, c.want) << c.uid;
   }
   /* A checkpoint without a screen. */
   WriteFile(tmp_ / "vm-Snapshot2.hvsn", ReadFile(Checkpoint()));
   EXPECT_EQ(Snapshot_GetSnapshotScreenshot(cfg.c_str(), 2, &data, &size).type,
             (uint32)SSTERR_DUMPER);
   EXPECT_EQ(data, nullptr);
   EXPECT_NE(LogText().find("SNAPSHOT:GetSnapshotScreenshot failed 4\n"),
             std::string::npos);
   EXPECT_EQ(Snapshot_GetSuspendedScreenshot(cfg.c_str(), NULL, &size).type,
             (uint32)SSTERR_INVAL);
}

TEST_F(SnapshotStoredTest, AStoredConfigurationIsReplacedWithinItsRoom)
{
   EXPECT_EQ(Stored(), kSaved);
   char *text = (char *)1;
   EXPECT_EQ(Snapshot_GetConfig(Cfg().c_str(), 9, &text).type, (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(text, nullptr);
   EXPECT_EQ(Snapshot_GetConfig(Cfg().c_str(), 0, &text).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SetConfig(Cfg().c_str(), 1, NULL).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SetConfig(Cfg().c_str(), 9, "x").type, (uint32)SSTERR_NOTFOUND);

   const size_t room = strlen(kSaved) + SNAPSHOT_CHECKPOINT_CFG_SPARE;
   const std::string longest = std::string(room - 1, 'a') + "\n";
   ASSERT_EQ(Snapshot_SetConfig(Cfg().c_str(), 1, longest.c_str()).type, 0u)
      << LogText();
   EXPECT_EQ(Stored(), longest);

   const std::string before = ReadFile(Checkpoint());
   EXPECT_EQ(Snapshot_SetConfig(Cfg().c_str(), 1, (longest + "b").c_str()).type,
             (uint32)SSTERR_DUMPER);
   EXPECT_EQ(ReadFile(Checkpoint()), before);

   /* A shorter text leaves nothing of the longer one behind. */
   ASSERT_EQ(Snapshot_SetConfig(Cfg().c_str(), 1, "displayName = \"x\"\n").type, 0u);
   EXPECT_EQ(Stored(), "displayName = \"x\"\n");
   EXPECT_EQ(DirNames(tmp_.path()),
             (std::set<std::string>{"vm-Snapshot1.hvsn", "vm.hvsd", "vm.hvx"}));
}

SnapshotSetConfigStop killAt;

void
KillHere(SnapshotSetConfigStop stop)
{
   if (stop == killAt) {
      raise(SIGKILL);
   }
}

TEST_F(SnapshotStoredTest, AKilledRewriteLeavesTheOldOrTheNewText)
{
   const struct {
      SnapshotSetConfigStop stop;
      bool replaced;
   } cases[] = {
      {SNAPSHOT_SETCONFIG_COPIED, false},
      {SNAPSHOT_SETCONFIG_REWRITTEN, false},
      {SNAPSHOT_SETCONFIG_RENAMED, true},
   };
   int round = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.stop);
      const std::string old = Stored();
      const std::string now = "displayName = \"round " + std::to_string(++round) +
                              "\"\n" + std::string(3000, '#') + "\n";
      killAt = c.stop;
      ChildResult r = RunInChild(
         [&] {
            SnapshotSetSetConfigStopHook(KillHere);
            Snapshot_SetConfig(Cfg().c_str(), 1, now.c_str());
            _exit(0);
         },
         tmp_.path());
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(Stored(), c.replaced ? now : old);
   }
}


TEST_F(SnapshotStoredTest, AnEncryptedStoredConfigurationIsReadAndReplaced)
{
   ChildResult r = RunInChild([&] {
      setenv("HOME", tmp_.path().c_str(), 1);
      CommonState_Create();
      Preference_DisableAutoSave();
      Preference_Init();
      Preference_SetBool(TRUE, "snapshots.encrypt");
      WriteCfg(kSaved);
      SnapshotConfigInfo *info = NULL;
      CHILD_CHECK(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type == 0);
      SnapshotConfigData *data = NULL;
      CHILD_CHECK(SnapshotConfigDataGet(info, &data).type == 0);
      unlink(Checkpoint().c_str());
      CHILD_CHECK(SnapshotDumpConfigData(NULL, Checkpoint().c_str(), data, TRUE).type == 0);
      SnapshotConfigDataFree(data);
      SnapshotConfigInfoFree(info);
      CHILD_CHECK(ReadFile(Checkpoint()).find("displayName") == std::string::npos);

      CHILD_CHECK(Stored() == kSaved);
      CHILD_CHECK(Snapshot_SetConfig(Cfg().c_str(), 1, "displayName = \"e\"\n").type == 0);
      CHILD_CHECK(Stored() == "displayName = \"e\"\n");
      CHILD_CHECK(ReadFile(Checkpoint()).find("displayName") == std::string::npos);
   }, tmp_.path());
   EXPECT_EQ(r.status, 0) << r.err << LogText();
}

} // namespace
