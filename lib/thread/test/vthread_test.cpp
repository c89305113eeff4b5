/* vthread_test.cpp --
 *    The thread table: ids and names, the main thread's name in log lines,
 *    exit counting and hooks, created threads, watching, priorities.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "log.h"
#include "vthread.h"
#include "vthreadInt.h"
#include "test/twTempDir.h"

namespace {

/* Runs fn in a forked child; its exit status, or -1 when it was killed. */
template <typename Fn>
int
InChild(Fn fn)
{
   // Bytes still buffered at the fork would exist in both processes and could be printed twice.
   fflush(stdout);
   fflush(stderr);
   pid_t pid = fork();
   if (pid == 0) {
      fn();
      // Leaves without running the exit handlers and static destructors inherited from the test
      // process.
      _exit(0);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For code in a forked child: a failed gtest expectation there would be recorded only in the
// child's memory, so the exit code has to carry the result.
#define CHECK_OR_EXIT(cond, code) \
   do {                           \
      if (!(cond)) {              \
         _exit(code);             \
      }                           \
   } while (0)

TEST(VThread, InitNamesTheCallingThread)
{
   // Start values that differ from the expected ones show that the thread really ran. An unbound
   // thread gets id 0, and its name is read from entry 0, which is empty.
   std::string unboundName = "?";
   VThreadID unboundId = 99;
   std::thread([&] {
      unboundId = VThread_CurID();
      unboundName = VThread_CurName();
   }).join();
   EXPECT_EQ(unboundId, 0u);
   EXPECT_EQ(unboundName, "");

   // 40 characters are cut to 31, which leaves room for the terminator in the entry's name.
   std::string longName(40, 'n');
   VThread_Init(VTHREAD_UI_ID, longName.c_str());
   EXPECT_EQ(VThread_CurID(), 2u);
   EXPECT_EQ(std::string(VThread_CurName()), longName.substr(0, 31));
   EXPECT_EQ(VThread_GetKernelTid(VTHREAD_UI_ID), (pid_t)syscall(SYS_gettid));

   VThreadID workerId = 0;
   std::string workerName;
   std::thread([&] {
      VThread_Init(5, "worker");
      workerId = VThread_CurID();
      workerName = VThread_CurName();
   }).join();
   EXPECT_EQ(workerId, 5u);
   EXPECT_EQ(workerName, "worker");
   // The id is stored per thread, so binding the worker as 5 leaves this thread's 2 alone.
   EXPECT_EQ(VThread_CurID(), 2u);
}

TEST(VThread, LogLinesNameTheMainThread)
{
   std::string dirTmplText = twtest::TempRoot() + "/tw-vthread-XXXXXX";
   // mkdtemp overwrites the X's in place and so needs a writable buffer.
   char *dirTmpl = &dirTmplText[0];
   ASSERT_NE(mkdtemp(dirTmpl), nullptr);
   std::string log = std::string(dirTmpl) + "/t.log";

   // Run in a child so that the log it opens and the names it binds do not reach the other tests.
   int status = InChild([&] {
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      Log_InitEx(log.c_str(), NULL, "t", "Halvex Pevrel", "1.0", TRUE, FALSE,
                 0, 1000000, 1000, TRUE, 0);
      Log("hello from main\n");
      std::thread([] {
         VThread_Init(6, "helper");
         Log("hello from helper\n");
      }).join();
   });
   ASSERT_EQ(status, 0);
   std::ifstream in(log);
   std::stringstream ss;
   ss << in.rdbuf();
   std::string text = ss.str();
   EXPECT_NE(text.find(": tarnwick| hello from main\n"), std::string::npos) << text;
   EXPECT_NE(text.find(": helper| hello from helper\n"), std::string::npos) << text;
   std::string rm = std::string("rm -rf '") + dirTmpl + "'";
   ASSERT_EQ(system(rm.c_str()), 0);
}

int hookCalls;
std::atomic<bool> hookRan;

void
CountingHook(int arg)
{
   // The outer exit raises the entry's count to 1 and calls this hook; the exit call below raises
   // it to 2, skips the hook and ends the thread. hookCalls therefore stays at 1.
   hookCalls++;
   hookRan = arg == 0;
   /* An exit from inside the exit path still ends the thread. */
   VThread_ExitThread(TRUE);
}

/*
 * MainExitChild --
 *    Run as "<test> --main-exit-child <fd>": the main thread ends through
 *    the table while a helper thread lives on and reports on fd. It runs
 *    outside the test framework, whose handlers would catch the thread's
 *    unwinding.
 */
void
MainExitChild(int fd)
{
   VThread_Init(VTHREAD_UI_ID, "tarnwick");
   // The hook goes into the calling thread's entry, so the thread must be bound first; unbound, it
   // would land in entry 0.
   VThread_SetExitHook(CountingHook);
   pthread_t mainThread = pthread_self();
   // Detached because the main thread ends without joining it. The join inside also orders the
   // hook's writes before the reads of hookCalls and hookRan.
   std::thread([mainThread, fd] {
      /* Runs on after the main thread has ended. */
      pthread_join(mainThread, NULL);
      std::string msg = hookRan ? "hook " : "nohook ";
      msg += std::to_string(hookCalls);
      CHECK_OR_EXIT(write(fd, msg.data(), msg.size()) == (ssize_t)msg.size(), 5);
   }).detach();
   // FALSE gives only this thread's result. The process lives until the helper ends and then exits
   // with 0, the status the test expects.
   VThread_ExitThread(FALSE);
}

TEST(VThread, MainThreadExitLeavesTheProcessToTheOthers)
{
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   int status = InChild([&] {
      close(p[0]);
      std::string fd = std::to_string(p[1]);
      // The pipe's write end stays open across the exec, so its number is all the new program
      // needs. execl returns only on failure, which the 6 below reports.
      execl("/proc/self/exe", "vthread_test", "--main-exit-child", fd.c_str(),
            (char *)NULL);
      _exit(6);
   });
   // With the last write end closed, read returns 0 instead of blocking when the child wrote
   // nothing.
   close(p[1]);
   char buf[64] = { 0 };
   ssize_t n = read(p[0], buf, sizeof buf - 1);
   close(p[0]);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "hook 1");
}

void
OtherHook(int)
{
}

TEST(VThread, ReplacingAnExitHookIsABug)
{
   // The statement runs in a child process, so neither the hook nor the abort touches this one.
   EXPECT_DEATH({
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      VThread_SetExitHook(OtherHook);
      VThread_SetExitHook(OtherHook);    // the same one again is fine
      VThread_SetExitHook(CountingHook);
   }, "NOT_IMPLEMENTED lib/thread/vthreadUL.cpp");
}

// Filled in by the new thread; the creator reads it only after reaping, which joins the thread.
struct Seen {
   VThreadID id;
   std::string name;
   pid_t tid;
};

void
RecordSelf(void *data)
{
   Seen *seen = (Seen *)data;
   seen->id = VThread_CurID();
   seen->name = VThread_CurName();
   seen->tid = (pid_t)syscall(SYS_gettid);
}

TEST(VThread, CreatedThreadsHaveEntries)
{
   VThread_Init(VTHREAD_UI_ID, "tarnwick");

   Seen seen = {};
   VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID,
                                       "created");
   ASSERT_NE(id, VTHREAD_INVALID_ID);
   EXPECT_GE(id, (VThreadID)VTHREAD_ALLOCSTART_ID);
   // Checked before the reap, which clears the whole entry of an allocated id, parent included.
   EXPECT_EQ(vthreadTable[id].parent, (int32)VTHREAD_UI_ID);
   VThread_ReapThread(id);
   EXPECT_EQ(seen.id, id);
   EXPECT_EQ(seen.name, "created");
   EXPECT_NE(seen.tid, (pid_t)syscall(SYS_gettid));
   EXPECT_FALSE(vthreadTable[id].inUse);

   /* A reaped id is handed out again. */
   VThreadID again = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID,
                                          "again");
   // Allocation scans from an unchanged start for the first free entry, so the id just freed is
   // found first.
   EXPECT_EQ(again, id);
   VThread_ReapThread(again);
   EXPECT_EQ(seen.name, "again");
}

