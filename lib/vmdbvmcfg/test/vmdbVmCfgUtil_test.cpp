/* vmdbVmCfgUtil_test.cpp --
 *    The typed key functions and the schema-driven reading and writing of
 *    whole dictionary files, on a small schema with nested arrays and a
 *    one-of.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfgLockHolder.h"
#include "cfgTestRing.h"
#include "crypto.h"
#include "cryptoKey.h"
#include "fileLock.h"
#include "keySafe.h"
#include "msg.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"
#include "vmdbVmCfg.h"
#include "vmdbVmCfgUtil.h"

namespace {

// Tests the key functions on a small hand-declared schema: /p/ is the subtree that files are read
// into and written from, and /q/ lies outside it to show any access beyond the root. The key tests
// work on the member dictionary through acc, and the whole-file tests pass file names instead. Get
// and Values look at the nodes, Entry at the dictionary. Paths are absolute, since SetUp sets no
// current path.
class VmCfgUtil : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      // Parents are listed before their children, and "#" stands for any element of an array.
      // Arrays nest in /p/a/, policyState is there to be skipped on writing, and /p/o/ offers a
      // plain child and one with a value below it.
      struct {
         const char *path;
         uint32 type;
         const char *def;
      } rows[] = {
         {"/p/", VMDB_TYPE_NONE, NULL},
         {"/p/s/", VMDB_TYPE_STR, NULL},
         {"/p/i/", VMDB_TYPE_INT, "5"},
         {"/p/b/", VMDB_TYPE_BOOL, "0"},
         {"/p/m/", VMDB_TYPE_STR, NULL},
         {"/p/a/", VMDB_TYPE_NONE, NULL},
         {"/p/a/#/", VMDB_TYPE_NONE, NULL},
         {"/p/a/#/x/", VMDB_TYPE_STR, NULL},
         {"/p/a/#/b/", VMDB_TYPE_NONE, NULL},
         {"/p/a/#/b/#/", VMDB_TYPE_NONE, NULL},
         {"/p/a/#/b/#/c/", VMDB_TYPE_STR, NULL},
         {"/p/a/#/policyState/", VMDB_TYPE_NONE, NULL},
         {"/p/a/#/policyState/v/", VMDB_TYPE_STR, NULL},
         {"/p/o/", VMDB_TYPE_ONEOF, NULL},
         {"/p/o/plain/", VMDB_TYPE_NONE, NULL},
         {"/p/o/val/", VMDB_TYPE_NONE, NULL},
         {"/p/o/val/v/", VMDB_TYPE_STR, NULL},
         {"/q/", VMDB_TYPE_NONE, NULL},
         {"/q/z/", VMDB_TYPE_STR, NULL},
      };
      for (const auto &r : rows) {
         ASSERT_EQ(0, VmdbTestDeclare(db, r.path, r.type, r.def)) << r.path;
      }
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      dict = Dictionary_Create();
      VmdbVmCfgInitAccessor(&acc, dict);
   }
   void TearDown() override {
      Dictionary_Free(dict);
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      // Clears messages a test left pending, so that they do not show up in the next one.
      Msg_Reset(FALSE);
   }
   // Asks for unset first, because a plain read would show the schema default. While /p/i/ is
   // unset this gives "-" and not 5, which lets tests tell a stored value from a default.
   std::string Get(const char *path) {
      char buf[300];
      if (Vmdb_IsUnset(ctx, path) == 1) {
         return "-";
      }
      int r = Vmdb_Get(ctx, path, buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   /* The paths under a root that hold values, in path order. */
   std::string Values(const char *root) {
      std::vector<std::string> keys;
      // The lambda captures nothing so that it converts to a C callback; the vector travels
      // through the data pointer. The nodes are queried after the walk has ended.
      VmdbDb_WalkSubtree(
         db, root, FALSE,
         [](void *data, const char *, const char *key, void *) -> int {
            static_cast<std::vector<std::string> *>(data)->push_back(key);
            return 0;
         },
         &keys);
      std::string out;
      for (const std::string &k : keys) {
         // Comparing with 0 leaves out unset nodes and failed queries alike.
         if (Vmdb_IsUnset(ctx, k.c_str()) == 0) {
            out += k + " ";
         }
      }
      return out;
   }
   std::string Entry(const char *name) {
      // The name goes in as an argument of "%s", so a percent sign in it is not taken as a format.
      // The string returned belongs to the caller, and the NULL default makes a missing entry show
      // as "(none)".
      char *v = Dict_GetString(dict, NULL, "%s", name);
      std::string s = v != NULL ? v : "(none)";
      free(v);
      return s;
   }
   void WriteText(const std::string &path, const std::string &text) {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs(text.c_str(), f);
      fclose(f);
   }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   Dictionary *dict = NULL;
   VmdbVmCfgAccessor acc;
   VmdbTempDir dir;
};

