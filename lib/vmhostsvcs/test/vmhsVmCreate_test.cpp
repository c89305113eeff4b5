/* vmhsVmCreate_test.cpp --
 *    The createVMCfg command writing a configuration file, and a VM made
 *    with its disks by VMHS_CreateVM.
 */
#include <ctype.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "vmhsDisk.h"
#include "vmhsUtilTestUtil.h"

namespace {

// An empty subclass gives these tests a suite name of their own on the shared fixture.
class VmhsVmCreateTest : public VmhsUtilTest {};


TEST_F(VmhsVmCreateTest, CreateVMCfgWritesTheFileByVersion)
{
   // The nvram name is the configuration's base name with its extension replaced, or added where
   // there is none: a/x.hvx gives x.nvram, b/y gives y.nvram, d/w.cfg gives w.nvram. Version 7
   // gets no such line.
   struct Case {
      const char *name;
      std::string file;
      Values extra;
      const char *nvram;      /* NULL: no nvramFileName */
      const char *debug;
   } cases[] = {
      {"version 8", HomePath("a/x.hvx"), {{"cfgVal/cfgVersion", "8"}},
       "nvram = \"x.nvram\"", "0"},
      {"version 0 means 8", HomePath("b/y"), {}, "nvram = \"y.nvram\"",
       "0"},
      {"version 7", HomePath("c/z.hvx"), {{"cfgVal/cfgVersion", "7"}}, NULL,
       "0"},
      {"debug info kept", HomePath("d/w.cfg"),
       {{"cfgVal/opt/runWithDebugInfo", "1"}}, "nvram = \"w.nvram\"", "1"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Values in = {{"file", c.file}, {"createDir", "1"}};
      in.insert(in.end(), c.extra.begin(), c.extra.end());
      std::string op;
      ASSERT_EQ("done", Run("util/vm/", "createVMCfg", in, &op));
      /* The value is written, even where the file leaves a default out. */
      const std::string debug = op + "in/cfgVal/opt/runWithDebugInfo";
      // Vmdb_IsUnset returning 0 means the value exists, so a default of 0 was really stored and
      // is not merely what a read falls back to.
      EXPECT_EQ(0, Vmdb_IsUnset(ctx_, debug.c_str()));
      EXPECT_EQ(c.debug, Peek(debug));
      std::string text = ReadFile(c.file);
      // This checks both ways: the line must be there for the rows that name it and absent for
      // version 7.
      EXPECT_EQ(c.nvram != NULL, text.find("nvram = ") != std::string::npos)
         << text;
      if (c.nvram != NULL) {
         EXPECT_NE(std::string::npos, text.find(c.nvram)) << text;
      }
      struct stat st;
      ASSERT_EQ(0, stat(c.file.c_str(), &st));
      EXPECT_EQ(0755u, st.st_mode & 0777);
   }
   /* No file name: nothing is written, not even the directory. */
   std::string op;
   EXPECT_EQ(Err(-6), Run("util/vm/", "createVMCfg",
                          {{"file", ""}, {"createDir", "1"}}, &op));
   // The refusal comes before the nvram name is derived, so the command's inputs are left as they
   // were given.
   EXPECT_EQ("", Peek(op + "in/cfgVal/nvramFileName"));
   EXPECT_EQ(Err(-6), Run("util/vm/", "createVMCfg", {{"createDir", "1"}}));
}


class VmhsCreateVMTest : public VmhsUtilTest {
protected:
   // The disk library is started before the fixture and, in TearDown, ended after it, so it is
   // there for as long as the fixture may use disks.
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      VmhsUtilTest::SetUp();
   }
   void TearDown() override {
      VmhsUtilTest::TearDown();
      DiskLib_Exit();
   }
   /* A createVM command's inputs (nothing serves the command itself:
    * VMHS_CreateVM reads them), each disk an element of in/disks/#; the
    * operation path. */
   std::string Inputs(const Values &in, const std::vector<Values> &disks = {}) {
      std::string elem = NewCmdElement(host_ + "util/vm/cmd/");
      std::string op = elem + "op/createVM/";
      // All inputs and disks appear in one transaction, so no one sees a command with only part of
      // its disks.
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (elem + "op").c_str(), "createVM"));
      for (const auto &v : in) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (op + "in/" + v.first).c_str(),
                               v.second.c_str())) << v.first;
      }
      for (const Values &disk : disks) {
         char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
         // A return of 1 means a new element was made. Its path may be relative, so it is made
         // absolute before the disk's fields are set below it.
         EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx_, (op + "in/disks/#").c_str(), rel));
         EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
         std::string d = abs;
         d += d.back() == '/' ? "" : "/";
         for (const auto &v : disk) {
            EXPECT_EQ(0, Vmdb_Set(ctx_, (d + v.first).c_str(), v.second.c_str()))
               << v.first;
         }
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return op;
   }
   /* A file disk; a preallocated one reports its progress. */
   Values Disk(const std::string &file, const std::string &size,
               bool flat = false) {
      Values v = {{"file", file}, {"ctlrType", "ide"}, {"hostif", "file"},
                  {"hostif/file/size", size}};
      if (flat) {
         v.push_back({"hostif/file/mono", "1"});
         v.push_back({"hostif/file/flat", "1"});
      }
      return v;
   }
   // A static member fits the plain function pointer of the callback; the vector to fill comes in
   // through data.
   static void Record(void *data, int percent) {
      static_cast<std::vector<int> *>(data)->push_back(percent);
   }
};


