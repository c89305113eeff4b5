/* Reading and writing values: defaults, codes, cross-references, one-of
 * nodes, arrays, binary values and command elements. */
#include "vmdbTestUtil.h"

namespace {

// Runs reads, writes, unsets and waits against a small schema that is built anew for each test,
// and compares return codes as well as text. SetUp declares the nodes and opens one context; the
// tests then work through that context and fetch values with Get, which has a fixed buffer, or
// Read, which takes any length. A read returns 0 for a set value, 1 for an unset one (delivering
// its default, or nothing) and a negative code on failure. Steps within a test build on the values
// left by earlier steps, so their order matters.
class Value : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      for (const char *p : {"/a/", "/a/c/", "/a/#/", "/x/", "/x/#/", "/y/",
                            "/y/#/", "/cmd/", "/cmd/##/", "/h/", "/o/a/",
                            "/o/b/"}) {
         // "/o/" needs the one-of type, so it is not in the list and is declared here, just ahead
         // of its first branch.
         if (strcmp(p, "/o/a/") == 0) {
            ASSERT_EQ(0, VmdbTestDeclare(db, "/o/", VMDB_TYPE_ONEOF));
         }
         ASSERT_EQ(0, VmdbTestDeclare(db, p)) << p;
      }
      // A "#" or "##" in a declared path stands for every element of that array: "/a/#/v/" is what
      // allows "/a/#2/v/" later.
      for (const char *p : {"/a/s/", "/a/b2/", "/a/#/v/", "/x/#/name/",
                            "/cmd/##/op/", "/o/a/v/", "/o/b/w/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR)) << p;
      }
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/i/", VMDB_TYPE_INT, "5"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/b/", VMDB_TYPE_BOOL, "0"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/bin/", VMDB_TYPE_BINARY));
      // One struct serves all three references and just the target changes between calls. "/a/#/"
      // needs a value to pick the element, while "/a/" in "/h/fixed/" has no "#" and so is
      // followed without one.
      VmdbSchemaInfo x;
      memset(&x, 0, sizeof x);
      x.flags = 1;
      x.type = VMDB_TYPE_XREF;
      x.target = "/a/#/";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/a/c/x/", &x));
      x.target = "/a/#/";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/h/link/", &x));
      x.target = "/a/";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/h/fixed/", &x));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   }
   void TearDown() override {
      // The context goes before the database it was opened on; the release must then report no
      // references left.
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* The committed value of any length, or "<unset>". */
   std::string Read(const std::string &path) {
      // Asked first because Vmdb_AllocGet alone would give an unset node its default or NULL, and
      // a value set to "" has to stay distinct from an unset one.
      if (Vmdb_IsUnset(ctx, path.c_str()) == 1) {
         return "<unset>";
      }
      char *v = NULL;
      int ret = Vmdb_AllocGet(ctx, NULL, path.c_str(), &v);
      std::string out = ret < 0 ? "<error>" : v == NULL ? "" : v;
      free(v);
      return out;
   }
   std::string Get(const char *path, int *ret = nullptr) {
      char buf[VMDB_PATH_BUF_SIZE];
      // A failed read leaves the buffer untouched, so this makes Get return "" in that case.
      // Callers that care about the difference pass ret.
      buf[0] = '\0';
      int r = Vmdb_Get(ctx, path, buf, sizeof buf);
      if (ret != nullptr) {
         *ret = r;
      }
      return buf;
   }
   // gtest still runs TearDown when an ASSERT in SetUp fails, so both pointers need a defined
   // value from the start.
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

TEST_F(Value, CodesOfReadsAndWrites)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/a/s/", "abc"));
   char buf[8];
   // The size counts the closing NUL: "abc" fits in 4 bytes and fails in 3. A null text means that
   // nothing may be written, which includes size 0 although it returns 0.
   const struct {
      const char *path;
      int size;
      int ret;
      const char *text;
   } gets[] = {
      {"/a/s/", 4, 0, "abc"},
      {"/a/s/", 3, VMDB_E_BUFFERSMALL, nullptr},
      {"/a/s/", -1, VMDB_E_INVALIDARG, nullptr},
      {"/a/s/", 0, 0, nullptr},
      {"/a/i/", 8, 1, "5"},              /* the default */
      {"/a/b2/", 8, 1, ""},              /* unset, no default */
      {"/a/nope/", 8, VMDB_E_NOTFOUND, nullptr},
      {"../../..", 8, VMDB_E_BADPATH, nullptr},
   };
   for (const auto &g : gets) {
      // The fill makes an untouched buffer recognisable: buf[0] must still be 'z' after a call
      // that delivers no text.
      memset(buf, 'z', sizeof buf);
      EXPECT_EQ(g.ret, Vmdb_Get(ctx, g.path, buf, g.size)) << g.path;
      if (g.text != nullptr) {
         EXPECT_STREQ(g.text, buf) << g.path;
      } else if (g.size >= 0) {
         EXPECT_EQ('z', buf[0]) << g.path << " " << g.size;
      }
   }

   // Accepted values keep their low 32 bits: 4294967295 is 0xffffffff and reads as -1, and so does
   // -4294967297, whose low half is the same. 4294967296 is one past the unsigned 32-bit range and
   // is refused.
   const struct {
      const char *value;
      int ret;
      int32 got;
   } ints[] = {
      {"4294967296", VMDB_E_TYPEMISMATCH, 0},
      {"-1", 0, -1},
      {"4294967295", 0, -1},
      {"-4294967297", 0, -1},
      {"17", 0, 17},
   };
   for (const auto &c : ints) {
      ASSERT_EQ(0, Vmdb_Set(ctx, "/a/s/", c.value));
      int32 v = 0;
      EXPECT_EQ(c.ret, Vmdb_GetInt(ctx, "/a/s/", &v)) << c.value;
      if (c.ret == 0) {
         EXPECT_EQ(c.got, v) << c.value;
      }
   }
   // Besides failing as a number, "word" is the value that the equality and set-if-changed checks
   // below rely on.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/a/s/", "word"));
   int64 v64;
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_GetInt64(ctx, "/a/s/", &v64));

   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "/a/b/", "yes"));
   EXPECT_TRUE(mark.Has("Vmdb_Set: Failed to set /a/b/ to yes ("));
   // The refused write stored nothing, and the default "0" does not count as a set value.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/a/b/"));
   ASSERT_EQ(0, Vmdb_SetBool(ctx, "/a/b/", TRUE));
   Bool b = FALSE;
   EXPECT_EQ(0, Vmdb_GetBool(ctx, "/a/b/", &b));
   EXPECT_TRUE(b);

   /* Allocated reads, equality, set-if-changed. */
   char *out = reinterpret_cast<char *>(1);
   // out starts as a non-null dummy, so finding nullptr shows that the call stored it.
   EXPECT_EQ(1, Vmdb_AllocGet(ctx, NULL, "/a/b2/", &out));
   EXPECT_EQ(nullptr, out);
   EXPECT_EQ(1, Vmdb_AllocGet(ctx, NULL, "/a/i/", &out));
   EXPECT_STREQ("5", out);
   free(out);
   EXPECT_EQ(0, Vmdb_TestEqual(ctx, "/a/b2/", ""));
   EXPECT_EQ(0, Vmdb_TestEqual(ctx, "/a/b2/", NULL));
   EXPECT_EQ(1, Vmdb_TestEqual(ctx, "/a/s/", "other"));
   // Starts as TRUE so that the FALSE must come from the call; the next call then has to turn it
   // back.
   Bool changed = TRUE;
   EXPECT_EQ(0, Vmdb_SetIfChanged(ctx, "/a/s/", "word", &changed));
   EXPECT_FALSE(changed);
   // The node is still unset here, and 6 is compared with its default of 5.
   EXPECT_EQ(0, Vmdb_SetIntIfChanged(ctx, "/a/i/", 6, &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ("6", Get("/a/i/"));
}

TEST_F(Value, CrossReferences)
{
   /* A "#" target: the value is kept relative, read back absolute. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/a/c/"));
   // The name resolves against the current path to "/a/c/x/". Going up two levels from there gives
   // "/a/", so the stored "../../#2/" means "/a/#2/".
   ASSERT_EQ(0, Vmdb_Set(ctx, "x", "/a/#2/"));
   StrMap tuples;
   // Looks into the tuple map directly, because Vmdb_Get would turn the value absolute and hide
   // the stored form. The map's value is resolved to the tuple through the database's allocator.
   VmdbDbTupleMap(db, &tuples);
   StrMapNode *n = StrMap_Find(&tuples, "/a/c/x/");
   ASSERT_NE(nullptr, n);
   EXPECT_STREQ("../../#2/",
                VmdbTupleValue(&db->allocator,
                               VmdbHeapAt<VmdbTuple>(&db->allocator, n->value)));
   EXPECT_EQ("/a/#2/", Get("x"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "x/v", "through"));
   EXPECT_EQ("through", Get("/a/#2/v/"));

   /* A fixed target redirects the node itself. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/"));
   // "/h/fixed/" was never given a value; its target "/a/" alone turns this path into "/a/s/".
   ASSERT_EQ(0, Vmdb_Set(ctx, "/h/fixed/s/", "fs"));
   EXPECT_EQ("fs", Get("/a/s/"));

   /* An unset "#" reference cannot be followed. */
   int ret = 0;
   Get("/h/link/v/", &ret);
   EXPECT_EQ(VMDB_E_NULLXREF, ret);
}

TEST_F(Value, OneOfSwitchDropsTheOldBranch)
{
   int ret = 0;
   Get("/o/a/v/", &ret);
   EXPECT_EQ(VMDB_E_ONEOF, ret);       /* no branch chosen yet */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/", "a"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/a/v/", "in a"));
   Get("/o/b/w/", &ret);
   EXPECT_EQ(VMDB_E_ONEOF, ret);
   // Choosing b discards what was stored under a. Switching back to a further down therefore finds
   // "/o/a/v/" unset, not "in a".
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/", "b"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/b/w/", "in b"));
   VmdbLogMark mark;
   EXPECT_EQ("", Get("/o/a/v/", &ret));
   EXPECT_EQ(VMDB_E_ONEOF, ret);
   EXPECT_FALSE(mark.Has("VmdbCtxGet: Failed"));   /* silent */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/", "a"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/o/a/v/"));       /* b's switch unset it */
   // On a branch that is not chosen, the query itself fails instead of answering 1.
   EXPECT_EQ(VMDB_E_ONEOF, Vmdb_IsUnset(ctx, "/o/b/w/"));
}

