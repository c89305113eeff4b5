/* wqpool_test.cpp --
 *    The wait-queue pool on a poll object driven by hand: shared entries,
 *    signalling, re-arming, removal from inside a waiter, deferred pool
 *    destruction, other instances and the id table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vmdbTestUtil.h"

namespace {

// Drives the wait-queue pool by hand: a registered waiter puts a watch on the manual poll,
// WqPool_Signal wakes the waiter's entry, and RunReady then calls the handler, which runs the
// signalled waiters. The waiter functions write their ids into a Runs record, so a test can check
// both which waiters ran and in what order. The fixture sets up a pool with unnamed queues before
// each test and destroys it afterwards; tests that count memory or use a directory make a pool of
// their own. The id table at the end is tested directly, under its lock.
class WqPool : public ::testing::Test {
protected:
   void SetUp() override {
      RelAllocator_InitDefault(&view.allocator);
      view.ownsRecord = 0;
      view.instance = 3;
      view.header = NULL;
      ASSERT_EQ(0, WqPool_InitHeader(&view, NULL));
   }
   void TearDown() override {
      // GoogleTest calls TearDown even after a fatal failure in SetUp, so the header can still be
      // NULL here.
      if (view.header != NULL) {
         WqPool_Destroy(&view);
      }
   }
   // The result holds only while the waiter is registered: an entry goes away with its last
   // waiter.
   static WqPoolEntry *EntryOf(WqPoolWaiter *w) {
      return reinterpret_cast<WqPoolEntry *>(w->entry);
   }

   WqPoolView view;
};

struct Runs {
   std::vector<int> order;
   WqPoolView *view = NULL;
   WqPoolWaiter *self = NULL;      /* unregistered by its own function */
   WqPoolWaiter *other = NULL;     /* unregistered by the first function */
};

// Passed as the waiter's data pointer, so it must outlive the registration. The id is what gets
// recorded, and id 1 also selects the waiter that unregisters runs->self.
struct Waiter {
   Runs *runs;
   int id;
};

void
RunWaiter(void *data)
{
   Waiter *w = static_cast<Waiter *>(data);
   w->runs->order.push_back(w->id);
   if (w->runs->self != NULL && w->id == 1) {
      EXPECT_EQ(0, WqPool_Unregister(w->runs->view, w->runs->self));
      /* Only marked while the handler walks the list. */
      EXPECT_EQ(1, w->runs->self->removed);
      // Cleared so that a later run of id 1 does not unregister the same waiter twice; the waiter
      // itself goes once the handler is done.
      w->runs->self = NULL;
   }
}

TEST_F(WqPool, WaitersOfOnePollShareAnEntry)
{
   VmdbManualPoll p1, p2;
   Runs runs;
   Waiter a{&runs, 1}, b{&runs, 2}, c{&runs, 3};
   WqPoolWaiter *wa, *wb, *wc;
   ASSERT_EQ(0, WqPool_Register(&view, &p1.poll, RunWaiter, &a, &wa));
   ASSERT_EQ(0, WqPool_Register(&view, &p1.poll, RunWaiter, &b, &wb));
   ASSERT_EQ(0, WqPool_Register(&view, &p2.poll, RunWaiter, &c, &wc));

   EXPECT_EQ(wa->entry, wb->entry);
   EXPECT_NE(wa->entry, wc->entry);
   ASSERT_EQ(1u, p1.watches.size());
   EXPECT_EQ(EntryOf(wa)->fd, p1.watches[0].fd);
   // One reference is the test's own and one the entry's; the second waiter on the entry adds
   // none.
   EXPECT_EQ(2u, p1.poll.refCount);    /* the entry holds one */

   /* Another instance of the same database gets its own entry. */
   WqPoolView other = view;
   other.instance = 4;
   WqPoolWaiter *wd;
   ASSERT_EQ(0, WqPool_Register(&other, &p1.poll, RunWaiter, &c, &wd));
   EXPECT_NE(wa->entry, wd->entry);
   EXPECT_EQ(2u, p1.watches.size());
   /* ...and cannot take waiters of this one. */
   VmdbPoll *got = NULL;
   EXPECT_EQ(VMDB_E_WRONGPROCESS, WqPool_Unregister(&other, wa));
   EXPECT_EQ(VMDB_E_WRONGPROCESS, WqPool_GetPoll(&other, wa, &got));
   EXPECT_EQ(nullptr, got);
   EXPECT_EQ(0, WqPool_GetPoll(&view, wa, &got));
   EXPECT_EQ(&p1.poll, got);
   // The test's own reference, one for each of the two entries on p1 (instances 3 and 4), and the
   // one WqPool_GetPoll handed out, which the caller must release.
   EXPECT_EQ(4u, p1.poll.refCount);
   got->Release(got);
   EXPECT_EQ(0, WqPool_Unregister(&other, wd));

   for (WqPoolWaiter *w : {wa, wb, wc}) {
      EXPECT_EQ(0, WqPool_Unregister(&view, w));
   }
   EXPECT_TRUE(p1.watches.empty());
   EXPECT_TRUE(p2.watches.empty());
   EXPECT_EQ(1u, p1.poll.refCount);
   EXPECT_EQ(0u, view.header->firstEntry);
}

