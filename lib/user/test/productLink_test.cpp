/* productLink_test.cpp --
 *    Product-information links: the table of ids, the parameters of the
 *    support link and their encoding.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "productLink.h"

namespace {

// Builds links by id and compares them with this base plus the number, then sets parameters and
// checks that only the link with id 8 carries them. The parameters are state shared by the whole
// process, so the test that sets them clears them before and after.
const std::string kBase = "http://www.halvex.example/info?id=";

std::string
Link(int id, Bool withParams)
{
   char *s = ProductLink_BuildUrl(id, withParams);
   std::string out = s != nullptr ? s : "<NULL>";
   free(s);
   return out;
}

std::string
Encode(const std::string &text, size_t size)
{
   // The extra last byte is a guard: it must still be '#' after the call. The returned string ends
   // at the terminator the encoder wrote.
   std::string buf(size + 1, '#');
   Url_EncodeNonAlnum(text.c_str(), &buf[0], size);
   EXPECT_EQ(buf[size], '#');           // nothing past the buffer
   return buf.c_str();
}

TEST(ProductLink, TableOfIds)
{
   const int ids[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 127, 17, 18,
                       19, 50, 128, 26, 27, 28, 33, 34, 35, 39, 40, 154, 43,
                       47, 46, 230, 131, 235, 231, 132, 236, 97, 98, 99, 100,
                       151, 152, 153 };
   int found = 0;
   for (int id = -1; id < 300; id++) {
      std::string link = Link(id, TRUE);
      if (link != "<NULL>") {
         EXPECT_EQ(link, kBase + std::to_string(id));
         found++;
      }
   }
   // The sweep finds 44 ids and the list holds 44 different ones that must all resolve, so
   // together they pin the exact set.
   EXPECT_EQ(found, 44);
   for (int id : ids) {
      EXPECT_EQ(Link(id, FALSE), kBase + std::to_string(id));
   }
   EXPECT_EQ(Link(0, TRUE), "<NULL>");
   EXPECT_EQ(Link(14, TRUE), "<NULL>");
}

TEST(ProductLink, SupportLinkCarriesTheLogFile)
{
   ProductLink_ClearParams();
   EXPECT_EQ(Link(8, TRUE), kBase + "8");
   ProductLink_SetParam(PRODUCTLINK_PARAM_LOGFILE, "/tmp/x.log");
   EXPECT_EQ(Link(8, TRUE), kBase + "8&logFile=%2ftmp%2fx%2elog");
   EXPECT_EQ(Link(8, FALSE), kBase + "8");
   EXPECT_EQ(Link(1, TRUE), kBase + "1");
   ProductLink_SetParam(PRODUCTLINK_PARAM_CORELOCATION, "a b");
   EXPECT_EQ(Link(8, TRUE),
             kBase + "8&logFile=%2ftmp%2fx%2elog&coreLocation=a%20b");
   ProductLink_SetParam(PRODUCTLINK_PARAM_LOGFILE, nullptr);
   EXPECT_EQ(Link(8, TRUE), kBase + "8&coreLocation=a%20b");
   ProductLink_ClearParams();
   EXPECT_EQ(Link(8, TRUE), kBase + "8");
}

TEST(ProductLink, EncodingNeverCutsAnEscape)
{
   EXPECT_EQ(Encode("aZ09 /._-\xff", 64), "aZ09%20%2f%2e%5f%2d%ff");
   EXPECT_EQ(Encode("", 64), "");
   EXPECT_EQ(Encode("/", 4), "");
   EXPECT_EQ(Encode("/", 5), "%2f");
   // The sizes fit a rule of five free bytes before each character, plain or escaped: after "a"
   // only four are left, so "b" is dropped. Likewise 1020 of 1024 leaves four.
   EXPECT_EQ(Encode("abc", 5), "a");
   std::string slashes(341, '/');
   std::string encoded = Encode(slashes, 1024);
   EXPECT_EQ(encoded.size(), 1020u);          // 340 escapes, the rest cut
   EXPECT_EQ(encoded.substr(1014), "%2f%2f");
}

}  // namespace
