/* pollGtk_test.cpp --
 *    Timers, descriptor watches and main-loop callbacks of the poll
 *    interface on a plain GLib main loop (no display).
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "commonState.h"
#include "pollGtk.h"
#include "pollGtkInt.h"

namespace {

// Exercises the GTK implementation by iterating GLib's default context by hand, because its own
// blocking loop entry is fatal. Registrations go in through the public calls, become GLib sources,
// and their callbacks run on the thread that iterates, recording results through clientData.
// RunUntil waits for one callback, and Drain gives ready sources a turn before a test claims that
// nothing fired. The state is shared by the whole suite and clientData points into test stack
// frames, so no registration may outlive its test.
class PollGtk : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      // Poll_InitGtk asserts that the common state exists, and keeps a poll state that is already
      // there.
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Poll_InitGtk();
   }
};

/* Turns the default loop until *flag is set. */
void
RunUntil(const bool *flag)
{
   while (!*flag) {
      // TRUE lets the iteration sleep until a source is ready. Something that will set the flag
      // must already be registered, or this waits forever. A plain bool is enough, as the callback
      // runs inside this call.
      g_main_context_iteration(NULL, TRUE);
   }
}

void
SetFlag(void *data)
{
   *(bool *)data = true;
}

/* Turns the loop until a fresh main-loop callback has run: everything that
 * was ready before it has had its turn. */
void
Drain()
{
   bool done = false;
   // This becomes a zero-delay timeout at the same default priority as the other registrations, so
   // it does not overtake a source that is already ready. The local flag may be used as clientData
   // because RunUntil returns only after the one-shot entry has fired and gone.
   Poll_AddCallback(POLL_CS_MAIN, 0, SetFlag, &done, POLL_MAIN_LOOP, 0);
   RunUntil(&done);
}

TEST_F(PollGtk, IntervalAndConditionMapping)
{
   struct {
      int32 us;
      // Integer division drops the remainder: 999 / 1000 is 0 and 1500 / 1000 is 1.
      guint ms;
   } intervals[] = {{0, 0}, {999, 0}, {1000, 1}, {1500, 1}, {100000, 100}};
   for (auto &c : intervals) {
      EXPECT_EQ(PollGtkIntervalMs(c.us), c.ms) << c.us;
   }

   // The first two rows ask for no direction and fall back to reading; the periodic flag does not
   // count as one. Exceptions are in every row.
   struct {
      PollFlags flags;
      uint32 cond;
   } conds[] = {
      {0, POLLGTK_INPUT_READ | POLLGTK_INPUT_EXCEPTION},
      {POLL_FLAG_PERIODIC, POLLGTK_INPUT_READ | POLLGTK_INPUT_EXCEPTION},
      {POLL_FLAG_READ, POLLGTK_INPUT_READ | POLLGTK_INPUT_EXCEPTION},
      {POLL_FLAG_WRITE, POLLGTK_INPUT_WRITE | POLLGTK_INPUT_EXCEPTION},
      {POLL_FLAG_READ | POLL_FLAG_WRITE,
       POLLGTK_INPUT_READ | POLLGTK_INPUT_WRITE | POLLGTK_INPUT_EXCEPTION},
   };
   for (auto &c : conds) {
      EXPECT_EQ(PollGtkInputCondition(c.flags), c.cond) << c.flags;
   }
   // Hang-up comes with reading and priority data with the exception bit, so the write-only
   // condition below has neither; errors come with both directions.
   EXPECT_EQ(PollGtkIOCondition(POLLGTK_INPUT_READ | POLLGTK_INPUT_EXCEPTION),
             G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_PRI);
   EXPECT_EQ(PollGtkIOCondition(POLLGTK_INPUT_WRITE), G_IO_OUT | G_IO_ERR);
}

struct OneShot {
   int fired = 0;
   // Starts true, so a false at the end shows that the callback ran and found itself unregistered.
   bool removedInside = true;
   bool reRegister = false;
};

void
OneShotFire(void *data)
{
   OneShot *o = (OneShot *)data;
   o->fired++;
   /* Already gone while its function runs. */
   o->removedInside = Poll_RemoveTimer(OneShotFire, o, FALSE);
   // The old entry is freed and the lock released before this function runs, so a new timer with
   // equal arguments is a separate entry. Clearing the flag first limits this to one repeat, two
   // firings in all.
   if (o->reRegister) {
      o->reRegister = false;
      Poll_CallbackTimer(OneShotFire, o, 1500, FALSE);
   }
}

