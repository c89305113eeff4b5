/* Transactions: optimistic commits with sequence numbers, tombstones,
 * element removal, the order of a commit's records, distribution and the
 * marking of callbacks. */
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "vmdbArraySet.h"
#include "vmdbTestUtil.h"

namespace {

// Each test gets a fresh database and two contexts on it. Most tests interleave c1 and c2 by hand
// on one thread, so which transaction begins, reads or commits first is fixed and a conflict comes
// out the same on every run.
class Txn : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      // Plain nodes are declared before the typed nodes below them. "/x/#/" stands for any element
      // of the array, so a write to /x/#1/name/ is checked against "/x/#/name/".
      for (const char *p : {"/a/", "/x/", "/x/#/", "/m/", "/y/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p));
      }
      for (const char *p : {"/a/s/", "/a/r/", "/a/passwd/", "/x/#/name/",
                            "/m/x/", "/y/v/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR));
      }
      // The only node here with a default. ThreadsIncrementWithRetries depends on it: its first
      // read, before anything is written, must yield 0.
      ASSERT_EQ(0, VmdbTestDeclare(db, "/a/n/", VMDB_TYPE_INT, "0"));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &c1));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &c2));
   }
   void TearDown() override {
      // Both contexts go before the database, and the release must then return 0. A test that
      // makes a further context has to free it itself.
      Vmdb_FreeCtx(c1);
      Vmdb_FreeCtx(c2);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* The tuple of path: its number, or -1 when absent; *set its flag. */
   long long Seq(const char *path, bool *set = nullptr) {
      // Looks in the database's tuple map and not through a context, so writes still waiting in a
      // transaction don't show, while a tombstone does. A number can be 0 after a reset, which is
      // why absence is -1. When the tuple is absent *set keeps its old content. No lock is taken,
      // so call it only while no other thread uses the database.
      StrMap tuples;
      VmdbDbTupleMap(db, &tuples);
      StrMapNode *n = StrMap_Find(&tuples, path);
      if (n == NULL) {
         return -1;
      }
      VmdbTuple *t = VmdbHeapAt<VmdbTuple>(&db->allocator, n->value);
      if (set != nullptr) {
         *set = t->set;
      }
      return (long long)t->seq;
   }
   std::string Get(VmdbCtx *ctx, const char *path) {
      char buf[VMDB_PATH_BUF_SIZE];
      // Accepts every code from 0 up: a path with neither value nor default reads as 1, which is
      // no failure here. Only negative codes are.
      EXPECT_LE(0, Vmdb_Get(ctx, path, buf, sizeof buf)) << path;
      return buf;
   }
   VmdbDb *db = nullptr;
   VmdbCtx *c1 = nullptr;
   VmdbCtx *c2 = nullptr;
};

TEST_F(Txn, LaterCommitOfTheSamePathIsStale)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "one"));
   ASSERT_EQ(1, Seq("/a/s/"));

   // Both transactions open before either commits, and both read the value at number 1. Each write
   // is therefore recorded with number 2, the number seen plus one.
   ASSERT_EQ(0, Vmdb_BeginTransaction(c1));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c2));
   EXPECT_EQ("one", Get(c1, "/a/s/"));
   EXPECT_EQ("one", Get(c2, "/a/s/"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "first"));
   ASSERT_EQ(0, Vmdb_Set(c2, "/a/s/", "second"));
   EXPECT_EQ(0, Vmdb_EndTransaction(c1, TRUE));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_STALE, Vmdb_EndTransaction(c2, TRUE));
   // The brackets hold the tuple's present number and the record's. c1's commit raised the tuple
   // from 1 to 2, so c2's record, also 2, is no longer its successor: [2->2].
   EXPECT_TRUE(mark.Has("[Vmdb_Set] Stale data for path: /a/s/ (current "
                        "value 'first' -> new value 'second') [2->2]\n"))
      << mark.Text();
   EXPECT_EQ("first", Get(c1, "/a/s/"));
   EXPECT_EQ(2, Seq("/a/s/"));
   // A stale commit still ends the transaction. The caller retries from Vmdb_BeginTransaction and
   // has nothing to abort.
   EXPECT_TRUE(Vmdb_NotInTransaction(c2));
}

TEST_F(Txn, StaleLinesHidePasswords)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/passwd/", "old"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c2));
   ASSERT_EQ(0, Vmdb_Set(c2, "/a/passwd/", "mine"));
   // Written outside a transaction, so it commits at once and moves the tuple from 1 to 2 beneath
   // c2's open one. The mark is made after it, so what is searched is just the output of c2's
   // failing commit.
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/passwd/", "theirs"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_STALE, Vmdb_EndTransaction(c2, TRUE));
   EXPECT_TRUE(mark.Has("(current value '<hidden>' -> new value '<hidden>') "
                        "[2->2]\n")) << mark.Text();
   EXPECT_FALSE(mark.Has("theirs") || mark.Has("mine"));
}

