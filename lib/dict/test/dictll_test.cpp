/* dictll_test.cpp --
 *    The line codec: parsing the kinds of lines, cutting a buffer into
 *    lines, the escaped form written, and reading from a stream.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dictll.h"
#include "test/twTempDir.h"

namespace {

// Checks the line codec in both directions, on memory buffers and on a stream. Unmarshal feeds one
// line to the parser, copies the results into a Parsed and frees the C strings, and both the table
// of line forms and the round trip of byte values use it. The other tests call the codec directly
// and free the line, name and value after each successful call. A line that is no pair, be it
// blank, a comment or malformed, still returns its text, with name and value null.
struct Parsed {
   std::string line;
   // Tells "a =", a pair with an empty value, from a line with no pair, since name and value are
   // empty strings in the latter.
   bool pair = false;
   std::string name;
   std::string value;
};

/* Unmarshals text as one line ended by a new line. */
Parsed
Unmarshal(const std::string &lineText)
{
   const std::string text = lineText + "\n";
   char *line = nullptr;
   char *name = nullptr;
   char *value = nullptr;
   Parsed p;

   const char *next = DictLL_UnmarshalLine(text.data(), text.size(), &line,
                                           &name, &value);
   // The returned pointer is where the next line starts, so it must lie past the new line.
   EXPECT_EQ(next, text.data() + text.size());
   p.line = line;
   p.pair = name != nullptr;
   // Name and value come back both set or both null, so testing one is enough.
   EXPECT_EQ(name == nullptr, value == nullptr);
   if (name != nullptr) {
      p.name = name;
      p.value = value;
   }
   free(line);
   free(name);
   free(value);
   return p;
}

TEST(DictLL, LinesAndTheirNamesAndValues)
{
   // A # outside quotes starts a comment even with no space before it. An escape is a bar and two
   // hex digits: x|22y|7Cz reads as x"y|z, while |4 and |G1 stay as they are.
   struct Case {
      const char *line;
      bool pair;
      const char *name;
      const char *value;
   } cases[] = {
      { "a = b", true, "a", "b" },
      { "a=b", true, "a", "b" },
      { " \t a \t=\t \"b\" \t# comment", true, "a", "b" },
      { "a = b# comment", true, "a", "b" },
      { "a =", true, "a", "" },
      { "a = \"\"", true, "a", "" },
      { "a = \"b # c = d\"", true, "a", "b # c = d" },
      { "a = x|22y|7Cz", true, "a", "x\"y|z" },
      { "a = |7c|0a", true, "a", "|\n" },            // either case
      { "a = |4", true, "a", "|4" },                 // not an escape
      { "a = |G1", true, "a", "|G1" },
      { "Ethernet0.Present = TRUE", true, "Ethernet0.Present", "TRUE" },
      { "a = \"tab\there\"", true, "a", "tab\there" },
      { "", false, "", "" },
      { "   \t", false, "", "" },
      { "# comment", false, "", "" },
      { "  # comment = x", false, "", "" },
      { "a = b c", false, "", "" },                  // syntax errors
      { "a = \"b", false, "", "" },
      { "= b", false, "", "" },
      { "a b", false, "", "" },
      { "a = \"b\" c", false, "", "" },
   };
   for (const Case &c : cases) {
      Parsed p = Unmarshal(c.line);
      // The text comes back whole, comments and outer blanks included, even when it does not
      // parse.
      EXPECT_EQ(p.line, c.line);
      EXPECT_EQ(p.pair, c.pair) << c.line;
      EXPECT_EQ(p.name, c.name) << c.line;
      EXPECT_EQ(p.value, c.value) << c.line;
   }
}

TEST(DictLL, UnmarshalCutsOneLineAtATime)
{
   // Mixes a CR LF ending, a plain one and a last line with no ending at all.
   const std::string text = "a = 1\r\n# two\nlast = 3";
   const char *p = text.data();
   const char *end = p + text.size();
   std::string got;

   while (p != nullptr) {
      char *line;
      char *name;
      char *value;
      p = DictLL_UnmarshalLine(p, (size_t)(end - p), &line, &name, &value);
      if (p == nullptr) {
         break;
      }
      got += std::string("[") + line + "|" + (name ? name : "-") + "|" +
             (value ? value : "-") + "]";
      free(line);
      free(name);
      free(value);
      // The last line was consumed up to the end, so the loop stops before calling with a size of
      // 0.
      if (p == end) {
         break;
      }
   }
   EXPECT_EQ(got, "[a = 1|a|1][# two|-|-][last = 3|last|3]");

   char *line = nullptr;
   char *name = nullptr;
   char *value = nullptr;
   // With no bytes left there is no line: the call returns null and line is null too, so there is
   // nothing to free.
   EXPECT_EQ(DictLL_UnmarshalLine(text.data(), 0, &line, &name, &value),
             nullptr);
   EXPECT_EQ(line, nullptr);
}