TEST_F(PollGtk, OneShotTimerIsGoneBeforeItRuns)
{
   OneShot o;
   o.reRegister = true;
   Poll_CallbackTimer(OneShotFire, &o, 1500, FALSE);
   while (o.fired < 2) {
      g_main_context_iteration(NULL, TRUE);
   }
   EXPECT_FALSE(o.removedInside);
   EXPECT_FALSE(Poll_RemoveTimer(OneShotFire, &o, FALSE));

   /* Nothing left to fire. */
   bool late = false;
   // At 20 ms this timer lies far behind the 1 ms interval that 1500 us becomes, so a leftover one
   // would have fired by the time it is set.
   Poll_CallbackTimer(SetFlag, &late, 20000, FALSE);
   RunUntil(&late);
   EXPECT_EQ(o.fired, 2);
}

struct Periodic {
   int fired = 0;
   int stopAt = 3;
   bool removed = false;
};

void
PeriodicFire(void *data)
{
   Periodic *p = (Periodic *)data;
   // Equality makes the removal happen once. If the timer went on, fired would pass stopAt and the
   // test's last count would show it.
   if (++p->fired == p->stopAt) {
      // This removes the source being dispatched and frees its entry. TimerFire copied what it
      // needs beforehand, and its TRUE result does not bring a destroyed source back.
      p->removed = Poll_RemoveTimer(PeriodicFire, p, TRUE);
   }
}

TEST_F(PollGtk, PeriodicTimerRepeatsUntilRemovedFromItsOwnCallback)
{
   Periodic p;
   Poll_CallbackTimer(PeriodicFire, &p, 1000, TRUE);
   while (p.fired < p.stopAt) {
      g_main_context_iteration(NULL, TRUE);
   }
   EXPECT_TRUE(p.removed);

   bool late = false;
   // About twenty periods of the removed timer.
   Poll_CallbackTimer(SetFlag, &late, 20000, FALSE);
   RunUntil(&late);
   EXPECT_EQ(p.fired, p.stopAt);
   EXPECT_FALSE(Poll_RemoveTimer(PeriodicFire, &p, TRUE));
}

void
Count(void *data)
{
   (*(int *)data)++;
}

TEST_F(PollGtk, RemovalMatchesClassFlagsFunctionAndDataExactly)
{
   int n = 0;
   // 2000000000 us is about 33 minutes, so the timer cannot fire during the test, and the value
   // still fits in an int32.
   Poll_CallbackTimer(Count, &n, 2000000000, TRUE);   /* flags 3 */

   // Each failing call changes one part of the key: the flags, the class set, the function, the
   // data, and then the periodic flag through the timer helper. The entry must survive them all
   // for the exact match to succeed.
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &n));
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_IPC, 3, Count, &n));
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 3, SetFlag, &n));
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 3, Count, NULL));
   EXPECT_FALSE(Poll_RemoveTimer(Count, &n, FALSE));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, 3, Count, &n));
   EXPECT_FALSE(Poll_RemoveTimer(Count, &n, TRUE));

   /* Unknown bits are kept and compared. */
   Poll_AddCallback(POLL_CS_VMAPI, 0x40 | POLL_FLAG_PERIODIC, Count, &n, POLL_MAIN_LOOP, 0);
   // The entry's flags are 0x40 plus the periodic bit, so leaving out 0x40 is a mismatch although
   // TimerFire looks only at the periodic bit.
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_VMAPI, POLL_FLAG_PERIODIC, Count, &n));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_VMAPI, 0x40 | POLL_FLAG_PERIODIC, Count, &n));
}

TEST_F(PollGtk, EqualRegistrationsLoseTheNewestFirst)
{
   int n = 0;
   /* Older: a timer far in the future. Newer: a main-loop callback with
    * the same class set, flags, function and data. */
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &n, POLL_REALTIME, 2000000000);
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &n, POLL_MAIN_LOOP, 0);

   // The type is not part of the match, so both entries qualify; the search starts at the newest.
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &n));
   // Gives the main-loop callback its turn if it were still registered; without this, n would be 0
   // either way.
   Drain();
   EXPECT_EQ(n, 0);   /* the main-loop one was taken */
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &n));
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &n));
}

