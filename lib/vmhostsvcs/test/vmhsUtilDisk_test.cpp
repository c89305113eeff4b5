/* vmhsUtilDisk_test.cpp --
 *    Disks made from disk descriptions through the createDisk command,
 *    which runs on a worker: the outcome is awaited on the GLib loop.
 */
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "cryptoKey.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "keySafe.h"
#include "msg.h"
#include "testDeviceProbe.h"
#include "vmhsDisk.h"
#include "vmhsUtilTestUtil.h"

namespace {

// Each test issues a command, waits for its outcome, and then opens the resulting file through the
// disk library itself, so that results are judged by the disk and not by the command's own report.
class VmhsUtilDiskTest : public VmhsUtilTest {
protected:
   void SetUp() override {
      // The library is initialised before the base fixture is set up and shut down after it is
      // torn down, because the commands served in between use it.
      ASSERT_TRUE(DiskLib_Init());
      VmhsUtilTest::SetUp();
      file_ = HomePath("d/new.hvdk");
   }
   void TearDown() override {
      VmhsUtilTest::TearDown();
      DiskLib_Exit();
   }
   /* A file disk of size bytes with extra inputs. */
   Values FileSpec(const std::string &size, const Values &extra = {}) {
      Values v = {{"file", file_}, {"createDir", "1"}, {"ctlrType", "ide"},
                  {"hostif", "file"}, {"hostif/file/size", size}};
      // The extras go behind the defaults, so a repeated name is written later and wins: ctlrType
      // "ide" followed by ctlrType "scsi" makes a SCSI disk.
      v.insert(v.end(), extra.begin(), extra.end());
      return v;
   }
   /* The new disk's create type, adapter and data-base entry; false when
    * it does not open. */
   bool Inspect(uint32 *type, std::string *adapter, std::string *hw) {
      // The three results are written when the disk opens; on false they keep what the caller put
      // in them.
      DiskHandle *h = NULL;
      if (DISKLIB_FAILED(DiskLib_Open(file_.c_str(), DISKLIB_FLAG_READ_ONLY,
                                      NULL, &h))) {
         return false;
      }
      DiskLibInfo *info = NULL;
      EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info)));
      *type = info != NULL ? info->createType : 0;
      DiskLib_FreeInfo(info);
      char *v = NULL;
      DiskLib_DBGet(h, "adapterType", &v);
      *adapter = v != NULL ? v : "";
      free(v);
      // Reset because the first string has just been freed: if the next entry is absent, v must
      // read as NULL and not as the old pointer.
      v = NULL;
      DiskLib_DBGet(h, "virtualHWVersion", &v);
      *hw = v != NULL ? v : "";
      free(v);
      DiskLib_Close(h);
      return true;
   }
   /* Issues op below util/disk/ with its in/ values and the element's
    * own values (e.g. "cancel") in one commit; its outcome. */
   std::string RunWith(const std::string &op, const Values &in,
                       const Values &own, std::string *opPath = NULL) {
      // Does by hand what Run does for the other tests, because the element's own values have to
      // be in the same commit as op. A "cancel" set that way is in place before the worker begins,
      // which makes the cancellation certain and not a matter of timing.
      std::string elem = NewCmdElement(host_ + "util/disk/cmd/");
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), op.c_str()));
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op/" + op + "/in/" + v.first).c_str(),
                               v.second.c_str())) << v.first;
      }
      for (const auto &v : own) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + v.first).c_str(), v.second.c_str()));
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      if (opPath != NULL) {
         *opPath = elem + "op/" + op + "/";
      }
      return Outcome(elem);
   }
   /* A 16 MiB image with two primary partitions from sector 2048 (1000
    * sectors) and 4096; empty without sfdisk. */
   std::string PartitionedImage() {
      // Builds the image and registers it with the probe as an IDE disk. The geometry 32 * 16 * 63
      // gives 32256 sectors, the whole cylinders that fit in the 32768 sectors of 16 MiB. Callers
      // skip their test on an empty result.
      std::string image = HomePath("sda.img");
      if (!PartitionImage(image, 16, "2048,1000,83\\n4096,,83\\n")) {
         return "";
      }
      probe_.Ide(image, 32, 16, 63);
      return image;
   }
   /* The element values of a partition array, one "start size type
    * accessible" line each. */
   std::vector<std::string> Partitions(const std::string &array) {
      // Joining the four values lets a test compare a partition in one step, for example "2048
      // 512000 <type> 0", and puts accessible last, where it can be cut off the end.
      std::vector<std::string> out;
      for (const std::string &e : Elements(array)) {
         out.push_back(Peek(e + "start") + " " + Peek(e + "size") + " " +
                       Peek(e + "type") + " " + Peek(e + "accessible"));
      }
      return out;
   }
   std::string file_;
   // A member, so that the devices registered with it stay known for the whole test, including the
   // commands that run on the worker.
   TestDeviceProbe probe_;
};


