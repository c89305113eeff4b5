/* Policy questions asked ahead of an access, and the asynchronous set. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "log.h"
#include "vmdb.h"
#include "vmdbError.h"
#include "vmdbTestUtil.h"

namespace {

/* Refuses writes by "peer"; answers `other` for paths holding "odd";
 * remembers the value it was shown. */
struct AskPolicy {
   VmdbSecPolicy policy;
   std::string seenValue;
   bool seenNull = false;
   int other = VMDB_E_FAIL;
   bool seenCache = false;      /* the tuple's cache words, NULL or not */
   uintptr_t seenWords[2] = {0, 0};
   uintptr_t nextWord = 0;      /* written as the first word */
   AskPolicy() {
      memset(&policy, 0, sizeof policy);
      policy.AddRef = [](VmdbSecPolicy *p) { return p; };
      policy.Release = [](VmdbSecPolicy *) {};
      policy.Lock = [](VmdbSecPolicy *, Bool) -> Bool { return TRUE; };
      policy.CheckAccess = [](VmdbSecPolicy *p, const char *user,
                              const char *path, int action,
                              const char *value, uintptr_t *,
                              uintptr_t *pathCache) {
         AskPolicy *t = reinterpret_cast<AskPolicy *>(p);
         t->seenNull = value == nullptr;
         t->seenCache = pathCache != nullptr;
         if (pathCache != nullptr) {
            t->seenWords[0] = pathCache[0];
            t->seenWords[1] = pathCache[1];
            pathCache[0] = t->nextWord;
            pathCache[1] = ~(uintptr_t)0;
         }
         t->seenValue = value != nullptr ? value : "";
         if (strstr(path, "odd") != nullptr) {
            return t->other;
         }
         bool peer = user != nullptr && strcmp(user, "peer") == 0;
         return peer && action != VMDB_ACTION_GET ? (int)VMDB_E_ACCESS : 0;
      };
   }
};

class CtxCheck : public ::testing::Test {
protected:
   void SetUp() override {
      Log_SetQuiet(FALSE);
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/"));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/name/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/odd/", VMDB_TYPE_STR));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &local));
      ASSERT_EQ(0, Vmdb_Set(local, "/a/name/", "before"));
      ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &pol.policy));
      ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db, "peer", &peer));
   }
   void TearDown() override {
      Vmdb_FreeCtx(peer);
      Vmdb_FreeCtx(local);
      Vmdb_ReleaseDb(db);
   }
   AskPolicy pol;
   VmdbDb *db = nullptr;
   VmdbCtx *local = nullptr;
   VmdbCtx *peer = nullptr;
};

TEST_F(CtxCheck, AnswersThePolicysDecisionOnTheCommittedValue)
{
   struct {
      VmdbCtx *ctx;
      int action;
      int want;
   } rows[] = {
      {peer, VMDB_ACTION_GET, 0},
      {peer, VMDB_ACTION_SET, VMDB_E_ACCESS},
      {peer, VMDB_ACTION_UNSET, VMDB_E_ACCESS},
      {local, VMDB_ACTION_SET, 0},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(r.want, Vmdb_CheckAccess(r.ctx, "/a/name/", r.action))
         << r.action;
   }

   /* A pending write of the asking context is not what the policy sees,
    * and a relative path is taken from the current path. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(local));
   ASSERT_EQ(0, Vmdb_Set(local, "/a/name/", "pending"));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(local, "/a/"));
   EXPECT_EQ(0, Vmdb_CheckAccess(local, "name/", VMDB_ACTION_SET));
   EXPECT_EQ("before", pol.seenValue);
   Vmdb_EndTransaction(local, FALSE);
}

TEST_F(CtxCheck, UnsetValuesAndOtherCodes)
{
   pol.other = 0;
   EXPECT_EQ(0, Vmdb_CheckAccess(peer, "/a/odd/", VMDB_ACTION_GET));
   EXPECT_TRUE(pol.seenNull);

   pol.other = VMDB_E_FAIL;
   EXPECT_EQ(VMDB_E_FAIL, Vmdb_CheckAccess(peer, "/a/odd/", VMDB_ACTION_GET));
   EXPECT_GT(0, Vmdb_CheckAccess(peer, "/nowhere/", VMDB_ACTION_GET));
}

/* A tuple keeps the first word of the policy's path cache between checks
 * of its path; the second starts from 0 each time. */
TEST_F(CtxCheck, TheTupleKeepsThePolicysFirstCacheWord)
{
   pol.other = 0;
   ASSERT_EQ(0, Vmdb_Set(local, "/a/odd/", "x"));
   const struct {
      const char *path;
      uintptr_t write;
      uintptr_t seen;
   } steps[] = {
      {"/a/name/", 7, 0},
      {"/a/odd/", 9, 0},
      {"/a/name/", 8, 7},
      {"/a/odd/", 9, 9},
      {"/a/name/", 0, 8},
   };
   for (const auto &st : steps) {
      pol.nextWord = st.write;
      EXPECT_EQ(0, Vmdb_CheckAccess(peer, st.path, VMDB_ACTION_GET)) << st.path;
      EXPECT_TRUE(pol.seenCache) << st.path;
      EXPECT_EQ(st.seen, pol.seenWords[0]) << st.path;
      EXPECT_EQ(0u, pol.seenWords[1]) << st.path;
   }
}

TEST_F(CtxCheck, SetAsyncCommitsItsOwnTransaction)
{
   ASSERT_EQ(0, Vmdb_SetAsync(local, "/a/name/", "later"));
   EXPECT_TRUE(Vmdb_NotInTransaction(local));
   char buf[32];
   ASSERT_EQ(0, Vmdb_Get(local, "/a/name/", buf, sizeof buf));
   EXPECT_STREQ("later", buf);

   /* Inside a transaction it is a plain set. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(local));
   ASSERT_EQ(0, Vmdb_SetAsync(local, "/a/name/", "inner"));
   EXPECT_FALSE(Vmdb_NotInTransaction(local));
   ASSERT_EQ(0, Vmdb_EndTransaction(local, TRUE));
   ASSERT_EQ(0, Vmdb_Get(local, "/a/name/", buf, sizeof buf));
   EXPECT_STREQ("inner", buf);

   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_SetAsync(peer, "/a/name/", "no"));
   ASSERT_EQ(0, Vmdb_Get(local, "/a/name/", buf, sizeof buf));
   EXPECT_STREQ("inner", buf);
}

}  // namespace
