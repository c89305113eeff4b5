/* convert_test.cpp --
 *    Number parsing and formatting, XML escaping and Base64.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/IOLib.h"
#include "vmaTestUtil.h"

using namespace vma;
using vmatest::Catch;
using vmatest::Str;

namespace {

int
ParseIntText(const std::string &s)
{
   return ParseInt(s.c_str(), (int)s.size());
}

} // namespace

TEST(VmaParse, IntAndHexAccepted)
{
   struct { const char *text; int dec; } dec[] = {
      {"42\n", 42}, {"", 0}, {"   ", 0}, {"  -17 \t\r\n", -17}, {"+5", 5},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
   };
   for (auto &c : dec) {
      EXPECT_EQ(ParseIntText(c.text), c.dec) << c.text;
   }
   EXPECT_EQ(ParseHex("ff", 2), 255);
   EXPECT_EQ(ParseHex("0XfF ", 5), 255);
   EXPECT_EQ(ParseHex("-10", 3), -16);
   EXPECT_EQ(ParseHex("7fffffff", 8), 0x7fffffff);
}

TEST(VmaParse, IntAndHexErrors)
{
   auto e = Catch<NumberFormatException>([] { ParseIntText("42x"); });
   ASSERT_TRUE(e);
   EXPECT_EQ(dynamic_cast<NumberRangeException *>(e.get()), nullptr);
   EXPECT_STREQ(e->GetMessage(), "x");

   e = Catch<NumberFormatException>([] { ParseIntText("12 3"); });
   ASSERT_TRUE(e);
   EXPECT_STREQ(e->GetMessage(), " 3");

   e = Catch<NumberFormatException>([] { ParseHex("0x", 2); });
   ASSERT_TRUE(e);
   EXPECT_STREQ(e->GetMessage(), "x");

   /* Only the counted text is looked at: the 9 after it is not read. */
   EXPECT_EQ(ParseInt("129", 2), 12);

   for (const char *big : {"2147483648", "-2147483649", "99999999999999999999"}) {
      auto r = Catch<NumberRangeException>([&] { ParseIntText(big); });
      ASSERT_TRUE(r) << big;
      EXPECT_STREQ(r->GetMessage(), "") << big;
   }
   auto r = Catch<NumberRangeException>([] { ParseHex("100000000", 9); });
   EXPECT_TRUE(r);

   /* A range error left by an unrelated call does not leak into a parse. */
   errno = ERANGE;
   EXPECT_EQ(ParseIntText("7"), 7);
}

TEST(VmaParse, Int64AndHex64)
{
   EXPECT_EQ(ParseInt64("-12", 3), -12);
   EXPECT_EQ(ParseInt64("+9223372036854775807", 20), INT64_MAX);
   EXPECT_EQ(ParseInt64("", 0), 0);
   EXPECT_EQ(ParseInt64("-", 1), 0);
   /* No overflow check: 2^64 + 1 wraps to 1. */
   EXPECT_EQ(ParseInt64("18446744073709551617", 20), 1);

   EXPECT_EQ(ParseHex64("0xff", 4), 255u);
   EXPECT_EQ(ParseHex64("FFFFFFFFFFFFFFFF", 16), UINT64_MAX);
   EXPECT_EQ(ParseHex64("", 0), 0u);
   EXPECT_EQ(ParseHex64("0", 1), 0u);

   struct { const char *text; const char *rest; bool hex; } bad[] = {
      {" 12", " 12", false}, {"12 ", " ", false}, {"1-2", "-2", false},
      {"0x", "x", true}, {"0X10", "X10", true}, {"12g4", "g4", true},
   };
   for (auto &c : bad) {
      auto e = Catch<NumberFormatException>([&] {
         if (c.hex) {
            ParseHex64(c.text, (int)strlen(c.text));
         } else {
            ParseInt64(c.text, (int)strlen(c.text));
         }
      });
      ASSERT_TRUE(e) << c.text;
      EXPECT_STREQ(e->GetMessage(), c.rest) << c.text;
   }
}

TEST(VmaFormat, Numbers)
{
   StringRef out;
   IntToString(-2147483647 - 1, out);
   EXPECT_EQ(Str(out), "-2147483648");
   EXPECT_TRUE(out.IsOwned());
   UIntToString(4294967295u, out);
   EXPECT_EQ(Str(out), "4294967295");
   Int64ToString(INT64_MIN, out);
   EXPECT_EQ(Str(out), "-9223372036854775808");
   HexToString(0xab, out);
   EXPECT_EQ(Str(out), "000000ab");
   Hex64ToString(0x1234, out);
   EXPECT_EQ(Str(out), "0000000000001234");
   FloatToString(1.5f, out);
   EXPECT_EQ(Str(out), "1.500000");
   FloatToString(-3.4028235e38f, out);
   EXPECT_EQ(out.Length(), 47);
}

