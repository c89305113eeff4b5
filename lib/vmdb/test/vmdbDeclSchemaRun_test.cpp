/* vmdbDeclSchemaRun_test.cpp --
 *    A declaration run over tables of steps: what each step does to the
 *    status, the path, the depth and the level flags, how the first
 *    error stops the rest, and the line that reports it.
 */
#include <gtest/gtest.h>

#include "vmdbDeclSchema.h"
#include "vmdbTestUtil.h"

namespace {

// Each test prepares a VmdbDeclSchemaState with VmdbDeclSchema_Begin, hands VmdbDeclSchema_Run an
// array of steps, and reads the outcome from that state, the database and the log. The fixture's
// small tree under /t/ is what the steps agree or clash with. The table test puts every case on a
// fresh database, while the other two tests drive one state by hand. Steps built with S_NODE and
// S_ENUM carry VMDB_DECL_LEVEL instead of flags, so they take the flags their level holds at that
// moment.
#define S_NODE(n, t, d) VMDB_STEP_NODE_F(n, t, d, VMDB_DECL_LEVEL)
#define S_ENUM(n, v, d) VMDB_STEP_ENUM_F(n, v, d, VMDB_DECL_LEVEL)

// Expected log lines start with this text, even where VmdbDeclSchema_Finish is given __FILE__, so
// it has to change if the file moves.
const char kFile[] = "lib/vmdb/test/vmdbDeclSchemaRun_test.cpp";

struct RunCase {
   const char *what;
   std::vector<VmdbDeclStep> steps;
   int status;                       /* at the end */
   int failing;                      /* row whose line is logged, or -1 */
   const char *path;                 /* at the end */
   int depth;
   // Paths that must exist after the run. The absent list holds paths that must not, which is how
   // a case proves that the steps after an error were skipped.
   std::vector<const char *> declared;
   std::vector<const char *> absent;
};

class DeclRun : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbSchemaInfo node = {};
      node.flags = 1;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/t/", &node));
      VmdbSchemaInfo s = {};
      s.flags = 1;
      s.type = VMDB_TYPE_STR;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/t/old/", &s));
      VmdbSchemaInfo e = {};
      // The order of the values counts: against this list the step "a|b" is identical, while "b|a"
      // is a schema mismatch.
      static const char *values[] = {"a", "b"};
      e.flags = 1;
      e.type = VMDB_TYPE_ENUM;
      e.enumValues = values;
      e.enumCount = 2;
      e.defaultValue = "a";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/t/mode/", &e));
   }
   void TearDown() override { Vmdb_ReleaseDb(db); }
   uint32 Flags(const char *path) {
      VmdbSchemaInfo info;
      // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
      // return void.
      EXPECT_EQ(0, VmdbDb_GetSchemaInfo(db, path, &info)) << path;
      uint32 f = info.flags;
      VmdbDb_FreeSchemaInfo(db, &info);
      return f;
   }
   VmdbDb *db = NULL;
};

