/* Navigation: children from the schema, elements from the values and the
 * open transaction, walks, copies and comparisons of subtrees, and the
 * text of a message's chosen answer; a subtree's image. */
#include "vmdbSubtreeImage.h"
#include "vmdbTestUtil.h"

namespace {

// Builds a small schema with nested arrays, a one-of node, a cross-reference, a copied subtree and
// a message node, and tests how a context finds its way through it. The fixture gives each test a
// fresh database with this schema and one context, and its helpers list siblings, count elements
// and read values. The tests set a few values and then compare exact lists of paths, often once
// inside an open transaction and again after it ends. Those that copy or compare subtrees add a
// second context, in one case on a second database.
void
DeclareSchema(VmdbDb *db)
{
   for (const char *p : {"/list/", "/list/#/", "/list/#/sub/",
                         "/list/#/sub/#/", "/n/", "/cmd/", "/cmd/##/",
                         "/msg/", "/msg/input/", "/x/", "/x/#/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p)) << p;
   }
   for (const char *p : {"/list/#/v/", "/list/#/sub/#/v/", "/n/a/", "/n/b/",
                         "/cmd/##/op/", "/x/#/v/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR)) << p;
   }
   // Declared after "v" but listed before it in the tests below: siblings do not come in the order
   // of these calls.
   ASSERT_EQ(0, VmdbTestDeclare(db, "/list/#/i/", VMDB_TYPE_INT, "0"));
   // The value of this node names the child that is active, "a" or "b".
   ASSERT_EQ(0, VmdbTestDeclare(db, "/o/", VMDB_TYPE_ONEOF));
   for (const char *p : {"/o/a/", "/o/b/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p));
   }
   ASSERT_EQ(0, VmdbTestDeclare(db, "/o/a/v/", VMDB_TYPE_STR));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/o/b/w/", VMDB_TYPE_STR));
   /* A message node: its choice type has a custom list below it. */
   ASSERT_EQ(0, VmdbTestDeclare(db, "/msg/choiceType/", VMDB_TYPE_STR));
   for (const char *p : {"/msg/choiceType/custom/",
                         "/msg/choiceType/custom/choice/",
                         "/msg/choiceType/custom/choice/#/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p)) << p;
   }
   ASSERT_EQ(0, VmdbTestDeclare(db, "/msg/choiceType/custom/choice/#/id/",
                                VMDB_TYPE_INT, "0"));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/msg/choiceType/custom/choice/#/text/",
                                VMDB_TYPE_STR));
   // The default is a choice that matches no button.
   ASSERT_EQ(0, VmdbTestDeclare(db, "/msg/input/choice/", VMDB_TYPE_INT,
                                "-1"));
   VmdbSchemaInfo x;
   memset(&x, 0, sizeof x);
   x.flags = VMDB_PROT_READ;
   x.type = VMDB_TYPE_XREF;
   // The target is fixed in the schema, so no value has to be set before paths under the node lead
   // to the list.
   x.target = "/list/";
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/n/fixed/", &x));
   /* /lnk/ is a copy of /x/ whose unset values read through to it. */
   ASSERT_EQ(0, VmdbDb_CopySchema(db, "/lnk/", "../x/"));
}

class Nav : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      DeclareSchema(db);
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* The siblings that follow path, in order. */
   std::vector<std::string> Siblings(const char *path) {
      std::vector<std::string> out;
      char buf[VMDB_PATH_BUF_SIZE];
      snprintf(buf, sizeof buf, "%s", path);
      int ret;
      // The buffer is both input and output, so each answer is the next question. 1 ends the list;
      // the check after the loop tells that apart from an error.
      while ((ret = Vmdb_GetNextSibling(ctx, buf, buf)) == 0) {
         out.push_back(buf);
      }
      EXPECT_EQ(1, ret);
      return out;
   }
   int32 Count(const char *array) {
      // Starts at -1 so that a call that left it alone cannot pass for an empty array.
      int32 n = -1;
      EXPECT_EQ(0, Vmdb_GetArrayCount(ctx, array, &n));
      return n;
   }
   std::string Get(const char *path) {
      char buf[VMDB_PATH_BUF_SIZE] = "";
      Vmdb_Get(ctx, path, buf, sizeof buf);
      return buf;
   }
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

using Paths = std::vector<std::string>;

TEST_F(Nav, ChildrenComeFromTheSchemaAndElementsInByteOrder)
{
   char out[VMDB_PATH_BUF_SIZE];
   Bool empty = FALSE;

   // Asked with the bare pattern, the call starts before the first element.
   EXPECT_EQ(Paths{}, Siblings("list/#"));
   EXPECT_EQ(0, Vmdb_IsArrayEmpty(ctx, "list/#", &empty));
   EXPECT_TRUE(empty);
   EXPECT_EQ(0, Count("list/#"));

   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#2/v/", "two"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#10/v/", "ten"));
   // Elements are ordered as text, not as numbers: "1" sorts before "2", so #10 precedes #2.
   EXPECT_EQ((Paths{"list/#10/", "list/#2/"}), Siblings("list/#"));
   EXPECT_EQ(Paths{"list/#2/"}, Siblings("list/#10/"));
   EXPECT_EQ(0, Vmdb_IsArrayEmpty(ctx, "/list/#", &empty));
   EXPECT_FALSE(empty);
   EXPECT_EQ(2, Count("list/#"));
   int32 n;
   // A plain node is refused, not counted as an array of 0.
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_GetArrayCount(ctx, "list/", &n));

   /* An array child gives the pattern; plain children in schema order. */
   ASSERT_EQ(0, Vmdb_GetFirstChild(ctx, "list", out));
   EXPECT_STREQ("list/#/", out);
   ASSERT_EQ(0, Vmdb_GetFirstChild(ctx, "list/#10/", out));
   // This child was never set; it is found in the schema alone. The element in the input path is
   // kept in the output.
   EXPECT_STREQ("list/#10/i/", out);
   EXPECT_EQ((Paths{"list/#10/sub/", "list/#10/v/"}), Siblings(out));
   ASSERT_EQ(0, Vmdb_GetFirstChild(ctx, "n/", out));
   EXPECT_STREQ("n/a/", out);
   EXPECT_EQ((Paths{"n/b/", "n/fixed/"}), Siblings("n/a/"));
   // A leaf has no children, which is the answer 1 and not an error.
   EXPECT_EQ(1, Vmdb_GetFirstChild(ctx, "n/a/", out));

   /* Outputs are relative to the current path. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/n/"));
   ASSERT_EQ(0, Vmdb_GetFirstChild(ctx, "", out));
   EXPECT_STREQ("a/", out);
   ASSERT_EQ(0, Vmdb_GetNextSibling(ctx, "a", out));
   EXPECT_STREQ("b/", out);
   ASSERT_EQ(0, Vmdb_GetParent(ctx, "a/", out));
   // The parent of "a/" is the current path itself, written as the empty path; one step further up
   // becomes "../".
   EXPECT_STREQ("", out);
   ASSERT_EQ(0, Vmdb_GetParent(ctx, "", out));
   EXPECT_STREQ("../", out);
   // The root has no parent.
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_GetParent(ctx, "/", out));
   ASSERT_EQ(0, Vmdb_GetRelPath(ctx, "/list/#2/", out));
   EXPECT_STREQ("../list/#2/", out);
   ASSERT_EQ(0, Vmdb_GetAbsPath(ctx, "a", out));
   EXPECT_STREQ("/n/a/", out);
   /* A fixed cross-reference redirects what lies under it. */
   ASSERT_EQ(0, Vmdb_GetAbsPath(ctx, "fixed/#2/v", out));
   // The part before "#2" is replaced by the target, "/list/", and the rest is kept.
   EXPECT_STREQ("/list/#2/v/", out);
}

TEST_F(Nav, OpenTransactionHidesPendingUnsetsAndListsPendingSets)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "a"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/sub/#a/v/", "b"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#2/v/", "c"));

   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   // Hides the whole element, the nested one included, although its tuples are still stored; the
   // list then mixes the stored #2 with the pending #3.
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/#1/"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#3/v/", "d"));
   EXPECT_EQ((Paths{"list/#2/", "list/#3/"}), Siblings("list/#"));
   EXPECT_EQ(2, Count("/list/#"));
   /* Set again in the same transaction, the element is back. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "e"));
   EXPECT_EQ((Paths{"list/#1/", "list/#2/", "list/#3/"}), Siblings("list/#"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, FALSE));

   /* Discarded: what the tuples hold, tombstones included. */
   EXPECT_EQ((Paths{"list/#1/", "list/#2/"}), Siblings("list/#"));
   // The only value of #2 becomes a tombstone, and that still makes the element exist. Unsetting
   // the element itself is what removes it.
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/#2/v/"));
   EXPECT_EQ((Paths{"list/#1/", "list/#2/"}), Siblings("list/#"));
}

TEST_F(Nav, UnsettingAnArrayRemovesItsElements)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "a"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#2/sub/#a/v/", "b"));
   // Leaves a tombstone in #1, so the unset of the list has to clear an element without values as
   // well as one with a nested array.
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/#1/v/"));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/"));
   EXPECT_EQ(Paths{}, Siblings("list/#"));
   EXPECT_EQ(0, Count("/list/#"));
   /* And in an open transaction before the commit. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#3/v/", "c"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/"));
   // The element is stored but its removal is pending; the list must be empty now and stay so
   // after the commit.
   EXPECT_EQ(Paths{}, Siblings("list/#"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   EXPECT_EQ(Paths{}, Siblings("list/#"));
}

TEST_F(Nav, CopiedArrayListsItsOwnElementsAndItsSources)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/x/#1/v/", "src1"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/x/#3/v/", "src3"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/lnk/#2/v/", "own2"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/lnk/#3/v/", "own3"));
   // The list is the union of both arrays: #1 comes from the source, #2 from the copy, and #3,
   // which both have, appears once.
   EXPECT_EQ((Paths{"lnk/#1/", "lnk/#2/", "lnk/#3/"}), Siblings("lnk/#"));
   EXPECT_EQ(3, Count("lnk/#"));
   EXPECT_EQ("src1", Get("/lnk/#1/v/"));
   // The copy's own value wins over the source's; "src1" above is read through because the copy
   // has none.
   EXPECT_EQ("own3", Get("/lnk/#3/v/"));
}

/* Collects the walked paths. */
int
Collect(VmdbCtx *, const char *path, void *data)
{
   static_cast<Paths *>(data)->push_back(path);
   return 0;
}

// Notes the path before it stops the walk, so the last entry is the node that returned the code.
int
StopAtB(VmdbCtx *, const char *path, void *data)
{
   static_cast<Paths *>(data)->push_back(path);
   return strcmp(path, "/n/b/") == 0 ? -99 : 0;
}

TEST_F(Nav, WalkVisitsElementsAndTheActiveBranchOnly)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#2/sub/#x/v/", "v"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#10/v/", "v"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/o/", "b"));

