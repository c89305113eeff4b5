/* The debug dumps on a small fixture: the tree and schema dumps, the
 * statistics, callback and tuple listings and the update printer. */
#include <fcntl.h>
#include <inttypes.h>

#include "vmdbDump.h"
#include "vmdbTestUtil.h"

namespace {

// Every test dumps the same small database and compares the output with literal text, so a change
// of layout, order or masking shows up at once. The output is caught in one of three ways: by
// redirecting standard output, through a memory stream, or from the log. Leaves named passwd must
// appear as <hidden> in the value dumps, whether or not they were set. The fixture mixes set,
// unset and defaulted values so that each form of output occurs.
void CbFn(void) {}

class Dump : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      // Flags differ on purpose, because the tree dump shows them as brackets: 7 gives [t], 3
      // gives <i>, and 1 gives round ones as for e.
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/", VMDB_TYPE_NONE, NULL, 7));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/s/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/i/", VMDB_TYPE_INT, "0", 3));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/b/", VMDB_TYPE_BOOL, "1"));
      static const char *values[] = {"x", "y"};
      VmdbSchemaInfo e;
      memset(&e, 0, sizeof e);
      e.flags = 1;
      e.type = VMDB_TYPE_ENUM;
      e.enumValues = values;
      e.enumCount = 2;
      e.defaultValue = "y";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/t/e/", &e));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/l/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/l/#/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/l/#/v/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/l/#/passwd/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/o/", VMDB_TYPE_ONEOF));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/o/p/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/o/q/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/o/q/w/", VMDB_TYPE_STR));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/s/", "hi"));
      // Item #2 is written before #1, yet the dumps list #1 first, so their order does not follow
      // the writes. The passwd of #1 is left unset.
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/l/#2/v/", "two"));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/l/#2/passwd/", "secret"));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/l/#1/v/", "one"));
      // Selects q as the active member, so the value dump shows q and leaves out p, while the
      // schema dump lists both.
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/o/", "q"));
      // Setting and then unsetting leaves a tuple behind: the tuple list prints it as "not set"
      // with (2), and the tree dump falls back to the default 0.
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/i/", "4"));
      ASSERT_EQ(0, Vmdb_Unset(ctx, "/t/i/"));
   }
   void TearDown() override {
      // The context goes before the database it was allocated from.
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* What f writes to standard output. */
   template <class F>
   std::string Stdout(F f) {
      VmdbTempDir dir;
      std::string path = dir / "out";
      // Text still buffered from earlier prints would otherwise end up in the file.
      fflush(stdout);
      // Keeps the real standard output so that it can be put back. The switch is made on
      // descriptor 1 because the dump takes no stream argument.
      int saved = dup(1);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      close(fd);
      f();
      // Has to come before the descriptor is restored, or the buffered end of the dump would go to
      // the real output and be missing from the result.
      fflush(stdout);
      dup2(saved, 1);
      close(saved);
      // The file is read while dir still exists, as locals are destroyed only after the return
      // value is built.
      return VmdbReadFile(path);
   }
   /* What f writes to a stream. */
   template <class F>
   std::string Stream(F f) {
      char *buf = NULL;
      size_t len = 0;
      FILE *s = open_memstream(&buf, &len);
      f(s);
      // A memory stream guarantees buf and len only after a flush or close, so the string is built
      // after this. The buffer then belongs to the caller, who frees it.
      fclose(s);
      std::string out(buf, len);
      free(buf);
      return out;
   }
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

TEST_F(Dump, TreeOfValues)
{
   // Starts away from the root so that the check of the current path at the end means something.
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/t/l/"));
   std::string out = Stdout([&] { Vmdb_DumpTree(ctx, "/t/", FALSE); });
   // The numbers are depth and position among the siblings: (01/03) is the fourth child at depth
   // 1, and the closing brace repeats them. The mark @@ follows the type of a leaf that holds no
   // set value, such as b with its default. The list node and its # share one line, with the items
   // below.
   EXPECT_EQ("=======================VMDB=BEGIN==========================\n"
             "(00/00)[t] {\n"
             "(01/00)  (b, BOOL@@, true);\n"
             "(01/01)  (e, ENUM@@, y);\n"
             "(01/02)  <i, INT@@, 0>;\n"
             "(01/03)  (l/#) {\n"
             "(02/00)    (#1) {\n"
             "(03/00)      (passwd, STR@@, \"<hidden>\");\n"
             "(03/01)      (v, STR, \"one\");\n"
             "(02/00)    }\n"
             "(02/01)    (#2) {\n"
             "(03/00)      (passwd, STR, \"<hidden>\");\n"
             "(03/01)      (v, STR, \"two\");\n"
             "(02/01)    }\n"
             "(01/03)  }\n"
             "(01/04)  (o, ONEOF, q) {\n"
             "(02/00)    (q) {\n"
             "(03/00)      (w, STR@@, \"\");\n"
             "(02/00)    }\n"
             "(01/04)  }\n"
             "(01/05)  (s, STR, \"hi\");\n"
             "(00/00)}\n"
             "========================VMDB=END===========================\n",
             out);
   /* The dump leaves the context at the root. */
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ("/", cur);
}

TEST_F(Dump, TreeOfTheSchema)
{
   std::string out = Stdout([&] { Vmdb_DumpTree(ctx, "/t/", TRUE); });
   // Without values, the list shows its # once instead of items #1 and #2. ENUM prints its allowed
   // values before the default.
   EXPECT_EQ("====================VMDB=SCHEMA=BEGIN======================\n"
             "(00/00)[t] {\n"
             "(01/00)  (b, BOOL, true);\n"
             "(01/01)  (e, ENUM:{x, y}, y);\n"
             "(01/02)  <i, INT>;\n"
             "(01/03)  (l/#) {\n"
             "(02/00)    (passwd, STR);\n"
             "(02/01)    (v, STR);\n"
             "(01/03)  }\n"
             "(01/04)  (o, ONEOF) {\n"
             "(02/00)    (p);\n"
             "(02/01)    (q) {\n"
             "(03/00)      (w, STR);\n"
             "(02/01)    }\n"
             "(01/04)  }\n"
             "(01/05)  (s, STR);\n"
             "(00/00)}\n"
             "========================VMDB=END===========================\n",
             out);
   // A bad path still prints both banner lines, with the error code between them.
   EXPECT_EQ("=======================VMDB=BEGIN==========================\n"
             "error = -16\n"
             "========================VMDB=END===========================\n",
             Stdout([&] { Vmdb_DumpTree(ctx, "../", FALSE); }));
}

TEST_F(Dump, TuplesAndUpdates)
{
   // Only stored tuples are listed, so defaults such as b and e are missing. The unset i still
   // counts as one of the six.
   EXPECT_EQ("/t/i/ =  (2) not set\n"
             "/t/l/#1/v/ = one (1)\n"
             "/t/l/#2/passwd/ = <hidden> (1)\n"
             "/t/l/#2/v/ = two (1)\n"
             "/t/o/ = q (1)\n"
             "/t/s/ = hi (1)\n",
             Stream([&](FILE *s) { VmdbDb_PrintTuples(s, "/t/", db); }));

   VmdbUpdate u[3];
   // The zeroing also ends the list, since u[2].next is never assigned, and leaves u[1].value
   // NULL, which prints as (null).
   memset(u, 0, sizeof u);
   u[0].action = VMDB_ACTION_SET;
   u[0].path = (char *)"/t/s/";
   u[0].value = (char *)"v";
   u[0].seq = 5;
   u[0].next = &u[1];
   u[1].action = VMDB_ACTION_UNSET;
   u[1].local = 1;
   u[1].path = (char *)"/t/l/#1/";
   // 0x100000001 is 4294967297, one more than 32 bits can hold plus one; cut to 32 bits it would
   // print as 1.
   u[1].seq = 0x100000001ull;
   u[1].ignored = 1;
   u[1].next = &u[2];
   u[2].action = VMDB_ACTION_GET;
   u[2].path = (char *)"/t/l/#2/passwd/";
   u[2].value = (char *)"secret";
   EXPECT_EQ("SET /t/s/ -> v (5) (0)\n"
             "LOCAL_UNSET /t/l/#1/ -> (null) (4294967297) (1)\n"
             "GET /t/l/#2/passwd/ -> <hidden> (0) (0)\n",
             Stream([&](FILE *s) { VmdbPrintUpdates(s, u, NULL); }));

   VmdbLogMark mark;
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/t/l/#2/"));
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/t/i/"));
   // SET is padded with two spaces to line up with UNSET.
   EXPECT_TRUE(mark.Has("  SET(/t/l/#2/passwd/, <hidden>)\n"));
   EXPECT_TRUE(mark.Has("  SET(/t/l/#2/v/, two)\n"));
   EXPECT_TRUE(mark.Has("UNSET(/t/i/, )\n"));
   EXPECT_FALSE(mark.Has("/t/s/"));
   EXPECT_FALSE(mark.Has("secret"));
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_LogTuples(ctx, "../"));
}

