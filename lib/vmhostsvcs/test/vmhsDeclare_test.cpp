/* vmhsDeclare_test.cpp --
 *    The host services' declaration run of the whole schema: its golden
 *    dump, the option that leaves out the project trees, a run that
 *    meets a node declared otherwise beforehand, and the later runs that
 *    copy the first one's record.
 */
#include "vmdbSchemaDump.h"

#include "vmhostsvcs.h"
#include "vmhsSchemaTable.h"
#include "vmSchema.h"
#include "vmdbInt.h"
#include "vmdbSchemaImage.h"
#include "vmdbTestUtil.h"

namespace {

void
AllTrees(VmdbDeclSchemaState *st)
{
   VMHSDeclareSchemaTrees(st, 0);
}

/* Every schema node of db with all its fields, and the XREF index. */
std::string
WholeDump(VmdbDb *db)
{
   std::vector<std::string> paths;
   VmdbDb_WalkSubtree(
      db, "/", TRUE,
      [](void *data, const char *, const char *key, void *) {
         static_cast<std::vector<std::string> *>(data)->push_back(key);
         return 0;
      },
      &paths);
   std::string out;
   for (const std::string &p : paths) {
      VmdbSchemaNode *node = NULL;
      EXPECT_EQ(0, VmdbDbFindSchema(db, p.c_str(), &node)) << p;
      out += VmdbSchemaDumpLine(db, "", p) + "\t" +
             std::to_string(node != NULL ? node->oneOfAbove : 9) + "\n";
   }
   VmdbDbLock(db);
   PathMap xrefs;
   VmdbDbXrefIndex(db, &xrefs);
   for (PathMapNode *n = PathMap_First(&xrefs); n != NULL; n = PathMap_Next(&xrefs, n)) {
      const char *fixed = VmdbHeapStr(&db->allocator, n->value);
      out += std::string("xref ") + VmdbHeapStr(&db->allocator, n->key) + " " +
             (fixed != NULL ? fixed : "(pattern)") + "\n";
   }
   VmdbDbUnlock(db);
   return out;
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

/* The first run into a new database is recorded and the later ones copy
 * it: each gives what a run node by node gives, field for field. A
 * database that holds more than a new one is declared node by node. */
TEST(VmhsDeclare, LaterRunsCopyTheFirstAsARunWouldDeclare)
{
   const struct {
      const char *root;
      uint32 flags;
      bool extra;     /* a node of its own declared first */
   } cases[] = {
      {NULL, 0, false}, {"/", 0, false}, {NULL, VMHS_OPTION_NO_PROJ, false},
      {"/", VMHS_OPTION_NO_PROJ, false}, {NULL, 0, true}, {"/", VMHS_OPTION_NO_PROJ, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.flags) + (c.extra ? " extra" : ""));
      auto fresh = [&] {
         VmdbDb *db = NULL;
         EXPECT_EQ(0, Vmdb_AllocDb(&db));
         if (c.extra) {
            VmdbSchemaInfo node = {};
            node.flags = 1;
            node.type = VMDB_TYPE_STR;
            node.defaultValue = "x";
            EXPECT_EQ(0, VmdbDb_AddSchema(db, "/extra/", &node));
         }
         return db;
      };
      VmdbDb *byNode = fresh();
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, byNode, c.root, 1);
      VMHSDeclareSchemaTrees(&st, c.flags);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      const std::string expected = WholeDump(byNode);
      Vmdb_ReleaseDb(byNode);

      for (int run = 0; run < 2; run++) {
         SCOPED_TRACE(run);
         VmdbDb *db = fresh();
         EXPECT_EQ(0, VMHSDeclareSchema(db, c.root, c.flags));
         EXPECT_EQ(expected, WholeDump(db));
         /* A run over what is there finds it as it declares it. */
         EXPECT_EQ(0, VMHSDeclareSchema(db, "/", c.flags));
         /* The copy takes more nodes, copies and flags as a run would. */
         VmdbSchemaInfo node = {};
         node.flags = 1;
         node.type = VMDB_TYPE_INT;
         node.defaultValue = "3";
         EXPECT_EQ(0, VmdbDb_AddSchema(db, "/user/zzNew/", &node));
         EXPECT_EQ(0, VmdbDb_CopySchema(db, "/zzCopy/", "/access/"));
         EXPECT_EQ(0, VmdbDb_SetSchemaFlags(db, "/zzCopy/", 0));
         for (const char *p : {"/user/zzNew/", "/zzCopy/", "/access/"}) {
            EXPECT_TRUE(VmdbDb_IsDeclared(db, p)) << p;
         }
         VmdbSchemaInfo info = {};
         ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db, "/user/zzNew/", &info));
         EXPECT_STREQ("3", info.defaultValue);
         VmdbDb_FreeSchemaInfo(db, &info);
         Vmdb_ReleaseDb(db);
      }
   }
}

