/* Values set in the elements of one array through one resolution of the
 * array: where they land, the errors Vmdb_Set gives, the commit and its
 * notifications, a walk over and removal of what was set, and rows
 * committed straight into their tuples against the general commit. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "log.h"
#include "vmdb.h"
#include "vmdbArraySet.h"
#include "vmdbArraySetInt.h"
#include "vmdbError.h"
#include "vmdbSubtreeImage.h"
#include "vmdbTestUtil.h"

namespace {

const char *const kLeaves[] = {"key", "value"};

class ArraySet : public ::testing::Test {
protected:
   void SetUp() override {
      Log_SetQuiet(FALSE);
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      /* A plain array, the same behind a one-of node, a reference to
       * the plain one. */
      ASSERT_EQ(0, VmdbTestDeclare(db, "/t/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/o/", VMDB_TYPE_ONEOF));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/u/"));
      for (const char *base : {"/t/", "/u/", "/o/a/", "/o/b/"}) {
         std::string b = base;
         if (b != "/t/" && b != "/u/") {
            ASSERT_EQ(0, VmdbTestDeclare(db, base));
         }
         ASSERT_EQ(0, VmdbTestDeclare(db, (b + "all/").c_str()));
         ASSERT_EQ(0, VmdbTestDeclare(db, (b + "all/#/").c_str()));
         ASSERT_EQ(0, VmdbTestDeclare(db, (b + "all/#/key/").c_str(), VMDB_TYPE_STR));
         ASSERT_EQ(0, VmdbTestDeclare(db, (b + "all/#/value/").c_str(), VMDB_TYPE_INT, "0"));
      }
      ASSERT_EQ(0, VmdbTestDeclare(db, "/r/"));
      VmdbSchemaInfo x = {};
      x.flags = 1;
      x.type = VMDB_TYPE_XREF;
      x.target = "/t/";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/r/link/", &x));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/o/", "a"));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   std::string Get(const std::string &path) {
      char buf[256];
      if (Vmdb_IsUnset(ctx, path.c_str()) == 1) {
         return "-";
      }
      int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
   std::string Elements(const std::string &array) { return VmdbTestElements(ctx, array); }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

/* Alone and in a transaction, each value does what Vmdb_Set does. */
class ArraySetRows : public ArraySet, public ::testing::WithParamInterface<bool> {};

TEST_P(ArraySetRows, LandsWhereVmdbSetPutsIt)
{
   const bool inTxn = GetParam();
   const std::string longName = "#_" + std::string(VMDB_PATH_MAX, 'n');
   const struct {
      const char *array, *cur;
      const char *element;
      int leaf;
      const char *value;
      int ret;
      const char *lands;   /* where the value is read back, or NULL */
   } rows[] = {
      {"/t/all/", "/", "#_a", 0, "a.b c", 0, "/t/all/#_a/key/"},
      {"all/", "/t/", "#_b", 1, "12", 0, "/t/all/#_b/value/"},
      {"/t/all", "/", "#_c#d", 0, "x", 0, "/t/all/#_c#d/key/"},
      {"/t/all/", "/", "#_e", 1, "not a number", VMDB_E_TYPEMISMATCH, "/t/all/#_e/value/"},
      {"/t/all/", "/", "plain", 0, "x", VMDB_E_BADPATH, NULL},
      {"/t/all/", "/", "##a", 0, "x", VMDB_E_BADPATH, NULL},
      {"/t/all/", "/", "#_a/key", 0, "x", VMDB_E_BADPATH, NULL},
      {"/t/all/", "/", "#", 0, "x", VMDB_E_BADPATH, NULL},
      {"/t/all/", "/", longName.c_str(), 0, "x", VMDB_E_BADPATH, NULL},
      {"/t/all/", "/", "#_a", 2, "x", VMDB_E_BADPATH, NULL},
      /* Through the reference: into the array it names. */
      {"/r/link/all/", "/", "#_f", 0, "via", 0, "/t/all/#_f/key/"},
      /* Only in the branch the one-of node names. */
      {"/o/a/all/", "/", "#_g", 0, "on", 0, "/o/a/all/#_g/key/"},
      {"/o/b/all/", "/", "#_h", 0, "off", VMDB_E_ONEOF, NULL},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.array) + " " + r.element);
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, r.cur));
      VmdbArraySet set;
      ASSERT_EQ(0, Vmdb_ArraySetInit(ctx, r.array, kLeaves, 2, &set));
      if (inTxn) {
         ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
      }
      EXPECT_EQ(r.ret, Vmdb_ArraySetValue(&set, r.element, r.leaf, r.value));
      if (inTxn) {
         EXPECT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
      }
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      EXPECT_STREQ(r.cur, cur);
      if (r.lands != NULL) {
         EXPECT_EQ(r.ret == 0 ? r.value : "-", Get(r.lands));
      }
   }
   EXPECT_EQ("#_a #_b #_c#d #_f", Elements("/t/all/"));
}

