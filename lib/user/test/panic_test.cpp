/* panic_test.cpp --
 *    The panic path, run in child processes: standard error, the log with
 *    its backtrace, the user message, exit statuses, nested panics, two
 *    threads panicking at once, and the fixed assertion texts.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/syscall.h>

#include <atomic>
#include <regex>
#include <thread>

#include "childProcess.h"
#include "testLog.h"

#include "log.h"
#include "logInt.h"
#include "msg.h"
#include "panic.h"
#include "vm_assert.h"
#include "vthread.h"

namespace {

// Each test runs Panic or a failing assertion in a child process, since a panic ends its process,
// and the parent then checks the exit status, standard error and, where there is one, the log.
// Points inside a running panic are reached through a stdin whose reads call back into the test,
// or through a log clock that panics once armed. A panic that runs to its end gives status 255, a
// nested one on the same thread gives 1.
const char kResponse[] =
   "We will respond on the basis of your support entitlement.\n";

/* Replaces stdin by a stream whose reads call fn: the console post reads
 * stdin while it waits for Enter, which is inside the first panic. */
void
HookStdin(ssize_t (*fn)(void *, char *, size_t))
{
   cookie_io_functions_t io = { fn, NULL, NULL, NULL };
   stdin = fopencookie(NULL, "r", io);
}

TEST(Panic, FirstPanicReportsEverywhereAndKeepsTheLog)
{
   TempDir tmp;
   std::string out = tmp / "name";

   ChildResult r = RunInChild([&] {
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      LogSetClock(TestClock);
      Log_Init(NULL, "tarnwick.log.filename", "pevrel");
      // The log picks its own name inside the child, so the name reaches the parent through a
      // file. It is written before Panic, which does not return.
      WriteFile(out, Log_GetFileName());
      /* Clean-up at exit would remove a temporary log unless kept. */
      atexit([] { Log_RemoveFile(FALSE); });
      Panic("boom %d\n", 42);
   }, tmp.path());

   EXPECT_EQ(r.status, 255);
   std::string logName = ReadFile(out);
   // rfind with position 0 matches only at the start, so no other output may come before the
   // message.
   EXPECT_EQ(r.err.rfind("boom 42\n", 0), 0u) << r.err;
   EXPECT_NE(r.err.find(
                "\n\nHalvex Pevrel Error:\n"
                "Halvex Pevrel unrecoverable error: (tarnwick)\nboom 42\n"
                "A log file is available in \"" + logName + "\".  "
                "Please request support and include the contents of the log "
                "file.  \n"),
             std::string::npos) << r.err;
   EXPECT_NE(r.err.find(std::string(kResponse) +
                        "\nPress \"Enter\" to continue...\n"),
             std::string::npos) << r.err;

   std::string text = ReadFile(logName);
   ASSERT_FALSE(text.empty()) << "log file removed";
   EXPECT_NE(text.find(Prefixed("boom 42\nBacktrace:\n")), std::string::npos)
      << text;
   EXPECT_TRUE(std::regex_search(text, std::regex(
      "tarnwick\\| Backtrace\\[0\\] 0x[0-9a-f]{6,} eip 0x[0-9a-f]{6,} \n")))
      << text;
   EXPECT_NE(text.find("tarnwick| Msg_Post: Error\n"), std::string::npos);
   EXPECT_NE(text.find("tarnwick| [msg.log.error.unrecoverable] Halvex Pevrel "
                       "unrecoverable error: (tarnwick)\n"),
             std::string::npos) << text;
}

