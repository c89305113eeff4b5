/* Object files: open, edit, escape, lay out, save, delete and lock. */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "anvaraFile.h"
#include "vma/Node.h"
#include "test/twTempDir.h"

namespace {

// Gives each test a private temporary directory, made in SetUp and removed with all its contents
// in TearDown, so tests can reuse short file names without meeting each other's files. The helpers
// check with EXPECT and carry on after a failure, so a test that needs the object they return has
// to check the pointer itself.
class AnvaraFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp replaces the six X characters in place, so the template must be a writable buffer
      // and the X's must stay at its end.
      std::string patternText = twtest::TempRoot() + "/anvaraFileTest-XXXXXX";
      char *pattern = &patternText[0];
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir = pattern;
   }
   void TearDown() override
   {
      // The single quotes keep a temp root with spaces in one piece; a root that itself holds a
      // single quote would break the command.
      std::string command = "rm -rf '" + dir + "'";
      EXPECT_EQ(0, system(command.c_str()));
   }

   std::string Path(const char *name) const { return dir + "/" + name; }

   // Replaces the contents of an existing file without changing its mode, which the link test
   // relies on. The stream closes on return, so the bytes are there for the next open. Parent
   // directories are not created.
   void Write(const std::string &path, const std::string &bytes) const
   {
      std::ofstream out(path, std::ios::binary);
      out << bytes;
   }

   // A path that cannot be opened reads as an empty string, just like an empty file. Binary mode
   // keeps carriage returns and line feeds exactly as stored.
   static std::string Read(const std::string &path)
   {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   /* A file whose kind element holds body, opened. */
   AnvaraObjectFile *OpenWith(const std::string &body, AnvaraFileNode **kind)
   {
      std::string path = Path("f.hvxf");
      Write(path, "<Anvara version=\"1\">\n<VMTeam>" + body + "</VMTeam></Anvara>");
      AnvaraObjectFile *file = nullptr;
      EXPECT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &file, nullptr));
      // The null parent stands for the root element. Asking for "vmteam" when the file says VMTeam
      // makes every caller depend on names matching without regard to case.
      EXPECT_EQ(0u, AnvaraFile_GetGroup(file, nullptr, "vmteam", 0, kind));
      return file;
   }

   /* The bytes the file would be saved as. */
   std::string Saved(AnvaraObjectFile *file)
   {
      // This is a real save over the object's own path, not a preview, so the object must have a
      // path and the file on disk changes with each call.
      EXPECT_EQ(0u, AnvaraFile_Save(file));
      return Read(AnvaraFile_GetPath(file));
   }

   std::string dir;
};


// Judges well-formedness with an independent parser. It needs xmllint on the search path: a
// missing tool gives a nonzero status too, and so counts as a rejection.
bool
XmllintAccepts(const std::string &path)
{
   std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
   return system(command.c_str()) == 0;
}


/* A new team's tree as the team code builds it. */
void
BuildTeam(AnvaraObjectFile *file, const char *id)
{
   // An ASSERT that fails here returns from this helper alone; the calling test goes on with a
   // partly built tree.
   AnvaraFileNode *team, *meta, *group;
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VMTeam", -1, &team));
   ASSERT_EQ(0u, AnvaraFile_SetString(file, team, "VMTeamId", -1, id));
   ASSERT_EQ(0u, AnvaraFile_GetOrAddGroup(file, team, "ClientMetaData", &meta));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, meta, "clientMetaDataAttributes", -1, &group));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, meta, "HistoryEventList", -1, nullptr));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, team, "NetworkList", -1, nullptr));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, team, "VMList", -1, nullptr));
}


