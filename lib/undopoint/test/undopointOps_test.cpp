/* undopointOps_test.cpp --
 *    Taking an undo point on a VM directory, the legacy disk modes and
 *    their migration.
 */
#include "undoTestVm.h"

namespace {

using InfoPtr = UndoInfoPtr;

// Needs nothing beyond the base fixture; the name groups these tests.
class UndopointOps : public UndoVmTest {};

const char *const twoDisks = kUndoTwoDisks;


TEST_F(UndopointOps, CreateOffline)
{
   Disk("d0.hvdk");
   Disk("d1.hvdk");
   Disk("ind.hvdk");
   Put("a.hvx", twoDisks);
   Put("a.hvss", "suspended");
   Put("nvram", "nv");
   Put("a.png", "pic");
   // The files are laid out first, because the record reads the configuration and looks for disks
   // when it is set up.
   InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_Create(info.get(), FALSE, NULL, NULL));

   EXPECT_FALSE(Exists("a.hvss"));
   // The suspend file is renamed, not copied: its text is now in a.hvsn, and the restore key says
   // that it is to be used.
   EXPECT_EQ("suspended", Get("a.hvsn"));
   EXPECT_EQ("TRUE", Key("undopoint.restoreFromCheckpoint"));
   EXPECT_EQ("FALSE", Key("undopoint.checkpointedOnline"));
   // The two persistent disks become undoable, while the independent one stays outside the undo
   // point.
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   EXPECT_EQ("undoable", Key("scsi0:0.mode"));
   EXPECT_EQ("independent-persistent", Key("scsi0:1.mode"));
   EXPECT_EQ("0", Key("undopoints.seqNum"));
   /* The backup is the configuration as the undo point left it. */
   EXPECT_EQ(Get("a.hvx"), Get("a.hvx.sav"));
   // nvram and the screenshot are copied under .sav names, which a commit later drops.
   EXPECT_EQ("nv", Get("nvram.sav"));
   EXPECT_EQ("pic", Get("a.png.sav"));

   InfoPtr back(Undopoint_Init(cfg_.c_str(), NULL));
   ASSERT_NE(nullptr, back);
   int32 *list = NULL;
   size_t count = 0;
   ASSERT_TRUE(Undopoint_GetList(back.get(), &list, &count));
   ASSERT_EQ(1u, count);
   EXPECT_EQ(1, list[0]);
   free(list);
   UndopointQuery q = {};
   q.mask = UNDOPOINT_QUERY_CHECKPOINT_STATE | UNDOPOINT_QUERY_REDO_LOGS_COMPLETE;
   Undopoint_GetInfo(back.get(), &q);
   EXPECT_EQ(2u, q.checkpointState);
   EXPECT_FALSE(q.redoLogsComplete);   /* the VM has not written yet */

   /* A second undo point commits the first (the VM wrote no redo logs)
    * and takes a new one of the same state. */
   EXPECT_TRUE(Undopoint_Create(back.get(), FALSE, NULL, NULL));
   // The commit turns a.hvsn back into a.hvss, and the new undo point renames it once more, so
   // both steps leave the same files as the first time.
   EXPECT_EQ("suspended", Get("a.hvsn"));
   EXPECT_FALSE(Exists("a.hvss"));
   EXPECT_EQ("TRUE", Key("undopoint.restoreFromCheckpoint"));
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   EXPECT_EQ(Get("a.hvx"), Get("a.hvx.sav"));
}

