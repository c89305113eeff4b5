/* Results of the snapshot library: building, cancellation, messages and
 * the percentage of long operations. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "fileIO.h"
#include "snapshot.h"

namespace {

TEST(SnapshotError, IsEightBytesAndFoldsItsDetail)
{
   static_assert(sizeof(SnapshotError) == 8, "two 32-bit words");
   const struct {
      uint32 type, detail, wantType, wantDetail;
   } cases[] = {
      {SSTERR_DISKLIB, 0, SSTERR_SUCCESS, 0},
      {SSTERR_DISKLIB, 0x1200, SSTERR_SUCCESS, 0},        // low byte 0
      {SSTERR_DISKLIB, 0x125, SSTERR_DISKLIB, 0x125},
      {SSTERR_FILEIO, 6, SSTERR_FILEIO, 6},
      {SSTERR_FILEIO, 0, SSTERR_FILEIO, 0},
      {SSTERR_NOTFOUND, 25, SSTERR_NOTFOUND, 0},
      {SSTERR_SUCCESS, 9, SSTERR_SUCCESS, 0},
   };
   for (const auto &c : cases) {
      SnapshotError e = Snapshot_MakeError(c.type, c.detail);
      EXPECT_EQ(e.type, c.wantType) << c.type << "/" << c.detail;
      EXPECT_EQ(e.detail, c.wantDetail) << c.type << "/" << c.detail;
   }
}

TEST(SnapshotError, OnlyTheTwoCancelResultsAreCancellations)
{
   const struct {
      SnapshotError e;
      bool cancelled;
   } cases[] = {
      {{SSTERR_DISKLIB, DISKLIBERR_CANCELLED}, true},
      {{SSTERR_FILEIO, FILEIO_CANCELLED}, true},
      {{SSTERR_DISKLIB, DISKLIBERR_CANCELLED | (1u << 8)}, false},
      {{SSTERR_FILEIO, FILEIO_ERROR}, false},
      {{SSTERR_SUCCESS, 0}, false},
      {{SSTERR_INVAL, 0}, false},
      {{SSTERR_NOTFOUND, 33}, false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(!!Snapshot_IsCancelled(c.e), c.cancelled)
         << c.e.type << "/" << c.e.detail;
   }
}

TEST(SnapshotError, MessagesCarryTheQuotedIds)
{
   const struct {
      SnapshotError e;
      const char *message;
   } cases[] = {
      {{0, 0}, "@&!*@*@(msg.snapshot.\"SUCCESS\")The operation completed successfully"},
      {{1, 0}, "@&!*@*@(msg.snapshot.\"INVAL\")One of the parameters supplied is invalid"},
      {{9, 0}, "@&!*@*@(msg.snapshot.\"VERSION\")Snapshots are not allowed on this virtual machine"},
      {{12, 0}, "@&!*@*@(msg.snapshot.\"NOCHANGE\")The state of the virtual machine has not changed since the last snapshot operation"},
      {{21, 0}, "@&!*@*@(msg.snapshot.\"DUPLICATEDISK\")One of the disks in this virtual machine is already in use by a virtual machine or by a snapshot"},
      {{22, 0}, "@&!*@*@(msg.snapshot.error.invalid)Invalid snapshot error"},
      {{0xFFFFFFFF, 0}, "@&!*@*@(msg.snapshot.error.invalid)Invalid snapshot error"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(Snapshot_ErrorMessage(c.e), c.message);
      std::string m = c.message;
      EXPECT_EQ(Snapshot_ErrorText(c.e), m.substr(m.find(')') + 1));
   }
}

TEST(SnapshotError, DiskAndFileResultsShowTheLowerLibrarysText)
{
   DiskLibError d = DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   SnapshotError e = Snapshot_MakeError(SSTERR_DISKLIB, d);
   EXPECT_STREQ(Snapshot_ErrorMessage(e), DiskLib_ErrorMessage(d));
   EXPECT_STREQ(Snapshot_ErrorText(e),
                "There is not enough space on the file system for the selected operation");

   SnapshotError f = Snapshot_MakeError(SSTERR_FILEIO, FILEIO_FILE_NOT_FOUND);
   EXPECT_STREQ(Snapshot_ErrorMessage(f), FileIO_MsgError(FILEIO_FILE_NOT_FOUND));
   EXPECT_STREQ(Snapshot_ErrorText(f), FileIO_ErrorText(FILEIO_FILE_NOT_FOUND));
   // A file result beyond the file layer's table keeps the row's text.
   EXPECT_STREQ(Snapshot_ErrorText(SnapshotError{SSTERR_FILEIO, 11}), "File IO problem");
}

struct Seen {
   std::vector<uint32> percents;
   bool answer = true;
};

Bool
Record(void *data, uint32 percent)
{
   Seen *s = (Seen *)data;
   s->percents.push_back(percent);
   return s->answer;
}

TEST(SnapshotError, ProgressMapsEachDiskToAnEqualShare)
{
   Seen seen;
   SnapshotProgressInfo info = {Record, &seen, 4, 2};
   const struct {
      int32 count, index;
      uint64 done, total;
      uint32 percent;
   } cases[] = {
      {4, 2, 500, 1000, 62},    // (200 + 50) / 4
      {4, 0, 0, 1000, 0},
      {4, 3, 1000, 1000, 100},
      {1, 0, 1, 3, 33},
      {3, 1, 999, 1000, 66},
      {2, 1, 5, 0, 50},         // nothing to do counts as no progress
      {0, 0, 5, 10, 50},        // no count: the share itself
   };
   for (const auto &c : cases) {
      info.count = c.count;
      info.index = c.index;
      seen.percents.clear();
      EXPECT_TRUE(SnapshotProgress(&info, c.done, c.total));
      ASSERT_EQ(seen.percents.size(), 1u);
      EXPECT_EQ(seen.percents[0], c.percent) << c.count << " " << c.index;
   }
   seen.answer = false;
   EXPECT_FALSE(SnapshotProgress(&info, 1, 2));
}

} // namespace
