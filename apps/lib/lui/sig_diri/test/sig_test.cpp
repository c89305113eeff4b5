/* sig_test.cpp --
 *    The signal module in child processes on a plain GLib loop: the table
 *    of installed actions, serial and immediate callbacks, the quit
 *    signals' default effect and the fatal path with its core-dump child.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <thread>
#include <regex>
#include <sstream>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "sig.h"
#include "sigInt.h"

#include "commonState.h"
#include "log.h"
#include "panic.h"
#include "pollGtk.h"
#include "preference.h"
#include "vthread.h"
#include "test/twTempDir.h"

namespace {

// Owned by the parent process. Children leave through _exit, which runs no destructors, so a
// forked copy of this object does not remove the directory before the parent has read the log in
// it.
class TempDir {
public:
   TempDir() {
      // mkdtemp writes the final name over the six X characters in place, so it needs writable
      // storage. buf points into bufText and is valid only as long as that string.
      std::string bufText = twtest::TempRoot() + "/tw-sig-XXXXXX";
      char *buf = &bufText[0];
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
   }
   ~TempDir() {
      std::string cmd = "rm -rf '" + path_ + "'";
      // A failed removal is only reported. It does not change the result of the test that is
      // ending.
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "cannot remove %s\n", path_.c_str());
      }
   }
   std::string operator/(const std::string &name) const {
      return path_ + "/" + name;
   }
   const std::string &path() const { return path_; }
private:
   std::string path_;
};

// A file that cannot be opened reads as an empty string, so WaitForLog can poll a log that does
// not exist yet.
std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t
CountOf(const std::string &hay, const std::string &needle)
{
   size_t n = 0;
   for (size_t p = hay.find(needle); p != std::string::npos;
        p = hay.find(needle, p + 1)) {
      n++;
   }
   return n;
}

// What is left of a finished child. The pid is kept after the child has been reaped because tests
// compare it with the number in the log line. The status has to be read through the W* macros.
struct Child {
   pid_t pid = -1;
   int status = 0;   // raw wait status
   std::string err;
};

/* A check inside a child: reports on stderr and exits with 3. */
#define CHILD_CHECK(cond)                                                  \
   do {                                                                    \
      if (!(cond)) {                                                       \
         fprintf(stderr, "CHILD_CHECK failed: %s at %s:%d\n", #cond,        \
                 __FILE__, __LINE__);                                      \
         _exit(3);                                                         \
      }                                                                    \
   } while (0)

/* Starts the log on path and names the main thread, as start-up does. */
void
StartLog(const std::string &path)
{
   // Called only inside children, after the fork, so each one opens its own log and the test
   // runner keeps no log state.
   VThread_Init(VTHREAD_UI_ID, "tarnwick");
   Log_InitEx(path.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0.3", TRUE,
              FALSE, 3, 1000000, 1000, TRUE, 0);
   Log_SetQuiet(FALSE);
}

/* Runs fn in a child with stderr captured and no core files; a child that
 * returns from fn exits with 0. A stopped child is continued, and its
 * stops are counted in *stops. */
