/* vmdbSchemaQuirks_test.cpp --
 *    Shapes the schema trees declare that a database must take as they
 *    are: valued nodes with children, quoted defaults, cross-references
 *    of every spelling, paths that differ only in case, deep copy
 *    templates, navigation through a request's cross-reference and
 *    reads of a transaction's own writes.
 */
#include <gtest/gtest.h>

#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

namespace {

const VmdbDeclStep kQuirks[] = {
   /* Valued nodes with children. */
   STR("busyOp"),
   DOWN,
      STR("detail"),
   UP,
   INT("app", "0"),
   DOWN,
      BOOL("on", "0"),
   UP,
   BOOL("navBar", "1"),
   DOWN,
      ENUM("type", "favorites|registered", "favorites"),
   UP,
   /* Defaults that hold double quotes. */
   STR_D("setScale", "\"1.0\""),
   STR_D("vendor", "\"Unknown\""),
   /* Cross-references with and without a trailing "/", an array
    * element that is one, and a target never declared. */
   NODE("host2"),
   DOWN,
      NODE("#"),
   UP,
   NODE("list"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("name"),
      UP,
   UP,
   NODE("reg"),
   DOWN,
      XREF("#", "../../list/#/"),
   UP,
   XREF("host", "/q/host2/#"),
   XREF("slaves", "/devazeri/config/net/bond/#/slaves"),
   /* Two subtrees whose names differ in case only. */
   NODE("Halvex"),
   DOWN,
      NODE("VMHS"),
      DOWN,
         BOOL("singleUser", "0"),
      UP,
      NODE("vmhs"),
      DOWN,
         STR("singleUser"),
      UP,
   UP,
   /* A copy six levels up, as setHostSettings/in/val takes it. */
   NODE("settingsState"),
   DOWN,
      NODE("val"),
      DOWN,
         INT("minVmMemPct", "50"),
      UP,
      CALL(VmdbSchema_DeclareStateReq),
   UP,
   NODE("cmd"),
   DOWN,
      NODE("##"),
      DOWN,
         ONEOF("op"),
         DOWN,
            NODE("setHostSettings"),
            DOWN,
               NODE("in"),
               DOWN,
                  COPY("val", "../../../../../../settingsState/val"),
               UP,
            UP,
         UP,
      UP,
   UP,
   /* Rule groups a parse fills in one transaction. */
   NODE("secgroups"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("group"),
         STR("rule"),
      UP,
   UP,
};

class Quirks : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      static const VmdbDeclStep root[] = {NODE("q"), DOWN};
      RUN_STEPS(&st, root);
      RUN_STEPS(&st, kQuirks);
      static const VmdbDeclStep end[] = {UP};
      RUN_STEPS(&st, end);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/q/"));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
   }
   std::string Get(const std::string &path) {
      char buf[256];
      int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   std::string Current() {
      char buf[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, buf);
      return buf;
   }
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

TEST_F(Quirks, ValuedNodesHoldChildren)
{
   const struct {
      const char *parent, *value, *child, *childValue;
   } cases[] = {
      {"busyOp", "powerOn", "busyOp/detail", "x"},
      {"app", "3", "app/on", "1"},
      {"navBar", "0", "navBar/type", "registered"},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(0, Vmdb_Set(ctx, c.parent, c.value)) << c.parent;
      ASSERT_EQ(0, Vmdb_Set(ctx, c.child, c.childValue)) << c.child;
      EXPECT_EQ(c.value, Get(c.parent));
      EXPECT_EQ(c.childValue, Get(c.child));
   }
   /* Unsetting the valued node takes its children with it. */
   ASSERT_EQ(0, Vmdb_Unset(ctx, "navBar"));
   EXPECT_EQ("1", Get("navBar"));
   EXPECT_EQ("favorites", Get("navBar/type"));
}

TEST_F(Quirks, DefaultsKeepTheirQuotes)
{
   EXPECT_EQ("\"1.0\"", Get("setScale"));
   EXPECT_EQ(5u, Get("setScale").size());
   EXPECT_EQ("\"Unknown\"", Get("vendor"));
}

TEST_F(Quirks, CrossReferencesOfEverySpelling)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "list/#2/name", "two"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "reg/#1", "/q/list/#2/"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "host", "/q/host2/#0/"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "host", "/q/list/#2/"));
   EXPECT_EQ("two", Get("reg/#1/name"));
   /* A target in no declared tree is only a pattern. */
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/q/slaves/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/devazeri/"));
}

TEST_F(Quirks, PathsDifferingInCaseAreTwoNodes)
{
   ASSERT_EQ(0, Vmdb_Set(ctx, "Halvex/VMHS/singleUser", "1"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "Halvex/vmhs/singleUser", "text"));
   EXPECT_EQ("1", Get("Halvex/VMHS/singleUser"));
   EXPECT_EQ("text", Get("Halvex/vmhs/singleUser"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "Halvex/VMHS/singleUser",
                                           "text"));
}

TEST_F(Quirks, DeepCopiesAndTheRequestCrossReference)
{
   /* The command's input reads through to the current settings. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "settingsState/val/minVmMemPct", "70"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "cmd/##1/op", "setHostSettings"));
   EXPECT_EQ("70", Get("cmd/##1/op/setHostSettings/in/val/minVmMemPct"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "cmd/##1/op/setHostSettings/in/val/minVmMemPct",
                         "20"));
   EXPECT_EQ("70", Get("settingsState/val/minVmMemPct"));

   /* A save finds the request's value through new. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "settingsState/req/#4/val/minVmMemPct", "60"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "settingsState/new", "/q/settingsState/req/#4/"));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "settingsState/val"));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "../new/val"));
   EXPECT_EQ("/q/settingsState/req/#4/val/", Current());
   EXPECT_EQ("60", Get("minVmMemPct"));

   /* A copy inside its own template takes what was there. */
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/q/settingsState/val/", 1);
   static const VmdbDeclStep inside[] = {COPY("self", "..")};
   RUN_STEPS(&st, inside);
   EXPECT_EQ(0, st.status);
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/q/settingsState/val/self/"
                                     "minVmMemPct/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/q/settingsState/val/self/self/"));
}

TEST_F(Quirks, TransactionReadsItsOwnWrites)
{
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   char elem[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/q/secgroups/"));
   ASSERT_LE(0, Vmdb_NewArrayIndex(ctx, "#", elem));
   std::string e = std::string(elem);
   ASSERT_EQ(0, Vmdb_Set(ctx, (e + "group").c_str(), "admins"));
   /* The walk that looks for an existing group sees the new one. */
   char next[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(0, Vmdb_GetNextSibling(ctx, "#", next));
   EXPECT_EQ(e, std::string(next));
   EXPECT_EQ("admins", Get(e + "group"));
   EXPECT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   EXPECT_EQ("admins", Get(e + "group"));
}

} // namespace