TEST_F(VmhsCreateVMTest, TheLimitCountsEncodedCharacters)
{
   /* The slash and every blank become three characters each: 75 x 3 is
    * 225, 76 x 3 is 228. */
   EXPECT_TRUE(VMHSCreateVMPathFits(("/" + std::string(74, ' ')).c_str()));
   EXPECT_FALSE(VMHSCreateVMPathFits(("/" + std::string(75, ' ')).c_str()));
   EXPECT_EQ(-6, VMHS_CreateVM(ctx_, Inputs({{"file", "/" + std::string(75, ' ')}})
                                        .c_str(), NULL, NULL));

   /* A real file whose path encodes to exactly the limit, and one
    * letter more. */
   std::string dir = HomePath("long");
   // This repeats the counting rule for everything but the name's letters: letters and digits
   // count one, all else three. "/.hvx" alone counts 3 + 3 + 3 = 9. The cast is needed because
   // isalnum is undefined for negative char values.
   size_t encoded = 0;
   for (char c : dir + "/.hvx") {
      encoded += isalnum((unsigned char)c) ? 1 : 3;
   }
   // The subtractions below are unsigned, so a test directory with too long a path would wrap to a
   // huge string length.
   ASSERT_LT(encoded, 226u);
   std::string fits = dir + "/" + std::string(226 - encoded, 'a') + ".hvx";
   std::string over = dir + "/" + std::string(227 - encoded, 'a') + ".hvx";
   EXPECT_EQ(-6, VMHS_CreateVM(ctx_, Inputs({{"file", over}, {"createDir", "1"}})
                                        .c_str(), NULL, NULL));
   // createDir was asked for, so a missing directory shows that the length is checked before
   // anything is made.
   EXPECT_FALSE(File_Exists(dir.c_str()));
   EXPECT_EQ(0, VMHS_CreateVM(ctx_, Inputs({{"file", fits}, {"createDir", "1"}})
                                       .c_str(), NULL, NULL));
   EXPECT_TRUE(File_Exists(fits.c_str()));
}


TEST_F(VmhsCreateVMTest, RefusesMissingRelativeAndExistingFiles)
{
   std::string existing = HomePath("old.hvx");
   WriteFile(existing, "keep\n");
   struct Case { const char *name; Values in; int ret; } cases[] = {
      {"no file", {}, -6},
      {"empty file", {{"file", ""}}, -6},
      {"relative", {{"file", "vms/x.hvx"}, {"createDir", "1"}}, -6},
      {"existing", {{"file", existing}}, -5},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.ret, VMHS_CreateVM(ctx_, Inputs(c.in).c_str(), NULL, NULL));
   }
   EXPECT_EQ("keep\n", ReadFile(existing));
   // The relative path would have been made below the current directory.
   EXPECT_FALSE(File_Exists("vms"));
}