TEST(VmaFormat, IdentityString)
{
   int object;
   StringRef out, address;
   IdentityString(&object, "Thing", out);
   PointerToString(&object, address);
   EXPECT_EQ(Str(out), "Thing@" + Str(address));
   char expected[32];
   snprintf(expected, sizeof expected, "%8p", (void *)&object);
   EXPECT_EQ(Str(address), expected);
}

TEST(VmaEscape, ControlAndMarkup)
{
   const char text[] = "a<b&\"c\"\x01";
   StringRef in(StringRef::BORROWED, text, (int)sizeof text - 1);
   StringRef out;
   EscapeString(in, out);
   EXPECT_EQ(Str(out), "a&lt;b&amp;&quot;c&quot;%01");
   EXPECT_TRUE(out.IsOwned());

   const char more[] = "'>\t\n\r\x1f\x7f\xe9%";
   StringRef in2(StringRef::BORROWED, more, (int)sizeof more - 1);
   EscapeString(in2, out);
   EXPECT_EQ(Str(out), "&apos;&gt;\t\n\r%1f\x7f\xe9%");

   /* A NUL byte inside the counted text is a control byte too. */
   StringRef withNul(StringRef::BORROWED, "a\0b", 3);
   vmatest::RecordingWriter w;
   EscapeText(&w, withNul);
   EXPECT_EQ(w.data, "a%00b");

   StringRef empty;
   EscapeString(empty, out);
   EXPECT_EQ(out.Length(), 0);
}

TEST(VmaBase64, EncodeGolden)
{
   struct { const char *in; const char *out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff", "/w=="}, {"\xfb\xff\xbf", "+/+/"},
   };
   for (auto &c : cases) {
      int n = (int)strlen(c.in);
      int needed = -1;
      Base64Encode(c.in, n, nullptr, needed);
      EXPECT_EQ(needed, (int)strlen(c.out)) << c.in;
      char buf[32];
      memset(buf, '#', sizeof buf);
      int len = needed;
      Base64Encode(c.in, n, buf, len);
      EXPECT_EQ(std::string(buf, len), c.out);
      EXPECT_EQ(buf[len], '#');   /* no NUL written */
   }
}

TEST(VmaBase64, DecodeGoldenAndErrors)
{
   struct { const char *in; const char *out; int outLen; } cases[] = {
      {"", "", 0}, {"Zg==", "f", 1}, {"Zm8=", "fo", 2}, {"Zm9vYmFy", "foobar", 6},
      {"/w==", "\xff", 1}, {"+/+/", "\xfb\xff\xbf", 3},
   };
   for (auto &c : cases) {
      int n = (int)strlen(c.in);
      int needed = -1;
      Base64Decode(c.in, n, nullptr, needed);
      EXPECT_EQ(needed, n / 4 * 3);
      unsigned char buf[16];
      int len = needed;
      Base64Decode(c.in, n, buf, len);
      EXPECT_EQ(len, c.outLen) << c.in;
      EXPECT_EQ(std::string((char *)buf, len), std::string(c.out, c.outLen));
   }

   struct { const char *in; int len; int target; const char *message; } bad[] = {
      {"Zg=", 3, 16, "sourceLen not a multiple of 4"},
      {"Zm9v", 4, 2, "target buffer too small"},
      {"Z=9v", 4, 16, "bad character"},       /* "=" as the second character */
      {"Zg==Zm9v", 8, 16, "bad character"},   /* "=" before the last group */
      {"Zm9\0", 4, 16, "bad character"},
      {"Zm-v", 4, 16, "bad character"},
   };
   for (auto &c : bad) {
      unsigned char buf[16];
      int len = c.target;
      auto e = Catch<RuntimeException>([&] { Base64Decode(c.in, c.len, buf, len); });
      ASSERT_TRUE(e) << c.in;
      EXPECT_STREQ(e->GetMessage(), c.message) << c.in;
   }

   char small[3];
   int len = 3;
   auto e = Catch<RuntimeException>([&] { Base64Encode("abcd", 4, small, len); });
   ASSERT_TRUE(e);
   EXPECT_STREQ(e->GetMessage(), "target buffer too small");
}

/* A bad character in a later group leaves the earlier groups decoded;
 * a check before the loop writes nothing. */
TEST(VmaBase64, PartialDecodeOnLateError)
{
   unsigned char buf[6];
   memset(buf, 0xAA, sizeof buf);
   int len = 6;
   auto e = Catch<RuntimeException>([&] { Base64Decode("Zm9v!!!!", 8, buf, len); });
   ASSERT_TRUE(e);
   EXPECT_EQ(std::string((char *)buf, 3), "foo");

   memset(buf, 0xAA, sizeof buf);
   len = 2;
   e = Catch<RuntimeException>([&] { Base64Decode("Zm9v", 4, buf, len); });
   ASSERT_TRUE(e);
   EXPECT_EQ(buf[0], 0xAA);
}