// Follows one team file from creation through the exact saved bytes to reading it back. In those
// bytes a line feed stands before each added element and none before a closing tag, so an empty
// group is written as a short tag and the last child is followed directly by its parent's end tag.
TEST_F(AnvaraFileTest, NewTeamFileBytes)
{
   std::string path = Path("sub/dir/team.hvtm");
   AnvaraObjectFile *file = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_TEAM, &file));
   /* Created at once, empty, with its directories. */
   EXPECT_EQ("", Read(path));
   BuildTeam(file, "52 1f-0a");
   ASSERT_EQ(0u, AnvaraFile_Save(file));
   EXPECT_EQ("<Anvara version=\"1\">\n"
             "<VMTeam>\n"
             "<VMTeamId type=\"string\">52 1f-0a</VMTeamId>\n"
             "<ClientMetaData>\n"
             "<clientMetaDataAttributes/>\n"
             "<HistoryEventList/></ClientMetaData>\n"
             "<NetworkList/>\n"
             "<VMList/></VMTeam></Anvara>",
             Read(path));
   EXPECT_TRUE(XmllintAccepts(path));
   struct stat st;
   ASSERT_EQ(0, stat(path.c_str(), &st));
   // A newly created file is readable and writable by its owner alone, and saving keeps it that
   // way.
   EXPECT_EQ(0600u, st.st_mode & 0777);
   AnvaraFile_Release(file);

   int type = 0;
   ASSERT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &file, &type));
   EXPECT_EQ(ANVARA_FILE_TYPE_TEAM, type);
   char *id = nullptr;
   AnvaraFileNode *team;
   ASSERT_EQ(0u, AnvaraFile_GetGroup(file, nullptr, "VMTeam", 0, &team));
   // The element was added as VMTeamId, so this lookup also covers matching that ignores case. The
   // returned text belongs to the caller, who frees it.
   ASSERT_EQ(0u, AnvaraFile_GetString(file, team, "vmteamid", 0, &id));
   EXPECT_STREQ("52 1f-0a", id);
   free(id);
   AnvaraFile_Release(file);

   /* A path that holds a file already. */
   EXPECT_EQ(16u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_TEAM, &file));
   // The pointer still held the released object before the failed call, so null here shows that a
   // failure overwrites the result.
   EXPECT_EQ(nullptr, file);
   // The null result pointer is what earns the 3: a null path alone is accepted, as the save test
   // shows when it creates an object without one.
   EXPECT_EQ(3u, AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_TEAM, nullptr));
}


TEST_F(AnvaraFileTest, OpenCases)
{
   // Each row pairs a file's text with the expected result, type and version. A missing version
   // attribute counts as 1, and 0 is accepted. The number is compared by value, so "01" passes as
   // 1, but a leading space, an empty value or anything above 1 fails. The type comes from the
   // first child with a known name: with Other, Batch and VM in that order, Other is passed over
   // and Batch gives 9.
   const struct {
      const char *text;
      AnvaraError code;
      int type;
      int version;
   } cases[] = {
      { "<anvara version=\"1\"><vmteam/></anvara>", 0, 5, 1 },
      { "<Anvara><VM/></Anvara>", 0, 4, 1 },
      { "<Anvara version=\"0\"><VMScript/></Anvara>", 0, 7, 0 },
      { "<Anvara version=\"2\"><VM/></Anvara>", 2002, 0, 0 },
      { "<Anvara version=\"x\"><VM/></Anvara>", 2002, 0, 0 },
      { "<Anvara version=\"01\"><VM/></Anvara>", 0, 4, 1 },
      { "<Anvara version=\"10\"><VM/></Anvara>", 2002, 0, 0 },
      { "<Anvara version=\" 1\"><VM/></Anvara>", 2002, 0, 0 },
      { "<Anvara version=\"\"><VM/></Anvara>", 2002, 0, 0 },
      { "<Anvara>\n<Other/>\n<Batch/>\n<VM/></Anvara>", 0, 9, 1 },
      { "<Anvara><Other/></Anvara>", 2002, 0, 0 },
      { "<Other/>", 2002, 0, 0 },
      { "<?xml version=\"1.0\"?><!-- c --><Anvara><VM/></Anvara>", 0, 4, 1 },
      { "", 2002, 0, 0 },
      { "<Anvara><VM>", 2002, 0, 0 },
      { "<Anvara><VM></Anvara>", 2002, 0, 0 },
   };
   std::string path = Path("o.hvxf");
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      Write(path, c.text);
      // Starts as a non-null dummy so that a failed open must store null itself. If it did not,
      // the release at the end of the loop would get this bogus address.
      AnvaraObjectFile *file = reinterpret_cast<AnvaraObjectFile *>(1);
      int type = -1;
      EXPECT_EQ(c.code, AnvaraFile_Open(nullptr, path.c_str(), &file, &type));
      if (c.code == 0) {
         EXPECT_EQ(c.type, type);
         EXPECT_EQ(c.version, AnvaraFile_GetVersion(file));
      } else {
         EXPECT_EQ(nullptr, file);
      }
      // Runs for failed rows as well, so release has to accept null.
      AnvaraFile_Release(file);
      // Opening must not rewrite the file, whether it succeeds or fails.
      EXPECT_EQ(c.text, Read(path));
   }
   AnvaraObjectFile *file;
   EXPECT_EQ(6u, AnvaraFile_Open(nullptr, Path("missing").c_str(), &file, nullptr));
   EXPECT_EQ(3u, AnvaraFile_Open(nullptr, nullptr, &file, nullptr));
   EXPECT_EQ(3u, AnvaraFile_Open(nullptr, path.c_str(), nullptr, nullptr));
}


