/* vmdbPath_test.cpp --
 *    Database path functions: joins, relative forms, parents and leaves,
 *    schema paths and patterns, element names, the length limit.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "pathMap.h"
#include "strMap.h"
#include "vmdbError.h"
#include "vmdbPath.h"

namespace {

// Runs the path functions over tables of inputs and compares both the return code and the text
// left in the caller's buffer. Most functions come in two styles: an int form giving 0 or an error
// code, and a pointer form giving nullptr on failure. Expected failures are marked with this null
// pointer and recognised by comparing pointers, so "" stays usable as a real expected result.
// ASSERT macros guard the places where a later line reads a buffer that only a successful call
// fills. The tests share no state and can run in any order.
const char *const FAIL = nullptr;

// len must be at least 1, since len - 1 is unsigned. Abs(4, false) gives "/xxx" and Abs(4, true)
// gives "/xx/".
std::string
Abs(size_t len, bool slash)
{
   /* "/" + x... of total length len, ending in "/" when slash. */
   std::string s = "/" + std::string(len - 1, 'x');
   if (slash) {
      // Overwrites the last x instead of appending, so the total stays len and the limit tests
      // count exactly.
      s[len - 1] = '/';
   }
   return s;
}

TEST(VmdbPath, Join)
{
   // Only leading ".." components climb; "/a/b/" reaches "/" after two steps, so a third fails. A
   // base without a trailing "/" still counts as a whole node: "/a/b" with "../c" drops b and
   // gives "/a/c/". An absolute path makes the base irrelevant, and a non-empty result gets a
   // trailing "/".
   struct { const char *base; const char *path; const char *want; } cases[] = {
      { "/a/b/", "../../../x", FAIL },      /* climbs past the root */
      { "/a/b/", "../x",       "/a/x/" },
      { "/a/b/", "..",         "/a/" },
      { "/a/b/", "../..",      "/" },
      { "/a/b",  "../c",       "/a/c/" },
      { "/a/",   "b/../c",     "/a/b/../c/" },  /* no climbing inside */
      { "/a/",   "..x",        "/a/..x/" },
      { "/a/",   "./b",        "/a/./b/" },
      { "/a",    "b",          "/a/b/" },
      { "/a/",   "",           "/a/" },
      { "/x/",   "/abs",       "/abs/" },
      { "/x/",   "/abs/",      "/abs/" },
      { nullptr, "b",          "b/" },
      { "",      "b/",         "b/" },
      { nullptr, "",           "" },
      { nullptr, "../b",       FAIL },
      { "",      "..",         FAIL },
      { "/",     "../b",       FAIL },
      { "/a/",   nullptr,      FAIL },
   };
   for (const auto &c : cases) {
      char buf[VMDB_PATH_BUF_SIZE];
      int ret = VmdbPath_Join(c.base, c.path, buf);
      // The null checks are needed because building a std::string from a null pointer is
      // undefined.
      SCOPED_TRACE(std::string(c.base ? c.base : "(null)") + " + " +
                   (c.path ? c.path : "(null)"));
      if (c.want == FAIL) {
         EXPECT_EQ(ret, VMDB_E_BADPATH);
         EXPECT_EQ(VmdbPathJoin(c.base, c.path, buf), nullptr);
      } else {
         EXPECT_EQ(ret, 0);
         EXPECT_STREQ(buf, c.want);
      }
   }

   /* The core hands back an absolute node path itself. */
   char buf[VMDB_PATH_BUF_SIZE];
   const char *p = "/vm/#1/";
   // Pointer equality, not text: an absolute path already ending in "/" is returned as is, so
   // callers must use the return value and not assume buf was filled. "/vm" lacks the slash, so
   // its result has to be built in buf.
   EXPECT_EQ(VmdbPathJoin("/x/", p, buf), p);
   EXPECT_EQ(VmdbPathJoin("/x/", "/vm", buf), buf);
}

