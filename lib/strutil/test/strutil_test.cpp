/* strutil_test.cpp --
 *    Token splitting (index left on the delimiter) and integer tokens.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "strutil.h"

namespace {

/* All tokens of str, and the index after each one. */
std::vector<std::pair<std::string, unsigned>>
Tokens(const char *str, const char *delims)
{
   // index carries over from call to call, so each pair holds a token and the offset where the
   // scan stopped after it.
   std::vector<std::pair<std::string, unsigned>> out;
   unsigned index = 0;
   char *tok;

   while ((tok = StrUtil_GetNextToken(&index, str, delims)) != NULL) {
      out.emplace_back(tok, index);
      // The token is the caller's to free; out already holds its own copy as a std::string.
      free(tok);
   }
   return out;
}

}  // namespace


TEST(StrUtilToken, SplitsAndLeavesIndexOnDelimiter)
{
   using T = std::vector<std::pair<std::string, unsigned>>;

   // Two blanks are skipped, "a" sits at offset 2 and the index stops at 3, on the comma. "b" at 4
   // ends at 5, the terminator.
   EXPECT_EQ(Tokens("  a,b", " ,"), (T{{"a", 3}, {"b", 5}}));
   EXPECT_EQ(Tokens("", " ,"), T{});
   EXPECT_EQ(Tokens(" ,, ", " ,"), T{});
   EXPECT_EQ(Tokens("word", " "), (T{{"word", 4}}));
   EXPECT_EQ(Tokens("x  yy ", " "), (T{{"x", 1}, {"yy", 5}}));
   EXPECT_EQ(Tokens("a b", ""), (T{{"a b", 3}}));   // no delimiters at all
}


TEST(StrUtilToken, ExhaustedStaysNull)
{
   // The first call leaves the index at 1, on the blank. The second skips that blank, reaches the
   // terminator at 2 and finds no token.
   const char *str = "a ";
   unsigned index = 0;
   char *tok = StrUtil_GetNextToken(&index, str, " ");

   ASSERT_NE(tok, nullptr);
   free(tok);
   EXPECT_EQ(StrUtil_GetNextToken(&index, str, " "), nullptr);
   EXPECT_EQ(index, 2u);   // never past the terminator
   EXPECT_EQ(StrUtil_GetNextToken(&index, str, " "), nullptr);
}


TEST(StrUtilInt, Conversions)
{
   struct Case {
      const char *str;
      int32 value;
      Bool valid;
   } cases[] = {
      { "12", 12, TRUE },
      { "12x", 12, FALSE },
      { "0x1F", 31, TRUE },
      { "010", 8, TRUE },
      { "-7", -7, TRUE },
      { "09", 0, FALSE },          // not octal
      { "", 0, FALSE },            // no digits is no number
      { "0x", 0, FALSE },
      { "2147483647", INT32_MAX, TRUE },
      { "-2147483648", INT32_MIN, TRUE },
      // Beyond 32 bits: clamped as a 32-bit strtol gives them, not valid.
      { "2147483648", INT32_MAX, FALSE },
      { "4294967296", INT32_MAX, FALSE },
      { "-2147483649", INT32_MIN, FALSE },
      { "99999999999999999999", INT32_MAX, FALSE },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.str);
      // 2 is neither TRUE nor FALSE, so a conversion that forgets to set valid fails the
      // comparison below.
      Bool valid = 2;
      EXPECT_EQ(StrUtil_StrToInt(&valid, c.str), c.value);
      EXPECT_EQ(valid, c.valid);
   }
}


TEST(StrUtilInt, NextIntToken)
{
   const char *str = " 12x,0x1F 010";
   unsigned index = 0;
   Bool valid = 2;

   // The bad token still yields its leading digits, 12, and is consumed whole, "x" included; the
   // next call therefore starts at the comma and reads 0x1F.
   EXPECT_EQ(StrUtil_GetNextIntToken(&valid, &index, str, " ,"), 12);
   EXPECT_FALSE(valid);
   EXPECT_EQ(StrUtil_GetNextIntToken(&valid, &index, str, " ,"), 31);
   EXPECT_TRUE(valid);
   EXPECT_EQ(StrUtil_GetNextIntToken(&valid, &index, str, " ,"), 8);
   EXPECT_TRUE(valid);
   // Set by hand so that the FALSE below has to come from the call that runs out of tokens.
   valid = TRUE;
   EXPECT_EQ(StrUtil_GetNextIntToken(&valid, &index, str, " ,"), 0);
   EXPECT_FALSE(valid);
}