TEST_F(VmCfgUtil, TextEquality)
{
   const struct {
      const char *a, *b;
      bool equal;
   } cases[] = {
      {NULL, NULL, true}, {NULL, "", true}, {"", NULL, true}, {"", "", true},
      {"a", "a", true}, {"a", "A", false}, {"a", NULL, false}, {NULL, "a", false},
      {"ab", "a", false},
   };
   for (const auto &c : cases) {
      // No text and empty text count as equal, and letter case matters. Comparing with FALSE turns
      // the result into a bool before it meets the expected one.
      EXPECT_EQ(c.equal, VmdbVmCfgUtilStrEqual(c.a, c.b) != FALSE)
         << (c.a ? c.a : "none") << " / " << (c.b ? c.b : "none");
   }
}

/* The accessor's getters give what the formatted Dict_ getters give, on
 * two dictionaries of the same file read in the same order: missing keys
 * (read twice with other defaults), names that are prefixes of others or
 * differ in case, bad values and names past the formatted getters'
 * 1024 bytes. */
TEST_F(VmCfgUtil, AccessorGettersMatchTheFormattedOnes)
{
   // The name of 1100 characters and its first 1023 are separate entries with the values 7 and 8.
   // A lookup that cuts the long name to 1023 characters plus a terminator would find 8. The last
   // name in the list, 1100 - 77 = 1023 characters long, is exactly that second entry.
   std::string longName(1100, 'n');
   std::string text = "a = \"1\"\na.b = \"TRUE\"\nA.B.c = \"x\"\nnum = \"12junk\"\n"
                      "flag = \"maybe\"\n" + longName + " = \"7\"\n" + longName.substr(0, 1023) + " = \"8\"\n";
   std::string file = dir.path() + "/acc.hvx";
   WriteText(file, text);
   // The two sets of getters work on separate copies, so whatever a read may leave in a dictionary
   // affects just its own side.
   Dictionary *plain = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(dict, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
   ASSERT_TRUE(Dictionary_Load(plain, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
   const char *names[] = {"a", "a.b", "a.B", "A.B.c", "a.b.c", "missing", "num",
                          "flag", longName.c_str(), longName.c_str() + 77};
   // The second pass asks with other defaults: d1, 41 and TRUE in place of d0, 40 and FALSE. If a
   // first read had an effect on a later one, both sides would have to show it alike.
   for (int pass = 0; pass < 2; pass++) {
      for (const char *n : names) {
         SCOPED_TRACE(std::string(n).substr(0, 16) + " pass " + std::to_string(pass));
         const char *def = pass == 0 ? "d0" : "d1";
         char *mine = acc.getString(dict, def, n);
         char *theirs = Dict_GetString(plain, def, "%s", n);
         EXPECT_STREQ(theirs, mine);
         free(mine);
         free(theirs);
         EXPECT_EQ(Dict_GetInt(plain, 40 + pass, "%s", n), acc.getInt(dict, 40 + pass, n));
         EXPECT_EQ(Dict_GetBool(plain, pass, "%s", n), acc.getBool(dict, pass, n));
         EXPECT_EQ(Dictionary_NotSet(plain, n), acc.notSet(dict, n));
      }
   }
   Dictionary_Free(plain);
}

/* A text read into a node that holds one, as long and short texts meet:
 * the node ends with the text, and an equal text is left as it is. */
TEST_F(VmCfgUtil, TextsOfAnyLengthReachTheNode)
{
   // The middle text fills 4096 bytes with its terminator. The pairs cover equal texts, growing
   // ones and shrinking ones.
   std::string longText(5000, 'L'), nearlyLong(4095, 'M'), shortText = "s";
   const struct {
      const std::string *before, *text;
   } cases[] = {
      {&longText, &longText},   {&longText, &shortText}, {&shortText, &longText},
      {&nearlyLong, &nearlyLong}, {&shortText, &nearlyLong}, {&nearlyLong, &shortText},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.before->size()) + " -> " + std::to_string(c.text->size()));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/p/s/", c.before->c_str()));
      EXPECT_EQ(0, VmdbVmCfgUtil_SetString(ctx, "/p/s/", c.text->c_str()));
      char *now = NULL;
      // The value is allocated to fit, since the 300-byte buffer in Get could not hold these
      // texts.
      ASSERT_EQ(0, Vmdb_AllocGet(ctx, NULL, "/p/s/", &now));
      EXPECT_EQ(*c.text, now != NULL ? now : "");
      free(now);
   }
   /* No text and the empty text are one. */
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/p/s/"));
   EXPECT_EQ(0, VmdbVmCfgUtil_SetString(ctx, "/p/s/", ""));
   EXPECT_EQ("-", Get("/p/s/"));
}

TEST_F(VmCfgUtil, ReadingChangesOnlyOnARealDifference)
{
   /* A text key: absent with no default leaves a node without text. */
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadString(ctx, "/p/s/", &acc, "s", NULL));
   EXPECT_EQ("-", Get("/p/s/"));
   Dict_SetString(dict, "hello", "s");
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadString(ctx, "/p/s/", &acc, "s", NULL));
   EXPECT_EQ("hello", Get("/p/s/"));

   /* Integer and boolean keys leave an explicit value once, even when
    * the node already shows it through its default. */
   EXPECT_EQ("-", Get("/p/i/"));
   // The dictionary has no "i", so the value is the default passed in. It equals the schema
   // default, yet the node changes from unset to holding 5.
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadInt(ctx, "/p/i/", &acc, "i", 5));
   EXPECT_EQ("5", Get("/p/i/"));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadBool(ctx, "/p/b/", &acc, "b", FALSE));
   EXPECT_EQ("0", Get("/p/b/"));

   /* A reload of the same values into the filled subtree notifies no
    * registration. */
   VmdbCtx *reader;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &reader));
   // A lambda without captures can reach this list because it is static. For the same reason it
   // outlives the test and is cleared before use.
   static std::vector<std::string> calls;
   calls.clear();
   Vmdb_SetCtxParam(reader, VMDB_CTXPARAM_CALLBACK_FN,
                    (uintptr_t)(VmdbCallbackFn)[](void *, VmdbCbFunction fn, VmdbUpdate *) {
                       calls.push_back(fn == (VmdbCbFunction)abort ? "p" : "q");
                    });
   ASSERT_EQ(0, Vmdb_PollRegister(reader, VmdbPollGtk_Get()));
   ASSERT_EQ(0, Vmdb_RegisterCallback(reader, "/p/", VMDB_CBMASK_SUBTREE, (VmdbCbFunction)abort));
   ASSERT_EQ(0, Vmdb_RegisterCallback(reader, "/q/z/", 0, (VmdbCbFunction)exit));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadString(ctx, "/p/s/", &acc, "s", NULL));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadInt(ctx, "/p/i/", &acc, "i", 5));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadBool(ctx, "/p/b/", &acc, "b", FALSE));
   // Callbacks arrive through the poll loop, so an empty list right after the reads would prove
   // nothing. The sentinel is changed last, and when its call arrives, a "p" in the list would
   // show that one of the reads had notified.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/q/z/", "sentinel"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !calls.empty(); }));
   EXPECT_EQ(std::vector<std::string>{"q"}, calls);
   Vmdb_FreeCtx(reader);

   /* A failed read of an integer node ends with its status. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/p/s/", "x"));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbVmCfgUtil_SetInt(ctx, "/p/nothing/", 1));
}

// Each row pairs a file text with a node text. A row with NULL for the file text alone is the
// catch-all, and a row of two NULLs ends the map.
const VmdbVmCfgValueMap kOnOff[] = {
   {"true", "on"}, {"false", "off"}, {NULL, "unknown"}, {NULL, NULL},
};
const VmdbVmCfgValueMap kNoCatchAll[] = {{"yes", "y"}, {NULL, NULL}};
const VmdbVmCfgValueMap kEmpty[] = {{NULL, NULL}};

TEST_F(VmCfgUtil, MappedKeys)
{
   // The lookup tries the file's text without regard to case, then the row of the default, then
   // the catch-all. With "maybe" and the default "nope" neither text has a row, so the node
   // becomes "unknown". With no catch-all the node is not touched.
   const struct {
      const VmdbVmCfgValueMap *map;
      const char *file;   /* NULL: no entry */
      const char *def;
      const char *node;   /* what the node shows afterwards */
   } reads[] = {
      {kOnOff, "TRUE", NULL, "on"},
      {kOnOff, "False", "true", "off"},
      {kOnOff, "maybe", "false", "off"},      /* the default's row */
      {kOnOff, "maybe", "nope", "unknown"},   /* then the catch-all */
      {kOnOff, NULL, "true", "on"},
      {kNoCatchAll, "maybe", NULL, "keep"},   /* the end row: left alone */
      {kEmpty, "yes", NULL, "keep"},
   };
   for (const auto &r : reads) {
      SCOPED_TRACE(r.file ? r.file : "none");
      // A known text is put in first, so a node that was left alone can be told from one that was
      // set.
      ASSERT_EQ(0, Vmdb_Set(ctx, "/p/m/", "keep"));
      Dictionary_Clear(dict);
      if (r.file != NULL) {
         Dict_SetString(dict, r.file, "m");
      }
      EXPECT_EQ(0, VmdbVmCfgUtil_ReadMapped(ctx, "/p/m/", &acc, "m", r.def, r.map));
      EXPECT_EQ(r.node, Get("/p/m/"));
   }

   // Writing goes the other way, from node text to file text, with an exact match: "on" gives
   // "true", but "ON" has no row and is an error. A node at the catch-all succeeds without making
   // an entry.
   const struct {
      const char *node;
      int status;
      const char *file;   /* the entry afterwards, "-" for none */
      bool changed;
   } writes[] = {
      {"on", 0, "true", true},
      {"off", 0, "false", true},
      {"unknown", 0, "-", false},   /* the catch-all writes nothing */
      {"weird", VMDB_E_NOTFOUND, "-", false},
      {"ON", VMDB_E_NOTFOUND, "-", false},   /* node texts keep their case */
   };
   for (const auto &w : writes) {
      SCOPED_TRACE(w.node);
      Dictionary_Clear(dict);
      ASSERT_EQ(0, Vmdb_Set(ctx, "/p/m/", w.node));
      uint8 changed = 0;
      EXPECT_EQ(w.status, VmdbVmCfgUtil_WriteMapped(ctx, "/p/m/", &acc, "m", NULL,
                                                    kOnOff, &changed));
      EXPECT_EQ(w.changed, changed != 0);
      EXPECT_EQ(w.file, Dictionary_NotSet(dict, "m") ? std::string("-") : Entry("m"));
   }
   uint8 changed = 0;
   // A node without text gets the same status as one whose text is not in the map.
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/p/m/"));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbVmCfgUtil_WriteMapped(ctx, "/p/m/", &acc, "m", NULL,
                                                        kOnOff, &changed));
}