TEST(Panic, UserMessageNamesWhatThereIs)
{
   // LOG in files stands for the log path, which is new for each case. A core of NULL leaves the
   // core file out of the text, while an empty name still reports one, as "somewhere".
   struct Case {
      bool log;
      const char *core;       // NULL: no core file name
      bool pending;
      const char *files;      // text between the message and the request
      const char *request;
   } cases[] = {
      { false, NULL, false, "",
        "Please request support.  " },
      { true, NULL, true, "A log file is available in \"LOG\".  ",
        "Please request support and include the contents of the log file.  " },
      { false, "", false, "A core file is available somewhere.  ",
        "Please request support and include the contents of the core "
        "file.  " },
      { true, "/x/core.7", false,
        "A log file is available in \"LOG\".  "
        "A core file is available in \"/x/core.7\".  ",
        "Please request support and include the contents of the log file "
        "and core file.  " },
   };

   for (const Case &c : cases) {
      TempDir tmp;
      std::string logName = tmp / "x.log";

      ChildResult r = RunInChild([&] {
         if (c.log) {
            StartTestLog(logName);
         } else {
            // StartTestLog names the thread as well. Without a log it is done here, since the
            // expected text holds "(tarnwick)" in every case.
            VThread_Init(VTHREAD_UI_ID, "tarnwick");
         }
         if (c.core != NULL) {
            Panic_SetCoreDumpFileName(c.core);
         }
         if (c.pending) {
            Msg_Append(MSGID(msg.test.pending) "Earlier text.");
         }
         Panic("stop\n");
      }, tmp.path());

      EXPECT_EQ(r.status, 255);
      std::string files = std::regex_replace(c.files, std::regex("LOG"),
                                             logName);
      std::string expected = std::string(c.pending ? "Earlier text.\n" : "") +
         "Halvex Pevrel unrecoverable error: (tarnwick)\nstop\n" + files +
         c.request + "\n";
      // With the title in front of the search text, nothing may stand between the title and the
      // first expected line.
      EXPECT_NE(r.err.find("Halvex Pevrel Error:\n" + expected),
                std::string::npos) << r.err;
      EXPECT_NE(r.err.find(kResponse), std::string::npos);
   }
}

TEST(Panic, MessageIsCutAndNeverReusedAsFormat)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";
   std::string longText(2000, 'a');

   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Panic_SetPostMsg(FALSE);
      // The 2000 letters alone pass the limit, so everything after %s in the format is cut off.
      Panic("%s|100%%d %%s%%n|", longText.c_str());
   }, tmp.path());

   EXPECT_EQ(r.status, 255);
   /* 1023 characters reach stderr, nothing is posted. */
   EXPECT_EQ(r.err, std::string(1023, 'a'));
   std::string text = ReadFile(logName);
   // The cut text has no newline, so the backtrace heading continues the same log line and a
   // single prefix is expected.
   EXPECT_NE(text.find(Prefixed(std::string(1023, 'a') + "Backtrace:\n")),
             std::string::npos);

   ChildResult d = RunInChild([&] {
      StartTestLog(logName);
      Panic_SetPostMsg(FALSE);
      // A second formatting pass would take %d, %s and %n for conversions without arguments. The
      // text must come out unchanged.
      Panic("%s", "100%d %s%n done\n");
   }, tmp.path());
   EXPECT_EQ(d.status, 255);
   EXPECT_EQ(d.err, "100%d %s%n done\n");
   EXPECT_NE(ReadFile(logName).find(Prefixed("100%d %s%n done\n")),
             std::string::npos);
}

ssize_t
PanicOnRead(void *, char *, size_t)
{
   Panic("second\n");
}

// Set by the stdin hook and consumed by the clock, so the third panic starts at the first time
// read after arming.
std::atomic<bool> panicOnClock;

VmTimeType
PanicOnArmedClock(void)
{
   // exchange clears the flag before panicking, so a time read made by the third panic itself
   // returns normally.
   if (panicOnClock.exchange(false)) {
      Panic("third\n");
   }
   return kTestT0;
}

ssize_t
ArmClockAndPanicOnRead(void *, char *, size_t)
{
   panicOnClock = true;
   Panic("second\n");
}

TEST(Panic, PanicInsideThePanicEndsWithStatusOne)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";

   /* Second level: logged, then "Panic loop" on both. */
   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      HookStdin(PanicOnRead);
      Panic("first\n");
   }, tmp.path());
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err.rfind("first\n", 0), 0u) << r.err;
   // The tail is 7 characters for "second" and its newline plus 11 for "Panic loop" and its
   // newline, 18 in all, and nothing may follow it.
   EXPECT_EQ(r.err.substr(r.err.size() - 18), "second\nPanic loop\n") << r.err;
   std::string text = ReadFile(logName);
   EXPECT_NE(text.find(Prefixed("second\nPanic loop\n")), std::string::npos)
      << text;

   /* Third level, from inside the second one's log write: stderr only. */
   ChildResult t = RunInChild([&] {
      StartTestLog(logName);
      // Must come after StartTestLog, which installs TestClock.
      LogSetClock(PanicOnArmedClock);
      HookStdin(ArmClockAndPanicOnRead);
      Panic("first\n");
   }, tmp.path());
   EXPECT_EQ(t.status, 1);
   EXPECT_EQ(t.err.substr(t.err.size() - 24), "second\nthird\nPanic loop\n")
      << t.err;
   // Once only: the third level ends the process before the second can print its own.
   EXPECT_EQ(CountOf(t.err, "Panic loop\n"), 1u);
   text = ReadFile(logName);
   EXPECT_EQ(text.find("third"), std::string::npos);
   EXPECT_EQ(text.find("Panic loop"), std::string::npos);
}

