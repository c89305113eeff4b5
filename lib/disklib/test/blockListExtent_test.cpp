/* blockListExtent_test.cpp --
 *    Block-list disks: their paths, the open this host refuses, and with
 *    host services of the test's own (files as logical units, a lease
 *    the test renews) the transfers, the header values and the database
 *    of such a disk, against the stand-in helper.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "diskTestLog.h"
#include "rpcslaveStandIn.h"

#include "blockListExtent.h"
#include "descriptor.h"

namespace {

// Checks how block-list paths are recognised and split, then opens such disks against a helper and
// a host that the test controls. The fixture stores the helper's answers as files in the test
// directory, and the host functions open units as plain files and log their calls in unitCalls. A
// test calls Map before it opens the disk, then compares the data, the recorded transfers, the
// helper's arguments and the order of the host calls. The last test makes opens fail at successive
// stages and checks what is undone.
TEST(BlockListPath, PrefixInAnyCaseAndAnAt)
{
   struct {
      const char *path;
      bool is;
      const char *disk, *server, *name, *rest;
   } cases[] = {
      {"blklst://dir/d.hvdk@srv?n/r/s", true, "dir/d.hvdk", "srv", "n", "r/s"},
      {"BLKLST://d@srv", true, "d", "srv", "", ""},
      {"BlkLst://d@srv?name", true, "d", "srv", "name", ""},
      {"blklst://d@srv?", true, "d", "srv", "", ""},
      {"blklst://d@s@t?n/", true, "d", "s@t", "n", ""},
      {"blklst://@s", true, "", "s", "", ""},
      {"blklst://d", false, NULL, NULL, NULL, NULL},
      {"blklst:/d@s", false, NULL, NULL, NULL, NULL},
      {"xblklst://d@s", false, NULL, NULL, NULL, NULL},
      {"d@s:1", false, NULL, NULL, NULL, NULL},
   };
   // The first "@" ends the disk, so "d@s@t?n/" gives disk "d" and server "s@t"; the first "/"
   // after the "?" divides name from rest. Parts that are absent come back as empty strings, not
   // NULL.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(BlockListPathIs(c.path) != FALSE, c.is);
      char *d = NULL, *s = NULL, *n = NULL, *r = NULL;
      ASSERT_EQ(BlockListPath_Split(c.path, &d, &s, &n, &r) != FALSE, c.is);
      if (c.is) {
         EXPECT_STREQ(d, c.disk);
         EXPECT_STREQ(s, c.server);
         EXPECT_STREQ(n, c.name);
         EXPECT_STREQ(r, c.rest);
      }
      // The pointers start as NULL, so these calls also hold for a refused path that sets none of
      // them.
      free(d);
      free(s);
      free(n);
      free(r);
   }
}

/* The test's host: units are files of the test directory opened through
 * the recording back-end; the lease is kept for the test to renew. */
std::string unitDir;
// One list for all the host functions, so a comparison checks the order across them and not just
// that each was called.
std::vector<std::string> unitCalls;
// Set by TestRegister and cleared by TestDrop; a test calls its renew function directly instead of
// waiting for time to pass.
BlockListLease *lease;
bool refuseLease;

DiskLibError
TestPrepare(void)
{
   unitCalls.push_back("prepare");
   return DISKLIBERR_SUCCESS;
}

// Cuts the name at its first slash, so "lunA/0" opens the file lunA. The call is logged before the
// open, so a unit that fails to open is listed too. The unit pointer is a mere token that
// TestReleaseUnit ignores.
DiskLibError
TestOpenUnit(const char *name, ScsiEnumUnit **unit, AIOMgrHandle **handle)
{
   std::string file = unitDir + "/" + std::string(name).substr(0,
                                            strcspn(name, "/"));
   unitCalls.push_back(std::string("open ") + name);
   *unit = (ScsiEnumUnit *)&unitCalls;
   // The back-end name sends the unit's transfers through the recorder, which is where
   // RecordedTransfers finds them.
   AIOMgrResult r = AIOMgr_Open(handle, file.c_str(), FILEIO_OPEN_ACCESS_READ,
                                FILEIO_OPEN, AIOMGR_RECORD_NAME);
   return DiskLib_MakeError(DISKLIBERR_IOMGR, r);
}

