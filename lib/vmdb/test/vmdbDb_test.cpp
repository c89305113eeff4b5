/* vmdbDb_test.cpp --
 *    The database object: its own /db subtree, the schema store's result
 *    table, cross-references, copies, the lock order with a policy, the
 *    reference count and memory failures.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "vmdbDump.h"
#include "vmdbTestUtil.h"

namespace {

// Owns one database for the length of a test. The destructor expects its release to bring the
// count to 0, so a test that leaves an extra reference behind fails at the end of its scope.
struct Db {
   VmdbDb *db = NULL;
   Db() { EXPECT_EQ(0, Vmdb_AllocDb(&db)); }
   ~Db() {
      if (db != NULL) {
         EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      }
   }
};

// Walk callback for VmdbDb_WalkSubtree; data must point to a vector of strings. It returns 0 to
// let the walk go on, since a negative result would end it and become the walk's own result.
int
CollectKey(void *data, const char *, const char *key, void *)
{
   static_cast<std::vector<std::string> *>(data)->push_back(key);
   return 0;
}

// Returns the declared node paths at and below path, in the order the walk visits them. It is a
// vector and not a set so that callers can check both the order and that no node comes up twice.
std::vector<std::string>
SchemaKeys(VmdbDb *db, const char *path)
{
   std::vector<std::string> keys;
   EXPECT_EQ(0, VmdbDb_WalkSubtree(db, path, TRUE, CollectKey, &keys));
   return keys;
}

/* The nodes of a mount-state subtree relative to its mountState/. */
std::vector<std::string>
MountState(bool sub)
{
   // These nodes exist twice in the subtree, once directly and once below each request, so the
   // loop further down adds "val/path/" and also "req/#/val/path/".
   std::vector<std::string> val = {"val/", "val/path/", "val/path/#/",
                                   "val/path/#/present/", "val/path/#/local/"};
   // Only the sub side has these two; ConcretePathsOfTheDeepestNodesAreDeclared checks that the
   // pub side lacks remote/.
   if (sub) {
      val.push_back("val/path/#/remote/");
      val.push_back("val/path/#/doUnset/");
   }
   // The empty string stands for mountState/ itself once Prefixed has put the prefix in front.
   std::vector<std::string> out = {""};
   for (const std::string &v : val) {
      out.push_back(v);
      out.push_back("req/#/" + v);
   }
   for (const char *s : {"req/", "req/#/", "req/#/status/",
                         "req/#/status/done/", "req/#/status/error/",
                         "new/"}) {
      out.push_back(s);
   }
   return out;
}

// The nodes of an info/ subtree relative to it, with "" for info/ itself. The tests expect the
// same list below /db/info/ and below /rmtDb/#/info/, so a node added to one tree must be added to
// the other or the lists split.
std::vector<std::string>
Info()
{
   return {"", "cmdEnabled/", "cmd/", "cmd/##/", "cmd/##/op/",
           "cmd/##/op/query/", "cmd/##/op/query/in/",
           "cmd/##/op/query/in/searchPath/", "cmd/##/op/query/in/filter/",
           "cmd/##/op/query/in/tuplePath/", "cmd/##/op/query/in/tuplePath/#/",
           "cmd/##/op/query/out/", "cmd/##/op/query/out/match/",
           "cmd/##/op/query/out/match/#/", "cmd/##/op/query/out/match/#/path/",
           "cmd/##/op/query/out/match/#/tupleValue/",
           "cmd/##/op/query/out/match/#/tupleValue/#/", "cmd/##/user/",
           "cmd/##/status/", "cmd/##/status/done/",
           "cmd/##/status/inProgress/",
           "cmd/##/status/inProgress/percentDone/",
           "cmd/##/status/error/", "cmd/##/status/error/errCode/",
           "cmd/##/status/error/errMsg/"};
}

// Joins by plain concatenation, so prefix must end in a slash: "/db/info/" with "" gives
// "/db/info/", and with "cmd/" gives "/db/info/cmd/".
std::set<std::string>
Prefixed(const std::string &prefix, const std::vector<std::string> &rel)
{
   std::set<std::string> out;
   for (const std::string &r : rel) {
      out.insert(prefix + r);
   }
   return out;
}

// Compares whole sets, so a node that is missing and a node that is too many both fail. Any change
// to the declared subtree needs the same change in these lists.
TEST(VmdbDbSubtree, DeclaresExactlyTheDbAndRmtDbTrees)
{
   Db d;
   // The nodes outside the two repeated subtrees are spelled out; mountState/ and info/ are filled
   // in from the helper lists below.
   std::set<std::string> want = {"/db/", "/db/connection/",
                                 "/db/connection/#/",
                                 "/db/connection/#/lastError/",
                                 "/db/connection/#/tag/",
                                 "/db/connection/#/user/",
                                 "/db/connection/#/rmtDb/",
                                 "/db/connection/#/type/",
                                 "/db/connection/#/type/sub/",
                                 "/db/connection/#/type/pub/"};
   for (const std::string &p :
        Prefixed("/db/connection/#/type/sub/mountState/", MountState(true))) {
      want.insert(p);
   }
   for (const std::string &p :
        Prefixed("/db/connection/#/type/pub/mountState/", MountState(false))) {
      want.insert(p);
   }
   for (const std::string &p : Prefixed("/db/info/", Info())) {
      want.insert(p);
   }
   std::vector<std::string> db = SchemaKeys(d.db, "/db/");
   EXPECT_EQ(want, std::set<std::string>(db.begin(), db.end()));
   // The set comparison hides repeats; equal sizes show that the walk gave each node once.
   EXPECT_EQ(want.size(), db.size());

   std::set<std::string> rmt = {"/rmtDb/", "/rmtDb/#/"};
   for (const std::string &p : Prefixed("/rmtDb/#/info/", Info())) {
      rmt.insert(p);
   }
   std::vector<std::string> got = SchemaKeys(d.db, "/rmtDb/");
   EXPECT_EQ(rmt, std::set<std::string>(got.begin(), got.end()));

   /* The root, /db and /rmtDb are everything there is. */
   EXPECT_EQ(1 + want.size() + rmt.size(), VmdbDb_CountEntries(d.db, "/", TRUE));

   /* Every node lets a peer read it, nothing more. */
   for (const std::vector<std::string> *keys : {&db, &got}) {
      for (const std::string &k : *keys) {
         VmdbSchemaNode *node;
         // ASSERT and not EXPECT, because node is set only by a successful lookup and is read on
         // the next line.
         ASSERT_EQ(0, VmdbDbGetSchema(d.db, k.c_str(), &node)) << k;
         EXPECT_EQ((uint32)VMDB_PROT_READ, node->flags) << k;
      }
   }
}

