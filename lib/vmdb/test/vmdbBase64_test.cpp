/* vmdbBase64_test.cpp --
 *    The database's Base64 coder: length-or--1 results and buffer rules.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "vmdbBase64.h"

namespace {

// Gives string literals the unsigned type the encoder takes. Nothing is copied, so the length is
// passed separately and a byte such as "\x01" goes in unchanged.
const uint8 *
U(const char *s)
{
   return reinterpret_cast<const uint8 *>(s);
}

TEST(VmdbBase64, Encode)
{
   // Here size is the room in buf and res the expected return. The room must cover the NUL too:
   // one input byte makes four characters, so size 4 fails and 5 returns 4. Empty input still
   // needs one byte.
   struct { const char *in; size_t len; size_t size; ssize_t res; const char *text; } cases[] = {
      { "",     0, 0, -1, nullptr },
      { "",     0, 1, 0,  "" },
      { "\x01", 1, 4, -1, nullptr },
      { "\x01", 1, 5, 4,  "AQ==" },
      { "ab",   2, 5, 4,  "YWI=" },
      { "abc",  3, 5, 4,  "YWJj" },
      { "abcd", 4, 9, 8,  "YWJjZA==" },
   };
   for (const auto &c : cases) {
      char buf[16];
      EXPECT_EQ(VmdbBase64_Encode(U(c.in), c.len, buf, c.size), c.res) << c.in;
      if (c.res >= 0) {
         EXPECT_STREQ(buf, c.text);
      }
   }

   /* No room for the second group: the first stays written. */
   char buf[8];
   // The filler shows which bytes the failing call left alone; the check below takes a counted
   // string because no NUL is written.
   memset(buf, '*', sizeof buf);
   EXPECT_EQ(VmdbBase64_Encode(U("abcd"), 4, buf, 7), -1);
   EXPECT_EQ(std::string(buf, 7), "YWJj***");
   /* Both groups fit but not the NUL. */
   EXPECT_EQ(VmdbBase64_Encode(U("abcd"), 4, buf, 8), -1);
}

TEST(VmdbBase64, Decode)
{
   // Here size is the output room. Blanks are skipped, and padding ends the text: "YWI=YWJj"
   // yields only "ab", and a bad character after the "=" is not an error.
   struct { const char *text; size_t size; ssize_t res; std::string bytes; } cases[] = {
      { "AQID",      3, 3,  "\x01\x02\x03" },
      { "AQID",      2, -1, "" },
      { "AQ ID",     3, 3,  "\x01\x02\x03" },
      { "AQ*D",      3, -1, "" },
      { "YWI=YWJj",  8, 2,  "ab" },
      { "YWI=*",     8, 2,  "ab" },
      { "",          0, 0,  "" },
      { "A",         0, -1, "" },
   };
   for (const auto &c : cases) {
      uint8 buf[16];
      EXPECT_EQ(VmdbBase64_Decode(c.text, buf, c.size), c.res) << c.text;
      if (c.res >= 0) {
         EXPECT_EQ(std::string((char *)buf, (size_t)c.res), c.bytes);
      }
   }
}

/* The database's coder must speak exactly the text of the general one. */
TEST(VmdbBase64, MatchesGeneralCoder)
{
   // The fixed seed makes a failure repeatable, and lengths 0 to 49 cover each remainder modulo 3,
   // hence each form of padding.
   std::mt19937 rng(5);
   for (size_t len = 0; len < 50; len++) {
      std::vector<uint8> data(len);
      for (auto &b : data) {
         b = (uint8)rng();
      }
      size_t need = Base64_EncodedLength(data.data(), len);
      std::vector<char> a(need), b(need);
      size_t alen;
      ASSERT_TRUE(Base64_Encode(data.data(), len, a.data(), need, &alen));
      ASSERT_EQ(VmdbBase64_Encode(data.data(), len, b.data(), need), (ssize_t)alen);
      EXPECT_STREQ(a.data(), b.data());

      std::vector<uint8> back(len);
      // The output vector has exactly len bytes, so decoding must not ask for spare room.
      ASSERT_EQ(VmdbBase64_Decode(b.data(), back.data(), len), (ssize_t)len);
      EXPECT_EQ(back, data);
   }
}

} // namespace
