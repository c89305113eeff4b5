/* base64_test.cpp --
 *    Base64 buffer rules, decoding rules, and agreement with coreutils.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "test/twTempDir.h"

namespace {

// Checks the encoder and decoder against tables of edge cases, exactly sized heap buffers, random
// round trips and the base64 program. The tables pass string literals through U to get the byte
// pointer the encoder takes. Only the comparison with the external program touches the disk: it
// writes a data file, has ReadCommand capture what the program prints, and feeds the wrapped form
// back to the decoder.
const uint8 *
U(const char *s)
{
   return reinterpret_cast<const uint8 *>(s);
}

// The exit status of the command is dropped and a failed popen gives an empty string, so either
// failure shows up only as a mismatch in the caller's comparison.
std::string
ReadCommand(const std::string &cmd)
{
   FILE *p = popen(cmd.c_str(), "r");
   std::string out;
   if (p == nullptr) {
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   pclose(p);
   return out;
}

TEST(Base64, EncodeBufferRule)
{
   // The size must cover the text and its NUL: "abc" makes 4 characters, so 4 is refused and 5 is
   // enough, while "abcd" needs 8 + 1 = 9.
   struct { const char *in; size_t len; size_t size; Bool ok; const char *text; } cases[] = {
      { "",    0, 0, FALSE, nullptr },
      { "",    0, 1, TRUE,  "" },
      { "\x01", 1, 4, FALSE, nullptr },
      { "\x01", 1, 5, TRUE,  "AQ==" },
      { "ab",  2, 5, TRUE,  "YWI=" },
      { "abc", 3, 4, FALSE, nullptr },
      { "abc", 3, 5, TRUE,  "YWJj" },
      { "abcd", 4, 9, TRUE, "YWJjZA==" },
   };
   for (const auto &c : cases) {
      char buf[16];
      // The filler makes a stray write visible when the call fails, and the 99 in len proves that
      // the 0 expected afterwards was stored by the call.
      memset(buf, '*', sizeof buf);
      size_t len = 99;
      EXPECT_EQ(Base64_Encode(U(c.in), c.len, buf, c.size, &len), c.ok) << c.in;
      if (c.ok) {
         EXPECT_STREQ(buf, c.text);
         EXPECT_EQ(len, strlen(c.text));
         EXPECT_EQ(Base64_EncodedLength(U(c.in), c.len), strlen(c.text) + 1);
      } else {
         EXPECT_EQ(len, 0u);
         EXPECT_EQ(buf[0], '*');            /* untouched */
      }
   }
}

TEST(Base64, DecodeRules)
{
   // Here size is the room for decoded bytes, with no terminator: "AQID" fits in 3. White space
   // may stand anywhere, but other foreign characters fail unless a "=" came first. "YWJjZA"
   // carries 6 * 6 = 36 bits, which is 4 bytes with 4 bits dropped, so 3 is too small.
   struct { const char *text; size_t size; Bool ok; std::string bytes; } cases[] = {
      { "AQID",           3, TRUE,  "\x01\x02\x03" },
      { "AQID",           2, FALSE, "" },
      { "AQ ID",          3, TRUE,  "\x01\x02\x03" },
      { " YW\nJj\r\n\tZA==\n", 8, TRUE, "abcd" },
      { "YWI=YWJj",       8, TRUE,  "ab" },        /* stops at the first "=" */
      { "YWI=*garbage",   8, TRUE,  "ab" },
      { "YW*J",           8, FALSE, "" },
      { "YWJj-",          8, FALSE, "" },
      { "",               0, TRUE,  "" },
      { "Q",              8, TRUE,  "" },          /* leftover bits dropped */
      { "YWJjZA",         4, TRUE,  "abcd" },      /* unpadded */
      { "YWJjZA",         3, FALSE, "" },
   };
   for (const auto &c : cases) {
      uint8 buf[16];
      size_t len = 99;
      EXPECT_EQ(Base64_Decode(c.text, buf, c.size, &len), c.ok) << c.text;
      if (c.ok) {
         // The buffer has no NUL after the bytes, so the string must be built from len.
         EXPECT_EQ(std::string((char *)buf, len), c.bytes) << c.text;
      }
   }
}

/* Exactly sized heap copies let ASan catch any read past the NUL or
 * write past the buffer. */
TEST(Base64, DecodeNeverOverrunsBadInput)
{
   const char *bad[] = { "=", "====", "A", "AB", "ABC", "A=BC", "AB\xff", "\x80", "ABCD\x01" };
   for (const char *t : bad) {
      size_t n = strlen(t);
      // Copying n + 1 characters makes the NUL the last byte of the block, so reading one further
      // leaves the allocation.
      std::vector<char> text(t, t + n + 1);
      for (size_t size = 0; size <= 3; size++) {
         std::vector<uint8> out(size);
         size_t len;
         // The result is ignored on purpose, since some of these inputs decode and others do not;
         // only the memory accesses matter.
         Base64_Decode(text.data(), out.data(), size, &len);
      }
   }
}