// Instance names match their patterns: "#1" finds the node declared as "#", and "##3" the one
// declared as "##". The doUnset row also shows that the trailing slash may be left out. In the
// FALSE rows, remote/ is missing on the pub side and errMsg/ belongs under error/, not directly
// under status/.
TEST(VmdbDbSubtree, ConcretePathsOfTheDeepestNodesAreDeclared)
{
   Db d;
   const struct {
      const char *path;
      Bool declared;
   } cases[] = {
      {"/db/connection/#1/type/sub/mountState/new/", TRUE},
      {"/rmtDb/#2/info/cmd/##3/status/error/errMsg/", TRUE},
      {"/db/connection/#1/type/sub/mountState/req/#4/val/path/#5/doUnset",
       TRUE},
      {"/db/info/cmd/##a/op/query/out/match/#1/tupleValue/#2/", TRUE},
      {"/db/connection/#1/type/pub/mountState/val/path/#1/remote/", FALSE},
      {"/rmtDb/#2/info/cmd/##3/status/errMsg/", FALSE},
      {"/db/other/", FALSE},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.declared, VmdbDb_IsDeclared(d.db, c.path)) << c.path;
   }
}

// Reads nodes back by their pattern paths. Each successful VmdbDb_GetSchemaInfo is paired with
// VmdbDb_FreeSchemaInfo, which takes the database as well because the copy is given back through
// it.
TEST(VmdbDbSubtree, TypesDefaultsTargetsAndCopies)
{
   Db d;
   const struct {
      const char *path;
      uint32 type;
      // NULL means the node has no default, which is not the same as an empty string:
      // AddSchemaFollowsTheResultTable has a row where "" is refused.
      const char *def;
   } cases[] = {
      {"/db/connection/#/lastError/", VMDB_TYPE_INT, "0"},
      {"/db/connection/#/tag/", VMDB_TYPE_STR, NULL},
      {"/db/connection/#/type/", VMDB_TYPE_ONEOF, NULL},
      {"/db/connection/#/type/sub/mountState/val/path/#/present/",
       VMDB_TYPE_BOOL, "1"},
      {"/db/connection/#/type/sub/mountState/val/path/#/doUnset/",
       VMDB_TYPE_BOOL, "1"},
      {"/db/connection/#/type/pub/mountState/req/#/status/", VMDB_TYPE_ONEOF,
       NULL},
      {"/db/connection/#/type/pub/mountState/req/#/status/done/",
       VMDB_TYPE_NONE, NULL},
      {"/db/connection/#/type/pub/mountState/req/#/status/error/",
       VMDB_TYPE_INT, "0"},
      {"/db/info/cmdEnabled/", VMDB_TYPE_BOOL, "0"},
      {"/db/info/cmd/##/op/", VMDB_TYPE_ONEOF, NULL},
      {"/rmtDb/#/info/cmd/##/status/inProgress/percentDone/", VMDB_TYPE_INT,
       "-1"},
      {"/rmtDb/#/info/cmd/##/status/error/errCode/", VMDB_TYPE_INT, "-1"},
      {"/rmtDb/#/info/cmd/##/status/error/errMsg/", VMDB_TYPE_STR, NULL},
   };
   for (const auto &c : cases) {
      VmdbSchemaInfo info;
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, c.path, &info)) << c.path;
      EXPECT_EQ(c.type, info.type) << c.path;
      EXPECT_TRUE(VmdbValueEqual(c.def, info.defaultValue)) << c.path;
      VmdbDb_FreeSchemaInfo(d.db, &info);
   }

   /* Both XREF targets hold "#": the index keeps 0, the node its
    * relative target. */
   PathMap index;
   VmdbDbXrefIndex(d.db, &index);
   // One entry for rmtDb/ and one for the new/ node of each mountState/.
   EXPECT_EQ(3u, PathMap_Count(&index));
   // The ".." steps count from the node itself. "/db/connection/#/rmtDb/" has four components, so
   // "../../../../rmtDb/#" climbs to the root and ends at /rmtDb/#. From mountState/new/ a single
   // step gives mountState/req/#.
   const struct {
      const char *path;
      const char *target;
   } xrefs[] = {
      {"/db/connection/#/rmtDb/", "../../../../rmtDb/#"},
      {"/db/connection/#/type/sub/mountState/new/", "../req/#"},
      {"/db/connection/#/type/pub/mountState/new/", "../req/#"},
   };
   for (const auto &x : xrefs) {
      PathMapNode *n = VmdbPathMapCover(&index, x.path);
      ASSERT_NE(nullptr, n) << x.path;
      EXPECT_EQ(0u, n->value);
      VmdbSchemaInfo info;
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, x.path, &info));
      EXPECT_EQ(VMDB_TYPE_XREF, info.type);
      EXPECT_STREQ(x.target, info.target);
      VmdbDb_FreeSchemaInfo(d.db, &info);
   }

   /* The request's "val" is linked to the state's own "val". */
   const char *copy = "/db/connection/#/type/sub/mountState/req/#/val/path/#/";
   // A linked node stores its source as link and linkBase; VmdbPathLinkTarget resolves them for
   // the node's own path into the caller's buffer. Here the result is the path with "req/#/"
   // dropped.
   VmdbSchemaInfo info;
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, copy, &info));
   char source[VMDB_PATH_BUF_SIZE];
   ASSERT_NE(nullptr, VmdbPathLinkTarget(info.link, info.linkBase, copy,
                                         source));
   EXPECT_STREQ("/db/connection/#/type/sub/mountState/val/path/#/", source);
   VmdbDb_FreeSchemaInfo(d.db, &info);
}


