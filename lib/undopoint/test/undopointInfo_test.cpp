/* undopointInfo_test.cpp --
 *    The undo-point record on real VM directories: file names, working
 *    directory, legacy mode, the disk list and its redo-log search, the
 *    list and the information query.
 */
#include "undoTestVm.h"

namespace {

class UndopointInfoTest : public UndoVmTest {
protected:
   /* A configuration of the lines given, then a record of it. */
   UndopointInfo *Init(const std::string &lines)
   {
      Put("a.hvx", lines);
      // The caller owns the record and puts it in an InfoPtr; a NULL result leaves nothing to
      // free.
      return Undopoint_Init(cfg_.c_str(), NULL);
   }
   // Hides the base class's Disk in order to return the full path, which Child needs for its
   // parent.
   std::string Disk(const std::string &name)
   {
      UndoVmTest::Disk(name);
      return Path(name);
   }
   /* A redo log child of parent (a full path) at name. */
   std::string Child(const std::string &parent, const std::string &name)
   {
      Redo(parent, name);
      return Path(name);
   }
   std::string File(UndopointInfo *info, UndopointFileKind kind)
   {
      // The name is allocated for the caller, so it is copied and freed here. The kind asked for
      // must have a name: a std::string cannot be built from NULL.
      char *s = Undopoint_GetFileName(info, kind);
      std::string out(s);
      free(s);
      return out;
   }
};

using InfoPtr = UndoInfoPtr;


TEST(UndopointNames, NumberedCopies)
{
   // The number goes before the file name, not before the directory, and is padded to two digits:
   // 3 gives 03_, while 123 keeps all three. Number 0 stands for the file itself and gives the
   // path back unchanged.
   const struct {
      const char *path;
      int32 n;
      const char *name;
   } rows[] = {
      { "/vms/a/a.hvx", 3, "/vms/a/03_a.hvx" },
      { "/vms/a/a.hvx", 0, "/vms/a/a.hvx" },
      { "/vms/a/a.hvx", 12, "/vms/a/12_a.hvx" },
      { "/vms/a/a.hvx", 123, "/vms/a/123_a.hvx" },
      { "a.hvsn", 1, "01_a.hvsn" },
   };
   for (const auto &r : rows) {
      char *s = Undopoint_NumberedName(r.path, r.n);
      EXPECT_STREQ(r.name, s);
      free(s);
   }
}

TEST_F(UndopointInfoTest, FileNames)
{
   InfoPtr info(Init("config.version = \"8\"\n"));
   ASSERT_NE(nullptr, info);
   // With no working directory configured it is ".", which is joined to the configuration's
   // directory as it stands; hence the "/./" in the names.
   EXPECT_EQ(dir_ + "/./a.hvsn", File(info.get(), UNDOPOINT_FILE_CHECKPOINT));
   EXPECT_EQ(dir_ + "/./a.cpt",
             File(info.get(), UNDOPOINT_FILE_OUTDATED_CHECKPOINT));
   EXPECT_EQ(dir_ + "/./a.hvss", File(info.get(), UNDOPOINT_FILE_SUSPEND));
   EXPECT_EQ(dir_ + "/./a.png", File(info.get(), UNDOPOINT_FILE_SCREENSHOT));
   EXPECT_EQ(dir_ + "/./a.png.sav",
             File(info.get(), UNDOPOINT_FILE_SCREENSHOT_BACKUP));
   // The nvram file and the configuration backup lie beside the configuration and do not go
   // through the working directory, so their paths have no "/./".
   EXPECT_EQ(dir_ + "/nvram", File(info.get(), UNDOPOINT_FILE_NVRAM));
   EXPECT_EQ(dir_ + "/nvram.sav", File(info.get(), UNDOPOINT_FILE_NVRAM_BACKUP));
   EXPECT_EQ(cfg_ + ".sav", File(info.get(), UNDOPOINT_FILE_CONFIG_BACKUP));
}

TEST_F(UndopointInfoTest, SuspendFileName)
{
   // The directory has to exist, or the working directory would fall back to "." and all the
   // expected paths would change.
   mkdir((dir_ + "/w").c_str(), 0700);
   // The configured name replaces the VM name "a" only where it is a plain file name. "HVSN" is
   // not taken as one either, and the result is again a.hvss.
   const struct {
      const char *cptName;
      std::string suspend;
   } rows[] = {
      { "saved", dir_ + "/w/saved.hvss" },
      { "HVSN", dir_ + "/w/a.hvss" },
      /* A name that would point outside the working directory is not
       * used: the VM name stands. */
      { "../../etc/x", dir_ + "/w/a.hvss" },
      { "sub/x", dir_ + "/w/a.hvss" },
   };
   for (const auto &r : rows) {
      InfoPtr info(Init(std::string("workingDir = \"w\"\n"
                                    "checkpoint.cptConfigName = \"") +
                        r.cptName + "\"\n"));
      ASSERT_NE(nullptr, info);
      EXPECT_EQ(r.suspend, File(info.get(), UNDOPOINT_FILE_SUSPEND)) << r.cptName;
   }
}

TEST_F(UndopointInfoTest, WorkingDirectory)
{
   mkdir((dir_ + "/w").c_str(), 0700);
   mkdir((dir_ + "/r").c_str(), 0700);
   // A regular file, to show that a path which exists but is no directory is passed over.
   Put("plain");
   // workingDir comes first, then redoLogDir, then ".". An empty value, a missing path or a plain
   // file moves on to the next choice: with workingDir "missing" and redoLogDir "r" the answer is
   // "r". The result is the text from the configuration, not a full path.
   const struct {
      const char *lines;
      const char *wd;
   } rows[] = {
      { "", "." },
      { "workingDir = \"w\"\nredoLogDir = \"r\"\n", "w" },
      { "workingDir = \"\"\nredoLogDir = \"r\"\n", "r" },
      { "workingDir = \"missing\"\nredoLogDir = \"r\"\n", "r" },
      { "workingDir = \"plain\"\n", "." },
      { "redoLogDir = \"plain\"\n", "." },
   };
   for (const auto &r : rows) {
      InfoPtr info(Init(r.lines));
      ASSERT_NE(nullptr, info);
      char *wd = Undopoint_GetWorkingDir(info.get());
      EXPECT_STREQ(r.wd, wd) << r.lines;
      free(wd);
   }
   // Without a record the answer is "." too, and it is still an allocated string that the caller
   // frees.
   char *none = Undopoint_GetWorkingDir(NULL);
   EXPECT_STREQ(".", none);
   free(none);
}

TEST_F(UndopointInfoTest, LegacyModeAndFlags)
{
   // A VM is legacy when config.version is absent or 6; 7 and 8 are not. For a legacy VM both
   // flags follow from the disk modes: a disk with no mode counts as persistent and clears them.
   // Later versions read the undopoint keys, and the action is compared without regard to case.
   const struct {
      const char *lines;
      bool legacy;
      bool autoRevert;
      bool isProtected;
   } rows[] = {
      /* A legacy VM without disks counts as all nonpersistent. */
      { "", true, true, true },
      { "config.version = \"6\"\n", true, true, true },
      { "config.version = \"7\"\n", false, false, false },
      { "config.version = \"8\"\n", false, false, false },
      { "config.version = \"6\"\nide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"d.hvdk\"\nide0:0.mode = \"nonpersistent\"\n",
        true, true, true },
      { "config.version = \"6\"\nide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"d.hvdk\"\n", true, false, false },
      { "config.version = \"8\"\nundopoint.action = \"AUTOREVERT\"\n",
        false, true, false },
      { "config.version = \"8\"\nundopoint.protected = \"TRUE\"\n",
        false, false, true },
   };
   for (const auto &r : rows) {
      InfoPtr info(Init(r.lines));
      ASSERT_NE(nullptr, info) << r.lines;
      // Bool is compared with FALSE to get a real bool, so that any nonzero answer counts as true.
      EXPECT_EQ(r.legacy, Undopoint_IsLegacy(info.get()) != FALSE) << r.lines;
      EXPECT_EQ(r.autoRevert, Undopoint_IsAutoRevert(info.get()) != FALSE)
         << r.lines;
      EXPECT_EQ(r.isProtected, Undopoint_IsProtected(info.get()) != FALSE)
         << r.lines;
   }
}

TEST_F(UndopointInfoTest, DiskList)
{
   // Only ide0:0 and scsi0:3 make it into the list. The others each miss one condition: ide0:1 is
   // a CD image, ide1:0 has no file name, ide1:1 is not present, scsi0:0 has an ATA type on a SCSI
   // controller, and the controller of scsi1:0 is not present. An IDE disk needs no key for its
   // controller.
   InfoPtr info(Init(
      "config.version = \"8\"\n"
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n"
      "ide0:0.deviceType = \"ata-hardDisk\"\n"
      "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"cd.iso\"\n"
      "ide0:1.deviceType = \"cdrom-image\"\n"
      "ide1:0.present = \"TRUE\"\n"
      "ide1:1.present = \"FALSE\"\nide1:1.fileName = \"off.hvdk\"\n"
      "scsi0.present = \"TRUE\"\n"
      "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"s0.hvdk\"\n"
      "scsi0:0.deviceType = \"ata-hardDisk\"\n"
      "scsi0:3.present = \"TRUE\"\nscsi0:3.fileName = \"s3.hvdk\"\n"
      "scsi0:3.deviceType = \"scsi-hardDisk\"\n"
      "scsi0:3.mode = \"Independent-Persistent\"\n"
      "scsi1:0.present = \"TRUE\"\nscsi1:0.fileName = \"no-controller.hvdk\"\n"));
   ASSERT_NE(nullptr, info);
   ASSERT_EQ(2u, info->numDisks);
   EXPECT_STREQ("ide0:0", info->disks[0].deviceName);
   EXPECT_STREQ("a.hvdk", info->disks[0].fileName);
   // The entry has no mode key, and that means persistent.
   EXPECT_EQ(UNDOPOINT_DISK_PERSISTENT, info->disks[0].mode);
   EXPECT_EQ(nullptr, info->disks[0].redoLog);
   EXPECT_EQ(nullptr, info->disks[0].ring);
   EXPECT_STREQ("scsi0:3", info->disks[1].deviceName);
   // Mode names are matched without regard to case: the configuration says
   // "Independent-Persistent".
   EXPECT_EQ(UNDOPOINT_DISK_INDEPENDENT_PERSISTENT, info->disks[1].mode);

   /* One bad mode fails the whole record. */
   EXPECT_EQ(nullptr, Init("ide0:0.present = \"TRUE\"\n"
                           "ide0:0.fileName = \"a.hvdk\"\n"
                           "ide0:0.mode = \"sometimes\"\n"));
   /* So does a configuration that does not load. */
   EXPECT_EQ(nullptr, Undopoint_Init((dir_ + "/none.hvx").c_str(), NULL));
   EXPECT_EQ(nullptr, Undopoint_Init(NULL, NULL));
}

TEST_F(UndopointInfoTest, RedoLogSearchMatchesContentIds)
{
   std::string d = Disk("d.hvdk");
   std::string other = Disk("other.hvdk");
   mkdir((dir_ + "/w").c_str(), 0700);
   /* Named like the disk's redo log but the child of another disk. */
   Child(other, "w/d.hvdk.REDO_a");
   // The disk is undoable, so it ought to have a redo log, and the search is confined to the
   // working directory w.
   const std::string lines =
      "config.version = \"8\"\nworkingDir = \"w\"\n"
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.hvdk\"\n"
      "ide0:0.mode = \"undoable\"\n";
   {
      InfoPtr info(Init(lines));
      ASSERT_NE(nullptr, info);
      // The name fits but the parent does not, so the file is not taken as this disk's redo log.
      EXPECT_EQ(nullptr, info->disks[0].redoLog);
      // Only the answers named in the mask are filled in, so the query starts zeroed and the mask
      // is set before the call.
      UndopointQuery q = {};
      q.mask = UNDOPOINT_QUERY_REDO_LOGS_COMPLETE | UNDOPOINT_QUERY_HAS_UNDO_FILES;
      Undopoint_GetInfo(info.get(), &q);
      EXPECT_FALSE(q.redoLogsComplete);
      EXPECT_FALSE(q.hasUndoFiles);
   }
   // The foreign file is still there and sorts before this one; the search has to pass over it and
   // go on.
   std::string redo = Child(d, "w/d.hvdk.REDO_b");
   /* A real child outside the working directory is not looked for. */
   Child(d, "d.hvdk.REDO_c");
   // The search is made when the record is set up, so a new record is needed to see the new file.
   InfoPtr info(Init(lines));
   ASSERT_NE(nullptr, info);
   ASSERT_NE(nullptr, info->disks[0].redoLog);
   // The record keeps the full path of the redo log, not the name relative to the working
   // directory.
   EXPECT_EQ(redo, info->disks[0].redoLog);
   UndopointQuery q = {};
   q.mask = UNDOPOINT_QUERY_REDO_LOGS_COMPLETE | UNDOPOINT_QUERY_HAS_UNDO_FILES;
   Undopoint_GetInfo(info.get(), &q);
   EXPECT_TRUE(q.redoLogsComplete);
   EXPECT_TRUE(q.hasUndoFiles);
}

TEST_F(UndopointInfoTest, LegacyRedoLogBesideTheDisk)
{
   std::string d = Disk("d.hvdk");
   // With no config.version the VM is legacy, and its redo log has a fixed name next to the disk.
   const std::string lines =
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.hvdk\"\n"
      "ide0:0.mode = \"undoable\"\n";
   {
      InfoPtr info(Init(lines));
      ASSERT_NE(nullptr, info);
      EXPECT_EQ(nullptr, info->disks[0].redoLog);
   }
   // A plain file, not a disk made as a child of d.hvdk: for a legacy VM the name alone decides,
   // with no look at the parent.
   Put("d.hvdk.REDO");
   InfoPtr info(Init(lines));
   ASSERT_NE(nullptr, info);
   ASSERT_NE(nullptr, info->disks[0].redoLog);
   EXPECT_EQ(d + ".REDO", info->disks[0].redoLog);
}

TEST_F(UndopointInfoTest, List)
{
   const std::string persistent =
      "config.version = \"8\"\n"
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.hvdk\"\n";
   // Turns the list into text so that three results stay apart: "fail" when the call fails, "" for
   // an empty list, and "2 4 " for undo points 2 and 4.
   auto list = [&](UndopointInfo *info) {
      int32 *l = NULL;
      // A value no case expects, so a count left unset would show up.
      size_t n = 99;
      std::string out = "fail";
      if (Undopoint_GetList(info, &l, &n)) {
         out.clear();
         for (size_t i = 0; i < n; i++) {
            out += std::to_string(l[i]) + " ";
         }
         // An empty list comes back as NULL and any other as an allocated array; free takes both.
         EXPECT_EQ(n == 0, l == NULL);
      }
      free(l);
      return out;
   };
   {
      InfoPtr info(Init(persistent));
      EXPECT_EQ("", list(info.get()));
   }
   {
      // An undoable disk is enough for the current undo point to exist, even with no backup file.
      InfoPtr info(Init(persistent + "ide0:0.mode = \"undoable\"\n"));
      EXPECT_EQ("1 ", list(info.get()));
   }
   // The backup does the same by itself: the disk is persistent in the next record, and undo point
   // 1 is listed all the same.
   Put("a.hvx.sav");
   {
      InfoPtr info(Init(persistent));
      EXPECT_EQ("1 ", list(info.get()));
   }
   // With seqNum 3 the numbers 1 to 3 are looked up as numbered copies, and only 02_a.hvx exists.
   // The current undo point, known from a.hvx.sav, comes after them as 3 + 1 = 4.
   Put("02_a.hvx");
   {
      InfoPtr info(Init(persistent + "undopoints.seqNum = \"3\"\n"));
      EXPECT_EQ("2 4 ", list(info.get()));
   }
   /* Sequence numbers a file may claim but that no VM has. */
   for (const char *seq : { "-1", "100001", "2147483647" }) {
      InfoPtr info(Init(persistent + "undopoints.seqNum = \"" + seq + "\"\n"));
      EXPECT_EQ("fail", list(info.get())) << seq;
   }
   EXPECT_EQ("fail", list(NULL));
   InfoPtr info(Init(persistent));
   // The record is already loaded, yet the list fails once the configuration file is gone.
   unlink(cfg_.c_str());
   EXPECT_EQ("fail", list(info.get()));
}

TEST_F(UndopointInfoTest, InformationQuery)
{
   mkdir((dir_ + "/w").c_str(), 0700);
   const std::string lines =
      "config.version = \"8\"\nworkingDir = \"w\"\n"
      "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.hvdk\"\n"
      "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"e.hvdk\"\n"
      "ide0:1.mode = \"independent-nonpersistent\"\n";
   // The same query goes through several records, so each call has to overwrite what the one
   // before it left.
   UndopointQuery q = {};
   q.mask = 0x3F;
   {
      InfoPtr info(Init(lines));
      ASSERT_NE(nullptr, info);
      Undopoint_GetInfo(info.get(), &q);
      EXPECT_EQ(0u, q.checkpointState);
      EXPECT_FALSE(q.hasUndoFiles);
      EXPECT_TRUE(q.redoLogsComplete);   /* no undoable disk */
      // Comes from ide0:1, whose mode is independent-nonpersistent.
      EXPECT_TRUE(q.hasIndependentDisks);
      EXPECT_FALSE(q.autoRevert);
      // There is no configuration backup yet, so its time is an empty string and not left unset.
      EXPECT_STREQ("", q.suspendBackupTime);
   }
   Put("w/a.hvsn");
   {
      InfoPtr info(Init(lines));
      Undopoint_GetInfo(info.get(), &q);
      EXPECT_EQ(0u, q.checkpointState);   /* not marked to restore */
   }
   Put("a.hvx.sav");
   {
      InfoPtr info(Init(lines + "undopoint.restoreFromCheckpoint = \"TRUE\"\n"
                                "undopoint.action = \"autoRevert\"\n"));
      Undopoint_GetInfo(info.get(), &q);
      // State 2 takes both the checkpoint file in w and the restore key; the case before had the
      // file without the key and got 0.
      EXPECT_EQ(2u, q.checkpointState);
      EXPECT_TRUE(q.autoRevert);
      // The time reported is that of a.hvx.sav, in the same text form as the file library gives.
      char *t = File_GetModTimeString((cfg_ + ".sav").c_str());
      EXPECT_STREQ(t, q.suspendBackupTime);
      EXPECT_NE(0u, strlen(q.suspendBackupTime));
      free(t);
   }
   Put("w/a.hvss");
   {
      InfoPtr info(Init(lines));
      UndopointQuery only = {};
      only.mask = UNDOPOINT_QUERY_CHECKPOINT_STATE | UNDOPOINT_QUERY_HAS_UNDO_FILES;
      only.hasIndependentDisks = 7;   /* not asked: left alone */
      Undopoint_GetInfo(info.get(), &only);
      // A suspend file gives state 1. The a.hvsn from before is still in w, but this configuration
      // does not ask to restore from it.
      EXPECT_EQ(1u, only.checkpointState);
      EXPECT_TRUE(only.hasUndoFiles);
      EXPECT_EQ(7, only.hasIndependentDisks);
   }
}

TEST_F(UndopointInfoTest, RenameOutdatedCheckpoint)
{
   InfoPtr info(Init("config.version = \"8\"\n"));
   ASSERT_NE(nullptr, info);
   // With no a.cpt there is nothing to rename, and that counts as success.
   EXPECT_TRUE(Undopoint_RenameOutdatedFile(info.get()));
   // Now the old name exists and has to become the checkpoint name a.hvsn, with nothing left under
   // a.cpt.
   Put("a.cpt", "old");
   EXPECT_TRUE(Undopoint_RenameOutdatedFile(info.get()));
   EXPECT_FALSE(Exists("a.cpt"));
   EXPECT_TRUE(Exists("a.hvsn"));
}

TEST_F(UndopointInfoTest, WritesTheConfiguration)
{
   InfoPtr info(Init("config.version = \"8\"\nundopoints.seqNum = \"2\"\n"));
   ASSERT_NE(nullptr, info);
   EXPECT_EQ(2, info->seqNum);
   int32 zero = 0;
   // The value goes into the record's dictionary by pointer. That is what gets written, so the
   // file is to end up with 0 although the record was loaded with 2.
   Dictionary_Set(info->dict, &zero, DICT_LONG, "undopoints.seqNum");
   ASSERT_TRUE(WriteConfigForUndopoint(info.get(), 0));
   // Read back through a new record, to see what reached the file and not what is still in memory.
   InfoPtr back(Undopoint_Init(cfg_.c_str(), NULL));
   ASSERT_NE(nullptr, back);
   EXPECT_EQ(0, back->seqNum);
   EXPECT_FALSE(Undopoint_IsCheckpointedOnline(back.get()));
}

} // namespace
