/* timer_test.cpp --
 *    The timer service: order, ids, cancelling, restarting, exceptions
 *    and pooled firing.
 */
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vma/Dispatcher.h"
#include "vma/Exceptions.h"
#include "vma/TimeLib.h"
#include "vma/Timer.h"
#include "logCapture.h"

using namespace vma;
using namespace vma::TimeLib;

namespace {

/* Collects the names of fired timers; tests wait for a count. */
class Record {
public:
   void Add(const std::string &name)
   {
      std::lock_guard<std::mutex> hold(lock);
      names.push_back(name);
      changed.notify_all();
   }
   std::vector<std::string> WaitFor(size_t count)
   {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return names.size() >= count; });
      // The copy is made under the lock and may hold more than count names if further timers have
      // fired by then.
      return names;
   }

private:
   std::mutex lock;
   std::condition_variable changed;
   std::vector<std::string> names;
};

class NamedTimer : public Timer {
public:
   NamedTimer(Record &r, const char *n) : record(r), name(n) {}
   void Fire() override { record.Add(name); }

   Record &record;
   std::string name;
};


void
CheckFirstIds()
{
   Init(nullptr);
   Record record;
   NamedTimer a(record, "a");
   NamedTimer b(record, "b");
   // The long delay keeps both timers pending, so each CancelTimer has something to remove and
   // answers true.
   int64_t first = a.Start(3600000, false);
   int64_t second = b.Start(3600000, false);
   bool ok = first == 1000 && second == 1001 && CancelTimer(first) && CancelTimer(second);
   // Ends the process at once, without running destructors or exit handlers, and carries the
   // result to the parent as the exit code.
   _exit(ok ? 0 : 1);
}


TEST(TimerTest, FirstIdsAfterInit)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   /* A fresh process, so that no earlier start took an id. */
   EXPECT_EXIT(CheckFirstIds(), ::testing::ExitedWithCode(0), "");
}


class GateTimer : public Timer {
public:
   explicit GateTimer(Record &r) : record(r) {}
   void Fire() override
   {
      // Recorded before blocking, so WaitFor(1) in the test returns only once the timer thread is
      // inside Fire. While it is held there, no other unpooled timer can fire.
      record.Add("gate");
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return open; });
   }
   void Open()
   {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
      changed.notify_all();
   }

   Record &record;
   std::mutex lock;
   std::condition_variable changed;
   bool open = false;
};


TEST(TimerTest, EqualDueTimesFireInReverseStartOrder)
{
   Init(nullptr);
   Record record;
   GateTimer gate(record);
   NamedTimer a(record, "a"), b(record, "b"), c(record, "c"), late(record, "late");
   /* Hold the timer thread in Fire so that all four are due together. */
   gate.Start(0, false);
   record.WaitFor(1);
   // StartAt takes an absolute time, and 1 and 2 both lie in the past, so all four are due when
   // the gate opens. late fires last by its later time although it was started first; the three
   // equal times come out as c, b, a.
   late.StartAt(2, false);
   a.StartAt(1, false);
   b.StartAt(1, false);
   c.StartAt(1, false);
   gate.Open();
   std::vector<std::string> got = record.WaitFor(5);
   EXPECT_EQ((std::vector<std::string>{"gate", "c", "b", "a", "late"}), got);
}


TEST(TimerTest, PastAndZeroDelayFireAndCancelRemovesPending)
{
   Init(nullptr);
   Record record;
   NamedTimer never(record, "never"), past(record, "past"), now(record, "now");
   int64_t id = never.Start(3600000, false);
   EXPECT_TRUE(CancelTimer(id));
   // CancelTimer answers true only if it removed a pending timer, so a second cancel and an id
   // that was never given out both yield false.
   EXPECT_FALSE(CancelTimer(id));
   EXPECT_FALSE(CancelTimer(-5));
   past.StartAt(1, false);
   record.WaitFor(1);
   // Started only after "past" has been recorded, which fixes the order of the two names.
   now.Start(0, false);
   EXPECT_EQ((std::vector<std::string>{"past", "now"}), record.WaitFor(2));
}


/* Restarts itself from Fire; the third firing throws, and a cancel
 * during Fire finds nothing pending. */
class Repeating : public Timer {
public:
   explicit Repeating(Record &r) : record(r) {}
   void Fire() override
   {
      fired++;
      // A timer is no longer pending while its Fire runs. This has to be asked before the Start
      // below, which makes it pending again.
      cancelledWhileFiring = cancelledWhileFiring || CancelTimer(GetId());
      // The third firing throws before it reaches Start, so the chain ends and nothing stays
      // pending for r when the test returns.
      if (fired == 3) {
         record.Add("threw");
         throw new RuntimeException("tick failed");
      }
      // Restarting before recording does not mix up the order: the same timer thread runs the next
      // firing, after this Fire has returned.
      Start(1, false);
      record.Add("tick");
   }

   Record &record;
   std::atomic<int> fired{0};
   bool cancelledWhileFiring = false;
};


TEST(TimerTest, RestartFromFireAndExceptionsAreLogged)
{
   vmatest::LogCapture::Get().Clear();
   Init(nullptr);
   Record record;
   Repeating r(record);
   NamedTimer after(record, "after");
   r.Start(0, false);
   record.WaitFor(3);
   // Its firing shows that the timer thread outlived the exception. The thread has also dealt with
   // the throwing timer by then, so the log can be checked.
   after.Start(0, false);
   EXPECT_EQ((std::vector<std::string>{"tick", "tick", "threw", "after"}), record.WaitFor(4));
   EXPECT_FALSE(r.cancelledWhileFiring);
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Unhandled timer exception: tick failed"));
}


class PooledTimer : public Timer {
public:
   explicit PooledTimer(Record &r) : record(r) {}
   void Fire() override
   {
      record.Add("pooled");
      throw new RuntimeException("pool tick");
   }
   Record &record;
};


TEST(TimerTest, PooledTimerRunsOnDispatcherPool)
{
   vmatest::LogCapture::Get().Clear();
   IO::Dispatcher *dispatcher = IO::NewDispatcher();
   // Run occupies its thread until Shutdown, so it gets one of its own.
   std::thread loop([&] { dispatcher->Run(); });
   Init(dispatcher);
   Record record;
   PooledTimer t(record);
   // The second argument asks for pooled firing; the tests above pass false and fire on the timer
   // thread. The two paths log different texts for an escaped exception.
   t.Start(0, true);
   record.WaitFor(1);
   dispatcher->Shutdown();
   loop.join();
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Unhandled exception in timer: pool tick"));
   // Takes the dispatcher away from the timer service before it is deleted, so that no later timer
   // is handed to a destroyed object.
   Init(nullptr);
   delete dispatcher;
}

} // namespace