TEST_F(VmCfgUtil, WritingRaisesTheChangedFlagOnlyOnAChange)
{
   uint8 changed = 0;
   /* Equal to the default, no entry: the file stays without one. */
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteBool(ctx, "/p/b/", &acc, "b", FALSE, &changed));
   EXPECT_EQ(0, changed);
   EXPECT_TRUE(Dictionary_NotSet(dict, "b"));
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteInt(ctx, "/p/i/", &acc, "i", 5, &changed));
   EXPECT_EQ(0, changed);
   /* A node without text writes nothing; one with text does. */
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteString(ctx, "/p/s/", &acc, "s", NULL, &changed));
   EXPECT_EQ(0, changed);
   // An empty text that was set is not the same as an unset node: it differs from the default "d",
   // so an empty entry is written.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/p/s/", ""));
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteString(ctx, "/p/s/", &acc, "s", "d", &changed));
   EXPECT_EQ(1, changed);
   EXPECT_EQ("", Entry("s"));

   /* Once raised, never cleared by an unchanged write. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/p/i/", "9"));
   // 9 differs from the default 5 and there is no entry yet, so this writes one. The second call
   // finds 9 already there and leaves the flag as the first one set it.
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteInt(ctx, "/p/i/", &acc, "i", 5, &changed));
   EXPECT_EQ(9, Dict_GetInt(dict, 0, "i"));
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteInt(ctx, "/p/i/", &acc, "i", 5, &changed));
   EXPECT_EQ(1, changed);
   changed = 0;
   // The Put functions take the default before the value. The entry "i" already holds 9, "nb" is
   // absent and its value equals its default, and no text matches the empty entry "s", so none of
   // the three counts as a change.
   EXPECT_EQ(0, VmdbVmCfgUtil_PutInt(&acc, "i", 5, 9, &changed));
   EXPECT_EQ(0, VmdbVmCfgUtil_PutBool(&acc, "nb", TRUE, TRUE, &changed));
   EXPECT_EQ(0, VmdbVmCfgUtil_PutString(&acc, "s", NULL, NULL, &changed));
   EXPECT_EQ(0, changed);
   // FALSE differs from the default TRUE, so the absent key is now written.
   EXPECT_EQ(0, VmdbVmCfgUtil_PutBool(&acc, "nb", TRUE, FALSE, &changed));
   EXPECT_EQ(1, changed);
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbVmCfgUtil_WriteInt(ctx, "/p/none/", &acc, "n", 0, &changed));
}

TEST_F(VmCfgUtil, KeysOfPaths)
{
   // Slashes become dots, the one at the end is dropped, and an element loses its "#", so
   // "a/#1a/b/#2/c/" gives "a.1a.b.2.c".
   const struct {
      const char *rel, *key;
   } cases[] = {
      {"", ""}, {"s/", "s"}, {"a/#1a/b/#2/c/", "a.1a.b.2.c"}, {"o/val/v/", "o.val.v"},
   };
   for (const auto &c : cases) {
      // The buffer starts with other text, so the empty path also has to end the string itself.
      char key[VMDB_PATH_BUF_SIZE] = "junk";
      VmdbVmCfgUtilPathToKey(c.rel, key);
      EXPECT_STREQ(c.key, key) << c.rel;
   }
}

TEST_F(VmCfgUtil, WholeFileRoundTrip)
{
   std::string file = dir / "p.cfg";
   std::string longKey(300, 'k');
   WriteText(file,
             "s = \"text\"\n"
             "i = \"7\"\n"
             "a.1a.x = \"in 1a\"\n"
             "a.1a.b.2.c = \"deep\"\n"
             "a.1a.policyState.v = \"secret policy\"\n"
             "o.val.v = \"chosen\"\n"
             "unknown.key = \"ignored\"\n"
             "..b.. = \"1\"\n"
             "a/../../q.z = \"escape\"\n"
             "a.1a/../../../q.z = \"escape\"\n" +
             longKey + " = \"long\"\n"
             "a." + std::string(250, 'e') + ".x = \"long element\"\n");
   // A value outside the root, there to show whether the keys with slashes and ".." get out of
   // /p/.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/q/z/", "outside"));
   VmdbLogMark mark;
   // Bad entries are skipped one by one and the read as a whole still succeeds.
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, NULL, TRUE));
   EXPECT_EQ("text", Get("/p/s/"));
   EXPECT_EQ("7", Get("/p/i/"));
   // The file sets b through "..b..": the empty parts around the name are dropped, and the node
   // moves from its default 0 to 1.
   EXPECT_EQ("1", Get("/p/b/"));
   // The key carries no "#". The schema has an array at this place, so the part "1a" becomes
   // element #1a, and "2" one level down becomes #2.
   EXPECT_EQ("in 1a", Get("/p/a/#1a/x/"));
   EXPECT_EQ("deep", Get("/p/a/#1a/b/#2/c/"));
   // Reading o.val.v also makes the choice: the one-of node takes the name of the child that leads
   // to the value.
   EXPECT_EQ("val", Get("/p/o/"));
   EXPECT_EQ("chosen", Get("/p/o/val/v/"));
   EXPECT_EQ("outside", Get("/q/z/"));
   EXPECT_TRUE(mark.Has("No schema for \"unknown.key\". Skipped.")) << mark.Text();
   EXPECT_TRUE(mark.Has("No schema for \"a/../../q.z\". Skipped.")) << mark.Text();
   EXPECT_TRUE(mark.Has("is too long. Skipped.")) << mark.Text();
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ("/", cur);

   /* Written back from the subtree alone, without the skipped policy
    * state and the unknown key; read again it gives the same values. */
   const char *const skip[] = {"a/#/policyState/", NULL};
   std::string out = dir / "out.cfg";
   // With FALSE after the file name the file need not exist yet. With TRUE a missing file is an
   // error, as the failure test shows.
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteFile(ctx, "/p/", out.c_str(), FALSE, NULL, NULL,
                                        TRUE, skip));
   std::string text = VmdbReadFile(out);
   EXPECT_NE(std::string::npos, text.find("a.1a.b.2.c = \"deep\"")) << text;
   EXPECT_NE(std::string::npos, text.find("o.val.v = \"chosen\"")) << text;
   EXPECT_EQ(std::string::npos, text.find("policyState")) << text;
   EXPECT_EQ(std::string::npos, text.find("unknown")) << text;
   std::string before = Values("/p/");
   // The written file has no policy state, so it is taken out of the subtree too, and the list is
   // made again before it is compared with the one after the read.
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/p/a/#1a/policyState/"));
   before = Values("/p/");
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", out.c_str(), NULL, NULL, TRUE));
   EXPECT_EQ(before, Values("/p/"));

   /* A one-of whose chosen child is a plain node gets no value below. */
   WriteText(file, "o.plain = \"x\"\n");
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, NULL, FALSE));
   EXPECT_EQ("plain", Get("/p/o/"));
}