TEST_F(VmhsUtilDiskTest, FileDescriptionsChooseTheLayout)
{
   // A type of 0 marks a case that must leave no disk behind. The sizes sit on the lower limit:
   // 1048576 bytes are accepted and 1048575 are refused. A legacy disk may be neither monolithic
   // nor flat alone, but may be both at once or neither. The hardware version is "4" unless given,
   // and three digits are refused.
   struct Case {
      const char *name;
      std::string size;
      Values extra;
      std::string outcome;
      uint32 type;
      const char *adapter;
      const char *hw;
   } cases[] = {
      {"1 MiB sparse", "1048576", {}, "done", DISKLIB_CREATE_2GB_SPARSE,
       "ide", "4"},
      {"one byte short", "1048575", {}, Err(-6), 0, "", ""},
      {"buslogic", "1048576",
       {{"ctlrType", "scsi"}, {"scsiAdapterType", "buslogic"},
        {"hwVersion", "7"}},
       "done", DISKLIB_CREATE_2GB_SPARSE, "buslogic", "7"},
      {"lsilogic mono", "2097152",
       {{"ctlrType", "scsi"}, {"scsiAdapterType", "lsilogic"},
        {"hostif/file/mono", "1"}},
       "done", DISKLIB_CREATE_MONOLITHIC_SPARSE, "lsilogic", "4"},
      {"mono legacy", "1048576",
       {{"hostif/file/mono", "1"}, {"legacy", "1"}}, Err(-3), 0, "", ""},
      {"flat legacy", "1048576",
       {{"hostif/file/flat", "1"}, {"legacy", "1"}}, Err(-3), 0, "", ""},
      {"mono flat legacy", "1048576",
       {{"hostif/file/mono", "1"}, {"hostif/file/flat", "1"},
        {"legacy", "1"}},
       "done", DISKLIB_CREATE_MONOLITHIC_FLAT, "ide", "4"},
      {"2 GB flat", "1048576", {{"hostif/file/flat", "1"}}, "done",
       DISKLIB_CREATE_2GB_FLAT, "ide", "4"},
      {"legacy sparse", "1048576", {{"legacy", "1"}}, "done",
       DISKLIB_CREATE_LEGACY_SPARSE, "ide", "4"},
      {"hardware version of three digits", "1048576", {{"hwVersion", "100"}},
       Err(-6), 0, "", ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string elem;
      EXPECT_EQ(c.outcome, Run("util/disk/", "createDisk",
                               FileSpec(c.size, c.extra), &elem));
      uint32 type = 0;
      std::string adapter, hw;
      bool made = Inspect(&type, &adapter, &hw);
      // Also checks the refusals: after one of them nothing at that path may open as a disk.
      EXPECT_EQ(c.type != 0, made);
      if (made) {
         EXPECT_EQ(c.type, type);
         EXPECT_EQ(c.adapter, adapter);
         EXPECT_EQ(c.hw, hw);
         // The cases share one file name, so each disk must go before the next is made.
         EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Unlink(file_.c_str(), NULL)));
      }
      EXPECT_EQ("", Out(elem, "key")) << "no VM, no key";
   }
}


TEST_F(VmhsUtilDiskTest, ADeviceDescriptionNeedsAKnownAccessType)
{
   EXPECT_EQ(Err(-3), Run("util/disk/", "createDisk",
                          {{"file", file_}, {"ctlrType", "ide"},
                           {"legacy", "1"},
                           {"hostif", "device"},
                           {"hostif/device/hostdev", "/dev/none"},
                           {"hostif/device/accessType", "wholeDisk"}}));
   // Everything but the file name is valid here, so the refusal can come from the empty name
   // alone.
   EXPECT_EQ(Err(-6), Run("util/disk/", "createDisk",
                          {{"file", ""}, {"ctlrType", "ide"}, {"hostif", "file"},
                           {"hostif/file/size", "1048576"}}));
}


