/* blockListResult_test.cpp --
 *    Block-list result texts.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "blockList.h"

namespace {

TEST(BlockListResultText, TableAndOutOfRange)
{
   struct { uint32 code; const char *text; } cases[] = {
      { 0, "Success." },
      { 1, "Unspecified error" },
      { 5, "Specified file/virt disk is locked exclusively by another process or virtual machine" },
      { 21, "Attempt to map a file that is not handled by the devazeri (no Fs_FileHandleID for it)" },
      { 22, "Could not open entire COW hierarchy (redo logs/base disk missing or corrupted?)" },
      { 26, "Invalid SCSI disk ID specified" },
      { 27, "Invalid error code." },
      { 1000, "Invalid error code." },
      { (uint32)-1, "Invalid error code." },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(BlockList_ResultText(c.code), c.text) << c.code;
   }
   /* Only code 0 ends with a full stop; every code has a text. */
   for (uint32 code = 1; code <= 26; code++) {
      const char *t = BlockList_ResultText(code);
      ASSERT_GT(strlen(t), 0u);
      EXPECT_NE(t[strlen(t) - 1], '.') << code;
   }
}

} // namespace
