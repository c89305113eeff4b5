/* vmdbCnxTxn_test.cpp --
 *    Commits under a mounted path travel to the peer database (another
 *    process) and are applied here on its STATUS: synchronous commits,
 *    the peer's refusals, a silent peer, a mount that went away, and the
 *    queue of asynchronous commits. Then the call into a connection: its
 *    waiter, calls from a handle of another instance run by the owner's
 *    loop, and a destroy while a call runs.
 */
#include "vmdbCnxPeerUtil.h"

#include <atomic>
#include <thread>

#include "vmdbMount.h"
#include "wqpool.h"

namespace {

struct Completion {
   uint32 token;
   int32 status;
};
std::vector<Completion> gCompletions;

void
OnCompletion(void *, VmdbCbFunction, uint32 token, int32 status)
{
   gCompletions.push_back({token, status});
}

class Txn : public VmdbCnxPeerTest {
protected:
   void Mounted(VmdbTestPeer &peer, std::vector<std::string> args = {}) {
      Open(peer, VMDB_CNX_SUBSCRIBER, args);
      ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));
      ASSERT_EQ("alpha", Get("/vm/#1/name"));
   }
   int SetAsync(const char *path, const char *value, uint32 token) {
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, path, value));
      return Vmdb_EndTransactionAsync(ctx_, TRUE, token);
   }
   void WatchCompletions() {
      gCompletions.clear();
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_COMPLETION_FN,
                       (uintptr_t)OnCompletion);
      ASSERT_EQ(0, Vmdb_RegisterCompletionCallback(
                      ctx_, "/vm/#1/", 1, reinterpret_cast<VmdbCbFunction>(1)));
   }
   /* A list of one SET in the heap, as a commit hands it over. */
   uintptr_t OneSet(const char *path, const char *value, uint64 seq) {
      RelAllocator *a = &db_->allocator;
      VmdbUpdate *u = static_cast<VmdbUpdate *>(a->calloc(a, 1, sizeof *u));
      u->action = VMDB_ACTION_SET;
      u->path = VmdbHeapStrdup(a, path);
      u->pathOff = VmdbHeapOff(a, u->path);
      u->value = VmdbHeapStrdup(a, value);
      u->valueOff = VmdbHeapOff(a, u->value);
      u->seq = seq;
      return VmdbHeapOff(a, u);
   }
   void FreeList(uintptr_t off) {
      RelAllocator *a = &db_->allocator;
      VmdbUpdate *u = VmdbHeapAt<VmdbUpdate>(a, off);
      VmdbHeapFree(a, u->path);
      VmdbHeapFree(a, u->value);
      a->free(a, u);
   }
   uintptr_t HeapStr(const char *s) {
      return VmdbHeapOff(&db_->allocator,
                         VmdbHeapStrdup(&db_->allocator, s));
   }
};

TEST_F(Txn, SyncCommitIsAppliedOnThePeersStatus)
{
   VmdbTestPeer peer;
   Mounted(peer);
   int changes = 0;
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&changes);
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN,
                    (uintptr_t) + [](void *n, VmdbCbFunction, VmdbUpdate *) {
                       ++*static_cast<int *>(n);
                    });
   ASSERT_EQ(0, Vmdb_RegisterCallback(ctx_, "/vm/#1/name/", 0,
                                      reinterpret_cast<VmdbCbFunction>(1)));

   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "local"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/count", "3"));
   EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   /* Both sides hold it once the commit returns. */
   EXPECT_EQ("local", Get("/vm/#1/name"));
   EXPECT_EQ("3", Get("/vm/#1/count"));
   EXPECT_EQ("value 0 local", peer.Ask("get /vm/#1/name"));
   EXPECT_EQ("value 0 3", peer.Ask("get /vm/#1/count"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return changes == 1; }));
   /* The numbers stay in step: the next commit is not stale. */
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "again"));
   EXPECT_EQ("value 0 again", peer.Ask("get /vm/#1/name"));

   /* A node the peer only lets us read: refused there, kept here, and
    * the connection stays up. */
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(ctx_, "/vm/#1/ro", "changed"));
   EXPECT_EQ("fixed", Get("/vm/#1/ro"));
   EXPECT_EQ("0", Get(Cnx("lastError")));
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/count", "4"));
   EXPECT_EQ("value 0 4", peer.Ask("get /vm/#1/count"));
}

/* Synchronous commits one after another while the peer changes a value
 * of its own each time, so that it sends while our next commit comes:
 * over the plain pipe, and over one that deflates and reads whenever it
 * sends, where that commit is then already buffered. */
class TxnPipes : public Txn, public ::testing::WithParamInterface<bool> {};