TEST_F(VmhsUtilDiskTest, ACancelledCreationEndsWithTheLibrarysMessage)
{
   std::string op;
   std::string outcome =
      RunWith("createDisk",
              FileSpec("4194304", {{"progress", "1"}, {"hostif/file/mono", "1"},
                                   {"hostif/file/flat", "1"}}),
              {{"cancel", "1"}}, &op);
   // The expected text is taken from the library, so the test follows its wording; the string is
   // the caller's to free.
   char *msg = Msg_GetStringSafe(
      DiskLib_ErrorMessage(DiskLib_MakeError(DISKLIBERR_CANCELLED, 0)));
   EXPECT_EQ("error -48 " + std::string(msg), outcome);
   free(msg);
   // Cutting "op/createDisk/" off the end of the operation's path leaves the command element,
   // where allowCancel is kept.
   EXPECT_EQ("1", Peek(op.substr(0, op.size() - strlen("op/createDisk/")) +
                       "allowCancel"));
}


TEST_F(VmhsUtilDiskTest, NewDisksOfAnEncryptedVmJoinItsEncryption)
{
   std::string vm;
   WriteFile(cfg_, kVmhsTestVm);
   ASSERT_EQ(0, Manage(cfg_, &vm));

   /* No crypto state: no encryption and no key. */
   std::string op;
   EXPECT_EQ("done", Run("util/disk/", "createDisk",
                         FileSpec("1048576", {{"vmPath", vm}}), &op));
   EXPECT_EQ("", Out(op, "key"));
   DiskHandle *h = NULL;
   // Opening without a key ring succeeds, which shows that this first disk is not encrypted.
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(file_.c_str(), 0, NULL, &h)));
   DiskLib_Close(h);
   // Frees the path, since the encrypted disk below is made under the same name.
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Unlink(file_.c_str(), NULL)));

   // Changing the published state is enough to switch the next creation to encryption; the
   // configuration file itself stays plain.
   Set(vm + "vmx/cfgState/val/cryptoState", "encrypted");
   EXPECT_EQ("done", Run("util/disk/", "createDisk",
                         FileSpec("1048576", {{"vmPath", vm}}), &op));
   std::string keyText = Out(op, "key");
   ASSERT_NE("", keyText);
   /* Without the key the disk does not open; with it, it does. */
   h = NULL;
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Open(file_.c_str(), 0, NULL, &h)));
   KeySafeUserRing *ring = NULL;
   // The command hands the key out as text; importing it gives a ring that the library accepts.
   // The ring is kept until the disk is closed and then destroyed by the test.
   ASSERT_TRUE(VMHSImportDiskKey(keyText.c_str(), NULL, &ring));
   h = NULL;
   EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(file_.c_str(), 0, ring, &h)));
   // h was set to NULL before the open, so this keeps a failed open from turning into a crash in
   // the two calls below.
   if (h != NULL) {
      EXPECT_NE(nullptr, DiskLib_GetCipher(h)) << "the data is encrypted";
      DiskLib_Close(h);
   }
   KeySafeUserRing_Destroy(ring);
}


TEST_F(VmhsUtilDiskTest, DiskInfoDescribesBaseDisksByCreateType)
{
   // Each row creates a disk with the given extras and lists what getDiskInfo must read back from
   // it, so creation and description are checked against each other. The flags are expected as "0"
   // when off, not as unset.
   struct Case {
      const char *name;
      Values extra;
      const char *ctlr, *hostif, *mono, *flat, *legacy;
   } cases[] = {
      {"2 GB sparse", {}, "ide", "file", "0", "0", "0"},
      {"mono sparse lsilogic",
       {{"ctlrType", "scsi"}, {"scsiAdapterType", "lsilogic"},
        {"hostif/file/mono", "1"}},
       "scsi", "file", "1", "0", "0"},
      {"mono flat", {{"hostif/file/mono", "1"}, {"hostif/file/flat", "1"}},
       "ide", "file", "1", "1", "0"},
      {"2 GB flat buslogic",
       {{"ctlrType", "scsi"}, {"scsiAdapterType", "buslogic"},
        {"hostif/file/flat", "1"}},
       "scsi", "file", "0", "1", "0"},
      {"legacy sparse", {{"legacy", "1"}}, "ide", "file", "0", "0", "1"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      /* Six cylinders of 16 heads and 63 sectors: no layout rounds it. */
      Values spec = FileSpec("3096576", c.extra);
      // A value other than the default "4", so that the check below shows it being read from the
      // disk.
      spec.push_back({"hwVersion", "6"});
      ASSERT_EQ("done", Run("util/disk/", "createDisk", spec));
      std::string op;
      EXPECT_EQ("done", Run("util/disk/", "getDiskInfo", {{"file", file_}}, &op));
      EXPECT_EQ("6", Out(op, "hwVersion"));
      EXPECT_EQ("0", Out(op, "toolsVersion"));
      EXPECT_EQ(c.ctlr, Out(op, "ctlrType"));
      EXPECT_EQ(c.legacy, Out(op, "legacy"));
      // The capacity returns to the byte: 6 * 16 * 63 is 6048 sectors, and 6048 * 512 is 3096576.
      EXPECT_EQ("3096576", Out(op, "capacity"));
      EXPECT_EQ(c.hostif, Out(op, "hostif"));
      EXPECT_EQ(c.mono, Out(op, "hostif/file/mono"));
      EXPECT_EQ(c.flat, Out(op, "hostif/file/flat"));
      // Free space depends on the machine the test runs on, so it just has to be there.
      EXPECT_NE("", Out(op, "hostif/file/freeSpace"));
      EXPECT_NE("0", Out(op, "hostif/file/spaceUsed"));
      ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Unlink(file_.c_str(), NULL)));
   }
}