TEST_F(Txn, ReadOnlyTransactionCommitsAfterAChange)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "one"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c2));
   EXPECT_EQ("one", Get(c2, "/a/s/"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "two"));
   // What c2 read is out of date by now, number 1 against 2, but its transaction wrote nothing, so
   // the commit returns 0. The next test adds one write and the same outdated read becomes an
   // error.
   EXPECT_EQ(0, Vmdb_EndTransaction(c2, TRUE));
}

TEST_F(Txn, ChangedReadFailsTheWriteOfAnotherPath)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/r/", "r1"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c2));
   // This read puts /a/r/ among the records the commit checks, with number 2 (1 seen, plus one).
   // Without it c1's later change of /a/r/ would not matter to a write of /a/s/.
   EXPECT_EQ("r1", Get(c2, "/a/r/"));
   ASSERT_EQ(0, Vmdb_Set(c2, "/a/s/", "w"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/r/", "r2"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_STALE, Vmdb_EndTransaction(c2, TRUE));
   // The tag names the call that made the record, here the read. For a read the "new value" is the
   // one the transaction saw, 'r1', not something it meant to write.
   EXPECT_TRUE(mark.Has("[Vmdb_Get] Stale data for path: /a/r/ (current "
                        "value 'r2' -> new value 'r1') [2->2]\n"))
      << mark.Text();
   EXPECT_EQ(-1, Seq("/a/s/"));   /* nothing of the list applied */
}

TEST_F(Txn, StaleAgainstARemovedTupleListsTheRecords)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/x/#1/name/", "a"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c2));
   ASSERT_EQ(0, Vmdb_Set(c2, "/x/#1/name/", "b"));
   // Unsetting the element takes the name's tuple away altogether. The commit then finds no number
   // and reports it as 0, against the 2 recorded when c2 saw number 1: [0->2].
   ASSERT_EQ(0, Vmdb_Unset(c1, "/x/#1/"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_STALE, Vmdb_EndTransaction(c2, TRUE));
   EXPECT_TRUE(mark.Has("1 /x/#1/name/ = b [2]\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("[Vmdb_Set] Stale data for path: /x/#1/name/ "
                        "(current value is unset -> new value 'b') [0->2]\n"))
      << mark.Text();
}

TEST_F(Txn, SequenceNumbersAndTombstones)
{
   bool set = false;
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "v"));
   EXPECT_EQ(1, Seq("/a/s/", &set));
   EXPECT_TRUE(set);
   ASSERT_EQ(0, Vmdb_Unset(c1, "/a/s/"));
   EXPECT_EQ(2, Seq("/a/s/", &set));   /* a tombstone keeps counting */
   EXPECT_FALSE(set);
   EXPECT_EQ(1, Vmdb_IsUnset(c1, "/a/s/"));
   // Writing over the tombstone goes on from 2 to 3. Set, unset, set thus gives 1, 2, 3, and a
   // number that a transaction saw earlier does not come back with a different value.
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "w"));
   EXPECT_EQ(3, Seq("/a/s/", &set));
   EXPECT_EQ("w", Get(c1, "/a/s/"));
   EXPECT_TRUE(set);

   /* An element's unset removes its subtree and numbers. */
   ASSERT_EQ(0, Vmdb_Set(c1, "/x/#5/name/", "n"));
   ASSERT_EQ(0, Vmdb_Unset(c1, "/x/#5/"));
   EXPECT_EQ(-1, Seq("/x/#5/name/"));
   // No tuple is left to count on from, so the number starts again at 1, unlike the leaf /a/s/
   // above.
   ASSERT_EQ(0, Vmdb_Set(c1, "/x/#5/name/", "n2"));
   EXPECT_EQ(1, Seq("/x/#5/name/"));

   /* Number 0 resets a subtree: values stay, tombstones go. */
   ASSERT_EQ(0, Vmdb_Unset(c1, "/a/r/"));   /* nothing to unset */
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/r/", "r"));
   ASSERT_EQ(0, Vmdb_Unset(c1, "/a/r/"));
   // This call goes beneath the context layer, so the test takes the database lock around it
   // itself.
   VmdbDbLock(db);
   EXPECT_EQ(0, VmdbDbSetTuple(db, VMDB_ACTION_UNSET, "/a/", 0, NULL));
   VmdbDbUnlock(db);
   // /a/s/ was live at 3 and keeps "w" with its number back at 0. /a/r/ was a tombstone at 2 and
   // is gone, hence -1.
   EXPECT_EQ(0, Seq("/a/s/"));
   EXPECT_EQ(-1, Seq("/a/r/"));
   EXPECT_EQ("w", Get(c1, "/a/s/"));
}

