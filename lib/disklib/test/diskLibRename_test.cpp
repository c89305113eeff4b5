/* diskLibRename_test.cpp --
 *    Renaming a disk's files by create type, a rename stopped at each of
 *    its steps (a killed child process), failures injected into its
 *    steps, and deleting device-backed disks through the test probe.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "diskTestLog.h"
#include "testDeviceProbe.h"

#include "diskLibCreate.h"
#include "diskLibDevice.h"
#include "diskLibInt.h"
#include "partition.h"

namespace {

/* Name to bytes of every file below dir but the log. */
std::map<std::string, std::string>
Files(const std::string &dir)
{
   // The map keeps the names sorted. Names builds on that order, so the expected lists can be
   // written as fixed strings.
   std::map<std::string, std::string> files;
   DIR *d = opendir(dir.c_str());
   // A directory that cannot be opened gives an empty map, the same as a directory without files.
   for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
      std::string name = e->d_name;
      struct stat st;
      // The log grows with the calls under test, so it would spoil a comparison of before and
      // after. The S_ISREG check drops ".", ".." and subdirectories, and because of lstat also
      // symbolic links.
      if (name != "disk.log" &&
          lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
         files[name] = ReadFile(dir + "/" + name);
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   return files;
}


// Joins the names with single spaces and none at either end: files "a" and "b" give "a b", and an
// empty map gives an empty string.
std::string
Names(const std::map<std::string, std::string> &files)
{
   std::string s;
   for (const auto &f : files) {
      s += (s.empty() ? "" : " ") + f.first;
   }
   return s;
}


class Rename : public DiskLogTest {
protected:
   // A first DiskLib_Init starts from the default options, so the small split sizes are set only
   // after the base set-up has run.
   void SetUp() override {
      DiskLogTest::SetUp();
      // Answers TRUE for any path, so the outcome does not depend on the file system that holds
      // the temporary directory.
      DiskLibSetLargeFileQuery([](const char *) -> Bool { return TRUE; });
      /* Small split sizes: three extents of a 5000-sector disk. */
      DiskLib_GetOptions()->twoGBSparseExtentSize = 2048;
      // Sparse and flat splits get the same size, so 5000 sectors divide into 2048 + 2048 + 904
      // for both. The expected descriptor lines rest on these numbers.
      DiskLib_GetOptions()->twoGBFlatExtentSize = 2048;
   }
   // The query and the fail points belong to the library and not to the fixture, so they would
   // carry over into the next test. Clearing them here also covers a test that returned early from
   // a failed assertion.
   void TearDown() override {
      DiskLibSetLargeFileQuery(NULL);
      DiskLibSetFailPoint(NULL, 0, 0);
      DiskLogTest::TearDown();
   }
   std::string Path(const std::string &name) { return tmp_ / name; }

   /* A disk of type with a pattern in sectors across every extent. */
   void Make(uint32 type, const std::string &name, uint64 capacity = 5000) {
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      p.createType = type;
      p.adapterType = 1;
      p.capacity = capacity;
      p.grainSize = 16;
      // The parameter wants a plain char pointer, hence the cast. It points into path, which must
      // live until DiskLib_Create has returned.
      p.descriptorFile = (char *)path.c_str();
      // A failed assertion in this helper returns from the helper only. The calling test is marked
      // as failed but goes on.
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      capacity = info->capacity;    /* legacy disks round it down */
      DiskLib_FreeInfo(info);
      // With 5000 sectors the step of 997 writes sectors 0, 997, 1994, 2991, 3988 and 4985. With
      // splits of 2048 sectors, three fall into the first extent, two into the second and one into
      // the last.
      for (uint64 s = 0; s < capacity; s += 997) {
         // The letters repeat after 26 values, so the sector number is copied over the first eight
         // bytes. That makes each written sector unique, and data that turns up at a wrong place
         // is noticed.
         std::string sector(512, (char)('a' + s % 26));
         memcpy(&sector[0], &s, sizeof s);
         ASSERT_EQ(DiskLib_Write(h, s, 1, sector.data(), NULL, NULL),
                   DISKLIBERR_SUCCESS);
      }
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }
   /* Every sector of the disk at name, or "no disk: <error>". */
   std::string Content(const std::string &name) {
      DiskHandle *h = NULL;
      // Opened read-only, since a disk left by a stopped rename is looked at here before the
      // rename is run again.
      DiskLibError err = DiskLib_Open(Path(name).c_str(), DISKLIB_FLAG_READ_ONLY,
                                      NULL, &h);
      if (DISKLIB_FAILED(err)) {
         // An error carries its code in the low byte and, for system errors, an errno value above
         // it. The mask keeps the code, so the name is found whatever the errno was.
         return std::string("no disk: ") + DiskLib_ErrorName(err & 0xFF);
      }
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      // The whole disk is read in one request, which for 5000 sectors is 2560000 bytes. The short
      // error text above cannot be taken for such content.
      std::string data(info->capacity * 512, '\0');
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL),
                DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      return data;
   }
};