TEST_F(PollGtk, MainLoopCallbackOnceOrRepeated)
{
   int once = 0, repeated = 0;
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &once, POLL_MAIN_LOOP, 0);
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &repeated, POLL_MAIN_LOOP, 0);
   // Five rounds give the one-shot entry several chances to run again, which the count of 1 rules
   // out.
   while (repeated < 5) {
      g_main_context_iteration(NULL, TRUE);
   }
   EXPECT_EQ(once, 1);
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &once));
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &repeated));
}

/* One pass: a ready callback runs in it; with nothing ready it ends at
 * its limit (bounds loose, the machine may be busy). */
TEST_F(PollGtk, OnePassRunsWhatIsReadyOrEndsAtItsLimit)
{
   Drain();
   int once = 0;
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &once, POLL_MAIN_LOOP, 0);
   // One pass is one context iteration and need not be the one that runs the callback, so several
   // are allowed, with a bound so that a failure ends. The class set differs from the
   // registration's on purpose: a GTK pass ignores it.
   for (int i = 0; i < 100 && once == 0; i++) {
      Poll_LoopPass(POLL_CS_VMAPI, 1000000);
   }
   EXPECT_EQ(once, 1);

   gint64 start = g_get_monotonic_time();
   // Nothing is ready, so the pass sleeps until its own limit source fires, after (50000 + 999) /
   // 1000 = 50 ms. The lower bound of 40 ms leaves room for timer granularity.
   Poll_LoopPass(POLL_CS_VMAPI, 50000);
   gint64 spent = g_get_monotonic_time() - start;
   EXPECT_GE(spent, 40000);
   EXPECT_LT(spent, 5000000);

   /* While another thread owns the context, a pass stays within its limit. */
   std::atomic<bool> owned(false), release(false);
   // While this thread owns the context, acquiring it elsewhere fails and the pass takes its
   // napping path: the smaller of 10000 and 5000 us, so 5 ms here.
   std::thread owner([&] {
      g_main_context_acquire(g_main_context_default());
      owned = true;
      while (!release) {
         g_usleep(1000);
      }
      g_main_context_release(g_main_context_default());
   });
   // Without this wait the pass below could acquire the context itself and miss the napping path.
   while (!owned) {
      g_usleep(1000);
   }
   start = g_get_monotonic_time();
   Poll_LoopPass(POLL_CS_VMAPI, 5000);
   EXPECT_LT(g_get_monotonic_time() - start, 5000000);
   // Must come before the join, as the owner leaves its loop only on this flag.
   release = true;
   owner.join();
}

struct Reader {
   int fd;
   int fired = 0;
   char last = 0;
};

void
ReadOne(void *data)
{
   Reader *r = (Reader *)data;
   r->fired++;
   ASSERT_EQ(read(r->fd, &r->last, 1), 1);
}

TEST_F(PollGtk, DeviceWatchWaitsForDataFromAnotherProcess)
{
   int p[2], go[2];
   ASSERT_EQ(pipe(p), 0);
   // The second pipe holds the child's write back until the quiet check is done.
   ASSERT_EQ(pipe(go), 0);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      char c;
      close(p[0]);
      close(go[1]);
      if (read(go[0], &c, 1) != 1) {
         _exit(2);
      }
      // Two bytes, so that one is left over after the single read of the one-shot watch.
      _exit(write(p[1], "xy", 2) == 2 ? 0 : 3);
   }
   close(p[1]);
   close(go[0]);

   Reader r;
   r.fd = p[0];
   // Flags 0 ask for no direction and no repeat, which makes this a one-shot read watch.
   Poll_AddCallback(POLL_CS_IPC, 0, ReadOne, &r, POLL_DEVICE, p[0]);

   /* No data yet: the watch stays quiet. */
   Drain();
   EXPECT_EQ(r.fired, 0);

   ASSERT_EQ(write(go[1], "g", 1), 1);
   while (r.fired == 0) {
      g_main_context_iteration(NULL, TRUE);
   }
   EXPECT_EQ(r.last, 'x');
   /* A one-shot watch is gone although a byte is still waiting. */
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_IPC, 0, ReadOne, &r));
   // The unread 'y' keeps the pipe readable, so a watch that was still there would fire here.
   Drain();
   EXPECT_EQ(r.fired, 1);

   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   close(p[0]);
   close(go[1]);
}

struct Persistent {
   int fd;
   int fired = 0;
};