TEST_F(Value, ArraysAndCommandElements)
{
   char out[VMDB_PATH_BUF_SIZE];
   // Fixes the names to come: the counter is raised before use and printed in hex, so 0x1e leads
   // to 1f. All arrays share it, hence 20 for "/y/" and 21 for "/cmd/".
   db->header->elementCounter = 0x1e;
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "/x/#", out));
   EXPECT_STREQ("x/#1f/", out);
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "/y/#", out));
   EXPECT_STREQ("y/#20/", out);
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "/cmd/##", out));
   EXPECT_STREQ("cmd/##21/", out);
   /* A taken name is skipped. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/x/#22/name/", "taken"));
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx, "/x/#", out));
   EXPECT_STREQ("x/#23/", out);
   EXPECT_EQ(0, Vmdb_IsUnset(ctx, "/x/#22/"));
   // Handing out a name creates no element; "#23" stays unset until something is written below it.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/x/#23/"));

   EXPECT_EQ(1, Vmdb_IsLocalCmd("/cmd/##5/op/"));
   EXPECT_EQ(0, Vmdb_IsLocalCmd("/cmd/##1_5/op/"));
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_IsLocalCmd("/x/#5/"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/cmd/##5/op/", "go"));
   // With FALSE the call succeeds but this element stays; TRUE removes it.
   EXPECT_EQ(0, Vmdb_LocalArrayUnset(ctx, "/cmd/##5/", FALSE));
   EXPECT_EQ(0, Vmdb_IsUnset(ctx, "/cmd/##5/"));
   EXPECT_EQ(0, Vmdb_LocalArrayUnset(ctx, "/cmd/##5/", TRUE));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/cmd/##5/"));
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_LocalArrayUnset(ctx, "/cmd/", TRUE));
}

TEST_F(Value, BinaryValues)
{
   const uint8 bytes[] = {0, 0xff, 0x10};
   ASSERT_EQ(0, Vmdb_SetBinary(ctx, "/a/bin/", bytes, sizeof bytes));
   // Stored as base64: the bits of 00 ff 10 split into the sextets 0, 15, 60 and 16, which are A,
   // P, 8 and Q.
   EXPECT_EQ("AP8Q", Get("/a/bin/"));
   uint8 buf[8];
   size_t size = 0;
   // size is capacity on the way in and value length on the way out, so a first call with 0 tells
   // how much room is needed. It has to be reset before each further call.
   EXPECT_EQ(VMDB_E_BUFFERSMALL, Vmdb_GetBinary(ctx, "/a/bin/", buf, &size));
   EXPECT_EQ(3u, size);
   size = sizeof buf;
   EXPECT_EQ(0, Vmdb_GetBinary(ctx, "/a/bin/", buf, &size));
   ASSERT_EQ(3u, size);
   EXPECT_EQ(0, memcmp(bytes, buf, 3));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/a/bin/"));
   size = sizeof buf;
   // Unlike Vmdb_Get, an unset node gives 0 here, with length 0.
   EXPECT_EQ(0, Vmdb_GetBinary(ctx, "/a/bin/", buf, &size));
   EXPECT_EQ(0u, size);
   // A string node is used because a binary node would already refuse this text on writing; here
   // the decoding fails.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/a/s/", "!!!!"));
   size = sizeof buf;
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_FAIL, Vmdb_GetBinary(ctx, "/a/s/", buf, &size));
   EXPECT_TRUE(mark.Has("Vmdb_GetBinary: Failed to get /a/s/ ("));
}

TEST_F(Value, UnsetCoversTheSubtree)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/x/#1/name/", "1"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/x/#2/name/", "2"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/a/s/", "keep"));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/x/"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/x/#1/"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/x/#2/"));
   EXPECT_EQ("keep", Get("/a/s/"));
}

// The wait function receives nothing but the timeout, so its call count has to live outside the
// fixture. Tests set it to 0 before each counted wait.
int waitCalls;

void
WaitSetsValue(int32 *timeout)
{
   // Changes the timeout and no value: the first call leaves it alone so the wait goes on, the
   // second sets it to 0. A wait of 50 thus ends unmet after exactly two calls.
   waitCalls++;
   /* The caller's variable is a copy: lowering it here ends the wait. */
   if (waitCalls == 2) {
      *timeout = 0;
   }
}