INSTANTIATE_TEST_SUITE_P(Transactions, ArraySetRows, ::testing::Bool());

/* Many rows at once build what the rows one value at a time build: the
 * same values, the same first failure, also over values the transaction
 * or the database already holds. */
struct RowsCase {
   const char *name;
   std::vector<std::pair<std::string, const char *>> rows;   /* element, value */
   std::vector<std::string> pending;   /* elements whose key is set first */
};

class ArraySetMany : public ArraySet,
                     public ::testing::WithParamInterface<std::tuple<RowsCase, bool>> {};

TEST_P(ArraySetMany, BuildWhatOneValueAtATimeBuilds)
{
   const RowsCase &c = std::get<0>(GetParam());
   const bool inTxn = std::get<1>(GetParam());
   VmdbArraySet one, many;
   ASSERT_EQ(0, Vmdb_ArraySetInit(ctx, "/t/all/", kLeaves, 2, &one));
   ASSERT_EQ(0, Vmdb_ArraySetInit(ctx, "/u/all/", kLeaves, 2, &many));
   for (int pass = 0; pass < 2; pass++) {
      SCOPED_TRACE(pass);
      std::vector<std::string> values;
      for (const auto &r : c.rows) {
         values.push_back(r.second == NULL ? "" : std::string(r.second) + (pass ? "1" : ""));
      }
      if (inTxn) {
         ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
      }
      for (const std::string &e : c.pending) {
         ASSERT_EQ(0, Vmdb_ArraySetValue(&one, e.c_str(), 0, "before"));
         ASSERT_EQ(0, Vmdb_ArraySetValue(&many, e.c_str(), 0, "before"));
      }
      int want = 0;
      std::vector<VmdbArraySetRow> rows;
      for (size_t i = 0; i < c.rows.size(); i++) {
         const char *e = c.rows[i].first.c_str();
         const char *v = c.rows[i].second == NULL ? NULL : values[i].c_str();
         int ret = Vmdb_ArraySetValue(&one, e, 0, e + 1);
         if (ret == 0) {
            ret = Vmdb_ArraySetValue(&one, e, 1, v == NULL ? "" : v);
         }
         want = want != 0 ? want : ret;
         rows.push_back({e, {e + 1, v}});
      }
      EXPECT_EQ(want, Vmdb_ArraySetRows(&many, rows.data(), rows.size()));
      if (inTxn) {
         ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
      }
      std::string oneImage, manyImage;
      ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, "/t/all/", &oneImage));
      ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, "/u/all/", &manyImage));
      EXPECT_FALSE(oneImage.empty());
      EXPECT_EQ(oneImage, manyImage);
   }
}

const std::string kLong = "#_" + std::string(VMDB_PATH_MAX - 20, 'l');

/* prefix00 .. prefix(n-1). */
std::vector<std::string>
ManyElements(const char *prefix, int n)
{
   std::vector<std::string> out;
   for (int i = 0; i < n; i++) {
      char name[32];
      snprintf(name, sizeof name, "%s%02d", prefix, i);
      out.push_back(name);
   }
   return out;
}

INSTANTIATE_TEST_SUITE_P(
   Rows, ArraySetMany,
   ::testing::Combine(
      ::testing::Values(
         RowsCase{"Ascending", {{"#_a", "1"}, {"#_b", "2"}, {"#_c", "3"}}, {}},
         /* An element is a prefix of others: "#_a/" sorts after "#_a.b/". */
         RowsCase{"Prefixes",
                  {{"#_a.b", "1"}, {"#_a", "2"}, {"#_a.b.c", "3"}, {"#_ab", "4"},
                   {"#_a-b", "5"}, {"#_A", "6"}, {"#_~", "7"}, {"#_\xc3\xa9t\xc3\xa9", "8"}},
                  {}},
         RowsCase{"TheLastOfTwoWins", {{"#_x", "1"}, {"#_w", "2"}, {"#_x", "3"}}, {}},
         RowsCase{"Failures",
                  {{"#_ok", "1"}, {"plain", "2"}, {"#_num", "not a number"}, {"##x", "3"},
                   {"#_a/b", "4"}, {"#_none", NULL}, {kLong, "5"}, {kLong + "lllll", "6"}, {kLong + std::string(20, 'l'), "7"},
                   {"#_z", "7"}},
                  {}},
         /* The transaction holds values among and beyond the rows. */
         RowsCase{"AmongPending",
                  {{"#_b", "1"}, {"#_d", "2"}, {"#_m", "3"}, {"#_y", "4"}},
                  {"#_m", "#_c", "#_zz"}}),
      ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<RowsCase, bool>> &info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "InTransaction" : "Alone");
   });

