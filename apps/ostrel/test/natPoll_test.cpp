/* natPoll_test.cpp --
 *    The poll set, the timers on a settable clock, loop turns, the signal
 *    self-pipe and the panic routine.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nat.h"
#include "natPoll.h"
#include "natTimer.h"
#include "natTestUtil.h"
#include "str.h"

namespace {

/* A polled record over one end of a pipe. */
struct TestObj {
   // ObjEvent and ObjDestroy cast the NatPollObject pointer straight back to TestObj, so this must
   // stay the first member.
   NatPollObject poll;
   // The other end of the pipe or socket pair. -1 means the test has closed it already, and
   // ObjDestroy then leaves it alone.
   int writeFd;
   int calls;
   short lastRevents;
   std::vector<std::string> *log;
   std::string name;
   TestObj *closeInCallback;   /* closed by this object's callback */
   TestObj *closeInDestroy;    /* closed by this object's destructor */
   TestObj *addInCallback;     /* registered by this object's callback */
};

// Counts and logs the call before it closes or adds anything, so the log shows the order in which
// events were served. It never reads from the descriptor, so a byte put there by NewObj keeps it
// readable on every later turn.
void
ObjEvent(NatPollObject *obj, struct pollfd *pfd)
{
   TestObj *t = reinterpret_cast<TestObj *>(obj);

   t->calls++;
   t->lastRevents = pfd->revents;
   if (t->log != NULL) {
      t->log->push_back("event " + t->name);
   }
   if (t->closeInCallback != NULL) {
      NatPoll_Close(&t->closeInCallback->poll);
   }
   // The object named here must come from NewObj, not AddObj, or it would be added to the set
   // twice.
   if (t->addInCallback != NULL) {
      NatPoll_Add(&t->addInCallback->poll);
      NatPoll_SetEvents(&t->addInCallback->poll, POLLIN);
   }
}

// Owns both descriptors and the TestObj itself. Once an object has been destroyed, by
// NatPoll_Destroy or by a reap, the test's pointer to it dangles, so anything needed later, such
// as a descriptor number, is copied out first.
void
ObjDestroy(NatPollObject *obj)
{
   TestObj *t = reinterpret_cast<TestObj *>(obj);

   if (t->log != NULL) {
      t->log->push_back("destroy " + t->name);
   }
   if (t->closeInDestroy != NULL) {
      NatPoll_Close(&t->closeInDestroy->poll);
   }
   if (obj->fd >= 0) {
      close(obj->fd);
   }
   if (t->writeFd >= 0) {
      close(t->writeFd);
   }
   delete t;
}


// Makes an object over a fresh pipe without registering it. Only a registered object is released
// by NatPoll_CloseAll in TearDown, so one made here has to be added at some point.
TestObj *
NewObj(const std::string &name, std::vector<std::string> *log = NULL,
       bool withData = false)
{
   // The parentheses matter: they zero the counters and the three pointers to other objects, which
   // the callbacks test against NULL.
   TestObj *t = new TestObj();
   int fds[2];

   if (pipe(fds) != 0) {
      abort();
   }
   NatPoll_InitObject(&t->poll, ObjEvent, ObjDestroy);
   t->poll.fd = fds[0];
   t->writeFd = fds[1];
   t->name = name;
   t->log = log;
   if (withData && write(fds[1], "x", 1) != 1) {
      abort();
   }
   return t;
}


// Registers the object as well. With events 0 it takes a slot but stays idle until
// NatPoll_SetEvents asks for something.
TestObj *
AddObj(const std::string &name, short events, std::vector<std::string> *log = NULL,
       bool withData = false)
{
   TestObj *t = NewObj(name, log, withData);

   EXPECT_EQ(0, NatPoll_Add(&t->poll));
   NatPoll_SetEvents(&t->poll, events);
   return t;
}


/* The settable clock of the tests. */
int64 fakeSec;
int fakeUsec;

int
FakeClock(int64 *sec, int *usec)
{
   *sec = fakeSec;
   *usec = fakeUsec;
   return 0;
}


// The fake clock moves only through this call. NatTimer_UpdateClock then carries the new value
// into NatTimer_Now, from which the tests compute their deadlines.
void
SetClock(int64 sec, int usec)
{
   fakeSec = sec;
   fakeUsec = usec;
   NatTimer_UpdateClock();
}


