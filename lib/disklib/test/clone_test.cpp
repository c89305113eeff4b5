/* clone_test.cpp --
 *    Clone of a child over its parent into every destination type: only
 *    what the links hold is read, every sector reads as in the source,
 *    the copy takes the source's content id and database; refusals,
 *    failures and cancels leave no destination; the progress of create
 *    and copy as one run; the space a clone needs.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "moveTest.h"

#include "chain.h"
#include "diskLibMove.h"
#include "file.h"

namespace {

const uint64 kCapacity = 32768;     /* 16 MiB */
// In sectors, 8 KiB. Base, child and sparse copies share this size, which is what makes their
// grain counts comparable.
const uint64 kGrain = 16;

class Clone : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      base_ = tmp_ / "base.hvdk";
      child_ = tmp_ / "child.hvdk";
      ASSERT_EQ(MakeDisk(base_, DISKLIB_CREATE_MONOLITHIC_SPARSE, kCapacity,
                         kGrain), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, 64, 1), DISKLIBERR_SUCCESS);
      // Starts in the middle of a grain (1000 / 16 = 62.5) and ends on a boundary (1200 / 16 =
      // 75). The last write to the base likewise starts inside a grain and runs to the final
      // sector of the disk.
      ASSERT_EQ(WriteSeeded(h, 1000, 200, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 20000, 16, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, kCapacity - 68, 68, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "base.key", "from base"), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(MakeChild(base_, child_, kGrain), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open(child_.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      // Sectors 100 to 149 touch grains 6 to 9, none of which the base holds, and fill the first
      // and last only in part.
      ASSERT_EQ(WriteSeeded(h, 100, 50, 2), DISKLIBERR_SUCCESS);
      /* Zeros that must hide the parent's data in the copy. */
      ASSERT_EQ(WriteZeros(h, 1000, 100), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 30000, 100, 2), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "child.key", "from child"),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      // The source as read through both links, taken once. The tests compare their copies with
      // this string.
      expected_ = ReadDisk(child_);
      ASSERT_EQ(expected_.size(), kCapacity * 512);
   }
   void TearDown() override {
      // These options are global and one test lowers them; without the reset, split disks made by
      // later tests would get its small extents.
      DiskLibOptions *o = DiskLib_GetOptions();
      o->twoGBSparseExtentSize = 4192256;
      o->twoGBFlatExtentSize = 4193792;
      DiskLogTest::TearDown();
   }
   // Passing 0 opens the child without its parent, which the refusal test needs.
   DiskHandle *OpenSource(uint32 flags = DISKLIB_FLAG_OPEN_CHAIN) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(child_.c_str(), flags, NULL, &h),
                DISKLIBERR_SUCCESS);
      return h;
   }
   // The parameter block keeps a pointer into file, so that string must outlive it; a temporary
   // would leave fileName dangling. The capacity stays 0 here, since a clone goes by its source.
   static DiskLibCreateParam Param(const std::string &file, uint32 type) {
      DiskLibCreateParam p = {};
      p.fileName = (char *)file.c_str();
      p.createType = type;
      p.adapterType = 1;
      p.grainSize = kGrain;
      return p;
   }
   /* Grains (of kGrain) the links of the disk in file hold. */
   uint64 HeldGrains(DiskHandle *h) {
      DiskChain *chain = DiskLibHandleChain(h);
      BitSet *set = NULL;
      uint64 overhead = 0;
      // Marks the grains of all links in one set, so a grain held by both parent and child counts
      // once, just as a clone should read it once.
      EXPECT_EQ(DiskLibMarkGrains(chain, 0, chain->numLinks, kGrain, kCapacity,
                                  &set, &overhead), DISKLIBERR_SUCCESS);
      uint64 n = DiskLibCountGrains(set, NULL);
      BitSet_Free(set);
      return n;
   }
   /* Nothing of a clone named file is left in the directory. */
   void ExpectOnlySource() {
      char **names = NULL;
      int n = File_ListDirectory(tmp_.path().c_str(), &names);
      std::string left;
      for (int i = 0; i < n; i++) {
         std::string s = names[i];
         // The test that creates taken.hvdk expects it to survive, so it does not count as a
         // leftover.
         if (s != "base.hvdk" && s != "child.hvdk" && s != "disk.log" &&
             s != "taken.hvdk") {
            left += s + " ";
         }
         free(names[i]);
      }
      free(names);
      EXPECT_EQ(left, "");
   }

   std::string base_;
   std::string child_;
   std::string expected_;
};


