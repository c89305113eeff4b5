/* undopointRevert_test.cpp --
 *    Reverting a VM to its undo point: backups restored, the suspended
 *    state and the redo logs dropped, refusals that change nothing, and
 *    reverts killed at each step.
 */
#include <sys/stat.h>

#include "undoTestVm.h"

namespace {

class UndopointRevert : public UndoVmTest {
protected:
   /* The state a finished revert of UndoPointThenRun leaves. */
   void ExpectReverted(const std::string &sav)
   {
      EXPECT_EQ(sav, Get("a.hvx"));
      EXPECT_FALSE(Exists("a.hvss"));
      EXPECT_EQ("suspended", Get("a.hvsn"));
      EXPECT_EQ("nv", Get("nvram"));
      EXPECT_EQ("pic", Get("a.png"));
      EXPECT_FALSE(Exists("d0.hvdk.REDO_a1"));
      EXPECT_FALSE(Exists("d1.hvdk.REDO_a1"));
      EXPECT_EQ("a000", Sectors("d0.hvdk"));
      EXPECT_EQ("b000", Sectors("d1.hvdk"));
      /* Independent disks keep what the VM wrote. */
      EXPECT_EQ("i00I", Sectors("ind.hvdk"));
      /* The undo point itself stays, for the next revert or commit. */
      EXPECT_TRUE(Exists("a.hvx.sav"));
      EXPECT_TRUE(Exists("nvram.sav"));
      EXPECT_TRUE(Exists("a.png.sav"));
      for (const auto &f : Files()) {
         EXPECT_EQ(std::string::npos, f.first.find(".undoTmp")) << f.first;
      }
   }
};


TEST_F(UndopointRevert, RestoresTheUndoPoint)
{
   UndoPointThenRun();
   /* Settings the user changed since the undo point survive it; others
    * go back. */
   SetKeys({ { "undopoint.protected", "TRUE" }, { "gui.restricted", "TRUE" },
             { "undopoint.action", "autoRevert" }, { "memsize", "4096" } });
   ASSERT_EQ("A0C0", Sectors("d0.hvdk.REDO_a1"));
   ASSERT_EQ("bB00", Sectors("d1.hvdk.REDO_a1"));

   UndoInfoPtr info = Info();
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_IsValid(info.get(), 1));

   std::string sav = Get("a.hvx.sav");
   ExpectReverted(sav);
   EXPECT_EQ("TRUE", Key("undopoint.protected"));
   EXPECT_EQ("TRUE", Key("gui.restricted"));
   EXPECT_EQ("autoRevert", Key("undopoint.action"));
   EXPECT_EQ("<none>", Key("memsize"));
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   EXPECT_EQ("independent-persistent", Key("scsi0:1.mode"));

   /* A second revert finds nothing to drop and changes nothing. */
   auto files = Files();
   UndoInfoPtr again = Info();
   ASSERT_TRUE(Undopoint_IsValid(again.get(), 1));
   EXPECT_EQ(files, Files());
}


TEST_F(UndopointRevert, WithoutBackupsOrScreenshot)
{
   const struct {
      const char *name;
      const char *drop;        /* backup deleted before the revert */
      bool legacy;
   } cases[] = {
      /* No screenshot backup: the VM's later screenshot goes. */
      { "screenshot", "a.png.sav", false },
      /* No configuration backup: the live one stays, the rest goes. */
      { "configuration", "a.hvx.sav", false },
      { "legacy configuration", "a.hvx.sav", true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      File_DeleteDirectoryTree(dir_.c_str());
      ASSERT_TRUE(File_CreateDirectory(dir_.c_str()));
      UndoPointThenRun();
      if (c.legacy) {
         SetKeys({ { "config.version", "6" }, { "redoLogDir", dir_ } });
      }
      std::string live = Get("a.hvx");
      unlink(Path(c.drop).c_str());
      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      ASSERT_TRUE(Undopoint_IsValid(info.get(), 1));
      EXPECT_EQ(std::string(c.drop) == "a.hvx.sav" ? live : Get("a.hvx.sav"),
                Get("a.hvx"));
      EXPECT_EQ(std::string(c.drop) != "a.png.sav", Exists("a.png"));
      EXPECT_FALSE(Exists("a.hvss"));
      EXPECT_EQ("nv", Get("nvram"));
      EXPECT_FALSE(Exists("d0.hvdk.REDO_a1"));
      EXPECT_EQ("a000", Sectors("d0.hvdk"));
   }
}


TEST_F(UndopointRevert, RefusalsChangeNothing)
{
   UndoPointThenRun();
   const struct {
      const char *seqNum;       /* written into the configuration */
      int32 n;
   } cases[] = {
      { "0", 0 },
      { "0", -1 },
      /* Only undo point 1 exists with sequence number 0. */
      { "0", 2 },
      /* 03_a.hvx is not there. */
      { "4", 3 },
      { "-1", 1 },
      { "100001", 1 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.seqNum) + " " + std::to_string(c.n));
      SetKeys({ { "undopoints.seqNum", c.seqNum } });
      auto files = Files();
      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      EXPECT_FALSE(Undopoint_IsValid(info.get(), c.n));
      EXPECT_EQ(files, Files());
   }
   EXPECT_FALSE(Undopoint_IsValid(NULL, 1));
}