struct TestTimer {
   NatTimer timer;
   std::vector<std::string> *log;
   std::string name;
   int rearmTimes;   /* re-adds itself this often, due at once */
};

// Logs the timer's name, then perhaps puts the timer back. The count drops before the re-add, so
// rearmTimes = 2 gives three calls in all and then stops.
void
TimerFired(NatTimer *timer, void *data)
{
   TestTimer *t = static_cast<TestTimer *>(data);

   t->log->push_back(t->name);
   if (t->rearmTimes > 0) {
      t->rearmTimes--;
      // A whole second back is in the past whatever the microseconds are, so the timer is due
      // again at once.
      timer->sec = NatTimer_Now.sec - 1;
      NatTimer_Add(timer);
   }
}


// Gives each test a fake clock and an empty log. Timers belong to the fixture through timers_,
// while poll objects belong to the poll set, which frees them through ObjDestroy.
class NatPollTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The source has to be switched before SetClock, which reads the time back through it.
      natTimerClockSource = FakeClock;
      SetClock(1000000, 0);
   }

   void TearDown() override
   {
      // Objects still registered write to log_ while they are destroyed here. That works because
      // the fixture's members outlive TearDown.
      NatPoll_CloseAll();
      for (TestTimer *t : timers_) {
         // Many of these timers have already run or were cancelled by the test, so cancelling also
         // has to work on a timer that is not pending. It comes before the delete so that no
         // pending timer points to freed memory.
         NatTimer_Cancel(&t->timer);
         delete t;
      }
      // The source is a global, and the signal tests below count on real time.
      natTimerClockSource = NatTimer_GetTimeOfDay;
   }

   // The time is absolute and is stored as given, so the caller keeps usec below 1000000. The
   // fixture deletes the timer; tests may cancel it but must not free it.
   TestTimer *AddTimer(const std::string &name, int64 sec, int usec)
   {
      TestTimer *t = new TestTimer();

      t->log = &log_;
      t->name = name;
      NatTimer_Init(&t->timer, TimerFired, t);
      t->timer.sec = sec;
      t->timer.usec = usec;
      NatTimer_Add(&t->timer);
      timers_.push_back(t);
      return t;
   }

   std::vector<std::string> log_;
   std::vector<TestTimer *> timers_;
};


TEST_F(NatPollTest, GrowthKeepsSlots)
{
   std::vector<TestObj *> objs;

   for (int i = 0; i < 16; i++) {
      objs.push_back(AddObj("o" + std::to_string(i), POLLIN));
   }
   // Sixteen objects just fill the table; the seventeenth doubles it.
   EXPECT_EQ(16, natPollCapacity);
   objs.push_back(AddObj("o16", POLLIN));
   EXPECT_EQ(32, natPollCapacity);
   EXPECT_EQ(17, natPollCount);
   // natPollObjs and natPollFds are parallel arrays indexed by slot. After the growth each object
   // must still agree with both of them.
   for (int i = 0; i < 17; i++) {
      EXPECT_EQ(i, objs[i]->poll.slot);
      EXPECT_EQ(&objs[i]->poll, natPollObjs[i]);
      EXPECT_EQ(objs[i]->poll.fd, natPollFds[i].fd);
      EXPECT_EQ(POLLIN, natPollFds[i].events);
   }
}


TEST_F(NatPollTest, IdleObjectsStayOutOfPoll)
{
   // The idle objects hold data too, so they would be reported if their descriptors were polled
   // for input.
   TestObj *idle1 = AddObj("idle1", 0, NULL, true);
   TestObj *a = AddObj("a", POLLIN, NULL, true);
   TestObj *idle2 = AddObj("idle2", 0, NULL, true);
   TestObj *b = AddObj("b", POLLIN, NULL, true);

   // BuildSet moves the slots with requested events to the front and returns their number. Here
   // idle and active objects alternate, so at least one has to move, and its slot, object entry
   // and pollfd entry must move together.
   EXPECT_EQ(2, NatPoll_BuildSet());
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(i, natPollObjs[i]->slot);
      EXPECT_EQ(natPollObjs[i]->fd, natPollFds[i].fd);
      EXPECT_EQ(i < 2, natPollFds[i].events != 0);
   }
   Nat_LoopTurn();
   EXPECT_EQ(1, a->calls);
   EXPECT_EQ(1, b->calls);
   EXPECT_EQ(POLLIN, a->lastRevents);
   EXPECT_EQ(0, idle1->calls);
   EXPECT_EQ(0, idle2->calls);
   EXPECT_EQ(4, natPollCount);
   EXPECT_GE(idle1->poll.slot, 2);
   EXPECT_GE(idle2->poll.slot, 2);

   /* An idle object woken up is polled again. */
   NatPoll_SetEvents(&idle1->poll, POLLIN);
   Nat_LoopTurn();
   EXPECT_EQ(1, idle1->calls);
}


