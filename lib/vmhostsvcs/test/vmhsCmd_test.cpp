/* vmhsCmd_test.cpp --
 *    Commands through the host services' command framework on a real
 *    database and the GLib loop: inline and worker handlers and the
 *    statuses they write, order and dispatch rules, the hold while an
 *    inline handler turns the loop, and the worker limit and shutdown.
 */
#include "vmhsTestUtil.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "vmhsCmd.h"

namespace {

/* What the handlers saw, from any thread. */
struct Recorder {
   // Inline handlers and worker threads both write the record, so the handlers take this lock for
   // calls, problems, started, releases and lastArg. It is not recursive: code that holds it must
   // not call Add or Describe.
   std::mutex lock;
   std::condition_variable cv;
   std::vector<std::string> calls;        /* "<op>:<element>" in call order */
   std::vector<std::string> problems;
   int started = 0;                       /* blocking workers that began */
   // A count of permits rather than a flag: ReleaseWorkers adds to it and each HBlock takes one
   // off, so a release given before a worker waits is not lost.
   int releases = 0;                      /* blocking workers allowed on */
   void *lastArg = NULL;
   // Set by a test before it issues the command. HHook calls it without the lock held, since a
   // handler dispatched from inside the hook would need the lock for its own Add.
   std::function<void()> inlineHook;