TEST_F(Dump, StatisticsAndCallbacks)
{
   ASSERT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_NAME, (uintptr_t)"ui"));
   ASSERT_EQ(0, Vmdb_RegisterCallback(ctx, "/t/", VMDB_CBMASK_SUBTREE |
                                      VMDB_CBMASK_LIST, CbFn));
   ASSERT_EQ(0, Vmdb_RegisterCallback(ctx, "/t/s/", 0, CbFn));
   VmdbCtx *other;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &other));
   // The write comes from a second context. It shows up as updates=1 on the subtree callback at
   // /t/, while the callback on /t/s/ with mask 0 stays at 0.
   ASSERT_EQ(0, Vmdb_Set(other, "/t/s/", "changed"));
   EXPECT_EQ(2, VmdbDb_CountCallbacks(db));

   VmdbLogMark mark;
   VmdbDb_LogCallbacks(db);
   VmdbDb_LogStats(db, FALSE);
   char line[128];
   snprintf(line, sizeof line, "On context %p : \n", (void *)ctx->priv);
   EXPECT_TRUE(mark.Has("Call back list : \n"));
   EXPECT_TRUE(mark.Has(line));
   // The listing numbers /t/s/ before /t/, although /t/ was registered first. The 3 in brackets is
   // the SUBTREE and LIST mask.
   EXPECT_TRUE(mark.Has("CB 0 : /t/s/ (0) \n"));
   EXPECT_TRUE(mark.Has("CB 1 : /t/ (3) \n"));
   EXPECT_TRUE(mark.Has("Total number of callbacks = 2\n"));
   EXPECT_TRUE(mark.Has(
      "*********************************************************\n"));
   EXPECT_TRUE(mark.Has("Vmdb tuples=6 schema="));
   snprintf(line, sizeof line, "Context( 2)=0x%08" PRIxPTR " stmts=0       "
            " name=ui\n", (uintptr_t)ctx->priv);
   EXPECT_TRUE(mark.Has(line)) << mark.Text();
   EXPECT_TRUE(mark.Has("name=(null)\n"));
   EXPECT_TRUE(mark.Has("   updates=1        path=/t/\n"));
   // The short form leaves out callbacks without updates; the verbose form below prints them.
   EXPECT_FALSE(mark.Has("path=/t/s/\n"));
   // A second mark, so that the line is looked for in the verbose output alone.
   VmdbLogMark verbose;
   VmdbDb_LogStats(db, TRUE);
   EXPECT_TRUE(verbose.Has("   updates=0        path=/t/s/\n"));

   EXPECT_EQ("", Stream([&](FILE *s) { VmdbDb_PrintSubscriptions(s, db); }));
   // Freed here because TearDown knows only ctx and then releases the database.
   Vmdb_FreeCtx(other);
}

} // namespace