   Paths pre;
   ASSERT_EQ(0, Vmdb_WalkTree(ctx, "/list/", Collect, &pre,
                              VMDB_WALK_PREORDER));
   // A node comes before its children. Leaves that were never set, such as "/list/#10/i/", are
   // visited because the schema has them, while the empty array under #10 adds no element and no
   // pattern.
   EXPECT_EQ((Paths{"/list/", "/list/#10/", "/list/#10/i/",
                    "/list/#10/sub/", "/list/#10/v/", "/list/#2/",
                    "/list/#2/i/", "/list/#2/sub/", "/list/#2/sub/#x/",
                    "/list/#2/sub/#x/v/", "/list/#2/v/"}),
             pre);

   Paths post;
   ASSERT_EQ(0, Vmdb_WalkTree(ctx, "/o/", Collect, &post,
                              VMDB_WALK_POSTORDER));
   // Children come before their parent, and nothing of "a" appears because the node's value is
   // "b".
   EXPECT_EQ((Paths{"/o/b/w/", "/o/b/", "/o/"}), post);

   Paths none;
   // Starting inside the inactive branch is no error; the walk succeeds without visiting anything.
   EXPECT_EQ(0, Vmdb_WalkTree(ctx, "/o/a/", Collect, &none, 0));
   EXPECT_EQ(Paths{}, none);