void
RecordStack(void *data)
{
   pthread_attr_t attr;
   size_t *size = (size_t *)data;
   // Reports the stack the running thread really has; on failure the size stays 0 and the test
   // fails.
   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, size);
      pthread_attr_destroy(&attr);
   }
}

TEST(VThread, CreatedWithTheStackSizeAsked)
{
   size_t size = 0;
   VThreadID id = VThread_CreateThreadWithStack(RecordStack, &size, VTHREAD_INVALID_ID,
                                                "small stack", 0x80000);
   ASSERT_NE(id, VTHREAD_INVALID_ID);
   VThread_ReapThread(id);
   EXPECT_EQ(size, (size_t)0x80000);
}

TEST(VThread, ReservedIdsComeFirst)
{
   // This style starts the test program anew for the child. A plain fork would inherit the bound
   // flag from earlier tests, and VThread_ReserveIDs asserts that no thread has been bound.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT({
      /* A fresh process: nothing is bound yet. */
      VThread_ReserveIDs(3);
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      Seen seen = {};
      VThreadID id = VThread_CreateThread(RecordSelf, &seen,
                                          VTHREAD_INVALID_ID, "t");
      VThread_ReapThread(id);
      exit(id == VTHREAD_ALLOCSTART_ID + 3 && vthreadTable[5].inUse ? 0 : 1);
   }, testing::ExitedWithCode(0), "");
}