/* The rows' order is the one a stable sort by their paths gives, also
 * where names share long starts, one starts another, a name repeats, a
 * byte is above 0x7f or a "/" makes names that tie with different ones. */
class ArraySetOrder : public ::testing::TestWithParam<std::vector<const char *>> {};

TEST_P(ArraySetOrder, IsTheStableOrderOfThePaths)
{
   const std::vector<const char *> &names = GetParam();
   std::vector<VmdbArraySetRow> rows;
   for (const char *n : names) {
      rows.push_back({n, {NULL, NULL}});
   }
   std::vector<size_t> plain(names.size());
   for (size_t i = 0; i < plain.size(); i++) {
      plain[i] = i;
   }
   std::stable_sort(plain.begin(), plain.end(), [&](size_t a, size_t b) {
      return VmdbArraySetBefore(names[a], names[b]);
   });
   std::vector<size_t> order;
   VmdbArraySetOrder(rows.data(), rows.size(), &order);
   EXPECT_EQ(plain, order);
}

INSTANTIATE_TEST_SUITE_P(
   Names, ArraySetOrder,
   ::testing::Values(
      std::vector<const char *>{},
      std::vector<const char *>{"#_only"},
      std::vector<const char *>{"#_tools.extra10", "#_tools.extra1", "#_tools.extra", "#_tools.extra1",
                                "#_tools.extra2", "#_tools.extra10", "#_tools.extra1"},
      std::vector<const char *>{"#_a.b", "#_a", "#_a.b.c", "#_ab", "#_a-b", "#_A", "#_~",
                                "#_\xc3\xa9t\xc3\xa9", "#_a\x01", "#_\x7f", "#_\xff"},
      /* Alike in their first 16 bytes after the "#_" and beyond. */
      std::vector<const char *>{"#_sharedFolder12.hostPathX", "#_sharedFolder12.hostPath",
                                "#_sharedFolder12.hostPat", "#_sharedFolder12.hostPa",
                                "#_sharedFolder12.hostPat\x80", "#_sharedFolder12.hostPat.",
                                "#_sharedFolder12.hostPath", "#_sharedFolder12.host",
                                "#_sharedFolder12.hos\x01", "#_sharedFolder12.hos"},
      /* All the same but the rows. */
      std::vector<const char *>{"#_x", "#_x", "#_x", "#_x"},
      /* No start in common; one is empty, one is none. */
      std::vector<const char *>{"b", "#_a", "", NULL, "a", "#"},
      std::vector<const char *>{"#_a/c", "#_a", "#_a/b", "#_a.", "#_a/", "#_a", "#_a0", "#_a/b"}));

/* A value's path is the array's, the element's and the leaf's, each with
 * its "/"; one longer than a path may be is refused, on both sides of
 * that length and for leaves of different lengths. */
TEST_F(ArraySet, PathsUpToTheLongestThatMayBe)
{
   const char *const leaves[] = {"k", "value"};
   VmdbArraySet set;
   ASSERT_EQ(0, Vmdb_ArraySetInit(ctx, "/t/all/", leaves, 2, &set));
   for (int over = -3; over <= 2; over++) {
      for (int leaf = 0; leaf < 2; leaf++) {
         size_t fixed = strlen("/t/all/") + strlen(leaves[leaf]) + 2;
         std::string e = "#_" + std::string(VMDB_PATH_MAX + over - fixed - 2, 'e');
         std::string want = "/t/all/" + e + "/" + leaves[leaf] + "/";
         SCOPED_TRACE(want.size());
         char path[VMDB_PATH_BUF_SIZE];
         int ret = VmdbArraySetFormPath(&set, e.c_str(), leaf, path);
         if (want.size() > VMDB_PATH_MAX) {
            EXPECT_EQ(VMDB_E_BADPATH, ret);
         } else {
            ASSERT_EQ(0, ret);
            EXPECT_EQ(want, path);
         }
      }
   }
}