   Paths stopped;
   // The callback's code comes back unchanged, and "/n/fixed/", next in order, is not reached.
   EXPECT_EQ(-99, Vmdb_WalkTree(ctx, "/n/", StopAtB, &stopped, 0));
   EXPECT_EQ((Paths{"/n/", "/n/a/", "/n/b/"}), stopped);

   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_WalkTree(ctx, "/nowhere/", Collect,
                                              &none, 0));
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_WalkTree(ctx, "/n/", NULL, &none, 0));
}

TEST_F(Nav, CopyAndCompareSubtreesAcrossContextsAndDatabases)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "one"));
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/list/#1/i/", 7));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/sub/#a/v/", "a"));

   VmdbDb *db2;
   VmdbCtx *other;
   ASSERT_EQ(0, Vmdb_AllocDb(&db2));
   // The second database needs the same schema, since the paths copied into it are looked up
   // there.
   DeclareSchema(db2);
   ASSERT_EQ(0, Vmdb_AllocCtx(db2, &other));

   // 1 means different: the destination element does not exist yet.
   EXPECT_EQ(1, Vmdb_CompareTree(ctx, other, "/list/#1/", "/list/#5/"));
   ASSERT_EQ(0, Vmdb_CopyTree(ctx, other, "/list/#1/", "/list/#5/"));
   EXPECT_EQ(0, Vmdb_CompareTree(ctx, other, "/list/#1/", "/list/#5/"));
   char buf[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_Get(other, "/list/#5/sub/#a/v/", buf, sizeof buf));
   EXPECT_STREQ("a", buf);
   ASSERT_EQ(0, Vmdb_Get(other, "/list/#5/i/", buf, sizeof buf));
   EXPECT_STREQ("7", buf);

   /* Nodes only the destination has are not looked at. */
   ASSERT_EQ(0, Vmdb_Set(other, "/list/#5/sub/#b/v/", "extra"));
   // The comparison goes by the nodes of the first subtree, so it is not symmetric; a changed
   // value at a path both have is noticed below.
   EXPECT_EQ(0, Vmdb_CompareTree(ctx, other, "/list/#1/", "/list/#5/"));
   ASSERT_EQ(0, Vmdb_Set(other, "/list/#5/sub/#a/v/", "changed"));
   EXPECT_EQ(1, Vmdb_CompareTree(ctx, other, "/list/#1/", "/list/#5/"));

   Vmdb_FreeCtx(other);
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db2));
}