/*
 * The schema store.
 */

struct Decl {
   // May be NULL, which one row uses to check the argument test; the failure message therefore
   // prints a replacement for it.
   const char *path;
   uint32 flags;
   uint32 type;
   const char *def;
   // Empty means the node has no enum values; InfoOf then passes NULL with a count of 0.
   std::vector<const char *> values;
   // Expected result of VmdbDb_AddSchema: 0 for a new node, 1 for one already declared alike,
   // otherwise a VMDB_E_ code.
   int want;
};

// Builds the info that VmdbDb_AddSchema takes. Nothing is copied: enumValues points into the
// vector held by c, so the result may be used only while c lives. When c is a temporary with
// values, the caller must put in an array of its own after the call.
VmdbSchemaInfo
InfoOf(const Decl &c)
{
   VmdbSchemaInfo info;
   // Clears target, link and linkBase too, which Decl has no fields for and which would otherwise
   // hold stray pointers.
   memset(&info, 0, sizeof info);
   info.flags = c.flags;
   info.type = c.type;
   info.defaultValue = c.def;
   info.enumValues = c.values.empty() ? NULL
                                      : const_cast<const char **>(
                                           c.values.data());
   info.enumCount = (uint32)c.values.size();
   return info;
}

// The rows run in order on one database, and many depend on earlier ones, so they can't be sorted
// or moved freely. For example, /t/b/ is refused without a default and with "yes", then declared
// with "1"; /t/i/ is declared with "12abc", gives 1 when repeated and a mismatch with "13". Later
// rows for /t/x/ rely on /t/x/y/ not having created its parent.
TEST(VmdbDbSchema, AddSchemaFollowsTheResultTable)
{
   Db d;
   const Decl cases[] = {
      {"/t/", 1, VMDB_TYPE_NONE, NULL, {}, 0},
      {"/t/", 1, VMDB_TYPE_NONE, NULL, {}, 1},
      {"/t/", 7, VMDB_TYPE_NONE, NULL, {}, 1},       /* flags not compared */
      {"/t/", 1, VMDB_TYPE_STR, NULL, {}, VMDB_E_SCHEMAMISMATCH},
      {"/t/", 1, VMDB_TYPE_NONE, "x", {}, VMDB_E_SCHEMAMISMATCH},
      {"/t/x/y/", 1, VMDB_TYPE_STR, NULL, {}, VMDB_E_NOTFOUND},
      {"/t/s/", 1, VMDB_TYPE_STR, NULL, {}, 0},
      {"/t/i/", 1, VMDB_TYPE_INT, NULL, {}, VMDB_E_TYPEMISMATCH},
      {"/t/b/", 1, VMDB_TYPE_BOOL, NULL, {}, VMDB_E_TYPEMISMATCH},
      {"/t/b/", 1, VMDB_TYPE_BOOL, "yes", {}, VMDB_E_TYPEMISMATCH},
      {"/t/b/", 1, VMDB_TYPE_BOOL, "1", {}, 0},
      {"/t/n/", 1, VMDB_TYPE_NONE, "", {}, VMDB_E_TYPEMISMATCH},
      {"/t/e/", 1, VMDB_TYPE_ENUM, "c", {"a", "b"}, VMDB_E_TYPEMISMATCH},
      {"/t/e/", 1, VMDB_TYPE_ENUM, "b", {"a", "b"}, 0},
      {"/t/e/", 1, VMDB_TYPE_ENUM, "b", {"a", "b"}, 1},
      {"/t/e/", 1, VMDB_TYPE_ENUM, "b", {"b", "a"}, VMDB_E_SCHEMAMISMATCH},
      {"/t/e/", 1, VMDB_TYPE_ENUM, "b", {"a", "b", "c"},
       VMDB_E_SCHEMAMISMATCH},
      {"/t/i/", 1, VMDB_TYPE_INT, "12abc", {}, 0},
      {"/t/i/", 1, VMDB_TYPE_INT, "12abc", {}, 1},
      {"/t/i/", 1, VMDB_TYPE_INT, "13", {}, VMDB_E_SCHEMAMISMATCH},
      {"/t/z/", 1, 99, NULL, {}, VMDB_E_BADTYPE},
      {"t/", 1, VMDB_TYPE_NONE, NULL, {}, VMDB_E_INVALIDARG},
      {"/t", 1, VMDB_TYPE_NONE, NULL, {}, VMDB_E_INVALIDARG},
      {NULL, 1, VMDB_TYPE_NONE, NULL, {}, VMDB_E_INVALIDARG},
      {"/t/x/", 1, VMDB_TYPE_XREF, NULL, {}, VMDB_E_INVALIDARG},
   };
   for (const Decl &c : cases) {
      VmdbSchemaInfo info = InfoOf(c);
      EXPECT_EQ(c.want, VmdbDb_AddSchema(d.db, c.path, &info))
         << (c.path ? c.path : "NULL") << " type " << c.type;
   }

   /* A node path longer than every path buffer. */
   std::string tooLong = "/t/" + std::string(VMDB_PATH_MAX, 'l') + "/";
   // The temporary Decl may go at once here: it has no enum values, so the info keeps no pointer
   // into it.
   VmdbSchemaInfo str = InfoOf({"", 1, VMDB_TYPE_STR, NULL, {}, 0});
   EXPECT_EQ(VMDB_E_BADPATH, VmdbDb_AddSchema(d.db, tooLong.c_str(), &str));

   /* Failures left no node, and the first flags stayed. */
   for (const char *p : {"/t/x/", "/t/n/", "/t/z/", "/t/x/y/"}) {
      EXPECT_FALSE(VmdbDb_IsDeclared(d.db, p)) << p;
   }
   VmdbSchemaNode *node;
   ASSERT_EQ(0, VmdbDbGetSchema(d.db, "/t/", &node));
   // The third row offered 7 for the existing /t/ and got 1 back; the flags must still be those of
   // the first declaration.
   EXPECT_EQ(1u, node->flags);
   EXPECT_EQ(5u, VmdbDb_CountEntries(d.db, "/t/", TRUE));   /* t s b e i */
}