TEST_F(Txn, ElementUnsetIsAppliedBeforeSets)
{
   ASSERT_EQ(0, Vmdb_Set(c1, "/x/#5/name/", "old"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "s"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c1));
   // The unset and the later set touch the same element in one list. Were the set applied first,
   // the unset would remove "new" along with "old".
   ASSERT_EQ(0, Vmdb_Unset(c1, "/x/#5/"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/x/#5/name/", "new"));
   ASSERT_EQ(0, Vmdb_Unset(c1, "/a/s/"));
   ASSERT_EQ(0, Vmdb_EndTransaction(c1, TRUE));
   EXPECT_EQ("new", Get(c1, "/x/#5/name/"));
   // The set keeps the number it was recorded with, 1 seen plus one, even though the element's
   // unset has just removed the tuple. A plain set after a separate unset would have given 1.
   EXPECT_EQ(2, Seq("/x/#5/name/"));
   EXPECT_EQ(1, Vmdb_IsUnset(c1, "/a/s/"));
   EXPECT_EQ(0, Vmdb_IsUnset(c1, "/x/#5/"));
}

TEST_F(Txn, BeginAndEndCodes)
{
   EXPECT_EQ(VMDB_E_NOTINTRANSACTION, Vmdb_EndTransaction(c1, TRUE));
   // Dropping a transaction that isn't open is answered with 1 and not with an error, while
   // committing one is an error.
   EXPECT_EQ(1, Vmdb_EndTransaction(c1, FALSE));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c1));
   EXPECT_EQ(VMDB_E_INTRANSACTION, Vmdb_BeginTransaction(c1));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "dropped"));
   EXPECT_EQ(0, Vmdb_EndTransaction(c1, FALSE));
   EXPECT_EQ(-1, Seq("/a/s/"));
   /* A refused write outside a transaction commits nothing. */
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(c1, "/a/n/", "x"));
   // A write outside a transaction has one of its own for the length of the call. When the schema
   // refuses the value that one must be closed too, or the next Vmdb_BeginTransaction would fail
   // with VMDB_E_INTRANSACTION.
   EXPECT_TRUE(Vmdb_NotInTransaction(c1));
}

TEST_F(Txn, CommitsAcrossSubscriptionsAreRefused)
{
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   // Entered straight into the database's map, so no real mount is needed. /m/x/ now lies under a
   // subscription and /y/v/ does not, and one commit may not span the two.
   ASSERT_NE(nullptr, PathMap_Insert(&subs, "/m/", 1));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c1));
   ASSERT_EQ(0, Vmdb_Set(c1, "/m/x/", "a"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/y/v/", "b"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_DISTRIBUTED, Vmdb_EndTransaction(c1, TRUE));
   EXPECT_TRUE(mark.Has("Distributed commit between /m/x/ and /y/v/\n"))
      << mark.Text();
   EXPECT_EQ(-1, Seq("/y/v/"));
   // The entry was put in by hand, so it is taken out by hand before TearDown releases the
   // database.
   PathMap_Remove(&subs, PathMap_Find(&subs, "/m/"));
}

TEST_F(Txn, CommitMarksCallbacks)
{
   // The function is null because nothing here runs the callback; the test only inspects its
   // record. It is registered on /a/ with the subtree mask, which is what lets a write to /a/s/
   // below it count.
   VmdbCallback *cb = VmdbTestAddRegistration(
      c2, "/a/", VMDB_CB_SUBTREE | VMDB_CB_LIST, nullptr);
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "v"));
   EXPECT_TRUE(cb->pending);
   /* The commit wakes the context once: pending is handed to signalled. */
   EXPECT_FALSE(c2->priv->pending);
   EXPECT_TRUE(c2->priv->signalled);
   // The change map is stored in the record as a plain word. VmdbCbChangeMap makes a usable map of
   // it with the database's allocator, after which the changed path can be looked up.
   uintptr_t map = cb->changeMap;
   StrMap changes;
   VmdbCbChangeMap(&db->allocator, map, &changes);
   EXPECT_NE(nullptr, StrMap_Find(&changes, "/a/s/"));
}

TEST_F(Txn, ThreadsIncrementWithRetries)
{
   const int perThread = 200;
   // Each thread works on a context of its own and shares only the database. The read and the
   // write belong to one transaction, so when the other thread commits in between, the commit
   // turns stale instead of overwriting that increment.
   auto worker = [&](VmdbCtx *ctx) {
      for (int done = 0; done < perThread;) {
         ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
         int32 v = 0;
         ASSERT_EQ(0, Vmdb_GetInt(ctx, "/a/n/", &v));
         ASSERT_EQ(0, Vmdb_SetInt(ctx, "/a/n/", v + 1));
         int r = Vmdb_EndTransaction(ctx, TRUE);
         ASSERT_TRUE(r == 0 || r == VMDB_E_STALE) << r;
         // Only a successful commit counts. After VMDB_E_STALE done stays as it was and the loop
         // begins a new transaction, which reads the value afresh.
         done += r == 0;
      }
   };
   Log_SetQuiet(TRUE);
   std::thread t1(worker, c1);
   std::thread t2(worker, c2);
   t1.join();
   t2.join();
   int32 v = 0;
   ASSERT_EQ(0, Vmdb_GetInt(c1, "/a/n/", &v));
   // Two threads with 200 successful increments each must give 400. A lower sum would mean that an
   // increment was lost.
   EXPECT_EQ(2 * perThread, v);
}

/* A policy that refuses writes of /a/r/ and reads of /y/v/, and counts
 * whole-list checks when it has one. */
struct TestPolicy {
   // Must stay the first member: Self casts a pointer to it into a pointer to the whole
   // TestPolicy. With another member in front, refs and listChecks would be looked up at the wrong
   // place.
   VmdbSecPolicy ops;
   int refs = 0;
   int listChecks = 0;
   bool refuseLists = false;