// Feeds the reader broken input in two ways: first every proper prefix of a good document, from
// zero bytes up to one short of the whole, then 40 files of random noise behind a random prefix.
// Each must fail with a known code, a null result and the file untouched.
TEST_F(AnvaraFileTest, DamagedFilesFailWithoutChange)
{
   const std::string good = "<Anvara version=\"1\">\n<VMTeam>\n<A type=\"string\">x&#x3C;y</A>"
                            "\n<G>\n<N type=\"integer\">12</N></G></VMTeam></Anvara>";
   std::string path = Path("d.hvxf");
   // A fixed seed gives the same noise on each run with the same C library, so the cut number in a
   // failure message is enough to find the input again.
   srand(94);
   for (size_t cut = 0; cut < good.size() + 40; cut++) {
      std::string bytes;
      if (cut < good.size()) {
         bytes = good.substr(0, cut);
      } else {
         for (int i = 0; i < 64; i++) {
            bytes += (char)(rand() % 256);
         }
         // The prefix goes in front of the 64 random bytes and is shorter than the whole document,
         // possibly empty, so the parser meets the noise at varying depths.
         bytes.insert(0, good.substr(0, rand() % good.size()));
      }
      Write(path, bytes);
      AnvaraObjectFile *file = nullptr;
      AnvaraError err = AnvaraFile_Open(nullptr, path.c_str(), &file, nullptr);
      EXPECT_TRUE(err == 2002 || err == 9 || err == 6) << err << " at " << cut;
      EXPECT_EQ(nullptr, file);
      EXPECT_EQ(bytes, Read(path));
   }
   /* Unreadable: the reader cannot open it. */
   if (geteuid() != 0) {
      Write(path, good);
      chmod(path.c_str(), 0);
      AnvaraObjectFile *file = nullptr;
      EXPECT_EQ(9u, AnvaraFile_Open(nullptr, path.c_str(), &file, nullptr));
   }
}


// Checks that text survives a save and a reopen unchanged. The second value already looks like
// escaped text: unless its ampersands are escaped on saving, it would come back as "< <".
TEST_F(AnvaraFileTest, ValuesRoundTrip)
{
   const char *values[] = {
      "a<b&c>d", "&lt; &#x3C;", "tab\tlf\ncr\r", "\x01\x1f\x7f end", "quote \" '", "",
      "caf\xc3\xa9",
   };
   std::string path = Path("v.hvxf");
   AnvaraObjectFile *file = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), ANVARA_FILE_TYPE_VM, &file));
   AnvaraFileNode *vm;
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VM", -1, &vm));
   for (const char *v : values) {
      // Index -1 appends, so the file ends up with one Value element per entry, in array order.
      // The reading loop below relies on that when it uses the array index as the element index.
      ASSERT_EQ(0u, AnvaraFile_SetString(file, vm, "Value", -1, v));
   }
   std::string bytes = Saved(file);
   // Markup characters become hexadecimal references with two uppercase digits, and so do the
   // control bytes 0x01 and 0x1F. Byte 0x7F, tab, line feed and carriage return are written as
   // they are.
   EXPECT_NE(std::string::npos, bytes.find(">a&#x3C;b&#x26;c&#x3E;d<"));
   EXPECT_NE(std::string::npos, bytes.find(">&#x01;&#x1F;\x7f end<"));
   EXPECT_NE(std::string::npos, bytes.find(">tab\tlf\ncr\r<"));
   AnvaraFile_Release(file);

   /* Without control bytes the file is plain XML. */
   AnvaraObjectFile *plain = nullptr;
   std::string plainPath = Path("plain.hvxf");
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, plainPath.c_str(), 4, &plain));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(plain, nullptr, "VM", -1, &vm));
   for (const char *v : values) {
      // XML 1.0 forbids characters such as 0x01 even as references, so xmllint would reject the
      // file if this value were in it.
      if (v[0] != '\x01') {
         ASSERT_EQ(0u, AnvaraFile_SetString(plain, vm, "Value", -1, v));
      }
   }
   ASSERT_EQ(0u, AnvaraFile_Save(plain));
   EXPECT_TRUE(XmllintAccepts(plainPath));
   AnvaraFile_Release(plain);

   ASSERT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &file, nullptr));
   ASSERT_EQ(0u, AnvaraFile_GetGroup(file, nullptr, "VM", 0, &vm));
   for (int i = 0; i < (int)(sizeof values / sizeof values[0]); i++) {
      char *text = nullptr;
      ASSERT_EQ(0u, AnvaraFile_GetString(file, vm, "Value", i, &text));
      EXPECT_STREQ(values[i], text);
      free(text);
   }
   /* Saved again, the bytes stay the same. */
   EXPECT_EQ(bytes, Saved(file));
   AnvaraFile_Release(file);
}