TEST_F(WqPool, BadArguments)
{
   VmdbManualPoll p;
   WqPoolWaiter *w;
   EXPECT_EQ(VMDB_E_BADPOINTER, WqPool_Register(NULL, &p.poll, RunWaiter, NULL, &w));
   EXPECT_EQ(VMDB_E_BADPOINTER, WqPool_Register(&view, NULL, RunWaiter, NULL, &w));
   EXPECT_EQ(VMDB_E_BADPOINTER, WqPool_Register(&view, &p.poll, NULL, NULL, &w));
   EXPECT_TRUE(p.watches.empty());
}

TEST_F(WqPool, SignalRunsOnlyThatWaiterAndOnlyOnce)
{
   VmdbManualPoll p;
   Runs runs;
   Waiter a{&runs, 1}, b{&runs, 2};
   WqPoolWaiter *wa, *wb;
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &a, &wa));
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &b, &wb));

   EXPECT_EQ(0, p.RunReady());          /* nothing signalled yet */

   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   // A second signal before the handler runs merges with the first: b runs once.
   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{2}), runs.order);
   /* The handler watches a fresh descriptor; the old one is gone. */
   ASSERT_EQ(1u, p.watches.size());
   // Running the handler replaces the descriptor, so it has to be read from the entry again and
   // not kept from before.
   EXPECT_EQ(EntryOf(wb)->fd, p.watches[0].fd);
   EXPECT_EQ(0, p.RunReady());

   /* Both, newest first. */
   runs.order.clear();
   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   // RunReady counts handler calls, not waiters: both waiters run in the one call for their shared
   // entry. The order is the list's, not the signals': a was signalled first but runs last.
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{2, 1}), runs.order);

   /* From another thread. */
   runs.order.clear();
   std::thread t([&] { EXPECT_EQ(0, WqPool_Signal(&view, wa)); });
   t.join();
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{1}), runs.order);

   WqPool_Unregister(&view, wa);
   WqPool_Unregister(&view, wb);
}

