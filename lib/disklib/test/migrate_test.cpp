/* migrate_test.cpp --
 *    Migration of legacy disks: plain disks keep their data files under a
 *    new descriptor, sparse roots and redo logs are copied into current
 *    sparse disks; refusals come before any file is written, a leftover
 *    of an earlier run is removed, and a migration killed at each of its
 *    steps leaves the old or the migrated disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "moveTest.h"
#include "testDeviceProbe.h"

#include "diskLibInt.h"
#include "file.h"

namespace {

// Answers FreeSpace gives, in bytes; -1 stands for unknown. A test sets freeSpace and zeroes
// freeSpaceCalls right before the migration it wants to steer.
int64 freeSpace;
int freeSpaceCalls;

/* freeSpace for the migration's own check, the first query. */
int64
FreeSpace(const char *)
{
   // The post-increment makes the first query after a reset return freeSpace and later ones 1 <<
   // 40 bytes, so a refusal for lack of space comes from that first check and not from a later
   // one.
   return freeSpaceCalls++ == 0 ? freeSpace : (int64)1 << 40;
}


// MakePlain or MakeSparse builds a legacy disk at disk_ and records what it reads as in data_;
// after the migration ExpectMigrated compares the disk with that record. MakeSparse also fills
// cid_ and hint_, but after MakePlain the test must call Top for them itself.
class Migrate : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      disk_ = tmp_ / "disk.dsk";
   }
   void TearDown() override {
      // Done here as well because a failed ASSERT leaves a test early, and the hook would
      // otherwise stay set for the tests after it.
      DiskLibSetFreeSpaceQuery(NULL);
      DiskLogTest::TearDown();
   }
   // Lets several cases share one directory: files of an earlier case would upset the name and
   // count checks. The log survives, since DirFiles skips it.
   void Clean() {
      for (const auto &f : Files()) {
         File_Unlink((tmp_ / f.first).c_str());
      }
   }
   std::map<std::string, std::string> Files() {
      return DirFiles(tmp_.path());
   }
   // The map sorts the names, so extents come before their descriptor ('-' sorts below '.'), as in
   // "disk-s001.dsk disk.dsk ".
   std::string Names() {
      std::string s;
      for (const auto &f : Files()) {
         s += f.first + " ";
      }
      return s;
   }
   // Sector numbers start at 0 in every call, so two data files differ only if their seeds do;
   // MakePlain passes i + 1.
   static std::string Seeded(uint64 sectors, uint64 seed) {
      std::string s(sectors * 512, '\0');
      for (uint64 i = 0; i < sectors; i++) {
         SeededSector(seed, i, (uint8 *)&s[i * 512]);
      }
      return s;
   }
   /* A legacy plain disk over data files of the given sizes (sectors). */
   void MakePlain(const std::vector<uint64> &sizes) {
      Clean();
      std::string text = "#vm|VERSION 3\n#vm|TOOLSVERSION 7\nDRIVETYPE ide\n";
      uint64 total = 0;
      data_.clear();
      for (size_t i = 0; i < sizes.size(); i++) {
         std::string name = "data" + std::to_string(i) + ".raw";
         std::string bytes = Seeded(sizes[i], i + 1);
         WriteFile(tmp_ / name, bytes);
         data_ += bytes;
         // Gives start and length in sectors: sizes {1008, 504, 504} yield 0 1008, 1008 504 and
         // 1512 504, with a capacity of 2016.
         text += "ACCESS \"" + name + "\" " + std::to_string(total) + " " +
                 std::to_string(sizes[i]) + "\n";
         total += sizes[i];
         struct stat st;
         ASSERT_EQ(stat((tmp_ / name).c_str(), &st), 0);
         // Appended without clearing, so a test that indexes inodes_ must empty it before each
         // MakePlain.
         inodes_.push_back(st.st_ino);
      }
      // The header goes in front last because the capacity is known only after the loop.
      text = "#vm|CAPACITY " + std::to_string(total) + "\nCYLINDERS 1\n"
             "HEADS 1\nSECTORS 63\n" + text;
      WriteFile(disk_, text);
      // Shows that the legacy disk itself opens and reads right, so a later mismatch comes from
      // the migration.
      ASSERT_EQ(ReadDisk(disk_), data_);
   }
   /* A legacy sparse root with data, and optionally a redo log over it
    * (then disk_ is the redo log). */
   void MakeSparse(bool child) {
      Clean();
      std::string root = child ? tmp_ / "root.dsk" : disk_;
      ASSERT_EQ(MakeDisk(root, DISKLIB_CREATE_LEGACY_SPARSE, 4096),
                DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(root.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, 4096, 5), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      if (child) {
         ASSERT_EQ(MakeChild(root, disk_, 16), DISKLIBERR_SUCCESS);
         // Lists the redo log first, then its root; the writes below go through the attached pair.
         h = OpenWritable({disk_, root});
         ASSERT_NE(h, nullptr);
         // Sectors 3 to 52 begin and end inside 16-sector grains, and the next write covers just 9
         // sectors of one. The sectors around them must still read as the root's seed 5.
         ASSERT_EQ(WriteSeeded(h, 3, 50, 6), DISKLIBERR_SUCCESS);
         ASSERT_EQ(WriteSeeded(h, 4000, 9, 7), DISKLIBERR_SUCCESS);
         DiskLib_Close(h);
      }
      data_ = ReadDisk(disk_);
      // ReadDisk returns "" on failure, which would otherwise become the expected content.
      ASSERT_EQ(data_.size(), 4096u * 512);
      // Taken after the last write is closed, so this is the content id the migration has to keep.
      Top(&cid_, &hint_, NULL);
   }
   /* The disk's own content id, hint and type (opened alone). */
   void Top(uint32 *cid, std::string *hint, uint32 *type) {
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS);
      // The parent hint may be null, and a std::string cannot be assigned from null, so it is
      // stored as "".
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      *cid = info->CID;
      *hint = info->parentFileNameHint ? info->parentFileNameHint : "";
      if (type != NULL) {
         *type = info->createType;
      }
      DiskLib_FreeInfo(info);
      DiskLib_Close(h);
   }
   void ExpectMigrated(uint32 type) {
      uint32 cid, t;
      std::string hint;
      Top(&cid, &hint, &t);
      EXPECT_EQ(t, type);
      EXPECT_EQ(cid, cid_);
      EXPECT_EQ(hint, hint_);
      // EXPECT_TRUE keeps a mismatch from printing both contents, 2 MiB each for a sparse disk.
      EXPECT_TRUE(ReadDisk(disk_) == data_);
   }

   std::string disk_, data_, hint_;
   std::vector<ino_t> inodes_;
   uint32 cid_ = 0;
};