// Covers forms the library's own writer need not produce: named, decimal and hexadecimal
// references in either case, CDATA and comments. References above ASCII turn into UTF-8, so 233
// becomes the bytes C3 A9. Text on both sides of CDATA or a comment is joined into one value. A
// reference to zero ends the C string, so "a&#0;b" reads as "a".
TEST_F(AnvaraFileTest, ReferencesWrittenByHand)
{
   const struct {
      const char *text;
      const char *value;
   } cases[] = {
      { "&lt;", "<" },   { "&#60;", "<" },       { "&#x3C;", "<" },  { "&#x3c;", "<" },
      { "&LT;", "<" },   { "&amp;&gt;", "&>" },  { "&quot;&apos;", "\"'" },
      { "a&#233;b", "a\xc3\xa9" "b" }, { "&#x263A;", "\xe2\x98\xba" },
      { "x<![CDATA[<y>]]>z", "x<y>z" }, { "a<!-- note -->b", "ab" }, { "a&#0;b", "a" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      AnvaraFileNode *team;
      AnvaraObjectFile *file =
         OpenWith(std::string("<S type=\"String\">") + c.text + "</S>", &team);
      ASSERT_NE(nullptr, file);
      char *text = nullptr;
      EXPECT_EQ(0u, AnvaraFile_GetString(file, team, "s", 0, &text));
      EXPECT_STREQ(c.value, text);
      free(text);
      AnvaraFile_Release(file);
   }
}


TEST_F(AnvaraFileTest, IntegerTexts)
{
   // The entry with a null name ends the table. With a table the element's text is one of the
   // names rather than a number.
   const AnvaraFileNameValue table[] = { { "bridged", 0 }, { "hostOnly", 1 }, { nullptr, 0 } };
   // Without a table, leading spaces and trailing letters are tolerated, so " 12abc" gives 12,
   // while text with no digits or a number too large for an int gives 2002. With a table only a
   // name matches: "HOSTONLY" gives 1 whatever its case, but the text "1" is refused.
   const struct {
      const char *text;
      const AnvaraFileNameValue *table;
      AnvaraError code;
      int value;
   } cases[] = {
      { " 12abc", nullptr, 0, 12 }, { "-7", nullptr, 0, -7 }, { "abc", nullptr, 2002, 0 },
      { "", nullptr, 2002, 0 },     { "99999999999", nullptr, 2002, 0 },
      { "HOSTONLY", table, 0, 1 },  { "nat", table, 2002, 0 }, { "1", table, 2002, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      AnvaraFileNode *team;
      AnvaraObjectFile *file =
         OpenWith(std::string("<N type=\"integer\">") + c.text + "</N>", &team);
      ASSERT_NE(nullptr, file);
      // 55 is neither an expected value nor the 0 stored on failure, so the check below proves
      // that a failed read sets the result to 0.
      int value = 55;
      EXPECT_EQ(c.code, AnvaraFile_GetInteger(file, team, "N", c.table, 0, &value));
      EXPECT_EQ(c.value, value);
      AnvaraFile_Release(file);
   }

   AnvaraFileNode *team;
   AnvaraObjectFile *file = OpenWith("", &team);
   // The lowest int is written as a subtraction because 2147483648 does not fit in an int, so
   // negating that literal would not be an int expression.
   EXPECT_EQ(0u, AnvaraFile_SetInteger(file, team, "I", nullptr, -1, -2147483647 - 1));
   EXPECT_EQ(0u, AnvaraFile_SetInteger(file, team, "E", table, -1, 1));
   // No table entry has the value 2, so the call fails before adding anything; the expected bytes
   // below hold a single E.
   EXPECT_EQ(3u, AnvaraFile_SetInteger(file, team, "E", table, -1, 2));
   EXPECT_EQ(1u, AnvaraFile_SetInteger(nullptr, team, "E", nullptr, -1, 2));
   EXPECT_EQ("<Anvara version=\"1\">\n<VMTeam>\n<I type=\"integer\">-2147483648</I>\n"
             "<E type=\"integer\">hostOnly</E></VMTeam></Anvara>",
             Saved(file));
   AnvaraFile_Release(file);
}


// Covers how an index picks an element, how the type attribute restricts access, and which code
// each misuse returns. The table of calls runs against one shared tree, so every row must leave
// that tree as it was.
TEST_F(AnvaraFileTest, SetIndexesCountsAndTypes)
{
   AnvaraFileNode *team;
   // The starting tree holds a group N and an element U with text but no type attribute, which the
   // table below uses for the untyped cases.
   AnvaraObjectFile *file = OpenWith("\n<N>\n<x/></N>\n<U>u</U>", &team);
   ASSERT_NE(nullptr, file);
   /* Index 0 adds a missing name, then replaces its value. */
   EXPECT_EQ(0u, AnvaraFile_SetString(file, team, "S", 0, "one"));
   EXPECT_EQ(0u, AnvaraFile_SetString(file, team, "s", 0, "two"));
   EXPECT_EQ(1, AnvaraFile_CountElements(file, team, "S"));
   /* Index -1 always adds. */
   EXPECT_EQ(0u, AnvaraFile_SetString(file, team, "S", -1, "three"));
   EXPECT_EQ(2, AnvaraFile_CountElements(file, team, "S"));
   char *text = nullptr;
   EXPECT_EQ(0u, AnvaraFile_GetString(file, team, "S", 1, &text));
   EXPECT_STREQ("three", text);
   free(text);

   // The lambdas capture nothing, which lets them convert to plain function pointers. A new row
   // that captures a variable would not compile.
   const struct {
      AnvaraError code;
      AnvaraError (*call)(AnvaraObjectFile *, AnvaraFileNode *);
   } cases[] = {
      /* A string read as an integer, and the reverse. */
      { 2001, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          int v;
          return AnvaraFile_GetInteger(f, t, "S", nullptr, 0, &v);
       } },
      { 2001, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_SetInteger(f, t, "S", nullptr, 0, 3);
       } },
      /* Without a type attribute an element reads as either. */
      { 0, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          char *s = nullptr;
          AnvaraError e = AnvaraFile_GetString(f, t, "U", 0, &s);
          free(s);
          return e;
       } },
      { 2002, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          int v;
          // The missing type passes the type check, and then the text "u" fails as a number. That
          // is why this gives 2002 and not the 2001 of a type mismatch.
          return AnvaraFile_GetInteger(f, t, "U", nullptr, 0, &v);
       } },
      /* A value element is no group, and no parent. */
      { 2001, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_GetGroup(f, t, "S", 0, nullptr);
       } },
      { 2001, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          /* the S added last */
          return AnvaraFile_SetString(f, t->GetLastChild(), "X", -1, "x");
       } },
      /* Missing elements and indexes. */
      { 2000, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          char *s = nullptr;
          // There are two S elements, at indexes 0 and 1, so 2 is the first index past the end.
          return AnvaraFile_GetString(f, t, "S", 2, &s);
       } },
      { 2000, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          char *s = nullptr;
          // When reading, -1 has no special meaning and simply finds nothing; it means append for
          // the calls that add or set.
          return AnvaraFile_GetString(f, t, "S", -1, &s);
       } },
      { 2000, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_RemoveElement(f, t, "Nope", 0);
       } },
      { 2000, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_AddGroup(f, t, "S", 3, nullptr);
       } },
      /* Names that are not XML names write nothing. */
      { 3, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_SetString(f, t, "a b", -1, "x");
       } },
      { 3, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_SetString(f, t, "1a", -1, "x");
       } },
      { 3, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_AddGroup(f, t, "a><b", -1, nullptr);
       } },
      { 3, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_SetInteger(f, t, "", nullptr, -1, 0);
       } },
      { 3, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          return AnvaraFile_SetString(f, t, nullptr, -1, "x");
       } },
      /* Null files. */
      { 1, [](AnvaraObjectFile *, AnvaraFileNode *t) {
          char *s = nullptr;
          return AnvaraFile_GetString(nullptr, t, "S", 0, &s);
       } },
      { 1, [](AnvaraObjectFile *, AnvaraFileNode *t) {
          return AnvaraFile_RemoveElement(nullptr, t, "S", 0);
       } },
      { 0, [](AnvaraObjectFile *f, AnvaraFileNode *t) {
          // A null result pointer turns the call into a check that the element exists and has the
          // right type.
          return AnvaraFile_GetString(f, t, "S", 0, nullptr);
       } },
   };
   // The reference for the loop below, which saves after every call and expects identical bytes,
   // so even a refused call that left a stray line feed would show.
   std::string before = Saved(file);
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      EXPECT_EQ(cases[i].code, cases[i].call(file, team)) << "case " << i;
      EXPECT_EQ(before, Saved(file)) << "case " << i;
   }
   EXPECT_EQ(0, AnvaraFile_CountElements(nullptr, team, "S"));
   AnvaraFile_Release(file);
}