TEST_P(TxnPipes, CommitsMeetingThePeersOwnChangesAreAllAnswered)
{
   VmdbTestPeer peer;
   Mounted(peer, GetParam() ? std::vector<std::string>{"--zlib"}
                            : std::vector<std::string>{});
   const int kRounds = 3000;
   for (int i = 1; i <= kRounds; i++) {
      std::string set = "set /vm/#1/name peer" + std::to_string(i) + "\n";
      ASSERT_EQ((ssize_t)set.size(),
                write(peer.WriteFd(), set.data(), set.size()));
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/count", std::to_string(i).c_str()))
         << "commit " << i;
   }
   for (int i = 1; i <= kRounds; i++) {
      ASSERT_EQ("ok 0", peer.Line()) << "peer set " << i;
   }
   EXPECT_EQ("value 0 " + std::to_string(kRounds),
             peer.Ask("get /vm/#1/count"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return Get("/vm/#1/name") == "peer" + std::to_string(kRounds);
   }));
   EXPECT_EQ("0", Get(Cnx("lastError")));
}

INSTANTIATE_TEST_SUITE_P(Pipes, TxnPipes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "Zlib" : "Plain");
                         });

/* A node the peer lets nobody read still goes to it, and it refuses the
 * change by its flags, not as stale: nothing is dropped here as if it
 * were done. */
TEST_F(Txn, HiddenNodesAreRefusedByThePeer)
{
   VmdbTestPeer peer;
   Mounted(peer);
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_ACCESS, Vmdb_Set(ctx_, "/vm/#1/secret", "mine"));
   EXPECT_EQ("value 0 s3cret", peer.Ask("get /vm/#1/secret"));
   EXPECT_FALSE(mark.Has("s3cret")) << mark.Text();
   EXPECT_EQ("", Get("/vm/#1/secret"));
}

TEST_F(Txn, StaleStatusIsReturnedAndTheConnectionStays)
{
   VmdbTestPeer peer;
   Mounted(peer);
   /* The peer changes the value; we have not read its news yet. */
   ASSERT_EQ("ok 0", peer.AskQuietly("set /vm/#1/name theirs"));
   EXPECT_EQ(VMDB_E_STALE, Vmdb_Set(ctx_, "/vm/#1/name", "mine"));
   EXPECT_TRUE(
      VmdbTestLoopUntil([&] { return Get("/vm/#1/name") == "theirs"; }));
   EXPECT_EQ("0", Get(Cnx("lastError")));
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "mine"));
   EXPECT_EQ("value 0 mine", peer.Ask("get /vm/#1/name"));
}

TEST_F(Txn, SilentPeerTimesOutAndFailsTheConnection)
{
   VmdbTestPeer peer;
   Mounted(peer);
   peer.Stop();
   EXPECT_EQ(VMDB_E_PIPEBROKEN, Vmdb_Set(ctx_, "/vm/#1/name", "lost"));
   EXPECT_EQ(std::to_string(VMDB_E_PIPEBROKEN), Get(Cnx("lastError")));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   EXPECT_EQ(nullptr, cnx->pipe);
   VmdbCnx_Release(cnx);
   /* The failed connection still serves the mount, and refuses. */
   EXPECT_EQ(VMDB_E_PIPEBROKEN, Vmdb_Set(ctx_, "/vm/#1/name", "lost"));
   peer.Continue();
}

TEST_F(Txn, RemovedMountGivesBadSubscription)
{
   VmdbTestPeer peer;
   Mounted(peer);
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   ASSERT_EQ(0, VmdbMnt_Unmount(ctx_, path_, "/vm/#1/", FALSE));

   uintptr_t list = OneSet("/vm/#1/name/", "late", 2);
   uintptr_t prefix = HeapStr("/vm/#1/");
   EXPECT_EQ(VMDB_E_BADSUBSCRIPTION,
             VmdbCnx_Commit(cnx, db_, prefix, list, 0, FALSE));
   VmdbHeapFreeOffset(&db_->allocator, prefix);
   /* Asynchronous: refused at once, nothing left queued (the prefix
    * copy went with the refused transaction). */
   EXPECT_EQ(VMDB_E_BADSUBSCRIPTION,
             VmdbCnx_Commit(cnx, db_, HeapStr("/vm/#1/"), list, 0, TRUE));
   EXPECT_EQ(nullptr, cnx->asyncHead);
   FreeList(list);

   EXPECT_NE(nullptr, cnx->pipe);
   EXPECT_EQ("0", Get(Cnx("lastError")));
   EXPECT_EQ("value 0 alpha", peer.Ask("get /vm/#1/name"));
   VmdbCnx_Release(cnx);
   EXPECT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));
}