// Runs one full cycle for each create type: make, rename, compare, delete. The deletion at the end
// leaves the directory empty, and the next case relies on that because it uses the same names
// again.
TEST_F(Rename, GivesEachCreateTypeItsNewNames)
{
   struct {
      const char *name;
      uint32 type;
      const char *target;
      const char *files;        /* after the rename, sorted */
      std::vector<const char *> lines; /* in the new descriptor */
   } cases[] = {
      {"twoGbMaxExtentSparse", DISKLIB_CREATE_2GB_SPARSE, "new.dsk",
       "new-s001.dsk new-s002.dsk new-s003.dsk new.dsk",
       {"RW 2048 SPARSE \"new-s001.dsk\"\nRW 2048 SPARSE \"new-s002.dsk\"\n"
        "RW 904 SPARSE \"new-s003.dsk\"\n"}},
      {"twoGbMaxExtentFlat", DISKLIB_CREATE_2GB_FLAT, "new.dsk",
       "new-f001.dsk new-f002.dsk new-f003.dsk new.dsk",
       {"RW 2048 FLAT \"new-f001.dsk\" 0\nRW 2048 FLAT \"new-f002.dsk\" 0\n"
        "RW 904 FLAT \"new-f003.dsk\" 0\n"}},
      {"monolithicFlat", DISKLIB_CREATE_MONOLITHIC_FLAT, "new.dsk",
       "new-flat.dsk new.dsk", {"RW 5000 FLAT \"new-flat.dsk\" 0\n"}},
      {"monolithicSparse", DISKLIB_CREATE_MONOLITHIC_SPARSE, "new.dsk",
       "new.dsk", {"RW 5000 SPARSE \"new.dsk\"\n"}},
      {"legacySparse", DISKLIB_CREATE_LEGACY_SPARSE, "new.dsk", "new.dsk", {}},
      {"monolithicFlat to another directory", DISKLIB_CREATE_MONOLITHIC_FLAT,
       "sub/moved.dsk", "", {"RW 5000 FLAT \"moved-flat.dsk\" 0\n"}},
   };
   // The directory must exist before the last case moves a disk into it. Files leaves it out and
   // does not look inside, so that case expects an empty list for the top directory.
   ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Make(c.type, "disk.dsk");
      std::string before = Content("disk.dsk");
      // This snapshot still has the old names. The loop further down translates them into new ones
      // to compare the extents.
      auto old = Files(tmp_.path());
      ASSERT_EQ(DiskLib_Rename(Path("disk.dsk").c_str(), Path(c.target).c_str(),
                               NULL), DISKLIBERR_SUCCESS);
      auto now = Files(tmp_.path());
      EXPECT_EQ(Names(now), c.files);
      EXPECT_EQ(Content(c.target), before);
      // The old name must be gone altogether, not left as a descriptor whose extents are missing.
      EXPECT_EQ(Content("disk.dsk"), "no disk: FILENOTFOUND");
      std::string text = ReadFile(Path(c.target));
      // For the single-file sparse disk the descriptor lies inside the disk file, so this search
      // runs over binary data. The legacy case lists no lines and passes through.
      for (const char *line : c.lines) {
         EXPECT_NE(text.find(line), std::string::npos) << text;
      }
      /* The extents keep their bytes; the descriptor only its names. */
      std::string stem = std::string(c.target, strlen(c.target) - 4);
      for (const auto &f : old) {
         // The part from the dash on survives the rename: "disk-s001.dsk" gives "-s001.dsk", which
         // the stem "new" turns into "new-s001.dsk". A name without a dash holds a descriptor,
         // whose text changes, so it is not compared.
         size_t dash = f.first.find('-');
         if (dash != std::string::npos) {
            EXPECT_EQ(ReadFile(Path(stem + f.first.substr(dash))), f.second)
               << f.first;
         }
      }
      // Unlinking through the new name also shows that the new descriptor leads to all the renamed
      // files: a single missed one would be listed by the checks below.
      EXPECT_EQ(DiskLib_Unlink(Path(c.target).c_str(), NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(Names(Files(tmp_.path())), "");
      EXPECT_EQ(Names(Files(Path("sub"))), "");
   }
}


// One snapshot taken before the loop serves all cases, because neither a refusal nor a rename to
// the same name may change a byte.
TEST_F(Rename, RefusesWhatItCannotRenameAndChangesNothing)
{
   /* A custom disk: its files have no names of their own. */
   WriteFile(Path("c.dsk"), "# Disk DescriptorFile\nversion=1\nCID=00000001\n"
                            "parentCID=ffffffff\ncreateType=\"custom\"\n"
                            "# Extent description\nRW 8 FLAT \"a.flat\" 0\n");
   WriteFile(Path("a.flat"), std::string(8 * 512, 'x'));
   Make(DISKLIB_CREATE_MONOLITHIC_FLAT, "m.dsk");
   // Must come after both disks are made, or the first comparison would find files that it does
   // not know.
   auto files = Files(tmp_.path());
   struct {
      const char *from;
      const char *to;
      DiskLibError err;
   } cases[] = {
      {"c.dsk", "d.dsk", DISKLIBERR_INVAL},
      {"m.dsk", "", DISKLIBERR_INVAL},
      {"m.dsk", "new\"x.dsk", DISKLIBERR_INVAL},
      {"none.dsk", "d.dsk", DISKLIBERR_FILENOTFOUND},
      {"m.dsk", "m.dsk", DISKLIBERR_SUCCESS},
   };
   // A new name with a quote is refused, as names stand between quotes in the descriptor. Renaming
   // a disk to its own name is no error but does nothing.
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
      std::string to = c.to[0] != '\0' ? Path(c.to) : Path("");
      DiskLibError err = DiskLib_Rename(Path(c.from).c_str(), to.c_str(), NULL);
      // Compares the names of the low-byte codes, so errno bits in the result do not matter and a
      // failure prints readable words. The std::string on one side makes this a comparison of text
      // and not of pointers.
      EXPECT_EQ(DiskLib_ErrorName(err & 0xFF),
                std::string(DiskLib_ErrorName(c.err & 0xFF)));
      // Compares names and contents together, so a leftover new file, a lost old one and an edited
      // descriptor all fail here.
      EXPECT_EQ(Files(tmp_.path()), files);
   }
   EXPECT_EQ(DiskLib_Rename(NULL, "x", NULL), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Rename("x", NULL, NULL), DISKLIBERR_INVAL);
}