TEST(VmdbPath, JoinInPlace)
{
   // The output buffer is also the path argument here. The base goes in front of it, so the path
   // must be moved or saved before the base is written.
   char buf[VMDB_PATH_BUF_SIZE] = "b/../c";
   ASSERT_EQ(VmdbPath_Join("/a/", buf, buf), 0);
   EXPECT_STREQ(buf, "/a/b/../c/");

   // Now the output overlaps the base instead, which has to be shortened and extended in place.
   strcpy(buf, "/a/b/");
   ASSERT_EQ(VmdbPath_Join(buf, "../x", buf), 0);
   EXPECT_STREQ(buf, "/a/x/");
}

TEST(VmdbPath, LengthLimit)
{
   char buf[VMDB_PATH_BUF_SIZE];
   // len is the expected length of the result and is unused in failing rows. "/" with 253
   // characters makes 254, and the added "/" brings it to 255, the longest result; the buffer must
   // also hold the terminator.
   struct { std::string base; std::string path; bool ok; size_t len; } cases[] = {
      /* absolute paths: 254 characters, or 255 ending in "/" */
      { "", Abs(254, false), true, 255 },
      { "", Abs(255, false), false, 0 },
      { "", Abs(255, true), true, 255 },
      { "", Abs(256, true), false, 0 },
      /* relative: base and rest together at most 254 */
      { "/", std::string(253, 'y'), true, 255 },
      { "/", std::string(254, 'y'), false, 0 },
      { "/a/", std::string(250, 'y') + "/", true, 254 },
      { "/a/", std::string(251, 'y') + "/", false, 0 },
      /* within 254 together, but the separator and the trailing "/"
       * would make 256 characters */
      { "/a", std::string(252, 'y'), false, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.base.size() + c.path.size());
      int ret = VmdbPath_Join(c.base.c_str(), c.path.c_str(), buf);
      if (c.ok) {
         // Must stop on failure, because the check below indexes buf by the expected length.
         ASSERT_EQ(ret, 0);
         EXPECT_EQ(strlen(buf), c.len);
         EXPECT_EQ(buf[c.len - 1], '/');
      } else {
         EXPECT_EQ(ret, VMDB_E_BADPATH);
      }
   }

   /* What a join makes is accepted as a path again. */
   ASSERT_EQ(VmdbPath_Join("/", std::string(253, 'y').c_str(), buf), 0);
   char again[VMDB_PATH_BUF_SIZE];
   // buf holds a 255-character absolute path, so "/z/" plays no part; this checks that the longest
   // output is also legal input.
   EXPECT_EQ(VmdbPath_Join("/z/", buf, again), 0);
   EXPECT_EQ(VmdbPath_GetParent(buf, again), 0);
   EXPECT_STREQ(again, "/");

   std::string tooLong = Abs(300, true);
   EXPECT_EQ(VmdbPath_GetParent(tooLong.c_str(), buf), VMDB_E_BADPATH);
   EXPECT_EQ(VmdbPath_GetSchemaPath(tooLong.c_str(), buf), VMDB_E_BADPATH);
   // An overlong path reports VMDB_E_BADPATH, while a path that merely fails to match reports
   // VMDB_E_INVALIDARG, so callers can tell the two apart.
   EXPECT_EQ(VmdbPath_MatchPattern(tooLong.c_str(), "/", buf),
             VMDB_E_BADPATH);
}