void
ReadAndStop(void *data)
{
   Persistent *s = (Persistent *)data;
   char c;
   ASSERT_EQ(read(s->fd, &c, 1), 1);
   // The third of five bytes ends the watch. The pipe stays readable, so only the removal can stop
   // further firings.
   if (++s->fired == 3) {
      EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_IPC, POLL_FLAG_PERIODIC | POLL_FLAG_READ,
                                      ReadAndStop, s));
   }
}

TEST_F(PollGtk, PersistentWatchFiresUntilRemovedFromInside)
{
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   ASSERT_EQ(write(p[1], "abcde", 5), 5);

   Persistent s;
   s.fd = p[0];
   Poll_AddCallback(POLL_CS_IPC, POLL_FLAG_PERIODIC | POLL_FLAG_READ, ReadAndStop, &s,
                    POLL_DEVICE, p[0]);
   while (s.fired < 3) {
      g_main_context_iteration(NULL, TRUE);
   }
   Drain();
   EXPECT_EQ(s.fired, 3);   /* two bytes left unread */
   // Closed only now that the watch is gone, so no GLib source is left polling a closed
   // descriptor.
   close(p[0]);
   close(p[1]);
}

TEST_F(PollGtk, ReadWriteWatchFiresForWritability)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

   int readOnly = 0, readWrite = 0;
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_READ, Count, &readOnly, POLL_DEVICE, sv[0]);
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_READ | POLL_FLAG_WRITE, Count, &readWrite,
                    POLL_DEVICE, sv[0]);
   // A fresh socket pair has buffer space but no data, so sv[0] is writable and not readable: only
   // the watch that also asks for writing fires.
   while (readWrite == 0) {
      g_main_context_iteration(NULL, TRUE);
   }
   Drain();
   EXPECT_EQ(readOnly, 0);
   // Succeeds because this one-shot watch never fired. It has to go before the descriptor is
   // closed.
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_READ, Count, &readOnly));
   close(sv[0]);
   close(sv[1]);
}

struct Cross {
   std::atomic<int> fired{0};
   std::thread::id ranOn;
};

void
CrossFire(void *data)
{
   Cross *c = (Cross *)data;
   // Stored before the count goes up, so a reader that sees fired change also sees the thread id.
   c->ranOn = std::this_thread::get_id();
   c->fired++;
}

TEST_F(PollGtk, OtherThreadsRegisterAndRemove)
{
   Cross c;
   int never = 0;
   // The worker only changes the registrations. Their sources sit on the default context, so the
   // callback runs on the test thread, which iterates it.
   std::thread worker([&] {
      Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_RTIME, Count, &never, POLL_REALTIME,
                       2000000000);
      Poll_AddCallback(POLL_CS_MAIN, 0, CrossFire, &c, POLL_MAIN_LOOP, 0);
      EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_RTIME, Count, &never));
   });
   worker.join();
   while (c.fired == 0) {
      g_main_context_iteration(NULL, TRUE);
   }
   EXPECT_EQ(c.ranOn, std::this_thread::get_id());
   EXPECT_EQ(never, 0);
}

void
Nothing(void *)
{
}

TEST_F(PollGtk, FatalCases)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(Poll_CallbackTimer(Nothing, NULL, -1, FALSE), "ASSERT .*bugNr=2430");
   // Type 0 falls to the default branch of the switch on the type.
   EXPECT_DEATH(Poll_AddCallback(POLL_CS_MAIN, 0, Nothing, NULL, 0, 0),
                "NOT_IMPLEMENTED lib/pollGtk/pollGtk.cpp:");
   // Both loop calls reach the same table entry, which refuses whatever its arguments, even for a
   // single turn.
   EXPECT_DEATH(Poll_Loop(TRUE, NULL, POLL_CS_MAIN), "NOT_IMPLEMENTED");
   EXPECT_DEATH(Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 1000), "NOT_IMPLEMENTED");
}

/* Without the poll state every registration is fatal. */
TEST(PollGtkNoState, AddPanics)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The statement runs in a child process, so destroying the common state there leaves this
   // process's state alone. The new common state has an empty poll slot, and the assertion in
   // PollGetImpl stops the call before any implementation is reached.
   EXPECT_DEATH(
      {
         CommonState_Destroy();
         CommonState_Create();
         Poll_AddCallback(POLL_CS_MAIN, 0, Nothing, NULL, POLL_MAIN_LOOP, 0);
      },
      "ASSERT .*bugNr=5315");
}

} // namespace