// Pins down where line feeds end up when elements are added and removed. They are separate text in
// the tree rather than part of an element, so an edit can leave some behind.
TEST_F(AnvaraFileTest, GroupsAndLineFeeds)
{
   AnvaraFileNode *team;
   AnvaraObjectFile *file = OpenWith("", &team);
   ASSERT_NE(nullptr, file);
   AnvaraFileNode *list, *found;
   ASSERT_EQ(0u, AnvaraFile_GetOrAddGroup(file, team, "List", &list));
   ASSERT_EQ(0u, AnvaraFile_GetOrAddGroup(file, team, "list", &found));
   EXPECT_EQ(list, found);
   for (const char *v : { "a", "b", "c" }) {
      ASSERT_EQ(0u, AnvaraFile_SetString(file, list, "E", -1, v));
   }
   const std::string head = "<Anvara version=\"1\">\n<VMTeam>\n<List>";
   const std::string tail = "</List></VMTeam></Anvara>";
   EXPECT_EQ(head + "\n<E type=\"string\">a</E>\n<E type=\"string\">b</E>"
                    "\n<E type=\"string\">c</E>" + tail,
             Saved(file));
   // Takes out b alone. The line feeds before and after it both stay, which leaves an empty line
   // between a and c.
   ASSERT_EQ(0u, AnvaraFile_RemoveElement(file, list, "E", 1));
   EXPECT_EQ(head + "\n<E type=\"string\">a</E>\n\n<E type=\"string\">c</E>" + tail,
             Saved(file));
   // Indexes close up after a removal, so c is now at 1. Two line feeds stood before it, and the
   // expected bytes keep one.
   ASSERT_EQ(0u, AnvaraFile_RemoveElement(file, list, "E", 1));
   EXPECT_EQ(head + "\n<E type=\"string\">a</E>\n" + tail, Saved(file));

   /* A group goes just before the element of its name, after its line feed. */
   AnvaraFileNode *g;
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, list, "E", 0, &g));
   EXPECT_EQ(head + "\n<E/><E type=\"string\">a</E>\n" + tail, Saved(file));
   // Index 1 is now the string element a. The new group goes right before it, but the preceding
   // sibling is an empty E and not a line feed, so one is added first. At index 0 above, the
   // existing line feed already served.
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, list, "E", 1, nullptr));
   EXPECT_EQ(head + "\n<E/>\n<E/><E type=\"string\">a</E>\n" + tail, Saved(file));
   char *text = nullptr;
   // Two groups now stand before a, and they count under the same name, so its index has moved
   // from 0 to 2.
   ASSERT_EQ(0u, AnvaraFile_GetString(file, list, "E", 2, &text));
   EXPECT_STREQ("a", text);
   free(text);

   // Removes groups and values alike, since matching is by name only. Of the three line feeds
   // around them, two remain.
   ASSERT_EQ(0u, AnvaraFile_RemoveAllElements(file, list, "e"));
   EXPECT_EQ(0, AnvaraFile_CountElements(file, list, "E"));
   EXPECT_EQ(head + "\n\n" + tail, Saved(file));
   AnvaraFile_Release(file);
}