TEST_F(DeclRun, StepsStopAtTheFirstError)
{
   // In "missing parent" the move to nothere succeeds, since it only changes the path. Row 1 then
   // fails because that parent is undeclared, and the closing move to ".." is skipped, so the path
   // stays /t/nothere/. In "climb below depth 0" the climb itself takes the path from /t/ to / and
   // the depth from 0 to -1, and both stay that way beside the error.
   const RunCase cases[] = {
      {"identical again gives 1 and goes on",
       {S_NODE("old", VMDB_TYPE_STR, NULL), S_NODE("n", VMDB_TYPE_STR, NULL)},
       0, -1, "/t/", 0, {"/t/n/"}, {}},
      {"identical enum list goes on",
       {S_ENUM("mode", "a|b", "a"), S_NODE("n", VMDB_TYPE_STR, NULL)},
       0, -1, "/t/", 0, {"/t/n/"}, {}},
      {"other flags only give 1",
       {VMDB_STEP_NODE_F("old", VMDB_TYPE_STR, NULL, 7),
        S_NODE("n", VMDB_TYPE_STR, NULL)},
       0, -1, "/t/", 0, {"/t/n/"}, {}},
      {"another type stops the run",
       {S_NODE("old", VMDB_TYPE_INT, "0"), S_NODE("n", VMDB_TYPE_STR, NULL),
        VMDB_STEP_DESCEND(), VMDB_STEP_MOVE("x"), VMDB_STEP_CLIMB(),
        VMDB_STEP_COPY("c", "../old"), S_ENUM("e", "a", "a"),
        VMDB_STEP_XREF_F("x", "../old", VMDB_DECL_LEVEL)},
       VMDB_E_SCHEMAMISMATCH, 0, "/t/", 0, {}, {"/t/n/", "/t/c/", "/t/e/",
                                                "/t/x/"}},
      {"another default stops the run",
       {S_NODE("old", VMDB_TYPE_STR, "d"), S_NODE("n", VMDB_TYPE_STR, NULL)},
       VMDB_E_SCHEMAMISMATCH, 0, "/t/", 0, {}, {"/t/n/"}},
      {"another enum list stops the run",
       {S_ENUM("mode", "b|a", "a"), S_NODE("n", VMDB_TYPE_STR, NULL)},
       VMDB_E_SCHEMAMISMATCH, 0, "/t/", 0, {}, {"/t/n/"}},
      {"missing parent",
       {VMDB_STEP_MOVE("nothere"), S_NODE("n", VMDB_TYPE_STR, NULL),
        VMDB_STEP_MOVE("..")},
       VMDB_E_NOTFOUND, 1, "/t/nothere/", 0, {}, {"/t/nothere/n/"}},
      {"missing default",
       {S_NODE("i", VMDB_TYPE_INT, NULL), S_NODE("n", VMDB_TYPE_STR, NULL)},
       VMDB_E_TYPEMISMATCH, 0, "/t/", 0, {}, {"/t/i/", "/t/n/"}},
      {"misfitting default",
       {S_NODE("b", VMDB_TYPE_BOOL, "2")},
       VMDB_E_TYPEMISMATCH, 0, "/t/", 0, {}, {"/t/b/"}},
      {"default not among the values",
       {S_ENUM("e", "x|y", "z")},
       VMDB_E_TYPEMISMATCH, 0, "/t/", 0, {}, {"/t/e/"}},
      {"climb below depth 0",
       {VMDB_STEP_CLIMB(), S_NODE("n", VMDB_TYPE_STR, NULL)},
       VMDB_E_FAIL, 0, "/", -1, {}, {"/n/"}},
      {"descend, declare, climb",
       {S_NODE("d", VMDB_TYPE_NONE, NULL), VMDB_STEP_DESCEND(),
        S_NODE("n", VMDB_TYPE_STR, NULL), VMDB_STEP_CLIMB(),
        VMDB_STEP_COPY("c", "../d"), VMDB_STEP_MOVE("c"),
        S_NODE("extra", VMDB_TYPE_STR, NULL), VMDB_STEP_MOVE("..")},
       0, -1, "/t/", 0, {"/t/d/n/", "/t/c/n/", "/t/c/extra/"}, {}},
      {"a copy of nothing fails and stops the run",
       {VMDB_STEP_COPY("c", "none"), S_NODE("n", VMDB_TYPE_STR, NULL)},
       VMDB_E_NOTFOUND, 0, "/t/", 0, {}, {"/t/c/", "/t/n/"}},
   };
   for (const RunCase &c : cases) {
      SCOPED_TRACE(c.what);
      // Cases reuse names such as /t/n/, which one case declares and another expects to be absent,
      // so each needs its own database. The fixture's own TearDown releases the last one.
      TearDown();
      SetUp();
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/t/", 1);
      // Set right before the run, so that the log checks below look at what this case wrote.
      VmdbLogMark mark;
      VmdbDeclSchema_Run(&st, c.steps.data(), c.steps.size());
      // Run's result is read from the state. An identical declaration gives 1, but that neither
      // stops the run nor remains as its final status.
      EXPECT_EQ(c.status, st.status);
      EXPECT_STREQ(c.path, st.path);
      EXPECT_EQ(c.depth, st.depth);
      for (const char *p : c.declared) {
         EXPECT_TRUE(VmdbDb_IsDeclared(db, p)) << p;
      }
      for (const char *p : c.absent) {
         EXPECT_FALSE(VmdbDb_IsDeclared(db, p)) << p;
      }
      if (c.failing >= 0) {
         char line[256];
         // The line number comes from the step itself, so a failure points at the row that
         // declared it and not at the call of Run.
         snprintf(line, sizeof line, "%s:%d: Schema declaration error: %d, %s\n",
                  kFile, c.steps[c.failing].line, c.status,
                  Vmdb_GetErrorText(c.status));
         // The first and the last occurrence of the phrase coincide only if it was logged once.
         EXPECT_TRUE(mark.Has(line)) << line << mark.Text();
         /* Only the failing step reports. */
         EXPECT_EQ(mark.Text().find("Schema declaration error"),
                   mark.Text().rfind("Schema declaration error"));
      } else {
         EXPECT_FALSE(mark.Has("Schema declaration error")) << mark.Text();
      }
   }
   /* The first flags stay on a node declared again with others. */
   EXPECT_EQ(1u, Flags("/t/old/"));
}