Child
RunChild(const std::function<void()> &fn, int *stops = NULL)
{
   int errPipe[2];
   Child c;

   // Text still buffered here would be copied into the child by fork and could be written a second
   // time from there.
   fflush(stdout);
   fflush(stderr);
   if (pipe(errPipe) != 0) {
      abort();
   }
   c.pid = fork();
   if (c.pid == 0) {
      /* A group of its own whose parent is outside it: the kernel drops
       * stop signals sent to an orphaned group, as a background CI job is. */
      setpgid(0, 0);
      // Descriptor 2 is inherited by whatever the child forks, so its descendants' messages are
      // captured too. The original ends are closed because the parent's read loop ends only when
      // no write end is left open.
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      close(errPipe[1]);
      // Descendants inherit the limit, so the deliberate core-dump process leaves no file either.
      // The segmentation fault test also expects this zero in its "size limit is 0 kb" line.
      struct rlimit none = { 0, 0 };
      setrlimit(RLIMIT_CORE, &none);
      fn();
      // _exit rather than exit: the exit handlers and static destructors copied from the test
      // runner must not run a second time here.
      _exit(0);
   }
   // With its own write end open, the parent would never see end of file below.
   close(errPipe[1]);
   for (;;) {
      // WUNTRACED makes waitpid return for a stopped child as well. Without it a child stopped by
      // SIGTSTP would hang the test, as the SIGCONT below is what wakes it.
      if (waitpid(c.pid, &c.status, WUNTRACED) != c.pid) {
         abort();
      }
      if (!WIFSTOPPED(c.status)) {
         break;
      }
      if (stops != NULL) {
         (*stops)++;
      }
      kill(c.pid, SIGCONT);
   }
   char buf[4096];
   ssize_t n;
   while ((n = read(errPipe[0], buf, sizeof buf)) > 0) {
      c.err.append(buf, (size_t)n);
   }
   close(errPipe[0]);
   return c;
}

/* Turns the default loop until *flag is set. */
void
RunUntil(const volatile bool *flag)
{
   while (!*flag) {
      g_main_context_iteration(NULL, TRUE);
   }
}

/* Turns the default loop for n ticks of an own 100 ms timer, so the
 * dispatch timer gets its turns too. */