// Follows one object through having no path, getting one, losing its file, and taking a new path
// with copied contents. The steps build on each other, so their order matters.
TEST_F(AnvaraFileTest, SaveDeleteSetPathAndCopy)
{
   /* Without a path nothing is written. */
   AnvaraObjectFile *fresh = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_BATCH, &fresh));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(fresh, nullptr, "Batch", -1, nullptr));
   EXPECT_EQ(0u, AnvaraFile_Save(fresh));
   EXPECT_EQ(0u, AnvaraFile_Delete(fresh));
   EXPECT_EQ(0u, AnvaraFile_CheckAccess(fresh, 2));
   std::string path = Path("b/batch.hvbt");
   Write(Path("taken"), "x");
   EXPECT_EQ(16u, AnvaraFile_SetPath(fresh, Path("taken").c_str()));
   // The parent is a regular file, so no directory can be made there. After both refusals the
   // object still has no path, which is why the next call can succeed.
   EXPECT_EQ(6u, AnvaraFile_SetPath(fresh, Path("taken/no").c_str()));
   ASSERT_EQ(0u, AnvaraFile_SetPath(fresh, path.c_str()));
   // An object that has a path cannot be given another; the path must first be cleared, as the
   // delete below does.
   EXPECT_EQ(1u, AnvaraFile_SetPath(fresh, Path("other").c_str()));
   EXPECT_EQ("", Read(path));
   EXPECT_EQ("<Anvara version=\"1\">\n<Batch/></Anvara>", Saved(fresh));

   /* Deleted on disk: 6, and no file comes back. */
   ASSERT_EQ(0, unlink(path.c_str()));
   EXPECT_EQ(6u, AnvaraFile_Save(fresh));
   EXPECT_NE(0, access(path.c_str(), F_OK));
   // A file that is already gone does not make the delete fail. The path is cleared as well, and
   // that allows the later call that sets it again.
   EXPECT_EQ(0u, AnvaraFile_Delete(fresh));
   EXPECT_EQ(nullptr, AnvaraFile_GetPath(fresh));

   /* Copy: the contents and type go over, the path stays. */
   AnvaraObjectFile *team = nullptr;
   std::string teamPath = Path("t.hvtm");
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, teamPath.c_str(), 5, &team));
   BuildTeam(team, "id");
   ASSERT_EQ(0u, AnvaraFile_CopyContents(fresh, team));
   EXPECT_EQ(5, AnvaraFile_GetType(fresh));
   // Added to the source after the copy; if the two objects shared nodes, "Late" would turn up in
   // the copy's bytes.
   ASSERT_EQ(0u, AnvaraFile_SetString(team, nullptr, "Late", -1, "x"));
   ASSERT_EQ(0u, AnvaraFile_SetPath(fresh, path.c_str()));
   std::string copied = Saved(fresh);
   EXPECT_EQ(std::string::npos, copied.find("Late"));
   EXPECT_NE(std::string::npos, copied.find("<VMTeamId type=\"string\">id</VMTeamId>"));
   EXPECT_EQ(1u, AnvaraFile_CopyContents(nullptr, team));

   /* A link keeps being a link; its target gets the bytes and keeps its mode. */
   std::string link = Path("link.hvtm");
   // Differs from the 0600 of a new file, so a save that replaced the target without carrying its
   // mode over would be noticed.
   ASSERT_EQ(0, chmod(teamPath.c_str(), 0640));
   ASSERT_EQ(0, symlink(teamPath.c_str(), link.c_str()));
   AnvaraObjectFile *viaLink = nullptr;
   Write(teamPath, "<Anvara><VMTeam/></Anvara>");
   ASSERT_EQ(0u, AnvaraFile_Open(nullptr, link.c_str(), &viaLink, nullptr));
   // With a null parent the element goes directly under the root, next to VMTeam and not inside
   // it.
   ASSERT_EQ(0u, AnvaraFile_SetString(viaLink, nullptr, "S", -1, "v"));
   ASSERT_EQ(0u, AnvaraFile_Save(viaLink));
   struct stat st;
   // lstat looks at the link itself, while the stat below follows it to the target.
   ASSERT_EQ(0, lstat(link.c_str(), &st));
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   ASSERT_EQ(0, stat(teamPath.c_str(), &st));
   EXPECT_EQ(0640u, st.st_mode & 0777);
   // The root had no version attribute when it was read, and saving does not add one.
   EXPECT_EQ("<Anvara><VMTeam/>\n<S type=\"string\">v</S></Anvara>", Read(teamPath));

   if (geteuid() != 0) {
      // The directory remains writable, so the refusal has to come from the file's own mode. Root
      // is left out because permission bits do not stop it.
      ASSERT_EQ(0, chmod(teamPath.c_str(), 0440));
      EXPECT_EQ(17u, AnvaraFile_Save(viaLink));
   }
   AnvaraFile_Release(viaLink);
   AnvaraFile_Release(team);
   AnvaraFile_Release(fresh);
   EXPECT_EQ(1u, AnvaraFile_Save(nullptr));
   EXPECT_EQ(3u, AnvaraFile_Delete(nullptr));
}


