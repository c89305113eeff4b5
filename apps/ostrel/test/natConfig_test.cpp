/* natConfig_test.cpp --
 *    The configuration reader: grammar, lookups, entry and section
 *    iteration, and integer conversion with 32-bit semantics.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "nat.h"
#include "natConfig.h"
#include "natTestUtil.h"

using nattest::TempDir;
using nattest::WriteFile;

namespace {

class NatConfigTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Nat_InitSettings("ostrel");
      path_ = dir_.File("nat.conf");
      free(natConfigPath);
      natConfigPath = strdup(path_.c_str());
   }

   void Write(const std::string &text) { WriteFile(path_, text); }

   /* The looked-up value, or "<none>". */
   std::string Get(const char *section, const char *key)
   {
      char *v = NatConfig_GetString(section, key);
      std::string s = v != NULL ? v : "<none>";

      free(v);
      return s;
   }

   /* key=value pairs of the first section called name. */
   std::vector<std::string> Entries(const char *name)
   {
      std::vector<std::string> out;
      NatConfigSection *sect = NatConfig_OpenSection(name);
      char *key;
      char *value;

      if (sect == NULL) {
         return out;
      }
      while ((key = NatConfig_NextEntry(sect, &value)) != NULL) {
         out.push_back(std::string(key) + "=" + value);
         free(key);
         free(value);
      }
      NatConfig_CloseSection(sect);
      return out;
   }

   TempDir dir_;
   std::string path_;
};


TEST_F(NatConfigTest, LookupGrammar)
{
   Write("ip = 1.1.1.1\n"                       /* before any header */
         "[HOST]\n"
         "ip : 10.0.0.2/24\n"
         "Name=\"two words\" # comment\n"
         "plain = two words\n"
         "single = 'it''s'\n"
         "esc = a\\tb\\nc\\rd\\\\e\\\"f\\q\n"
         "trail = abc\\\n"
         "timeout = 30 # comment\n"
         "hash=30#s\n"
         "empty =\n"
         "#commented = 5\n"
         "timeoutX = 7\n"
         "quotedcr = \"x\r\n"
         "crlf = y\r\n"
         "[ host]\n"
         "spaced = 1\n"
         "[hostX]\n"
         "other = 1\n"
         "[host] trailing text\n"
         "late = 9\n"
         "[udp]\n"
         "a = 1\n"
         "[udp]\n"
         "timeout = 45\n");

   struct { const char *section, *key, *want; } cases[] = {
      { "host", "ip", "10.0.0.2/24" },          /* ':' separator, capitals */
      { "host", "name", "two words" },          /* quoted keeps the blank */
      { "host", "plain", "two" },               /* unquoted ends at a blank */
      { "host", "single", "it" },
      { "host", "esc", "a\tb\nc\rd\\e\"fq" },
      { "host", "trail", "abc" },               /* backslash at line end */
      { "host", "timeout", "30" },
      { "host", "hash", "30#s" },
      { "host", "empty", "" },
      { "host", "#commented", "5" },            /* only a '#' key finds it */
      { "host", "commented", "<none>" },
      { "host", "timeoutX", "7" },
      { "host", "quotedcr", "x\r" },            /* CR stays in a quoted value */
      { "host", "crlf", "y" },
      { "host", "spaced", "<none>" },           /* "[ host]" is no header */
      { "host", "other", "<none>" },            /* nor is "[hostX]" */
      { "host", "late", "9" },                  /* text after ']' ignored */
      { "udp", "timeout", "45" },               /* second section of a name */
      { "udp", "a", "1" },
      { "none", "ip", "<none>" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.want, Get(c.section, c.key)) << c.section << "/" << c.key;
   }
}


TEST_F(NatConfigTest, KeyBeforeFirstHeaderIsNeverFound)
{
   Write("ip = 1.2.3.4\n[host]\n");
   EXPECT_EQ("<none>", Get("host", "ip"));
}


TEST_F(NatConfigTest, MissingFileFindsNothing)
{
   EXPECT_EQ("<none>", Get("host", "ip"));
   EXPECT_EQ(nullptr, NatConfig_OpenSection("IncomingTCP"));
   EXPECT_EQ(42, NatConfig_GetInt("udp", "timeout", 42));
   EXPECT_EQ(nullptr, NatConfig_OpenSections());
}