TEST_F(NatPollTest, ReadyMaskServesWithoutTheDescriptor)
{
   TestObj *t = AddObj("t", POLLIN);   /* its pipe holds nothing */

   // Set by hand to stand for input that is ready although poll() would not see it.
   // NatPoll_UpdateReady then works out queuedReady and the global count.
   t->poll.readyMask = POLLIN;
   NatPoll_UpdateReady(&t->poll);
   EXPECT_TRUE(t->poll.queuedReady);
   EXPECT_EQ(1, natPollQueuedReady);

   /* No timers pending: without the ready mask this turn would block. */
   testing::internal::CaptureStderr();
   Nat_LoopTurn();
   EXPECT_EQ("", testing::internal::GetCapturedStderr());
   EXPECT_EQ(1, t->calls);
   EXPECT_EQ(POLLIN, t->lastRevents);

   /* Requested events that miss the mask: no longer queued. */
   NatPoll_SetEvents(&t->poll, POLLOUT);
   // The mask still holds POLLIN, but POLLIN & POLLOUT is 0. Asking for POLLIN again below queues
   // the object without another call to NatPoll_UpdateReady.
   EXPECT_FALSE(t->poll.queuedReady);
   EXPECT_EQ(0, natPollQueuedReady);

   /* Destroying a queued object drops its count. */
   NatPoll_SetEvents(&t->poll, POLLIN);
   EXPECT_EQ(1, natPollQueuedReady);
   NatPoll_Close(&t->poll);
   NatPoll_ReapClosed();
   EXPECT_EQ(0, natPollQueuedReady);
}


TEST_F(NatPollTest, MissingEventsAreReported)
{
   TestObj *a = AddObj("a", POLLIN);
   AddObj("b", POLLIN);
   int polled = NatPoll_BuildSet();

   // No poll() runs here: the results are filled in by hand. Dispatch is told that 3 descriptors
   // are active but finds only the one of a, so 3 - 1 = 2 are reported missing.
   natPollFds[0].revents = 0;
   natPollFds[1].revents = 0;
   // The slot is looked up after BuildSet, which may reorder the objects.
   natPollFds[a->poll.slot].revents = POLLIN;
   testing::internal::CaptureStderr();
   NatPoll_Dispatch(3, polled);
   EXPECT_EQ("Poll error, 2 active fds were not found in array\n",
             testing::internal::GetCapturedStderr());
   EXPECT_EQ(1, a->calls);
}


TEST_F(NatPollTest, ClosedObjectsDieAfterThePass)
{
   // A reference to the fixture's log, not a local vector: a and late are destroyed in TearDown,
   // after this function has returned, and still write to it.
   std::vector<std::string> &log = log_;
   TestObj *a = AddObj("a", POLLIN, &log, true);
   TestObj *b = AddObj("b", POLLIN, &log, true);
   TestObj *late = NewObj("late", &log, true);

   a->closeInCallback = b;
   a->addInCallback = late;
   Nat_LoopTurn();
   /* b was closed first but still served; the object added during the
    * pass waits for the next turn. */
   std::vector<std::string> want = { "event a", "event b", "destroy b" };
   EXPECT_EQ(want, log);
   // Three objects were registered in the course of the turn and b is gone, which leaves a and
   // late.
   EXPECT_EQ(2, natPollCount);
   EXPECT_EQ(0, late->calls);

   log.clear();
   // Both pointers are cleared because a is served again in the next turn: b has been freed by
   // now, and late is already in the set.
   a->closeInCallback = NULL;
   a->addInCallback = NULL;
   Nat_LoopTurn();
   EXPECT_EQ(1, late->calls);
}