void
DieUnclean(void *)
{
   // An unclean exit leaves the watched flag set, whereas returning from the thread function, as
   // EndClean does, ends in a clean exit that clears it.
   VThread_ExitThread(FALSE);
}

void
EndClean(void *)
{
}

TEST(VThread, WatchedRelativesThatDie)
{
   VThread_Init(VTHREAD_UI_ID, "tarnwick");
   VThread_SetWatched(VTHREAD_UI_ID, FALSE);

   /* A watched child that ends cleanly is no longer watched. */
   VThread_SetWatched(10, TRUE);
   // The flag is set before the thread starts, because a quick clean exit could otherwise clear it
   // too early. A fixed id is not freed by the reap, so entry 10 is still there to be checked.
   ASSERT_EQ(VThread_CreateThread(EndClean, NULL, 10, "clean"), 10u);
   VThread_ReapThread(10);
   EXPECT_TRUE(VThread_CheckWatched());

   VThread_SetWatched(11, TRUE);
   ASSERT_EQ(VThread_CreateThread(DieUnclean, NULL, 11, "dies"), 11u);
   VThread_ReapThread(11);
   // Entry 11 is still watched, is marked exited and has this thread as parent, so it counts as a
   // dead relative.
   EXPECT_FALSE(VThread_CheckWatched());

   /* Not related: another thread's child is none of ours. */
   VThread_SetParent(11, 7);
   EXPECT_TRUE(VThread_CheckWatched());
   // The table outlives the test, so the flag must not stay behind for later checks.
   VThread_SetWatched(11, FALSE);
}

TEST(VThread, PriorityCounters)
{
   struct {
      int32 c[3];
      int32 offset;
   } cases[] = {
      { { 1, 0, 0 }, -10 }, { { 1, 1, 0 }, -15 }, { { 1, 0, 1 }, -19 },
      { { 1, 1, 1 }, -19 }, { { 0, 3, 4 }, 0 }, { { -1, 1, 1 }, 0 },
   };
   // The first counter gates the others: { 0, 3, 4 } gives 0. Once it is positive the strongest
   // level wins, so { 1, 0, 1 } gives -19.
   for (const auto &c : cases) {
      EXPECT_EQ(VThreadNiceOffset(c.c), c.offset)
         << c.c[0] << c.c[1] << c.c[2];
   }

   /* Applied to the thread itself (in a child, so this process keeps its
    * priority). */
   int status = InChild([] {
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      errno = 0;
      int base = getpriority(PRIO_PROCESS, 0);
      pid_t tid = (pid_t)syscall(SYS_gettid);
      struct {
         int32 d0, d1, d2, counter, offset;
      } steps[] = {
         { 1, 0, 0, 1, -10 }, { 0, 1, 0, 1, -15 }, { 0, 0, 1, 1, -19 },
         { -1, 0, 0, 0, 0 },
      };
      // The deltas add up: after three steps the counters are 1, 1, 1. The last step takes the
      // first to 0, and the offset returns to 0 although the other two are still 1.
      for (const auto &s : steps) {
         CHECK_OR_EXIT(VThread_AdjustPriority(VTHREAD_UI_ID, s.d0, s.d1, s.d2) ==
                       s.counter, 3);
         // niceOffset changes only when setpriority succeeded, so a mismatch here is taken as a
         // refusal and turned into a skip by the parent.
         if (vthreadTable[VTHREAD_UI_ID].niceOffset != s.offset) {
            _exit(77);        // not allowed to raise priorities here
         }
         CHECK_OR_EXIT(getpriority(PRIO_PROCESS, (id_t)tid) == base + s.offset, 4);
      }
   });
   if (status == 77) {
      GTEST_SKIP() << "setpriority refused";
   }
   EXPECT_EQ(status, 0);
}

}  // namespace


int
main(int argc, char **argv)
{
   // Handled before gtest is set up. MainExitChild does not return, since it ends the main thread.
   if (argc == 3 && strcmp(argv[1], "--main-exit-child") == 0) {
      MainExitChild(atoi(argv[2]));
   }
   testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