// Runs three create types against six stop points, each time with a fresh disk. After a stop
// either name may be there, or both, but whichever is there must open and give the full data.
TEST_F(Rename, AStoppedRenameLeavesTheOldDiskOrTheNewOne)
{
   const char *points[] = {
      "rename.extentLinked", "rename.extentsLinked", "rename.descriptorWritten",
      "rename.descriptorPlaced", "rename.oldNameRemoved",
      "rename.oldFileRemoved",
   };
   struct {
      const char *name;
      uint32 type;
      std::string passes;       /* the points it never reaches: none */
   } types[] = {
      {"twoGbMaxExtentSparse", DISKLIB_CREATE_2GB_SPARSE, ""},
      /* One file holds the descriptor: nothing to write beside it. */
      {"monolithicSparse", DISKLIB_CREATE_MONOLITHIC_SPARSE,
       "rename.descriptorWritten rename.oldFileRemoved"},
      {"monolithicFlat", DISKLIB_CREATE_MONOLITHIC_FLAT, ""},
   };
   for (const auto &t : types) {
      for (const char *point : points) {
         SCOPED_TRACE(std::string(t.name) + " at " + point);
         Make(t.type, "disk.dsk");
         std::string data = Content("disk.dsk");
         std::string from = Path("disk.dsk"), to = Path("new.dsk");
         // A stop point ends the process that reaches it, so the rename runs in a child and the
         // parent is left to look at the files.
         ChildResult r = RunInChild([&] {
            DiskLib_Init();
            DiskLibSetStopPoint(point);
            DiskLib_Rename(from.c_str(), to.c_str(), NULL);
            DiskLibSetStopPoint(NULL);
            // Reached only if the stop point was not hit, so status 7 means that the rename ran to
            // its end. _exit leaves without running the exit handlers or flushing the buffers that
            // the child has from its parent.
            _exit(7);
         }, tmp_.path());
         // An empty passes string contains no point name, so for those types each point has to
         // stop the child.
         bool passes = t.passes.find(point) != std::string::npos;
         EXPECT_EQ(r.status, passes ? 7 : -1) << r.err;
         // Both disks are read before the second rename below, which would hide the state that the
         // stop left behind.
         std::string oldData = Content("disk.dsk");
         std::string newData = Content("new.dsk");
         // Presence is checked apart from the content: a file that exists but does not open must
         // fail, and Content alone could not tell the two cases apart.
         bool oldThere = access(from.c_str(), F_OK) == 0;
         bool newThere = access(to.c_str(), F_OK) == 0;
         EXPECT_TRUE(oldThere || newThere);
         /* Every descriptor left is a whole disk. */
         if (oldThere) {
            EXPECT_EQ(oldData, data);
         }
         if (newThere) {
            EXPECT_EQ(newData, data);
         }
         /* A rename stopped before the old name went runs again. */
         if (oldThere) {
            // The second run meets what the first one left, such as extents that already carry
            // their new names, and must succeed all the same.
            ASSERT_EQ(DiskLib_Rename(from.c_str(), to.c_str(), NULL),
                      DISKLIBERR_SUCCESS);
            EXPECT_EQ(Content("new.dsk"), data);
            EXPECT_NE(access(from.c_str(), F_OK), 0);
         }
         // In either case the disk is now at the new name: the stopped rename had already removed
         // the old name, or the second run has just finished the move.
         EXPECT_EQ(DiskLib_Unlink(to.c_str(), NULL), DISKLIBERR_SUCCESS);
         /* An old extent name a stop left behind. */
         for (const auto &f : Files(tmp_.path())) {
            unlink(Path(f.first).c_str());
         }
      }
   }
}