TEST_F(WqPool, NoSignalIsLostWhileTheHandlerRuns)
{
   VmdbManualPoll p;
   Runs runs;
   Waiter a{&runs, 1};
   WqPoolWaiter *wa;
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &a, &wa));
   std::atomic<bool> done{false};
   // The thread only signals; waiters run on the main thread inside RunReady, so runs.order needs
   // no lock.
   std::thread t([&] {
      for (int i = 0; i < 20000; i++) {
         EXPECT_EQ(0, WqPool_Signal(&view, wa));
      }
      done = true;
   });
   while (!done) {
      p.RunReady();
   }
   t.join();
   /* A signal the handler has not run yet must leave the entry woken. */
   if (__atomic_load_n(&wa->signalled, __ATOMIC_SEQ_CST) != 0) {
      size_t before = runs.order.size();
      EXPECT_EQ(1, p.RunReady());
      EXPECT_EQ(before + 1, runs.order.size());
   }
   /* A signal whose write came after the handler re-armed and ran its
    * waiter leaves one wake-up with nothing to run: no waiter runs. */
   size_t before = runs.order.size();
   // The result is left unchecked because either 0 or 1 is right here, depending on how the last
   // signal met the handler. The call after it must find nothing.
   p.RunReady();
   EXPECT_EQ(before, runs.order.size());
   EXPECT_EQ(0, p.RunReady());
   // Signals merge, so 20000 of them give no fixed number of runs, but at least one.
   EXPECT_FALSE(runs.order.empty());
   WqPool_Unregister(&view, wa);
}

TEST_F(WqPool, WaiterUnregisteredInsideItsOwnFunctionGoesAfterTheHandler)
{
   VmdbManualPoll p;
   Runs runs;
   runs.view = &view;
   Waiter a{&runs, 1}, b{&runs, 2};
   WqPoolWaiter *wa, *wb;
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &a, &wa));
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &b, &wb));
   // Saved now because wa is gone after the handler, while the entry lives on through b.
   WqPoolEntry *entry = EntryOf(wa);

   runs.self = wa;
   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{2, 1}), runs.order);
   /* The entry now holds only b. */
   EXPECT_EQ(wb, entry->firstWaiter);
   EXPECT_EQ(nullptr, wb->next);
   EXPECT_EQ(0u, entry->busy);

   /* The last waiter leaving from inside the handler takes the entry. */
   runs.order.clear();
   runs.self = wb;
   // RunWaiter unregisters only from id 1, so b takes that id for this round.
   b.id = 1;
   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{1}), runs.order);
   EXPECT_TRUE(p.watches.empty());
   EXPECT_EQ(1u, p.poll.refCount);
   EXPECT_EQ(0u, view.header->firstEntry);
}

TEST_F(WqPool, AHandlerForARemovedIdDoesNothing)
{
   VmdbManualPoll p;
   Runs runs;
   Waiter a{&runs, 1};
   WqPoolWaiter *wa;
   ASSERT_EQ(0, WqPool_Register(&view, &p.poll, RunWaiter, &a, &wa));
   // Read before the waiter leaves, since its entry goes with it.
   uint32 id = EntryOf(wa)->id;
   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   WqPool_Unregister(&view, wa);
   // The handler's argument is the id itself, not a pointer to the entry, so a late call carries
   // no stale address.
   WqPool_InputHandler(reinterpret_cast<void *>((uintptr_t)id));
   EXPECT_TRUE(runs.order.empty());
}

TEST_F(WqPool, DestroyWaitsForTheLastEntry)
{
   VmdbCountingAllocator counting;
   WqPoolView v;
   v.allocator = counting.allocator;
   v.ownsRecord = 0;
   v.instance = 0;
   v.header = NULL;
   ASSERT_EQ(0, WqPool_InitHeader(&v, NULL));

   VmdbManualPoll p;
   Runs runs;
   runs.view = &v;
   Waiter a{&runs, 1};
   WqPoolWaiter *wa;
   ASSERT_EQ(0, WqPool_Register(&v, &p.poll, RunWaiter, &a, &wa));

   // Destroying through a copy keeps v.header usable for the check that follows, whatever happens
   // to the view passed in.
   WqPoolView copy = v;
   WqPool_Destroy(&copy);               /* entries remain: only marked */
   EXPECT_EQ(1u, v.header->destroyRequested);
   EXPECT_GT(counting.live, 0);

   /* The handler whose waiter leaves finds no entry and frees the pool. */
   runs.self = wa;
   ASSERT_EQ(0, WqPool_Signal(&v, wa));
   EXPECT_EQ(1, p.RunReady());
   // The pool is freed here, so v.header must not be used or destroyed again.
   EXPECT_EQ(0, counting.live);
   EXPECT_TRUE(p.watches.empty());
}