TEST_F(ArraySet, BadInitialisation)
{
   VmdbArraySet set;
   const char *const slash[] = {"a/b"};
   const char *const empty[] = {""};
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_ArraySetInit(ctx, "/t/all/", kLeaves, 0, &set));
   EXPECT_EQ(VMDB_E_INVALIDARG,
             Vmdb_ArraySetInit(ctx, "/t/all/", kLeaves, VMDB_ARRAY_SET_MAX_LEAVES + 1, &set));
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_ArraySetInit(ctx, "/t/all/", slash, 1, &set));
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_ArraySetInit(ctx, "/t/all/", empty, 1, &set));
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_ArraySetInit(ctx, ("/" + std::string(VMDB_PATH_MAX, 'p')).c_str(),
                                               kLeaves, 2, &set));
}

/* A watcher sees every value of the commit; the values can be walked,
 * changed and removed as any others. */
TEST_F(ArraySet, CommitNotifiesAndTheValuesLiveOn)
{
   VmdbCtx *watch;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &watch));
   static std::vector<std::string> seen;
   seen.clear();
   Vmdb_SetCtxParam(watch, VMDB_CTXPARAM_CALLBACK_FN,
                    (uintptr_t)(VmdbCallbackFn)[](void *, VmdbCbFunction, VmdbUpdate *l) {
                       for (; l != NULL; l = l->next) {
                          seen.push_back(std::string(l->path) + "=" +
                                         (l->value != NULL ? l->value : "(unset)"));
                       }
                    });
   VmdbManualPoll poll;
   ASSERT_EQ(0, Vmdb_PollRegister(watch, &poll.poll));
   ASSERT_EQ(0, Vmdb_RegisterCallback(watch, "/t/all/", VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      (VmdbCbFunction)abort));
   VmdbArraySet set;
   ASSERT_EQ(0, Vmdb_ArraySetInit(ctx, "/t/all/", kLeaves, 2, &set));
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   for (const char *e : {"#_z", "#_y"}) {
      ASSERT_EQ(0, Vmdb_ArraySetValue(&set, e, 0, e + 2));
      ASSERT_EQ(0, Vmdb_ArraySetValue(&set, e, 1, "7"));
   }
   /* Seen by the transaction before its commit, by nobody else. */
   EXPECT_EQ("#_y #_z", Elements("/t/all/"));
   EXPECT_EQ(1, Vmdb_IsUnset(watch, "/t/all/#_z/key/"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   /* The deadline only bounds a hang. */
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (seen.size() < 4 && std::chrono::steady_clock::now() < deadline) {
      poll.RunReady();
   }
   std::sort(seen.begin(), seen.end());
   EXPECT_EQ((std::vector<std::string>{"/t/all/#_y/key/=y", "/t/all/#_y/value/=7",
                                       "/t/all/#_z/key/=z", "/t/all/#_z/value/=7"}),
             seen);

   /* Changed, then removed, like any value. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_ArraySetValue(&set, "#_y", 1, "8"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   EXPECT_EQ("8", Get("/t/all/#_y/value/"));
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/t/all/#_z/"));
   EXPECT_EQ("#_y", Elements("/t/all/"));
   EXPECT_EQ("-", Get("/t/all/#_z/key/"));
   Vmdb_FreeCtx(watch);
}

/*
 * Rows committed as a transaction of their own go straight into their
 * tuples where nothing else takes part in the commit. Each case runs on
 * both roads (a subscription elsewhere sends it through the pending map
 * and the general commit) and must leave the same codes, log lines,
 * tuples with their numbers, callback changes and wake-ups.
 */
class ArraySetCommit : public ::testing::TestWithParam<RowsCase> {
protected:
   std::string Run(bool general) {
      VmdbDb *db = nullptr;
      VmdbCtx *ctx = nullptr;
      VmdbCtx *watch = nullptr;
      EXPECT_EQ(0, Vmdb_AllocDb(&db));
      for (const char *p : {"/t/", "/t/all/", "/t/all/#/", "/far/"}) {
         EXPECT_EQ(0, VmdbTestDeclare(db, p));
      }
      EXPECT_EQ(0, VmdbTestDeclare(db, "/t/all/#/key/", VMDB_TYPE_STR));
      EXPECT_EQ(0, VmdbTestDeclare(db, "/t/all/#/k/", VMDB_TYPE_STR));
      EXPECT_EQ(0, VmdbTestDeclare(db, "/t/all/#/value/", VMDB_TYPE_INT, "0"));
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &watch));
      PathMap subs;
      VmdbDbSubscriptions(db, &subs);
      if (general) {
         EXPECT_NE(nullptr, PathMap_Insert(&subs, "/far/", 1));
      }
      VmdbCallback *cb = VmdbTestAddRegistration(watch, "/t/", VMDB_CB_SUBTREE | VMDB_CB_LIST,
                                                 nullptr);
      const RowsCase &c = GetParam();
      VmdbLogMark mark;
      std::ostringstream out;
      /* Leaves not in the order of their paths ("k/" before "key/"). */
      const char *const leaves[] = {"value", "key", "k"};
      VmdbArraySet set;
      EXPECT_EQ(0, Vmdb_ArraySetInit(ctx, "/t/all/", leaves, 3, &set));
      /* New values, changed ones, the same ones again (k empty but in
       * the second pass). */
      for (int pass = 0; pass < 3; pass++) {
         const char *suffix = pass == 0 ? "" : "1";
         for (const std::string &e : c.pending) {
            EXPECT_EQ(0, Vmdb_Set(ctx, ("/t/all/" + e + "/key/").c_str(), "before"));
         }
         std::vector<std::string> values;
         for (const auto &r : c.rows) {
            values.push_back(r.second == NULL ? "" : std::string(r.second) + suffix);
         }
         std::vector<VmdbArraySetRow> rows;
         for (size_t i = 0; i < c.rows.size(); i++) {
            const char *e = c.rows[i].first.c_str();
            rows.push_back({e,
                            {c.rows[i].second == NULL ? NULL : values[i].c_str(), e + 1,
                             pass == 1 ? e + 2 : ""}});
         }
         int rowsRet = 1;
         out << Vmdb_ArraySetRowsCommit(&set, rows.data(), rows.size(), &rowsRet);
         out << " " << rowsRet << "\n" << VmdbTestCommitState(db, ctx, cb, watch, mark);
      }
      /* Never inside a caller's transaction. */
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx));
      VmdbArraySetRow late = {"#_late", {"1", "late", "l"}};
      int rowsRet = 1;
      out << Vmdb_ArraySetRowsCommit(&set, &late, 1, &rowsRet) << " " << rowsRet << "\n";
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));

      out << VmdbTestCommitState(db, ctx, cb, watch, mark);
      if (general) {
         PathMap_Remove(&subs, PathMap_Find(&subs, "/far/"));
      }
      Vmdb_FreeCtx(watch);
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      return out.str();
   }
};