// The skip value lets that many passes through a point succeed before the error strikes. With
// "rename.unlink", skip 0 hits the removal of the old descriptor and the rename is undone, while
// skip 1 hits the first old extent, when the new disk already counts as done.
TEST_F(Rename, AFailedStepLeavesTheOldDiskAsItWas)
{
   struct {
      const char *name;
      const char *point;
      int err;
      uint32 skip;
      bool renamed;
   } cases[] = {
      {"second link", "rename.link", EIO, 1, false},
      {"descriptor write", "rename.descriptor", ENOSPC, 0, false},
      {"descriptor into place", "rename.place", EIO, 0, false},
      {"old descriptor removal", "rename.unlink", EIO, 0, false},
      /* The new disk is whole; an old name stays behind. */
      {"old extent removal", "rename.unlink", EIO, 1, true},
      /* No hard links: the files are renamed one by one. */
      {"no links", "rename.link", EPERM, 0, true},
      {"no links, on another file system", "rename.link", EXDEV, 2, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Make(DISKLIB_CREATE_2GB_SPARSE, "disk.dsk");
      std::string data = Content("disk.dsk");
      auto files = Files(tmp_.path());
      // Set only after the disk is made and read, so that the rename alone runs into it.
      DiskLibSetFailPoint(c.point, c.err, c.skip);
      size_t mark = Mark();
      DiskLibError err = DiskLib_Rename(Path("disk.dsk").c_str(),
                                        Path("new.dsk").c_str(), NULL);
      // Cleared at once, because the checks and the unlink below must work without injected
      // errors.
      DiskLibSetFailPoint(NULL, 0, 0);
      if (c.renamed) {
         EXPECT_EQ(err, DISKLIBERR_SUCCESS);
         EXPECT_EQ(Content("new.dsk"), data);
         EXPECT_EQ(Content("disk.dsk"), "no disk: FILENOTFOUND");
         ASSERT_EQ(DiskLib_Unlink(Path("new.dsk").c_str(), NULL),
                   DISKLIBERR_SUCCESS);
      } else {
         // The caller must get the errno of the step that failed. On Linux ENOSPC is 28, which
         // gives 28 << 16 | 9, or 1835017.
         EXPECT_EQ(err, DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)c.err));
         EXPECT_NE(LogSince(mark).find("Failed to replace '"),
                   std::string::npos);
         // Equal maps mean that the new names are gone again and that the old descriptor has its
         // former text.
         EXPECT_EQ(Files(tmp_.path()), files);
         EXPECT_EQ(Content("disk.dsk"), data);
         ASSERT_EQ(DiskLib_Unlink(Path("disk.dsk").c_str(), NULL),
                   DISKLIBERR_SUCCESS);
      }
      // Removes the old extent that the "old extent removal" case leaves behind, so the next case
      // starts without files.
      for (const auto &f : Files(tmp_.path())) {
         unlink(Path(f.first).c_str());
      }
   }

   /* Without links, a failed rename of the third file renames back the
    * two before it and restores the descriptor. */
   struct {
      const char *type;
      uint32 skip;
   } moves[] = {{"twoGbMaxExtentFlat", 2}, {"monolithicSparse", 0}};
   for (const auto &m : moves) {
      SCOPED_TRACE(m.type);
      // Here the table gives the type by name, which also serves as the trace text.
      Make(DiskLib_CreateTypeFromName(m.type), "disk.dsk");
      std::string data = Content("disk.dsk");
      auto files = Files(tmp_.path());
      DiskLibSetFailPoint("rename.link", EPERM, 0);
      // Both points are active together. The EPERM on linking forces the renames one by one, and
      // the EIO then breaks the third move of the flat disk, or the single move of the sparse one.
      DiskLibSetFailPoint("rename.move", EIO, m.skip);
      // The error returned is that of the failed move. The EPERM that led to this path must not
      // show through.
      EXPECT_EQ(DiskLib_Rename(Path("disk.dsk").c_str(),
                               Path("new.dsk").c_str(), NULL),
                DiskLib_MakeError(DISKLIBERR_SYSTEM, EIO));
      DiskLibSetFailPoint(NULL, 0, 0);
      EXPECT_EQ(Files(tmp_.path()), files);
      EXPECT_EQ(Content("disk.dsk"), data);
      ASSERT_EQ(DiskLib_Unlink(Path("disk.dsk").c_str(), NULL),
                DISKLIBERR_SUCCESS);
   }
}


