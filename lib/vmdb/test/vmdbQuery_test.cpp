/* The query language: forms, precedence, lexing, errors, depth limit and
 * evaluation over a fixture of VM elements. */
#include "vmdbTestUtil.h"

#include <random>

#include "vmdbQuery.h"

namespace {

/*
 * Fixture: /vm/ with elements #1, #2, #3 and #10 (sibling order #1, #10,
 * #2, #3):
 *
 *   elem  name         mem    a  b  c  s       big          dev types
 *   #1    Web          256    1  2  0  q"x     99999999999  disk, cdrom
 *   #2    Db           1024   1  0  3  \       -            disk
 *   #3    Web Server   -      0  2  3  a       -            -
 *   #10   web          abc    0  0  0  a<TAB>b -            cdrom
 */
class Query : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      Declare(db);
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      struct Vm {
         const char *elem, *name, *mem, *a, *b, *c, *s, *big;
         std::vector<const char *> devs;
      } vms[] = {
         {"#1", "Web", "256", "1", "2", "0", "q\"x", "99999999999",
          {"disk", "cdrom"}},
         {"#2", "Db", "1024", "1", "0", "3", "\\", nullptr, {"disk"}},
         {"#3", "Web Server", nullptr, "0", "2", "3", "a", nullptr, {}},
         {"#10", "web", "abc", "0", "0", "0", "a\tb", nullptr, {"cdrom"}},
      };
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
      for (const Vm &v : vms) {
         std::string e = std::string("/vm/") + v.elem + "/";
         Set(e + "vmx/cfgState/val/name", v.name);
         Set(e + "mem", v.mem);
         Set(e + "a", v.a);
         Set(e + "b", v.b);
         Set(e + "c", v.c);
         Set(e + "s", v.s);
         Set(e + "big", v.big);
         int n = 1;
         for (const char *t : v.devs) {
            Set(e + "dev/#" + std::to_string(n++) + "/type", t);
         }
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   static void Declare(VmdbDb *d) {
      for (const char *p : {"/vm/", "/vm/#/", "/vm/#/vmx/", "/vm/#/vmx/cfgState/",
                            "/vm/#/vmx/cfgState/val/", "/vm/#/dev/",
                            "/vm/#/dev/#/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(d, p)) << p;
      }
      for (const char *p : {"/vm/#/vmx/cfgState/val/name/", "/vm/#/mem/",
                            "/vm/#/a/", "/vm/#/b/", "/vm/#/c/", "/vm/#/s/",
                            "/vm/#/big/", "/vm/#/dev/#/type/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(d, p, VMDB_TYPE_STR)) << p;
      }
   }
   void Set(const std::string &path, const char *value) {
      if (value != nullptr) {
         ASSERT_EQ(0, Vmdb_Set(ctx, path.c_str(), value)) << path;
      }
   }

   /* Parses and runs text on c; *ret gets the failing step's code. The
    * matches as a list of element names without "/vm/", e.g. "1,10". */
   static std::string Run(VmdbCtx *c, const std::string &text, int *parse,
                          int *run) {
      VmdbQuery *q = VmdbQuery_Alloc();
      EXPECT_NE(nullptr, q);
      *parse = VmdbQuery_Parse(q, text.c_str());
      *run = 0;
      std::string out;
      if (*parse == 0) {
         *run = VmdbQuery_Run(q, c);
         char buf[VMDB_PATH_BUF_SIZE];
         while (VmdbQuery_NextResult(q, buf) == 0) {
            std::string r = buf;
            if (r.rfind("/vm/#", 0) == 0 && r.back() == '/') {
               r = r.substr(5, r.size() - 6);
            }
            out += (out.empty() ? "" : ",") + r;
         }
         EXPECT_STREQ("", buf);
      }
      VmdbQuery_Free(q);
      return out;
   }
   std::string Where(const std::string &cond, int *run = nullptr) {
      int p, r;
      std::string out =
         Run(ctx, "SELECT FROM $/vm/# WHERE " + cond, &p, &r);
      EXPECT_EQ(0, p) << cond;
      if (run != nullptr) {
         *run = r;
      } else {
         EXPECT_EQ(0, r) << cond;
      }
      return out;
   }
   int ParseCode(const std::string &text) {
      VmdbQuery *q = VmdbQuery_Alloc();
      int ret = VmdbQuery_Parse(q, text.c_str());
      VmdbQuery_Free(q);
      return ret;
   }

   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

TEST_F(Query, FormsAndPrecedence)
{
   const struct {
      const char *cond;
      const char *matches;
   } cases[] = {
      /* Every element, in sibling order. */
      {"$/ = $/", "1,10,2,3"},
      {"$vmx/cfgState/val/name = Web", "1"},
      {"$vmx/cfgState/val/name = \"Web Server\"", "3"},
      {"$vmx/cfgState/val/name != Web", "10,2,3"},
      /* Numbers: unset and non-numeric read as 0. */
      {"$mem < 512", "1,10,3"},
      {"$mem > 512", "2"},
      {"$mem < \" +300\"", "1,10,3"},
      {"$mem < 3x00", "10,3"},
      {"$mem > -99999999999", "1,10,2,3"},
      /* Clamped to 32 bits on both sides: 99999999999 equals INT32_MAX. */
      {"$big > 2147483646", "1"},
      {"$big > 2147483647", ""},
      {"$big < 99999999999", "10,2,3"},
      /* and/or/not nest to the right. */
      {"$a = 1 and $b = 2 or $c = 3", "1,2"},
      {"( $a = 1 and $b = 2 ) or $c = 3", "1,2,3"},
      {"not $a = 1 and $b = 2", "10,2,3"},
      {"( not $a = 1 ) and $b = 2", "3"},
      {"not not $a = 1", "1,2"},
      {"$a = 0 or $b = 2 and $c = 3", "10,3"},
      /* A later item replaces an earlier one. */
      {"$a = 1 $b = 2", "1,3"},
      {"( $a = 1 ) ( $c = 3 )", "2,3"},
      /* A ")" that closes nothing ends the condition. */
      {"$a = 1 ) anything at all ( (", "1,2"},
      /* EXISTS takes everything after WHERE; the element's path is
       * restored after it. */
      {"EXISTS $dev/# WHERE $type = cdrom", "1,10"},
      {"EXISTS $dev/# WHERE $type = cdrom and $../../a = 1", "1"},
      {"EXISTS $dev/# WHERE $type = disk or $type = cdrom", "1,10,2"},
      {"( EXISTS $dev/# WHERE $type = disk ) and $c = 3", "2"},
      {"not EXISTS $dev/# WHERE $type = disk", "10,3"},
      {"$a = 0 and EXISTS $dev/# WHERE $type = cdrom", "10"},
      /* Paths may be absolute. */
      {"$/vm/#2/c = 3", "1,10,2,3"},
      /* Keywords in any case, operators end words. */
      {"$a=1 AnD $b=2", "1"},
      {"$a!=1", "10,3"},
      {"$s != !", "1,10,2,3"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.matches, Where(c.cond)) << c.cond;
   }
   int p, r;
   EXPECT_EQ("1", Run(ctx, "select from $/vm/# where "
                           "$vmx/cfgState/val/name = Web", &p, &r));
   EXPECT_EQ("1", Run(ctx, "SeLeCt FrOm $/vm/# WhErE $a = 1 and $b = 2",
                      &p, &r));
}

TEST_F(Query, QuotedTokens)
{
   const struct {
      const char *cond;
      const char *matches;
   } cases[] = {
      {"$s = \"q\\\"x\"", "1"},            /* \" */
      {"$s = \"\\\\\"", "2"},              /* \\ */
      {"$s = \"a\\tb\"", "10"},            /* \t */
      {"$s = a\\tb", ""},                  /* no escapes outside quotes */
      {"$s = \"a\\zb\"", "3"},             /* unknown escape ends the text */
      {"$s=\"a\"", "3"},
      {"$s = \"\"", ""},
      {"$mem = \"\"", "3"},                /* unset reads as "" */
      /* Quoting changes only what the token may contain. */
      {"\"$s\" = a", "3"},
      {"$s = a \"and\" $a = 0", "3"},
      {"$s = \"a\" \"or\" $a = 1", "1,2,3"},
      {"$s = x\"y", ""},                   /* a quote inside a word */
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.matches, Where(c.cond)) << c.cond;
   }
}

TEST_F(Query, SyntaxErrors)
{
   const char *const texts[] = {
      "",
      "SELECT",
      "SELECT FROM",
      "SELECT FROM $/vm/#",
      "SELECT FROM $/vm/# WHERE",
      "SELECT FROM $/vm/# WHERE   ",
      "FROM $/vm/# WHERE $a = 1",
      "SELECT $/vm/# WHERE $a = 1",
      "SELECT SELECT FROM $/vm/# WHERE $a = 1",
      "SELECT FROM /vm/# WHERE $a = 1",
      "SELECT FROM $/vm/# $a = 1",
      "SELECT FROM $/vm/# WHERE $s = \"abc",
      "SELECT FROM $/vm/# WHERE $s = \"abc\\",
      "SELECT FROM $/vm/# WHERE $s = \"abc\\\"",
      "SELECT FROM $/vm/# WHERE and $a = 1",
      "SELECT FROM $/vm/# WHERE or $a = 1",
      "SELECT FROM $/vm/# WHERE $a = 1 and",
      "SELECT FROM $/vm/# WHERE $a = 1 or )",
      "SELECT FROM $/vm/# WHERE FROM",
      "SELECT FROM $/vm/# WHERE $a = 1 and FROM",
      "SELECT FROM $/vm/# WHERE WHERE $a = 1",
      "SELECT FROM $/vm/# WHERE SELECT",
      "SELECT FROM $/vm/# WHERE $a = 1 not $b = 2",
      "SELECT FROM $/vm/# WHERE not",
      "SELECT FROM $/vm/# WHERE $a",
      "SELECT FROM $/vm/# WHERE $a 1",
      "SELECT FROM $/vm/# WHERE $a ! 1",
      "SELECT FROM $/vm/# WHERE $a =",
      "SELECT FROM $/vm/# WHERE $a = \"x",
      "SELECT FROM $/vm/# WHERE a = 1",
      "SELECT FROM $/vm/# WHERE ( $a = 1",
      "SELECT FROM $/vm/# WHERE ( $a = 1 $b",
      "SELECT FROM $/vm/# WHERE ( )",
      "SELECT FROM $/vm/# WHERE )",
      "SELECT FROM $/vm/# WHERE EXISTS dev/# WHERE $type = a",
      "SELECT FROM $/vm/# WHERE EXISTS $dev/# $type = a",
      "SELECT FROM $/vm/# WHERE EXISTS $dev/# WHERE",
      "SELECT FROM $/vm/# WHERE EXISTS",
      /* A quoted token ends at its quote; the rest is a new token. */
      "SELECT FROM $/vm/# WHERE $s = \"Web\"Server",
   };
   for (const char *t : texts) {
      EXPECT_EQ(VMDB_E_FAIL, ParseCode(t)) << t;
   }
   /* A failed parse leaves no tree behind, even over an earlier one. */
   VmdbQuery *q = VmdbQuery_Alloc();
   ASSERT_EQ(0, VmdbQuery_Parse(q, "SELECT FROM $/vm/# WHERE $a = 1"));
   EXPECT_EQ(VMDB_E_FAIL, VmdbQuery_Parse(q, "SELECT FROM $/vm/# WHERE"));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbQuery_Run(q, ctx));
   VmdbQuery_Free(q);
   VmdbQuery_Free(nullptr);
}

TEST_F(Query, DepthLimit)
{
   auto repeat = [](const std::string &s, int n) {
      std::string out;
      for (int i = 0; i < n; i++) {
         out += s;
      }
      return out;
   };
   const std::string head = "SELECT FROM $/vm/# WHERE ";
   const int max = VMDB_QUERY_MAX_DEPTH;
   /* At the limit the query parses and evaluates. */
   int p, r;
   EXPECT_EQ("1,2", Run(ctx, head + repeat("$b = 9 or ", max) + "$a = 1",
                        &p, &r));
   EXPECT_EQ(0, p);
   EXPECT_EQ(0, r);
   EXPECT_EQ("1,2", Run(ctx, head + repeat("not ", max) + "$a = 1", &p, &r));
   EXPECT_EQ("1,2", Run(ctx, head + repeat("( ", max) + "$a = 1" +
                                repeat(" )", max), &p, &r));
   EXPECT_EQ(0, p);
   /* One level more is a syntax error. */
   EXPECT_EQ(VMDB_E_FAIL,
             ParseCode(head + repeat("$b = 9 or ", max + 1) + "$a = 1"));
   EXPECT_EQ(VMDB_E_FAIL, ParseCode(head + repeat("not ", max + 1) + "$a = 1"));
   EXPECT_EQ(VMDB_E_FAIL, ParseCode(head + repeat("( ", max + 1) + "$a = 1" +
                                    repeat(" )", max + 1)));
   EXPECT_EQ(VMDB_E_FAIL,
             ParseCode(head + repeat("EXISTS $dev/# WHERE ", max + 1) +
                       "$type = disk"));
   /* A hostile filter far beyond the limit fails instead of exhausting
    * the stack. */
   EXPECT_EQ(VMDB_E_FAIL,
             ParseCode(head + repeat("$a = 1 and ", 100000) + "$a = 1"));
   EXPECT_EQ(VMDB_E_FAIL, ParseCode(head + repeat("(", 100000)));
}

/*
 * Nested EXISTS over the whole array multiply the work (4^levels element
 * visits here); a run that spends its budget ends with -1 and leaves the
 * current path as it was, while a few levels still run to the end.
 */
TEST_F(Query, WorkIsBounded)
{
   auto nested = [](int levels) {
      std::string cond;
      for (int i = 0; i < levels; i++) {
         cond += "EXISTS $/vm/# WHERE ";
      }
      return cond + "$a = 7";
   };
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#2/"));
   int p, r;
   for (int levels : {1, 3, 6}) {
      SCOPED_TRACE(levels);
      EXPECT_EQ("", Run(ctx, "SELECT FROM $/vm/# WHERE " + nested(levels),
                        &p, &r));
      EXPECT_EQ(0, r);
   }
   EXPECT_EQ("1,10", Run(ctx, "SELECT FROM $/vm/# WHERE $c = 0 or (" +
                                 nested(7) + ")", &p, &r));
   EXPECT_EQ(0, r);
   for (int levels : {12, 40}) {
      SCOPED_TRACE(levels);
      Run(ctx, "SELECT FROM $/vm/# WHERE " + nested(levels), &p, &r);
      EXPECT_EQ(0, p);
      EXPECT_EQ(VMDB_E_FAIL, r);
      char buf[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, buf);
      EXPECT_STREQ("/vm/#2/", buf);
   }
}

TEST_F(Query, RunErrorsAndResults)
{
   int run;
   /* A path term outside the schema ends the run with its code. */
   Where("$nope = 1", &run);
   EXPECT_EQ(VMDB_E_NOTFOUND, run);
   Where("EXISTS $dev/# WHERE $type = disk and $c = 3", &run);
   EXPECT_EQ(VMDB_E_NOTFOUND, run);
   /* Short-circuit: the right side is never read. */
   EXPECT_EQ("", Where("$a = 7 and $nope = 1"));
   EXPECT_EQ("1,10,2,3", Where("$/ = $/ or $nope = 1"));

   /* A relative source; the current path is the same afterwards; a
    * second run replaces the results. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#1/"));
   VmdbQuery *q = VmdbQuery_Alloc();
   ASSERT_EQ(0, VmdbQuery_Parse(q, "SELECT FROM $dev/# WHERE $type = disk"));
   char buf[VMDB_PATH_BUF_SIZE];
   for (int i = 0; i < 2; i++) {
      ASSERT_EQ(0, VmdbQuery_Run(q, ctx));
      ASSERT_EQ(0, VmdbQuery_NextResult(q, buf));
      EXPECT_STREQ("/vm/#1/dev/#1/", buf);
      EXPECT_EQ(1, VmdbQuery_NextResult(q, buf));
      EXPECT_EQ(1, VmdbQuery_NextResult(q, buf));
   }
   Vmdb_GetCurrentPath(ctx, buf);
   EXPECT_STREQ("/vm/#1/", buf);
   VmdbQuery_Free(q);

   /* An empty array gives no results. */
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#3/"));
   int p, r;
   EXPECT_EQ("", Run(ctx, "SELECT FROM $dev/# WHERE $/ = $/", &p, &r));
   EXPECT_EQ(0, r);
}

TEST_F(Query, DumpShowsTheTree)
{
   const struct {
      const char *cond;
      const char *dump;
   } cases[] = {
      {"$a = 1 and $b = 2 or $c = 3",
       "(($a = 1) AND (($b = 2) OR ($c = 3)))"},
      {"not $a = 1 and $b = x", "(NOT (($a = 1) AND ($b = x)))"},
      {"( not $a < 1 ) and $b > $c", "((NOT ($a < 1)) AND ($b > $c))"},
      {"EXISTS $dev/# WHERE $type != cdrom and $x = 1",
       "(EXISTS $dev/# WHERE (($type != cdrom) AND ($x = 1)))"},
      {"$a = 1 $b = 2", "($b = 2)"},
   };
   for (const auto &c : cases) {
      VmdbQuery *q = VmdbQuery_Alloc();
      ASSERT_EQ(0, VmdbQuery_Parse(
                      q, (std::string("SELECT FROM $/vm/# WHERE ") + c.cond)
                            .c_str()));
      VmdbLogMark mark;
      VmdbQueryDumpCond(q);
      EXPECT_TRUE(mark.Has(std::string(c.dump) + "\n"))
         << c.cond << "\n" << mark.Text();
      VmdbQuery_Free(q);
   }
}

/* A policy that refuses every read of a "mem" node. */
struct RefuseMem {
   VmdbSecPolicy policy;
   int refs = 0;
   RefuseMem() {
      memset(&policy, 0, sizeof policy);
      policy.AddRef = [](VmdbSecPolicy *p) {
         reinterpret_cast<RefuseMem *>(p)->refs++;
         return p;
      };
      policy.Release = [](VmdbSecPolicy *p) {
         reinterpret_cast<RefuseMem *>(p)->refs--;
      };
      policy.Lock = [](VmdbSecPolicy *, Bool) -> Bool { return TRUE; };
      policy.CheckAccess = [](VmdbSecPolicy *, const char *user,
                              const char *path, int action, const char *,
                              uintptr_t *, uintptr_t *) {
         return action == 0 && user != NULL && strcmp(user, "peer") == 0 &&
                      strstr(path, "/mem") != NULL
                   ? VMDB_E_ACCESS
                   : 0;
      };
   }
};

TEST_F(Query, ReadsPassThePolicy)
{
   static RefuseMem refuse;
   VmdbDb *d;
   ASSERT_EQ(0, Vmdb_AllocDb(&d));
   Declare(d);
   VmdbCtx *admin, *peer;
   ASSERT_EQ(0, Vmdb_AllocCtx(d, &admin));
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(d, "peer", &peer));
   ASSERT_EQ(0, Vmdb_Set(admin, "/vm/#1/mem", "5"));
   ASSERT_EQ(0, Vmdb_Set(admin, "/vm/#1/a", "1"));
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(d, &refuse.policy));
   int p, r;
   EXPECT_EQ("1", Run(peer, "SELECT FROM $/vm/# WHERE $a = 1", &p, &r));
   EXPECT_EQ(0, r);
   Run(peer, "SELECT FROM $/vm/# WHERE $mem < 9", &p, &r);
   EXPECT_EQ(VMDB_E_ACCESS, r);
   EXPECT_EQ("1", Run(admin, "SELECT FROM $/vm/# WHERE $mem < 9", &p, &r));
   Vmdb_FreeCtx(peer);
   Vmdb_FreeCtx(admin);
   EXPECT_EQ(0u, Vmdb_ReleaseDb(d));
   EXPECT_EQ(0, refuse.refs);
}

