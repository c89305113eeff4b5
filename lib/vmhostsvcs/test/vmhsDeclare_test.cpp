/* vmhsDeclare_test.cpp --
 *    The host services' declaration run of the whole schema: its golden
 *    dump, the option that leaves out the project trees, and a run that
 *    meets a node declared otherwise beforehand.
 */
#include "vmdbSchemaDump.h"

#include "vmhostsvcs.h"
#include "vmdbTestUtil.h"

namespace {

void
AllTrees(VmdbDeclSchemaState *st)
{
   VMHSDeclareSchemaTrees(st, 0);
}

TEST(VmhsDeclare, WholeSchemaMatchesItsGoldenDump)
{
   int status = 1;
   VmdbSchemaExpectGolden("schema.txt",
                          VmdbSchemaDumpRoutine(AllTrees, "/", 1, &status));
   EXPECT_EQ(0, status);
}

TEST(VmhsDeclare, RunDeclaresEveryTreeOrLeavesOutTheProjectTrees)
{
   const struct {
      uint32 flags;
      bool proj;
   } cases[] = {{0, true}, {VMHS_OPTION_NO_PROJ, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.flags);
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      EXPECT_EQ(0, VMHSDeclareSchema(db, NULL, c.flags));
      for (const char *p : {"/user/", "/appdata/Halvex/VMHS/singleUser/",
                            "/host2/#/ketlanState/", "/access/", "/vm/#/",
                            "/appdata/Halvex/vmhs/access/",
                            "/appdata/Halvex/vmhs/vm/#/"}) {
         EXPECT_TRUE(VmdbDb_IsDeclared(db, p)) << p;
      }
      EXPECT_EQ(c.proj, (bool)VmdbDb_IsDeclared(db, "/proj/#/"));
      EXPECT_EQ(c.proj, (bool)VmdbDb_IsDeclared(db, "/hotfix/#/"));
      /* A second run finds everything as it declares it. */
      EXPECT_EQ(0, VMHSDeclareSchema(db, "/", c.flags));
      Vmdb_ReleaseDb(db);
   }
}

/* A node declared otherwise stops the run with -13 where it stands; the
 * later trees are not declared and the depth check turns it into -1. */
TEST(VmhsDeclare, ConflictingNodeFailsTheRun)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   for (const char *p : {"/host2/", "/host2/#/"}) {
      VmdbSchemaInfo node = {};
      node.flags = 1;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, p, &node));
   }
   VmdbSchemaInfo clash = {};
   clash.flags = 7;
   clash.type = VMDB_TYPE_BINARY;
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/host2/#/uuid/", &clash));

   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_FAIL, VMHSDeclareSchema(db, "/", 0));
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/user/prefState/"));
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/appdata/Halvex/VMHS/singleUser/"));
   for (const char *p : {"/host2/#/settingsState/", "/access/", "/vm/",
                         "/proj/", "/hotfix/", "/appdata/Halvex/vmhs/"}) {
      EXPECT_FALSE(VmdbDb_IsDeclared(db, p)) << p;
   }
   std::string log = mark.Text();
   size_t at = log.find("lib/vmdbschema/vmhsHostSchema.cpp:");
   ASSERT_NE(std::string::npos, at) << log;
   EXPECT_NE(std::string::npos,
             log.find("Schema declaration error: -13, Schema mismatch", at))
      << log;
   EXPECT_NE(std::string::npos,
             log.find("lib/vmhostsvcs/vmhsDeclare.cpp:", at))
      << log;
   Vmdb_ReleaseDb(db);
}

} // namespace