TEST(DictLL, MarshalEscapesWhatWouldNotReadBack)
{
   ByteBuf b;
   ByteBuf_Init(&b);
   // Control bytes, the quote, # and the bar become escapes, so \x01 is written |01 and the new
   // line |0A. The tab, the space, ~ and bytes above 0x7f go out unchanged.
   ASSERT_TRUE(DictLL_MarshalLine(&b, "n", "\x01\t\"#|\x7f\n~\xc3\xa9 x"));
   // With a null name the second string is written as a line of its own, without quotes or
   // escapes.
   ASSERT_TRUE(DictLL_MarshalLine(&b, nullptr, "# plain line"));
   EXPECT_EQ(std::string(static_cast<char *>(ByteBuf_Get(&b)),
                         ByteBuf_GetSize(&b)),
             "n = \"|01\t|22|23|7C|7F|0A~\xc3\xa9 x\"\n# plain line\n");
   ByteBuf_Destroy(&b);

   /* Every byte but NUL reads back as it was written. */
   std::string all;
   // Starts at 1 because the value is passed as a C string, which a NUL would end.
   for (int c = 1; c < 256; c++) {
      all += (char)c;
   }
   ByteBuf_Init(&b);
   ASSERT_TRUE(DictLL_MarshalLine(&b, "all", all.c_str()));
   std::string written(static_cast<char *>(ByteBuf_Get(&b)),
                       ByteBuf_GetSize(&b));
   ByteBuf_Destroy(&b);
   // Unmarshal adds a new line itself, so the written one is cut off first.
   Parsed p = Unmarshal(written.substr(0, written.size() - 1));
   EXPECT_EQ(p.line, written.substr(0, written.size() - 1));
   EXPECT_TRUE(p.pair);
   EXPECT_EQ(p.value, all);
}

TEST(DictLL, ReadAndWriteLinesOfAStream)
{
   std::string pathText = twtest::TempRoot() + "/dictll-XXXXXX";
   // mkstemp fills in the X characters in place, so it needs a writable buffer.
   char *path = &pathText[0];
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   close(fd);

   FILE *out = fopen(path, "w");
   ASSERT_NE(out, nullptr);
   EXPECT_TRUE(DictLL_WriteLine(out, "a", "1 #"));
   EXPECT_TRUE(DictLL_WriteLine(out, nullptr, ""));
   // Written directly to get forms WriteLine is not used for here: a CR LF ending and a last line
   // with no new line.
   fputs("# c\r\nb=2", out);
   fclose(out);

   FILE *in = fopen(path, "r");
   ASSERT_NE(in, nullptr);
   std::string got;
   for (;;) {
      char *line;
      char *name;
      char *value;
      // The strings are used and freed only after DICTLL_READ_LINE; any other result ends the
      // loop.
      int r = DictLL_ReadLine(in, &line, &name, &value);
      if (r != DICTLL_READ_LINE) {
         EXPECT_EQ(r, DICTLL_READ_EOF);
         break;
      }
      got += std::string("[") + line + "|" + (name ? name : "-") + "|" +
             (value ? value : "-") + "]";
      free(line);
      free(name);
      free(value);
   }
   fclose(in);
   unlink(path);
   // The line keeps the escape |23 as stored in the file, while the value has it decoded to #.
   EXPECT_EQ(got, "[a = \"1 |23\"|a|1 #][|-|-][# c|-|-][b=2|b|2]");

   /* A directory opens but cannot be read. */
   FILE *dir = fopen("/", "r");
   ASSERT_NE(dir, nullptr);
   char *line;
   char *name;
   char *value;
   // A failed read must be told apart from the end of the file, or a caller would take it for an
   // empty one.
   EXPECT_EQ(DictLL_ReadLine(dir, &line, &name, &value), DICTLL_READ_ERROR);
   fclose(dir);
}

}  // namespace