TEST_F(Txn, AsyncCommitsAreRenumberedAndGoOneAtATime)
{
   VmdbTestPeer peer;
   Mounted(peer);
   WatchCompletions();
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   /* Nothing is answered until the peer runs again. */
   peer.Stop();
   ASSERT_EQ(0, SetAsync("/vm/#1/name", "one", 1));
   ASSERT_EQ(0, SetAsync("/vm/#1/name", "two", 2));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));

   RelAllocator *a = &db_->allocator;
   auto *first = static_cast<VmdbCnxTxn *>(cnx->asyncHead);
   ASSERT_NE(nullptr, first);
   VmdbCnxTxn *second = first->next;
   ASSERT_NE(first, second);
   EXPECT_EQ(first, second->next);
   uint64 seq1 = VmdbHeapAt<VmdbUpdate>(a, first->updates)->seq;
   EXPECT_EQ(seq1 + 1, VmdbHeapAt<VmdbUpdate>(a, second->updates)->seq);
   EXPECT_EQ(1, cnx->txnInFlight);

   /* A synchronous commit waits for nobody while they are out. */
   EXPECT_EQ(VMDB_E_ASYNCPENDING, Vmdb_Set(ctx_, "/vm/#1/count", "9"));

   peer.Continue();
   /* Completions are kept per path like any change, so when both STATUS
    * replies arrive before delivery the first is folded into the second. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return !gCompletions.empty() && gCompletions.back().token == 2;
   }));
   ASSERT_FALSE(gCompletions.empty());
   EXPECT_LE(gCompletions.size(), 2u);
   if (gCompletions.size() == 2) {
      EXPECT_EQ(1u, gCompletions[0].token);
   }
   for (const Completion &c : gCompletions) {
      EXPECT_EQ(0, c.status);
   }
   EXPECT_EQ(nullptr, cnx->asyncHead);
   EXPECT_EQ(0, cnx->txnInFlight);
   EXPECT_EQ("two", Get("/vm/#1/name"));
   EXPECT_EQ("value 0 two", peer.Ask("get /vm/#1/name"));
   /* The refused synchronous commit never reached the peer. */
   EXPECT_EQ("value 1 0", peer.Ask("get /vm/#1/count"));
   VmdbCnx_Release(cnx);
}

TEST_F(Txn, FailedAsyncCommitCompletesWithTheCode)
{
   VmdbTestPeer peer;
   Mounted(peer);
   WatchCompletions();
   /* Read in the transaction, then the peer changes the value and we see
    * it: the write goes out with the sequence number of what was read,
    * which is stale. The peer's change reaches us (token 0) before the
    * failure, so the failure's record is the last one for the path. */
   VmdbCtx *reader = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &reader));
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   char read[64];
   ASSERT_EQ(0, Vmdb_Get(ctx_, "/vm/#1/name", read, sizeof read));
   ASSERT_EQ("ok 0", peer.AskQuietly("set /vm/#1/name theirs"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      char now[64];
      return Vmdb_Get(reader, "/vm/#1/name", now, sizeof now) == 0 &&
             strcmp(now, "theirs") == 0;
   }));
   Vmdb_FreeCtx(reader);
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "mine"));
   ASSERT_EQ(0, Vmdb_EndTransactionAsync(ctx_, TRUE, 7));
   auto token7 = [] {
      for (const Completion &c : gCompletions) {
         if (c.token == 7) {
            return &c;
         }
      }
      return static_cast<const Completion *>(nullptr);
   };
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return token7() != nullptr; }));
   ASSERT_NE(nullptr, token7());
   EXPECT_EQ(VMDB_E_STALE, token7()->status);
   for (const Completion &c : gCompletions) {
      EXPECT_TRUE(c.token == 7 || (c.token == 0 && c.status == 0));
   }
   EXPECT_TRUE(
      VmdbTestLoopUntil([&] { return Get("/vm/#1/name") == "theirs"; }));
   EXPECT_EQ("0", Get(Cnx("lastError")));

   /* Without a token nobody is told, so the failure is logged loudly. */
   VmdbLogMark mark;
   ASSERT_EQ("ok 0", peer.AskQuietly("set /vm/#1/name again"));
   ASSERT_EQ(0, Vmdb_SetAsync(ctx_, "/vm/#1/name", "mine"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return mark.Has("Please submit the UI and VMX log files.  ");
   }));
   EXPECT_TRUE(mark.Has("Bug 68812: Unhandled async transaction failure. "
                        "-20 Stale data\n"));
   EXPECT_TRUE(mark.Has("/vm/#1/name/ action:1, testAndSet:0, seq:"));
   EXPECT_TRUE(mark.Has("Please submit the UI and VMX log files.  "
                        "Backtraces and core\n"));

   /* Destroying a connection with a transaction still out frees it. */
   peer.Stop();
   ASSERT_EQ(0, SetAsync("/vm/#1/count", "5", 8));
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   EXPECT_TRUE(mark.Has("Destroyed VmdbCnx object with 1 pending, async "
                        "transactions.\n"));
   peer.Continue();
}