   static TestPolicy *Self(VmdbSecPolicy *p) {
      return reinterpret_cast<TestPolicy *>(p);
   }
   static VmdbSecPolicy *AddRef(VmdbSecPolicy *p) {
      Self(p)->refs++;
      return p;
   }
   // Only counts; nothing is freed when refs falls to 0. That suits the tests, which keep their
   // policies in static storage.
   static void Release(VmdbSecPolicy *p) { Self(p)->refs--; }
   static Bool Lock(VmdbSecPolicy *, Bool) { return TRUE; }
   static int CheckAccess(VmdbSecPolicy *, const char *, const char *path,
                          int action, const char *, uintptr_t *,
                          uintptr_t *) {
      // Paths are compared whole and the action counts too, so reading /a/r/, unsetting it, or
      // writing /y/v/ is allowed.
      if ((action == VMDB_ACTION_SET && strcmp(path, "/a/r/") == 0) ||
          (action == VMDB_ACTION_GET && strcmp(path, "/y/v/") == 0)) {
         return VMDB_E_ACCESS;
      }
      return 0;
   }
   static int CheckChanges(VmdbSecPolicy *p, const char *, uintptr_t *,
                           VmdbUpdate *list) {
      // Called once for a whole commit, whatever the number of its records. The count lets a test
      // tell that the list check ran, and refuseLists can be switched between two commits.
      Self(p)->listChecks++;
      EXPECT_NE(nullptr, list->path);
      return Self(p)->refuseLists ? VMDB_E_ACCESS : 0;
   }
   TestPolicy(bool withList) {
      ops.AddRef = AddRef;
      ops.Release = Release;
      ops.Lock = Lock;
      ops.CheckAccess = CheckAccess;
      // This pointer chooses the way a commit is checked. When it is NULL the database asks
      // CheckAccess about the records; when it is set, the list check decides and a write to /a/r/
      // can pass.
      ops.CheckChanges = withList ? CheckChanges : NULL;
   }
};

TEST_F(Txn, PolicyRefusalsApplyNothing)
{
   /* It must outlive the database, which holds it until teardown. */
   static TestPolicy policy(false);
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.ops));
   ASSERT_EQ(0, Vmdb_BeginTransaction(c1));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/s/", "ok"));
   ASSERT_EQ(0, Vmdb_Set(c1, "/a/r/", "no"));
   // The refusal comes at the commit, not at the Vmdb_Set calls, which both return 0. /a/s/ would
   // be allowed on its own, but it shares the list with /a/r/ and so isn't applied either.
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_EndTransaction(c1, TRUE));
   EXPECT_EQ(-1, Seq("/a/s/"));
   char buf[8];
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Get(c1, "/y/v/", buf, sizeof buf));
   /* A context that bypasses security is not asked about. */
   ASSERT_EQ(0, Vmdb_SetCtxParam(c2, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
   EXPECT_EQ(0, Vmdb_Set(c2, "/a/r/", "yes"));
   // 1 says that the read was permitted and found neither a value nor a default. The same read
   // through c1 gives VMDB_E_ACCESS.
   EXPECT_EQ(1, Vmdb_Get(c2, "/y/v/", buf, sizeof buf));
}

/* A context's writes go from node to node of other types, and a node
 * declared after a write missed it takes the next one. */
TEST_F(Txn, EachWriteIsCheckedAgainstItsOwnSchemaNode)
{
   EXPECT_EQ(0, Vmdb_Set(c1, "/a/s/", "x"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(c1, "/a/n/", "x"));
   EXPECT_EQ(0, Vmdb_Set(c1, "/a/n/", "7"));
   EXPECT_EQ(0, Vmdb_Set(c1, "/x/#4/name/", "q"));
   // The string "q" was accepted one step earlier by a string node. It must be refused here, so
   // the type has to come from this path's node and not from the one last used.
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(c1, "/a/n/", "q"));
   EXPECT_EQ(0, Vmdb_Set(c1, "/a/s/", "q"));
   // The miss must not be remembered. Once /late/ is declared the answer changes to
   // VMDB_E_TYPEMISMATCH, which shows that the new node was found and its type applied.
   EXPECT_EQ(VMDB_E_NOTFOUND, Vmdb_Set(c1, "/late/", "v"));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/late/", VMDB_TYPE_INT, "0"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(c1, "/late/", "v"));
   EXPECT_EQ(0, Vmdb_Set(c1, "/late/", "1"));
   char buf[8];
   EXPECT_EQ(0, Vmdb_Get(c2, "/a/n/", buf, sizeof buf));
   EXPECT_STREQ("7", buf);
}

TEST_F(Txn, PolicyWithAListCheckDecidesTheList)
{
   static TestPolicy policy(true);
   // The policy is static and keeps its fields if the test is repeated within one process, so both
   // are reset before use.
   policy.listChecks = 0;
   policy.refuseLists = false;
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.ops));
   EXPECT_EQ(0, Vmdb_Set(c1, "/a/r/", "listed"));   /* the list check rules */
   EXPECT_EQ(1, policy.listChecks);
   policy.refuseLists = true;
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(c1, "/a/s/", "refused"));
   EXPECT_EQ(-1, Seq("/a/s/"));
}

