/* undopointCommit_test.cpp --
 *    Committing an undo point: redo logs combined into their disks with
 *    progress per disk, the checkpoint renamed back, the modes reset and
 *    the backups dropped; a missing or foreign redo log, a backup or disk
 *    that cannot be written, a failed combine, and commits killed at each
 *    step.
 */
#include <grp.h>
#include <sys/stat.h>

#include "msg.h"
#include "undoTestVm.h"

namespace {

/* The disk library's combine, made to fail once where a test says. */
struct TestCombine {
   // Numbers the Combine calls from 0 since SetUp. Attach calls are not counted, so a test can
   // name a disk's combine by its place in the order.
   static int calls;
   // Number of the call that is to fail. With -1 none does, because calls starts at 0 and only
   // goes up.
   static int failAt;

   // Passed straight on to the library, so a failure a test provokes comes from Combine and not
   // from opening the chain.
   static DiskLibError Attach(DiskHandle *p, DiskHandle *c)
   {
      return UndopointLibraryCombineOps()->attach(p, c);
   }
   static DiskLibError Combine(DiskHandle *h, uint32 first, uint32 count,
                               DiskLibCreateProgressFunc progress, void *data)
   {
      // The number is compared before it is raised, and a failing call is counted too. With failAt
      // = 1 the first call (0) goes through and the second (1) fails. A retry then starts at 2 and
      // passes, with no need to reset failAt.
      if (calls++ == failAt) {
         return DISKLIBERR_NOSPACE;
      }
      return UndopointLibraryCombineOps()->combine(h, first, count, progress,
                                                   data);
   }
};
int TestCombine::calls;
int TestCombine::failAt = -1;

const UndopointCombineOps testOps = { TestCombine::Attach,
                                      TestCombine::Combine };


class UndoCommit : public UndoVmTest {
protected:
   // The counters are static and outlive each fixture object, so they are reset here; otherwise a
   // failAt set by one test would strike in the next.
   void SetUp() override
   {
      UndoVmTest::SetUp();
      TestCombine::calls = 0;
      TestCombine::failAt = -1;
      UndopointSetCombineOps(&testOps);
   }
   // The table is set without naming a record and so holds for the whole process. It is taken out
   // again before the base class tears the VM down.
   void TearDown() override
   {
      UndopointSetCombineOps(NULL);
      UndoVmTest::TearDown();
   }
   /* The undo point and what the VM wrote after it, powered off. */
   void RunThenPowerOff()
   {
      UndoPointThenRun();
      // With no suspend file left, an a.hvss seen after the commit can only be the checkpoint
      // renamed back. The result is not checked, so it does not matter whether the file was there.
      unlink(Path("a.hvss").c_str());
   }
   /* The state a finished commit leaves. */
   void ExpectCommitted()
   {
      // One character stands for one sector. Before the commit d0 reads a000: its redo log
      // replaced sector 0 and filled sector 2. In d1, b000 became bB00: sector 0 is still the
      // disk's own and sector 1 came from the redo log.
      EXPECT_EQ("A0C0", Sectors("d0.hvdk"));
      EXPECT_EQ("bB00", Sectors("d1.hvdk"));
      EXPECT_EQ("i00I", Sectors("ind.hvdk"));
      // The text that was in a.hvsn is now in a.hvss, and a.hvsn is gone: a rename, not a copy.
      EXPECT_EQ("suspended", Get("a.hvss"));
      EXPECT_FALSE(Exists("a.hvsn"));
      EXPECT_EQ("FALSE", Key("undopoint.restoreFromCheckpoint"));
      EXPECT_EQ("persistent", Key("ide0:0.mode"));
      EXPECT_EQ("persistent", Key("scsi0:0.mode"));
      // Only undoable disks go back to persistent; an independent disk keeps the mode it had.
      EXPECT_EQ("independent-persistent", Key("scsi0:1.mode"));
      EXPECT_EQ("0", Key("undopoints.seqNum"));
      EXPECT_FALSE(Exists("a.hvx.sav"));
      EXPECT_FALSE(Exists("nvram.sav"));
      EXPECT_FALSE(Exists("a.png.sav"));
      /* What the VM wrote after the undo point stays. */
      EXPECT_EQ("nv2", Get("nvram"));
      EXPECT_EQ("pic2", Get("a.png"));
   }
};


// Progress callback that keeps each report in order. The data pointer must be a std::vector<int>.
Bool
Record(void *data, int percent)
{
   static_cast<std::vector<int> *>(data)->push_back(percent);
   return TRUE;
}


TEST_F(UndoCommit, CombinesTheRedoLogsIntoTheirDisks)
{
   RunThenPowerOff();
   std::vector<int> progress;
   UndoInfoPtr info = Info();
   ASSERT_NE(nullptr, info);
   ASSERT_TRUE(Undopoint_Delete(info.get(), 1, Record, &progress));
   ExpectCommitted();
   EXPECT_FALSE(Exists("d0.hvdk.REDO_a1"));
   EXPECT_FALSE(Exists("d1.hvdk.REDO_a1"));

   /* Two disks: the first reports in 0..50, the second in 50..100. */
   ASSERT_FALSE(progress.empty());
   // Index of the first report of exactly 50, where 0 also means none found yet. For 0, 25, 50,
   // 50, 100 it becomes 2 and stays there. A 50 in first place does not count, so the check below
   // also demands a report before the halfway mark.
   size_t half = 0;
   for (size_t i = 0; i < progress.size(); i++) {
      EXPECT_LE(0, progress[i]);
      EXPECT_GE(100, progress[i]);
      if (i > 0) {
         EXPECT_LE(progress[i - 1], progress[i]);
      }
      if (progress[i] == 50 && half == 0) {
         half = i;
      }
   }
   EXPECT_GE(50, progress.front());
   EXPECT_NE(0u, half);
   EXPECT_EQ(100, progress.back());

   /* The disks are whole disks of their own now. */
   UndoInfoPtr back = Info();
   int32 *list = NULL;
   // Neither 7 nor any other leftover may survive: an empty list has to set the count itself.
   size_t count = 7;
   ASSERT_TRUE(Undopoint_GetList(back.get(), &list, &count));
   EXPECT_EQ(0u, count);
   // With no undo point left, neither a number past the end nor 0 can be deleted.
   EXPECT_FALSE(Undopoint_Delete(back.get(), 2, NULL, NULL));
   EXPECT_FALSE(Undopoint_Delete(back.get(), 0, NULL, NULL));
}


// Progress callback that notes the percentage and answers FALSE, to show that the answer does not
// stop a combine.
Bool
Refuse(void *data, int percent)
{
   *static_cast<int *>(data) = percent;
   return FALSE;
}


TEST(UndoCommitProgress, EachDiskReportsIntoItsShare)
{
   // Each disk owns 100 / count percent, starting at index times that share. Disk 1 of 2 at 50 of
   // 100 sectors gives 50 + 25 = 75; disk 0 of 3 at half gives 16.67, cut to 16. A total of 0
   // counts as finished, so there is no division by it. In the last row 2^40 of 2^41 is again
   // half, which 32-bit arithmetic would lose.
   const struct {
      uint32 index, count;
      uint64 done, total;
      int percent;
   } cases[] = {
      { 0, 2, 0, 100, 0 },     { 0, 2, 50, 100, 25 },
      { 0, 2, 100, 100, 50 },  { 1, 2, 0, 100, 50 },
      { 1, 2, 50, 100, 75 },   { 1, 2, 100, 100, 100 },
      { 0, 3, 50, 100, 16 },   { 2, 3, 100, 100, 100 },
      { 0, 1, 1, 3, 33 },      { 0, 1, 0, 0, 100 },
      /* Sector counts past 32 bits. */
      { 1, 2, 1ull << 40, 1ull << 41, 75 },
   };
   for (const auto &c : cases) {
      // No percentage is negative, so -1 left in place would show that the callback was not
      // called.
      int got = -1;
      UndopointProgressData pd = { Refuse, &got, c.index, c.count };
      /* The combine goes on whatever the caller answers. */
      EXPECT_TRUE(UndopointCombineProgress(&pd, c.done, c.total));
      EXPECT_EQ(c.percent, got) << c.index << "/" << c.count << " " << c.done
                                << "/" << c.total;
   }
   // Without a callback the report is dropped and the combine still told to go on.
   UndopointProgressData none = { NULL, NULL, 0, 1 };
   EXPECT_TRUE(UndopointCombineProgress(&none, 1, 2));
}


TEST_F(UndoCommit, AMissingOrForeignRedoLogSkipsTheCombine)
{
   const struct {
      const char *name;
      bool foreign;
   } cases[] = {
      { "missing", false },
      /* The configuration names a disk that is not d1's child. */
      { "foreign", true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // The commit before used up its undo point, so each case builds the VM directory anew.
      File_DeleteDirectoryTree(dir_.c_str());
      ASSERT_TRUE(File_CreateDirectory(dir_.c_str()));
      RunThenPowerOff();
      if (c.foreign) {
         // A disk of its own, with no parent: it can be opened, but does not belong on top of d1.
         Disk("other.hvdk", 'o');
         SetKeys({ { "scsi0:0.redo", "other.hvdk" } });
      } else {
         ASSERT_EQ(DISKLIBERR_SUCCESS,
                   DiskLib_Unlink(Path("d1.hvdk.REDO_a1").c_str(), NULL));
      }
      UndoInfoPtr info = Info();
      ASSERT_TRUE(Undopoint_Delete(info.get(), 1, NULL, NULL));
      // One bad redo log stops the combine for all disks: d0 keeps its old data although its own
      // redo log is good and still there. The rest of the commit goes ahead, with modes reset,
      // checkpoint renamed and backup dropped.
      EXPECT_EQ("a000", Sectors("d0.hvdk"));
      EXPECT_EQ("b000", Sectors("d1.hvdk"));
      EXPECT_TRUE(Exists("d0.hvdk.REDO_a1"));
      EXPECT_EQ("persistent", Key("ide0:0.mode"));
      EXPECT_EQ("persistent", Key("scsi0:0.mode"));
      EXPECT_EQ("suspended", Get("a.hvss"));
      EXPECT_FALSE(Exists("a.hvx.sav"));
      if (c.foreign) {
         EXPECT_EQ("o000", Sectors("other.hvdk"));
      }
      // The count runs on over both cases, so 0 here means that neither of them reached a combine.
      EXPECT_EQ(0, TestCombine::calls);
   }
}


TEST_F(UndoCommit, WhatCannotBeWrittenFailsItAndChangesNothing)
{
   RunThenPowerOff();
   // Two obstacles at once, the configuration backup and the second disk, to see that both are
   // reported.
   ASSERT_EQ(0, chmod(Path("a.hvx.sav").c_str(), 0444));
   ASSERT_EQ(0, chmod(Path("d1.hvdk").c_str(), 0444));
   // The files go to the user the child turns into, so the owner bits decide what it may do; 0444
   // denies writing even to the owner.
   ASSERT_EQ(0, system(("chown -R 65534:65534 '" + dir_ + "'").c_str()));
   // Taken after the mode and owner changes, so that only what the commit does could make a
   // difference.
   auto files = Files();
   std::string cfg = cfg_;
   std::string sav = Path("a.hvx.sav");
   std::string d1 = Path("d1.hvdk");
   /* Run as a user the permissions hold for. */
   ChildResult r = RunInChild([&] {
      // Root may write whatever the mode bits say, so the child gives root up. Groups and gid go
      // first: after setuid the process no longer has the right to change them.
      if (geteuid() == 0) {
         CHILD_CHECK(setgroups(0, NULL) == 0);
         CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
      }
      DiskLib_Init();
      Undopoint_SetLoadConfig(TRUE);
      UndopointInfo *info = Undopoint_Init(cfg.c_str(), NULL);
      CHILD_CHECK(info != NULL);
      CHILD_CHECK(!UndopointCommit(info, FALSE, NULL, NULL));
      std::string msgs = Msg_GetMessagesAndReset();
      /* The texts as the user reads them, without their ids. */
      CHILD_CHECK(msgs.find("You do not "
                            "have permission to write to the file \"" + sav +
                            "\". ") != std::string::npos);
      CHILD_CHECK(msgs.find("Unable to open "
                            "disk \"" + d1 + "\" for writing: ") !=
                  std::string::npos);
      // The disk's failure has its own text, so the permission text appears once, for the backup.
      // Both messages come from a single commit, which means the first obstacle does not end the
      // checks.
      CHILD_CHECK(CountOf(msgs, "You do not have permission") == 1);
      Undopoint_Free(info);
   }, dir_);
   // The checks inside the child reach this process only through its exit status and error output.
   EXPECT_EQ(0, r.status) << r.err;
   EXPECT_EQ(files, Files());
}


TEST_F(UndoCommit, AFailedCombineLeavesTheUndoPointForAnotherTry)
{
   RunThenPowerOff();
   // d0 is call 0 and goes through; d1 is call 1 and fails, so the commit stops halfway.
   TestCombine::failAt = 1;
   auto before = Files();
   UndoInfoPtr info = Info();
   EXPECT_FALSE(UndopointCommit(info.get(), FALSE, NULL, NULL));
   std::string msgs = Msg_GetMessagesAndReset();
   EXPECT_NE(std::string::npos,
             msgs.find("Failed to "
                       "commit changes from the redo log \"" +
                       Path("./d1.hvdk.REDO_a1") + "\" to virtual disk \"" +
                       Path("d1.hvdk") + "\"\n : "))
      << msgs;
   /* The first disk holds its data; its redo log still reads the same. */
   EXPECT_EQ("A0C0", Sectors("d0.hvdk"));
   // The combine wrote into d0 what its redo log already said, so the chain reads the same as
   // before and can be combined again.
   EXPECT_EQ("A0C0", Sectors("d0.hvdk.REDO_a1"));
   EXPECT_EQ("bB00", Sectors("d1.hvdk.REDO_a1"));
   // Modes, backup and checkpoint name are touched only once every combine has succeeded, which is
   // what keeps the undo point usable.
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   EXPECT_TRUE(Exists("a.hvx.sav"));
   EXPECT_EQ("suspended", Get("a.hvsn"));

   // A fresh record finds the same redo logs. The call counter is past failAt now, so the second
   // try runs to its end.
   UndoInfoPtr again = Info();
   ASSERT_TRUE(Undopoint_Delete(again.get(), 1, NULL, NULL));
   ExpectCommitted();
}


TEST_F(UndoCommit, CreateCommitsTheEarlierUndoPointFirst)
{
   RunThenPowerOff();
   UndoInfoPtr info = Info();
   ASSERT_TRUE(Undopoint_Create(info.get(), FALSE, NULL, NULL));
   EXPECT_EQ("A0C0", Sectors("d0.hvdk"));
   EXPECT_EQ("bB00", Sectors("d1.hvdk"));
   EXPECT_FALSE(Exists("d0.hvdk.REDO_a1"));
   EXPECT_EQ("undoable", Key("ide0:0.mode"));
   // The commit renames a.hvsn to a.hvss, and the new undo point takes that suspend file as its
   // checkpoint, so the text ends up under the name it had.
   EXPECT_EQ("suspended", Get("a.hvsn"));
   EXPECT_EQ("TRUE", Key("undopoint.restoreFromCheckpoint"));
   // The new undo point backs up the current nvram, not the one saved with the earlier undo point.
   EXPECT_EQ("nv2", Get("nvram.sav"));
   EXPECT_EQ(Get("a.hvx"), Get("a.hvx.sav"));

   /* A commit that fails keeps the earlier undo point and takes none. */
   Redo("d0.hvdk", "d0.hvdk.REDO_a2");
   // New redo logs for both disks, since the first commit removed the old ones; without them the
   // next commit would have nothing to combine.
   Redo("d1.hvdk", "d1.hvdk.REDO_a2");
   // Makes the very next combine fail, however many have been counted so far.
   TestCombine::failAt = TestCombine::calls;
   auto files = Files();
   UndoInfoPtr next = Info();
   EXPECT_FALSE(Undopoint_Create(next.get(), FALSE, NULL, NULL));
   // The first combine is the one that fails, so no disk has been written and the whole directory
   // must be as it was.
   EXPECT_EQ(files, Files());
}


TEST_F(UndoCommit, AKilledCommitLeavesOldOrNewAndRunsAgain)
{
   const char *points[] = {
      "commit.combined", "commit.redoLogDeleted", "commit.checkpointRenamed",
      "commit.configWritten",
   };
   for (const char *point : points) {
      SCOPED_TRACE(point);
      File_DeleteDirectoryTree(dir_.c_str());
      ASSERT_TRUE(File_CreateDirectory(dir_.c_str()));
      RunThenPowerOff();
      std::string cfg = cfg_;
      // The commit runs until the named point and dies there; what follows looks at the files it
      // left behind.
      EXPECT_TRUE(KilledAt(point, [&] {
         UndopointInfo *info = Undopoint_Init(cfg.c_str(), NULL);
         Undopoint_Delete(info, 1, NULL, NULL);
      }));

      // The configuration must load at each point, so a kill may leave the old or the new one but
      // not half of one.
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, cfg_.c_str(), DICT_LEVEL_TAG_DEFAULT));
      Dictionary_Free(d);
      /* A disk alone has the data of before or after; with its redo log
       * on top the chain reads after. */
      for (const char *disk : { "d0", "d1" }) {
         std::string base = std::string(disk) + ".hvdk";
         // The second letter of the name tells the disks apart: '0' is d0, anything else d1.
         std::string after = disk[1] == '0' ? "A0C0" : "bB00";
         std::string now = Sectors(base);
         EXPECT_TRUE(now == after || now == (disk[1] == '0' ? "a000" : "b000"))
            << base << " " << now;
         if (Exists(base + ".REDO_a1")) {
            EXPECT_EQ(after, Sectors(base + ".REDO_a1"));
         }
      }
      // The saved state must be there under at least one of its two names; with neither, the VM's
      // suspended state would be lost.
      EXPECT_TRUE(Exists("a.hvsn") || Exists("a.hvss"));

      UndoInfoPtr info = Info();
      ASSERT_NE(nullptr, info);
      // Undo point 1 can still be deleted after each kill, even one that came after the
      // configuration was written, and the second run ends in the same state as an undisturbed
      // commit.
      ASSERT_TRUE(Undopoint_Delete(info.get(), 1, NULL, NULL));
      ExpectCommitted();
   }
}

} // namespace
