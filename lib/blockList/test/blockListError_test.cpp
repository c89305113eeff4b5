/* blockListError_test.cpp --
 *    The block-list library's user texts and its logged error lines.
 */
#include <gtest/gtest.h>

#include "childProcess.h"
#include "testLog.h"

#include "blockList.h"

namespace {

TEST(BlockListError, UserTextsDifferFromTheClientTable)
{
   struct { uint32 code; const char *text; } cases[] = {
      {0, "Unknown error code"},
      {1, "Unspecified error"},
      {21, "Attempt to map a file that is not handled by the corrund (no Fs_FileHandleID for it)"},
      {26, "Invalid SCSI disk ID specified"},
      {27, "Unknown error code"},
      {(uint32)-1, "Unknown error code"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(BlockList_ErrorText(c.code), c.text) << c.code;
   }
}

TEST(BlockListError, LogErrorWritesThePrefixAndTheLoggedText)
{
   TempDir tmp;
   std::string log = tmp / "b.log";
   ChildResult r = RunInChild([&] {
      StartTestLog(log);
      BlockList_LogError(0, "Could not get block layout");
      BlockList_LogError(11, "x");
      BlockList_LogError(23, "y");
      BlockList_LogError(99, "z");
   }, tmp.path());
   ASSERT_EQ(r.status, 0) << r.err;
   std::string want = Prefixed("Could not get block layout: success.\n"
                               "x: server returned an incomplete block map.\n"
                               "y: undefined error code.\n"
                               "z: undefined error code.\n");
   std::string got = ReadFile(log);
   EXPECT_NE(got.find(want), std::string::npos) << got;
}

} // namespace