/*
 * A commit of one operation takes a shorter road than a longer list or
 * a database that serves a mount. Each case runs on both roads (a mount
 * elsewhere sends it down the general one) and must leave the same
 * codes, tuples, callback changes, wake-ups and log lines.
 */
template <class Run>
struct NamedCase {
   // CaseName makes this the last part of the test's name. GoogleTest wants it unique within the
   // table and made of letters, digits and underscores.
   const char *name;
   Run run;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of NamedCase. It
// makes a failure report show the case's name in place of the raw bytes of the parameter.
template <class Run>
void
PrintTo(const NamedCase<Run> &c, std::ostream *os)
{
   *os << c.name;
}

template <class Case>
std::string
CaseName(const ::testing::TestParamInfo<Case> &i)
{
   return i.param.name;
}

/* The schema the commit tables write to. */
void
DeclareCommitSchema(VmdbDb *db)
{
   // /far/ stands apart from the paths the cases write. A subscription there selects the general
   // road without splitting any case's commit across subscriptions.
   for (const char *p : {"/a/", "/x/", "/x/#/", "/far/"}) {
      EXPECT_EQ(0, VmdbTestDeclare(db, p));
   }
   for (const char *p : {"/a/s/", "/a/r/", "/x/#/name/", "/far/v/"}) {
      EXPECT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR));
   }
   EXPECT_EQ(0, VmdbTestDeclare(db, "/a/n/", VMDB_TYPE_INT, "0"));
}

typedef NamedCase<std::function<std::vector<int>(VmdbCtx *c1, VmdbCtx *c2)>>
   OneOpCase;

class OneOpCommit : public ::testing::TestWithParam<OneOpCase> {
protected:
   /* What the case left, as text. */
   std::string Run(bool general) {
      // Every run builds its own database, so the second road starts from the same state as the
      // first. The text may hold only what repeats exactly from run to run, such as codes, numbers
      // and values, but no addresses.
      VmdbDb *db = nullptr;
      VmdbCtx *c1 = nullptr;
      VmdbCtx *c2 = nullptr;
      EXPECT_EQ(0, Vmdb_AllocDb(&db));
      DeclareCommitSchema(db);
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &c1));
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &c2));
      PathMap subs;
      VmdbDbSubscriptions(db, &subs);
      if (general) {
         EXPECT_NE(nullptr, PathMap_Insert(&subs, "/far/", 1));
      }
      // Registered on the root with the subtree mask, so that a change a case commits anywhere is
      // recorded. It belongs to c2, whose wake-up is compared as well.
      VmdbCallback *cb = VmdbTestAddRegistration(
         c2, "/", VMDB_CB_SUBTREE | VMDB_CB_LIST, nullptr);

      // Made after the setup and just before the case, so lines logged by the other road's run
      // stay out of the comparison.
      VmdbLogMark mark;
      std::ostringstream out;
      for (int code : GetParam().run(c1, c2)) {
         out << code << " ";
      }
      out << "\n";
      out << VmdbTestCommitState(db, c1, cb, c2, mark);

      if (general) {
         PathMap_Remove(&subs, PathMap_Find(&subs, "/far/"));
      }
      Vmdb_FreeCtx(c1);
      Vmdb_FreeCtx(c2);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      return out.str();
   }
};

TEST_P(OneOpCommit, LeavesWhatTheGeneralRoadLeaves)
{
   // The general road supplies the expected text, so a new case needs no codes or numbers written
   // out. What the codes should be is asserted by the Txn tests above.
   std::string general = Run(true);
   EXPECT_EQ(general, Run(false));
}

/* One operation in its own transaction, after whatever came before. */
int
InOne(VmdbCtx *ctx, const std::function<int()> &op)
{
   int ret = Vmdb_BeginTransaction(ctx);
   if (ret == 0) {
      ret = op();
      // The transaction is ended even when the operation failed, so the context is free for the
      // next one. The operation's own code wins: a refused "x" returns VMDB_E_TYPEMISMATCH
      // whatever the commit returns.
      int end = Vmdb_EndTransaction(ctx, TRUE);
      ret = ret != 0 ? ret : end;
   }
   return ret;
}