TEST_F(NatPollTest, DestroyFillsTheGapWithTheLastSlot)
{
   TestObj *a = AddObj("a", POLLIN);
   TestObj *b = AddObj("b", 0);
   TestObj *c = AddObj("c", POLLOUT);
   int fdC = c->poll.fd;

   NatPoll_Destroy(&a->poll);
   EXPECT_EQ(2, natPollCount);
   // c moves from slot 2 to slot 0 and takes its descriptor and events along; b in the middle
   // keeps slot 1. A stale slot number in c would make later calls change the wrong entry.
   EXPECT_EQ(0, c->poll.slot);
   EXPECT_EQ(&c->poll, natPollObjs[0]);
   EXPECT_EQ(fdC, natPollFds[0].fd);
   EXPECT_EQ(POLLOUT, natPollFds[0].events);
   EXPECT_EQ(1, b->poll.slot);
}


/* Turns hand each callback what poll() itself says of the descriptor,
 * idle slots report nothing (not even a hang-up), and a change of the
 * requested events counts from the next turn. */
TEST_F(NatPollTest, TurnsReportWhatPollReports)
{
   enum Kind { PIPE_READ, PIPE_WRITE, SOCKET };
   enum Peer { QUIET, DATA, GONE };
   struct Case {
      const char *label;
      Kind kind;
      Peer peer;
      short first;    /* requested events of the first turn */
      short second;   /* and of the second */
   } cases[] = {
      { "pipe with data", PIPE_READ, DATA, POLLIN, POLLIN },
      { "pipe writer gone", PIPE_READ, GONE, POLLIN, 0 },
      { "pipe writer gone, idle", PIPE_READ, GONE, 0, POLLIN },
      { "pipe reader gone", PIPE_WRITE, GONE, POLLOUT, POLLOUT },
      { "socket writable", SOCKET, QUIET, POLLOUT, POLLIN },
      { "socket both", SOCKET, DATA, POLLIN | POLLOUT, POLLOUT },
      { "socket peer gone", SOCKET, GONE, POLLIN | POLLOUT, POLLIN },
      { "socket quiet", SOCKET, QUIET, POLLIN, POLLIN },
   };
   TestObj *guard = AddObj("guard", POLLIN, NULL, true);  /* turns never wait */
   std::vector<TestObj *> objs;

   for (const Case &c : cases) {
      TestObj *t = NewObj(c.label);
      int fds[2];

      // The pipe from NewObj is closed before its numbers are overwritten, since ObjDestroy closes
      // only the two descriptors stored in the object.
      if (c.kind == SOCKET) {
         close(t->poll.fd);
         close(t->writeFd);
         ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
         t->poll.fd = fds[0];
         t->writeFd = fds[1];
      } else if (c.kind == PIPE_WRITE) {
         // Now the write end is polled and writeFd holds the read end, so GONE below closes the
         // reader.
         std::swap(t->poll.fd, t->writeFd);
      }
      if (c.peer == DATA) {
         ASSERT_EQ(1, write(t->writeFd, "x", 1));
      } else if (c.peer == GONE) {
         close(t->writeFd);
         t->writeFd = -1;
      }
      ASSERT_EQ(0, NatPoll_Add(&t->poll));
      objs.push_back(t);
   }
   signal(SIGPIPE, SIG_IGN);
   for (int turn = 0; turn < 2; turn++) {
      std::vector<short> want;

      for (size_t i = 0; i < objs.size(); i++) {
         short events = turn == 0 ? cases[i].first : cases[i].second;
         // A separate poll() with no wait gives the expected answer for each descriptor. Nothing
         // reads or writes between this and the loop turn, so both look at the same state.
         struct pollfd p = { objs[i]->poll.fd, events, 0 };

         NatPoll_SetEvents(&objs[i]->poll, events);
         objs[i]->calls = 0;
         objs[i]->lastRevents = 0;
         ASSERT_GE(poll(&p, 1, 0), 0);
         // poll() reports a hang-up even when no events are requested, but the set must not. For
         // "pipe writer gone, idle" the expected value in the first turn is therefore 0, and its
         // callback must not run.
         want.push_back(events != 0 ? p.revents : 0);
      }
      Nat_LoopTurn();
      for (size_t i = 0; i < objs.size(); i++) {
         EXPECT_EQ(want[i], objs[i]->lastRevents)
            << cases[i].label << ", turn " << turn;
         EXPECT_EQ(want[i] != 0 ? 1 : 0, objs[i]->calls)
            << cases[i].label << ", turn " << turn;
      }
   }
   EXPECT_EQ(2, guard->calls);

   /* With every slot idle, hung-up descriptors do not cut the wait short. */
   for (TestObj *t : objs) {
      NatPoll_SetEvents(&t->poll, 0);
   }
   NatPoll_SetEvents(&guard->poll, 0);
   // The fake clock stands at a whole second, so this is due 100 ms ahead. Since that clock does
   // not advance during the turn, it is the poll timeout that ends the wait, and the time is
   // measured with the real monotonic clock.
   AddTimer("wake", NatTimer_Now.sec, NatTimer_Now.usec + 100000);
   struct timespec t0, t1;
   clock_gettime(CLOCK_MONOTONIC, &t0);
   Nat_LoopTurn();
   clock_gettime(CLOCK_MONOTONIC, &t1);
   // Whole seconds and the signed nanosecond difference are added up: from 1.95 s to 2.05 s gives
   // 1000 - 900 = 100 ms. The limit of 90 leaves some room for rounding.
   EXPECT_GE((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000,
             90);
}


/* A descriptor number used again serves only its new owner, also while
 * a child process keeps the old file open, and also when that file's
 * descriptor was closed without the set being told. */
TEST_F(NatPollTest, ReusedDescriptorNumbersServeOnlyTheirNewOwner)
{
   TestObj *guard = AddObj("guard", POLLIN, NULL, true);
   TestObj *told = AddObj("told", POLLIN, NULL, true);
   TestObj *untold = AddObj("untold", POLLIN, NULL, true);
   int ctl[2];
   pid_t child;

   Nat_LoopTurn();
   ASSERT_EQ(1, told->calls);
   ASSERT_EQ(1, untold->calls);
   ASSERT_EQ(0, pipe(ctl));
   // The child inherits a copy of every descriptor, so the files stay open after the parent closes
   // its own. A registration tied to the open file instead of the number, as with epoll, could
   // then go on reporting the old file.
   child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      char c;

      /* Holds every file of the parent until the parent lets go. */
      close(ctl[1]);
      // Blocks until the parent closes the last write end. The child had to close its own copy
      // first, or end of file would never come. A failed read, for example one interrupted by a
      // signal, is tried again.
      while (read(ctl[0], &c, 1) < 0) {
      }
      // _exit skips the exit handlers and buffered output copied from the test process.
      _exit(0);
   }
   close(ctl[0]);

   /* Destroyed the ordinary way, then its number taken by a quiet pipe. */
   int toldFd = told->poll.fd;
   NatPoll_Destroy(&told->poll);
   TestObj *heir = AddObj("heir", POLLIN);
   // pipe() takes the lowest free numbers, read end first, so the heir gets the number just given
   // up. The rest of the test depends on this.
   EXPECT_EQ(toldFd, heir->poll.fd);

   /* Closed behind the set's back, then destroyed and its number reused. */
   int untoldFd = untold->poll.fd;
   close(untold->poll.fd);
   close(untold->writeFd);
   // With -1 in both fields ObjDestroy closes nothing; otherwise it would close these numbers a
   // second time.
   untold->poll.fd = -1;
   untold->writeFd = -1;
   NatPoll_Destroy(&untold->poll);
   TestObj *heir2 = AddObj("heir2", POLLIN);
   EXPECT_EQ(untoldFd, heir2->poll.fd);

   for (int i = 0; i < 3; i++) {
      Nat_LoopTurn();
   }
   // One call from the first turn and three from the loop. The byte in guard also keeps these
   // turns from waiting.
   EXPECT_EQ(4, guard->calls);
   EXPECT_EQ(0, heir->calls);
   EXPECT_EQ(0, heir2->calls);

   /* Data for the new owners reaches them. */
   ASSERT_EQ(1, write(heir->writeFd, "x", 1));
   ASSERT_EQ(1, write(heir2->writeFd, "x", 1));
   Nat_LoopTurn();
   EXPECT_EQ(1, heir->calls);
   EXPECT_EQ(1, heir2->calls);

   // This gives the child its end of file, and waitpid can then collect it.
   close(ctl[1]);
   ASSERT_EQ(child, waitpid(child, NULL, 0));
}


