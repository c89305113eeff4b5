/* lineIO_test.cpp --
 *    Line reader: line ends, chunk boundaries, maximum, last line, errors.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lineIO.h"
#include "test/twTempDir.h"

namespace {

// Feeds exact bytes to a line reader through a temporary file and checks the lines, lengths and
// results that come back. Open writes the content and reopens it for reading as f, which ReadAll
// then drains into a list ending in a marker for end of file or for the error, so a whole run is
// compared at once. SetUp has to create the directory before path is known, and TearDown closes
// whatever stream f holds at that point.
class LineIOTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); path = std::string(dir) + "/f"; }
   void TearDown() override
   {
      if (f != nullptr) {
         fclose(f);
      }
      unlink(path.c_str());
      twtest::RemoveTree(dir);
   }

   FILE *Open(const std::string &content)
   {
      // Binary mode keeps CR and LF bytes as given on platforms that would translate them.
      FILE *w = fopen(path.c_str(), "wb");
      fwrite(content.data(), 1, content.size(), w);
      fclose(w);
      f = fopen(path.c_str(), "rb");
      return f;
   }

   /* Reads every line until the end; the last entry is "<eof>". */
   std::vector<std::string> ReadAll(size_t max = 0)
   {
      std::vector<std::string> lines;
      for (;;) {
         char *line = nullptr;
         size_t len = 0;
         int r = LineIO_ReadLine(f, &line, max, &len);
         if (r == LINEIO_EOF) {
            lines.push_back("<eof>");
            return lines;
         }
         if (r != LINEIO_READ_LINE) {
            // Putting errno into the text lets a test expect a particular error.
            lines.push_back("<error " + std::to_string(errno) + ">");
            return lines;
         }
         EXPECT_EQ(line[len], '\0');
         lines.emplace_back(line, len);
         // Each line is a separate allocation that the caller frees.
         free(line);
      }
   }

   // mkdtemp overwrites the XXXXXX in place, so dir points into this writable string. It must be
   // declared before dir, as members are initialized in order.
   std::string dirText = twtest::TempRoot() + "/lineiotestXXXXXX";
   char *dir = &dirText[0];
   std::string path;
   FILE *f = nullptr;
};

TEST_F(LineIOTest, LineEndsAndLastLine)
{
   // A CR is dropped only directly before an LF, so the one inside "mid\rdle" stays. The NUL does
   // not end its line, and "last" counts as a line without a line end.
   static const char text[] = "abc\r\ndef\n\n\r\nmid\rdle\nnul\0byte\nlast";
   Open(std::string(text, sizeof text - 1));
   std::vector<std::string> want = {
      "abc", "def", "", "", "mid\rdle", std::string("nul\0byte", 8), "last", "<eof>",
   };
   EXPECT_EQ(ReadAll(), want);
   /* Nothing more: end of file again. */
   char *line;
   EXPECT_EQ(LineIO_ReadLine(f, &line, 0, nullptr), LINEIO_EOF);
}

TEST_F(LineIOTest, LongLinesAcrossChunks)
{
   std::string l3000(3000, 'x');
   std::string l1022(1022, 'y');       /* its CR ends the first chunk */
   std::string l1023(1023, 'z');       /* its LF starts the second */
   Open(l3000 + "\r\n" + l1022 + "\r\n" + l1023 + "\n");
   std::vector<std::string> want = { l3000, l1022, l1023, "<eof>" };
   EXPECT_EQ(ReadAll(), want);
}

TEST_F(LineIOTest, MaximumTestedBeforeEachFurtherRead)
{
   Open(std::string(3000, 'x') + "\r\n");
   std::vector<std::string> want = { "<error " + std::to_string(E2BIG) + ">" };
   EXPECT_EQ(ReadAll(100), want);
   /* A line that came in the first read passes even over the maximum. */
   fclose(f);
   // The 501 bytes arrive in one read, so the maximum of 100 is not applied.
   Open(std::string(500, 'x') + "\n");
   want = { std::string(500, 'x'), "<eof>" };
   EXPECT_EQ(ReadAll(100), want);
}

TEST_F(LineIOTest, StreamErrorIsReported)
{
   Open("");
   fclose(f);
   // The stream is open for writing only.
   f = fopen(path.c_str(), "wb");         /* reading it fails with EBADF */
   char *line = nullptr;
   errno = 0;
   EXPECT_EQ(LineIO_ReadLine(f, &line, 0, nullptr), LINEIO_ERROR);
   EXPECT_NE(errno, 0);
   EXPECT_EQ(line, nullptr);
}

TEST_F(LineIOTest, ReadChunkFindsLengthPastNuls)
{
   Open(std::string("a\0\0b\nrest", 9));
   char buf[16];
   // In: the room in buf. Out: the bytes read. It must therefore be set again before each call.
   size_t size = sizeof buf;
   ASSERT_EQ(LineIO_ReadChunk(f, buf, &size), buf);
   // Five bytes with the LF, where strlen would stop at 1.
   EXPECT_EQ(size, 5u);
   EXPECT_EQ(std::string(buf, size), std::string("a\0\0b\n", 5));
   size = sizeof buf;
   ASSERT_EQ(LineIO_ReadChunk(f, buf, &size), buf);
   EXPECT_EQ(std::string(buf, size), "rest");
   size = sizeof buf;
   EXPECT_EQ(LineIO_ReadChunk(f, buf, &size), nullptr);
   EXPECT_EQ(size, 0u);
}

} // namespace