const OneOpCase kOneOpCases[] = {
   {"NewNode",
    [](VmdbCtx *c1, VmdbCtx *) {
       return std::vector<int>{Vmdb_Set(c1, "/a/s/", "v")};
    }},
   {"Overwrite",
    [](VmdbCtx *c1, VmdbCtx *) {
       // Calls in a braced list run from left to right, so the three writes commit in the order
       // written. The cases below rely on this wherever one call needs the effect of an earlier
       // one.
       return std::vector<int>{Vmdb_Set(c1, "/a/s/", "v"),
                               Vmdb_Set(c1, "/a/s/", "w"),
                               Vmdb_Set(c1, "/a/s/", "")};
    }},
   {"StaleWrite",
    [](VmdbCtx *c1, VmdbCtx *c2) {
       std::vector<int> r{Vmdb_Set(c1, "/a/s/", "one"),
                          Vmdb_BeginTransaction(c2)};
       char buf[16];
       r.push_back(Vmdb_Get(c2, "/a/s/", buf, sizeof buf));
       r.push_back(Vmdb_Set(c2, "/a/s/", "late"));
       // Commits between c2's read and c2's commit, taking the tuple to 2 while c2's record was
       // made from number 1.
       r.push_back(Vmdb_Set(c1, "/a/s/", "two"));
       r.push_back(Vmdb_EndTransaction(c2, TRUE));
       return r;
    }},
   {"StaleReadOnly",
    [](VmdbCtx *c1, VmdbCtx *c2) {
       std::vector<int> r{Vmdb_Set(c1, "/a/r/", "r1"),
                          Vmdb_BeginTransaction(c2)};
       char buf[16];
       r.push_back(Vmdb_Get(c2, "/a/r/", buf, sizeof buf));
       r.push_back(Vmdb_Set(c1, "/a/r/", "r2"));
       // The transaction holds a single read and no write, so the outdated number must not fail it
       // on the short road either.
       r.push_back(Vmdb_EndTransaction(c2, TRUE));
       return r;
    }},
   {"StaleAgainstRemovedTuple",
    [](VmdbCtx *c1, VmdbCtx *c2) {
       std::vector<int> r{Vmdb_Set(c1, "/x/#1/name/", "a"),
                          Vmdb_BeginTransaction(c2),
                          Vmdb_Set(c2, "/x/#1/name/", "b"),
                          Vmdb_Unset(c1, "/x/#1/")};
       r.push_back(Vmdb_EndTransaction(c2, TRUE));
       return r;
    }},
   {"UnsetLeafAndElement",
    [](VmdbCtx *c1, VmdbCtx *) {
       // Covers both kinds of unset: the leaf keeps a tombstone that the last write counts on
       // from, while the element's tuple disappears.
       return std::vector<int>{Vmdb_Set(c1, "/a/s/", "v"),
                               Vmdb_Set(c1, "/x/#2/name/", "n"),
                               Vmdb_Unset(c1, "/a/s/"),
                               Vmdb_Unset(c1, "/x/#2/"),
                               Vmdb_Set(c1, "/a/s/", "again")};
    }},
   {"TypeRefusedInTheTransaction",
    [](VmdbCtx *c1, VmdbCtx *) {
       return std::vector<int>{
          InOne(c1, [&] { return Vmdb_Set(c1, "/a/n/", "x"); }),
          InOne(c1, [&] { return Vmdb_Set(c1, "/a/n/", "7"); })};
    }},
   {"ASecondContextSeesTheCommit",
    [](VmdbCtx *c1, VmdbCtx *c2) {
       std::vector<int> r{Vmdb_Set(c1, "/a/s/", "v")};
       char buf[16] = "";
       r.push_back(Vmdb_Get(c2, "/a/s/", buf, sizeof buf));
       // Adds 0 when c2 read exactly "v". The value read thus goes into the compared codes.
       r.push_back(strcmp(buf, "v"));
       r.push_back(Vmdb_Set(c2, "/a/s/", "w"));
       return r;
    }},
   /* A context's next operation finds its schema node by the last one. */
   {"NeighboursOfOtherTypes",
    [](VmdbCtx *c1, VmdbCtx *) {
       return std::vector<int>{Vmdb_Set(c1, "/a/s/", "x"),
                               Vmdb_Set(c1, "/a/n/", "x"),
                               Vmdb_Set(c1, "/a/n/", "7"),
                               Vmdb_Set(c1, "/x/#4/name/", "q"),
                               Vmdb_Set(c1, "/a/n/", "q"),
                               Vmdb_Set(c1, "/a/s/", "8")};
    }},
   {"DeclaredAfterAMiss",
    [](VmdbCtx *c1, VmdbCtx *) {
       std::vector<int> r{Vmdb_Set(c1, "/late/", "v"),
                          VmdbTestDeclare(c1->db, "/late/", VMDB_TYPE_STR)};
       r.push_back(Vmdb_Set(c1, "/late/", "v"));
       return r;
    }},
   /* A context that takes no lock: the commit takes the database's. */
   {"ContextWithoutLock",
    [](VmdbCtx *c1, VmdbCtx *) {
       VmdbCtx *c3 = nullptr;
       std::vector<int> r{
          Vmdb_AllocCtxEx(c1->db, VMDB_CTXFLAG_NOLOCK, NULL, &c3)};
       if (c3 != nullptr) {
          r.push_back(Vmdb_Set(c3, "/a/s/", "v"));
          r.push_back(Vmdb_Set(c1, "/a/s/", "w"));
          r.push_back(Vmdb_Set(c3, "/x/#3/name/", "n"));
          r.push_back(Vmdb_Set(c3, "/a/n/", "x"));
          // Freed within the case, because Run knows only c1 and c2 and expects the release of the
          // database to return 0.
          Vmdb_FreeCtx(c3);
       }
       return r;
    }},
   /* A transaction's second operation, on another path and on its own. */
   {"SecondOpAfterTheFirst",
    [](VmdbCtx *c1, VmdbCtx *) {
       return std::vector<int>{
          Vmdb_BeginTransaction(c1), Vmdb_Set(c1, "/a/s/", "1"),
          Vmdb_Set(c1, "/a/r/", "2"), Vmdb_EndTransaction(c1, TRUE),
          Vmdb_BeginTransaction(c1), Vmdb_Set(c1, "/a/s/", "3"),
          Vmdb_Set(c1, "/a/s/", "4"), Vmdb_EndTransaction(c1, TRUE),
          Vmdb_Set(c1, "/a/s/", "5")};
    }},
   {"RolledBack",
    [](VmdbCtx *c1, VmdbCtx *) {
       std::vector<int> r{Vmdb_BeginTransaction(c1),
                          Vmdb_Set(c1, "/a/s/", "gone"),
                          Vmdb_EndTransaction(c1, FALSE)};
       char buf[16] = "";
       // Reads after the rollback, so a first operation that outlived its transaction would show
       // here as "gone".
       r.push_back(Vmdb_Get(c1, "/a/s/", buf, sizeof buf));
       r.push_back(Vmdb_Set(c1, "/a/s/", "kept"));
       return r;
    }},
   /* A write the schema refuses leaves the transaction to be dropped. */
   {"AbortedAfterAFailedWrite",
    [](VmdbCtx *c1, VmdbCtx *) {
       return std::vector<int>{
          Vmdb_BeginTransaction(c1), Vmdb_Set(c1, "/a/s/", "v"),
          Vmdb_Set(c1, "/a/n/", "x"), Vmdb_EndTransaction(c1, FALSE),
          Vmdb_BeginTransaction(c1), Vmdb_Set(c1, "/nowhere/", "v"),
          Vmdb_EndTransaction(c1, TRUE), Vmdb_Set(c1, "/a/r/", "w")};
    }},
   {"PolicyRefusesOneRecord",
    [](VmdbCtx *c1, VmdbCtx *) {
       // Static because the database holds on to the policy after the case has returned, until Run
       // releases it.
       static TestPolicy policy(false);
       return std::vector<int>{VmdbDb_SetSecPolicy(c1->db, &policy.ops),
                               Vmdb_Set(c1, "/a/r/", "no"),
                               Vmdb_Set(c1, "/a/s/", "yes")};
    }},
   {"PolicyRefusesTheList",
    [](VmdbCtx *c1, VmdbCtx *) {
       static TestPolicy policy(true);
       // Both roads' runs share this one object, so the flag is set at the start and not taken
       // over from the run before.
       policy.refuseLists = false;
       std::vector<int> r{VmdbDb_SetSecPolicy(c1->db, &policy.ops),
                          Vmdb_Set(c1, "/a/r/", "listed")};
       policy.refuseLists = true;
       r.push_back(Vmdb_Set(c1, "/a/s/", "refused"));
       policy.refuseLists = false;
       return r;
    }},
   /* A reference declared above a path a context wrote before. */
   {"ThroughACrossReference",
    [](VmdbCtx *c1, VmdbCtx *) {
       // Written twice first, so the context has already used /a/s/ when the reference appears.
       // The writes then go through /l/ twice and back to the direct path, and all must end the
       // same on both roads.
       std::vector<int> r{Vmdb_Set(c1, "/a/s/", "1"),
                          Vmdb_Set(c1, "/a/s/", "2")};
       VmdbSchemaInfo x;
       memset(&x, 0, sizeof x);
       x.flags = VMDB_PROT_READ;
       x.type = VMDB_TYPE_XREF;
       x.target = "/a/";
       r.push_back(VmdbDb_AddSchema(c1->db, "/l/", &x));
       r.push_back(Vmdb_Set(c1, "/l/s/", "3"));
       r.push_back(Vmdb_Set(c1, "/l/s/", "4"));
       r.push_back(Vmdb_Set(c1, "/a/s/", "5"));
       return r;
    }},
};