TEST_F(VmhsUtilDiskTest, DiskInfoFindsADiskAlongTheVmsSearchPath)
{
   // A directory that is not the VM's, so that the bare file name can be found through
   // fileSearchPath alone. FileSpec asks for the directory to be created.
   file_ = HomePath("other/found.hvdk");
   ASSERT_EQ("done", Run("util/disk/", "createDisk", FileSpec("1048576")));
   // Written before the VM is managed, so that the search path is part of the configuration that
   // gets read.
   WriteFile(cfg_, std::string(kVmhsTestVm) + "fileSearchPath = \"" +
                      HomePath("other") + ";.\"\n");
   std::string vm;
   ASSERT_EQ(0, Manage(cfg_, &vm));
   std::string op;
   EXPECT_EQ("done", Run("util/disk/", "getDiskInfo",
                         {{"file", "found.hvdk"}, {"vmPath", vm}}, &op));
   EXPECT_EQ("1048576", Out(op, "capacity"));
   /* Without the VM the name is taken as it stands. */
   std::string alone = Run("util/disk/", "getDiskInfo", {{"file", "found.hvdk"}});
   EXPECT_EQ(0u, alone.find("error -1 ")) << alone;
}


TEST_F(VmhsUtilDiskTest, DiskInfoRefusesChildDisksAndReadsAbsentEntriesAsDefaults)
{
   /* Made by the library alone: no hardware or tools version entry. */
   std::string base = HomePath("base.hvdk");
   DiskLibCreateParam bp;
   // Fields not set below are zero, not whatever was on the stack.
   memset(&bp, 0, sizeof bp);
   // The library takes a writable pointer, so it points into base, which must live until the disk
   // has been created.
   bp.fileName = &base[0];
   bp.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   bp.adapterType = 3;
   // Counted in sectors: 2048 * 512 gives the 1048576 bytes expected as capacity below.
   bp.capacity = 2048;
   bp.grainSize = 128;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Create(&bp, NULL, NULL)));
   DiskHandle *h = NULL;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(base.c_str(), 0, NULL, &h)));
   std::string child = HomePath("child.hvdk");
   DiskLibCreateParam cp;
   // The child's parameters are derived from the open parent, so the parent is closed after the
   // child exists.
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetChildCreateParam(h, child.c_str(), &cp)));
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_CreateChild(h, &cp)));
   DiskLib_Close(h);

   EXPECT_EQ(Err(-6), Run("util/disk/", "getDiskInfo", {{"file", child}}));
   std::string op;
   EXPECT_EQ("done", Run("util/disk/", "getDiskInfo", {{"file", base}}, &op));
   // An absent hardware version reads as "-1" and an absent tools version as "0", so the two
   // defaults must not be mixed up.
   EXPECT_EQ("-1", Out(op, "hwVersion"));
   EXPECT_EQ("0", Out(op, "toolsVersion"));
   EXPECT_EQ("scsi", Out(op, "ctlrType"));
   EXPECT_EQ("1048576", Out(op, "capacity"));
   EXPECT_EQ(Err(-6), Run("util/disk/", "getDiskInfo", {{"file", ""}}));
   // A missing file fails in the library and gives -1 with its text, whereas an empty name is
   // refused as an invalid argument with -6.
   std::string missing = Run("util/disk/", "getDiskInfo",
                             {{"file", HomePath("none.hvdk")}});
   EXPECT_EQ(0u, missing.find("error -1 ")) << missing;
}