TEST_F(Nav, SubtreeImageHoldsTheSetValuesOfThatSubtreeOnly)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "one"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/sub/#a/v/", "a"));
   /* Its name begins like the first element's: none of it belongs there. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#10/v/", "ten"));
   ASSERT_EQ(0, Vmdb_CopyTreeDirect(ctx, "/list/#1/", "/list/#2/"));

   std::string one, two;
   ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, "/list/#1", &one));
   // Path relative to the subtree, a zero byte, value, a zero byte, in path order: 9 + 1 + 1 + 1
   // for the nested leaf and 2 + 1 + 3 + 1 for "v/" make 19. The length is given because the text
   // would otherwise end at its first zero byte. The unset "i/" is left out although it has a
   // default.
   EXPECT_EQ(std::string("sub/#a/v/\0a\0v/\0one\0", 19), one);
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/list/"));
   ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, "#2/", &two));
   // Paths in the image leave out the element's name, so equal subtrees under different names give
   // equal images.
   EXPECT_EQ(one, two);

   /* A changed value, or one unset, is another image. */
   struct {
      const char *path;
      const char *value;   /* NULL: unset */
   } changes[] = {{"/list/#2/v/", "One"}, {"/list/#2/v/", NULL}};
   for (const auto &c : changes) {
      // Each case starts again from an exact copy, so the one change made next is all that can
      // differ.
      ASSERT_EQ(0, Vmdb_CopyTreeDirect(ctx, "/list/#1/", "/list/#2/"));
      ASSERT_EQ(0, c.value != NULL ? Vmdb_Set(ctx, c.path, c.value) : Vmdb_Unset(ctx, c.path));
      ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, "/list/#2/", &two));
      EXPECT_NE(one, two) << c.path << " " << (c.value != NULL ? c.value : "unset");
   }
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_GetSubtreeImage(ctx, NULL, &two));

   /* An open transaction's writes would be missing from it. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "pending"));
   EXPECT_EQ(VMDB_E_INTRANSACTION, Vmdb_GetSubtreeImage(ctx, "/list/#1/", &two));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, FALSE));
}

TEST_F(Nav, CopyToTransactionCommitsAndReplacesPendingWrites)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "one"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/sub/#a/v/", "a"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#2/v/", "old"));
   VmdbCtx *dst;
   // A second context on the same database: ctx reads the source while dst holds the transaction.
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &dst));

   EXPECT_EQ(VMDB_E_NOTINTRANSACTION,
             Vmdb_CopyTreeToTransaction(ctx, dst, "/list/#1/", "/list/#2/"));

   /* The copy alone makes the transaction commit; over an existing
    * tuple it is a proper first touch, not a stale write. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(dst));
   // No other write is made in this transaction, so the values read back below prove that the copy
   // itself counted as one.
   ASSERT_EQ(0, Vmdb_CopyTreeToTransaction(ctx, dst, "/list/#1/",
                                           "/list/#2/"));
   EXPECT_EQ(0, Vmdb_EndTransaction(dst, TRUE));
   EXPECT_EQ("one", Get("/list/#2/v/"));
   EXPECT_EQ("a", Get("/list/#2/sub/#a/v/"));

   /* A pending write of the same path is replaced, not doubled. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(dst));
   ASSERT_EQ(0, Vmdb_Set(dst, "/list/#3/v/", "mine"));
   ASSERT_EQ(0, Vmdb_CopyTreeToTransaction(ctx, dst, "/list/#1/",
                                           "/list/#3/"));
   StrMap pending;
   VmdbPendingMap(&db->allocator, dst->priv->pendingMap, &pending);
   // The source has two set values, "v/" and "sub/#a/v/". A second record for "v/" beside the one
   // holding "mine" would make three.
   EXPECT_EQ(2u, StrMap_Count(&pending));
   EXPECT_EQ(0, Vmdb_EndTransaction(dst, TRUE));
   EXPECT_EQ("one", Get("/list/#3/v/"));
   Vmdb_FreeCtx(dst);
}

TEST_F(Nav, CopyDirectKeepsNotSetAndRefusesAnOpenTransaction)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "one"));
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/list/#1/i/", 5));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/list/#1/i/"));   /* a tombstone */
   // Gives the destination a value where the source has a tombstone; the copy has to take it away,
   // not merely skip it.
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/list/#9/i/", 3));

   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   EXPECT_EQ(VMDB_E_INTRANSACTION,
             Vmdb_CopyTreeDirect(ctx, "/list/#1/", "/list/#9/"));
   Vmdb_EndTransaction(ctx, FALSE);

   ASSERT_EQ(0, Vmdb_CopyTreeDirect(ctx, "/list/#1/", "/list/#9/"));
   EXPECT_EQ("one", Get("/list/#9/v/"));
   // Not set is copied as not set, so the 3 is gone.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, "/list/#9/i/"));
   /* Copying again over the copy is no stale write. */
   EXPECT_EQ(0, Vmdb_CopyTreeDirect(ctx, "/list/#1/", "/list/#9/"));
}