TEST_F(Migrate, PlainDisksKeepTheirDataFiles)
{
   struct Case {
      std::vector<uint64> sizes;
      uint32 type;
      std::vector<std::string> files;   /* the data files, in order */
   };
   // Both cases pass TRUE for monolithic, so the resulting type follows the number of data files.
   const Case cases[] = {
      {{2016}, DISKLIB_CREATE_MONOLITHIC_FLAT, {"disk-flat.dsk"}},
      {{1008, 504, 504}, DISKLIB_CREATE_2GB_FLAT,
       {"disk-f001.dsk", "disk-f002.dsk", "disk-f003.dsk"}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.files[0]);
      inodes_.clear();
      MakePlain(c.sizes);
      uint32 cid0;
      Top(&cid_, &hint_, NULL);
      cid0 = cid_;
      // Both cases use the same disk name, so the search must skip the first case's success line.
      size_t mark = Mark();
      ASSERT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      EXPECT_NE(LogSince(mark).find("\"" + disk_ + "\" : migrated "
                                    "successfully.\n"), std::string::npos);
      cid_ = cid0;
      ExpectMigrated(c.type);
      std::string names = "disk.dsk ";
      for (size_t i = 0; i < c.files.size(); i++) {
         struct stat st;
         ASSERT_EQ(stat((tmp_ / c.files[i]).c_str(), &st), 0);
         // An equal inode shows the data file was renamed, not copied.
         EXPECT_EQ(st.st_ino, inodes_[i]) << "not the same data file";
      }
      std::map<std::string, std::string> now = Files();
      // The data files plus the descriptor: any old name or temporary file left behind raises the
      // count.
      EXPECT_EQ(now.size(), c.files.size() + 1) << Names();
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      EXPECT_EQ(DBValue(h, "toolsVersion"), "7");
      EXPECT_EQ(DBValue(h, "virtualHWVersion"), "3");
      DiskLib_Close(h);
   }
}

TEST_F(Migrate, RefusalsComeBeforeAnyFileIsWritten)
{
   {
      /* An extent on a block device: a disk of files does not open
       * over a device. */
      MakePlain({1008});
      TestDeviceProbe probe;
      // 1 * 16 * 63 is 1008, the sector count of the extent.
      probe.Ide(tmp_ / "data0.raw", 1, 16, 63);
      auto before = Files();
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
                DISKLIBERR_INVALIDDEVICE);
      EXPECT_NE(LogSince(mark).find("it is a device, and a disk of type"),
                std::string::npos) << LogSince(mark);
      // Compares names and bytes, so a stray temporary file fails it too.
      EXPECT_TRUE(Files() == before);
   }
   for (bool child : {false, true}) {
      SCOPED_TRACE(child);
      MakeSparse(child);
      auto before = Files();
      DiskLibSetFreeSpaceQuery(FreeSpace);
      // Exactly the safety margin, turned from sectors into bytes, which leaves nothing for the
      // copy itself.
      freeSpace = DiskLib_GetOptions()->createSpaceSafetyMargin * 512;
      freeSpaceCalls = 0;
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
                DISKLIBERR_NOSPACE);
      EXPECT_NE(LogSince(mark).find("Not enough disk space for migration.\n"),
                std::string::npos);
      EXPECT_TRUE(Files() == before);
      /* Unknown free space lets it go on. */
      freeSpace = -1;
      // Without this reset the first query would get 1 << 40 and the unknown case would go
      // untested.
      freeSpaceCalls = 0;
      EXPECT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      DiskLibSetFreeSpaceQuery(NULL);
   }
   /* A current type is left alone. */
   auto before = Files();
   size_t mark = Mark();
   // disk_ is still the redo log migrated in the loop's last pass. The call returns success even
   // though its log line says "failed to migrate", with code 0.
   EXPECT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("\"" + disk_ + "\" : failed to migrate (0) "
                                 "No need to Migrate.\n"), std::string::npos);
   EXPECT_TRUE(Files() == before);
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Migrate((tmp_ / "none.dsk").c_str(),
                                              TRUE, NULL, NULL)));
   EXPECT_EQ(DiskLib_Migrate(NULL, TRUE, NULL, NULL), DISKLIBERR_INVAL);
}