INSTANTIATE_TEST_SUITE_P(Txn, OneOpCommit, ::testing::ValuesIn(kOneOpCases),
                         CaseName<OneOpCase>);

/*
 * A transaction's first operation waits outside the pending map until a
 * second one comes. Whatever reads the transaction must see it as it
 * would see it in the map: each case runs alone and after an operation
 * on a path of its own (which puts both into the map).
 */
typedef NamedCase<std::function<std::string(VmdbCtx *ctx)>> LoneOpCase;

class LoneOp : public ::testing::TestWithParam<LoneOpCase> {
protected:
   std::string Run(bool companion) {
      VmdbDb *db = nullptr;
      VmdbCtx *ctx = nullptr;
      EXPECT_EQ(0, Vmdb_AllocDb(&db));
      DeclareCommitSchema(db);
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      // Committed before the transaction begins. Cases can thus compare element #9, which the
      // database holds, with #1, which exists only as a waiting operation.
      EXPECT_EQ(0, Vmdb_Set(ctx, "/x/#9/name/", "old"));
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx));
      if (companion) {
         // The second operation that moves everything into the map. Its path is left out of the
         // text returned, since it is written in only one of the two runs.
         EXPECT_EQ(0, Vmdb_Set(ctx, "/a/r/", "c"));
      }
      std::string out = GetParam().run(ctx);
      out += " end " + std::to_string(Vmdb_EndTransaction(ctx, TRUE));
      // Read again after the commit, so a case checks both what the open transaction showed and
      // what it finally stored.
      for (const char *p : {"/a/s/", "/x/#1/name/", "/x/#9/name/"}) {
         char buf[16] = "";
         int r = Vmdb_Get(ctx, p, buf, sizeof buf);
         out += std::string(" ") + p + "=" + std::to_string(r) + ":" + buf;
      }
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      return out;
   }
};