DiskLibError
TestReleaseUnit(ScsiEnumUnit *)
{
   unitCalls.push_back("release unit");
   return DISKLIBERR_SUCCESS;
}

DiskLibError
TestRelease(void)
{
   unitCalls.push_back("release");
   return DISKLIBERR_SUCCESS;
}

// Logs before it refuses, so a refused registration still leaves a "lease" entry but no lease to
// drop.
DiskLibError
TestRegister(BlockListLease *l, uint32 seconds)
{
   unitCalls.push_back("lease " + std::to_string(seconds));
   if (refuseLease) {
      return DISKLIBERR_NOTSUPPORTED;
   }
   lease = l;
   return DISKLIBERR_SUCCESS;
}

void
TestDrop(BlockListLease *l)
{
   EXPECT_EQ(l, lease);
   unitCalls.push_back("drop lease");
   lease = NULL;
}

// The entries are matched by position, so their order must follow the fields of
// BlockListExtentHost.
const BlockListExtentHost kTestHost = {
   TestPrepare, TestOpenUnit, TestReleaseUnit, TestRelease, TestRegister,
   TestDrop,
};

// Splits into disk "disk.hvdk", server "srv", name "pool" and rest "x"; the helper arguments
// expected below hold just the first two.
const char kPath[] = "blklst://disk.hvdk@srv?pool/x";

class BlockListDisk : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
      ASSERT_TRUE(BlockList_SetHelperPath(InstallRpcslave(tmp_.path()).c_str()));
      unitDir = tmp_.path();
      unitCalls.clear();
      lease = NULL;
      refuseLease = false;
      BlockListExtent_SetHost(&kTestHost);
      // Upper-case letters mark lunA and lower-case ones lunB. The periods 23 and 19 do not divide
      // 512, so neighbouring sectors differ and a read from the wrong unit or a sector off is
      // noticed.
      std::string a(8192, '\0'), b(4096, '\0');
      for (size_t i = 0; i < a.size(); i++) {
         a[i] = (char)('A' + i % 23);
      }
      for (size_t i = 0; i < b.size(); i++) {
         b[i] = (char)('a' + i % 19);
      }
      WriteFile(tmp_ / "lunA", a);
      WriteFile(tmp_ / "lunB", b);
      lunA_ = a;
      lunB_ = b;
   }
   // The host table and helper path outlive the fixture object, so both are reset before the base
   // class cleans up.
   void TearDown() override {
      BlockListExtent_SetHost(NULL);
      BlockList_SetHelperPath(NULL);
      DiskLogTest::TearDown();
   }
   // Replaces the helper's answer to GetBlockList; it takes effect at the next open.
   void Map(const std::string &text) {
      WriteFile(tmp_ / "GetBlockList.out", text);
   }
   // Returns the helper calls since the last time it was asked, so each check lists just the new
   // ones.
   std::string Args() { return TakeRpcslaveArgs(tmp_.path()); }

   std::string lunA_, lunB_;
};

/* Six sectors: two of lunA from byte 4096, two of lunB, two of zeros. */
const char kMap[] =
   "Handle: 0x1 0x2a\n"
   "Mapping for file disk.hvdk (3072 bytes in Size):\n"
   "[0:1024] --> [lunA/0:(4096 --> 5120)]\n"
   "[1024:1024] --> [lunB/0:(0 --> 1024)]\n"
   "[2048:1024] --> [<ZERO>/0:(0 --> 1024)]\n"
   "NUM_PROPERTIES: 5\n"
   "PROPERTY: CID --- 0000bead\n"
   "PROPERTY: ddb.adapterType --- lsilogic\n"
   "PROPERTY: ddb.virtualHWVersion --- 4\n"
   "PROPERTY: ddb.toolsVersion --- 7\n"
   "PROPERTY: owner --- pool\n";

