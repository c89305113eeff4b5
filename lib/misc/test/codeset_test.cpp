/* codeset_test.cpp --
 *    Codeset conversion against the system's iconv program.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "codeset.h"
#include "test/twTempDir.h"

namespace {

// Compares the conversion functions with the output of the iconv program and checks how they treat
// bad input. The fixture selects a UTF-8 locale, which decides what the "current" codeset means,
// and makes a temporary directory for iconv's input file. Most tests go through Convert, which
// checks the rules shared by the allocating functions and hands back the converted bytes as a
// string.
class CodeSetTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
      ASSERT_NE(mkdtemp(dir), nullptr);
      path = std::string(dir) + "/in";
   }
   void TearDown() override
   {
      // The locale belongs to the whole process, so it is put back here; this also undoes a change
      // made within a test.
      setlocale(LC_ALL, "C");
      unlink(path.c_str());
      twtest::RemoveTree(dir);
   }

   /* The bytes the iconv program makes of in. */
   std::string Iconv(const std::string &in, const char *from, const char *to)
   {
      FILE *f = fopen(path.c_str(), "wb");
      fwrite(in.data(), 1, in.size(), f);
      fclose(f);
      std::string cmd = std::string("iconv -f ") + from + " -t " + to + " '" + path + "'";
      FILE *p = popen(cmd.c_str(), "r");
      std::string out;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
         out.append(buf, n);
      }
      // A non-zero status means iconv itself refused the input, which would make its output
      // useless as a reference.
      EXPECT_EQ(pclose(p), 0);
      return out;
   }

   // This must be declared before dir, whose initializer points into it; members are initialized
   // in declaration order.
   std::string dirText = twtest::TempRoot() + "/codesettestXXXXXX";
   char *dir = &dirText[0];
   std::string path;
};

typedef Bool (*ConvFn)(const char *, size_t, char **, size_t *);

/* Runs fn; on success checks the terminator of termSize zero bytes. */
bool
Convert(ConvFn fn, const std::string &in, size_t termSize, std::string *out)
{
   // These marker values show whether a failing function wrote to its outputs.
   char *buf = (char *)0x1;
   size_t len = 12345;
   if (!fn(in.data(), in.size(), &buf, &len)) {
      EXPECT_EQ(buf, (char *)0x1);        /* outputs untouched */
      EXPECT_EQ(len, 12345u);
      return false;
   }
   // The terminator lies after the len bytes and is not counted in them.
   for (size_t i = 0; i < termSize; i++) {
      EXPECT_EQ(buf[len + i], '\0') << i;
   }
   out->assign(buf, len);
   free(buf);
   return true;
}

// The characters take 2, 3 and 4 bytes in UTF-8; the last becomes a surrogate pair in UTF-16.
const std::string kText = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9d\x84\x9e end";

TEST_F(CodeSetTest, AgreesWithIconv)
{
   std::string big;
   for (int i = 0; i < 3000; i++) {
      big += "\xe2\x82\xac";          /* forces several rounds of growth */
   }
   for (const std::string &text : { kText, big, std::string() }) {
      std::string u16le, u8, u16, cur;
      ASSERT_TRUE(Convert(CodeSet_Utf8ToUtf16le, text, 4, &u16le));
      EXPECT_EQ(u16le, Iconv(text, "UTF-8", "UTF-16LE"));
      ASSERT_TRUE(Convert(CodeSet_Utf16leToUtf8Str, u16le, 1, &u8));
      EXPECT_EQ(u8, text);
      ASSERT_TRUE(Convert(CodeSet_CurrentToUtf16, text, 4, &u16));
      // Plain "UTF-16" from iconv starts with a byte order mark, unlike "UTF-16LE", so the
      // function must write one too.
      EXPECT_EQ(u16, Iconv(text, "UTF-8", "UTF-16"));
      ASSERT_TRUE(Convert(CodeSet_Utf8ToCurrent, text, 4, &cur));
      EXPECT_EQ(cur, text);
      ASSERT_TRUE(Convert(CodeSet_CurrentToUtf8, text, 1, &cur));
      EXPECT_EQ(cur, text);
   }
}

TEST_F(CodeSetTest, StrictConversionsRefuseBadInput)
{
   std::string out;
   EXPECT_FALSE(Convert(CodeSet_Utf8ToUtf16le, "ab\xff", 4, &out));
   EXPECT_FALSE(Convert(CodeSet_Utf8ToUtf16le, "ab\xe2\x82", 4, &out));   /* cut short */
   // The explicit length keeps the embedded NULs. The bytes 00 D8 are the unit 0xD800, a high
   // surrogate with no partner; the next case ends in half a unit.
   EXPECT_FALSE(Convert(CodeSet_Utf16leToUtf8Str, std::string("a\0\0\xd8", 4), 1, &out));
   EXPECT_FALSE(Convert(CodeSet_Utf16leToUtf8Str, std::string("a\0b", 3), 1, &out));
}

TEST_F(CodeSetTest, LenientConversionsKeepWhatConverted)
{
   std::string out;
   // The literal is split because a hex escape would otherwise take the c and d as further digits.
   // The valid text after the bad byte is lost as well.
   EXPECT_TRUE(Convert(CodeSet_Utf8ToCurrent, "ab\xff" "cd", 4, &out));
   EXPECT_EQ(out, "ab");
   setlocale(LC_ALL, "C");                /* ASCII: stops at the first é */
   EXPECT_TRUE(Convert(CodeSet_Utf8ToCurrent, kText, 4, &out));
   EXPECT_EQ(out, "h");
   EXPECT_TRUE(Convert(CodeSet_CurrentToUtf8, "ok\x80", 1, &out));
   EXPECT_EQ(out, "ok");
}

TEST_F(CodeSetTest, Utf16leToUtf8AppendsWithoutTerminator)
{
   ByteBuf db;
   ByteBuf_Init(&db);
   // The existing two bytes must survive, giving 2 + 1 + 2 = 5 bytes with no terminator counted.
   ASSERT_TRUE(ByteBuf_Append(&db, "x:", 2));
   std::string u16le("h\0\xe9\0", 4);
   EXPECT_TRUE(CodeSet_Utf16leToUtf8(u16le.data(), u16le.size(), &db));
   EXPECT_EQ(std::string((char *)ByteBuf_Get(&db), ByteBuf_GetSize(&db)),
             "x:h\xc3\xa9");
   EXPECT_FALSE(CodeSet_Utf16leToUtf8("\x00\xd8", 2, &db));
   ByteBuf_Destroy(&db);
}

} // namespace
