/* pollDefault_test.cpp --
 *    The poll(2) implementation of the poll interface and its blocking
 *    loop.
 */
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commonState.h"
#include "pollGtk.h"

namespace {

// Drives the poll(2) loop through the public entry points, with callbacks that record what
// happened in variables passed as clientData. The state is set up once for the suite and its
// registration list is shared by the tests. Those variables live on the test's stack, so a test
// must remove its persistent registrations, and let its one-shot ones fire or remove them, before
// it returns.
class PollDefault : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      // Needs the common state created above, and returns early when the slot is already filled.
      Poll_InitDefault();
   }
};

void
Count(void *data)
{
   (*(int *)data)++;
}

void
SetFlag(void *data)
{
   *(Bool *)data = TRUE;
}

/* Turns the loop until *flag is set. */
void
RunUntil(Bool *flag)
{
   Poll_Loop(TRUE, flag, POLL_CS_MAIN);
}

struct OneShot {
   int fired = 0;
   // Starts TRUE, so the later check for FALSE passes only if the callback ran and its removal
   // found nothing.
   Bool removedInside = TRUE;
   Bool done = FALSE;
};

void
OneShotFire(void *data)
{
   OneShot *o = (OneShot *)data;
   o->fired++;
   // The loop unlinks a one-shot entry before calling its function, so this finds no match.
   o->removedInside = Poll_RemoveTimer(OneShotFire, o, FALSE);
   o->done = TRUE;
}

TEST_F(PollDefault, TimersOnceAndPeriodic)
{
   OneShot o;
   Poll_CallbackTimer(OneShotFire, &o, 1500, FALSE);
   RunUntil(&o.done);
   EXPECT_EQ(o.fired, 1);
   EXPECT_FALSE(o.removedInside);
   EXPECT_FALSE(Poll_RemoveTimer(OneShotFire, &o, FALSE));

   /* A periodic timer repeats until it is removed; flags must match. */
   int ticks = 0;
   Poll_CallbackTimer(Count, &ticks, 1000, TRUE);
   // With loop FALSE each call is a single turn that ends when the timer is due, after about 1 ms;
   // 100000 is only the upper bound.
   while (ticks < 3) {
      Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 100000);
   }
   // The timer was registered with POLL_FLAG_RTIME as well, so the periodic flag alone does not
   // match.
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &ticks));
   EXPECT_TRUE(Poll_RemoveTimer(Count, &ticks, TRUE));
   int seen = ticks;
   // Five periods of the removed timer: one that survived would raise the count.
   Poll_LoopTimeout(TRUE, NULL, POLL_CS_MAIN, 5000);
   EXPECT_EQ(ticks, seen);
}

TEST_F(PollDefault, MainLoopCallbacksAndNewestFirstRemoval)
{
   int once = 0, every = 0;
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &once, POLL_MAIN_LOOP, 0);
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &every, POLL_MAIN_LOOP, 0);
   for (int i = 0; i < 3; i++) {
      // A turn with limit 0 does not wait. The one-shot entry goes in the first turn, the periodic
      // one runs in all three.
      Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 0);
   }
   EXPECT_EQ(once, 1);
   EXPECT_EQ(every, 3);
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, Count, &every));

   /* Two equal registrations: one removal takes the newer one only. */
   int a = 0;
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &a, POLL_REALTIME, 1000000);
   Poll_AddCallback(POLL_CS_MAIN, 0, Count, &a, POLL_MAIN_LOOP, 0);
   // Type is not compared, so both entries match and the one nearest the list head goes. The
   // timer, due only after a second, stays for the next removal.
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &a));
   Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 0);
   EXPECT_EQ(a, 0);   /* the main-loop one was the newer */
   EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &a));
   EXPECT_FALSE(Poll_RemoveCallback(POLL_CS_MAIN, 0, Count, &a));
}

TEST_F(PollDefault, ClassSetSelectsWhatRuns)
{
   int n = 0;
   // Running tests for shared bits: 4 & 1 is 0, so the entry is skipped, while 4 & 6 is 4, so it
   // runs. Removal wants the exact value 4.
   Poll_AddCallback(0x00000004, POLL_FLAG_PERIODIC, Count, &n, POLL_MAIN_LOOP, 0);
   Poll_LoopTimeout(FALSE, NULL, 0x00000001, 0);
   EXPECT_EQ(n, 0);
   Poll_LoopTimeout(FALSE, NULL, 0x00000006, 0);
   EXPECT_EQ(n, 1);
   EXPECT_TRUE(Poll_RemoveCallback(0x00000004, POLL_FLAG_PERIODIC, Count, &n));
}

