/* extent_test.cpp --
 *    The default extent operations, the kind dispatch and the completion
 *    record that extents report to.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "diskLibInt.h"
#include "testChain.h"

namespace {

/* A kind whose only own slot is GetInfo, answering a fixed capacity. */
struct FakeExtent {
   // Must stay the first member: FakeGetInfo receives a DiskExtent pointer and casts it back to
   // the whole FakeExtent.
   DiskExtent ext;
   uint64 capacity;
   // A FakeExtent set to zeros succeeds; a test puts an error here to make GetInfo fail.
   DiskLibError infoResult;
};

// On success the info and its name are separate heap blocks that pass to the caller, as with a
// real kind. On failure *info is set to NULL, so nothing is left to free.
DiskLibError
FakeGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   FakeExtent *f = (FakeExtent *)extent;
   if (DISKLIB_FAILED(f->infoResult)) {
      *info = NULL;
      return f->infoResult;
   }
   *info = (ExtentInfo *)calloc(1, sizeof **info);
   (*info)->fileName = strdup("fake");
   (*info)->capacity = f->capacity;
   return DISKLIBERR_SUCCESS;
}

// The remaining slots are NULL, so a default operation that called anything but getInfo would
// crash the test.
DiskExtentOps
FakeOps()
{
   DiskExtentOps ops = {};
   ops.name = "fake";
   ops.getInfo = FakeGetInfo;
   return ops;
}

TEST(DiskExtentDefaults, DefragmentAndShrinkReportTheWholeExtentAtOnce)
{
   DiskExtentOps ops = FakeOps();
   FakeExtent f = {};
   f.ext.hdr.level = DISKOBJ_EXTENT;
   f.ext.hdr.ops = &ops;
   f.capacity = 20;

   for (bool shrink : {false, true}) {
      Done d;
      DiskLibIOCompletion rec;
      // The record expects 20 * 512 = 10240 bytes, exactly the capacity the fake reports. One
      // report of the whole extent therefore brings it to zero and runs OnDone.
      DiskLibCompletion_Init(&rec, 20 * 512, OnDone, &d, FALSE);
      DiskLibError r = shrink
         ? DiskExtentDefault_Shrink(&f.ext, &rec, NULL, TRUE, 0)
         : DiskExtentDefault_Defragment(&f.ext, &rec, NULL);
      // The result is ASYNC even though the callback has already run by the time the call returns;
      // the outcome is found in the completion.
      EXPECT_EQ(r, DISKLIBERR_ASYNC);
      EXPECT_EQ(d.calls, 1) << shrink;
      EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);
   }

   /* A failing GetInfo reports no bytes, with its error. */
   f.infoResult = DISKLIBERR_NOIO;
   Done d;
   DiskLibIOCompletion rec;
   DiskLibCompletion_Init(&rec, 512, OnDone, &d, FALSE);
   EXPECT_EQ(DiskExtentDefault_Defragment(&f.ext, &rec, NULL), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.calls, 0);
   // With zero bytes reported the record stays open: all 512 are still due and OnDone has not run,
   // but the error is already stored in it.
   EXPECT_EQ(rec.bytesLeft, 512u);
   EXPECT_EQ(rec.result, DISKLIBERR_NOIO);
}

