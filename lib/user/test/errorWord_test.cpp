/* errorWord_test.cpp --
 *    The packed error word helpers.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include "errorWord.h"

namespace {

TEST(ErrorWord, Table)
{
   struct Case {
      const char *what;
      ErrorWord word;
      ErrorWord expected;
   } cases[] = {
      { "Make(0, 0)", ErrorWord_Make(0, 0), 0 },
      { "Make(5, 3)", ErrorWord_Make(5, 3), 0x35 },
      { "Make(2, 13)", ErrorWord_Make(2, 13), 0xD02 },
      { "Make(3, 5)", ErrorWord_Make(3, 5), 7 },
      { "Make(7, 0)", ErrorWord_Make(7, 0), 7 },
      { "FromErrno(0)", ErrorWord_FromErrno(0), 0 },
      { "FromErrno(28)", ErrorWord_FromErrno(28), 0x1C02 },
      { "FromFileIO(0)", ErrorWord_FromFileIO(0), 0 },
      { "FromFileIO(1)", ErrorWord_FromFileIO(1), 0x13 },
      { "FromFileIO(5)", ErrorWord_FromFileIO(5), 7 },
      { "FromFileIO(10)", ErrorWord_FromFileIO(10), 0xA3 },
      { "FromFileIO(99)", ErrorWord_FromFileIO(99), 0x633 },
   };

   for (const Case &c : cases) {
      EXPECT_EQ(c.word, c.expected) << c.what;
   }
   EXPECT_TRUE(ERRORWORD_IS_SUCCESS(ErrorWord_FromErrno(0)));
   EXPECT_FALSE(ERRORWORD_IS_SUCCESS(ErrorWord_Make(5, 0)));
}

TEST(ErrorWord, GenericFileErrorReadsErrnoNow)
{
   errno = 13;
   EXPECT_EQ(ErrorWord_FromFileIO(2), 0xD02u);
   errno = 0;
   EXPECT_EQ(ErrorWord_FromFileIO(2), 0u);
}

}  // namespace