std::atomic<long> otherTid;

/* Whether the thread sleeps in pause() (or its sigsuspend form). */
bool
ThreadIsParked(long tid)
{
   std::string s = ReadFile("/proc/self/task/" + std::to_string(tid) +
                            "/syscall");
   // The file begins with the number of the system call the thread is blocked in. The space after
   // it keeps 34 from matching 340, and a thread that is running shows no number at all.
   return s.rfind("34 ", 0) == 0 || s.rfind("130 ", 0) == 0;
}

ssize_t
OtherThreadPanicsOnRead(void *, char *, size_t)
{
   // Detached because the thread never returns from Panic, so a join would hang.
   std::thread([] {
      otherTid = syscall(SYS_gettid);
      Panic("from the other thread\n");
   }).detach();
   /* Wait (boundedly) until the other panic has parked its thread. */
   for (int i = 0; i < 3000; i++) {
      long tid = otherTid.load();
      if (tid != 0 && ThreadIsParked(tid)) {
         break;
      }
      usleep(10000);
   }
   // Zero bytes mean end of file, which ends the wait for Enter and lets the first panic finish.
   return 0;
}

// The main thread's panic is held at the Enter prompt while a second thread panics. The second one
// still prints its message, but it posts nothing and parks, so the status is that of the first.
TEST(Panic, TwoThreadsRunTheFirstPanicOnce)
{
   TempDir tmp;

   ChildResult r = RunInChild([&] {
      StartTestLog(tmp / "x.log");
      HookStdin(OtherThreadPanicsOnRead);
      Panic("from the main thread\n");
   }, tmp.path());

   EXPECT_EQ(r.status, 255);
   EXPECT_NE(r.err.find("from the other thread\n"), std::string::npos) << r.err;
   EXPECT_EQ(CountOf(r.err, "unrecoverable error"), 1u) << r.err;
   EXPECT_EQ(CountOf(r.err, "Panic loop"), 0u) << r.err;
}

TEST(Panic, FixedTextsNameSourcePathAndLine)
{
   // __LINE__ and the macro must stay on the same source line in each row, or the expected number
   // no longer matches the one the macro reports.
   struct Case {
      int line;
      std::function<void()> fail;
      const char *expected;   // with %d for the line
   };
   const char *kFile = "lib/user/test/panic_test.cpp";
   Case cases[] = {
      { __LINE__, [] { ASSERT_BUG(17, 1 == 2); }, "ASSERT %s:%d bugNr=17\n" },
      { __LINE__, [] { ASSERT(false); }, "ASSERT %s:%d bugNr=0\n" },
      { __LINE__, [] { NOT_IMPLEMENTED(); }, "NOT_IMPLEMENTED %s:%d\n" },
      { __LINE__, [] { NOT_REACHED(); }, "NOT_REACHED %s:%d\n" },
      { __LINE__, [] { PANIC(); }, "PANIC %s:%d\n" },
      { __LINE__, [] { ASSERT_MEM_ALLOC(NULL); }, "MEM_ALLOC %s:%d\n" },
      { __LINE__, [] { PANIC_MEM_FAILURE(); },
        "Unrecoverable memory allocation failure at %s:%d\n" },
   };

   for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
      TempDir tmp;
      char expected[256];
      snprintf(expected, sizeof expected, cases[i].expected, kFile,
               cases[i].line);
      ChildResult r = RunInChild([&] {
         Panic_SetPostMsg(FALSE);
         cases[i].fail();
      }, tmp.path());
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, expected);
   }
}

}  // namespace