   void Add(const std::string &call) {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back(call);
   }
   size_t Count() {
      std::lock_guard<std::mutex> g(lock);
      return calls.size();
   }
};
// The handlers are plain functions and most get no argument of their own, so they reach the
// fixture's record through this pointer. SetUp sets it before the host starts; TearDown clears it
// last.
Recorder *rec;


/* "<op>:<element name>" of a command path .../cmd/##x/op/<op>/. */
std::string
Describe(VmdbCtx *ctx, const char *cmdPath)
{
   // For ".../cmd/##5/op/ls/" the result is "ls:##5". From "/op/" to the end are 7 characters, and
   // 7 - 5 leaves the 2 of "ls", without the final slash.
   std::string p = cmdPath;
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   // A handler is expected to find the context's current path at its command. A mismatch is only
   // noted here, as this may run on a worker thread; TearDown turns it into a failure.
   if (p != cur) {
      std::lock_guard<std::mutex> g(rec->lock);
      rec->problems.push_back("current path " + std::string(cur));
   }
   size_t op = p.rfind("/op/");
   // Searching backwards from "/op/" finds the element that directly holds the command, whatever
   // the path above it contains.
   size_t el = p.rfind("/##", op);
   if (op == std::string::npos || el == std::string::npos || p.back() != '/') {
      return "bad:" + p;
   }
   return p.substr(op + 4, p.size() - op - 5) + ":" +
          p.substr(el + 1, op - el - 1);
}

void
HDone(VmdbCtx *ctx, const char *cmdPath)
{
   // The call is recorded before the status is written. The tests wake on the status and then read
   // calls, so the other order could let them look too early.
   rec->Add(Describe(ctx, cmdPath));
   VMHSCmd_SetDone(ctx, cmdPath);
}

void
HError(VmdbCtx *ctx, const char *cmdPath)
{
   rec->Add(Describe(ctx, cmdPath));
   // The table in the first test expects this code as the text "-44" in errCode, with the message
   // unchanged in errMsg.
   VMHSCmd_SetError(ctx, cmdPath, VMDB_E_MESSAGE, "%s", "No such folder");
}

void
HProgress(VmdbCtx *ctx, const char *cmdPath)
{
   rec->Add(Describe(ctx, cmdPath));
   // Leaves the command at "inProgress" for good. WaitStatus takes that for an answer too, since
   // it looks for any status that is not empty.
   VMHSCmd_SetProgress(ctx, cmdPath, 40);
}

void
HLongError(VmdbCtx *ctx, const char *cmdPath)
{
   rec->Add(Describe(ctx, cmdPath));
   // Longer than the status keeps: the test expects the first 1023 characters. The temporary
   // string lives until the call returns, so the pointer stays valid.
   VMHSCmd_SetError(ctx, cmdPath, VMDB_E_FAIL, "%s",
                    std::string(2000, 'e').c_str());
}

void
HWithArg(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   rec->Add(Describe(ctx, cmdPath));
   {
      // Add has already given the lock back; storing the argument takes it a second time rather
      // than around both steps, which would lock up.
      std::lock_guard<std::mutex> g(rec->lock);
      rec->lastArg = arg;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}

/* A worker that waits until the test lets it go. */
void
HBlock(VmdbCtx *ctx, const char *cmdPath)
{
   // Describe may take the lock to note a problem, so it has to run before this function takes it.
   std::string d = Describe(ctx, cmdPath);
   {
      std::unique_lock<std::mutex> g(rec->lock);
      // Counted before waiting, so WaitStarted can tell that the worker is running while it is
      // still held here.
      rec->started++;
      rec->cv.notify_all();
      // The wait gives up the lock while it sleeps. With ten workers waiting and one permit, all
      // ten wake, one takes the count from 1 to 0, and nine find 0 and sleep again.
      rec->cv.wait(g, [] { return rec->releases > 0; });
      rec->releases--;
   }
   // Recorded only after the release, so a call in the record means that the worker got past its
   // wait.
   rec->Add(d);
   VMHSCmd_SetDone(ctx, cmdPath);
}

/* Inline: runs the test's hook (which may turn the loop) in between. */
void
HHook(VmdbCtx *ctx, const char *cmdPath)
{
   rec->Add(Describe(ctx, cmdPath) + " start");
   rec->inlineHook();
   rec->Add(Describe(ctx, cmdPath) + " end");
   VMHSCmd_SetDone(ctx, cmdPath);
}


// Starts the host on a real database and gives the tests the steps of a command: Register a
// handler, Issue the command, then turn the loop with WaitStatus or WaitStarted. Nothing is
// dispatched between Issue and a turn of the loop.
class VmhsCmdTest : public VmhsTest {
protected:
   void SetUp() override {
      VmhsTest::SetUp();
      rec = &recorder_;
      ASSERT_EQ(0, Start());
      host_ = HostPath();
      /* What workers write wakes nothing on this loop: look now and
       * then. */
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
   }
   void TearDown() override {
      // A test that stopped early may leave workers blocked in HBlock. More permits than a test
      // starts workers let them finish before the base class takes the host down.
      ReleaseWorkers(100);
      g_source_remove(tick_);
      VmhsTest::TearDown();
      // Checked after the base TearDown to include what late handlers noted. The message is
      // evaluated only on failure, so problems[0] is not read from an empty vector.
      EXPECT_TRUE(recorder_.problems.empty()) << recorder_.problems[0];
      rec = NULL;
   }
   /* Registers ops of a utility group: (name, handler, in a worker). */
   void Register(const std::string &group,
                 std::vector<std::tuple<const char *, VMHSCmdHandler, bool>>
                    ops) {
      // The absolute path comes first because the next one is relative to it; without it a second
      // Register would build on the group of the first.
      ASSERT_EQ(0, VMHSCmd_SetCurrentPath(hs_->cmdCtx, host_.c_str()));
      ASSERT_EQ(0, VMHSCmd_SetCurrentPath(
                      hs_->cmdCtx, ("util/" + group + "/cmd/##/op").c_str()));
      // Unregister returns 0 when it removed a handler and 1 when none is left, so the inner loop
      // ends with the name free.
      for (const auto &op : ops) {
         /* The test's handler takes the place of the host's own. */
         while (VMHSCmd_Unregister(hs_->cmdCtx, std::get<0>(op)) == 0) {
         }
         ASSERT_EQ(0, VMHSCmd_RegisterCb(hs_->cmdCtx, std::get<0>(op),
                                         std::get<1>(op), FALSE,
                                         std::get<2>(op)))
            << std::get<0>(op);
      }
   }
   /* Adds commands (op, element name or "" for a new one) in one commit;
    * their element paths. */
   std::vector<std::string> Issue(
      const std::string &group,
      std::vector<std::pair<std::string, std::string>> cmds,
      VmdbCtx *ctx = NULL) {
      ctx = ctx != NULL ? ctx : ctx_;
      std::string array = host_ + "util/" + group + "/cmd/";
      std::vector<std::string> elems;
      // All commands go into one transaction, so the host meets them together in one commit. The
      // order test depends on this.
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx));
      for (const auto &c : cmds) {
         std::string elem;
         // An empty name lets the database choose the element. The index it gives is made
         // absolute, so that callers can use the path whatever the current path is.
         if (c.second.empty()) {
            char buf[VMDB_PATH_BUF_SIZE];
            EXPECT_EQ(1, Vmdb_NewArrayIndex(ctx, (array + "##").c_str(), buf));
            char abs[VMDB_PATH_BUF_SIZE];
            Vmdb_GetAbsPath(ctx, buf, abs);
            elem = abs;
         } else {
            elem = array + c.second;
         }
         if (elem.back() != '/') {
            elem += "/";
         }
         // The value becomes the last part of the command path: setting op to "ls" gives the
         // handler ".../op/ls/".
         EXPECT_EQ(0, Vmdb_Set(ctx, (elem + "op").c_str(), c.first.c_str()))
            << elem;
         elems.push_back(elem);
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
      return elems;
   }
   std::string Issue1(const std::string &group, const std::string &op) {
      return Issue(group, {{op, ""}})[0];
   }
   bool WaitStatus(const std::string &elem) {
      return VmdbTestLoopUntil([&] {
         char buf[64];
         // A pending command reads as an empty status, so a successful read alone does not mean
         // that a handler has answered.
         return Vmdb_Get(ctx_, (elem + "status").c_str(), buf, sizeof buf) >=
                   0 &&
                buf[0] != '\0';
      });
   }
   void ReleaseWorkers(int n) {
      std::lock_guard<std::mutex> g(recorder_.lock);
      recorder_.releases += n;
      // Every waiter must be woken: WaitStarted sleeps on the same condition, and a single wake-up
      // could go to it instead of a worker.
      recorder_.cv.notify_all();
   }
   /* Turns the loop (commands are dispatched there) until n blocking
    * workers began. */
   bool WaitStarted(int n) {
      return VmdbTestLoopUntil([&] {
         std::unique_lock<std::mutex> g(recorder_.lock);
         if (recorder_.started < n) {
            // The short sleep gives up the lock so that workers can count themselves. It has to be
            // bounded, because commands not yet dispatched need the loop to turn again.
            recorder_.cv.wait_for(g, std::chrono::milliseconds(2));
         }
         return recorder_.started >= n;
      });
   }
   int32 RunningWorkers() {
      SyncRecMutex_Lock(&hs_->workerLock);
      int32 n = hs_->numWorkers;
      SyncRecMutex_Unlock(&hs_->workerLock);
      return n;
   }
   // ".../cmd/##5/" gives "##5": the final slash is cut off first, then everything up to the last
   // one left.
   std::string Leaf(const std::string &elem) {
      std::string e = elem.substr(0, elem.size() - 1);
      return e.substr(e.rfind('/') + 1);
   }

   Recorder recorder_;
   std::string host_;
   guint tick_ = 0;
};


TEST_F(VmhsCmdTest, HandlersCompleteWithTheirStatus)
{
   // The same three handlers are registered inline and as workers, so both ways must end in the
   // same statuses.
   Register("file", {{"ls", HDone, false},
                     {"mkdir", HError, false},
                     {"mv", HProgress, false},
                     {"stat", HDone, true},
                     {"parse", HError, true},
                     {"getWritablePath", HProgress, true}});
   const struct {
      const char *op;
      const char *status;
      const char *code, *msg, *percent;   /* NULL: another branch */
   } cases[] = {
      {"ls", "done", NULL, NULL, NULL},
      {"mkdir", "error", "-44", "No such folder", NULL},
      {"mv", "inProgress", NULL, NULL, "40"},
      {"stat", "done", NULL, NULL, NULL},
      {"parse", "error", "-44", "No such folder", NULL},
      {"getWritablePath", "inProgress", NULL, NULL, "40"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.op);
      // Each command is answered before the next is issued, which makes the last recorded call the
      // one of this command.
      std::string elem = Issue1("file", c.op);
      ASSERT_TRUE(WaitStatus(elem));
      EXPECT_EQ(c.status, Get(elem + "status"));
      if (c.code != NULL) {
         EXPECT_EQ(c.code, Get(elem + "status/error/errCode"));
         EXPECT_EQ(c.msg, Get(elem + "status/error/errMsg"));
      }
      if (c.percent != NULL) {
         EXPECT_EQ(c.percent, Get(elem + "status/inProgress/percentDone"));
      }
      EXPECT_EQ(std::string(c.op) + ":" + Leaf(elem), recorder_.calls.back());
   }
   /* One database callback for the whole array: each command ran once. */
   EXPECT_EQ(6u, recorder_.Count());
}


TEST_F(VmhsCmdTest, OrderElementNamesArgumentsAndLongErrors)
{
   Register("file", {{"ls", HDone, false}, {"mkdir", HLongError, false}});
   std::vector<std::string> two = Issue("file", {{"ls", ""}, {"ls", ""}});
   // The waits run in the opposite order on purpose; the order of execution is read from calls
   // alone.
   ASSERT_TRUE(WaitStatus(two[1]));
   ASSERT_TRUE(WaitStatus(two[0]));
   ASSERT_EQ(2u, recorder_.Count());
   EXPECT_EQ("ls:" + Leaf(two[0]), recorder_.calls[0]);
   EXPECT_EQ("ls:" + Leaf(two[1]), recorder_.calls[1]);

   std::string longErr = Issue1("file", "mkdir");
   ASSERT_TRUE(WaitStatus(longErr));
   EXPECT_EQ(std::string(1023, 'e'), Get(longErr + "status/error/errMsg"));

   /* An element made for a peer goes once its status is final; one made
    * here stays with its status for the issuer. */
   std::vector<std::string> named =
      Issue("file", {{"ls", "##77_1"}, {"ls", "##78"}});
   // Only the second is waited for, as the status of "##77_1" goes away with its element. Two
   // "ls", one "mkdir" and these two make 5 calls, so "##77_1" is at index 3.
   ASSERT_TRUE(WaitStatus(named[1]));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return recorder_.Count() == 5; }));
   EXPECT_EQ("ls:##77_1", recorder_.calls[3]);
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, named[0].c_str()));
   EXPECT_EQ("done", Get(named[1] + "status"));

   /* A handler with an argument gets it. */
   int token = 0;
   ASSERT_EQ(0, VMHSCmd_SetCurrentPath(hs_->cmdCtx,
                                       (host_ + "util/tip/cmd/##/op").c_str()));
   while (VMHSCmd_Unregister(hs_->cmdCtx, "getNextTip") == 0) {
   }
   ASSERT_EQ(0, VMHSCmd_RegisterCbWithArg(hs_->cmdCtx, "getNextTip", HWithArg,
                                          FALSE, &token));
   std::string tip = Issue1("tip", "getNextTip");
   ASSERT_TRUE(WaitStatus(tip));
   EXPECT_EQ(&token, recorder_.lastArg);
   EXPECT_EQ("getNextTip:" + Leaf(tip), recorder_.calls.back());
}