// Checks the exact wording of the log lines. A refused default gives two of them, one from the
// data type check with path and value and one from the declaration that failed because of it.
TEST(VmdbDbSchema, FailuresAreLogged)
{
   Db d;
   VmdbLogMark mark;
   // Fails because the parent /q/ is not declared yet; it is declared only on the next line.
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbTestDeclare(d.db, "/q/r/", VMDB_TYPE_STR));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/q/"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             VmdbTestDeclare(d.db, "/q/b/", VMDB_TYPE_BOOL, "yes"));
   std::string text = mark.Text();
   EXPECT_NE(std::string::npos, text.find("VmdbAddSchema failed: path: /q/r/\n"))
      << text;
   EXPECT_NE(std::string::npos,
             text.find("VmdbDbCheckDataType failed for path=/q/b/ and "
                       "value=yes: (-11) Type mismatch\n"))
      << text;
   EXPECT_NE(std::string::npos, text.find("VmdbAddSchema failed: path: /q/b/\n"));

   /* A password never reaches the log. */
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/q/passwd/", VMDB_TYPE_BOOL, "1"));
   VmdbSchemaNode *node;
   ASSERT_EQ(0, VmdbDbGetSchema(d.db, "/q/passwd/", &node));
   // A new mark, taken after the successful declaration, so the search covers what the failing
   // check alone writes.
   VmdbLogMark secret;
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             VmdbDbCheckDataType(d.db, node, "/q/passwd/", "hunter2"));
   EXPECT_TRUE(secret.Has("VmdbDbCheckDataType failed for path=/q/passwd/ and "
                          "value=<hidden>: (-11) Type mismatch\n"))
      << secret.Text();
   EXPECT_FALSE(secret.Has("hunter2"));
}

/* Secrets by name, and every node no peer may touch, stay out of the
 * log and the dumps. */
TEST(VmdbDbSchema, SecretsAndKeysAreHidden)
{
   // Only the last component of the path decides: "/password/x/" is shown although a parent is
   // called password. Case doesn't matter and the slashes are optional, but the name must fit as a
   // whole, so "passwordHint" and "passive" are shown. "clientSecret" is hidden while plain
   // "secret" is not.
   const struct {
      const char *path;
      bool hidden;
   } names[] = {
      {"/a/passwd/", true},        {"/a/password", true},
      {"/a/lockoutPassword/", true}, {"/a/adminPwd/", true},
      {"/a/passwordHint/", false}, {"/a/Password/", true},
      {"/a/key/", false},          {"/a/pass/", true},
      {"/a/passive/", false},      {"/a/clientSecret/", true},
      {"/a/serverSecret", true},   {"/a/secret/", false},
      {"/password/x/", false},     {"password", true},
      {"/k/configProtectKey/", true}, {"/k/recoveryKey/", false},
   };
   for (const auto &n : names) {
      EXPECT_STREQ(n.hidden ? "<hidden>" : "v", VmdbLoggedValue(n.path, "v"))
         << n.path;
   }
   // With no value there is nothing to hide, so even a secret name logs "(null)".
   EXPECT_STREQ("(null)", VmdbLoggedValue("/a/password/", NULL));

   Db d;
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/k/"));
   // Zeroed, so flags is 0 and no peer has access. That alone must hide the value, since the table
   // above shows that the name "key" does not.
   VmdbSchemaInfo key = {};
   key.type = VMDB_TYPE_STR;
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/k/key/", &key));
   key.type = VMDB_TYPE_INT;
   key.defaultValue = "0";
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/k/n/", &key));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/k/name/", VMDB_TYPE_STR));
   EXPECT_STREQ("<hidden>", VmdbDbLoggedValue(d.db, "/k/key/", "k3y"));
   // Not declared, so there are no flags to look at and the name decides. The undeclared node
   // below has a plain name, and its value is shown.
   EXPECT_STREQ("<hidden>", VmdbDbLoggedValue(d.db, "/k/password/", "pw"));
   EXPECT_STREQ("shown", VmdbDbLoggedValue(d.db, "/k/name/", "shown"));
   EXPECT_STREQ("x", VmdbDbLoggedValue(d.db, "/k/undeclared/", "x"));

   VmdbCtx *ctx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(d.db, &ctx));
   // Set before the mark is taken; both values used here begin with "k3y", so one search at the
   // end covers the two of them.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/k/key", "k3y-text"));
   VmdbLogMark mark;
   // A refused value must be hidden in the error line as well, not only in dumps of stored tuples.
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "/k/n", "k3y-number"));
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/k/"));
   char *text = NULL;
   size_t size = 0;
   // text and size are valid only after the stream is flushed or closed, so fclose comes before
   // they are read. The buffer then belongs to the caller and is given back with free.
   FILE *stream = open_memstream(&text, &size);
   VmdbDb_PrintTuples(stream, "/k/", d.db);
   fclose(stream);
   std::string printed(text, size);
   free(text);
   EXPECT_TRUE(mark.Has("Vmdb_Set: Failed to set /k/n/ to <hidden>"))
      << mark.Text();
   EXPECT_TRUE(mark.Has("  SET(/k/key/, <hidden>)\n")) << mark.Text();
   EXPECT_EQ("/k/key/ = <hidden> (1)\n", printed);
   EXPECT_FALSE(mark.Has("k3y")) << mark.Text();
   // The context is freed before the destructor of d releases the database it was made on.
   Vmdb_FreeCtx(ctx);
}