TEST_F(UndopointOps, CreateOnlineAndWithoutSuspendFile)
{
   Disk("d0.hvdk");
   Disk("d1.hvdk");
   Disk("ind.hvdk");
   Put("a.hvx", twoDisks);
   {
      InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
      ASSERT_TRUE(Undopoint_CreateOnline(info.get(), NULL, NULL));
      // Online, the restore key is set although no suspend file exists yet; offline it depends on
      // that file, as the second half shows.
      EXPECT_EQ("TRUE", Key("undopoint.restoreFromCheckpoint"));
      EXPECT_EQ("TRUE", Key("undopoint.checkpointedOnline"));
      EXPECT_FALSE(Exists("nvram.sav"));
      EXPECT_TRUE(Exists("a.hvx.sav"));
   }
   // The backup alone would count as undo point 1, so it is removed and the configuration
   // rewritten to start again with none.
   unlink((cfg_ + ".sav").c_str());
   Put("a.hvx", twoDisks);
   // With no a.hvss there is no state to save. A checkpoint left from earlier has to go, or it
   // would be taken for the state of this undo point.
   Put("a.hvsn", "stale");
   InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
   ASSERT_TRUE(Undopoint_Create(info.get(), FALSE, NULL, NULL));
   EXPECT_FALSE(Exists("a.hvsn"));
   EXPECT_EQ("FALSE", Key("undopoint.restoreFromCheckpoint"));
}

TEST_F(UndopointOps, LegacySuspendedVMIsRefused)
{
   // No config.version, so the VM is legacy.
   Put("a.hvx", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d0.hvdk\"\n");
   Put("a.hvss", "s");
   InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
   ASSERT_NE(nullptr, info);
   EXPECT_FALSE(Undopoint_Create(info.get(), FALSE, NULL, NULL));
   // The refusal comes before anything is touched: the suspend file keeps its name and no backup
   // appears.
   EXPECT_TRUE(Exists("a.hvss"));
   EXPECT_FALSE(Exists("a.hvx.sav"));
}

// Indexed by the numbers given to Disks. Entry 0 is NULL and must not be used, as it would be
// appended to a string.
const char *const modeNames[] = {
   NULL, "persistent", "nonpersistent", "undoable", "independent-persistent",
   "independent-nonpersistent",
};

// Writes a configuration with one IDE disk per mode, two to a controller: the third disk has u = 2
// and becomes ide1:0 with d2.hvdk. A NULL version leaves the version line out, which makes the VM
// legacy.
std::string
Disks(const char *version, std::initializer_list<int> modes)
{
   std::string s = version != NULL
                      ? std::string("config.version = \"") + version + "\"\n"
                      : "";
   int u = 0;
   for (int m : modes) {
      std::string dev = "ide" + std::to_string(u / 2) + ":" + std::to_string(u % 2);
      s += dev + ".present = \"TRUE\"\n" + dev + ".fileName = \"d" +
           std::to_string(u) + ".hvdk\"\n" + dev + ".mode = \"" +
           modeNames[m] + "\"\n";
      u++;
   }
   return s;
}

TEST_F(UndopointOps, LegacyModes)
{
   // A version 8 VM has no legacy mode, whatever its disks. Otherwise disks of one mode give that
   // mode and different ones give MIXED. A single independent disk makes the set invalid, wherever
   // it stands in the order.
   const struct {
      std::string lines;
      UndopointLegacyMode mode;
   } rows[] = {
      { Disks("8", { 1 }), UNDOPOINT_LEGACY_NONE },
      { Disks("6", {}), UNDOPOINT_LEGACY_NO_DISKS },
      { Disks(NULL, { 1, 1 }), UNDOPOINT_LEGACY_PERSISTENT },
      { Disks("6", { 2, 2 }), UNDOPOINT_LEGACY_NONPERSISTENT },
      { Disks("6", { 3 }), UNDOPOINT_LEGACY_UNDOABLE },
      { Disks("6", { 1, 3, 1 }), UNDOPOINT_LEGACY_MIXED },
      { Disks("6", { 1, 4 }), UNDOPOINT_LEGACY_INVALID },
      { Disks("6", { 1, 2, 5 }), UNDOPOINT_LEGACY_INVALID },
      { Disks("6", { 5, 1 }), UNDOPOINT_LEGACY_INVALID },
   };
   for (const auto &r : rows) {
      Put("a.hvx", r.lines);
      InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
      ASSERT_NE(nullptr, info) << r.lines;
      EXPECT_EQ(r.mode, Undopoint_GetLegacyMode(info.get())) << r.lines;
   }
}