TEST_F(BlockListDisk, ThisHostRefusesTheOpenBeforeItConnects)
{
   BlockListExtent_SetHost(NULL);
   Map(kMap);
   // Starts as a non-NULL value so that the check below proves the failed open stored NULL.
   DiskHandle *h = (DiskHandle *)&h;
   EXPECT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(h, nullptr);
   // No arguments means the helper never ran, so there is nothing on the server to release.
   EXPECT_EQ(Args(), "");
   EXPECT_NE(LogText().find(std::string(": \"") + kPath +
                            "\" : Failed to open BLKLST extent.\n"),
             std::string::npos);
}

TEST_F(BlockListDisk, ReadsAreSplitWhereTheMappingsEnd)
{
   Map(kMap);
   /* The extent's own transfers, not the data cache's whole pages. */
   DiskLib_GetOptions()->dataCacheMaxSize = 0;
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(Args(), "srv|GetBlockList|VirtDisk|disk.hvdk|-|\n");
   // Units open in the order of the map, and the <ZERO> mapping opens none. The lease is
   // registered after the last unit.
   EXPECT_EQ(unitCalls, (std::vector<std::string>{"prepare", "open lunA/0",
                                                  "open lunB/0", "lease 150"}));
   ASSERT_NE(lease, nullptr);

   /* Sectors 1 to 4: one of lunA, both of lunB, one of zeros. */
   std::string buf(2048, 'x');
   AIOMgrRecord_Reset();
   ASSERT_EQ(DiskLib_Read(h, 1, 4, &buf[0], NULL, NULL), DISKLIBERR_SUCCESS);
   // Sector 1 lies 512 bytes into the first mapping, which starts at byte 4096 of lunA, hence
   // 4608. Sectors 2 and 3 are the whole lunB mapping, and sector 4 is filled without a transfer.
   EXPECT_EQ(RecordedTransfers(), "r@4608+512 r@0+1024");
   EXPECT_EQ(buf.substr(0, 512), lunA_.substr(4608, 512));
   EXPECT_EQ(buf.substr(512, 1024), lunB_.substr(0, 1024));
   EXPECT_EQ(buf.substr(1536), std::string(512, '\0'));

   /* Zeros come without any transfer. */
   AIOMgrRecord_Reset();
   // The "x" fill shows that the zeros are really stored in the buffer.
   buf.assign(1024, 'x');
   ASSERT_EQ(DiskLib_Read(h, 4, 2, &buf[0], NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "");
   EXPECT_EQ(buf, std::string(1024, '\0'));

   /* The disk's database is the list's "ddb." properties, read-only. */
   char *v = NULL;
   ASSERT_EQ(DiskLib_DBGet(h, "adapterType", &v), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(v, "lsilogic");
   free(v);
   // "owner" has no "ddb." prefix, so it is not in the database: the lookup succeeds and gives
   // NULL.
   ASSERT_EQ(DiskLib_DBGet(h, "owner", &v), DISKLIBERR_SUCCESS);
   EXPECT_EQ(v, nullptr);
   EXPECT_EQ(DiskLib_DBSet(h, "adapterType", "ide"),
             (DiskLibError)DISKLIBERR_RDONLY);
   EXPECT_EQ(DiskLib_DBSet(h, "new", "1"), (DiskLibError)DISKLIBERR_RDONLY);
   // The caller frees each key as well as the array, which ends with NULL.
   char **keys = DiskLib_DBGetKeys(h);
   ASSERT_NE(keys, nullptr);
   std::vector<std::string> got;
   for (char **k = keys; *k != NULL; k++) {
      got.push_back(*k);
      free(*k);
   }
   free(keys);
   EXPECT_EQ(got, (std::vector<std::string>{"adapterType", "virtualHWVersion",
                                            "toolsVersion"}));
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   // 3072 bytes of mappings make 6 sectors of 512.
   EXPECT_EQ(info->capacity, 6u);
   EXPECT_EQ(info->CID, 0xbeadu);
   DiskLib_FreeInfo(info);

   /* A failed renewal fails every later transfer with its code. */
   EXPECT_EQ(lease->renew(lease), 0u);
   WriteFile(tmp_ / "Renew.out", "*RESULT* 9\n");
   EXPECT_EQ(lease->renew(lease), 9u);
   // One helper run per renewal. Of the map's handle "0x1 0x2a" the second number is passed on,
   // padded to eight digits; the first does not appear.
   EXPECT_EQ(Args(), "srv|Renew|0x0|0x0000002a|-|\n"
                     "srv|Renew|0x0|0x0000002a|-|\n");
   AIOMgrRecord_Reset();
   EXPECT_EQ(DiskLib_Read(h, 0, 1, &buf[0], NULL, NULL),
             DiskLib_MakeError(DISKLIBERR_BLKLST, 9));
   EXPECT_EQ(RecordedTransfers(), "");

   unitCalls.clear();
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // The lease is dropped before the units are released, and the host itself comes last, after
   // both units.
   EXPECT_EQ(unitCalls, (std::vector<std::string>{"drop lease", "release unit",
                                                  "release unit", "release"}));
   EXPECT_EQ(Args(), "srv|Release|0x0|0x0000002a|-|\n");
   // ECHILD means that no child process is left, running or unreaped, so each helper run was
   // waited for.
   EXPECT_TRUE(waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD);
}

TEST_F(BlockListDisk, AMappingThatHoldsPartOfASectorFailsTheTransfer)
{
   Map("Handle: 0x1 0x2a\n"
       "Mapping for file disk.hvdk (3072 bytes in Size):\n"
       "[0:700] --> [lunA/0:(0 --> 700)]\n"
       "[700:2372] --> [lunB/0:(0 --> 2372)]\n"
       "NUM_PROPERTIES: 0\n");
   /* Without the data cache: its page would hold the broken sector too. */
   DiskLib_GetOptions()->dataCacheMaxSize = 0;
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS) << LogText();
   /* The first whole sector moves; the 188 bytes after it cannot. */
   std::string buf(3072, 'x');
   AIOMgrRecord_Reset();
   // Sector 1 covers bytes 512 to 1023, but the first mapping ends at 700, so 188 bytes lie in
   // lunA and the rest in lunB. The request fails as a whole although sector 0 was already
   // transferred.
   EXPECT_EQ(DiskLib_Read(h, 0, 6, &buf[0], NULL, NULL),
             (DiskLibError)DISKLIBERR_INVAL);
   EXPECT_EQ(RecordedTransfers(), "r@0+512");
   AIOMgrRecord_Reset();
   EXPECT_EQ(DiskLib_Read(h, 2, 1, &buf[0], NULL, NULL), DISKLIBERR_SUCCESS);
   // Sector 2 starts at byte 1024, which is 1024 - 700 = 324 bytes into the second mapping. It
   // lies whole in lunB, so the broken sector before it does not matter.
   EXPECT_EQ(RecordedTransfers(), "r@324+512");
   EXPECT_EQ(buf.substr(0, 512), lunB_.substr(324, 512));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(BlockListDisk, HeaderValuesComeFromTheProperties)
{
   /* 1048576 sectors of zeros, no geometry. */
   Map("Handle: 0x1 0x2\n"
       "Mapping for file disk.hvdk (536870912 bytes in Size):\n"
       "[0:536870912] --> [<ZERO>/0:(0 --> 536870912)]\n"
       "NUM_PROPERTIES: 3\n"
       "PROPERTY: CID --- ff00ee11\n"
       "PROPERTY: ddb.virtualHWVersion --- 6\n"
       "PROPERTY: ddb.geometry.heads --- 16\n");
   DiskDescriptor *desc = NULL;
   DiskExtent *first = NULL;
   DiskDataKey *key = NULL;
   // Opens below the DiskLib_Open level to reach the descriptor and the extent, so the test must
   // close the extent and free the descriptor itself.
   ASSERT_EQ(DescriptorOpen(kPath, &desc, DISKLIB_FLAG_READ_ONLY, NULL, NULL,
                            &key, &first), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(desc->kind, DESC_KIND_BLKLST);
   EXPECT_EQ(desc->cid, 0xff00ee11u);
   EXPECT_EQ(desc->parentCid, 0xFFFFFFFFu);
   EXPECT_EQ(desc->extentCount, 1u);
   EXPECT_EQ(desc->extents[0].size, 1048576u);
   // The geometry is computed from the capacity: 1048576 / (8 * 64) = 2048 cylinders. The lone
   // heads value of 16 in the list is not used. The hardware version comes from the list, and the
   // adapter type, which the list lacks, is filled in.
   struct {
      const char *key, *value;
   } want[] = {
      {"geometry.cylinders", "2048"}, {"geometry.heads", "8"},
      {"geometry.sectors", "64"},     {"virtualHWVersion", "6"},
      {"adapterType", "buslogic"},
   };
   for (const auto &w : want) {
      char *v = DDB_Get(desc->ddb, w.key);
      EXPECT_STREQ(v, w.value) << w.key;
      free(v);
   }
   // Unlike the adapter type, a missing tools version gets no default.
   EXPECT_EQ(DDB_Get(desc->ddb, "toolsVersion"), nullptr);

   const DiskExtentOps *ops = (const DiskExtentOps *)first->hdr.ops;
   ExtentInfo *info = NULL;
   ASSERT_EQ(ops->getInfo(first, &info), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(info->fileName, kPath);
   EXPECT_EQ(info->capacity, 1048576u);
   EXPECT_EQ(info->hostSize, 536870912u);
   EXPECT_EQ(info->kind, (uint32)DISKEXT_BLKLST);
   ExtentInfo_Free(info);
   EXPECT_EQ(ops->close(first), DISKLIBERR_SUCCESS);
   DescriptorFree(desc);
}

TEST_F(BlockListDisk, FailedOpensEndWhatTheyBegan)
{
   Map(kMap);
   DiskHandle *h = NULL;
   /* Units only ever open read-only. */
   EXPECT_EQ(DiskLib_Open(kPath, 0, NULL, &h),
             DiskLib_MakeError(DISKLIBERR_BLKLST, BLOCKLIST_LUNOPEN));
   EXPECT_NE(LogText().find("Opening LUN #0, protocol 1 name lunA/0 failed "
                            "with error 13\n"), std::string::npos);
   // No "open" entry: the writable open is refused before the host is asked for a unit, yet the
   // prepare is still paired with a release.
   EXPECT_EQ(unitCalls, (std::vector<std::string>{"prepare", "release"}));
   // The server had already given out a handle with the list, so the failed open must release that
   // too.
   EXPECT_EQ(Args(), "srv|GetBlockList|VirtDisk|disk.hvdk|-|\n"
                     "srv|Release|0x0|0x0000002a|-|\n");

   /* A lease that cannot be registered. */
   unitCalls.clear();
   refuseLease = true;
   // The caller gets IOMGR, not the NOTSUPPORTED that TestRegister returned. Both units are
   // released, but there is no "drop lease" because none was registered.
   EXPECT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             (DiskLibError)DISKLIBERR_IOMGR);
   EXPECT_EQ(unitCalls, (std::vector<std::string>{
                           "prepare", "open lunA/0", "open lunB/0", "lease 150",
                           "release unit", "release unit", "release"}));

   /* A unit the host does not have; the server's answer. */
   unitCalls.clear();
   refuseLease = false;
   // With its file gone lunB fails after lunA has opened, so just one unit is released and no
   // lease is asked for.
   unlink((tmp_ / "lunB").c_str());
   EXPECT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DiskLib_MakeError(DISKLIBERR_BLKLST, BLOCKLIST_LUNOPEN));
   EXPECT_EQ(unitCalls, (std::vector<std::string>{
                           "prepare", "open lunA/0", "open lunB/0",
                           "release unit", "release"}));
   // The answer is now a result code instead of a map, and the open passes that 5 on as
   // BLOCKLIST_LOCKED.
   Map("*RESULT* 5\n");
   EXPECT_EQ(DiskLib_Open(kPath, DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DiskLib_MakeError(DISKLIBERR_BLKLST, BLOCKLIST_LOCKED));
   EXPECT_NE(strstr(DiskLib_ErrorText(DiskLib_MakeError(DISKLIBERR_BLKLST, 5)),
                    "locked exclusively"), nullptr);
   EXPECT_EQ(h, nullptr);
   EXPECT_TRUE(waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD);
}

} // namespace