TEST_F(NatPollTest, CloseAllReachesObjectsClosedByDestructors)
{
   std::vector<std::string> &log = log_;
   TestObj *a = AddObj("a", POLLIN, &log);
   TestObj *b = AddObj("b", POLLIN, &log);
   TestObj *c = AddObj("c", POLLIN, &log);

   // a gets closed while c is being destroyed, that is, in the middle of the reap. The same
   // NatPoll_ReapClosed call must still find it.
   c->closeInDestroy = a;
   NatPoll_Close(&c->poll);
   NatPoll_Close(&c->poll);   /* a second close changes nothing */
   NatPoll_ReapClosed();
   std::vector<std::string> want = { "destroy c", "destroy a" };
   EXPECT_EQ(want, log);

   log.clear();
   b->closeInDestroy = NULL;
   // b was never closed, so NatPoll_CloseAll has to close it as well as destroy it.
   NatPoll_CloseAll();
   EXPECT_EQ(std::vector<std::string>{ "destroy b" }, log);
   EXPECT_EQ(0, natPollCount);
}


TEST_F(NatPollTest, EqualDeadlinesRunInOrderOfAdding)
{
   int64 now = NatTimer_Now.sec;

   AddTimer("later", now + 2, 0);
   AddTimer("first", now + 1, 0);
   AddTimer("second", now + 1, 0);
   // One microsecond before now + 1, so it runs ahead of the three equal timers although it was
   // added after two of them.
   AddTimer("early", now, 999999);
   AddTimer("third", now + 1, 0);

   // The clock now equals the deadline of three timers exactly, and that already counts as
   // expired.
   SetClock(now + 1, 0);
   NatTimer_RunExpired();
   std::vector<std::string> want = { "early", "first", "second", "third" };
   EXPECT_EQ(want, log_);
   SetClock(now + 2, 0);
   NatTimer_RunExpired();
   EXPECT_EQ("later", log_.back());
}