void
WaitNoProgress(int32 *)
{
   waitCalls++;
}

TEST_F(Value, WaitForValueUsesTheWaitFunction)
{
   // Without a wait function the call is refused, even with a timeout of 0.
   EXPECT_EQ(VMDB_E_NOCALLBACK,
             Vmdb_WaitForValue(ctx, "/a/s/", "x", TRUE, 0));
   ASSERT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_WAIT_FN,
                                 (uintptr_t)WaitNoProgress));
   waitCalls = 0;
   // TRUE waits until the value equals "x". The node is unset, so the wait gives up with 1, but a
   // timeout of 0 still allows one call.
   EXPECT_EQ(1, Vmdb_WaitForValue(ctx, "/a/s/", "x", TRUE, 0));
   EXPECT_EQ(1, waitCalls);
   waitCalls = 0;
   // FALSE waits for a value other than "x"; the unset node already meets that, so the wait
   // function is not called.
   EXPECT_EQ(0, Vmdb_WaitForValue(ctx, "/a/s/", "x", FALSE, 0));
   EXPECT_EQ(0, waitCalls);
   ASSERT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_WAIT_FN,
                                 (uintptr_t)WaitSetsValue));
   waitCalls = 0;
   EXPECT_EQ(1, Vmdb_WaitForValue(ctx, "/a/s/", "x", TRUE, 50));
   EXPECT_EQ(2, waitCalls);
   EXPECT_EQ(VMDB_E_NOTFOUND,
             Vmdb_WaitForValue(ctx, "/a/none/", "x", TRUE, 0));
   // Neither a timed-out nor a failed wait may leave the current path moved or the waiting flag
   // set.
   char cur[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx, cur));
   EXPECT_STREQ("/", cur);
   EXPECT_FALSE(ctx->priv->waiting);
}