TEST_F(UndopointRevert, AConfiguredRedoLogGoesOnlyWhenItIsTheDisksChild)
{
   UndoPointThenRun();
   Disk("other.hvdk", 'o');
   Redo("d1.hvdk", "d1.child");
   Write("d1.child", 1, 'X');
   Put("notes.txt", "keep me");
   /* d0 names a disk that is not its child, the independent disk a plain
    * file; d1 names its real child under an unusual name. */
   SetKeys({ { "ide0:0.redo", "other.hvdk" }, { "scsi0:0.redo", "d1.child" },
             { "scsi0:1.redo", Path("notes.txt") } });
   UndoInfoPtr info = Info();
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_IsValid(info.get(), 1));
   EXPECT_EQ("o000", Sectors("other.hvdk"));
   EXPECT_EQ("keep me", Get("notes.txt"));
   EXPECT_FALSE(Exists("d1.child"));
   /* The found one was passed over for the configured one. */
   EXPECT_TRUE(Exists("d0.hvdk.REDO_a1"));
}


TEST_F(UndopointRevert, AnOlderUndoPointTakesTheLiveNames)
{
   Disk("d0.hvdk", 'a');
   Disk("01_d0.hvdk", 'o');
   const char cfg[] =
      "config.version = \"8\"\nundopoints.seqNum = \"1\"\n"
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d0.hvdk\"\n"
      "ide0:0.mode = \"undoable\"\n";
   Put("a.hvx", cfg);
   Put("a.hvx.sav", cfg);
   Put("01_a.hvx", std::string(cfg) + "old = \"TRUE\"\n");
   Put("01_a.hvsn", "old checkpoint");
   Put("a.hvsn", "checkpoint");
   {
      /* Undo point 1 without its copy of the disk is incomplete. */
      rename(Path("01_d0.hvdk").c_str(), Path("x.hvdk").c_str());
      auto files = Files();
      UndoInfoPtr info = Info();
      EXPECT_FALSE(Undopoint_IsValid(info.get(), 1));
      EXPECT_EQ(files, Files());
      rename(Path("x.hvdk").c_str(), Path("01_d0.hvdk").c_str());
   }
   UndoInfoPtr info = Info();
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_IsValid(info.get(), 1));
   EXPECT_EQ("TRUE", Key("old"));
   EXPECT_EQ("old checkpoint", Get("a.hvsn"));
   EXPECT_EQ("o000", Sectors("d0.hvdk"));
   EXPECT_FALSE(Exists("01_a.hvx"));
   EXPECT_FALSE(Exists("01_d0.hvdk"));
   EXPECT_FALSE(Exists("01_a.hvsn"));
}


TEST_F(UndopointRevert, NamesOutsideTheVMAreLeftAlone)
{
   /* A working directory and an NVRAM name that lead out of the VM's
    * directory: the files there survive a revert, a rename of outdated
    * files, a commit and a new undo point. */
   UndoPointThenRun();
   std::string other = dir_ + "-other";
   ASSERT_EQ(0, mkdir(other.c_str(), 0700));
   const std::string up = "../" + other.substr(other.rfind('/') + 1);
   const char *names[] = {"a.hvss", "a.hvsn", "a.png", "a.png.sav", "victim.nvram",
                          "victim.nvram.sav"};
   for (const char *n : names) {
      WriteFile(other + "/" + n, std::string("keep ") + n);
   }
   SetKeys({ { "workingDir", up }, { "nvram", up + "/victim.nvram" } });
   {
      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      Undopoint_IsValid(info.get(), 1);
      Undopoint_RenameOutdatedFile(info.get());
   }
   {
      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      Undopoint_Delete(info.get(), 1, NULL, NULL);
   }
   {
      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      Undopoint_Create(info.get(), FALSE, NULL, NULL);
   }
   for (const char *n : names) {
      EXPECT_EQ(std::string("keep ") + n, ReadFile(other + "/" + n)) << n;
   }
   File_DeleteDirectoryTree(other.c_str());
}


TEST_F(UndopointRevert, AKilledRevertLeavesOldOrNewAndRunsAgain)
{
   const char *points[] = {
      "copy.tempWritten", "revert.configCopied", "revert.suspendDeleted",
      "revert.nvramCopied", "revert.screenshotCopied", "revert.redoLogDeleted",
   };
   for (const char *point : points) {
      SCOPED_TRACE(point);
      File_DeleteDirectoryTree(dir_.c_str());
      ASSERT_TRUE(File_CreateDirectory(dir_.c_str()));
      UndoPointThenRun();
      std::string live = Get("a.hvx");
      std::string sav = Get("a.hvx.sav");
      std::string cfg = cfg_;
      EXPECT_TRUE(KilledAt(point, [&] {
         UndopointInfo *info = Undopoint_Init(cfg.c_str(), NULL);
         Undopoint_IsValid(info, 1);
      }));

      /* The configuration is the live one or the backup, whole. */
      std::string now = Get("a.hvx");
      EXPECT_TRUE(now == live || now == sav);
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, cfg_.c_str(), DICT_LEVEL_TAG_DEFAULT));
      Dictionary_Free(d);
      EXPECT_TRUE(Get("nvram") == "nv" || Get("nvram") == "nv2");
      EXPECT_TRUE(Get("a.png") == "pic" || Get("a.png") == "pic2");
      /* Each disk reads its redo log's data while the log is there, the
       * undo point's without it. */
      for (const char *disk : { "d0", "d1" }) {
         std::string redo = std::string(disk) + ".hvdk.REDO_a1";
         std::string base = std::string(disk) + ".hvdk";
         EXPECT_EQ(disk[1] == '0' ? "a000" : "b000", Sectors(base));
         if (Exists(redo)) {
            EXPECT_EQ(disk[1] == '0' ? "A0C0" : "bB00", Sectors(redo));
         }
      }

      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      ASSERT_TRUE(Undopoint_IsValid(info.get(), 1));
      ExpectReverted(sav);
   }
}

} // namespace