// The first check passes 7 where the node was declared with the default flags, so flags don't
// count here either. A path that isn't declared gives VMDB_E_NOTFOUND and must not be created by
// the question.
TEST(VmdbDbSchema, VerifyComparesWithoutDeclaring)
{
   Db d;
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/v/"));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/v/s/", VMDB_TYPE_STR, "x"));

   VmdbSchemaInfo info = InfoOf({"", 7, VMDB_TYPE_STR, "x", {}, 0});
   EXPECT_EQ(0, VmdbDb_VerifySchema(d.db, "/v/s/", &info));
   info.defaultValue = "y";
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, VmdbDb_VerifySchema(d.db, "/v/s/", &info));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbDb_VerifySchema(d.db, "/v/t/", &info));
   EXPECT_FALSE(VmdbDb_IsDeclared(d.db, "/v/t/"));
}

TEST(VmdbDbSchema, XrefTargetsAreStoredRelativeToTheNode)
{
   Db d;
   for (const char *p : {"/vm/", "/vm/#/", "/vm/#/mks/", "/host2/",
                         "/host2/info/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(d.db, p)) << p;
   }
   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = 1;
   info.type = VMDB_TYPE_XREF;
   info.target = "/vm/#/mks/";
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/vm/#/link/", &info));
   // Stored as "../info": one step up from /host2/link/ is /host2/, and info lies below it.
   info.target = "/host2/info/";
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/host2/link/", &info));
   /* The same target given relative is the same node. */
   info.target = "../info/";
   EXPECT_EQ(1, VmdbDb_AddSchema(d.db, "/host2/link/", &info));
   info.target = "../other";
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH,
             VmdbDb_AddSchema(d.db, "/host2/link/", &info));

   PathMap index;
   VmdbDbXrefIndex(d.db, &index);
   PathMapNode *n = VmdbPathMapCover(&index, "/vm/#/link/");
   ASSERT_NE(nullptr, n);
   // The value is 0 even though the stored target "../mks" has no "#" in it; the node and its
   // target both lie below /vm/#/.
   EXPECT_EQ(0u, n->value);
   // The lookup finds the entry that covers a path, so asking for something below /host2/link/
   // still leads to that node.
   n = VmdbPathMapCover(&index, "/host2/link/x/");
   ASSERT_NE(nullptr, n);
   // A value other than 0 is the address of the target string. This must be an ASSERT, since the
   // next line reads through it.
   ASSERT_NE(0u, n->value);
   EXPECT_STREQ("../info", reinterpret_cast<const char *>(n->value));

   VmdbSchemaInfo got;
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, "/vm/#7/link/", &got));
   // The target stays relative for a concrete path, so from /vm/#7/link/ it leads to /vm/#7/mks,
   // within the same instance.
   EXPECT_STREQ("../mks", got.target);
   VmdbDb_FreeSchemaInfo(d.db, &got);
}