TEST_F(VmhsCmdTest, UnknownOrUnregisteredOperationsStayPending)
{
   Register("file", {{"ls", HDone, false}, {"mkdir", HDone, false}});
   Register("tip", {{"getNextTip", HDone, false}});
   EXPECT_EQ(0, VMHSCmd_Unregister(hs_->cmdCtx, "getNextTip"));
   EXPECT_EQ(1, VMHSCmd_Unregister(hs_->cmdCtx, "getNextTip"));
   // Registering the "tip" group moved the current path there, so it is set back to "file" before
   // the names below are looked up.
   ASSERT_EQ(0, VMHSCmd_SetCurrentPath(hs_->cmdCtx, host_.c_str()));
   ASSERT_EQ(0, VMHSCmd_SetCurrentPath(hs_->cmdCtx, "util/file/cmd/##/op"));
   EXPECT_EQ(0, VMHSCmd_Unregister(hs_->cmdCtx, "mkdir"));
   /* The host's own "mv" goes too: that operation has no handler now. */
   EXPECT_EQ(0, VMHSCmd_Unregister(hs_->cmdCtx, "mv"));

   std::vector<std::string> pending =
      Issue("file", {{"mkdir", ""}, {"mv", ""}});
   std::string tip = Issue1("tip", "getNextTip");
   // Issued after the three commands that have no handler: once it is done, the loop has had its
   // chance at them too. It is also the single call counted below.
   std::string sentinel = Issue1("file", "ls");
   ASSERT_TRUE(WaitStatus(sentinel));
   VmhsTestDrainLoop();
   for (const std::string &e : {pending[0], pending[1], tip}) {
      EXPECT_EQ("", Get(e + "status")) << e;
   }
   EXPECT_EQ(1u, recorder_.Count());
   EXPECT_EQ(VMDB_E_NULL, VMHSCmd_SetCurrentPath(NULL, "/"));

   /* A registration the database refuses leaves nothing behind. */
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_NOTFOUND,
             VMHSCmd_RegisterCb(hs_->cmdCtx, "/nowhere/cmd/##/op/ls", HDone,
                                FALSE, FALSE));
   EXPECT_TRUE(mark.Has("VMHSCmd_Register: failed Schema path not found\n"));
   EXPECT_EQ(1, VMHSCmd_Unregister(hs_->cmdCtx, "/nowhere/cmd/##/op/ls"));
}


