/* vmhsFileList_test.cpp --
 *    A virtual machine's host files: the flags of each device kind and
 *    the setting that names it, paths made absolute, numbered logs, the
 *    listing of a configuration file with its disks' parents merged, the
 *    tools version of the base disks, deletion and the search path.
 */
#include "vmhsFileListTestUtil.h"

namespace {

// The settings that the test configurations share; each test appends its own devices. No floppy is
// mentioned here, which matters to the listings.
const char kHead[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "memsize = \"256\"\n";

TEST_F(VmhsFileListTest, EachDeviceKindGetsItsFlagsAndSetting)
{
   // Only this disk is really made, and it is listed twice: 0x10 with its setting and 0x20 without
   // one. "x:y.hvdk" has no file and gets the first entry alone.
   VmhsMakeSparseDisk(P("a.hvdk"));
   Touch("cd.iso");
   Touch("fl.img");
   // Some lines are left out on purpose. ide0:0 has no deviceType and counts as a disk, serial2
   // has no fileType and counts as a device, and floppy0 has no present line and is listed all the
   // same.
   Load(std::string(kHead) +
        "ide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"a.hvdk\"\n"
        "ide0:1.present = \"TRUE\"\n"
        "ide0:1.deviceType = \"cdrom-image\"\n"
        "ide0:1.fileName = \"cd.iso\"\n"
        "ide1:0.present = \"TRUE\"\n"
        "ide1:0.deviceType = \"atapi-cdrom\"\n"
        "ide1:0.fileName = \"/dev/hdc\"\n"
        "ide1:1.present = \"TRUE\"\n"
        "ide1:1.deviceType = \"atapi-cdrom\"\n"
        "ide1:1.fileName = \"AUTO DETECT\"\n"
        "scsi0.present = \"TRUE\"\n"
        "scsi0:0.present = \"TRUE\"\n"
        "scsi0:0.fileName = \"x:y.hvdk\"\n"
        "scsi0:1.present = \"FALSE\"\n"
        "scsi0:1.fileName = \"gone.hvdk\"\n"
        "floppy0.fileType = \"file\"\n"
        "floppy0.fileName = \"fl.img\"\n"
        "floppy1.present = \"TRUE\"\n"
        "floppy1.fileName = \"/dev/fd1\"\n"
        "serial0.present = \"TRUE\"\n"
        "serial0.fileType = \"file\"\n"
        "serial0.fileName = \"com1.txt\"\n"
        "serial1.present = \"TRUE\"\n"
        "serial1.fileType = \"pipe\"\n"
        "serial1.fileName = \"/tmp/com2.pipe\"\n"
        "serial2.present = \"TRUE\"\n"
        "serial2.fileName = \"/dev/ttyS0\"\n"
        "parallel0.present = \"TRUE\"\n"
        "parallel0.fileType = \"file\"\n"
        "parallel0.fileName = \"lpt.txt\"\n"
        "parallel1.present = \"TRUE\"\n"
        "parallel1.fileName = \"/dev/parport0\"\n"
        "sound.present = \"TRUE\"\n"
        "sound.virtualDev = \"es1371\"\n"
        "sound.fileName = \"/dev/dsp\"\n");
   // Both calls add to the same list, so the table below holds the disks and the other devices
   // together.
   ASSERT_EQ(0, VMHSEnumVmDiskFiles(ctx_, "/vm/#1/", cfg_.c_str(), &list_));
   ASSERT_EQ(0, VMHSEnumVmDeviceFiles(ctx_, "/vm/#1/", cfg_.c_str(), &list_));

   // Each floppy, serial, parallel and sound row carries 0x40, and no IDE or SCSI row does: a CD
   // image has 0x06 and a floppy image 0x46, a CD device 0x0A and a floppy device 0x4A. Relative
   // names get the configuration's directory; "x:y.hvdk" stays as written.
   const struct {
      std::string path;
      uint32 flags;
      const char *setting;
   } want[] = {
      { P("a.hvdk"), 0x10, "dev/#_ideDev0:0/class/ideDev/subclass/disk/file" },
      { P("a.hvdk"), 0x20, NULL },
      { P("cd.iso"), 0x06, "dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/image/filePath" },
      { "/dev/hdc", 0x0A, "dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/hostdev" },
      { "x:y.hvdk", 0x10, "dev/#_scsiDev0:0/class/scsiDev/subclass/disk/file" },
      { P("fl.img"), 0x46, "dev/#_floppy0/class/floppy/hostif/image/filePath" },
      { "/dev/fd1", 0x4A, "dev/#_floppy1/class/floppy/hostif/device/hostdev" },
      { P("com1.txt"), 0x40, "dev/#_serial0/class/serial/hostif/file/filePath" },
      { "/tmp/com2.pipe", 0x4A, "dev/#_serial1/class/serial/hostif/pipe/filePath" },
      { "/dev/ttyS0", 0x4A, "dev/#_serial2/class/serial/hostif/device/hostdev" },
      { P("lpt.txt"), 0x40, "dev/#_parallel0/class/parallel/hostif/file/filePath" },
      { "/dev/parport0", 0x4A, "dev/#_parallel1/class/parallel/hostif/device/hostdev" },
      { "/dev/dsp", 0x4A, "dev/#_audio/class/audio/emulation/es1371/hostdev" },
   };
   // Compared as sorted lines, because the order of the list is not tested and "a.hvdk" occurs
   // twice, which a map by path would hide. A missing setting is written as "-".
   std::vector<std::string> got, expect;
   for (int32 i = 0; i < list_.count; i++) {
      const VMHSFileListEntry &e = list_.entries[i];
      char line[512];
      snprintf(line, sizeof line, "%s 0x%02x %s", e.path, e.flags,
               e.setting != NULL ? e.setting : "-");
      got.push_back(line);
   }
   for (const auto &w : want) {
      char line[512];
      snprintf(line, sizeof line, "%s 0x%02x %s", w.path.c_str(), w.flags,
               w.setting != NULL ? w.setting : "-");
      expect.push_back(line);
   }
   std::sort(got.begin(), got.end());
   std::sort(expect.begin(), expect.end());
   /* Auto detect and the device that is not present add nothing. */
   EXPECT_EQ(expect, got);
}

TEST_F(VmhsFileListTest, ListingKeepsExistingFilesAndEveryNumberedLog)
{
   // There is no "halvex-1.log", so finding "halvex-2.log" shows that the search for numbered logs
   // goes on past a gap.
   for (const char *f : { "halvex.log", "halvex-0.log", "halvex-2.log", "nvram",
                          "box.hvx.bak", "core", "gmon.perf" }) {
      Touch(f);
   }
   // The floppy is turned off by name, since it would be listed without this line. "/dev/hdc" is
   // expected whether or not the machine running the test has it.
   Load(std::string(kHead) +
        "ide1:0.present = \"TRUE\"\n"
        "ide1:0.deviceType = \"atapi-cdrom\"\n"
        "ide1:0.fileName = \"/dev/hdc\"\n"
        "floppy0.present = \"FALSE\"\n");
   ASSERT_EQ(0, EnumVmFilesOnHost(ctx_, "/vm/#1/", &list_));
   std::map<std::string, uint32> want = {
      { cfg_, 0 }, { "/dev/hdc", 0x0A }, { P("box.hvx.bak"), 0 }, { P("halvex.log"), 0 },
      { P("halvex-0.log"), 0 }, { P("halvex-2.log"), 0 }, { P("core"), 0 },
      { P("nvram"), 0 }, { P("gmon.perf"), 0 },
   };
   EXPECT_EQ(want, Flags());
   // The configuration names no log file, yet the log found under its usual name still carries the
   // setting that could change it.
   EXPECT_EQ(std::string("logFileName"),
             list_.entries[VMHSFileList_Find(P("halvex.log").c_str(), &list_)].setting);

   /* Without cfgPath the VM cannot be listed. */
   VMHSFileList other = { 0, NULL };
   // Load fills "/vm/#1/" alone, so this path has no configuration. The list must stay empty on
   // failure.
   EXPECT_LT(EnumVmFilesOnHost(ctx_, "/vm/#2/", &other), 0);
   EXPECT_EQ(0, other.count);
}

TEST_F(VmhsFileListTest, ConfigurationFileListingMergesSharedParents)
{
   VmhsMakeSparseDisk(P("p.hvdk"));
   VmhsMakeChildDisk(P("p.hvdk"), P("c1.hvdk"));
   VmhsMakeChildDisk(P("p.hvdk"), P("c2.hvdk"));
   // Only written, not loaded: the function under test takes the file's path and needs no database
   // from the test.
   WriteFile(cfg_, std::string(kHead) +
                       "ide0:0.present = \"TRUE\"\n"
                       "ide0:0.fileName = \"c1.hvdk\"\n"
                       "ide0:1.present = \"TRUE\"\n"
                       "ide0:1.fileName = \"c2.hvdk\"\n"
                       "floppy0.present = \"FALSE\"\n");
   ASSERT_EQ(0, VMHS_EnumVmFilesForCfgFile(cfg_.c_str(), &list_));
   std::map<std::string, uint32> flags = Flags();
   // The parent is reached through both children and is still expected with the flags of one
   // entry, 0x41, while each child keeps the 0x10 of a disk named in the configuration.
   EXPECT_EQ(0x41u, flags[P("p.hvdk")]);
   EXPECT_EQ(0x10u, flags[P("c1.hvdk")]);
   EXPECT_EQ(0x10u, flags[P("c2.hvdk")]);
   // Flags keeps just the first entry of a path, so it cannot show a duplicate; the list itself
   // has to be counted.
   int parents = 0;
   for (int32 i = 0; i < list_.count; i++) {
      parents += P("p.hvdk") == list_.entries[i].path;
   }
   EXPECT_EQ(1, parents);

   VMHSFileList none = { 0, NULL };
   EXPECT_EQ(-1, VMHS_EnumVmFilesForCfgFile(P("missing.hvx").c_str(), &none));
}

TEST_F(VmhsFileListTest, ToolsVersionComesFromBaseDisksOnly)
{
   VmhsMakeSparseDisk(P("a.hvdk"));
   VmhsSetDiskEntry(P("a.hvdk"), "toolsVersion", "3");
   VmhsMakeSparseDisk(P("p.hvdk"));
   VmhsSetDiskEntry(P("p.hvdk"), "toolsVersion", "1");
   VmhsMakeChildDisk(P("p.hvdk"), P("c.hvdk"));
   // The highest number sits on the child. Its base "p.hvdk" has 1 and "a.hvdk" has 3, so the
   // maximum over the bases is 3; counting the child would give 9.
   VmhsSetDiskEntry(P("c.hvdk"), "toolsVersion", "9");
   Load(std::string(kHead) +
        "ide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"a.hvdk\"\n"
        "ide0:1.present = \"TRUE\"\n"
        "ide0:1.fileName = \"c.hvdk\"\n");
   EXPECT_EQ(3, VMHSGetMaxToolsVersion(ctx_, "/vm/#1/"));
}

TEST_F(VmhsFileListTest, DeletionKeepsImagesAndDeletesOutputFiles)
{
   // What is kept follows from the flags, not from the name: 0x06 and 0x46 stay, while 0x40 alone
   // and 0 are deleted.
   const struct {
      const char *name;
      uint32 flags;
      bool kept;
   } cases[] = {
      { "cd.iso", 0x06, true },
      { "fl.img", 0x46, true },
      { "com1.txt", 0x40, false },
      { "halvex.log", 0, false },
   };
   for (const auto &c : cases) {
      Touch(c.name);
      VMHSFileList_Add(P(c.name).c_str(), c.flags, &list_);
   }
   // A file that is already gone and a directory are both passed over: the call still returns 0
   // with no error text, and the directory stays.
   VMHSFileList_AddPlain(P("missing").c_str(), &list_);
   ASSERT_EQ(0, mkdir(P("sub").c_str(), 0755));
   VMHSFileList_AddPlain(P("sub").c_str(), &list_);
   char *text = NULL;
   EXPECT_EQ(0, VMHSFileList_DeleteFiles(&list_, &text));
   EXPECT_EQ(nullptr, text);
   for (const auto &c : cases) {
      EXPECT_EQ(c.kept, File_Exists(P(c.name).c_str())) << c.name;
   }
   EXPECT_TRUE(File_IsDirectory(P("sub").c_str()));
}

TEST_F(VmhsFileListTest, FilesResolveThroughTheSearchPath)
{
   ASSERT_EQ(0, mkdir(P("other").c_str(), 0755));
   Touch("here.hvdk");
   Touch("other/there.hvdk");
   // The entries are separated by semicolons. "there.hvdk" exists only in the first directory, and
   // "here.hvdk" only beside the configuration.
   Load(std::string(kHead) + "fileSearchPath = \"" + P("other") + ";.\"\n");
   const struct {
      const char *file;
      int ret;
      std::string path;
   } cases[] = {
      { "here.hvdk", 0, P("here.hvdk") },
      { "there.hvdk", 0, P("other/there.hvdk") },
      { "nowhere.hvdk", VMDB_E_FILENOTFOUND, "" },
   };
   for (const auto &c : cases) {
      char *out = NULL;
      EXPECT_EQ(c.ret, VMHSResolveVmFile(ctx_, c.file, "/vm/#1/", &out)) << c.file;
      // On failure out is still NULL and is compared as an empty path. On success the caller owns
      // the string and frees it; free accepts the NULL as well.
      EXPECT_EQ(c.path, out != NULL ? out : "") << c.file;
      free(out);
   }
}

} // namespace