// A copy takes over flags, type, default and enum values, and each copied node links to its own
// source node. The source mixes a value with unusual flags, an enum and an XREF so that each of
// these shows up in the result.
TEST(VmdbDbSchema, CopySchemaDeclaresALinkedCopy)
{
   Db d;
   const char *values[] = {"on", "off"};
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/s/"));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/s/v/", VMDB_TYPE_STR, "d", 3));
   VmdbSchemaInfo e = InfoOf({"", 1, VMDB_TYPE_ENUM, "off", {"on", "off"}, 0});
   // InfoOf was given a temporary, so the enumValues it set are gone by now; the local array
   // replaces them before the info is used.
   e.enumValues = values;
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/s/e/", &e));
   VmdbSchemaInfo x;
   memset(&x, 0, sizeof x);
   x.flags = 1;
   x.type = VMDB_TYPE_XREF;
   x.target = "../v";
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/s/x/", &x));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/c/"));

   // The source is given relative to the new node: two steps up from /c/k/ is the root, so
   // "../../s" means /s/. The call further down names the same source as "/s/".
   ASSERT_EQ(0, VmdbDb_CopySchema(d.db, "/c/k/", "../../s"));
   // The root of the copy and its three children v, e and x.
   EXPECT_EQ(4u, VmdbDb_CountEntries(d.db, "/c/k/", TRUE));

   const struct {
      const char *path;
      uint32 flags;
      uint32 type;
      const char *def;
      const char *source;
   } cases[] = {
      {"/c/k/", 1, VMDB_TYPE_NONE, NULL, "/s/"},
      {"/c/k/v/", 3, VMDB_TYPE_STR, "d", "/s/v/"},
      {"/c/k/e/", 1, VMDB_TYPE_ENUM, "off", "/s/e/"},
      {"/c/k/x/", 1, VMDB_TYPE_XREF, NULL, "/s/x/"},
   };
   for (const auto &c : cases) {
      VmdbSchemaInfo info;
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, c.path, &info)) << c.path;
      EXPECT_EQ(c.flags, info.flags) << c.path;
      EXPECT_EQ(c.type, info.type) << c.path;
      EXPECT_TRUE(VmdbValueEqual(c.def, info.defaultValue)) << c.path;
      char src[VMDB_PATH_BUF_SIZE];
      ASSERT_NE(nullptr, VmdbPathLinkTarget(info.link, info.linkBase, c.path,
                                            src));
      EXPECT_STREQ(c.source, src) << c.path;
      VmdbDb_FreeSchemaInfo(d.db, &info);
   }
   VmdbSchemaInfo info;
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, "/c/k/e/", &info));
   ASSERT_EQ(2u, info.enumCount);
   EXPECT_STREQ("on", info.enumValues[0]);
   EXPECT_STREQ("off", info.enumValues[1]);
   VmdbDb_FreeSchemaInfo(d.db, &info);
   /* A copied XREF keeps pointing where its source points. */
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(d.db, "/c/k/x/", &info));
   // The source's "../v" means /s/v. Seen from /c/k/x/ the root is three steps up, which gives
   // "../../../s/v"; keeping "../v" would lead to /c/k/v instead.
   EXPECT_STREQ("../../../s/v", info.target);
   VmdbDb_FreeSchemaInfo(d.db, &info);

   /* Copying again declares nothing new. */
   EXPECT_EQ(0, VmdbDb_CopySchema(d.db, "/c/k/", "/s/"));
   EXPECT_EQ(4u, VmdbDb_CountEntries(d.db, "/c/k/", TRUE));

   /* The first conflict stops the copy with its code: /c/m/ is what the
    * copy would make, /c/m/v/ is not. */
   VmdbSchemaInfo root;
   memset(&root, 0, sizeof root);
   root.flags = 1;
   // The link has to match the one a copy would store, or /c/m/ itself would be the conflict and
   // the copy would stop before reaching its children.
   root.link = "../../s/";
   root.linkBase = "";
   ASSERT_EQ(0, VmdbDb_AddSchema(d.db, "/c/m/", &root));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/c/m/v/", VMDB_TYPE_STR, "other"));
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, VmdbDb_CopySchema(d.db, "/c/m/", "/s/"));
   // Nodes are copied in key order: e was made, v hit the conflict and x was never reached. What
   // was declared before the conflict stays.
   EXPECT_TRUE(VmdbDb_IsDeclared(d.db, "/c/m/e/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(d.db, "/c/m/x/"));

   /* A copy inside its own source takes the source as it was. */
   EXPECT_EQ(0, VmdbDb_CopySchema(d.db, "/s/in/", "/s/"));
   // The four nodes of /s/ and four more under /s/in/. A copy that also visited what it had just
   // made would go on into /s/in/in/.
   EXPECT_EQ(8u, VmdbDb_CountEntries(d.db, "/s/", TRUE));
}

// /f2/ and /f-/ share the characters "/f" and sort on either side of "/f/" ('-' comes before '/',
// '2' after it). They show that a subtree ends at the slash, for setting flags, walking and
// counting alike.
TEST(VmdbDbSchema, SetFlagsWalkAndCount)
{
   Db d;
   for (const char *p : {"/f/", "/f/a/", "/f/a/b/", "/f/c/", "/f2/", "/f-/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(d.db, p)) << p;
   }
   // Changes the node and everything below it, so /f/a/b/ gets 7 too while its neighbour /f/c/
   // keeps 1.
   EXPECT_EQ(0, VmdbDb_SetSchemaFlags(d.db, "/f/a/", 7));
   const struct {
      const char *path;
      uint32 flags;
   } cases[] = {{"/f/", 1}, {"/f/a/", 7}, {"/f/a/b/", 7}, {"/f/c/", 1},
                {"/f2/", 1}, {"/f-/", 1}};
   for (const auto &c : cases) {
      VmdbSchemaNode *node;
      ASSERT_EQ(0, VmdbDbGetSchema(d.db, c.path, &node));
      EXPECT_EQ(c.flags, node->flags) << c.path;
   }

   std::vector<std::string> keys = SchemaKeys(d.db, "/f/");
   EXPECT_EQ((std::vector<std::string>{"/f/", "/f/a/", "/f/a/b/", "/f/c/"}),
             keys);
   EXPECT_EQ(4u, VmdbDb_CountEntries(d.db, "/f/", TRUE));
   // With FALSE the schema nodes are not counted, and no value has been set in this database.
   EXPECT_EQ(0u, VmdbDb_CountEntries(d.db, "/f/", FALSE));

   /* A negative result stops the walk and is returned. */
   int seen = 0;
   // Returns 1 on the first call and -99 on the second. The walk must go past the positive result,
   // stop at the negative one and not call a third time, so seen ends at 2.
   auto stop = [](void *data, const char *, const char *, void *) {
      return ++*static_cast<int *>(data) == 2 ? -99 : 1;
   };
   EXPECT_EQ(-99, VmdbDb_WalkSubtree(d.db, "/f/", TRUE, stop, &seen));
   EXPECT_EQ(2, seen);
}

TEST(VmdbDbSchema, ProtectionAndDataTypeChecks)
{
   Db d;
   // Flags 5 are the bits 1 and 4. Asking for 2 | 4 succeeds because one common bit is enough (5 &
   // 6 is 4), while asking for 2 alone gives 5 & 2, which is 0, and is refused.
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/p/", VMDB_TYPE_NONE, NULL, 5));
   EXPECT_EQ(0, VmdbDbCheckProtection(d.db, "/p/", 1));
   EXPECT_EQ(0, VmdbDbCheckProtection(d.db, "/p/", 2 | 4));
   EXPECT_EQ(VMDB_E_ACCESS, VmdbDbCheckProtection(d.db, "/p/", 2));
   EXPECT_EQ(VMDB_E_NOTFOUND, VmdbDbCheckProtection(d.db, "/q/", 1));

   /* ONEOF values name declared children of the node. */
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/p/o/", VMDB_TYPE_ONEOF));
   ASSERT_EQ(0, VmdbTestDeclare(d.db, "/p/o/a/"));
   VmdbSchemaNode *node;
   ASSERT_EQ(0, VmdbDbGetSchema(d.db, "/p/o/", &node));
   EXPECT_EQ(0, VmdbDbCheckDataType(d.db, node, "/p/o/", "a"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             VmdbDbCheckDataType(d.db, node, "/p/o/", "b"));
}


/*
 * Lifetime.
 */

TEST(VmdbDbLife, ReferencesCount)
{
   VmdbCountingAllocator counting;
   VmdbDb *db;
   ASSERT_EQ(0, Vmdb_AllocDbEx(&counting.allocator, NULL, &db));
   // Both calls return the new count. A fresh database starts with one reference, so this gives 2
   // and two releases are needed to reach 0.
   EXPECT_EQ(2u, Vmdb_AddRefDb(db));
   EXPECT_EQ(1u, Vmdb_ReleaseDb(db));
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   EXPECT_EQ(0, counting.live);
}

// Lets the first allocation fail, then the second, and so on until a pass gets through, so every
// allocation made while creating a database fails once. Each failed pass must return VMDB_E_NOMEM
// and leave no memory allocated.
TEST(VmdbDbLife, EveryAllocationFailureIsCleanMemoryFailure)
{
   VmdbCountingAllocator counting;
   for (long n = 1;; n++) {
      counting.FailAfter(n);
      // Starts as a non-null value, so the later check for nullptr proves that the failing call
      // cleared it.
      VmdbDb *db = reinterpret_cast<VmdbDb *>(1);
      int ret = Vmdb_AllocDbEx(&counting.allocator, NULL, &db);
      if (ret == 0) {
         // Guards the loop itself: if the allocator did not really fail, the first pass would
         // succeed and nothing would have been tested.
         ASSERT_GT(n, 100);   /* the /db subtree alone takes more */
         counting.FailAfter(0);
         Vmdb_ReleaseDb(db);
         break;
      }
      ASSERT_EQ(VMDB_E_NOMEM, ret) << n;
      ASSERT_EQ(nullptr, db);
      ASSERT_EQ(0, counting.live) << "after failing allocation " << n;
   }
   EXPECT_EQ(0, counting.live);
}

// Uses the same loop of failing allocations on an existing database. A declaration that runs out
// of memory must leave the node count and the number of live allocations as they were, so no
// half-made node stays behind.
TEST(VmdbDbLife, FailedDeclarationsLeaveTheSchemaAsItWas)
{
   VmdbCountingAllocator counting;
   VmdbDb *db;
   ASSERT_EQ(0, Vmdb_AllocDbEx(&counting.allocator, NULL, &db));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/m/"));
   uint32 count = VmdbDb_CountEntries(db, "/", TRUE);
   long live = counting.live;

   const char *values[] = {"a", "b"};
   VmdbSchemaInfo e = InfoOf({"", 1, VMDB_TYPE_ENUM, "a", {"a", "b"}, 0});
   // As in CopySchemaDeclaresALinkedCopy, the values must outlive the temporary given to InfoOf.
   e.enumValues = values;
   VmdbSchemaInfo x;
   memset(&x, 0, sizeof x);
   x.flags = 1;
   x.type = VMDB_TYPE_XREF;
   x.target = "/m/e/";
   // The enum goes first because the XREF's target is /m/e/.
   for (const VmdbSchemaInfo *info : {&e, &x}) {
      const char *path = info == &e ? "/m/e/" : "/m/x/";
      for (long n = 1;; n++) {
         counting.FailAfter(n);
         int ret = VmdbDb_AddSchema(db, path, info);
         // Switched off straight after the call under test, so that the checks that follow are not
         // hit by the failure.
         counting.FailAfter(0);
         if (ret == 0) {
            break;
         }
         ASSERT_EQ(VMDB_E_NOMEM, ret) << path << " " << n;
         ASSERT_EQ(count, VmdbDb_CountEntries(db, "/", TRUE));
         ASSERT_EQ(live, counting.live) << path << " " << n;
      }
      // The pass that succeeded added exactly one node; count and live move on and become the
      // baseline for the next declaration.
      count++;
      live = counting.live;
   }

   VmdbSchemaInfo got;
   // Reading the info allocates as well. When it fails there is nothing to free, which the
   // unchanged live count shows; when it succeeds, freeing the info brings the count back to live.
   for (long n = 1;; n++) {
      counting.FailAfter(n);
      int ret = VmdbDb_GetSchemaInfo(db, "/m/e/", &got);
      counting.FailAfter(0);
      if (ret == 0) {
         VmdbDb_FreeSchemaInfo(db, &got);
         break;
      }
      ASSERT_EQ(VMDB_E_NOMEM, ret);
      ASSERT_EQ(live, counting.live);
   }
   EXPECT_EQ(live, counting.live);
   Vmdb_ReleaseDb(db);
   EXPECT_EQ(0, counting.live);
}

// Passes a directory as the prefix and follows the context's poll registration to the queue behind
// it. The path of that queue must start with the directory, and the directory must be empty again
// once the context and then the database are gone.
TEST(VmdbDbLife, NamedObjectsLiveInThePrefixDirectory)
{
   VmdbTempDir dir;
   VmdbDb *db;
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   ASSERT_EQ(0, Vmdb_AllocDbEx(&a, dir.path().c_str(), &db));
   VmdbManualPoll poll;
   VmdbCtx *ctx;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   ASSERT_EQ(0, Vmdb_PollRegister(ctx, &poll.poll));
   /* The entry's queue is named after the prefix. */
   WqPoolWaiter *w = reinterpret_cast<WqPoolWaiter *>(ctx->priv->pollReg);
   WqPoolEntry *entry = reinterpret_cast<WqPoolEntry *>(w->entry);
   EXPECT_EQ(0, strncmp(entry->wq.pathName, dir.path().c_str(),
                        dir.path().size()));
   EXPECT_NE(nullptr, strstr(entry->wq.pathName, "/wqppollWQ0."));
   Vmdb_FreeCtx(ctx);
   Vmdb_ReleaseDb(db);
   EXPECT_EQ(std::vector<std::string>(), dir.Entries());
}

// Raises the level and puts it back, so each message has to show the old level as well as the new
// one.
TEST(VmdbDbLife, DebugLevelChangeIsLogged)
{
   Db d;
   VmdbLogMark mark;
   VmdbDb_SetDebugLevel(d.db, 2);
   VmdbDb_SetDebugLevel(d.db, 0);
   EXPECT_TRUE(mark.Has("Debug level changing: Old: 0 : New: 2\n"));
   EXPECT_TRUE(mark.Has("Debug level changing: Old: 2 : New: 0\n"));
   EXPECT_EQ(1, VmdbDb_GetOption(d.db));
}


/*
 * The lock with a policy.
 */

/* A policy whose lock is a real recursive lock and which records, for
 * every call, whether the calling thread held the database mutex. */
struct FakePolicy {
   // Must stay the first member: Self turns a pointer to ops into a pointer to the whole object.
   VmdbSecPolicy ops;
   // While this is NULL the order check is skipped, since there is no mutex to look at.
   VmdbDb *db = NULL;
   std::recursive_mutex mutex;
   // Atomic because two threads go through the callbacks in the test below.
   std::atomic<int> refs{0};
   std::atomic<int> locks{0};
   std::atomic<int> unlocks{0};
   std::atomic<int> badOrder{0};
   std::atomic<int> released{0};

   FakePolicy() {
      memset(&ops, 0, sizeof ops);
      ops.AddRef = [](VmdbSecPolicy *p) {
         Self(p)->refs++;
         return p;
      };
      ops.Release = [](VmdbSecPolicy *p) {
         Self(p)->refs--;
         Self(p)->released++;
      };
      ops.Lock = [](VmdbSecPolicy *p, Bool on) -> Bool {
         /* The first taking and the last giving back by a thread must
          * happen outside the database mutex. */
         static thread_local int depth;
         FakePolicy *s = Self(p);
         // depth counts the nesting of the calling thread: taking at 0 and giving back at 1 are
         // the outermost calls. Inner ones may come while the database mutex is held, so they are
         // not checked.
         bool outermost = on ? depth == 0 : depth == 1;
         // The mutex records its owner as a kernel thread id, so it is compared with gettid. Other
         // threads may change the field at any time, hence the atomic read; only a match with the
         // caller's own id counts as wrong order.
         if (outermost && s->db != NULL && s->db->header != NULL &&
             __atomic_load_n(&s->db->header->mutex.owner, __ATOMIC_RELAXED) ==
                (int32)syscall(SYS_gettid)) {
            s->badOrder++;
         }
         if (on) {
            // The counters change while the policy's lock is held: after taking it here, and
            // before giving it back in the other branch.
            s->mutex.lock();
            depth++;
            s->locks++;
         } else {
            s->unlocks++;
            depth--;
            s->mutex.unlock();
         }
         return TRUE;
      };
   }
   static FakePolicy *Self(VmdbSecPolicy *p) {
      return reinterpret_cast<FakePolicy *>(p);
   }
};

TEST(VmdbDbLock, PolicyLockComesFirstAndGoesLast)
{
   FakePolicy policy;
   VmdbDb *db;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   // Set before the policy is installed, so the lock calls made during the installation are
   // checked too.
   policy.db = db;
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.ops));
   EXPECT_EQ(&policy.ops, VmdbDb_GetSecPolicy(db));
   // The database took one reference of its own, which it gives back when it is released.
   EXPECT_EQ(1, policy.refs);
   // With no call in progress, each lock has been matched by an unlock.
   EXPECT_EQ(policy.locks.load(), policy.unlocks.load());

   /* Two threads declaring and looking up at once. */
   ASSERT_EQ(0, VmdbTestDeclare(db, "/l/"));
   // The id is part of the name, so the threads never declare the same path (/l/n1_0/ and
   // /l/n2_0/) and each declaration must return 0, not the 1 of a repeat.
   auto work = [db](int id) {
      char path[64];
      for (int i = 0; i < 200; i++) {
         snprintf(path, sizeof path, "/l/n%d_%d/", id, i);
         EXPECT_EQ(0, VmdbTestDeclare(db, path));
         EXPECT_TRUE(VmdbDb_IsDeclared(db, path));
      }
   };
   std::thread t1(work, 1), t2(work, 2);
   t1.join();
   t2.join();
   // /l/ itself and 200 nodes from each of the two threads.
   EXPECT_EQ(401u, VmdbDb_CountEntries(db, "/l/", TRUE));

   int before = policy.locks;
   VmdbDbLock(db);
   EXPECT_EQ(before + 1, policy.locks.load());
   VmdbDbLock(db);              /* recursive: the policy's lock again */
   VmdbDbUnlock(db);
   VmdbDbUnlock(db);
   EXPECT_EQ(policy.locks.load(), policy.unlocks.load());

   EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   EXPECT_EQ(0, policy.refs);
   EXPECT_EQ(1, policy.released);
   // The counts still match after the release, so destroying the database doesn't leave the policy
   // locked.
   EXPECT_EQ(policy.locks.load(), policy.unlocks.load());
   EXPECT_EQ(0, policy.badOrder);
}

TEST(VmdbDbLockDeathTest, OnlyOnePolicyMayBeInstalled)
{
   // In this style the child process runs the test binary afresh instead of going on from a fork,
   // which matters in a program whose other tests start threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // A NULL policy ends the process too, so the call can't be used to take a policy away.
   EXPECT_DEATH(
      {
         VmdbDb *db;
         Vmdb_AllocDb(&db);
         VmdbDb_SetSecPolicy(db, NULL);
      },
      "NOT_IMPLEMENTED lib/vmdb/vmdbDb.cpp:[0-9]+");
   // Installs one policy and then a second on the same database. The pattern leaves the source
   // line open, so moving code in vmdbDb.cpp doesn't break the match. The objects live in the
   // child process alone, which ends before they would be released.
   EXPECT_DEATH(
      {
         FakePolicy a;
         FakePolicy b;
         VmdbDb *db;
         Vmdb_AllocDb(&db);
         VmdbDb_SetSecPolicy(db, &a.ops);
         VmdbDb_SetSecPolicy(db, &b.ops);
      },
      "NOT_IMPLEMENTED lib/vmdb/vmdbDb.cpp:[0-9]+");
}

} // namespace