TEST_F(VmCfgUtil, WholeFileFailures)
{
   std::string file = dir / "p.cfg";
   // The bad integer comes first here and last in the second file. The same two keys therefore
   // give success once and a type mismatch once.
   WriteText(file, "i = \"x\"\ns = \"last\"\n");
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfgUtil_ReadFile(ctx, "", file.c_str(), NULL, NULL, FALSE));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfgUtil_ReadFile(ctx, "/p/", NULL, NULL, NULL, FALSE));
   EXPECT_EQ(VMDB_E_FILENOTFOUND,
             VmdbVmCfgUtil_ReadFile(ctx, "/p/", (dir / "none").c_str(), NULL, NULL, FALSE));
   /* A bad value mid-file is logged; the last entry decides. */
   VmdbLogMark mark;
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, NULL, FALSE));
   EXPECT_TRUE(mark.Has("\"i\" not read: -11")) << mark.Text();
   EXPECT_EQ("last", Get("/p/s/"));
   WriteText(file, "s = \"first\"\ni = \"x\"\n");
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, NULL, FALSE));

   EXPECT_EQ(VMDB_E_INVALIDARG,
             VmdbVmCfgUtil_WriteFile(ctx, "/p/", NULL, FALSE, NULL, NULL, FALSE, NULL));
   EXPECT_EQ(VMDB_E_FILENOTFOUND,
             VmdbVmCfgUtil_WriteFile(ctx, "/p/", (dir / "none").c_str(), TRUE, NULL,
                                     NULL, FALSE, NULL));
   /* A write that fails has its messages logged and cleared: -1. */
   EXPECT_EQ(VMDB_E_FAIL,
             VmdbVmCfgUtil_WriteFile(ctx, "/p/", (dir / "no/dir/f").c_str(), FALSE,
                                     NULL, NULL, FALSE, NULL));

   /* Another process holds the lock: -44 after the back-off, the
    * message left pending, the file untouched. */
   std::string held = dir / "held.cfg";
   WriteText(held, "s = \"old\"\n");
   {
      // The block limits the holder's life: the lock has to be gone before the last write of this
      // test.
      CfgLockHolder holder(held);
      // Drops earlier messages, so the text searched for below must come from this write.
      Msg_Reset(FALSE);
      EXPECT_EQ(VMDB_E_MESSAGE, VmdbVmCfgUtil_WriteFile(ctx, "/p/", held.c_str(), TRUE,
                                                        NULL, NULL, TRUE, NULL));
      EXPECT_NE(std::string::npos,
                std::string(Msg_GetMessages()).find("Failed to obtain a write lock on the file"));
      EXPECT_EQ("s = \"old\"\n", VmdbReadFile(held));
   }
   // The refused write left its message pending on purpose; it is cleared before the same call is
   // tried again.
   Msg_Reset(FALSE);
   /* The lock was not left behind by this process either. */
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteFile(ctx, "/p/", held.c_str(), TRUE, NULL, NULL,
                                        TRUE, NULL));
}