TEST_F(Clone, EveryDestinationTypeReadsAsTheSourceAndReadsOnlyHeldGrains)
{
   DiskLibOptions *o = DiskLib_GetOptions();
   /* Three extents for the split types. */
   o->twoGBSparseExtentSize = 12288;
   // 32768 sectors split as 12288 + 12288 + 8192, the three extents the table expects.
   o->twoGBFlatExtentSize = 12288;

   DiskHandle *probe = OpenSource();
   const uint64 held = HeldGrains(probe);
   uint32 sourceCid = DiskLib_GetCID(probe);
   DiskLib_Close(probe);

   // The table pairs each create type with what its copy must look like. Only types marked sparse
   // are checked for their grain count, and extents is compared with the link's own information.
   struct Case {
      uint32 type;
      const char *name;
      bool sparse;        /* grains of kGrain: only the held ones */
      uint32 extents;
   };
   const Case cases[] = {
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, "ms.hvdk", true, 1},
      {DISKLIB_CREATE_2GB_SPARSE, "ts.hvdk", true, 3},
      {DISKLIB_CREATE_LEGACY_SPARSE, "ls.hvdk", false, 1},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, "mf.hvdk", false, 1},
      {DISKLIB_CREATE_2GB_FLAT, "tf.hvdk", false, 3},
      {DISKLIB_CREATE_CUSTOM, "cu.hvdk", false, 2},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string dest = tmp_ / c.name;
      DiskLibCreateParam p = Param(dest, c.type);
      p.capacity = 8;     /* the source's capacity counts */
      // Declared outside the branch because the extent parameters point into these strings until
      // the clone has run.
      std::string f1 = tmp_ / "cu-1.raw";
      std::string f2 = tmp_ / "cu-2.raw";
      DiskLibExtentCreateParam x[2] = {};
      if (c.type == DISKLIB_CREATE_CUSTOM) {
         for (int i = 0; i < 2; i++) {
            x[i].backingFile = (char *)(i == 0 ? f1 : f2).c_str();
            x[i].perm = DISKEXT_ACCESS_RW;
            // Two halves of 16384 sectors add up to the source; a smaller total is refused, as the
            // test of refusals shows.
            x[i].length = kCapacity / 2;
            x[i].type = DISKEXT_FLAT;
            x[i].create = TRUE;
         }
         p.numExtents = 2;
         p.extents = x;
      }

      /* The source is read through the recording back-end, the copy is
       * written through the usual one. */
      UseRecordingBackEnd();
      // The order matters: the source is opened while the recording back-end is selected, and the
      // options are switched before the clone creates its files. The reset then drops the
      // transfers made by opening, leaving those of the clone.
      DiskHandle *src = OpenSource();
      DiskLibOptions_SetString(&o->simpleAioMgr, "Simple");
      DiskLibOptions_SetString(&o->unbufAioMgr, "Unbuf");
      AIOMgrRecord_Reset();
      ASSERT_EQ(DiskLib_Clone(src, &p, NULL, NULL), DISKLIBERR_SUCCESS)
         << LogText();
      uint64 dataBytes = 0;
      for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
         const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
         EXPECT_FALSE(e->isWrite);
         // Whole multiples of a grain, 8192 bytes, are taken as data; shorter reads do not enter
         // the sum.
         if (e->length % (kGrain * 512) == 0) {
            dataBytes += e->length;
         }
      }
      /* Each held grain once, none below a grain its child holds. */
      EXPECT_EQ(dataBytes, held * kGrain * 512) << RecordedTransfers();
      DiskLib_Close(src);

      uint64 capacity = 0;
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB.
      EXPECT_TRUE(ReadDisk(dest, &capacity) == expected_);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(dest.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->CID, sourceCid);
      // The copy holds the data of both links and stands alone, so it must not name a parent.
      EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
      EXPECT_EQ(info->createType, c.type);
      DiskLib_FreeInfo(info);
      if (c.type != DISKLIB_CREATE_LEGACY_SPARSE) {
         /* Legacy headers keep no database. */
         EXPECT_EQ(DBValue(h, "base.key"), "from base");
         EXPECT_EQ(DBValue(h, "child.key"), "from child");
         /* The source's adapter, not the request's. */
         EXPECT_EQ(DBValue(h, "adapterType"), "buslogic");
      }
      if (c.sparse) {
         EXPECT_EQ(HeldGrains(h), held);
      }
      DiskLinkInfo *li = NULL;
      DiskLink *top = DiskLibHandleChain(h)->top->link;
      ASSERT_EQ(DiskLink_Ops(top)->getInfo(top, &li), DISKLIBERR_SUCCESS);
      EXPECT_EQ(li->extentCount, c.extents);
      DiskLink_Ops(top)->freeInfo(li);
      DiskLib_Close(h);
      // The request asked for 8 sectors, and the copy still has all of the source's.
      EXPECT_EQ(capacity, kCapacity);
   }
}