/* Random token soup and every truncation of well-formed queries: each
 * either fails to parse or parses and runs; nothing crashes or loops. */
TEST_F(Query, RandomAndTruncatedQueries)
{
   const char *const vocab[] = {
      "SELECT", "FROM", "WHERE", "EXISTS", "and", "or", "not", "AND",
      "(", ")", "=", "<", ">", "!=", "!", "\"", "\\", "\"a b\"", "\"\\q\"",
      "$/vm/#", "$dev/#", "$a", "$mem", "$type", "$/", "$nope", "$..",
      "$../../a", "1", "-3", "Web", "x\"y", "$", "#", "", " ", "\t",
   };
   std::mt19937 rng(19);
   int parsed = 0;
   for (int i = 0; i < 3000; i++) {
      std::string text;
      if (i % 2 == 0) {
         text = "SELECT FROM $/vm/# WHERE ";
      }
      int n = rng() % 12;
      for (int k = 0; k < n; k++) {
         if (rng() % 8 == 0) {
            text += (char)(1 + rng() % 255);
         } else {
            text += vocab[rng() % (sizeof vocab / sizeof vocab[0])];
         }
         if (rng() % 4 != 0) {
            text += ' ';
         }
      }
      int p, r;
      Run(ctx, text, &p, &r);
      EXPECT_TRUE(p == 0 || p == VMDB_E_FAIL) << text;
      EXPECT_LE(r, 0) << text;
      parsed += p == 0;
   }
   EXPECT_GT(parsed, 0);

   const char *const whole[] = {
      "SELECT FROM $/vm/# WHERE EXISTS $dev/# WHERE $type = \"cd\\trom\" "
      "and ( not $../../a != 1 or $../../mem < 5 )",
      "select from $/vm/# where ( $a = 1 ) and not ( $b > 1 ) $c = 3 )",
   };
   for (const char *w : whole) {
      std::string t = w;
      for (size_t len = 0; len <= t.size(); len++) {
         int p, r;
         Run(ctx, t.substr(0, len), &p, &r);
         EXPECT_TRUE(p == 0 || p == VMDB_E_FAIL) << t.substr(0, len);
      }
   }
}

} // namespace