TEST_F(NatConfigTest, LinesLongerThanTheBufferReadAsSeveral)
{
   /* The tail of an over-long line is read as a line of its own. */
   std::string longValue(NAT_CONFIG_LINE_SIZE - 1 - 4, 'v');  /* "x = " + v */
   Write("[host]\nx = " + longValue + "tail = 5\n");
   EXPECT_EQ(longValue, Get("host", "x"));
   EXPECT_EQ("5", Get("host", "tail"));
}


TEST_F(NatConfigTest, EntriesCoverOnlyTheFirstSection)
{
   Write("[IncomingTCP]\n"
         "  8080 = 10.0.0.5:80\n"
         "# 1 = comment\n"
         "=nokey\n"
         "noseparator\n"
         "\n"
         "8081 : \"10.0.0.6:81 x\"\n"
         "key with blanks   = v\n"
         "cr = \"q\r\n"
         "empty =\n"
         "[other]\n"
         "9 = 9\n"
         "[incomingtcp]\n"
         "8082 = 10.0.0.7:82\n");
   std::vector<std::string> want = {
      "8080=10.0.0.5:80", "8081=10.0.0.6:81 x", "key with blanks=v",
      "cr=q", "empty=",
   };
   EXPECT_EQ(want, Entries("incomingTCP"));
   EXPECT_TRUE(Entries("absent").empty());
}


TEST_F(NatConfigTest, IterationAndLookupShareTheFile)
{
   /* A lookup in the middle of an iteration does not lose its place. */
   Write("[PrivilegedTCP]\nport = 1\nport = 2\nautodetect = 1\n");
   NatConfigSection *sect = NatConfig_OpenSection("PrivilegedTCP");
   ASSERT_NE(nullptr, sect);
   char *value;
   char *key = NatConfig_NextEntry(sect, &value);
   ASSERT_NE(nullptr, key);
   EXPECT_STREQ("1", value);
   free(key);
   free(value);

   char *found = NatConfig_Lookup(sect->file, "PrivilegedTCP", "autodetect");
   EXPECT_STREQ("1", found);
   free(found);

   key = NatConfig_NextEntry(sect, NULL);
   EXPECT_STREQ("port", key);
   free(key);
   key = NatConfig_NextEntry(sect, &value);
   EXPECT_STREQ("autodetect", key);
   free(key);
   free(value);
   EXPECT_EQ(nullptr, NatConfig_NextEntry(sect, &value));
   EXPECT_EQ(-1, sect->offset);
   EXPECT_EQ(nullptr, NatConfig_NextEntry(sect, &value));
   NatConfig_CloseSection(sect);
}


TEST_F(NatConfigTest, EditsApplyToTheNextLookup)
{
   Write("[host]\nactiveftp = 1\n");
   EXPECT_EQ(1, NatConfig_GetInt("host", "activeftp", 1));
   Write("[host]\nactiveftp = 0\n");
   EXPECT_EQ(0, NatConfig_GetInt("host", "activeftp", 1));
}


TEST_F(NatConfigTest, SectionNames)
{
   Write("x = 1\n  [host] text\n[]\n[ udp ]\n[broken\n[IncomingTCP]\n");
   NatConfigSection *iter = NatConfig_OpenSections();
   ASSERT_NE(nullptr, iter);
   std::vector<std::string> names;
   char *name;
   while ((name = NatConfig_NextSection(iter)) != NULL) {
      names.push_back(name);
      free(name);
   }
   NatConfig_CloseSections(iter);
   std::vector<std::string> want = { "host", "", " udp ", "IncomingTCP" };
   EXPECT_EQ(want, names);
}


TEST_F(NatConfigTest, GetIntAsOnA32BitHost)
{
   struct { const char *text; int want; } cases[] = {
      { "30", 30 },
      { "30s", -7 },
      { "0x10", -7 },
      { "12abc", -7 },
      { "", 0 },
      { "-5", -5 },
      { "+8", 8 },
      { "\" 12\"", 12 },              /* strtoul skips leading blanks */
      { "\" \"", -7 },
      { "-", -7 },
      { "2147483647", 2147483647 },
      { "2147483648", -2147483647 - 1 },
      { "4294967295", -1 },
      { "4294967296", -1 },           /* overflow: ULONG_MAX of 32 bits */
      { "99999999999999999999999", -1 },
      { "-4294967295", 1 },
      { "-4294967296", -1 },
   };
   for (const auto &c : cases) {
      Write(std::string("[udp]\nv = ") + c.text + "\n");
      EXPECT_EQ(c.want, NatConfig_GetInt("udp", "v", -7)) << c.text;
   }
   EXPECT_EQ(-7, NatConfig_GetInt("udp", "absent", -7));
}

}  // namespace