TEST(VmdbPath, MakeRelative)
{
   std::string deep;
   // Builds a base of 171 characters, itself within the limit. Climbing out of it takes 85 times
   // "../", or 255 characters, and "e/" then makes 257, so it is the result that does not fit.
   for (int i = 0; i < 85; i++) {
      deep += "/d";
   }
   deep += "/";
   // With keep set, the last component of path appears in the result even when base shares it, at
   // the cost of one more "../". Components are compared whole, so "/a/bc/" and "/a/b/" share only
   // "/a/". The table borrows deep's characters, so deep must not change while it is in use.
   struct { const char *path; const char *base; bool keep; const char *want; } cases[] = {
      { "/a/b/c/", "/a/x/",       false, "../b/c/" },
      { "/a/b/c/", "/a/b/c/",     false, "" },
      /* keeping the last component: one step up and back down */
      { "/a/b/c/", "/a/b/c/",     true,  "../c/" },
      { "/a/b/c/", "/a/b/c/d/e/", false, "../../" },
      { "/a/b/c/", "/a/b/c/d/e/", true,  "../../../c/" },
      { "/a/bc/",  "/a/b/",       false, "../bc/" },
      { "/a/",     "/",           false, "a/" },
      { "/",       "/a/b/",       false, "../../" },
      { "/a/b",    "/a/b/",       true,  "../b" },
      { "/e/",     deep.c_str(),  false, FAIL },   /* 85 steps */
      { nullptr,   "/a/",         false, FAIL },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " vs " + c.base);
      char buf[VMDB_PATH_BUF_SIZE];
      const char *r = VmdbPathMakeRelative(c.path, c.base, buf, c.keep);
      if (c.want == FAIL) {
         EXPECT_EQ(r, nullptr);
      } else {
         ASSERT_NE(r, nullptr);
         EXPECT_STREQ(r, c.want);
         char joined[VMDB_PATH_BUF_SIZE];
         /* Resolving the result against base gives path back. */
         if (c.path[strlen(c.path) - 1] == '/') {
            ASSERT_EQ(VmdbPath_Join(c.base, r, joined), 0);
            EXPECT_STREQ(joined, c.path);
         }
      }
   }

   /* Returned unchanged: a relative path or no base. */
   char buf[VMDB_PATH_BUF_SIZE];
   const char *rel = "x/y/";
   // The input pointer itself comes back in both cases, so the result must be read through the
   // return value.
   EXPECT_EQ(VmdbPathMakeRelative(rel, "/a/", buf, FALSE), rel);
   const char *abs = "/a/";
   EXPECT_EQ(VmdbPathMakeRelative(abs, nullptr, buf, FALSE), abs);

   strcpy(buf, "/a/b/c/");
   // This form takes no keep argument and acts as with keep false; source and destination may be
   // the same buffer.
   ASSERT_EQ(VmdbPath_MakeRelative(buf, "/a/x/", buf), 0);
   EXPECT_STREQ(buf, "../b/c/");
   EXPECT_EQ(VmdbPath_MakeRelative(nullptr, "/", buf), VMDB_E_BADPATH);
}

TEST(VmdbPath, ParentAndLeaf)
{
   // The root has neither parent nor leaf and fails, whereas a single relative component succeeds
   // with the empty string as its parent. A leaf carries no slash, whether or not the path ended
   // in one.
   struct { const char *path; const char *parent; const char *leaf; } cases[] = {
      { "/",        FAIL,     FAIL },
      { nullptr,    FAIL,     FAIL },
      { "/a/",      "/",      "a" },
      { "a",        "",       "a" },
      { "a/",       "",       "a" },
      { "/a/b/c/",  "/a/b/",  "c" },
      { "/a/b",     "/a/",    "b" },
      { "/a/#3/",   "/a/",    "#3" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path ? c.path : "(null)");
      char parent[VMDB_PATH_BUF_SIZE];
      char leaf[VMDB_PATH_BUF_SIZE];
      int pr = VmdbPath_GetParent(c.path, parent);
      int lr = VmdbPath_GetLeaf(c.path, leaf);
      if (c.parent == FAIL) {
         EXPECT_EQ(pr, VMDB_E_BADPATH);
         EXPECT_EQ(lr, VMDB_E_BADPATH);
         EXPECT_FALSE(VmdbPathSplit(c.path, parent, leaf));
      } else {
         EXPECT_EQ(pr, 0);
         EXPECT_EQ(lr, 0);
         EXPECT_STREQ(parent, c.parent);
         EXPECT_STREQ(leaf, c.leaf);
      }
   }

   char buf[VMDB_PATH_BUF_SIZE] = "/a/b/c/";
   ASSERT_EQ(VmdbPath_GetParent(buf, buf), 0);
   EXPECT_STREQ(buf, "/a/b/");
}

