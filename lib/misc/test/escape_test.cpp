/* escape_test.cpp --
 *    Hex escapes, CR LF folding, and shell quoting read back by /bin/sh.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "escape.h"

namespace {

/* Runs one call, then checks and frees its NUL-terminated result. */
template <typename F>
std::string
Take(F call)
{
   // The odd start value makes a call that forgets to store the length fail the terminator check
   // or the comparison.
   size_t len = 12345;
   void *buf = call(&len);
   // A fatal assertion cannot be used in a function that returns a value, hence the check followed
   // by an explicit return.
   EXPECT_NE(buf, nullptr);
   if (buf == nullptr) {
      return "<null>";
   }
   EXPECT_EQ(static_cast<char *>(buf)[len], '\0');
   // Building from the length keeps NUL bytes inside the result.
   std::string s(static_cast<char *>(buf), len);
   free(buf);
   return s;
}

std::string
Decode(char esc, const std::string &in)
{
   return Take([&](size_t *len) { return Escape_Decode(esc, in.data(), in.size(), len); });
}

TEST(Escape, EncodeFlaggedBytes)
{
   // The table is indexed by byte value. The escape character must be flagged too, or a literal
   // one followed by two hex digits would decode as something else.
   int flags[256] = {};
   flags['#'] = flags['\n'] = flags[0] = flags[0xFF] = 1;
   std::string in("a#b\n\0\xff", 6);
   EXPECT_EQ(Take([&](size_t *len) {
                return Escape_Encode('#', flags, in.data(), in.size(), len);
             }), "a#23b#0A#00#FF");
   EXPECT_EQ(Decode('#', "a#23b#0A#00#FF"), in);
   EXPECT_EQ(Decode('#', "#0a#ff"), std::string("\n\xff"));   /* either case */

   /* No out length asked for; an empty input gives an empty text. */
   char *e = static_cast<char *>(Escape_Encode('|', flags, "", 0, nullptr));
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e, "");
   free(e);
}

TEST(Escape, DecodeStateMachine)
{
   // An escape needs exactly two hex digits; anything less is copied as it stands. In "#4#41" the
   // second # is used up as the failed digit, so the 41 after it stays text. In "a|22b" the b is a
   // hex digit but comes third, so it is kept.
   struct { char esc; const char *in; std::string out; } cases[] = {
      { '#', "#4",      "#4" },        /* cut off by the end */
      { '#', "#",       "#" },
      { '#', "#G1",     "#G1" },
      { '#', "#4G",     "#4G" },
      { '#', "##41",    "##41" },      /* the second # is not a new escape */
      { '#', "#4#41",   "#4#41" },     /* nor the one breaking the second digit */
      { '#', "#41#",    "A#" },
      { '#', "x#41y#42z", "xAyBz" },
      { '%', "%2f%2F",  "//" },
      { '%', "100%",    "100%" },
      { '|', "a|22b",   "a\"b" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Decode(c.esc, c.in), c.out) << c.in;
   }
}

TEST(Escape, EncodeDecodeRoundTrip)
{
   int flags[256] = {};
   for (int c = 0; c < 32; c++) {
      flags[c] = 1;
   }
   flags['%'] = flags['"'] = flags[0x7F] = 1;
   std::mt19937 rng(11);
   for (int round = 0; round < 50; round++) {
      // Inputs are 0 to 39 random bytes, so empty text, NULs and unflagged bytes above 0x7F can
      // all occur.
      std::string in;
      for (int i = rng() % 40; i > 0; i--) {
         in += (char)rng();
      }
      std::string enc = Take([&](size_t *len) {
         return Escape_Encode('%', flags, in.data(), in.size(), len);
      });
      EXPECT_EQ(Decode('%', enc), in);
   }
}

TEST(Escape, CrLfToLf)
{
   // A CR is dropped only when an LF follows directly, and the result is not folded again:
   // "\r\r\n" becomes "\r\n", not "\n".
   struct { std::string in, out; } cases[] = {
      { "a\r\nb\r\n", "a\nb\n" },
      { "\r", "\r" },
      { "a\rb", "a\rb" },
      { "\r\r\n", "\r\n" },
      { "\n\r", "\n\r" },
      { "", "" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take([&](size_t *len) {
                   return Escape_CrLfToLf(c.in.data(), c.in.size(), len);
                }), c.out);
   }
}

TEST(Escape, ShellQuoteRoundTripsThroughSh)
{
   // A single quote cannot appear inside single quotes, so the text closes them, adds the quote in
   // double quotes and opens them again. Empty input still yields '' so that the shell sees an
   // argument.
   EXPECT_EQ(Take([](size_t *len) { return Escape_ShellQuote("a'b", 3, len); }),
             "'a'\"'\"'b'");
   EXPECT_EQ(Take([](size_t *len) { return Escape_ShellQuote("", 0, len); }), "''");

   const std::string texts[] = {
      "plain", "two words", "a'b", "''", "'", "$HOME `id` $(id)", "back\\slash",
      "dq\"uote", "new\nline", "tab\there", "*?[a]", "; rm -rf x &", "\xc3\xa9\xff",
      "-n", "%s%d",
   };
   for (const auto &t : texts) {
      std::string q = Take([&](size_t *len) {
         return Escape_ShellQuote(t.data(), t.size(), len);
      });
      // printf with a fixed '%s' prints its argument unchanged and adds no newline, so "-n",
      // "%s%d" and backslashes come back exactly as quoted. echo could interpret some of them.
      std::string cmd = "printf '%s' " + q;
      FILE *p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string got;
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
         got.append(buf, n);
      }
      // A zero status shows that the shell could parse the command, which a badly closed quote
      // would prevent.
      EXPECT_EQ(pclose(p), 0) << q;
      EXPECT_EQ(got, t) << q;
   }
}

} // namespace
