/* vmdbSchema_test.cpp --
 *    The shared patterns and command inputs: golden dumps of each, the
 *    level flags they leave behind, the copy a state request makes of
 *    its value, and the disk inputs of VM creation.
 */
#include "vmdbSchemaDump.h"

#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

namespace {

// Runs the shared declaration routines on test databases and checks the nodes they leave. The dump
// tests hand a routine, a root path and level flags to VmdbSchemaDumpRoutine, then compare the
// text with a stored file, with another routine's dump or with literal lines. The flag and failure
// tests drive a VmdbDeclSchemaState by hand instead, from VmdbDeclSchema_Begin through the steps,
// because they look at its path, depth, level flags and status.
struct Golden {
   const char *file;
   void (*routine)(VmdbDeclSchemaState *);
   const char *root;
   uint32 level;
};

TEST(VmdbSchema, PiecesMatchTheirGoldenDumps)
{
   // The last field is the flags in force at the root when the routine starts. Rows that name no
   // flags of their own take it, so another level here means another golden text.
   const Golden cases[] = {
      {"cmdStatus.txt", VmdbSchema_DeclareCmdStatus, "/c/cmd/##/", 7},
      {"job.txt", VmdbSchema_DeclareJob, "/j/job/#/", 7},
      {"msgEvents.txt", VmdbSchema_DeclareMsgEvents, "/vm/#/msg/", 1},
      {"createDiskIn.txt", VmdbSchema_DeclareCreateDiskIn, "/d/in/", 7},
      {"forkIn.txt", VmdbSchema_DeclareForkIn, "/f/in/", 7},
      {"resourceStats.txt", VmdbSchema_DeclareResourceStats, "/r/", 1},
      {"vmStats.txt", VmdbSchema_DeclareVmStats, "/s/", 1},
   };
   for (const Golden &g : cases) {
      SCOPED_TRACE(g.file);
      int status = 0;
      VmdbSchemaExpectGolden(g.file, VmdbSchemaDumpRoutine(g.routine, g.root,
                                                           g.level, &status));
      EXPECT_EQ(0, status);
   }
}

/* A state whose val holds nodes of three protections, a request pattern,
 * then one more val node and a sibling of the state's children. */
void
DeclareState(VmdbDeclSchemaState *st)
{
   // The order matters. DeclareStateReq runs after val's UP, when val already has open, key and
   // grp/mode below it. It leaves the level flags at 7, so sibling follows at 7 and not at 1. The
   // MOVE rows then enter the request's element to add extra, climb back, and add late to val,
   // which shows in the dump whether the copy had already been taken.
   static const VmdbDeclStep steps[] = {
      NODE("val"),
      DOWN,
         STR_D("open", "x"),
         DECL_F("key", VMDB_TYPE_STR, NULL, 0),
         NODE("grp"),
         DOWN,
            ENUM("mode", "a|b", "b"),
         UP,
      UP,
      CALL(VmdbSchema_DeclareStateReq),
      STR("sibling"),
      MOVE("req/#"),
      BOOL("extra", "0"),
      MOVE("../.."),
      MOVE("val"),
      STR("late"),
      MOVE(".."),
   };
   RUN_STEPS(st, steps);
}

TEST(VmdbSchema, StateRequestCopiesValAsItWasAtSeven)
{
   int status = 0;
   VmdbSchemaExpectGolden("stateReq.txt",
                          VmdbSchemaDumpRoutine(DeclareState, "/st/", 1,
                                                &status));
   EXPECT_EQ(0, status);
}

/* Level flags each pattern leaves at its caller's level. */
TEST(VmdbSchema, PatternsLeaveTheirLevelFlags)
{
   struct {
      void (*routine)(VmdbDeclSchemaState *);
      uint32 before, after;
   } cases[] = {
      {VmdbSchema_DeclareCmdStatus, 7, 1},
      {VmdbSchema_DeclareStateReq, 1, 7},
      {VmdbSchema_DeclareJob, 7, 7},
      {VmdbSchema_DeclareMsgEvents, 1, 1},
   };
   for (const auto &c : cases) {
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      // DeclareStateReq copies the val beside it, so one has to stand there before the pattern
      // runs.
      static const VmdbDeclStep start[] = {NODE("p"), DOWN, NODE("val")};
      RUN_STEPS(&st, start);
      // Set last, so that p and val are declared at 1 and the pattern alone starts from the flags
      // under test.
      VmdbDeclSchema_StepLevelFlags(&st, c.before);
      c.routine(&st);
      EXPECT_EQ(c.after, st.flags[st.depth]);
      // A pattern must come back to the level it was called at, since the caller's next rows are
      // relative to that path.
      EXPECT_EQ(1, st.depth);
      EXPECT_STREQ("/p/", st.path);
      Vmdb_ReleaseDb(db);
   }
}

/* createVM's disks/# equal the disk-creation inputs node for node, and
 * its cfgVal the configuration record. */
TEST(VmdbSchema, CreateVmInputsReuseTheirPieces)
{
   int status = 0;
   std::string vm =
      VmdbSchemaDumpRoutine(VmdbSchema_DeclareCreateVmIn, "/u/in/", 7,
                            &status);
   EXPECT_EQ(0, status);
   // Both pieces are dumped at the absolute root they have inside createVM, and at the same flags,
   // so their text can match without adjustment.
   std::string disk = VmdbSchemaDumpRoutine(VmdbSchema_DeclareCreateDiskIn,
                                            "/u/in/disks/#/", 7);
   std::string cfg =
      VmdbSchemaDumpRoutine(VmSchema_DeclareCfgState, "/u/in/cfgVal/", 7);
   // Cuts the lines strictly below prefix out of vm. With disks/#/, a line starting
   // disks/#/scsiAdapterType/ is kept as scsiAdapterType/, while the node's own line has a tab
   // right after the prefix and is dropped, as a routine's dump has no line for its root.
   auto under = [&](const std::string &prefix) {
      std::string out;
      std::istringstream in(vm);
      for (std::string line; std::getline(in, line);) {
         if (line.compare(0, prefix.size(), prefix) == 0 &&
             line.size() > prefix.size() && line[prefix.size()] != '\t') {
            out += line.substr(prefix.size()) + "\n";
         }
      }
      return out;
   };
   // Without this, two empty texts would count as equal.
   EXPECT_FALSE(disk.empty());
   EXPECT_EQ(disk, under("disks/#/"));
   EXPECT_EQ(cfg, under("cfgVal/"));
   /* The rest, in order. */
   std::string rest;
   std::istringstream in(vm);
   for (std::string line; std::getline(in, line);) {
      // The complement of under: it drops what lies below the two pieces but keeps their own
      // lines, which belong to createVM.
      if ((line.rfind("cfgVal/", 0) != 0 || line.rfind("cfgVal/\t", 0) == 0) &&
          (line.rfind("disks/#/", 0) != 0 ||
           line.rfind("disks/#/\t", 0) == 0)) {
         rest += line + "\n";
      }
   }
   // The first four fields are path, type, flags and default, and a dash marks an empty one.
   // password is the one line at 6 instead of 7.
   EXPECT_EQ("file/\tstr\t7\t-\t-\t-\t-\n"
             "createDir/\tbool\t7\t0\t-\t-\t-\n"
             "access/\tnode\t7\t-\t-\t-\t-\n"
             "access/private/\tbool\t7\t1\t-\t-\t-\n"
             "flags/\tint\t7\t0\t-\t-\t-\n"
             "user/\tstr\t7\t-\t-\t-\t-\n"
             "runAsUser/\tstr\t7\t-\t-\t-\t-\n"
             "password/\tstr\t6\t-\t-\t-\t-\n"
             "cfgVal/\tnode\t7\t-\t-\t-\t-\n"
             "disks/\tnode\t7\t-\t-\t-\t-\n"
             "disks/#/\tnode\t7\t-\t-\t-\t-\n",
             rest);
}

/* A failing declaration inside a piece stops the caller's later steps. */
TEST(VmdbSchema, FailureInsideAPieceStopsTheCaller)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbSchemaInfo clash = {};
   clash.flags = 7;
   clash.type = VMDB_TYPE_INT;
   clash.defaultValue = "0";
   static const VmdbDeclStep start[] = {NODE("in"), DOWN};
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 7);
   RUN_STEPS(&st, start);
   // Goes in after /in/ exists and before the piece runs, with a schema that differs from the
   // piece's own.
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/in/legacy/", &clash));
   static const VmdbDeclStep after[] = {
      CALL(VmdbSchema_DeclareCreateDiskIn),
      STR("later"),
      UP,
   };
   VmdbLogMark mark;
   RUN_STEPS(&st, after);
   // The piece declares scsiAdapterType before legacy and progress after it, so the lookups below
   // bracket the failing row.
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, st.status);
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/in/scsiAdapterType/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/in/progress/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/in/later/"));
   EXPECT_TRUE(mark.Has("lib/vmdbschema/vmdbSchema.cpp:"));
   EXPECT_TRUE(mark.Has(": Schema declaration error: -13, Schema mismatch\n"))
      << mark.Text();
   /* It stopped below its start: the end of the run says -1. */
   EXPECT_EQ(VMDB_E_FAIL, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   Vmdb_ReleaseDb(db);
}

} // namespace
