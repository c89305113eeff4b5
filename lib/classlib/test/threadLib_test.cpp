/* threadLib_test.cpp --
 *    Mutexes, conditions, semaphores, thread-local slots, threads,
 *    reference counts and the readers-writer lock, across threads.
 */
#include <errno.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ThreadLibInt.h"
#include "vma/ReadWriteLock.h"
#include "vma/RefCount.h"
#include "vma/ThreadLib.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::ThreadLib;
using vmatest::Catch;
using vmatest::Str;

namespace {

std::string
Identity(const Interface &object)
{
   StringRef text;
   object.ToString(text);
   return Str(text);
}


// Wall-clock time in whole milliseconds. The cast comes before the multiplication, so the product
// is computed in long long.
long long
NowMs()
{
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

} // namespace


TEST(VmaMutex, TryLockAndCheckLockFollowTheHolder)
{
   std::unique_ptr<Mutex> m(NewMutex());
   // Searching backwards from position 0 can match only at the very start, so this is a test for
   // the prefix; what follows the "@" is left open.
   EXPECT_EQ(Identity(*m).rfind("PosixMutex@", 0), 0u);

   // CheckLock throws while the mutex is not marked as held. Catch gives null when nothing is
   // thrown, which is how the held cases are told apart below.
   auto e = Catch<RuntimeException>([&] { m->CheckLock(); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "CheckLock");

   EXPECT_EQ(m->Lock(), 0);
   EXPECT_EQ(Catch<RuntimeException>([&] { m->CheckLock(); }), nullptr);

   /* Another thread finds it busy and does not disturb the flag. */
   bool otherGot = true;
   // The join comes before otherGot is read, so the other thread's write is finished and visible.
   std::thread([&] { otherGot = m->TryLock(); }).join();
   EXPECT_FALSE(otherGot);
   EXPECT_EQ(Catch<RuntimeException>([&] { m->CheckLock(); }), nullptr);

   EXPECT_EQ(m->Unlock(), 0);
   EXPECT_NE(Catch<RuntimeException>([&] { m->CheckLock(); }), nullptr);

   std::thread([&] {
      otherGot = m->TryLock();
      if (otherGot) {
         // The unlock has to happen on the thread that took the lock, so it is done before the
         // lambda ends.
         m->Unlock();
      }
   }).join();
   EXPECT_TRUE(otherGot);
   EXPECT_TRUE(m->TryLock());
   m->Unlock();
}


TEST(VmaMutex, StaysMarkedHeldAfterAConditionWait)
{
   /* While the waiter sleeps, another thread locks and unlocks the
    * mutex; the waiter holds it again when it wakes. */
   std::unique_ptr<Mutex> m(NewMutex());
   std::unique_ptr<Condition> c(NewCondition());
   std::unique_ptr<Semaphore> holding(NewSemaphore(0));
   bool signalled = false;
   bool heldAfterWait = false;

   std::thread waiter([&] {
      m->Lock();
      // Posted with m already held, so the main thread's Lock can succeed only after Wait has let
      // go of m. The signal therefore cannot come before the waiter is waiting.
      holding->Post();
      // A condition wait may wake without a signal, so the flag decides. It can be a plain bool
      // because both threads touch it only under m.
      while (!signalled) {
         c->Wait(m.get());
      }
      heldAfterWait = Catch<RuntimeException>([&] { m->CheckLock(); }) == nullptr;
      m->Unlock();
   });
   holding->Wait();
   m->Lock();   /* only once the waiter sleeps in Wait */
   signalled = true;
   c->Signal();
   m->Unlock();
   waiter.join();
   EXPECT_TRUE(heldAfterWait);
}


TEST(VmaCondition, DeadlineCarriesIntoSeconds)
{
   // In the first row 900 ms and 1500 ms make 2400 ms: 2 s carry over to 12 and 400000000 ns
   // remain. In the last row -1 ms borrows a second, giving 9 s and 999000000 ns, so the
   // nanoseconds stay between 0 and 999999999.
   struct Case {
      long sec, usec;
      int ms;
      long wantSec, wantNsec;
   } cases[] = {
      { 10, 900000, 1500, 12, 400000000 },
      { 10, 900000, 0, 10, 900000000 },
      { 5, 999999, 1, 6, 999000 },
      { 7, 0, 2000, 9, 0 },
      { 3, 500000, 999, 4, 499000000 },
      { 10, 0, -1, 9, 999000000 },
   };
   for (const Case &t : cases) {
      struct timeval now = { t.sec, t.usec };
      struct timespec d = TimedWaitDeadline(now, t.ms);
      EXPECT_EQ(d.tv_sec, t.wantSec) << t.sec << "." << t.usec << " + " << t.ms;
      EXPECT_EQ(d.tv_nsec, t.wantNsec) << t.sec << "." << t.usec << " + " << t.ms;
   }
}


TEST(VmaCondition, TimedWaitTimesOutNoEarlierThanAsked)
{
   std::unique_ptr<Mutex> m(NewMutex());
   std::unique_ptr<Condition> c(NewCondition());
   EXPECT_EQ(Identity(*c).rfind("PosixCondition@", 0), 0u);

   m->Lock();
   // A wait of 0 ms is a deadline of now: it times out at once and does not mean waiting for ever.
   EXPECT_EQ(c->TimedWait(m.get(), 0), ETIMEDOUT);
   long long start = NowMs();
   EXPECT_EQ(c->TimedWait(m.get(), 40), ETIMEDOUT);
   // One millisecond less than the 40 asked for is accepted as slack in the clock readings.
   EXPECT_GE(NowMs() - start, 39);
   // A timed-out wait has to take the mutex again before it returns, just like a signalled one.
   EXPECT_EQ(Catch<RuntimeException>([&] { m->CheckLock(); }), nullptr);
   m->Unlock();
}


TEST(VmaCondition, TimedWaitReturnsZeroWhenSignalled)
{
   std::unique_ptr<Mutex> m(NewMutex());
   std::unique_ptr<Condition> c(NewCondition());
   std::unique_ptr<Semaphore> holding(NewSemaphore(0));
   bool signalled = false;
   // Neither a signal nor a timeout gives -1, so a final 0 has to come from TimedWait. The last
   // call in the loop, which ends with signalled set, decides the value.
   int rc = -1;

   std::thread waiter([&] {
      m->Lock();
      holding->Post();
      while (!signalled) {
         rc = c->TimedWait(m.get(), 60000);
      }
      m->Unlock();
   });
   holding->Wait();
   m->Lock();
   signalled = true;
   c->Broadcast();
   m->Unlock();
   waiter.join();
   EXPECT_EQ(rc, 0);
}


TEST(VmaSemaphore, WaitBlocksUntilPost)
{
   std::unique_ptr<Semaphore> s(NewSemaphore(0));
   EXPECT_EQ(Identity(*s).rfind("PosixSemaphore@", 0), 0u);
   std::atomic<bool> passed(false);

   std::thread t([&] {
      s->Wait();
      passed = true;
   });
   // Gives the thread time to run past a Wait that fails to block. passed is atomic because it is
   // read while that thread is still running.
   Sleep(20);
   EXPECT_FALSE(passed);
   EXPECT_EQ(s->Post(), 0);
   t.join();
   EXPECT_TRUE(passed);

   // The initial count lets two Waits through without a Post.
   std::unique_ptr<Semaphore> two(NewSemaphore(2));
   EXPECT_EQ(two->Wait(), 0);
   EXPECT_EQ(two->Wait(), 0);
}


TEST(VmaThreadLocal, ValuesArePerThread)
{
   std::unique_ptr<_ThreadLocal> slot(NewThreadLocal());
   int mine = 1;
   int theirs = 2;
   // Starts out non-null, so a null afterwards can only have come from Get on the other thread.
   void *seenByOther = &mine;
   void *otherAfterSet = nullptr;

   EXPECT_EQ(slot->Get(), nullptr);
   slot->Set(&mine);
   std::thread([&] {
      seenByOther = slot->Get();
      slot->Set(&theirs);
      otherAfterSet = slot->Get();
   }).join();
   EXPECT_EQ(seenByOther, nullptr);
   EXPECT_EQ(otherAfterSet, &theirs);
   EXPECT_EQ(slot->Get(), &mine);
}


namespace {

/* Run waits for the starter's go, so StartThread must return first. */
class GatedThread : public Thread {
public:
   GatedThread() : go(NewSemaphore(0)), done(NewSemaphore(0)) {}
   void Run() override
   {
      go->Wait();
      ranOn = pthread_self();
      // Posted after ranOn is written, so whoever returns from done->Wait() reads the finished
      // value.
      done->Post();
   }

   std::unique_ptr<Semaphore> go;
   std::unique_ptr<Semaphore> done;
   pthread_t ranOn{};
};


/* Posts when the thread that touched it ends. */
struct ThreadEnd {
   Semaphore *ended = nullptr;
   // Destructors of thread_local objects run when their thread ends, so the Post arrives even if
   // Run is left midway. The null check covers a thread that never set ended.
   ~ThreadEnd()
   {
      if (ended != nullptr) {
         ended->Post();
      }
   }
};

thread_local ThreadEnd threadEnd;


class ExitingThread : public Thread {
public:
   ExitingThread() : ended(NewSemaphore(0)) {}
   void Run() override
   {
      // The first use creates this thread's own threadEnd and so arranges for its destructor.
      // Without it nothing would post, and the test's Wait would never return.
      threadEnd.ended = ended.get();
      ExitThread();
      // Reached only if ExitThread returns to its caller.
      afterExit = true;
   }

   std::unique_ptr<Semaphore> ended;
   std::atomic<bool> afterExit{false};
};

} // namespace


TEST(VmaThread, StartReturnsBeforeRunAndRunsElsewhere)
{
   GatedThread thread;
   ASSERT_TRUE(StartThread(&thread));
   thread.go->Post();
   thread.done->Wait();
   EXPECT_FALSE(pthread_equal(thread.ranOn, pthread_self()));
}


TEST(VmaThread, ExitThreadEndsTheThread)
{
   ExitingThread thread;
   ASSERT_TRUE(StartThread(&thread));
   thread.ended->Wait();
   EXPECT_FALSE(thread.afterExit);
}


TEST(VmaRefCount, CountsDownToZeroThenRefuses)
{
   RefCount count;
   // A new count starts at 1, standing for its creator, so the first Inc makes 2. Dec answers true
   // only on the step to zero.
   count.Inc();                 /* 2 */
   EXPECT_FALSE(count.Dec());   /* 1 */
   EXPECT_TRUE(count.Dec());    /* 0 */

   auto inc = Catch<RuntimeException>([&] { count.Inc(); });
   ASSERT_NE(inc, nullptr);
   EXPECT_STREQ(inc->GetMessage(), "RefCount::Inc");
   /* The mutex was released: the next call does not block. */
   auto dec = Catch<RuntimeException>([&] { count.Dec(); });
   ASSERT_NE(dec, nullptr);
   EXPECT_STREQ(dec->GetMessage(), "RefCount::Dec");
}


TEST(VmaRefCount, ReachesZeroExactlyOnceAcrossThreads)
{
   // The initial reference keeps the count at 1 or more while the threads run, because each thread
   // does its 1000 Inc calls before its 1000 Dec calls. No thread can see zero, and the Dec after
   // the joins has to.
   RefCount count;
   std::atomic<int> zeros(0);
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 1000; i++) {
            count.Inc();
         }
         for (int i = 0; i < 1000; i++) {
            if (count.Dec()) {
               zeros++;
            }
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   EXPECT_EQ(zeros, 0);
   EXPECT_TRUE(count.Dec());
}


TEST(VmaReadWriteLock, ReadersShareWritersExclude)
{
   ReadWriteLock lock;
   std::atomic<bool> writing(false);

   // Held until the writer has been checked. If readers excluded each other, the join below would
   // never return.
   lock.LockRead();
   std::thread([&] {
      lock.LockRead();   /* a second reader gets in at once */
      lock.UnlockRead();
   }).join();

   std::thread writer([&] {
      lock.LockWrite();
      writing = true;
      lock.UnlockWrite();
   });
   Sleep(20);
   EXPECT_FALSE(writing);
   // The read lock has to go before the join, since the writer can finish only after it gets in.
   lock.UnlockRead();
   writer.join();
   EXPECT_TRUE(writing);

   /* A held writer keeps a reader out until it leaves. */
   std::atomic<bool> reading(false);
   lock.LockWrite();
   std::thread reader([&] {
      lock.LockRead();
      reading = true;
      lock.UnlockRead();
   });
   Sleep(20);
   EXPECT_FALSE(reading);
   lock.UnlockWrite();
   reader.join();
   EXPECT_TRUE(reading);
}


TEST(VmaReadWriteLockDeathTest, UnlockWithoutHolderAborts)
{
   // In this style the child process runs the test binary anew up to the death statement instead
   // of going on from a bare fork, which matters in a program that uses threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The lock is built inside the statement, so it exists only in the child. The empty pattern
   // accepts whatever is printed; what counts is that the child dies.
   EXPECT_DEATH(
      {
         ReadWriteLock lock;
         lock.UnlockRead();
      },
      "");
   EXPECT_DEATH(
      {
         ReadWriteLock lock;
         lock.UnlockWrite();
      },
      "");
}
