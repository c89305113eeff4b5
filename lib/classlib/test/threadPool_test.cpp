/* threadPool_test.cpp --
 *    The thread pool: growth, reaping arithmetic and live reaping with a
 *    short period, exceptions of work items, Stop.
 */
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "vma/Exceptions.h"
#include "vma/ThreadLib.h"
#include "vma/ThreadPool.h"
#include "../DispatcherInt.h"
#include "logCapture.h"

using namespace vma;
using namespace vma::ThreadLib;

namespace {

/* A counter that tests wait on, and a gate that holds work items. */
struct Latch {
   std::mutex lock;
   // One condition serves all the counters and the gate, so each change notifies all waiters and
   // every waiter tests its own predicate again.
   std::condition_variable changed;
   int started = 0;
   int done = 0;
   bool open = false;
   std::vector<int> order;

   void WaitStarted(int n)
   {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return started >= n; });
   }
   void WaitDone(int n)
   {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done >= n; });
   }
   void Open()
   {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
      changed.notify_all();
   }
};

// Work items are plain functions with one void pointer, so they reach the latch through this
// global. SetUp creates a new one for each test.
Latch *latch;

void
Blocking(void *)
{
   std::unique_lock<std::mutex> hold(latch->lock);
   latch->started++;
   latch->changed.notify_all();
   // The wait gives up the lock while it keeps the pool thread busy, so other items can still
   // enter and count themselves as started.
   latch->changed.wait(hold, [] { return latch->open; });
   latch->done++;
   latch->changed.notify_all();
}

void
Numbered(void *argument)
{
   std::lock_guard<std::mutex> hold(latch->lock);
   // The pointer argument carries the number itself and is never dereferenced.
   latch->order.push_back((int)(intptr_t)argument);
   latch->done++;
   latch->changed.notify_all();
}

void
Throwing(void *)
{
   throw new RuntimeException("work failed");
}

/* Waits (without a time limit of its own) until the pool has n threads. */
void
WaitThreadCount(ThreadPool *pool, int n)
{
   while (PoolThreadCount(pool) != n) {
      Sleep(5);
   }
}

class ThreadPoolTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      latch = new Latch;
      pool = NewThreadPool();
   }
   void TearDown() override
   {
      // The pool goes first, because its work items use the latch.
      delete pool;
      delete latch;
   }
   ThreadPool *pool;
};


TEST(ThreadPoolReap, CountArithmetic)
{
   // The expected count is half of minIdle, rounded up, but no more than threads - minThreads: {9,
   // 10, 2} gives 5, while {9, 10, 8} is cut to 2 and {5, 2, 2} to 0.
   struct {
      int minIdle, threads, minThreads, expected;
   } cases[] = {
      {6, 10, 2, 3}, {9, 10, 2, 5}, {9, 10, 8, 2}, {0, 10, 2, 0},
      {1, 3, 2, 1},  {5, 2, 2, 0},  {3, 3, 1, 2},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.expected, ReapCount(c.minIdle, c.threads, c.minThreads))
         << c.minIdle << " " << c.threads << " " << c.minThreads;
   }
}


TEST_F(ThreadPoolTest, StartZeroStartsOneThread)
{
   pool->Start(0, 5, 30);
   EXPECT_EQ(1, PoolThreadCount(pool));
   pool->Stop();
   EXPECT_EQ(0, PoolThreadCount(pool));
   pool->Stop();   /* nothing left: returns */
}


TEST_F(ThreadPoolTest, GrowsOnlyWhenNoThreadIsIdleUpToMax)
{
   // The long period keeps reaping out of this test, so the thread count shows growth alone.
   StartPoolMillis(pool, 1, 3, 3600000);
   for (int i = 1; i <= 4; i++) {
      pool->Schedule(Blocking, nullptr);
      // Waiting for each item to start makes sure no thread is idle at the next Schedule, which
      // forces growth. The fourth item cannot start before Open, so waiting for it here would
      // hang.
      if (i <= 3) {
         latch->WaitStarted(i);   /* every thread now busy */
      }
   }
   EXPECT_EQ(3, PoolThreadCount(pool));   /* the fourth item waits */
   latch->Open();
   latch->WaitDone(4);
   pool->Stop();
}


TEST_F(ThreadPoolTest, ReapsIdleThreadsDownToMinimum)
{
   vmatest::LogCapture::Get().Clear();
   StartPoolMillis(pool, 1, 4, 20);
   for (int i = 1; i <= 4; i++) {
      pool->Schedule(Blocking, nullptr);
      latch->WaitStarted(i);
   }
   EXPECT_EQ(4, PoolThreadCount(pool));
   latch->Open();
   latch->WaitDone(4);
   WaitThreadCount(pool, 1);
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Killing "));
   pool->Stop();
}


TEST_F(ThreadPoolTest, WorkRunsInOrderAndExceptionsAreLogged)
{
   vmatest::LogCapture::Get().Clear();
   // A single thread is what makes the order of the items predictable. With the throwing item
   // first, the 50 that follow also show that the thread survives an exception.
   pool->Start(1, 1, 30);
   pool->Schedule(Throwing, nullptr);
   for (int i = 0; i < 50; i++) {
      pool->Schedule(Numbered, (void *)(intptr_t)i);
   }
   latch->WaitDone(50);
   pool->Stop();
   for (int i = 0; i < 50; i++) {
      EXPECT_EQ(i, latch->order[i]);
   }
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("ThreadPool::Run: Exception: work failed\n"));
}


TEST_F(ThreadPoolTest, StopRunsQueuedWorkAndLaterWorkNeverRuns)
{
   pool->Start(2, 2, 30);
   for (int i = 0; i < 20; i++) {
      pool->Schedule(Numbered, (void *)(intptr_t)i);
   }
   pool->Stop();
   // Read right after Stop without waiting, so Stop has to return only once the 20 queued items
   // are done.
   EXPECT_EQ(20, latch->done);
   // An item scheduled on a stopped pool is kept but not run, so the count stays at 20 until the
   // next Start brings it to 21.
   pool->Schedule(Numbered, (void *)(intptr_t)99);
   pool->Stop();
   EXPECT_EQ(20, latch->done);
   /* Restartable after Stop; the queued item then runs. */
   pool->Start(1, 1, 30);
   latch->WaitDone(21);
   pool->Stop();
}

} // namespace