TEST_F(NatPollTest, NextTimeout)
{
   // With no timer pending the result is -1, which poll() takes as a wait without limit.
   EXPECT_EQ(-1, NatTimer_NextTimeout());

   // The distance is cut down to whole milliseconds, limited to 1000 and never negative for a
   // pending timer: 999999 us gives 999, 999 us gives 0, and 2.5 s gives 1000.
   struct { int64 sec; int usec; int want; } cases[] = {
      { 2, 500000, 1000 },
      { 1, 0, 1000 },
      { 0, 999999, 999 },
      { 0, 250000, 250 },
      { 0, 999, 0 },
      { 0, 0, 0 },
      { -1, 0, 0 },
   };
   int64 now = NatTimer_Now.sec;
   for (const auto &c : cases) {
      TestTimer *t = AddTimer("t", now + c.sec, c.usec);
      EXPECT_EQ(c.want, NatTimer_NextTimeout()) << c.sec << "." << c.usec;
      // Cancelled so that the next case sees only its own timer.
      NatTimer_Cancel(&t->timer);
      EXPECT_FALSE(NatTimer_IsPending(&t->timer));
   }
}


TEST_F(NatPollTest, ClockSetBackKeepsDistances)
{
   int64 now = NatTimer_Now.sec;

   AddTimer("in5", now + 5, 250000);
   // The timer had 5.25 s to go and must keep that distance, so its deadline becomes now - 3600 +
   // 5.75. Left at now + 5.25 it would come about an hour late.
   SetClock(now - 3600, 500000);          /* back by an hour (minus 0.5 s) */
   EXPECT_EQ(1000, NatTimer_NextTimeout());
   // Four seconds after the step, with 1.25 s still to go.
   SetClock(now - 3600 + 4, 500000);
   NatTimer_RunExpired();
   EXPECT_TRUE(log_.empty());
   SetClock(now - 3600 + 5, 750000);      /* 5.25 s after the original now */
   NatTimer_RunExpired();
   EXPECT_EQ(std::vector<std::string>{ "in5" }, log_);
}


TEST_F(NatPollTest, ClockSetForwardRunsEverything)
{
   int64 now = NatTimer_Now.sec;

   AddTimer("in5", now + 5, 0);
   AddTimer("in600", now + 600, 0);
   SetClock(now + 3600, 0);
   // A step forward is not made up for: both deadlines now lie in the past, and one turn runs them
   // in order of deadline.
   Nat_LoopTurn();
   std::vector<std::string> want = { "in5", "in600" };
   EXPECT_EQ(want, log_);
}


TEST_F(NatPollTest, TimerReaddedInThePastRunsInTheSameCall)
{
   TestTimer *t = AddTimer("again", NatTimer_Now.sec, 0);

   t->rearmTimes = 2;
   NatTimer_RunExpired();
   std::vector<std::string> want = { "again", "again", "again" };
   EXPECT_EQ(want, log_);
   EXPECT_FALSE(NatTimer_IsPending(&t->timer));
}