// Kills a process that saves without pause and checks that the path holds a complete document each
// time, either the old or the new one, with no mixture or cut-off file.
TEST_F(AnvaraFileTest, KilledSaveLeavesAWholeFile)
{
   std::string path = Path("k.hvxf");
   AnvaraObjectFile *file = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, path.c_str(), 4, &file));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, "VM", -1, nullptr));
   // One mebibyte of text makes each save long enough for the kill to have a fair chance of
   // landing in the middle of it.
   ASSERT_EQ(0u, AnvaraFile_SetString(file, nullptr, "Big", -1, std::string(1 << 20, 'o').c_str()));
   ASSERT_EQ(0u, AnvaraFile_Save(file));
   std::string old = Read(path);
   // Replaces the value in memory only. The disk still holds the "o" text until a child finishes a
   // save, so the first letter tells which version is found.
   ASSERT_EQ(0u, AnvaraFile_SetString(file, nullptr, "Big", 0, std::string(1 << 20, 'n').c_str()));

   for (int round = 0; round < 4; round++) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         // The child must not leave this loop, or it would go on running the test as a second copy
         // of the parent.
         for (;;) {
            AnvaraFile_Save(file);
         }
      }
      // The delays are 20, 35, 50 and 65 milliseconds, so the kill falls at a different point in
      // each round.
      usleep(20000 + round * 15000);
      kill(child, SIGKILL);
      int status;
      // Waiting for the child to be gone ensures that nothing is still writing when the file is
      // opened, and leaves no zombie process behind.
      waitpid(child, &status, 0);
      AnvaraObjectFile *check = nullptr;
      ASSERT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &check, nullptr));
      char *text = nullptr;
      ASSERT_EQ(0u, AnvaraFile_GetString(check, nullptr, "Big", 0, &text));
      // The full length rules out a truncated text, and the first letter must belong to one of the
      // two versions.
      EXPECT_EQ((size_t)1 << 20, strlen(text));
      EXPECT_TRUE(text[0] == 'o' || text[0] == 'n');
      free(text);
      AnvaraFile_Release(check);
   }
   AnvaraFile_Release(file);
}


