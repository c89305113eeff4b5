/* backtrace_test.cpp --
 *    The frame-pointer walk: format, stop rules and the clamp to the
 *    stack, on hand-built frame chains and on the real one.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "util.h"

namespace {

void
Capture(void *data, const char *fmt, ...)
{
   char line[512];
   va_list args;

   va_start(args, fmt);
   vsnprintf(line, sizeof line, fmt, args);
   va_end(args);
   static_cast<std::vector<std::string> *>(data)->push_back(line);
}

std::vector<std::string>
Walk(uintptr_t *frame)
{
   std::vector<std::string> lines;
   Util_BacktraceFromFrameWithFunc(frame, Capture, &lines);
   return lines;
}

TEST(Backtrace, LongChainStopsAfter256Lines)
{
   /* Frames on this stack: [saved frame pointer, return address]. */
   alignas(16) uintptr_t frames[2 * 300 + 2] = {};
   for (int i = 0; i < 300; i++) {
      frames[2 * i] = (uintptr_t)&frames[2 * (i + 1)];
      frames[2 * i + 1] = 0x1000 + i;
   }

   std::vector<std::string> lines = Walk(frames);

   ASSERT_EQ(lines.size(), 256u);
   char expected[128];
   snprintf(expected, sizeof expected, "Backtrace[0] 0x%lx eip 0x001000 \n",
            (unsigned long)(uintptr_t)&frames[2]);
   EXPECT_EQ(lines[0], expected);
   EXPECT_EQ(lines[255].substr(0, 14), "Backtrace[255]");
   const std::string last = " eip 0x0010ff \n";
   EXPECT_EQ(lines[255].substr(lines[255].size() - last.size()), last);
}

TEST(Backtrace, StopsBelowStartOrTooFarAbove)
{
   alignas(16) uintptr_t span[32768 / sizeof(uintptr_t) + 8] = {};
   uintptr_t *start = &span[2];
   const size_t words = 32768 / sizeof(uintptr_t);

   struct Case {
      const char *what;
      uintptr_t next;           // where the first frame points
      size_t lines;
   } cases[] = {
      { "below the start", (uintptr_t)&span[0], 1 },
      { "unaligned", (uintptr_t)start + 20, 1 },
      { "exactly 32768 above", (uintptr_t)(start + words), 2 },
      { "32776 above", (uintptr_t)(start + words + 1), 1 },
      { "end of chain", 0, 1 },
   };

   for (const Case &c : cases) {
      start[0] = c.next;
      start[1] = 0x4242;
      start[words] = 0;          // the frame exactly 32768 above ends there
      EXPECT_EQ(Walk(start).size(), c.lines) << c.what;
   }
}

TEST(Backtrace, FrameOffTheStackPrintsNothing)
{
   std::vector<uintptr_t> heap(4, 0);
   EXPECT_TRUE(Walk(heap.data()).empty());
}

TEST(Backtrace, RealChainWithHeading)
{
   std::vector<std::string> lines;

   Util_BacktraceWithFunc(0, Capture, &lines);
   ASSERT_GE(lines.size(), 3u);
   EXPECT_EQ(lines[0], "Backtrace:\n");
   std::regex frameLine("Backtrace\\[[0-9]+\\] 0x[0-9a-f]{6,} eip 0x[0-9a-f]{6,} \n");
   for (size_t i = 1; i < lines.size(); i++) {
      EXPECT_TRUE(std::regex_match(lines[i], frameLine)) << lines[i];
   }

   lines.clear();
   Util_BacktraceWithFunc(5, Capture, &lines);
   EXPECT_EQ(lines[0], "Backtrace for bugNr=5\n");
}

}  // namespace