/*
 * A tuple's value lives behind its node and path in one block, with the
 * block's slack as room: at every path length (each rounding of the
 * block) a tuple is made with values of every length up to past the
 * slack, then set again to values growing past the room, shrinking
 * back and emptied; paths that are prefixes of each other side by side.
 */
TEST_F(Value, StorageFollowsValuesGrowingAndShrinkingAtEveryPathLength)
{
   const size_t kElements = 40;      /* paths of 11 to 50 bytes */
   // With "name/" added the path has n + 10 bytes: n = 1 gives "/x/#e/name/" with 11.
   auto element = [](size_t n) { return "/x/#" + std::string(n, 'e') + "/"; };
   // The letter follows the element and the last digit the length, so a mixed-up or stale value
   // shows: n = 3 with len = 12 is eleven times 'd' and then '2'.
   auto value = [](size_t n, size_t len) {
      std::string v(len, (char)('a' + n % 26));
      if (len > 0) {
         v[len - 1] = (char)('0' + len % 10);
      }
      return v;
   };
   std::vector<std::string> want(kElements + 1);
   // fresh unsets the element first so that a new tuple is made; otherwise the existing one is set
   // again. An ASSERT in here leaves just the lambda, so the outer loop carries on.
   auto setAll = [&](size_t len, bool fresh) {
      for (size_t n = 1; n <= kElements; n++) {
         if (fresh) {
            ASSERT_EQ(0, Vmdb_Unset(ctx, element(n).c_str()));
         }
         want[n] = value(n, len);
         ASSERT_EQ(0, Vmdb_Set(ctx, (element(n) + "name/").c_str(), want[n].c_str()));
      }
      // Reads back after all writes are done, so that a write that spilled into another element's
      // block is caught too.
      for (size_t n = 1; n <= kElements; n++) {
         ASSERT_EQ(want[n], Read(element(n) + "name/"))
            << "element " << n << " length " << len << (fresh ? " made" : " set again");
      }
   };
   for (size_t len = 0; len <= 40; len++) {
      setAll(len, true);
      // Jumps the length up or down depending on len: 10 goes to 25, while 20 goes to 5.
      setAll((len * 7) % 45, false);
      setAll(len + 1, false);
      setAll(250, false);
      /* Emptied in a block of its own, then set again. */
      setAll(0, false);
      setAll(len, false);
      setAll(250, false);
   }
   // Removes every other element; the even ones must still hold the 250 bytes from the last
   // setAll, which want remembers.
   for (size_t n = 1; n <= kElements; n += 2) {
      ASSERT_EQ(0, Vmdb_Unset(ctx, element(n).c_str()));
   }
   for (size_t n = 1; n <= kElements; n++) {
      EXPECT_EQ(n % 2 == 1 ? "<unset>" : want[n], Read(element(n) + "name/")) << n;
   }
}

} // namespace