TEST_F(VmhsUtilDiskTest, DevicePartitionsAreListedAndChosenByStart)
{
   std::string image = PartitionedImage();
   if (image.empty()) {
      GTEST_SKIP() << "no sfdisk";
   }
   std::string op;
   ASSERT_EQ("done", Run("util/disk/", "getDiskPartitions", {{"hostdev", image}}, &op));
   std::vector<std::string> parts = Partitions(op + "out/partition/");
   ASSERT_EQ(2u, parts.size());
   // The type is read from the listing and reused below, so the test does not fix how the value is
   // written.
   const std::string type = Peek(Elements(op + "out/partition/")[0] + "type");
   // The start is in sectors and the size in bytes: 1000 sectors * 512 are 512000. A plain listing
   // marks no partition as accessible.
   EXPECT_EQ("2048 512000 " + type + " 0", parts[0]);
   // The second partition takes the rest of the image, so just its start is known in advance.
   EXPECT_EQ(0u, parts[1].find("4096 "));

   Values device = {{"file", file_}, {"createDir", "1"}, {"ctlrType", "ide"},
                    {"hostif", "device"}, {"hostif/device/hostdev", image},
                    {"hostif/device/accessType", "partition"}};
   auto with = [&](const Values &elems) {
      Values v = device;
      v.insert(v.end(), elems.begin(), elems.end());
      return v;
   };
   // The sizes used below: 512000 is the partition's 1000 sectors, and 512512 is 1001 sectors.
   const std::string p = "hostif/device/accessType/partition/";
   /* One sector off at a matching start refuses the description. */
   EXPECT_EQ(Err(-6), Run("util/disk/", "createDisk",
                          with({{p + "#1/start", "2048"},
                                {p + "#1/size", "512512"},
                                {p + "#1/type", type},
                                {p + "#1/accessible", "1"}})));
   /* A start that matches nothing is ignored; the first is chosen. */
   EXPECT_EQ("done", Run("util/disk/", "createDisk",
                         with({{p + "#1/start", "2048"},
                               {p + "#1/size", "512000"},
                               {p + "#1/type", type},
                               {p + "#1/accessible", "1"},
                               {p + "#2/start", "3000"},
                               {p + "#2/size", "512"},
                               {p + "#2/accessible", "1"}})));
   ASSERT_EQ("done", Run("util/disk/", "getDiskInfo", {{"file", file_}}, &op));
   EXPECT_EQ("device", Out(op, "hostif"));
   EXPECT_EQ(image, Out(op, "hostif/device/hostdev"));
   EXPECT_EQ("partition", Out(op, "hostif/device/accessType"));
   std::vector<std::string> chosen =
      Partitions(op + "out/hostif/device/accessType/partition/");
   // The new disk describes both partitions of the device, not just the chosen one. The first
   // reads accessible "1"; the second, which no given start matched, ends in "0".
   ASSERT_EQ(2u, chosen.size());
   EXPECT_EQ("2048 512000 " + type + " 1", chosen[0]);
   EXPECT_EQ("0", chosen[1].substr(chosen[1].size() - 1));

   EXPECT_EQ(0u, Run("util/disk/", "getDiskPartitions",
                     {{"hostdev", HomePath("none")}}).find("error -1 "));
}


TEST_F(VmhsUtilDiskTest, ReparentDeleteAndDefragment)
{
   ASSERT_EQ("done", Run("util/disk/", "createDisk", FileSpec("1048576")));
   DiskHandle *h = NULL;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(file_.c_str(), 0, NULL, &h)));
   std::string child = HomePath("d/child.hvdk");
   DiskLibCreateParam cp;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetChildCreateParam(h, child.c_str(), &cp)));
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_CreateChild(h, &cp)));
   DiskLib_Close(h);

   EXPECT_EQ("done", Run("util/disk/", "reparentDisk",
                         {{"child", child}, {"parent", "elsewhere.hvdk"}}));
   DiskLibInfo *info = NULL;
   // Opened without DISKLIB_FLAG_OPEN_CHAIN, so the parent named by the hint does not have to
   // exist. That lets the test use a made-up name and check that it was stored as given.
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(child.c_str(), 0, NULL, &h)));
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info)));
   EXPECT_STREQ("elsewhere.hvdk", info->parentFileNameHint);
   DiskLib_FreeInfo(info);
   DiskLib_Close(h);
   // Leaving out the parent is an invalid argument, not a request to clear the hint.
   EXPECT_EQ(Err(-6), Run("util/disk/", "reparentDisk", {{"child", child}}));

   // The command is given a configuration file to go with the disk, so it has to exist before the
   // command runs.
   WriteFile(cfg_, kVmhsTestVm);
   EXPECT_EQ("done", Run("util/disk/", "defragmentDisk",
                         {{"file", file_}, {"progress", "1"},
                          {"cfgFile", cfg_}}));
   EXPECT_EQ(Err(-6), Run("util/disk/", "defragmentDisk", {{"file", ""}}));

   EXPECT_EQ(0, VMHS_DeleteDisk(child.c_str(), 0));
   EXPECT_FALSE(File_Exists(child.c_str()));
   // Deleting twice gives 0 both times, so a caller need not check first whether the disk is
   // there; a NULL name is still refused.
   EXPECT_EQ(0, VMHS_DeleteDisk(child.c_str(), 0)) << "absent is deleted";
   EXPECT_EQ(-6, VMHS_DeleteDisk(NULL, 0));
}