TEST_P(LoneOp, IsSeenAsInThePendingMap)
{
   EXPECT_EQ(Run(true), Run(false));
}

std::string
Codes(std::initializer_list<int> codes)
{
   // The braced argument is evaluated from left to right before this body runs, so a case may put
   // calls that depend on each other into one list.
   std::string out;
   for (int c : codes) {
      out += std::to_string(c) + " ";
   }
   return out;
}

std::string
Read(VmdbCtx *ctx, const char *path)
{
   // Starts out empty so that a read without a result still gives the same text each time. A value
   // "v" read with code 0 becomes "0:v ".
   char buf[16] = "";
   int r = Vmdb_Get(ctx, path, buf, sizeof buf);
   return std::to_string(r) + ":" + buf + " ";
}

/* Each step in its own statement: the operands of + run in no fixed
 * order. */
const LoneOpCase kLoneOpCases[] = {
   {"ReadBack",
    [](VmdbCtx *ctx) {
       std::string out = Codes({Vmdb_Set(ctx, "/a/s/", "v")});
       out += Read(ctx, "/a/s/");
       // Writes the path of the waiting operation again. The read that follows must give "w",
       // whether the first write is waiting alone or is in the map.
       out += Codes({Vmdb_Set(ctx, "/a/s/", "w")});
       return out + Read(ctx, "/a/s/");
    }},
   {"ElementIsSet",
    [](VmdbCtx *ctx) {
       // The element has no record of its own; it counts as set because of the name waiting below
       // it. #1 is asked about before and after the write, and #2 shows that only the element
       // written is affected.
       return Codes({Vmdb_IsUnset(ctx, "/x/#1/"),
                     Vmdb_Set(ctx, "/x/#1/name/", "n"),
                     Vmdb_IsUnset(ctx, "/x/#1/"),
                     Vmdb_IsUnset(ctx, "/x/#2/")});
    }},
   /* Listed, and a new index goes past it. */
   {"ElementIsListed",
    [](VmdbCtx *ctx) {
       char next[VMDB_PATH_BUF_SIZE] = "";
       char index[VMDB_PATH_BUF_SIZE] = "";
       std::string out = Codes({Vmdb_Set(ctx, "/x/#1/name/", "n"),
                                Vmdb_GetNextSibling(ctx, "/x/#", next),
                                Vmdb_NewArrayIndex(ctx, "/x/#", index)});
       return out + next + " " + index;
    }},
   {"UnsetAfterTheSet",
    [](VmdbCtx *ctx) {
       // The database holds nothing of element #1, so the unset has only the waiting write to act
       // on. The name must not be readable afterwards.
       std::string out = Codes({Vmdb_Set(ctx, "/x/#1/name/", "n"),
                                Vmdb_Unset(ctx, "/x/#1/"),
                                Vmdb_IsUnset(ctx, "/x/#1/")});
       return out + Read(ctx, "/x/#1/name/");
    }},
   {"UnsetOfATupleThenItsSet",
    [](VmdbCtx *ctx) {
       // Here the unset is the waiting operation and its element is stored in the database. The
       // set then has to win over it, both for the read inside the transaction and after the
       // commit.
       std::string out = Codes({Vmdb_Unset(ctx, "/x/#9/"),
                                Vmdb_IsUnset(ctx, "/x/#9/"),
                                Vmdb_Set(ctx, "/x/#9/name/", "new")});
       return out + Read(ctx, "/x/#9/name/");
    }},
   /* Rows written in path order right of the map's last key. */
   {"RowsOverTheOperation",
    [](VmdbCtx *ctx) {
       static const char *const leaves[] = {"name"};
       VmdbArraySet set;
       std::string out = Codes({Vmdb_Set(ctx, "/x/#1/name/", "n"),
                                Vmdb_ArraySetInit(ctx, "/x/", leaves, 1,
                                                  &set)});
       // Each row gives an element and one value for each leaf. Row #1 falls on the path already
       // waiting with "n", which must become "r"; row #2 opens a new path.
       const VmdbArraySetRow rows[] = {{"#1", {"r"}}, {"#2", {"s"}}};
       out += Codes({Vmdb_ArraySetRows(&set, rows, 2)});
       out += Read(ctx, "/x/#1/name/");
       return out + Read(ctx, "/x/#2/name/");
    }},
};

INSTANTIATE_TEST_SUITE_P(Txn, LoneOp, ::testing::ValuesIn(kLoneOpCases),
                         CaseName<LoneOpCase>);


} // namespace