TEST_F(UndopointOps, Migration)
{
   // When all disks are nonpersistent they become persistent and the VM gets the autoRevert action
   // instead. In a mixed VM, modes 1, 2, 3 turn into independent-persistent,
   // independent-nonpersistent and persistent. All-persistent disks migrate with nothing changed.
   // The two failing rows keep their modes.
   const struct {
      std::string lines;
      bool result, migrate, changed;
      const char *modes[3];
      const char *action;
   } rows[] = {
      { Disks("6", {}), true, false, false, {}, "<none>" },
      { Disks("6", { 2, 2 }), true, true, true,
        { "persistent", "persistent" }, "autoRevert" },
      { Disks("6", { 3 }), true, true, true, { "persistent" }, "<none>" },
      { Disks("6", { 1, 1 }), true, true, false,
        { "persistent", "persistent" }, "<none>" },
      { Disks("6", { 1, 2, 3 }), true, true, true,
        { "independent-persistent", "independent-nonpersistent", "persistent" },
        "<none>" },
      { Disks("8", { 3 }), false, true, false, { "undoable" }, "<none>" },
      { Disks("6", { 1, 4 }), false, true, false,
        { "persistent", "independent-persistent" }, "<none>" },
   };
   for (const auto &r : rows) {
      Put("a.hvx", r.lines);
      // Neither 0 nor 1, so a flag the call leaves unset reads as true and fails the rows that
      // expect false.
      Bool migrate = 7, changed = 7;
      EXPECT_EQ(r.result, Undopoint_MigrateLegacy(cfg_.c_str(), &migrate,
                                                  &changed) != FALSE) << r.lines;
      EXPECT_EQ(r.migrate, migrate != FALSE) << r.lines;
      EXPECT_EQ(r.changed, changed != FALSE) << r.lines;
      // Stops at the first NULL, since rows with fewer than three disks leave the rest of the
      // array empty.
      for (int i = 0; i < 3 && r.modes[i] != NULL; i++) {
         std::string dev = "ide" + std::to_string(i / 2) + ":" + std::to_string(i % 2);
         EXPECT_EQ(r.modes[i], Key(dev + ".mode")) << r.lines << dev;
      }
      EXPECT_EQ(r.action, Key("undopoint.action")) << r.lines;
   }
}

TEST_F(UndopointOps, SetMode)
{
   Put("a.hvx", "config.version = \"8\"\n");
   InfoPtr info(Undopoint_Init(cfg_.c_str(), NULL));
   // Not a mode that can be set: the call fails and the record stays as it was.
   EXPECT_FALSE(Undopoint_SetMode(info.get(), 0x1));
   EXPECT_FALSE(Undopoint_IsAutoRevert(info.get()));
   EXPECT_TRUE(Undopoint_SetMode(info.get(), UNDOPOINT_FLAG_AUTOREVERT));
   // The new mode shows in the same record, with no need to load it again.
   EXPECT_TRUE(Undopoint_IsAutoRevert(info.get()));
}

TEST_F(UndopointOps, MigrateCreateDropsTheSuspendFile)
{
   Put("a.hvx", Disks("6", { 3 }));
   Put("a.hvss", "s");
   // Undopoint_Create refuses a legacy VM with a suspend file; here the file is deleted before the
   // undo point is taken. So there is no checkpoint, and the restore key is FALSE.
   ASSERT_TRUE(Undopoint_MigrateCreate(cfg_.c_str()));
   EXPECT_FALSE(Exists("a.hvss"));
   EXPECT_FALSE(Exists("a.hvsn"));
   EXPECT_EQ("FALSE", Key("undopoint.restoreFromCheckpoint"));
   // Migration makes the undoable disk persistent, and the undo point then makes it undoable again
   // under the new scheme.
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   EXPECT_TRUE(Exists("a.hvx.sav"));
}

} // namespace