/* Disks over an image that the test probe takes for a SCSI disk with
 * two primaries and an extended partition holding two logicals. */
class DeviceFiles : public Rename {
protected:
   void SetUp() override {
      Rename::SetUp();
      image_ = Path("dev.img");
      // A false result is taken to mean that the tool is missing. GTEST_SKIP returns from SetUp,
      // and the test body does not run, but TearDown still does.
      if (!PartitionImage(image_, 8,
                          "label: dos\\nstart=63, size=1000, type=83\\n"
                          "start=2048, size=10000, type=5\\n"
                          "start=2112, size=2000, type=82\\n"
                          "start=4200, size=3000, type=7\\n")) {
         GTEST_SKIP() << "sfdisk is not installed";
      }
      probe_.Scsi(image_, 1, 255, 63);
   }
   // Makes a disk over the image, with a partition list only for the partitioned type. For the
   // full device the list stays NULL, and so does the zeroed field in the parameters.
   void MakeDevice(uint32 type, const std::string &name) {
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      p.createType = type;
      p.adapterType = 2;
      p.descriptorFile = (char *)path.c_str();
      p.device = (char *)image_.c_str();
      PartitionList *list = NULL;
      if (type == DISKLIB_CREATE_PARTITIONED_DEVICE) {
         ASSERT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &list),
                   DISKLIBERR_SUCCESS);
         for (uint32 i = 0; i < list->count; i++) {
            // Selects each partition but number 5, the first logical one on a dos label, so the
            // disk mixes partitions that are passed through with one that is not.
            list->partitions[i].selected = list->partitions[i].entry->number != 5;
         }
         p.partitions = list;
      }
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      // Freed only after the create call, since the parameters point to this list and not to a
      // copy.
      DevicePartitionListFree(list);
   }
   TestDeviceProbe probe_;
   std::string image_;
};