/* Writes grains 3, 2, 1 and 0 of a redo log over a sparse base, in that
 * order, so that they lie out of guest order. */
static void
FragmentedChain(const std::string &base, const std::string &child)
{
   DiskLibCreateParam bp;
   memset(&bp, 0, sizeof bp);
   // A copy, because fileName needs a writable pointer and base is const.
   std::string name = base;
   bp.fileName = &name[0];
   bp.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   bp.adapterType = 1;
   // 8192 sectors in grains of 128 make 64 grains, of which the loop below writes the first four.
   bp.capacity = 8192;
   bp.grainSize = 128;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Create(&bp, NULL, NULL)));
   DiskHandle *h = NULL;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open(base.c_str(), 0, NULL, &h)));
   DiskLibCreateParam cp;
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetChildCreateParam(h, child.c_str(), &cp)));
   ASSERT_TRUE(DISKLIB_SUCCEEDED(DiskLib_CreateChild(h, &cp)));
   DiskLib_Close(h);
   // The child is reopened with its whole chain, base included, before data is written through it.
   ASSERT_TRUE(DISKLIB_SUCCEEDED(
      DiskLib_Open(child.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h)));
   // Exactly one grain: 128 sectors of 512 bytes are 65536 bytes.
   std::vector<uint8> data(128 * 512, 0x5A);
   // The writes start at sectors 384, 256, 128 and 0. A sparse file gives a grain its place when
   // it is first written, so guest grain 3 comes first in the file and grain 0 last.
   for (int g = 3; g >= 0; g--) {
      EXPECT_TRUE(DISKLIB_SUCCEEDED(
         DiskLib_Write(h, (uint64)g * 128, 128, data.data(), NULL, NULL)));
   }
   DiskLib_Close(h);
}


static uint32
Fragmentation(const std::string &file)
{
   // Gives 0 when the disk does not open, which would look like a perfectly ordered disk; the
   // expectation below makes the test fail in that case.
   DiskHandle *h = NULL;
   uint32 percent = 0;
   EXPECT_TRUE(DISKLIB_SUCCEEDED(
      DiskLib_Open(file.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h)));
   if (h != NULL) {
      EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_GetFragmentation(h, &percent)));
      DiskLib_Close(h);
   }
   return percent;
}


TEST_F(VmhsUtilDiskTest, DefragmentationTakesTheRedoLogTheUndoPointNames)
{
   std::string base = vmDir_ + "/base.hvdk";
   std::string child = vmDir_ + "/base-redo.hvdk";
   FragmentedChain(base, child);
   // Makes sure there is something to repair, as the final check for 0 would otherwise pass
   // without any defragmentation.
   ASSERT_GT(Fragmentation(child), 0u);
   // The node's fileName is the base and its redo entry is the child. The command below is given
   // the base and the node, and must find the child through this entry.
   WriteFile(cfg_, "config.version = \"8\"\n"
                   "ide0:0.present = \"TRUE\"\n"
                   "ide0:0.fileName = \"base.hvdk\"\n"
                   "ide0:0.redo = \"base-redo.hvdk\"\n");
   EXPECT_EQ("done", Run("util/disk/", "defragmentDisk",
                         {{"file", base}, {"node", "ide0:0"},
                          {"cfgFile", cfg_}}));
   // Measured on the child, although the command named the base: the redo log is where the grains
   // lay out of order.
   EXPECT_EQ(0u, Fragmentation(child));
}

} // namespace