TEST_F(NatPollTest, FailingClockKeepsTheTime)
{
   NatTime before = NatTimer_Now;

   // The source reports failure and leaves its outputs unset, so NatTimer_UpdateClock must not use
   // them.
   natTimerClockSource = [](int64 *, int *) { return -1; };
   NatTimer_UpdateClock();
   EXPECT_EQ(before.sec, NatTimer_Now.sec);
   EXPECT_EQ(before.usec, NatTimer_Now.usec);
}


// EXPECT_EXIT runs its statement in a child process, so the handlers, natDebug and timers set
// there never reach the test process.
class NatSignalDeathTest : public ::testing::Test {
protected:
   /* Forked without re-running the test, so paths made here hold in the
    * child too; the test process has no other threads. */
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};


TEST_F(NatSignalDeathTest, QuitSignalsEndTheLoopWithZero)
{
   for (int sig : { SIGINT, SIGTERM, SIGHUP }) {
      // The leading ^ is taken off again below, where "noted" has to come first. Exit code 7 in
      // these tests means that the statement ran on past the point under test.
      std::string want = "^Exiting due to signal " + std::to_string(sig) + "\n$";
      EXPECT_EXIT(
         {
            natDebug = 1;
            NatSignal_Init();
            raise(sig);   /* only noted: the handler returns */
            fprintf(stderr, "noted\n");
            Nat_LoopTurn();
            _exit(7);
         },
         ::testing::ExitedWithCode(0), "^noted\n" + want.substr(1));
   }
   /* Without -D nothing is printed. */
   EXPECT_EXIT(
      {
         NatSignal_Init();
         raise(SIGTERM);
         Nat_LoopTurn();
         _exit(7);
      },
      ::testing::ExitedWithCode(0), "^$");
}


TEST_F(NatSignalDeathTest, UnexpectedSignalsEndWith123)
{
   nattest::TempDir dir;
   std::string sock = dir.File("ostrel.sock");

   for (int sig : { SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT, SIGTRAP }) {
      // Made anew for each signal, because the child is expected to remove it on its way out.
      nattest::WriteFile(sock, "");
      EXPECT_EXIT(
         {
            NatSignal_Init();
            NatSignal_KeepSocketPath(sock.c_str());
            raise(sig);
            _exit(7);
         },
         ::testing::ExitedWithCode(123),
         "^Caught unexpected signal " + std::to_string(sig) + "\nExiting.\n$");
      EXPECT_FALSE(nattest::FileExists(sock)) << sig;
   }
}


// Exit code 7 is the wanted result here: no signal ended the process and the loop turn returned.
// The timer bounds the wait to about 100 ms if the child's end does not interrupt it.
TEST_F(NatSignalDeathTest, IgnoredSignalsAndChildren)
{
   EXPECT_EXIT(
      {
         NatSignal_Init();
         raise(SIGPIPE);
         raise(SIGUSR1);
         raise(SIGUSR2);
         /* A child that ends interrupts the poll or not; either way the
          * turn says nothing. */
         NatTimer t;
         NatTimer_Init(&t, [](NatTimer *, void *) {}, NULL);
         NatTimer_UpdateClock();
         t.sec = NatTimer_Now.sec;
         t.usec = NatTimer_Now.usec + 100000;
         if (t.usec >= 1000000) {
            // For example, 950000 + 100000 = 1050000 us becomes one second more and 50000 us.
            t.sec++;
            t.usec -= 1000000;
         }
         NatTimer_Add(&t);
         pid_t pid = fork();
         if (pid == 0) {
            _exit(0);
         }
         Nat_LoopTurn();
         _exit(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}


TEST(NatPanicDeathTest, PanicTextAndCode)
{
   // This style runs the test binary again for the child instead of only forking. In the second
   // check "toolong" needs 8 bytes with its terminator, and small has 4.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(Nat_Panic("bad %d", 5), ::testing::ExitedWithCode(255),
               "^Halvex NAT Panic: bad 5\n$");
   /* The string functions end in the same routine. */
   EXPECT_EXIT(
      {
         char small[4];
         Str_Strcpy(small, "toolong", sizeof small);
      },
      ::testing::ExitedWithCode(255), "^Halvex NAT Panic: .*Buffer too small");
}

}  // namespace