TEST_F(Txn, FlushWaitsOnPublisherConnectionsOnly)
{
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   EXPECT_EQ("ok 0", peer.Ask("mount /vm/ /vm/"));
   VmdbSchemaInfo s = {};
   s.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/", &s));
   s.type = VMDB_TYPE_STR;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/name/", &s));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#4/name", "flushed"));
   EXPECT_EQ(0, Vmdb_FlushCnx(db_, path_));
   EXPECT_TRUE(VmdbTestLoopUntil(
      [&] { return peer.Ask("get /vm/#4/name") == "value 0 flushed"; }));
   EXPECT_EQ(1, Vmdb_FlushCnx(db_, "/db/connection/#77/"));
   EXPECT_EQ(1, Vmdb_FlushCnx(db_, NULL));
}

/* The database seen through a handle of another instance, as a process
 * sharing the heap would have it: the same header, a number of its own. */
struct OtherInstance {
   explicit OtherInstance(VmdbDb *db) : handle(*db) {
      handle.ownsHandle = 0;
      handle.instance = (int32)__atomic_fetch_add(
         &db->header->instanceCounter, 1, __ATOMIC_ACQ_REL);
   }
   /* Runs fn on a thread of its own; done() once it returned. */
   template <class F>
   void Run(F fn) {
      done_ = false;
      thread_ = std::thread([this, fn] {
         result = fn(&handle);
         done_ = true;
      });
   }
   bool done() const { return done_; }
   ~OtherInstance() {
      if (thread_.joinable()) {
         /* A call that never came back cannot be joined. */
         if (done_) {
            thread_.join();
         } else {
            thread_.detach();
         }
      }
   }
   VmdbDb handle;
   int result = 1;
private:
   std::thread thread_;
   std::atomic<bool> done_{false};
};

class Call : public Txn {
protected:
   /* The waiters of the database's wait-queue pool that are not only
    * marked for removal. */
   size_t PoolWaiters() {
      WqPoolView view;
      VmdbDbPoolView(db_, &view);
      RelAllocator *a = &db_->allocator;
      size_t n = 0;
      for (WqPoolEntry *e =
              VmdbHeapAt<WqPoolEntry>(a, view.header->firstEntry);
           e != NULL; e = VmdbHeapAt<WqPoolEntry>(a, e->next)) {
         for (WqPoolWaiter *w = e->firstWaiter; w != NULL; w = w->next) {
            n += w->removed ? 0 : 1;
         }
      }
      return n;
   }
   /* The sequence number a write of path must carry. */
   uint64 NextSeq(const char *path) {
      StrMap tuples;
      VmdbDbTupleMap(db_, &tuples);
      StrMapNode *n = StrMap_Find(&tuples, path);
      return n == NULL
                ? 1
                : VmdbHeapAt<VmdbTuple>(&db_->allocator, n->value)->seq + 1;
   }
   /* A synchronous commit of one SET under /vm/#1/, made here or, with
    * via, by that instance's thread while this loop turns. */
   int CommitOne(VmdbCnx *cnx, const char *path, const char *value,
                 OtherInstance *via = nullptr) {
      uintptr_t list = OneSet(path, value, NextSeq(path));
      uintptr_t prefix = HeapStr("/vm/#1/");
      int r;
      if (via == nullptr) {
         r = VmdbCnx_Commit(cnx, db_, prefix, list, 0, FALSE);
      } else {
         via->Run([=](VmdbDb *h) {
            return VmdbCnx_Commit(cnx, h, prefix, list, 0, FALSE);
         });
         if (!VmdbTestLoopUntil([&] { return via->done(); })) {
            ADD_FAILURE() << "the call did not come back";
            return VMDB_E_FAIL;
         }
         r = via->result;
      }
      VmdbHeapFreeOffset(&db_->allocator, prefix);
      FreeList(list);
      return r;
   }
   void UnsetElement() {
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
      ASSERT_EQ(0, Vmdb_Unset(ctx_, path_));
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, 0);
   }
};