// The two disks share one image. Deleting the first must leave both the image and the second
// disk's files in place, which the list in between checks.
TEST_F(DeviceFiles, UnlinkKeepsTheDevice)
{
   std::string device = ReadFile(image_);
   MakeDevice(DISKLIB_CREATE_FULL_DEVICE, "full.dsk");
   MakeDevice(DISKLIB_CREATE_PARTITIONED_DEVICE, "part.dsk");
   // The partitioned disk has one more file, for its partition table. It sorts before "part.dsk"
   // because a dash comes before a dot in ASCII.
   EXPECT_EQ(Names(Files(tmp_.path())), "dev.img full.dsk part-pt.dsk part.dsk");
   ASSERT_EQ(DiskLib_Unlink(Path("full.dsk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Names(Files(tmp_.path())), "dev.img part-pt.dsk part.dsk");
   /* The partition table's copy goes with the descriptor. */
   ASSERT_EQ(DiskLib_Unlink(Path("part.dsk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Names(Files(tmp_.path())), "dev.img");
   EXPECT_EQ(ReadFile(image_), device);
}


// Both disks are made and read before either is renamed, so the later comparisons also show that
// renaming one did not disturb the other.
TEST_F(DeviceFiles, RenameMovesTheDescriptorAndThePartitionTable)
{
   std::string device = ReadFile(image_);
   MakeDevice(DISKLIB_CREATE_PARTITIONED_DEVICE, "part.dsk");
   MakeDevice(DISKLIB_CREATE_FULL_DEVICE, "full.dsk");
   std::string part = Content("part.dsk"), full = Content("full.dsk");
   // The table's copy is compared as a file of its own, as its bytes must move unchanged while the
   // descriptor text gets the new name.
   std::string table = ReadFile(Path("part-pt.dsk"));
   ASSERT_EQ(DiskLib_Rename(Path("part.dsk").c_str(), Path("p2.dsk").c_str(),
                            NULL), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Rename(Path("full.dsk").c_str(), Path("f2.dsk").c_str(),
                            NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Names(Files(tmp_.path())), "dev.img f2.dsk p2-pt.dsk p2.dsk");
   EXPECT_EQ(ReadFile(Path("p2-pt.dsk")), table);
   /* Every extent over the table's copy names the new file; the
    * device's extents stay as they were. */
   std::string text = ReadFile(Path("p2.dsk"));
   // One extent still using the old name would fail here, even if the others were changed.
   EXPECT_EQ(text.find("part-pt.dsk"), std::string::npos) << text;
   EXPECT_NE(text.find("FLAT \"p2-pt.dsk\" 0\n"), std::string::npos) << text;
   // This is the first partition of the image, 1000 sectors from sector 63. File name and offset
   // must stay, since the device has not moved.
   EXPECT_NE(text.find("RW 1000 FLAT \"dev.img\" 63\n"), std::string::npos)
      << text;
   EXPECT_EQ(Content("p2.dsk"), part);
   EXPECT_EQ(Content("f2.dsk"), full);
   EXPECT_EQ(ReadFile(image_), device);
}

} // namespace