/* Runs check in a child process; true when it exits 0. */
template <typename F>
bool
InChild(F check)
{
   pid_t child = fork();
   if (child == 0) {
      // _exit skips the exit handlers and stream flushing inherited from the parent. Checks report
      // through their return value, because an EXPECT that failed in the child would not be
      // counted by the parent.
      _exit(check() ? 0 : 1);
   }
   int status = 0;
   waitpid(child, &status, 0);
   // A child that ends by a signal, such as a crash, counts as false.
   return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


TEST_F(AnvaraFileTest, LocksBetweenProcesses)
{
   std::string path = Path("l.hvxf");
   Write(path, "<Anvara><VM/></Anvara>");
   AnvaraObjectFile *mine = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Open(nullptr, path.c_str(), &mine, nullptr));
   const char *p = path.c_str();
   // Opens the file anew inside a child process, so the body works with an object of its own and
   // not the inherited one that may hold the lock. A failed open yields false, the same as a
   // failed body.
   auto other = [p](auto body) {
      return InChild([p, body]() {
         AnvaraObjectFile *file = nullptr;
         if (AnvaraFile_Open(nullptr, p, &file, nullptr) != 0) {
            return false;
         }
         bool ok = body(file);
         AnvaraFile_Release(file);
         return ok;
      });
   };

   EXPECT_FALSE(AnvaraFile_IsLocked(mine, TRUE));
   ASSERT_EQ(0u, AnvaraFile_Lock(mine, TRUE));
   // Locks do not nest: asking again through the object that holds the lock gives 20, the same
   // code another process gets.
   EXPECT_EQ(20u, AnvaraFile_Lock(mine, TRUE));
   EXPECT_TRUE(AnvaraFile_IsLocked(mine, TRUE));
   // The holder sees its lock under TRUE, the mode it took, whereas the other process below finds
   // both modes locked.
   EXPECT_FALSE(AnvaraFile_IsLocked(mine, FALSE));
   EXPECT_TRUE(other([](AnvaraObjectFile *f) {
      return AnvaraFile_IsLocked(f, TRUE) && AnvaraFile_IsLocked(f, FALSE) &&
             AnvaraFile_Lock(f, FALSE) == 20 && AnvaraFile_Lock(f, TRUE) == 20;
   }));
   ASSERT_EQ(0u, AnvaraFile_Unlock(mine, TRUE));
   EXPECT_EQ(0, AnvaraFile_GetLockMode(mine));

   /* Shared locks are shared; they keep a writer out. */
   ASSERT_EQ(0u, AnvaraFile_Lock(mine, FALSE));
   // While the parent holds a shared lock, the child is refused an exclusive one but granted a
   // shared one.
   EXPECT_TRUE(other([](AnvaraObjectFile *f) {
      return AnvaraFile_Lock(f, TRUE) == 20 && AnvaraFile_Lock(f, FALSE) == 0 &&
             AnvaraFile_Unlock(f, FALSE) == 0;
   }));
   ASSERT_EQ(0u, AnvaraFile_Unlock(mine, FALSE));
   EXPECT_TRUE(other([](AnvaraObjectFile *f) {
      return !AnvaraFile_IsLocked(f, TRUE) && AnvaraFile_Lock(f, TRUE) == 0 &&
             AnvaraFile_Unlock(f, TRUE) == 0;
   }));

   /* A lock recorded before the file has a path is taken with the path. */
   AnvaraObjectFile *fresh = nullptr;
   ASSERT_EQ(0u, AnvaraFile_Create(nullptr, nullptr, 4, &fresh));
   ASSERT_EQ(0u, AnvaraFile_AddGroup(fresh, nullptr, "VM", -1, nullptr));
   // There is no file to lock yet, so the call succeeds by merely noting the wish.
   ASSERT_EQ(0u, AnvaraFile_Lock(fresh, TRUE));
   std::string freshPath = Path("fresh.hvxf");
   ASSERT_EQ(0u, AnvaraFile_SetPath(fresh, freshPath.c_str()));
   ASSERT_EQ(0u, AnvaraFile_Save(fresh));
   const char *fp = freshPath.c_str();
   EXPECT_TRUE(InChild([fp]() {
      AnvaraObjectFile *file = nullptr;
      // If the open fails the lock is not tried, and the release below gets a null pointer, which
      // it accepts.
      bool ok = AnvaraFile_Open(nullptr, fp, &file, nullptr) == 0 &&
                AnvaraFile_Lock(file, FALSE) == 20;
      AnvaraFile_Release(file);
      return ok;
   }));
   // The lock was taken along with the path and outlived the save, so it is released like any
   // other.
   EXPECT_EQ(0u, AnvaraFile_Unlock(fresh, TRUE));
   AnvaraFile_Release(fresh);
   AnvaraFile_Release(mine);
   EXPECT_EQ(1u, AnvaraFile_Lock(nullptr, TRUE));
   EXPECT_EQ(1u, AnvaraFile_Unlock(nullptr, TRUE));
   EXPECT_FALSE(AnvaraFile_IsLocked(nullptr, TRUE));
}

} // namespace