TEST_F(Call, WaiterLivesWithTheConnection)
{
   size_t before = PoolWaiters();
   VmdbTestPeer peer;
   Open(peer);
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   /* The call waiter and the internal context's. */
   EXPECT_EQ(before + 2, PoolWaiters());
   auto *waiter =
      VmdbHeapAt<WqPoolWaiter>(&db_->allocator, cnx->callWaiter);
   ASSERT_NE(nullptr, waiter);
   EXPECT_EQ(reinterpret_cast<void *>(VmdbCnx_OnCall),
             reinterpret_cast<void *>(waiter->fn));
   EXPECT_EQ(cnx, waiter->data);
   /* The internal context's callbacks come through the notify handler. */
   auto *notify = reinterpret_cast<WqPoolWaiter *>(cnx->ctx->pollWords[1]);
   ASSERT_NE(nullptr, notify);
   EXPECT_EQ(reinterpret_cast<void *>(VmdbCnx_OnNotify),
             reinterpret_cast<void *>(notify->fn));
   auto *entry = VmdbHeapAt<WqPoolEntry>(&db_->allocator, waiter->entry);
   EXPECT_EQ(db_->instance, entry->instance);
   EXPECT_EQ(VmdbPollGtk_Get(), entry->poll);
   VmdbCnx_Release(cnx);

   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   EXPECT_EQ(before, PoolWaiters());
}

TEST_F(Call, OtherInstanceCallsRunOnTheOwnersLoop)
{
   VmdbTestPeer peer;
   Mounted(peer);
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   /* Two in a row: the first must have given the reply lock back. The
    * third is refused by the peer, and that is the call's result. */
   const struct {
      const char *path;
      const char *value;
      int result;
      const char *after;
   } cases[] = {
      {"/vm/#1/name/", "first", 0, "first"},
      {"/vm/#1/name/", "second", 0, "second"},
      {"/vm/#1/ro/", "changed", VMDB_E_ACCESS, "fixed"},
   };
   for (const auto &c : cases) {
      OtherInstance other(db_);
      ASSERT_NE(db_->instance, other.handle.instance);
      EXPECT_EQ(c.result, CommitOne(cnx, c.path, c.value, &other))
         << c.value;
      std::string local(c.path, strlen(c.path) - 1);
      EXPECT_EQ(c.after, Get(local));
      EXPECT_EQ(std::string("value 0 ") + c.after,
                peer.Ask("get " + local));
      EXPECT_EQ(0u, cnx->callOp);
   }
   EXPECT_NE(nullptr, cnx->pipe);
   VmdbCnx_Release(cnx);
}

TEST_F(Call, DestroyFromAnotherInstanceFreesTheRecordThere)
{
   VmdbTestPeer peer;
   Mounted(peer);
   size_t before = PoolWaiters();
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   /* That instance dropped the last reference. */
   ASSERT_EQ(0, __atomic_sub_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL));
   OtherInstance other(db_);
   other.Run([&](VmdbDb *h) {
      return VmdbCnx_Call(cnx, h, VMDB_CNXCALL_DESTROY, 0, 0, 0);
   });
   /* The owner's handler unregisters the call waiter it is running. */
   ASSERT_TRUE(VmdbTestLoopUntil(
      [&] { return other.done() && PoolWaiters() == before - 2; }));
   EXPECT_EQ(0, other.result);
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, path_));
   char serving[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/#1/name", serving));
}

TEST_F(Call, LastReferenceGoingInsideACallIsFreedByThatCall)
{
   VmdbTestPeer peer;
   Mounted(peer);
   size_t before = PoolWaiters();
   VmdbCnx *cnx = Record();
   ASSERT_NE(nullptr, cnx);
   /* Only the connection map's reference is left. Its element goes; the
    * commit's pump delivers that, which disconnects the connection. */
   VmdbCnx_Release(cnx);
   UnsetElement();
   EXPECT_EQ(VMDB_E_PIPEBROKEN, CommitOne(cnx, "/vm/#1/name/", "late"));
   EXPECT_EQ(nullptr, Record());
   EXPECT_EQ(before - 2, PoolWaiters());
   char serving[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/#1/name", serving));
   /* The commit itself had been answered. */
   EXPECT_EQ("value 0 late", peer.Ask("get /vm/#1/name"));
}

TEST(CallDeath, UnknownOperationStopsNamingTheConnection)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   VmdbCnx cnx;
   memset(&cnx, 0, sizeof cnx);
   EXPECT_DEATH(VmdbCnx_DoCall(&cnx, 5, 0, 0, 0),
                "NOT_REACHED lib/vmdb/vmdbCnx:[0-9]+\n");
}

} // namespace