TEST(DiskExtentDefaults, TheOtherSlotsAnswerNothingToDo)
{
   FakeExtent f = {};
   Bool can = FALSE;
   // The outputs start at 9, and check at a pointer that is not NULL, so that the zeros and NULL
   // expected below can come only from the calls.
   uint32 frag = 9, alloc = 9;
   uint64 sectors = 9, overhead = 9;
   DiskLibCheckResult *check = (DiskLibCheckResult *)&f;

   EXPECT_EQ(DiskExtentDefault_ValidateCreate(NULL), DISKLIBERR_SUCCESS);
   DiskExtentDefault_PlanCreate(NULL, NULL, &can);
   EXPECT_TRUE(can);
   EXPECT_EQ(DiskExtentDefault_Create(NULL, NULL, 0, NULL), DISKLIBERR_SUCCESS);
   char *s = DiskExtentDefault_DescriptorString(&f.ext);
   // The empty string is a heap block of its own, which the caller frees.
   EXPECT_STREQ(s, "");
   free(s);
   EXPECT_EQ(DiskExtentDefault_SetInfo(&f.ext, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskExtentDefault_GetFragmentation(&f.ext, &frag, &alloc),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(frag, 0u);
   EXPECT_EQ(alloc, 0u);
   EXPECT_TRUE(DiskExtentDefault_ShrinkableSectors(TRUE, &f.ext, &sectors));
   EXPECT_EQ(sectors, 0u);
   EXPECT_EQ(DiskExtentDefault_Check(&f.ext, TRUE, &check), DISKLIBERR_SUCCESS);
   EXPECT_EQ(check, nullptr);
   EXPECT_EQ(DiskExtentDefault_Repair(&f.ext, NULL), DISKLIBERR_SUCCESS);
   DiskExtentDefault_FreeCheck(NULL);
   EXPECT_FALSE(DiskExtentDefault_Poll(&f.ext));
   EXPECT_EQ(DiskExtentDefault_SetIOMode(&f.ext, 3), DISKLIBERR_SUCCESS);
   DiskExtentDefault_FlushPeriodic(&f.ext);
   EXPECT_EQ(DiskExtentDefault_SpaceUsed(&f.ext, 128, NULL, &overhead),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(overhead, 0u);
}

TEST(DiskExtentDefaultsDeathTest, SlotsNeverCalledStopTheProcess)
{
   // EXPECT_DEATH runs the statement in a child process and looks for the text in what it writes
   // to standard error, so the test itself goes on.
   EXPECT_DEATH(DiskExtentDefault_CreateString(NULL, NULL, NULL), "NOT_REACHED");
   EXPECT_DEATH(DiskExtentDefault_SparseQuery(NULL), "NOT_REACHED");
   EXPECT_DEATH(DiskExtentDefault_GetLegacyInfo(NULL, NULL), "NOT_REACHED");
   EXPECT_DEATH(DiskExtentDefault_SetLegacyInfo(NULL, NULL), "NOT_REACHED");
   // These numbers have no table. The lookup stops the process and does not return NULL, so its
   // callers need no check.
   for (uint32 kind : {7u, 10u, 11u, 0xFFFFFFFFu}) {
      EXPECT_DEATH(DiskExtent_OpsForKind(kind), "NOT_REACHED") << kind;
   }
}

TEST(DiskLibCompletion, TheLastPieceCompletesWithTheLastFailure)
{
   Done d;
   DiskLibIOCompletion rec;
   DiskLibCompletion_Init(&rec, 4096, OnDone, &d, FALSE);
   // Four pieces of 1024 make up the 4096 bytes. After three of them 1024 are left and no callback
   // may have run, despite two failures.
   IOCompletion_Finish(&rec, 1024, DISKLIBERR_SUCCESS);
   IOCompletion_Finish(&rec, 1024, DISKLIBERR_RDONLY);
   IOCompletion_Finish(&rec, 1024, DISKLIBERR_NOSPACE);
   EXPECT_EQ(d.calls, 0);
   IOCompletion_Finish(&rec, 1024, DISKLIBERR_SUCCESS);
   EXPECT_EQ(d.calls, 1);
   // NOSPACE replaced the earlier RDONLY, and the success of the final piece did not clear it.
   EXPECT_EQ(d.result, DISKLIBERR_NOSPACE);

   /* A record marked so is freed after its completion (the sanitizer
    * build would report a leak otherwise). */
   DiskLibIOCompletion *heap = (DiskLibIOCompletion *)malloc(sizeof *heap);
   d = Done();
   DiskLibCompletion_Init(heap, 512, OnDone, &d, TRUE);
   // The record is freed inside this call, so nothing may touch heap afterwards; only d is read.
   IOCompletion_Finish(heap, 512, DISKLIBERR_SUCCESS);
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);
}

TEST(DiskObjectHeader, IsFourWords)
{
   // With 8-byte pointers this is 4 + 4 + 8 + 8 = 24 bytes, which puts ops at 8 and priv at 16. A
   // build with 4-byte pointers would fail the offsets below.
   EXPECT_EQ(sizeof(DiskObjectHeader), 2 * sizeof(uint32) + 2 * sizeof(void *));
   EXPECT_EQ(offsetof(DiskObjectHeader, ops), 8u);
   EXPECT_EQ(offsetof(DiskObjectHeader, priv), 16u);
}

} // namespace