TEST_F(Nav, SchemaAndPathQuestions)
{
   EXPECT_EQ(0, Vmdb_CheckSchemaPath(ctx, "/list/#4/v"));
   // The element need not exist, but the leaf's name must be in the schema.
   EXPECT_EQ(1, Vmdb_CheckSchemaPath(ctx, "/list/#4/w/"));
   EXPECT_EQ(0, Vmdb_CheckSchemaPath(ctx, "n/a/"));
   EXPECT_EQ(1, Vmdb_CheckSchemaPath(ctx, "n/zz/"));

   EXPECT_TRUE(Vmdb_PathMatchesSchema(ctx, "list/#4/v/", "/list/#/v/"));
   // Here the closing slash matters, unlike in the schema check above.
   EXPECT_FALSE(Vmdb_PathMatchesSchema(ctx, "list/#4/v", "/list/#/v/"));
   // An absolute path can be matched without a context.
   EXPECT_TRUE(Vmdb_PathMatchesSchema(NULL, "/cmd/##7/", "/cmd/##/"));
   EXPECT_FALSE(Vmdb_PathMatchesSchema(NULL, "", "/"));

   EXPECT_TRUE(Vmdb_IsValidPath(ctx, "/n/a/"));
   EXPECT_TRUE(Vmdb_IsValidPath(ctx, ""));
   // "/n/a/" is valid and the same path without its closing slash is not; the empty path passes as
   // well.
   EXPECT_FALSE(Vmdb_IsValidPath(ctx, "/n/a"));
   EXPECT_FALSE(Vmdb_IsValidPath(ctx, "/n/zz/"));

   EXPECT_EQ(0, Vmdb_IsCmdOnlySubtree(ctx, "/cmd/"));   /* no "#" */
   EXPECT_EQ(1, Vmdb_IsCmdOnlySubtree(ctx, "/list/#1/"));   /* nothing */
   ASSERT_EQ(0, Vmdb_Set(ctx, "/list/#1/v/", "a"));
   // One value under a "#" element makes the answer 0, while a value under a "##" element, set
   // next, leaves it at 1.
   EXPECT_EQ(0, Vmdb_IsCmdOnlySubtree(ctx, "/list/#1/"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/cmd/##1/op/", "go"));
   EXPECT_EQ(1, Vmdb_IsCmdOnlySubtree(ctx, "/cmd/##1/"));
}

TEST_F(Nav, ChoiceTexts)
{
   // Types are compared without regard to case, and the choice is the index of the button, from 0.
   // An index past the last button, an unknown type or -1 gives no text but still returns 0.
   const struct {
      const char *type;
      int choice;
      int ret;
      const char *text;   /* NULL: none */
   } cases[] = {
      {"yesNo", 1, 0, "No"},
      {"YESNO", 0, 0, "Yes"},
      {"ok", 0, 0, "OK"},
      {"ok", 1, 0, NULL},
      {"okCancel", 1, 0, "Cancel"},
      {"retryAbort", 1, 0, "Abort"},
      {"retryCancel", 0, 0, "Retry"},
      {"retryCancel", 2, 0, NULL},
      {"whatever", 0, 0, NULL},
      {"yesNo", -1, 0, NULL},
      {"custom", 4, 1, "Cancel"},
      {"Custom", 7, 0, "seven"},
   };
   // Custom choices are found by id and not by position: 7 finds the second element and its text.
   // No element has the id 4, which gives "Cancel" and the return value 1.
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/msg/choiceType/custom/choice/#1/id/", 3));
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "/msg/choiceType/custom/choice/#2/id/", 7));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/msg/choiceType/custom/choice/#2/text/",
                         "seven"));
   // The call gets no path, and the relative names below are resolved from here, so the message
   // node must be the current path.
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/msg/"));
   for (const auto &c : cases) {
      ASSERT_EQ(0, Vmdb_Set(ctx, "choiceType", c.type));
      ASSERT_EQ(0, Vmdb_SetInt(ctx, "input/choice", c.choice));
      // A start value other than NULL shows that the call itself stores NULL when there is no
      // text.
      char *text = (char *)"unchanged";
      EXPECT_EQ(c.ret, VmdbMsg_GetChoiceText(ctx, &text)) << c.type;
      if (c.text == NULL) {
         EXPECT_EQ(nullptr, text) << c.type << " " << c.choice;
      } else {
         ASSERT_NE(nullptr, text) << c.type;
         EXPECT_STREQ(c.text, text);
      }
      // The text belongs to the caller; freeing NULL does nothing, so the cases without a text
      // need no branch.
      free(text);
   }
}

} // namespace