TEST_F(VmhsCmdTest, IssuingUserNeedsAConnection)
{
   std::string cmd = host_ + "util/file/cmd/##5/op/ls/";
   const struct {
      bool mapped;
      const char *line;
   } cases[] = {
      {false, "VMHS: GetCmdSession: Command auth info failed on: "},
      {true, "VMHS: Command auth info failed on: "},
   };
   for (const auto &c : cases) {
      VmdbLogMark mark;
      char *user = NULL;
      int extra = 5;
      EXPECT_EQ(VMDB_E_INVALIDARG,
                c.mapped ? GetCmdSessionUser(ctx_, cmd.c_str(), &user, &extra)
                         : GetCmdSession(ctx_, cmd.c_str(), &user));
      EXPECT_EQ(nullptr, user);
      EXPECT_TRUE(mark.Has(c.line + cmd + "\n")) << mark.Text();
   }
}


TEST_F(VmhsCmdTest, CommandsCommittedDuringAnInlineHandlerWaitForIt)
{
   Register("file", {{"ls", HHook, false}, {"mkdir", HDone, false}});
   std::string second;
   // Set before the first command is issued. It refers to second, which therefore has to outlive
   // the handler.
   recorder_.inlineHook = [&] {
      VmdbCtx *writer = NULL;
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &writer));
      // Committed through a context of its own while the handler is still running. If it were
      // dispatched in the turns below, "mkdir" would be recorded at index 1, between "start" and
      // "end".
      second = Issue("file", {{"mkdir", ""}}, writer)[0];
      Vmdb_FreeCtx(writer);
      /* The GUI loop turns, as the idle callback would turn it. */
      for (int i = 0; i < 50; i++) {
         g_main_context_iteration(NULL, FALSE);
         g_usleep(1000);
      }
   };
   std::string first = Issue1("file", "ls");
   ASSERT_TRUE(WaitStatus(first));
   ASSERT_TRUE(WaitStatus(second));
   ASSERT_EQ(3u, recorder_.Count());
   EXPECT_EQ("ls:" + Leaf(first) + " start", recorder_.calls[0]);
   EXPECT_EQ("ls:" + Leaf(first) + " end", recorder_.calls[1]);
   EXPECT_EQ("mkdir:" + Leaf(second), recorder_.calls[2]);
}