void
AllTreesOf(VmdbDeclSchemaState *st, void *data)
{
   VMHSDeclareSchemaTrees(st, *static_cast<const uint32 *>(data));
}

void
VmTree(VmdbDeclSchemaState *st, void *)
{
   VmSchema_Declare(st);
}

/* The tables the build recorded: copied into a new database they give
 * what a run node by node gives, field for field, without a run; a
 * database that holds more than a new one is declared node by node. */
TEST(VmhsDeclare, BuiltTablesCopyAsARunWouldDeclare)
{
   uint32 all = 0, noProj = VMHS_OPTION_NO_PROJ;
   const struct {
      const char *name;
      const VmdbSchemaImageTable *table;
      const char *root;
      VmdbSchemaImageFn declare;
      void *data;
      bool extra;     /* a node of its own declared first */
   } cases[] = {
      {"all", &kVmhsSchemaAllTrees, NULL, AllTreesOf, &all, false},
      {"no proj", &kVmhsSchemaNoProj, NULL, AllTreesOf, &noProj, false},
      {"vm", &kVmSchemaAtRoot, "/", VmTree, NULL, false},
      {"all extra", &kVmhsSchemaAllTrees, NULL, AllTreesOf, &all, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      auto fresh = [&] {
         VmdbDb *db = NULL;
         EXPECT_EQ(0, Vmdb_AllocDb(&db));
         if (c.extra) {
            VmdbSchemaInfo node = {};
            node.flags = 1;
            node.type = VMDB_TYPE_STR;
            EXPECT_EQ(0, VmdbDb_AddSchema(db, "/extra/", &node));
         }
         return db;
      };
      VmdbDb *byNode = fresh();
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, byNode, c.root, 1);
      c.declare(&st, c.data);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      const std::string expected = WholeDump(byNode);
      Vmdb_ReleaseDb(byNode);

      struct Run {
         VmdbSchemaImageFn declare;
         void *data;
         bool ran;
      } run = {c.declare, c.data, false};
      VmdbSchemaImage *image = VmdbSchemaImage_FromTable(c.table);
      VmdbDb *db = fresh();
      EXPECT_EQ(0, VmdbSchemaImage_Declare(
                      &image, db, c.root, 1,
                      [](VmdbDeclSchemaState *s, void *data) {
                         Run *r = static_cast<Run *>(data);
                         r->ran = true;
                         r->declare(s, r->data);
                      },
                      &run, __FILE__, __LINE__));
      EXPECT_EQ(c.extra, run.ran);
      EXPECT_EQ(expected, WholeDump(db));
      Vmdb_ReleaseDb(db);
      VmdbSchemaImage_Free(image);
   }
}

/* A node declared otherwise stops the run with -13 where it stands; the
 * later trees are not declared and the depth check turns it into -1. */
TEST(VmhsDeclare, ConflictingNodeFailsTheRun)
{
   VmdbDb *db = NULL;
   /* Also when a record of the run is there to be copied. */
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   ASSERT_EQ(0, VMHSDeclareSchema(db, "/", 0));
   Vmdb_ReleaseDb(db);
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