void
RunTicks(int n)
{
   struct Ticks { int left; bool done; } t = { n, false };
   // The timer holds the address of t on this stack frame. That works because done is set in the
   // same call that removes the source, so no later tick can reach t once RunUntil returns.
   g_timeout_add(100, [](gpointer p) -> gboolean {
      Ticks *tk = (Ticks *)p;
      // n must be at least 1. With 3 the count goes 2, 1, 0 and the third tick ends the wait after
      // about 300 ms; starting from 0 it would go to -1 and miss the test.
      if (--tk->left == 0) {
         tk->done = true;
         return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
   }, &t);
   RunUntil(&t.done);
}

// Signal actions belong to the whole process, so Sig_Init runs in a child and the runner's own
// stay as they are. Calling sigaction with a NULL new action only queries, which is how the
// installed table is read back.
TEST(Sig, InstalledActionsFollowTheTable)
{
   Child c = RunChild([] {
      struct sigaction own;
      memset(&own, 0, sizeof own);
      // An action that is neither SIG_DFL nor SIG_IGN, installed before Sig_Init. If Sig_Init
      // touched SIGWINCH, the comparison of handlers further down would fail.
      own.sa_handler = [](int) {};
      sigaction(SIGWINCH, &own, NULL);

      Sig_Init();

      const int handled[] = { 1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 17,
                              20, 23, 24, 25, 26, 29 };
      for (int sig : handled) {
         struct sigaction sa;
         CHILD_CHECK(sigaction(sig, NULL, &sa) == 0);
         // SA_SIGINFO decides which of sa_sigaction and sa_handler is the valid member, so the
         // flag is tested before the pointer.
         CHILD_CHECK((sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == SigHandler);
         CHILD_CHECK(sa.sa_flags & SA_RESTART);
         // With these in the mask, no other standard signal interrupts the handler on its thread.
         // SIGKILL and SIGSTOP are left out because the kernel does not let them be blocked.
         for (int s = 1; s < 32; s++) {
            if (s != SIGKILL && s != SIGSTOP) {
               CHILD_CHECK(sigismember(&sa.sa_mask, s));
            }
         }
      }
      for (int sig : { SIGPIPE, SIGTTIN, SIGTTOU }) {
         struct sigaction sa;
         CHILD_CHECK(sigaction(sig, NULL, &sa) == 0);
         CHILD_CHECK(!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN);
      }
      // Signals that must keep their default action. 40 and 63 lie above the standard range of 1
      // to 31, among the real-time signals.
      for (int sig : { 5, 18, 27, 30, 31, 40, 63 }) {
         struct sigaction sa;
         CHILD_CHECK(sigaction(sig, NULL, &sa) == 0);
         CHILD_CHECK(!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL);
      }
      struct sigaction sa;
      CHILD_CHECK(sigaction(SIGWINCH, NULL, &sa) == 0);
      CHILD_CHECK(sa.sa_handler == own.sa_handler);

      /* A broken pipe is an error of the write, not the end. */
      int p[2];
      CHILD_CHECK(pipe(p) == 0);
      close(p[0]);
      CHILD_CHECK(write(p[1], "x", 1) == -1 && errno == EPIPE);

      /* A child's end reaches the handler, which leaves it alone. */
      pid_t pid = fork();
      if (pid == 0) {
         _exit(7);
      }
      int st;
      // SIGCHLD is one of the handled signals. SA_RESTART lets a waitpid it interrupts go on
      // instead of failing with EINTR, and a handler that reaped the child itself would leave
      // waitpid with ECHILD instead of status 7.
      CHILD_CHECK(waitpid(pid, &st, 0) == pid && WEXITSTATUS(st) == 7);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
}

// Shared by a test body and RecordCall without a lock, since both must run on the same thread.
// raisedBeforeCall starts true and is and-ed on each call, so one early call leaves it false for
// good.
struct SerialState {
   int calls = 0;
   int lastSig = 0;
   void *lastData = NULL;
   bool raised = false;
   bool raisedBeforeCall = true;
   // The test must set this before a callback can run; RecordCall ends the child with status 3 if
   // it is called on another thread.
   pthread_t thread;
};

void
RecordCall(int sig, void *data)
{
   SerialState *st = (SerialState *)data;
   st->calls++;
   st->lastSig = sig;
   st->lastData = data;
   /* Never from inside the handler: raise() has returned already. */
   st->raisedBeforeCall = st->raisedBeforeCall && st->raised;
   CHILD_CHECK(pthread_equal(st->thread, pthread_self()));
}

TEST(Sig, SerialCallbackRunsFromTheLoopAndWaitsForContinue)
{
   Child c = RunChild([] {
      static SerialState st;
      st.thread = pthread_self();
      Sig_Init();
      Sig_SetCallback(SIGINT, SIG_KIND_SERIAL, RecordCall, &st);

      // raise() returns only after the handler has run on this thread. A count still at 0 below
      // therefore shows that the handler left the callback to the loop.
      raise(SIGINT);
      raise(SIGINT);
      st.raised = true;
      CHILD_CHECK(st.calls == 0);

      while (st.calls == 0) {
         g_main_context_iteration(NULL, TRUE);
      }
      CHILD_CHECK(st.calls == 1 && st.lastSig == SIGINT && st.lastData == &st);
      CHILD_CHECK(st.raisedBeforeCall);

      /* The second delivery waits for the first callback to finish. */
      RunTicks(3);
      CHILD_CHECK(st.calls == 1);
      Sig_Continue(SIGINT);
      while (st.calls == 1) {
         g_main_context_iteration(NULL, TRUE);
      }
      CHILD_CHECK(st.calls == 2);
      // Nothing is left for this call to release: two raises gave two callbacks, and the ticks
      // below must not bring a third.
      Sig_Continue(SIGINT);
      RunTicks(2);
      CHILD_CHECK(st.calls == 2);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
}

/* The application's quit operation: end the loop, then let the next
 * SIGINT through. */
struct QuitState {
   GMainLoop *loop;
   int calls;
};

void
QuitOperation(int sig, void *data)
{
   QuitState *q = (QuitState *)data;
   q->calls++;
   g_main_loop_quit(q->loop);
   // Without this the SIGINT of the second round would stay pending, and g_main_loop_run would not
   // return.
   Sig_Continue(sig);
}

TEST(Sig, SigintQuitsTheLoopEveryTimeUntilExit)
{
   Child c = RunChild([] {
      static QuitState q = { g_main_loop_new(NULL, FALSE), 0 };
      Sig_Init();
      Sig_SetCallback(SIGINT, SIG_KIND_SERIAL, QuitOperation, &q);
      for (int i = 0; i < 2; i++) {
         // Raised before the loop runs, so the delivery has to be kept until g_main_loop_run
         // dispatches it.
         raise(SIGINT);
         g_main_loop_run(q.loop);
      }
      CHILD_CHECK(q.calls == 2);
      /* Without the dispatch timer deliveries are only counted. */
      Sig_Exit();
      raise(SIGINT);
      // The timer in RunTicks keeps the loop turning even though the signal module's own timer is
      // gone. Reaching the check at all shows that SIGINT did not end the process.
      RunTicks(3);
      CHILD_CHECK(q.calls == 2);
      g_main_loop_unref(q.loop);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
}

TEST(Sig, BackToDefaultDropsPendingDeliveries)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   Child c = RunChild([&] {
      static SerialState st;
      st.thread = pthread_self();
      StartLog(log);
      Sig_Init();
      Sig_SetCallback(SIGUSR2, SIG_KIND_SERIAL, RecordCall, &st);
      raise(SIGUSR2);
      raise(SIGUSR2);
      // Two deliveries are pending here. Had they outlived the change of kind, the serial callback
      // set again below would receive them during the three ticks.
      Sig_SetCallback(SIGUSR2, SIG_KIND_DEFAULT, NULL, NULL);
      Sig_SetCallback(SIGUSR2, SIG_KIND_SERIAL, RecordCall, &st);
      RunTicks(3);
      CHILD_CHECK(st.calls == 0);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
   // One message covers both dropped deliveries. 12 is SIGUSR2.
   EXPECT_EQ(CountOf(c.err, "Dropping unhandled signal 12.\n"), 1u) << c.err;
   EXPECT_EQ(CountOf(ReadFile(log), "Dropping unhandled signal 12.\n"), 1u);
}

// Filled during raise() on the test's own thread and read after it. A child changes its own copy,
// so the parent's stays empty.
std::string order;

void
PreviousHandler(int sig)
{
   order += "prev" + std::to_string(sig) + ";";
}

void
ImmediateCallback(int sig, void *data)
{
   order += std::string((const char *)data) + std::to_string(sig) + ";";
}

TEST(Sig, ImmediateCallbackAndChainRunInTheHandler)
{
   Child c = RunChild([] {
      struct sigaction prev;
      memset(&prev, 0, sizeof prev);
      // The previous handlers must be in place before Sig_Init, which replaces them and is
      // expected to remember them for chaining.
      prev.sa_handler = PreviousHandler;
      sigaction(SIGUSR1, &prev, NULL);
      sigaction(SIGUSR2, &prev, NULL);
      Sig_Init();

      Sig_SetCallback(SIGUSR1, SIG_KIND_IMMEDIATE | SIG_FLAG_CHAIN,
                      ImmediateCallback, (void *)"cb");
      // Both functions have run by the time raise() returns, the previous handler first.
      raise(SIGUSR1);
      CHILD_CHECK(order == "prev10;cb10;");

      Sig_SetCallback(SIGUSR1, SIG_KIND_DEFAULT, NULL, NULL);
      Sig_SetCallback(SIGUSR2, SIG_KIND_IMMEDIATE, ImmediateCallback,
                      (void *)"y");
      // This takes back the "y" callback, so "y12;" must not show up. With the chain flag the
      // previous handler stands in for the default effect.
      Sig_SetCallback(SIGUSR2, SIG_KIND_DEFAULT | SIG_FLAG_CHAIN, NULL, NULL);
      order.clear();
      raise(SIGUSR2);   /* the previous handler alone; the process lives */
      CHILD_CHECK(order == "prev12;");
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
}

TEST(SigDeathTest, SetCallbackRefusesWrongKinds)
{
   // The threadsafe style starts the test program anew for each EXPECT_DEATH, so each Sig_Init
   // below is the first in its process.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   auto noop = [](int, void *) {};
   // Going back to the default is refused here, where no callback was set before. The same call is
   // accepted after a serial or immediate one, as the tests above do.
   EXPECT_DEATH({ Sig_Init(); Sig_SetCallback(SIGUSR1, SIG_KIND_DEFAULT, NULL, NULL); },
                "NOT_REACHED apps/lib/lui/sig_diri/sig.cpp:[0-9]+\n");
   EXPECT_DEATH({ Sig_Init(); Sig_SetCallback(SIGUSR1, 3, noop, NULL); },
                "NOT_IMPLEMENTED apps/lib/lui/sig_diri/sig.cpp:[0-9]+\n");
   // SIGWINCH is a signal Sig_Init leaves alone, so it takes no callback either.
   EXPECT_DEATH({ Sig_Init(); Sig_SetCallback(SIGWINCH, SIG_KIND_SERIAL, noop, NULL); },
                "ASSERT apps/lib/lui/sig_diri/sig.cpp:[0-9]+ bugNr=5516\n");
   EXPECT_DEATH(Sig_ThreadSetup(),
                "NOT_IMPLEMENTED apps/lib/lui/sig_diri/sig.cpp:[0-9]+\n");
}

TEST(Sig, QuitSignalsLogTheShortLineAndTakeTheirDefault)
{
   const struct { int sig; } cases[] = { { SIGHUP }, { SIGINT }, { SIGTERM } };
   for (const auto &tc : cases) {
      TempDir tmp;
      std::string log = tmp / "x.log";
      Child c = RunChild([&] {
         StartLog(log);
         Sig_Init();
         Sig_Init();
         raise(tc.sig);
         // Reached only if raise() returns. Status 5 would then fail the WIFSIGNALED check below.
         _exit(5);
      });
      ASSERT_TRUE(WIFSIGNALED(c.status)) << tc.sig << " " << c.err;
      EXPECT_EQ(WTERMSIG(c.status), tc.sig);
      std::string text = ReadFile(log);
      // The short line goes on with the address after the pid, while the fatal path ends its line
      // there and adds "SIGNAL:" lines, which must be absent here.
      std::string line = "Caught signal " + std::to_string(tc.sig) +
                         " -- pid " + std::to_string(c.pid) + " (eip 0x";
      EXPECT_NE(text.find(line), std::string::npos) << text;
      EXPECT_NE(c.err.find(line), std::string::npos) << c.err;
      EXPECT_NE(text.find("Sig_Init already initialized \n"), std::string::npos);
      EXPECT_EQ(text.find("SIGNAL:"), std::string::npos) << text;
   }
}

TEST(Sig, StopSignalStopsAndTheHandlerStaysAfterContinue)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   int stops = 0;
   Child c = RunChild([&] {
      StartLog(log);
      Sig_Init();
      raise(SIGTSTP);
      // The second raise would stop the child even under the plain default action, but it is
      // logged only if the handler was put back after the first stop. Hence two log lines as well
      // as two stops.
      raise(SIGTSTP);
   }, &stops);
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.err;
   EXPECT_EQ(stops, 2);
   EXPECT_EQ(CountOf(ReadFile(log), "Caught signal 20 -- pid "), 2u);
}

/* Runs fn in a child that reaps orphans, so the core-dump grandchild's end
 * can be seen; returns the child's and the grandchild's wait statuses. */
void
RunWithCoreChild(const std::function<void()> &fn, int *childStatus,
                 int *coreStatus, std::string *err)
{
   int out[2];
   ASSERT_EQ(pipe(out), 0);
   Child h = RunChild([&] {
      close(out[0]);
      // Set before the fork. When the process running fn exits, the core-dump process it left
      // behind is handed to this one; otherwise its status could not be collected here.
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      pid_t pid = fork();
      if (pid == 0) {
         close(out[1]);
         fn();
         _exit(0);
      }
      // A slot still at -1 means that process was never seen. Such a value counts neither as
      // exited nor as signaled, so the callers' checks fail.
      int st[2] = { -1, -1 };
      int got = 0;
      pid_t w;
      int s;
      while ((w = wait(&s)) > 0) {
         // The two processes may end in either order, so the pid decides the slot. The loop ends
         // when wait() finds no children left.
         st[w == pid ? 0 : 1] = s;
         got++;
      }
      CHILD_CHECK(write(out[1], st, sizeof st) == (ssize_t)sizeof st);
   });
   // Once this end is closed, a child that died before writing gives the read below end of file
   // instead of blocking it.
   close(out[1]);
   int st[2] = { -1, -1 };
   ASSERT_EQ(read(out[0], st, sizeof st), (ssize_t)sizeof st) << h.err;
   close(out[0]);
   ASSERT_TRUE(WIFEXITED(h.status) && WEXITSTATUS(h.status) == 0) << h.err;
   *childStatus = st[0];
   *coreStatus = st[1];
   *err = h.err;
}

TEST(Sig, SegmentationFaultLogsAndDumpsCoreInAChild)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   int childStatus, coreStatus;
   std::string err;

   RunWithCoreChild([&] {
      StartLog(log);
      Sig_Init();
      // Writing to a page without access makes the kernel deliver a genuine SIGSEGV with the
      // registers of the faulting instruction, which raise() would not.
      void *page = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
      CHILD_CHECK(page != MAP_FAILED);
      *(volatile int *)page = 1;
   }, &childStatus, &coreStatus, &err);

   // The faulting process itself exits with 1. The dump comes from its child, which ends by
   // SIGABRT.
   EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 1)
      << std::hex << childStatus << err;
   EXPECT_TRUE(WIFSIGNALED(coreStatus) && WTERMSIG(coreStatus) == SIGABRT)
      << std::hex << coreStatus << err;

   std::string text = ReadFile(log);
   // The dot does not match a line break, so the three lines must follow one another directly;
   // ".*" only takes up what the log puts before the text.
   EXPECT_TRUE(std::regex_search(text, std::regex(
      "Caught signal 11 -- pid [0-9]+\n"
      ".*SIGNAL: eip 0x[0-9a-f]+ esp 0x[0-9a-f]+ ebp 0x[0-9a-f]+\n"
      ".*SIGNAL: eax 0x[0-9a-f]+ ebx 0x[0-9a-f]+ ecx 0x[0-9a-f]+ edx "
      "0x[0-9a-f]+ esi 0x[0-9a-f]+ edi 0x[0-9a-f]+\n"))) << text;
   // Eight lines of four 32-bit words, 128 bytes of stack.
   EXPECT_EQ(CountOf(text, "SIGNAL: stack 0x"), 8u) << text;
   EXPECT_TRUE(std::regex_search(text, std::regex(
      "SIGNAL: stack 0x[0-9a-f]+ : 0x[0-9a-f]{8} 0x[0-9a-f]{8} "
      "0x[0-9a-f]{8} 0x[0-9a-f]{8}\n"))) << text;
   EXPECT_NE(text.find("Backtrace[0]"), std::string::npos) << text;
   size_t limit = text.find("Your core dump size limit is 0 kb.\n");
   size_t core = text.find("Attempting to dump core ...\n");
   // A missing text gives npos, the largest size_t, which would pass as the right side of
   // EXPECT_LT. Presence is therefore checked before order.
   EXPECT_NE(limit, std::string::npos) << text;
   EXPECT_NE(core, std::string::npos) << text;
   EXPECT_LT(limit, core);
   EXPECT_LT(text.find("Backtrace[0]"), limit);
   EXPECT_NE(err.find("Caught signal 11 -- pid "), std::string::npos) << err;
}

TEST(Sig, CoreDumpOfARaisedSignal)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   int childStatus, coreStatus;
   std::string err;

   RunWithCoreChild([&] {
      StartLog(log);
      Sig_Init();
      // No preferences are brought up in this child, and the fatal path still dumps core. The
      // tests below turn that off through signal.coreDump.
      raise(SIGXCPU);
   }, &childStatus, &coreStatus, &err);
   EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 1) << err;
   EXPECT_TRUE(WIFSIGNALED(coreStatus) && WTERMSIG(coreStatus) == SIGABRT)
      << err;
   EXPECT_NE(ReadFile(log).find("Caught signal 24 -- pid "), std::string::npos);
}

/* Brings up the preferences in a private home and sets the fatal-path
 * settings (in memory only). */
void
SetFatalSettings(const std::string &home, Bool coreDump, Bool loop,
                 Bool loopOnPanic)
{
   // Set first, so that whatever the calls below look up under HOME is found in the private
   // directory. Only children call this, so the runner's environment does not change.
   setenv("HOME", home.c_str(), 1);
   CommonState_Create();
   Poll_InitGtk();
   Preference_Init();
   Preference_SetBool(coreDump, "signal.coreDump");
   Preference_SetBool(loop, "signal.loop");
   Preference_SetBool(loopOnPanic, "panic.loopOnPanic");
   Panic_Init();
   Panic_SetPostMsg(FALSE);
}

TEST(Sig, WithoutCoreDumpAFatalSignalPanics)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   Child c = RunChild([&] {
      StartLog(log);
      SetFatalSettings(tmp.path(), FALSE, FALSE, FALSE);
      Sig_Init();
      raise(SIGUSR1);
      _exit(5);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 255)
      << std::hex << c.status << c.err;
   EXPECT_NE(c.err.find("Exiting on unexpected signal.\n"), std::string::npos)
      << c.err;
   std::string text = ReadFile(log);
   // This also proves the first line is there: if it were missing, the left side would be npos,
   // which is less than nothing.
   EXPECT_LT(text.find("Caught signal 10 -- pid "),
             text.find("Exiting on unexpected signal.\n")) << text;
}

/* Waits (without a deadline) until the log holds the text. */
void
WaitForLog(const std::string &log, const std::string &text)
{
   while (ReadFile(log).find(text) == std::string::npos) {
      usleep(10000);
   }
}

/*
 * The main thread's fatal signal loops in the default action; a second
 * thread then takes a fatal signal (entering the handler as the kernel
 * would) and panics with the loop text, and stays in the panic loop; a
 * third thread's entry ends the process with status 1.
 */
TEST(Sig, FatalSignalsWhileTheDefaultActionRuns)
{
   TempDir tmp;
   std::string log = tmp / "x.log";
   Child c = RunChild([&] {
      StartLog(log);
      SetFatalSettings(tmp.path(), FALSE, TRUE, TRUE);
      Sig_Init();
      // Detached because the process ends while the threads are still running, so no join could
      // ever return. They start before raise(), which is not expected to come back.
      std::thread([&] {
         // The log orders the threads: "Looping..." comes once the main thread is in its loop, and
         // "Loop on signal" once this thread has panicked.
         WaitForLog(log, "Looping...\n");
         SigHandler(SIGSEGV, NULL, NULL);
      }).detach();
      std::thread([&] {
         WaitForLog(log, "Loop on signal");
         SigHandler(SIGBUS, NULL, NULL);
      }).detach();
      raise(SIGUSR1);
      _exit(5);
   });
   EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 1)
      << std::hex << c.status << c.err;
   std::string text = ReadFile(log);
   EXPECT_NE(text.find("Loop on signal 11 -- pid " + std::to_string(c.pid) +
                       " at 0x00000000.\n"), std::string::npos) << text;
   // The third entry, with SIGBUS (7), ends the process without logging a signal line of its own.
   EXPECT_EQ(text.find("Caught signal 7"), std::string::npos) << text;
}

}  // namespace