TEST_F(VmCfgUtil, EncryptedFileStaysEncrypted)
{
   CfgTestRing sealer;
   KeySafeUserRing *ring = sealer.ring;
   std::string file = dir / "enc.cfg";
   Dictionary *enc = Dictionary_Create();
   Dict_SetString(enc, "hidden", "s");
   sealer.Seal(enc, file);
   // Makes sure that the starting file really is encrypted; otherwise the checks below would show
   // nothing.
   ASSERT_EQ(std::string::npos, VmdbReadFile(file).find("hidden"));

   // Without a key ring the read fails and the node stays unset.
   EXPECT_EQ(VMDB_E_NOKEY, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, NULL, TRUE));
   EXPECT_EQ("-", Get("/p/s/"));
   // Updating an encrypted file needs the ring as well. Without it the write is refused and the
   // content stays, which the next read confirms by finding "hidden".
   EXPECT_EQ(VMDB_E_NOKEY, VmdbVmCfgUtil_WriteFile(ctx, "/p/", file.c_str(), TRUE, NULL,
                                                   NULL, FALSE, NULL));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, ring, TRUE));
   EXPECT_EQ("hidden", Get("/p/s/"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/p/s/", "changed"));
   // With the ring the new value goes into the file encrypted again: "changed" is not readable in
   // the text, while the encryption.keySafe entry is still there.
   EXPECT_EQ(0, VmdbVmCfgUtil_WriteFile(ctx, "/p/", file.c_str(), TRUE, NULL, ring,
                                        TRUE, NULL));
   std::string text = VmdbReadFile(file);
   EXPECT_EQ(std::string::npos, text.find("changed"));
   EXPECT_NE(std::string::npos, text.find("encryption.keySafe"));
   // Puts a different text in the node, so that finding "changed" afterwards proves it was read
   // from the file.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/p/s/", "other"));
   EXPECT_EQ(0, VmdbVmCfgUtil_ReadFile(ctx, "/p/", file.c_str(), NULL, ring, TRUE));
   EXPECT_EQ("changed", Get("/p/s/"));
}

} // namespace