struct Reader {
   int fd;
   int fired = 0;
   char last = 0;
   Bool stop = FALSE;
};

void
ReadOne(void *data)
{
   Reader *r = (Reader *)data;
   ASSERT_EQ(read(r->fd, &r->last, 1), 1);
   // Each firing takes one byte, so the rest keeps the descriptor ready: "xyz" gives x, then y,
   // and z stays unread. Removing the entry from inside works because the loop releases its lock
   // and does not use the entry after the call.
   if (++r->fired == 2) {
      EXPECT_TRUE(Poll_RemoveCallback(POLL_CS_IPC, POLL_FLAG_PERIODIC | POLL_FLAG_READ,
                                      ReadOne, r));
      r->stop = TRUE;
   }
}

/* Data written by another process wakes a persistent watch until it
 * removes itself from inside. */
TEST_F(PollDefault, DeviceWatchAcrossProcesses)
{
   int sv[2], go[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   // Holds the child back until the parent has seen the watch stay quiet.
   ASSERT_EQ(pipe(go), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      char c;
      close(sv[0]);
      close(go[1]);
      if (read(go[0], &c, 1) != 1) {
         // _exit keeps the forked child from running the test program's exit handlers.
         _exit(2);
      }
      _exit(write(sv[1], "xyz", 3) == 3 ? 0 : 3);
   }
   close(sv[1]);
   close(go[0]);

   Reader r;
   r.fd = sv[0];
   Poll_AddCallback(POLL_CS_IPC, POLL_FLAG_PERIODIC | POLL_FLAG_READ, ReadOne, &r,
                    POLL_DEVICE, sv[0]);
   Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 1000);
   EXPECT_EQ(r.fired, 0);
   ASSERT_EQ(write(go[1], "g", 1), 1);
   Poll_Loop(TRUE, &r.stop, POLL_CS_IPC);
   EXPECT_EQ(r.fired, 2);
   EXPECT_EQ(r.last, 'y');

   /* One byte is still waiting, but the watch is gone. */
   Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 1000);
   EXPECT_EQ(r.fired, 2);

   /* Writable: a one-shot watch with flags 12 fires at once. */
   Bool writable = FALSE;
   Poll_AddCallback(POLL_CS_IPC, POLL_FLAG_READ | POLL_FLAG_WRITE, SetFlag, &writable,
                    POLL_DEVICE, sv[0]);
   Poll_Loop(TRUE, &writable, POLL_CS_IPC);
   EXPECT_TRUE(writable);

   int status = 0;
   // Status 0 means the child got the go byte and wrote all three bytes.
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   close(sv[0]);
   close(go[1]);
}

/* A registration from another thread wakes a loop that waits without
 * limit. */
TEST_F(PollDefault, OtherThreadWakesTheLoop)
{
   Bool done = FALSE;
   // Either order works: a registration made before the turn looks at the list cuts the wait to
   // zero, and a later one writes to the wake descriptor. The callback itself runs on the looping
   // thread.
   std::thread t([&done] {
      Poll_AddCallback(POLL_CS_MAIN, 0, SetFlag, &done, POLL_MAIN_LOOP, 0);
   });
   Poll_Loop(TRUE, &done, POLL_CS_MAIN);
   t.join();
   EXPECT_TRUE(done);
}

void
Nothing(void *)
{
}

TEST_F(PollDefault, FatalCases)
{
   // This style runs the test program anew for each death check, so the child goes through the
   // suite set-up itself.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(Poll_CallbackTimer(Nothing, NULL, -1, FALSE), "ASSERT .*bugNr=2430");
   // Type 0 is none of the three accepted types. The pattern also names the source file, which
   // proves that this implementation was the one reached.
   EXPECT_DEATH(Poll_AddCallback(POLL_CS_MAIN, 0, Nothing, NULL, 0, 0),
                "NOT_IMPLEMENTED lib/pollGtk/pollDefault.cpp:");
}

} // namespace
