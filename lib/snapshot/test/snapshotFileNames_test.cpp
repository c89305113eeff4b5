/* Snapshot file names, search paths, whole-file reads and writes, and
 * the create type of a disk's clone. */
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "snapshotTestDisks.h"

namespace {

std::string
Take(char *s)
{
   std::string out = s == NULL ? "(null)" : s;
   free(s);
   return out;
}

TEST(SnapshotNames, ExtensionsAreStrippedAsTheNameForms)
{
   const struct {
      const char *in, *config, *disk;
      bool diskCut;
   } cases[] = {
      {"a.hvx", "a", "a.hvx", false},
      {"a.cfg", "a", "a.cfg", false},
      {"a.hvx.bak", "a.hvx.bak", "a.hvx.bak", false},
      {"a.HVX", "a.HVX", "a.HVX", false},
      {"dir.hvx/a", "dir.hvx/a", "dir.hvx/a", false},
      {"web.hvdk", "web.hvdk", "web", true},
      {"web.hvdk.hvx", "web.hvdk", "web", true},
      {"web-000001.hvdk", "web-000001.hvdk", "web-000001", true},
   };
   for (const auto &c : cases) {
      char cfg[64], disk[64];
      strcpy(cfg, c.in);
      strcpy(disk, c.in);
      SnapshotStripConfigExtension(cfg);
      char *cut = SnapshotStripDiskExtension(disk);
      EXPECT_STREQ(cfg, c.config) << c.in;
      EXPECT_STREQ(disk, c.disk) << c.in;
      EXPECT_EQ(cut != NULL, c.diskCut) << c.in;
      if (cut != NULL) {
         EXPECT_EQ(cut, disk + strlen(c.disk)) << c.in;
      }
   }
}

TEST(SnapshotNames, FilePathsInTheWorkingOrVmDirectory)
{
   const struct {
      const char *workingDir, *want;
   } cases[] = {
      {NULL, "/vms/web/x.hvsn"},
      {"", "/vms/web/x.hvsn"},
      {".", "/vms/web/x.hvsn"},
      {"/fast/work", "/fast/work/x.hvsn"},
      {"snaps", "/vms/web/snaps/x.hvsn"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take(SnapshotMakeFilePath(c.workingDir, "/vms/web", "x.hvsn")),
                c.want) << (c.workingDir == NULL ? "NULL" : c.workingDir);
   }
}

TEST(SnapshotNames, MemoryFilesReplaceTheCheckpointExtension)
{
   const struct {
      const char *in, *want;
   } cases[] = {
      {"/v/web-Snapshot1.hvsn", "/v/web-Snapshot1.hmem"},
      {"web.hvss", "web.hmem"},
      {"web.state", "web.state.hmem"},
      {"web.hvsn.bak", "web.hvsn.bak.hmem"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take(SnapshotGetMemoryFileName(c.in)), c.want) << c.in;
   }
}

TEST(SnapshotNames, SearchPathsAndStringLists)
{
   const struct {
      const char *list, *element;
      bool contains;
      const char *prepended;
   } cases[] = {
      {"a;b;c", "b", true, "b;a;c"},
      {"a;b", "b", true, "b;a"},
      {"a;bb", "b", false, "b;a;bb"},
      {"ab;c", "a", false, "a;ab;c"},
      {".", ".", true, "."},
      {"x;.;.", ".", true, ".;x;."},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(!!SnapshotSearchPathContains(c.list, c.element), c.contains)
         << c.list << " " << c.element;
      EXPECT_EQ(Take(SnapshotSearchPathPrepend(c.list, c.element)), c.prepended)
         << c.list << " " << c.element;
   }
   EXPECT_EQ(Take(SnapshotAbsoluteSearchPath(".;snaps;/shared/base", "/vms/web")),
             "/vms/web;/vms/web/snaps;/shared/base");
   EXPECT_EQ(Take(SnapshotAbsoluteSearchPath(".", "/vms/web")), "/vms/web");

   SnapshotConfigList *list = NULL;
   for (const char *s : {"a", "b", "a"}) {
      SnapshotStringListPrepend(&list, s);
   }
   EXPECT_TRUE(SnapshotStringListContains(list, "b"));
   EXPECT_FALSE(SnapshotStringListContains(list, "c"));
   EXPECT_TRUE(SnapshotStringListRemove(&list, "a"));
   EXPECT_FALSE(SnapshotStringListRemove(&list, "c"));
   ASSERT_NE(list, nullptr);
   EXPECT_STREQ(list->str, "b");
   ASSERT_NE(list->next, nullptr);
   EXPECT_STREQ(list->next->str, "a") << "only the first equal entry goes";
   EXPECT_EQ(list->next->next, nullptr);
   SnapshotStringListFree(list);
}

class SnapshotWholeFiles : public SnapshotVmTest {};

TEST_F(SnapshotWholeFiles, ReadWriteAndDelete)
{
   const std::string path = tmp_ / "vm.nvram";
   const std::string bytes("a\0b\nc", 5);
   uint8 *buf = (uint8 *)0x1;
   uint64 size = 0;

   SnapshotError err = SnapshotReadFile(path.c_str(), &buf, &size);
   EXPECT_EQ(err.type, (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(buf, nullptr);
   EXPECT_EQ(size, SNAPSHOT_NO_FILE);

   ASSERT_EQ(SnapshotWriteFile(path.c_str(), (const uint8 *)bytes.data(),
                               bytes.size()).type, 0u);
   EXPECT_EQ(ReadFile(path), bytes);
   ASSERT_EQ(SnapshotReadFile(path.c_str(), &buf, &size).type, 0u);
   EXPECT_EQ(std::string((char *)buf, size), bytes);
   free(buf);

   ASSERT_EQ(SnapshotWriteFile(path.c_str(), NULL, 0).type, 0u);
   EXPECT_EQ(ReadFile(path), "");
   ASSERT_EQ(SnapshotReadFile(path.c_str(), &buf, &size).type, 0u);
   EXPECT_EQ(size, 0u);
   free(buf);

   ASSERT_EQ(SnapshotWriteFile(path.c_str(), NULL, SNAPSHOT_NO_FILE).type, 0u);
   EXPECT_FALSE(File_Exists(path.c_str()));
   EXPECT_EQ(SnapshotWriteFile(path.c_str(), NULL, SNAPSHOT_NO_FILE).type, 0u)
      << "deleting what is not there";
   EXPECT_EQ(SnapshotWriteFile((tmp_ / "no/dir/x").c_str(), (const uint8 *)"x",
                               1).type, (uint32)SSTERR_FILEIO);
}

/* The old file is never truncated or written in place: a second name of
 * it keeps the old bytes, the new bytes arrive whole, nothing is left
 * beside it, and the file keeps its permissions. */
TEST_F(SnapshotWholeFiles, AWriteReplacesTheFileWhole)
{
   const std::string path = tmp_ / "vm.hvx";
   WriteFile(path, "old configuration\n");
   chmod(path.c_str(), 0640);
   ASSERT_EQ(link(path.c_str(), (tmp_ / "keep").c_str()), 0);

   ASSERT_EQ(SnapshotWriteFile(path.c_str(), (const uint8 *)"new\n", 4).type, 0u);
   EXPECT_EQ(ReadFile(path), "new\n");
   EXPECT_EQ(ReadFile(tmp_ / "keep"), "old configuration\n");
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   EXPECT_EQ(DirNames(tmp_.path()),
             (std::set<std::string>{"keep", "vm.hvx"}));

   // A rename that fails (a directory stands at the name) leaves no
   // temporary file behind.
   mkdir((tmp_ / "dir").c_str(), 0755);
   EXPECT_EQ(SnapshotWriteFile((tmp_ / "dir").c_str(), (const uint8 *)"x", 1).type,
             (uint32)SSTERR_FILEIO);
   EXPECT_EQ(DirNames(tmp_.path()),
             (std::set<std::string>{"dir", "keep", "vm.hvx"}));
}

/* A writer killed at any moment leaves the old file or the new one
 * whole: the bytes go to a temporary file that only a rename puts in
 * place. The parent kills the writer as soon as it starts writing (or
 * after it finished, which must give the new file). */
TEST_F(SnapshotWholeFiles, AKilledWriterLeavesAWholeFile)
{
   const std::string path = tmp_ / "vm.hvx";
   const std::string oldText(1 << 20, 'o');
   const std::string newText(32 << 20, 'n');
   WriteFile(path, oldText);

   fflush(stdout);
   fflush(stderr);
   pid_t pid = fork();
   if (pid == 0) {
      SnapshotWriteFile(path.c_str(), (const uint8 *)newText.data(),
                        newText.size());
      _exit(0);
   }
   // Writing starts when a temporary file shows or the file itself
   // changes size (as a write in place would make it).
   bool writing = false;
   for (int i = 0; i < 20000 && !writing; i++) {
      for (const std::string &n : DirNames(tmp_.path())) {
         writing = writing || n.find(".tmp") != std::string::npos;
      }
      struct stat st;
      writing = writing || (stat(path.c_str(), &st) == 0 &&
                            (size_t)st.st_size != oldText.size());
      int status;
      if (!writing && waitpid(pid, &status, WNOHANG) == pid) {
         pid = -1;
         break;
      }
      usleep(100);
   }
   if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
   }
   const std::string now = ReadFile(path);
   EXPECT_TRUE(now == oldText || now == newText)
      << "a file of " << now.size() << " bytes";
}

/* The create type a clone gets, with and without large files on the
 * destination's file system. */
class SnapshotCloneParam : public SnapshotDiskTest {
protected:
   void TearDown() override {
      SnapshotSetLargeFileQuery(NULL);
      SnapshotDiskTest::TearDown();
   }
   static Bool NoLargeFiles(const char *) { return FALSE; }
   static Bool LargeFiles(const char *) { return TRUE; }
};

TEST_F(SnapshotCloneParam, TheCloneCreateTypeTable)
{
   const uint64 k3GiB = 3ULL << 21;
   const struct {
      uint32 type;
      uint64 sectors;
      bool large;
      uint32 want;
      uint64 grain;
      const char *log;
   } cases[] = {
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, kSectors, false,
       DISKLIB_CREATE_MONOLITHIC_SPARSE, 128, NULL},
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, k3GiB, false, DISKLIB_CREATE_2GB_SPARSE,
       128, "as a 2 GB sparse disk\n"},
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, k3GiB, true,
       DISKLIB_CREATE_MONOLITHIC_SPARSE, 128, NULL},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, kSectors, false,
       DISKLIB_CREATE_MONOLITHIC_FLAT, 0, NULL},
      {DISKLIB_CREATE_2GB_SPARSE, kSectors, true, DISKLIB_CREATE_2GB_SPARSE, 128,
       "as a 2 GB sparse disk\n"},
      {DISKLIB_CREATE_2GB_FLAT, kSectors, true, DISKLIB_CREATE_2GB_FLAT, 0,
       "as a 2 GB plain disk\n"},
      // 2016 sectors: a legacy disk's capacity is whole cylinders.
      {DISKLIB_CREATE_LEGACY_SPARSE, 2016, true, DISKLIB_CREATE_LEGACY_SPARSE,
       128, NULL},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(n);
      std::string src = MakeDisk("src" + std::to_string(n) + ".hvdk", c.sectors,
                                 c.type);
      std::string dst = tmp_ / ("dst" + std::to_string(n++) + ".hvdk");
      SnapshotSetLargeFileQuery(c.large ? LargeFiles : NoLargeFiles);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(src.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      size_t mark = LogText().size();
      DiskLibCreateParam p;
      ASSERT_EQ(SnapshotCloneCreateParam(h, dst.c_str(), &p),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      EXPECT_EQ(p.createType, c.want);
      EXPECT_EQ(p.capacity, c.sectors);
      EXPECT_EQ(p.grainSize, c.grain);
      EXPECT_STREQ(p.fileName, dst.c_str());
      EXPECT_EQ(p.encryption, nullptr);
      std::string log = LogText().substr(mark);
      if (c.log == NULL) {
         EXPECT_EQ(log.find("SnapshotClone: cloned"), std::string::npos) << log;
      } else {
         EXPECT_NE(log.find("SnapshotClone: cloned \"" + dst + "\" " + c.log),
                   std::string::npos) << log;
      }
   }
}

} // namespace