/* A source that is no whole number of legacy cylinders fits a legacy
 * copy, its last sector included. */
TEST_F(Clone, ALegacySparseCopyTakesTheWholeSource)
{
   const uint64 sectors = 40000;
   std::string odd = tmp_ / "odd.hvdk";
   ASSERT_EQ(MakeDisk(odd, DISKLIB_CREATE_MONOLITHIC_SPARSE, sectors, kGrain),
             DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(odd.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   // Data in the last 100 sectors, 39900 to 39999, would be lost if the copy were rounded down to
   // whole cylinders.
   ASSERT_EQ(WriteSeeded(h, sectors - 100, 100, 3), DISKLIBERR_SUCCESS);
   std::string dest = tmp_ / "legacy.hvdk";
   DiskLibCreateParam p = Param(dest, DISKLIB_CREATE_LEGACY_SPARSE);
   ASSERT_EQ(DiskLib_Clone(h, &p, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   uint64 capacity = 0;
   EXPECT_TRUE(ReadDisk(dest, &capacity) == ReadDisk(odd));
   EXPECT_EQ(capacity, sectors);
}


// Works because a clone takes over the content id of its source: the child's recorded parent id
// matches the copy just as it matched the base.
TEST_F(Clone, AChildOfTheSourceOpensOverTheCopy)
{
   DiskHandle *src = NULL;
   ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &src), DISKLIBERR_SUCCESS);
   std::string copy = tmp_ / "copy.hvdk";
   DiskLibCreateParam p = Param(copy, DISKLIB_CREATE_MONOLITHIC_SPARSE);
   ASSERT_EQ(DiskLib_Clone(src, &p, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskLib_Close(src);
   /* The base out of the way: the child finds the copy. */
   ASSERT_EQ(rename(base_.c_str(), (tmp_ / "old.hvdk").c_str()), 0);
   ASSERT_EQ(DiskLib_Reparent(child_.c_str(), "copy.hvdk", NULL),
             DISKLIBERR_SUCCESS);
   // The comparison covers the whole disk, including the ranges the child leaves to its parent.
   EXPECT_TRUE(ReadDisk(child_) == expected_);
}


TEST_F(Clone, RefusalsAndFailuresLeaveNoDestination)
{
   std::string dest = tmp_ / "dest.hvdk";
   std::string taken = tmp_ / "taken.hvdk";
   WriteFile(taken, "someone's file");

   /* The source's parents not open. */
   DiskHandle *src = OpenSource(0);
   DiskLibCreateParam p = Param(dest, DISKLIB_CREATE_MONOLITHIC_SPARSE);
   EXPECT_EQ(DiskLib_Clone(src, &p, NULL, NULL), DISKLIBERR_PARTIALCHAIN);
   DiskLib_Close(src);

   src = OpenSource();
   const uint32 refused[] = {0,
                             DISKLIB_CREATE_LEGACY_PLAIN,
                             DISKLIB_CREATE_LEGACY_SAFE_RAW,
                             DISKLIB_CREATE_FULL_DEVICE,
                             DISKLIB_CREATE_PARTITIONED_DEVICE,
                             DISKLIB_CREATE_DORREK_LEGACY,
                             14};
   for (uint32 type : refused) {
      SCOPED_TRACE(type);
      p.createType = type;
      EXPECT_EQ(DiskLib_Clone(src, &p, NULL, NULL), DISKLIBERR_INVAL);
   }
   EXPECT_EQ(DiskLib_Clone(src, NULL, NULL, NULL), DISKLIBERR_INVAL);

   /* A file already there is refused and stays as it was. */
   p = Param(taken, DISKLIB_CREATE_MONOLITHIC_SPARSE);
   // Only the kind of error is compared, as the returned value can carry more than that.
   EXPECT_EQ(DISKLIB_ERROR_KIND(DiskLib_Clone(src, &p, NULL, NULL)),
             DISKLIBERR_FILEEXISTS);
   EXPECT_EQ(ReadFile(taken), "someone's file");

   /* A custom destination smaller than the source. */
   std::string raw = tmp_ / "small.raw";
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)raw.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = kCapacity / 2;
   x.type = DISKEXT_FLAT;
   x.create = TRUE;
   p = Param(dest, DISKLIB_CREATE_CUSTOM);
   p.numExtents = 1;
   p.extents = &x;
   size_t mark = Mark();
   EXPECT_EQ(DiskLib_Clone(src, &p, NULL, NULL), DISKLIBERR_RAWTOOSMALL);
   EXPECT_NE(LogSince(mark).find("The total capacity of your disk is different "
                                 "than the source.\n"), std::string::npos);
   EXPECT_NE(LogSince(mark).find("The destination disk isn't large enough: "
                                 "16384 < 32768\n"), std::string::npos);
   DiskLib_Close(src);

   /* A failed read of the source. */
   UseRecordingBackEnd();
   // Opened before the failure is set up, so that the error strikes a transfer of the clone and
   // not one made by opening the disk.
   src = OpenSource();
   AIOMgrRecord_Reset();
   AIOMgrRecord_FailTransfer(3, AIOMgr_ResultFromErrno(EIO));
   p = Param(dest, DISKLIB_CREATE_MONOLITHIC_SPARSE);
   mark = Mark();
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Clone(src, &p, NULL, NULL)));
   EXPECT_NE(LogSince(mark).find("Failed to clone : "), std::string::npos);
   // Clears the prepared failure; the next clone has to end by being cancelled, not by a read
   // error.
   AIOMgrRecord_Reset();

   /* A progress that asks to stop once the copy runs. */
   p = Param(dest, DISKLIB_CREATE_2GB_FLAT);
   int calls = 0;
   auto stop = [](void *data, uint64, uint64) -> Bool {
      // Answers TRUE at counts 1 and 2 and FALSE at 3. The final count of exactly 3 shows that
      // nothing is reported after the refusal.
      return ++*(int *)data < 3;
   };
   EXPECT_EQ(DiskLib_Clone(src, &p, stop, &calls), DISKLIBERR_CANCELLED);
   EXPECT_EQ(calls, 3);
   DiskLib_Close(src);
   ExpectOnlySource();
}


TEST_F(Clone, CreateAndCopyReportAsOneRun)
{
   struct Report {
      uint64 done, total;
   };
   std::vector<Report> reports;
   // Captures nothing, so it can be passed as a plain function pointer; the vector travels through
   // data.
   auto record = [](void *data, uint64 done, uint64 total) -> Bool {
      ((std::vector<Report> *)data)->push_back({done, total});
      return TRUE;
   };
   DiskHandle *src = OpenSource();

   /* An allocated flat file reports its create: twice its total. */
   std::string flat = tmp_ / "flat.hvdk";
   DiskLibCreateParam p = Param(flat, DISKLIB_CREATE_MONOLITHIC_FLAT);
   p.allocate = TRUE;
   ASSERT_EQ(DiskLib_Clone(src, &p, record, &reports), DISKLIBERR_SUCCESS);
   ASSERT_GT(reports.size(), 2u);
   uint64 last = 0;
   bool copying = false;
   for (const Report &r : reports) {
      // Create and copy each account for 32768 sectors, so every report must carry the joint total
      // of 65536. Figures above 32768 can only come from the copy, and they may never step back
      // between the two phases.
      EXPECT_EQ(r.total, 2 * kCapacity);
      EXPECT_GE(r.done, last);
      last = r.done;
      copying = copying || r.done > kCapacity;
   }
   EXPECT_TRUE(copying);
   EXPECT_EQ(reports.back().done, 2 * kCapacity);

   /* A sparse create reports nothing: the copy's own figures. */
   reports.clear();
   std::string sparse = tmp_ / "sparse.hvdk";
   p = Param(sparse, DISKLIB_CREATE_MONOLITHIC_SPARSE);
   ASSERT_EQ(DiskLib_Clone(src, &p, record, &reports), DISKLIBERR_SUCCESS);
   ASSERT_FALSE(reports.empty());
   for (const Report &r : reports) {
      EXPECT_EQ(r.total, kCapacity);
   }
   EXPECT_EQ(reports.back().done, kCapacity);
   DiskLib_Close(src);
}


TEST_F(Clone, CloneToAnOpenDiskClosesItWithTheContentId)
{
   std::string dest = tmp_ / "open.hvdk";
   ASSERT_EQ(MakeDisk(dest, DISKLIB_CREATE_MONOLITHIC_SPARSE, kCapacity),
             DISKLIBERR_SUCCESS);
   DiskHandle *src = OpenSource();
   DiskHandle *d = NULL;
   ASSERT_EQ(DiskLib_Open(dest.c_str(), 0, NULL, &d), DISKLIBERR_SUCCESS);
   /* A copy that cannot start leaves the destination open. */
   EXPECT_EQ(DiskLib_CloneToOpenDisk(src, src, NULL, NULL, 7),
             DISKLIBERR_INVAL);
   ASSERT_EQ(DiskLib_SetIOMode(d, 1), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_CloneToOpenDisk(src, d, NULL, NULL, 0x1234abcd),
             DISKLIBERR_SUCCESS);
   // A clone that succeeds has closed d itself, so the test must not close it again; it opens the
   // file anew to check the id and the data.
   EXPECT_FALSE(DiskLib_IsValidHandle(d));
   DiskLib_Close(src);
   ASSERT_EQ(DiskLib_Open(dest.c_str(), 0, NULL, &d), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_GetCID(d), 0x1234abcdu);
   EXPECT_TRUE(ReadWhole(d, kCapacity) == expected_);
   DiskLib_Close(d);
}


TEST_F(Clone, SpaceNeeded)
{
   DiskHandle *src = OpenSource();
   uint64 bytes = 0;
   ASSERT_EQ(DiskLib_GetSpaceNeededForClone(src, &bytes), DISKLIBERR_SUCCESS);
   DiskChain *chain = DiskLibHandleChain(src);
   BitSet *set = NULL;
   uint64 overhead = 0;
   ASSERT_EQ(DiskLibMarkGrains(chain, 0, 2, kGrain, kCapacity, &set, &overhead),
             DISKLIBERR_SUCCESS);
   // The sectors of the held grains plus the overhead found while marking them plus a fixed 8192,
   // all turned into bytes. Both links go into the count, with shared grains taken once.
   EXPECT_EQ(bytes, (DiskLibCountGrains(set, NULL) * kGrain + overhead + 8192) *
                       512);
   BitSet_Free(set);
   DiskLib_Close(src);

   /* A flat base needs its whole capacity. */
   std::string flat = tmp_ / "f.hvdk";
   ASSERT_EQ(MakeDisk(flat, DISKLIB_CREATE_MONOLITHIC_FLAT, 8192),
             DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Open(flat.c_str(), 0, NULL, &src), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_GetSpaceNeededForClone(src, &bytes), DISKLIBERR_SUCCESS);
   // No grains to count here: 8192 sectors * 512 = 4 MiB, without the extra added for the sparse
   // source.
   EXPECT_EQ(bytes, 8192u * 512);
   DiskLib_Close(src);
}

} // namespace