TEST_F(WqPool, RecordsOfTheirOwnAndMemoryFailures)
{
   VmdbCountingAllocator counting;
   WqPoolView *rec;
   ASSERT_EQ(0, WqPool_Create(&counting.allocator, NULL, &rec));
   EXPECT_EQ(1u, rec->ownsRecord);
   EXPECT_EQ(-1, rec->instance);

   VmdbManualPoll p;
   // With runs NULL this waiter must never be signalled: RunWaiter would dereference it.
   Waiter a{NULL, 1};
   WqPoolWaiter *wa;
   long live = counting.live;
   // Each round moves the failure further on until the registration succeeds. A failed round must
   // give back its memory, watch and poll reference, or the next would start from a different
   // state.
   for (long n = 1;; n++) {
      counting.FailAfter(n);
      int ret = WqPool_Register(rec, &p.poll, RunWaiter, &a, &wa);
      counting.FailAfter(0);
      if (ret == 0) {
         break;
      }
      ASSERT_EQ(VMDB_E_NOMEM, ret);
      ASSERT_EQ(live, counting.live);
      ASSERT_TRUE(p.watches.empty());
      ASSERT_EQ(1u, p.poll.refCount);
   }
   WqPool_Unregister(rec, wa);
   WqPool_Destroy(rec);
   EXPECT_EQ(0, counting.live);
}

TEST_F(WqPool, NamedQueuesLeaveNothingBehind)
{
   VmdbTempDir dir;
   WqPoolView v = view;
   // Without this the copy would still point at the fixture's pool, which TearDown destroys by
   // itself.
   v.header = NULL;
   ASSERT_EQ(0, WqPool_InitHeader(&v, dir.path().c_str()));
   VmdbManualPoll p;
   Runs runs;
   Waiter a{&runs, 1};
   WqPoolWaiter *wa;
   ASSERT_EQ(0, WqPool_Register(&v, &p.poll, RunWaiter, &a, &wa));
   EXPECT_EQ(1u, dir.Entries().size());   /* the queue's FIFO */
   ASSERT_EQ(0, WqPool_Signal(&v, wa));
   EXPECT_EQ(1, p.RunReady());
   EXPECT_EQ((std::vector<int>{1}), runs.order);
   WqPool_Unregister(&v, wa);
   WqPool_Destroy(&v);
   // Covers the FIFO made at registration and anything the handler made when it re-armed.
   EXPECT_EQ(std::vector<std::string>(), dir.Entries());
}

TEST(WqTable, IdsAreNeverZeroAndNeverReusedWhileInUse)
{
   std::vector<WqPoolEntry> entries(4);
   uint32 ids[4];
   // Ids continue from the last one given, so setting it to 0 makes the first id 1 whatever ran
   // before.
   WqTableSetLastId(0);
   WqTable_Lock();
   ASSERT_TRUE(WqTable_Add(&entries[0], &ids[0]));
   WqTable_Unlock();
   EXPECT_EQ(1u, ids[0]);

   /* Past the top the count wraps, skipping 0 and the ids in use. */
   WqTableSetLastId(0x7ffffffe);
   WqTable_Lock();
   for (int i = 1; i < 4; i++) {
      ASSERT_TRUE(WqTable_Add(&entries[i], &ids[i]));
   }
   EXPECT_EQ(0x7fffffffu, ids[1]);
   EXPECT_EQ(2u, ids[2]);
   EXPECT_EQ(3u, ids[3]);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(&entries[i], WqTable_Lookup(ids[i]));
   }
   // The table outlives this test, so the ids must go before the local entries they point to do.
   for (int i = 0; i < 4; i++) {
      WqTable_Remove(ids[i]);
      EXPECT_EQ(nullptr, WqTable_Lookup(ids[i]));
   }
   WqTable_Unlock();
}

} // namespace