TEST_P(ArraySetCommit, LeavesWhatTheGeneralRoadLeaves)
{
   std::string general = Run(true);
   EXPECT_EQ(general, Run(false));
}

INSTANTIATE_TEST_SUITE_P(
   Rows, ArraySetCommit,
   ::testing::Values(
      RowsCase{"Ascending", {{"#_a", "1"}, {"#_b", "2"}, {"#_c", "3"}}, {}},
      RowsCase{"Prefixes",
               {{"#_a.b", "1"}, {"#_a", "2"}, {"#_a.b.c", "3"}, {"#_ab", "4"}, {"#_a-b", "5"},
                {"#_A", "6"}, {"#_~", "7"}, {"#_\xc3\xa9t\xc3\xa9", "8"}, {"#_a\x01", "9"}},
               {}},
      /* Of one element named twice each leaf keeps its last good value. */
      RowsCase{"TheLastOfTwoWins",
               {{"#_x", "1"}, {"#_w", "2"}, {"#_x", "3"}, {"#_w", "bad"}, {"#_x", NULL}},
               {}},
      RowsCase{"Failures",
               {{"#_ok", "1"}, {"plain", "2"}, {"#_num", "not a number"}, {"##x", "3"},
                {"#_a/b", "4"}, {"#_none", NULL}, {kLong, "5"}, {kLong + "lllll", "6"},
                {kLong + std::string(20, 'l'), "7"}, {"#_z", "7"}, {"#_a", "8"}, {"#_a/", "9"}},
               {}},
      RowsCase{"AllFail", {{"plain", "1"}, {"#_bad", "x"}}, {}},
      RowsCase{"None", {}, {}},
      /* Values of the array set on their own before each commit. */
      RowsCase{"AmongOthers", {{"#_b", "1"}, {"#_d", "2"}, {"#_m", "3"}}, {"#_m", "#_c", "#_zz"}},
      /* Rows far apart among many set before them: found and missed
       * both by a short walk and through the index. */
      RowsCase{"FarApart",
               {{"#_p00", "1"}, {"#_p05a", "2"}, {"#_p20", "3"}, {"#_p20a", "4"},
                {"#_p30", "5"}, {"#_p39a", "6"}, {"#_q", "7"}, {"#_p31", "8"}},
               ManyElements("#_p", 40)}),
   [](const ::testing::TestParamInfo<RowsCase> &info) { return std::string(info.param.name); });

} // namespace