TEST_F(DeclRun, LevelFlagsAreInheritedAndSurviveAStop)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/t/", 1);
   // Trace: a takes 1 from Begin, the level changes to 7, b takes 7, and the descent carries 7
   // down to /t/b/. There own asks for an explicit 0. After the climb the subtree step writes 4
   // over b and everything below it, so own reads 4 in the end.
   const VmdbDeclStep steps[] = {
      S_NODE("a", VMDB_TYPE_NONE, NULL),
      VMDB_STEP_LEVEL_FLAGS(7),
      S_NODE("b", VMDB_TYPE_NONE, NULL),
      VMDB_STEP_DESCEND(),
      S_NODE("inherited", VMDB_TYPE_STR, NULL),
      VMDB_STEP_NODE_F("own", VMDB_TYPE_STR, NULL, 0),
      S_NODE("after", VMDB_TYPE_STR, NULL),
      VMDB_STEP_CLIMB(),
      VMDB_STEP_SUBTREE_FLAGS("b", 4),
   };
   VmdbDeclSchema_Run(&st, steps, sizeof steps / sizeof steps[0]);
   EXPECT_EQ(0, st.status);
   EXPECT_EQ(0, VmdbDeclSchema_Finish(&st, kFile, __LINE__));
   EXPECT_EQ(1u, Flags("/t/a/"));
   EXPECT_EQ(4u, Flags("/t/b/"));
   EXPECT_EQ(4u, Flags("/t/b/own/"));
   // The subtree step changed nodes only; the level keeps its 7.
   EXPECT_EQ(7u, st.flags[0]);

   /* After a failure, only level flags still change. */
   const VmdbDeclStep failing[] = {
      S_NODE("a", VMDB_TYPE_STR, NULL),
      VMDB_STEP_LEVEL_FLAGS(2),
      VMDB_STEP_DESCEND(),
      VMDB_STEP_LEVEL_FLAGS(3),
   };
   VmdbDeclSchema_Run(&st, failing, sizeof failing / sizeof failing[0]);
   EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, st.status);
   EXPECT_EQ(0, st.depth);
   EXPECT_EQ(3u, st.flags[0]);

   /* A run left below its start ends with -1 and the caller's line. */
   VmdbDeclSchema_Begin(&st, db, "/t/", 1);
   // Declaring a again with the same type is no error, so the descent runs and leaves the depth at
   // 1 for Finish to reject.
   const VmdbDeclStep deeper[] = {
      S_NODE("a", VMDB_TYPE_NONE, NULL),
      VMDB_STEP_DESCEND(),
   };
   VmdbDeclSchema_Run(&st, deeper, 2);
   // Made after the run, because only the report from Finish matters here.
   VmdbLogMark mark;
   int line = __LINE__ + 1;
   EXPECT_EQ(VMDB_E_FAIL, VmdbDeclSchema_Finish(&st, __FILE__, line));
   EXPECT_TRUE(mark.Has(std::string(kFile) + ":" + std::to_string(line) +
                        ": Schema declaration error: -1, VMDB failure\n"))
      << mark.Text();
}

TEST_F(DeclRun, ClimbAboveTheRootLogsBothCodes)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   // The start path is / at depth 0, so this one step breaks two rules: there is no component left
   // to pop (-16), and the depth falls below 0 (-1). Both lines carry the step's line number, and
   // the status ends as -1.
   const VmdbDeclStep steps[] = {VMDB_STEP_CLIMB()};
   VmdbLogMark mark;
   VmdbDeclSchema_Run(&st, steps, 1);
   EXPECT_EQ(VMDB_E_FAIL, st.status);
   std::string at = std::string(kFile) + ":" + std::to_string(steps[0].line);
   EXPECT_TRUE(mark.Has(at + ": Schema declaration error: -16, Invalid path"))
      << mark.Text();
   EXPECT_TRUE(mark.Has(at + ": Schema declaration error: -1, VMDB failure"))
      << mark.Text();
}

} // namespace