TEST_F(Migrate, SparseRootsAndRedoLogsReadAsBefore)
{
   struct Case {
      bool child;
      Bool monolithic;
      uint32 type;
      const char *names;
   };
   const Case cases[] = {
      {false, TRUE, DISKLIB_CREATE_MONOLITHIC_SPARSE, "disk.dsk "},
      {false, FALSE, DISKLIB_CREATE_2GB_SPARSE, "disk-s001.dsk disk.dsk "},
      {true, TRUE, DISKLIB_CREATE_MONOLITHIC_SPARSE, "disk.dsk root.dsk "},
      {true, FALSE, DISKLIB_CREATE_2GB_SPARSE,
       "disk-s001.dsk disk.dsk root.dsk "},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.names);
      MakeSparse(c.child);
      std::string root = ReadFile(tmp_ / "root.dsk");
      ASSERT_EQ(DiskLib_Migrate(disk_.c_str(), c.monolithic, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      ExpectMigrated(c.type);
      // The exact listing also proves that no temporary file remains.
      EXPECT_EQ(Names(), c.names);
      if (c.child) {
         // Migrating a redo log rewrites the top link alone; its root stays legacy, byte for byte.
         EXPECT_EQ(ReadFile(tmp_ / "root.dsk"), root);
      }
   }
}

TEST_F(Migrate, ALeftoverIsRemovedAndTheMigrationGoesOn)
{
   MakePlain({1008});
   Top(&cid_, &hint_, NULL);
   /* A plain leftover names the user's data: only its own file goes. */
   WriteFile(disk_ + "-migratetmp", "RW 1008 FLAT \"data0.raw\" 0\n");
   size_t mark = Mark();
   ASSERT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
             DISKLIBERR_SUCCESS) << LogText();
   EXPECT_NE(LogSince(mark).find("MigrateLegacyPlain: destination file '" +
                                 disk_ + "-migratetmp' already exists. "
                                 "Removing.\n"), std::string::npos);
   // The data still reads, so data0.raw outlived the removal of the leftover naming it.
   ExpectMigrated(DISKLIB_CREATE_MONOLITHIC_FLAT);

   MakeSparse(false);
   // Cannot be opened as a disk, so the removal must not depend on that.
   WriteFile(disk_ + "-migratetmp", "not a disk");
   ASSERT_EQ(DiskLib_Migrate(disk_.c_str(), TRUE, NULL, NULL),
             DISKLIBERR_SUCCESS) << LogText();
   ExpectMigrated(DISKLIB_CREATE_MONOLITHIC_SPARSE);
   EXPECT_EQ(Names(), "disk.dsk ");
}

TEST_F(Migrate, AKilledMigrationLeavesTheOldOrTheNewDisk)
{
   struct Case {
      int kind;            /* 0 plain, 1 sparse root, 2 redo log */
      const char *point;
   };
   const Case cases[] = {
      {0, "replace.newSynced"}, {0, "switch.placed"},
      {0, "rename.extentLinked"}, {0, "rename.descriptorPlaced"},
      {1, "replace.newSynced"}, {1, "switch.placed"},
      {2, "replace.newSynced"}, {2, "switch.placed"},
      {2, "rename.descriptorPlaced"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.kind) + " " + c.point);
      if (c.kind == 0) {
         MakePlain({1008, 1008});
      } else {
         MakeSparse(c.kind == 2);
      }
      // Redo logs migrate to a split disk here, which has an extent file beside its descriptor;
      // rename.descriptorPlaced is tried on the kinds that end up that way.
      Bool monolithic = c.kind == 1;
      ChildResult r = RunInChild([&]() {
         DiskLib_Init();
         DiskLibSetStopPoint(c.point);
         DiskLib_Migrate(disk_.c_str(), monolithic, NULL, NULL);
         // Reached only if the stop point did not end the child; the status is then 1 and the
         // check for -1 fails.
         _exit(1);
      }, tmp_.path());
      ASSERT_EQ(r.status, -1) << "the stop point was not reached " << r.err;
      EXPECT_TRUE(ReadDisk(disk_) == data_);
      /* Run again, it ends migrated. */
      ASSERT_EQ(DiskLib_Migrate(disk_.c_str(), monolithic, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      // Holds whether the second run does the migration or finds a current disk and has nothing to
      // do.
      EXPECT_TRUE(ReadDisk(disk_) == data_);
   }
}

} // namespace