TEST_F(VmhsCreateVMTest, DisksAreMadeWhenAskedWithProgressAcrossThem)
{
   std::string dir = HomePath("vm");
   std::string cfg = dir + "/vm.hvx";
   // The second disk is twice as large on purpose: the progress is split by the number of disks,
   // not by their sizes.
   std::vector<Values> disks = {Disk(dir + "/a.hvdk", "1048576", true),
                                Disk(dir + "/b.hvdk", "2097152", true)};

   /* Without flag value 2 only the configuration is written. */
   EXPECT_EQ(0, VMHS_CreateVM(ctx_, Inputs({{"file", cfg}, {"createDir", "1"},
                                            {"flags", "1"}}, disks).c_str(),
                              NULL, NULL));
   EXPECT_EQ(std::vector<std::string>({"vm.hvx"}), Listing(dir));
   // An existing configuration is refused with -5, so the second run needs it gone.
   ASSERT_EQ(0, unlink(cfg.c_str()));

   std::vector<int> percents;
   EXPECT_EQ(0, VMHS_CreateVM(ctx_, Inputs({{"file", cfg}, {"createDir", "1"},
                                            {"flags", "2"}}, disks).c_str(),
                              Record, &percents));
   EXPECT_TRUE(File_Exists(cfg.c_str()));
   for (const char *name : {"/a.hvdk", "/b.hvdk"}) {
      DiskHandle *h = NULL;
      EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_Open((dir + name).c_str(),
                                                 DISKLIB_FLAG_READ_ONLY, NULL, &h)))
         << name;
      if (h != NULL) {
         DiskLib_Close(h);
      }
   }
   /* The first disk fills the first half, the second the rest. */
   ASSERT_FALSE(percents.empty());
   // The count for the second disk starts where the first one ended and never falls back.
   EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
   EXPECT_EQ(100, percents.back());
   EXPECT_NE(percents.end(), std::find(percents.begin(), percents.end(), 50));
   // Values below 50 show that progress is reported while the first disk is being made, not only
   // at its end.
   EXPECT_GT(std::count_if(percents.begin(), percents.end(),
                           [](int p) { return p < 50; }), 0);
}


TEST(VmhsCreateVMProgress, EachDiskHasItsShare)
{
   // The percentage is the share of the disks already finished plus the current disk's part of its
   // own share. For {3, 2, 999, 1000} that is 200 / 3 = 66 plus 99 / 3 = 33, so 99. For {3, 1,
   // 1000, 1000} it is 33 + 33 = 66, where rounding only the sum would give the same and rounding
   // up would not.
   struct Case { uint32 disks, index; uint64 done, total; int percent; } cases[] = {
      {1, 0, 500, 1000, 50},
      {2, 0, 1000, 1000, 50},
      {2, 1, 1, 1000, 50},
      /* Both shares are cut toward zero. */
      {3, 2, 999, 1000, 99},
      {3, 1, 1000, 1000, 66},
      /* Large counts are multiplied in 64 bits. */
      {2, 1, 1ull << 40, 1ull << 40, 100},
      /* No total: no progress within the disk. */
      {4, 3, 7, 0, 75},
   };
   for (const Case &c : cases) {
      std::vector<int> seen;
      VMHSCreateVMProgressState st = {c.disks, c.index,
                  [](void *d, int p) { static_cast<std::vector<int> *>(d)->push_back(p); },
                  &seen};
      EXPECT_TRUE(VMHSCreateVMProgressFunc(&st, c.done, c.total));
      EXPECT_EQ(std::vector<int>({c.percent}), seen) << c.disks << " " << c.index;
   }
   // Without a callback the function must still return true and call nothing.
   VMHSCreateVMProgressState none = {1, 0, NULL, NULL};
   EXPECT_TRUE(VMHSCreateVMProgressFunc(&none, 1, 2));
}


// The second disk's size is one less than that of its neighbours and is refused, after the first
// disk has been made. The call returns that disk's error, and neither the first disk nor the
// configuration file may be left.
TEST_F(VmhsCreateVMTest, AFailingDiskTakesBackTheEarlierDisksAndTheFile)
{
   std::string dir = HomePath("vm");
   std::string cfg = dir + "/vm.hvx";
   std::string op = Inputs({{"file", cfg}, {"createDir", "1"}, {"flags", "2"}},
                           {Disk(dir + "/a.hvdk", "1048576"),
                            Disk(dir + "/b.hvdk", "1048575"),
                            Disk(dir + "/c.hvdk", "1048576")});
   EXPECT_EQ(-6, VMHS_CreateVM(ctx_, op.c_str(), NULL, NULL));
   EXPECT_EQ(std::vector<std::string>(), Listing(dir));
}

} // namespace