TEST(VmdbPath, SchemaPathAndPatterns)
{
   // Each "#name" component is cut to "#" and each "##name" to "##"; the rest is kept, including
   // whether the path ends in "/". Relative paths are accepted, and a path that is already a
   // schema path is unchanged.
   struct { const char *path; const char *schema; } schema[] = {
      { "/vm/#1a/cmd/##2/op/",    "/vm/#/cmd/##/op/" },
      { "/vm/#_ide0:0/present/",  "/vm/#/present/" },
      { "/vm/#/cmd/##/",          "/vm/#/cmd/##/" },
      { "/host/info/",            "/host/info/" },
      { "/vm/#1a",                "/vm/#" },
      { "../req/#3",              "../req/#" },
   };
   for (const auto &c : schema) {
      char buf[VMDB_PATH_BUF_SIZE];
      ASSERT_EQ(VmdbPath_GetSchemaPath(c.path, buf), 0);
      EXPECT_STREQ(buf, c.schema) << c.path;
   }

   // The result is the part of the path that the pattern covers: four pattern components keep
   // "/vm/#1a/cmd/##2/" and drop "op/x/". A path shorter than the pattern still matches if all its
   // components agree, as "/vm/#1/" does with "/vm/#/cmd/".
   struct { const char *path; const char *pattern; const char *want; } match[] = {
      { "/vm/#1a/cmd/##2/op/x/", "/vm/#/cmd/##/", "/vm/#1a/cmd/##2/" },
      { "/vm/#_ide0:0/present/", "/vm/#/present/", "/vm/#_ide0:0/present/" },
      { "/vm/#1/",               "/vm/#/cmd/",    "/vm/#1/" },
      { "/vm/#/",                "/vm/#/",        "/vm/#/" },
      { "/vm/#1/a/",             "/host/",        FAIL },
      { "/vm/#1/",               "/vm/x/",        FAIL },
      { "/vm/x/",                "/vm/#/",        FAIL },
      { "/vm/##1/",              "/vm/#/",        FAIL },   /* other kind */
      { "/vm/#1/",               "/vm/##/",       FAIL },
   };
   for (const auto &c : match) {
      char buf[VMDB_PATH_BUF_SIZE];
      int ret = VmdbPath_MatchPattern(c.path, c.pattern, buf);
      if (c.want == FAIL) {
         EXPECT_EQ(ret, VMDB_E_INVALIDARG) << c.path << " " << c.pattern;
      } else {
         ASSERT_EQ(ret, 0) << c.path << " " << c.pattern;
         EXPECT_STREQ(buf, c.want);
      }
   }

   // Unlike VmdbPath_MatchPattern, the path must reach the end of the pattern. whole tells whether
   // the path ends there too or goes on below it.
   struct { const char *path; const char *pattern; bool ok; bool whole; } elems[] = {
      { "/vm/#1/mks/", "/vm/#/",     true,  false },
      { "/vm/#1/",     "/vm/#/",     true,  true },
      { "/vm/#1/",     "/vm/#1/",    true,  true },
      { "/vm/#12/",    "/vm/#1/",    false, false },  /* "#1" is no marker */
      { "/vm/",        "/vm/#/",     false, false },  /* path ends first */
      { "/vm/##1/",    "/vm/#/",     false, false },
      { "/vm/##1/x/",  "/vm/##/x/",  true,  true },
      { "/vm/#1/a/",   "/vm/#/b/",   false, false },
   };
   for (const auto &c : elems) {
      // Starts as the opposite of the expected value, so a match that forgets to store whole is
      // caught.
      Bool whole = !c.whole;
      EXPECT_EQ(!!VmdbPathMatchElements(c.path, c.pattern, &whole), c.ok)
         << c.path << " " << c.pattern;
      if (c.ok) {
         EXPECT_EQ(!!whole, c.whole) << c.path;
      }
   }

   // One trailing "/" on either side is ignored, but no more than one, as "/a//" shows.
   EXPECT_TRUE(VmdbPathPatternEqual("../req/#", "../req/#/"));
   EXPECT_TRUE(VmdbPathPatternEqual("/a/", "/a"));
   EXPECT_FALSE(VmdbPathPatternEqual("/a//", "/a"));
   EXPECT_FALSE(VmdbPathPatternEqual("/a/", "/b/"));
   EXPECT_FALSE(VmdbPathPatternEqual(nullptr, "/a/"));
}