TEST(Base64, Lengths)
{
   // The expected values fit three bytes for each whole group of four, less one for each trailing
   // "=": 8 / 4 * 3 - 2 = 4.
   EXPECT_EQ(Base64_DecodedLength("YWJjZA==", 8), 4u);
   EXPECT_EQ(Base64_DecodedLength("YWI=", 4), 2u);
   EXPECT_EQ(Base64_DecodedLength("YWJj", 4), 3u);
   EXPECT_EQ(Base64_DecodedLength("YWJj", 3), 0u);     /* only characters inside count */
   EXPECT_EQ(Base64_DecodedLength("==", 2), 0u);       /* never below 0 */
   EXPECT_EQ(Base64_DecodedLength("", 0), 0u);
   // The data pointer may be null because the result depends on the count alone; it includes the
   // NUL, so 4 bytes give 8 + 1 = 9.
   EXPECT_EQ(Base64_EncodedLength(nullptr, 0), 1u);
   EXPECT_EQ(Base64_EncodedLength(nullptr, 4), 9u);

   // Validity is stricter than decoding, as a space is refused here but skipped by Base64_Decode.
   // The length need not be a multiple of four, and nothing past it is looked at.
   EXPECT_TRUE(Base64_IsValid("", 0));
   EXPECT_TRUE(Base64_IsValid("Ab9+/==", 7));
   EXPECT_FALSE(Base64_IsValid("Ab 9", 4));
   EXPECT_FALSE(Base64_IsValid("Ab*", 3));
   EXPECT_TRUE(Base64_IsValid("Ab*", 2));
}

TEST(Base64, AllocRoundTrip)
{
   std::mt19937 rng(42);
   // The lengths run through every remainder modulo 3, and length 0 must still give non-null
   // blocks in both directions, which the caller frees.
   for (size_t len = 0; len < 70; len++) {
      std::vector<uint8> data(len);
      for (auto &b : data) {
         b = (uint8)rng();
      }
      char *text = nullptr;
      ASSERT_TRUE(Base64_EncodeAlloc(data.data(), len, &text));
      ASSERT_NE(text, nullptr);
      uint8 *back = nullptr;
      size_t n = 99;
      ASSERT_TRUE(Base64_DecodeAlloc(text, &back, &n)) << text;
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(std::vector<uint8>(back, back + n), data);
      free(back);
      free(text);
   }

   // Starting from a junk pointer and a junk count shows that a failed call clears both outputs.
   uint8 *out = (uint8 *)1;
   size_t n = 99;
   EXPECT_FALSE(Base64_DecodeAlloc("YW*J", &out, &n));
   EXPECT_EQ(out, nullptr);
   EXPECT_EQ(n, 0u);
   /* Unpadded text needs more than the length rule allows. */
   EXPECT_FALSE(Base64_DecodeAlloc("YWJjZA", &out, &n));
   // Six characters hold one whole group, so the length rule gives 3 bytes while the text decodes
   // to 4.
   EXPECT_EQ(out, nullptr);
}

TEST(Base64, AgreesWithCoreutils)
{
   // mkdtemp replaces the X characters in place, so dir points into dirText, which must stay alive
   // and unchanged until the directory is removed.
   std::string dirText = twtest::TempRoot() + "/b64testXXXXXX";
   char *dir = &dirText[0];
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string path = std::string(dir) + "/data";
   std::mt19937 rng(99);
   // 57 bytes encode to exactly 76 characters, one full output line; 58 bytes are the first length
   // to spill onto a second.
   for (size_t len : { 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u }) {
      std::vector<uint8> data(len);
      for (auto &b : data) {
         b = (uint8)rng();
      }
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(data.data(), 1, len, f);
      fclose(f);

      char *text;
      ASSERT_TRUE(Base64_EncodeAlloc(data.data(), len, &text));
      // With -w0 the program adds no line ends, not even a final one, so the outputs must match
      // byte for byte.
      EXPECT_EQ(ReadCommand("base64 -w0 '" + path + "'"), text) << len;
      free(text);

      /* coreutils wraps at 76 columns; the decoder skips the line ends. */
      std::string wrapped = ReadCommand("base64 '" + path + "'");
      std::vector<uint8> back(len);
      size_t n;
      ASSERT_TRUE(Base64_Decode(wrapped.c_str(), back.data(), len, &n)) << len;
      EXPECT_EQ(n, len);
      EXPECT_EQ(back, data);
   }
   unlink(path.c_str());
   twtest::RemoveTree(dir);
}

} // namespace