TEST_F(VmhsCmdTest, TenWorkersAtMostAndOneMoreOnceOneEnds)
{
   Register("disk", {{"getDiskInfo", HBlock, true}});
   std::vector<std::string> running;
   for (int i = 0; i < 10; i++) {
      running.push_back(Issue1("disk", "getDiskInfo"));
   }
   // Only when all ten are inside HBlock is the limit known to be reached and the next command
   // sure to be the eleventh.
   ASSERT_TRUE(WaitStarted(10));
   EXPECT_EQ(10, RunningWorkers());

   VmdbLogMark mark;
   std::string refused = Issue1("disk", "getDiskInfo");
   ASSERT_TRUE(WaitStatus(refused));
   EXPECT_EQ("error", Get(refused + "status"));
   EXPECT_EQ("-43", Get(refused + "status/error/errCode"));
   EXPECT_EQ("Too many concurrent operations in progress. Please try again "
             "later",
             Get(refused + "status/error/errMsg"));
   EXPECT_TRUE(mark.Has("Cmd " + refused + "op/getDiskInfo/ failed: Too many "
                        "concurrent operations"));

   ReleaseWorkers(1);
   // The count is waited for, because a command issued while the ended worker is still counted
   // would meet the limit again.
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return RunningWorkers() == 9; }));
   std::string accepted = Issue1("disk", "getDiskInfo");
   // started counts all workers ever begun: the first ten and the accepted one. The refused
   // command never reached HBlock. Nine old workers and the new one then need the 10 permits.
   ASSERT_TRUE(WaitStarted(11));
   ReleaseWorkers(10);
   ASSERT_TRUE(WaitStatus(accepted));
   for (const std::string &e : running) {
      ASSERT_TRUE(WaitStatus(e));
      EXPECT_EQ("done", Get(e + "status"));
   }
   EXPECT_EQ("done", Get(accepted + "status"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return RunningWorkers() == 0; }));
}


TEST_F(VmhsCmdTest, ExitWaitsForARunningWorkerAndRefusesNewOnes)
{
   Register("disk", {{"getDiskInfo", HBlock, true}});
   std::string elem = Issue1("disk", "getDiskInfo");
   ASSERT_TRUE(WaitStarted(1));

   // VMHS_Exit holds this thread until the worker ends, so the release has to come from another
   // one.
   std::thread later([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      ReleaseWorkers(1);
   });
   VMHS_Exit(hs_);
   EXPECT_EQ(1u, recorder_.Count()) << "the worker ended before Exit returned";
   EXPECT_EQ(0, hs_->numWorkers);
   later.join();

   /* The object stays until the loop turns; no worker starts now. */
   EXPECT_EQ(VMDB_E_BADSTATE,
             VMHSWorker_Start(hs_, (elem + "op/getDiskInfo/").c_str(), NULL,
                              HBlock));
   // The turn of the loop below ends the object's life, so the fixture must not keep the pointer
   // for TearDown.
   hs_ = NULL;
   VmhsTestDrainLoop();
   EXPECT_EQ("done", Get(elem + "status"));
}

} // namespace