TEST(VmdbPath, ElementNames)
{
   // array and cmd look at the last component only, pattern and concrete at the whole path.
   // "/a/##/x/" is therefore no array element, yet has a pattern and is not concrete. A "#" counts
   // only at the start of a component, and a bare "#" or "##" is what makes a path not concrete.
   struct { const char *path; bool array; bool cmd; bool pattern; bool concrete; } cases[] = {
      { "/a/#3/",    true,  false, true,  true },
      { "/vm/#1f/",  true,  false, true,  true },
      { "/vm/#_ide0:0/", true, false, true, true },
      { "/vm/#1/cmd/##2a_x/", true, true, true, true },
      { "/a/#/",     true,  false, true,  false },
      { "/a/#3",     true,  false, true,  true },
      { "/a/##5/",   true,  true,  true,  true },
      { "/a/##/x/",  false, false, true,  false },
      { "/a/##/",    true,  true,  true,  false },
      { "/a/b#/",    false, false, false, true },
      { "/a/b/",     false, false, false, true },
      { "#x",        true,  false, true,  true },
      { "/",         false, false, false, true },
      { "",          false, false, false, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(!!VmdbPath_IsArrayElement(c.path), c.array);
      EXPECT_EQ(!!VmdbPath_IsCmdElement(c.path), c.cmd);
      EXPECT_EQ(!!VmdbPathHasPattern(c.path), c.pattern);
      EXPECT_EQ(!!VmdbPathIsConcrete(c.path), c.concrete);
   }
   EXPECT_FALSE(VmdbPath_IsArrayElement(nullptr));
   EXPECT_FALSE(VmdbPath_IsCmdElement(nullptr));

   // The result runs from just after "##" to the end of the path, so it includes what lies below
   // the element, not the name alone.
   EXPECT_STREQ(VmdbPathCmdElementName("/vm/#1/cmd/##2_x/op/"), "2_x/op/");
   EXPECT_EQ(VmdbPathCmdElementName("/vm/#1/cmd/"), nullptr);

   // The suffix is the first argument and the path the second. In the last case the suffix is
   // longer than the path, which must give false.
   EXPECT_TRUE(VmdbPathEndsWith("/#/", "/vm/#/"));
   EXPECT_TRUE(VmdbPathEndsWith("/##/", "/vm/#1/cmd/##/"));
   EXPECT_FALSE(VmdbPathEndsWith("/##/", "/#/"));
}

TEST(VmdbPath, IsPrefixSkipsTheLastCharacter)
{
   // The prefix's final character is left out of the comparison, so "/a/b/" is tested as "/a/b"
   // and also accepts the sibling "/a/bc". For "/" nothing remains to compare, and any non-null
   // path passes.
   struct { const char *prefix; const char *path; bool want; } cases[] = {
      { "/a/b/", "/a/b/c/", true },
      { "/a/b/", "/a/b",    true },
      { "/a/b/", "/a/bc",   true },
      { "/a/b/", "/a/",     false },
      { "/a/b/", "/a/c/",   false },
      { "/",     "x",       true },
      { nullptr, "/",       false },
      { "/",     nullptr,   false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(!!VmdbPathIsPrefix(c.prefix, c.path), c.want)
         << (c.prefix ? c.prefix : "(null)") << " "
         << (c.path ? c.path : "(null)");
   }
}

TEST(VmdbPath, SubtreeEndAndLinkTarget)
{
   char buf[VMDB_PATH_BUF_SIZE];
   // The final "/" becomes "0", the next byte in ASCII. In byte order, the keys from "/vm/#1/" up
   // to but excluding "/vm/#10" are then exactly those in the subtree.
   EXPECT_STREQ(VmdbPathSubtreeEnd("/vm/#1/", buf), "/vm/#10");
   EXPECT_STREQ(VmdbPathSubtreeEnd("/", buf), "0");

   /* Source root /vm/#/a/, copied root /vm/#/b/. */
   ASSERT_NE(VmdbPathLinkTarget("../../../a/", "../../", "/vm/#/b/x/y/", buf),
             nullptr);
   // From /vm/#/b/x/y/, three steps up and "a/" give /vm/#/a/. The second argument, two steps up,
   // says the path lies two components below the copied root, so x/y/ is appended.
   EXPECT_STREQ(buf, "/vm/#/a/x/y/");
   ASSERT_NE(VmdbPathLinkTarget("../a/", "", "/vm/#/b/", buf), nullptr);
   EXPECT_STREQ(buf, "/vm/#/a/");
   // Five steps up from a path two levels deep would pass the root.
   EXPECT_EQ(VmdbPathLinkTarget("../../../../../x/", "", "/a/b/", buf),
             nullptr);
}

TEST(VmdbPath, ValuesIndexesAndHeapCopies)
{
   // A null value and an empty one count as the same value.
   EXPECT_TRUE(VmdbValueEqual(nullptr, ""));
   EXPECT_TRUE(VmdbValueEqual(nullptr, nullptr));
   EXPECT_TRUE(VmdbValueEqual("a", "a"));
   EXPECT_FALSE(VmdbValueEqual("a", "b"));
   EXPECT_FALSE(VmdbValueEqual("", "x"));

   // Indexes are lower-case hexadecimal without prefix or leading zeros. The largest takes 16
   // digits, so the buffer needs room for 17 bytes.
   struct { uint64 n; const char *text; } idx[] = {
      { 0, "0" }, { 0x1f, "1f" }, { 0x20, "20" },
      { UINT64_MAX, "ffffffffffffffff" },
   };
   for (const auto &c : idx) {
      char buf[VMDB_INDEX_BUF_SIZE];
      EXPECT_STREQ(VmdbIndexFormat(c.n, buf), c.text);
      // No row expects 1, so a parse that reports success without storing a number fails the next
      // check.
      uint64 back = 1;
      EXPECT_TRUE(VmdbIndexParse(c.text, &back));
      EXPECT_EQ(back, c.n);
   }
   uint64 n;
   EXPECT_FALSE(VmdbIndexParse("zz", &n));

   /* Elements enumerate in byte order of their names. */
   StrMap *m = StrMap_Create();
   for (const char *k : { "#2", "#10", "#a", "#9", "##1" }) {
      StrMap_Insert(m, k, 0);
   }
   std::string order;
   for (StrMapNode *node = StrMap_First(m); node; node = StrMap_Next(m, node)) {
      order += StrMapNode_Key(node);
      order += " ";
   }
   // Names are not ordered as numbers: "#10" precedes "#2" because "1" sorts before "2", and "##1"
   // leads because "#" sorts before the digits.
   EXPECT_EQ(order, "##1 #10 #2 #9 #a ");
   StrMap_Destroy(m);

   RelAllocator a;
   RelAllocator_InitDefault(&a);
   char *copy = VmdbHeapStrdup(&a, "value");
   ASSERT_NE(copy, nullptr);
   EXPECT_STREQ(copy, "value");
   // A copy goes back to the allocator it was taken from.
   VmdbHeapFree(&a, copy);
   EXPECT_EQ(VmdbHeapStrdup(&a, nullptr), nullptr);
   // With the default allocator the address itself serves as the offset. Offset 0 stands for no
   // string and is accepted below.
   VmdbHeapFreeOffset(&a, (uintptr_t)VmdbHeapStrdup(&a, "x"));
   VmdbHeapFreeOffset(&a, 0);
}

TEST(VmdbPath, MapCoverNeedsAShorterKey)
{
   PathMap *m = PathMap_Create();
   ASSERT_NE(m, nullptr);
   PathMapNode *sub = PathMap_Insert(m, "/vm/#1/", 1);
   // Cover finds the stored key at or above the path and returns its node, here the very one the
   // insert gave back.
   EXPECT_EQ(VmdbPathMapCover(m, "/vm/#1/mks/dev/"), sub);
   EXPECT_EQ(VmdbPathMapCover(m, "/vm/#1/"), sub);
   /* /vm/ compares equal to the key, but the key lies below it. */
   EXPECT_EQ(VmdbPathMapCover(m, "/vm/"), nullptr);
   EXPECT_EQ(VmdbPathMapCover(m, "/vm/#2/"), nullptr);
   PathMap_Destroy(m);
}

} // namespace
