/* vmxStandin_test.cpp --
 *    halvex-vmx as a child process over its UNIX socket: what its
 *    mounted subtrees show, the answers to every kind of request, the
 *    question it asks, the failure switches, its command lines, and its
 *    end.
 */
#include <functional>
#include <tuple>

#include "vmxTestUtil.h"

namespace {

TEST_F(VmxTest, MountsShowItsValues)
{
   /* A stale socket file from an earlier run is replaced. */
   int stale = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sa = {};
   sa.sun_family = AF_UNIX;
   snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket_.c_str());
   ASSERT_EQ(0, bind(stale, (struct sockaddr *)&sa, sizeof sa));
   // Closing the descriptor does not remove the name from the file system. What stays is a socket
   // file with nobody listening, and a plain bind to the same name would fail with EADDRINUSE.
   close(stale);

   Run();
   const struct {
      const char *path, *value;
   } cases[] = {
      {"vmx/execState/val", "poweredOff"},
      {"mks/present", "0"},
      {"mks/windowState/val", "windowed"},
      {"mks/grabState/val", "ungrabbedHard"},
      {"mks/virtualScreen/width", "640"},
      {"mks/virtualScreen/height", "480"},
      {"guest/caps/resolutionSet", "1"},
      {"led/cpu/#0/mhz", "1000"},
      {"status", "stopped"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
   char served[VMDB_PATH_BUF_SIZE];
   // A result of 0 means a connection serves the path, and served then names it; it must be the
   // link in cnx_. A result of 1, as for cfgPath below, means that no connection serves the path.
   for (const char *n : {"vmx/", "mks/", "msg/", "led/", "guest/", "status/"}) {
      EXPECT_EQ(0, Vmdb_GetCnxPath(db_, (vmPath_ + n).c_str(), served)) << n;
      EXPECT_STREQ(cnx_, served);
   }
   /* The host-side nodes are not its to write. */
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, (vmPath_ + "cfgPath/").c_str(), served));

   /* Accepted: the socket name is gone; its arguments are logged. */
   EXPECT_FALSE(SocketExists());
   std::string log = LogText();
   EXPECT_NE(std::string::npos, log.find("argv[1] = \"-@\""));
   EXPECT_NE(std::string::npos,
             log.find("argv[2] = \"pipe=" + socket_ + ";vm=" + kVmId + "\""));
   EXPECT_NE(std::string::npos, log.find("argv[3] = \"" + cfg_ + "\""));
}

// The name is gone once a connection is accepted, so never-accept keeps the socket in place long
// enough to look at its mode. The mask 07777 takes in the set-id and sticky bits too, so the mode
// must be exactly 0600.
TEST_F(VmxTest, ListensWithMode0600)
{
   Start({}, {{"HALVEX_STANDIN_MODE", "never-accept"}});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return SocketExists(); }));
   struct stat st;
   ASSERT_EQ(0, lstat(socket_.c_str(), &st));
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(VmxTest, ExecutionStateRequestsEndDoneWithTheNewState)
{
   Run();
   /* The console is present exactly while the VM is on, whatever the
    * view; the stop flag goes up at the first power-on and stays. */
   ASSERT_EQ(0, Set("mks/view/val", "4711"));
   EXPECT_EQ("0", Get("vmx/snapshot/powerOffActionEnabled"));
   // The order of the rows matters, as each request starts from the state the row before it left.
   // Rows two and five both ask for "poweredOff" and differ in param/reset alone: with "1" the VM
   // ends "poweredOn", with "0" it ends "poweredOff".
   const struct {
      const char *val;
      bool reset;
      const char *state, *status, *present;
   } cases[] = {
      {"poweredOn", false, "poweredOn", "running", "1"},
      {"poweredOff", true, "poweredOn", "running", "1"},   /* reset */
      {"suspended", false, "suspended", "stopped", "0"},
      {"poweredOn", false, "poweredOn", "running", "1"},
      {"poweredOff", false, "poweredOff", "stopped", "0"},
   };
   for (const auto &c : cases) {
      std::string req = Request("vmx/execState", c.val,
                                {{"param/reset", c.reset ? "1" : "0"}});
      ASSERT_TRUE(Until(req + "status", "done")) << c.val;
      EXPECT_EQ(c.state, Get("vmx/execState/val")) << c.val;
      EXPECT_EQ("", Get("vmx/execState/new")) << c.val;
      EXPECT_EQ(c.status, Get("status")) << c.val;
      EXPECT_EQ(c.present, Get("mks/present")) << c.val;
      EXPECT_EQ("1", Get("vmx/snapshot/powerOffActionEnabled")) << c.val;
   }
   EXPECT_NE(std::string::npos, LogText().find("standin: reset\n"));
}

// The 400 ms delay holds the power-on open long enough for the polling loop to catch the
// intermediate status.
TEST_F(VmxTest, ProgressComesBeforeDone)
{
   Run({{"HALVEX_STANDIN_POWER_DELAY_MS", "400"}});
   std::string req = Request("vmx/execState", "poweredOn");
   std::vector<std::string> seen;
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      std::string s = Get(req + "status");
      // An empty status means no answer yet and is skipped, and a status equal to the last one is
      // not added again. However often the loop reads "progress", the list ends as progress, done.
      // The checks inside therefore run once, on the first sight of "progress", while the request
      // is still open.
      if (!s.empty() && (seen.empty() || seen.back() != s)) {
         seen.push_back(s);
         if (s == "progress") {
            EXPECT_EQ("50", Get(req + "status/progress"));
            EXPECT_EQ(vmPath_ + req, Get("vmx/execState/new"));
         }
      }
      return s == "done";
   }));
   EXPECT_EQ((std::vector<std::string>{"progress", "done"}), seen);
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));
}

TEST_F(VmxTest, ConsoleRequestsGetTheirStatusAndValue)
{
   Run();
   /* Window and grab state. */
   const struct {
      const char *state, *val;
   } states[] = {
      {"mks/windowState", "fullScreen"},
      {"mks/grabState", "grabbed"},
      {"mks/windowState", "windowed"},
   };
   for (const auto &c : states) {
      std::string req = Request(c.state, c.val);
      ASSERT_TRUE(Until(req + "status", "done")) << c.state;
      EXPECT_EQ(c.val, Get(std::string(c.state) + "/val"));
      EXPECT_EQ("", Get(std::string(c.state) + "/new"));
   }

   /* A screen capture. */
   ASSERT_EQ(0, Set("mks/captureScreenJob/#5/in/fileName", dir_ / "s.png"));
   // The file name goes in before "run", because "run" is what sets the job going.
   ASSERT_EQ(0, Set("mks/captureScreenJob/#5/run", "1"));
   ASSERT_TRUE(Until("mks/captureScreenJob/#5/status", "done"));

   /* A guest resolution: the virtual screen follows; no size is an
    * error. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   // Both sizes and "run" go in with one commit, so the job cannot be seen started with a size
   // still absent.
   Set("guest/resolutionSetJob/#1/in/width", "1024");
   Set("guest/resolutionSetJob/#1/in/height", "768");
   Set("guest/resolutionSetJob/#1/run", "1");
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   ASSERT_TRUE(Until("guest/resolutionSetJob/#1/status", "done"));
   EXPECT_EQ("1024", Get("mks/virtualScreen/width"));
   EXPECT_EQ("768", Get("mks/virtualScreen/height"));
   // This job gets "run" and neither width nor height. It must fail with id -6 and leave the
   // virtual screen at the 1024 that job #1 set.
   ASSERT_EQ(0, Set("guest/resolutionSetJob/#2/run", "1"));
   ASSERT_TRUE(Until("guest/resolutionSetJob/#2/status", "error"));
   EXPECT_EQ("-6", Get("guest/resolutionSetJob/#2/status/error/id"));
   EXPECT_EQ("1024", Get("mks/virtualScreen/width"));

}

TEST_F(VmxTest, AsksOneQuestionAfterPowerOnAndLogsTheAnswer)
{
   // The text before the bar is the question and the comma-separated list after it gives the
   // choices. They are numbered from 0 in that order, so "Yes" is choice 0 and "No" is choice 1.
   Run({{"HALVEX_STANDIN_QUESTION", "Keep the disk?|Yes,No"}});
   std::string req = Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Until(req + "status", "done"));
   const std::string events = vmPath_ + "msg/event/#";
   std::string ev;
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      // The assignment inside the condition keeps the path of the event found, which the reads and
      // the answer below build on. It is a full path, so those go through ctx_ directly and not
      // through Get, which takes paths relative to the VM.
      return !(ev = VmxTestFirstElement(ctx_, events)).empty();
   }));
   auto at = [&](const std::string &rel) { return VmxTestGet(ctx_, ev + rel); };
   EXPECT_EQ("question", at("type"));
   EXPECT_EQ("Keep the disk?", at("text"));
   EXPECT_EQ("custom", at("choiceType"));
   EXPECT_EQ("Yes", at("choiceType/custom/choice/#0/text"));
   EXPECT_EQ("1", at("choiceType/custom/choice/#1/id"));
   EXPECT_EQ("No", at("choiceType/custom/choice/#1/text"));

   ASSERT_EQ(0, Vmdb_Set(ctx_, (ev + "input/choice").c_str(), "1"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return VmxTestFirstElement(ctx_, events).empty();
   }));
   EXPECT_NE(std::string::npos, LogText().find("standin: answer=1\n"));

   /* One question only, also after the next power-on. */
   req = Request("vmx/execState", "poweredOff");
   ASSERT_TRUE(Until(req + "status", "done"));
   req = Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Until(req + "status", "done"));
   EXPECT_EQ("", VmxTestFirstElement(ctx_, events));
}

TEST_F(VmxTest, RefusesPowerOnWithTheGivenError)
{
   // The first colon alone separates the id from the text: "errorText" becomes the id, and "The
   // disk is locked: try again" keeps its own colon.
   Run({{"HALVEX_STANDIN_MODE", "fail-poweron"},
        {"HALVEX_STANDIN_ERROR", "errorText:The disk is locked: try again"}});
   std::string req = Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Until(req + "status", "error"));
   EXPECT_EQ("errorText", Get(req + "status/error/id"));
   EXPECT_EQ("The disk is locked: try again", Get(req + "status/error/text"));
   EXPECT_EQ("", Get("vmx/execState/new"));
   EXPECT_EQ("poweredOff", Get("vmx/execState/val"));
}

// A failed suspend must leave no trace of a half-made change: the request is closed with an error,
// while state, status and console stay as they were after power-on.
TEST_F(VmxTest, ASuspendWhoseStateCannotBeWrittenFailsAndTheVMRunsOn)
{
   Run({{"HALVEX_STANDIN_SUSPEND", "fail-write"}});
   std::string on = Request("vmx/execState", "poweredOn");
   ASSERT_TRUE(Until(on + "status", "done"));
   std::string req = Request("vmx/execState", "suspended");
   ASSERT_TRUE(Until(req + "status", "error"));
   EXPECT_EQ("-1", Get(req + "status/error/id"));
   EXPECT_EQ("Cannot write the suspended state", Get(req + "status/error/text"));
   EXPECT_EQ("", Get("vmx/execState/new"));
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));
   EXPECT_EQ("running", Get("status"));
   EXPECT_EQ("1", Get("mks/present"));
   EXPECT_NE(std::string::npos, LogText().find("standin: cannot write the suspend file"));
   EXPECT_EQ(std::string::npos, LogText().find("standin: suspended to"));
}

TEST_F(VmxTest, IgnoringRequestsAnswersNone)
{
   Run({{"HALVEX_STANDIN_MODE", "ignore-requests"}});
   std::string req = Request("vmx/execState", "poweredOn");
   std::string win = Request("mks/windowState", "fullScreen");
   /* Changes are served in order: a later job's answer shows that both
    * requests were seen and left alone. */
   ASSERT_EQ(0, Set("mks/captureScreenJob/#1/run", "1"));
   ASSERT_TRUE(Until("mks/captureScreenJob/#1/status", "done"));
   std::string log = LogText();
   EXPECT_NE(std::string::npos, log.find("execution state request"));
   EXPECT_NE(std::string::npos, log.find("mks/windowState/ request"));
   // An ignored request differs from a refused one: its status stays empty and "new" still points
   // at it, where a refusal writes "error" and clears "new".
   EXPECT_EQ("", Get(req + "status"));
   EXPECT_EQ("", Get(win + "status"));
   EXPECT_EQ(vmPath_ + req, Get("vmx/execState/new"));
   EXPECT_EQ(vmPath_ + win, Get("mks/windowState/new"));
   EXPECT_EQ("poweredOff", Get("vmx/execState/val"));
   EXPECT_EQ("windowed", Get("mks/windowState/val"));
}

TEST_F(VmxTest, FailureSwitchesBeforeTheMount)
{
   /* Exits before listening: the host sees the child die. */
   Start({}, {{"HALVEX_STANDIN_MODE", "exit-at-once"}});
   EXPECT_EQ(-1, ConnectSocket());
   EXPECT_EQ(1, WaitExit());
   EXPECT_FALSE(SocketExists());
}

TEST_F(VmxTest, OnlyAStaleSocketIsReplaced)
{
   /* Anything else at the socket's name stays, and nothing listens. */
   FILE *f = fopen(socket_.c_str(), "w");
   ASSERT_NE(nullptr, f);
   fputs("keep", f);
   fclose(f);
   Start();
   EXPECT_EQ(1, WaitExit());
   // The unchanged content shows that the file was neither removed and made again nor truncated.
   EXPECT_EQ("keep", VmdbReadFile(socket_));
   EXPECT_NE(std::string::npos, LogText().find("exists and is no socket"));
}

TEST_F(VmxTest, NeverAcceptingFailsTheLink)
{
   /* The connection waits in the backlog until the stand-in gives up. */
   Start({}, {{"HALVEX_STANDIN_MODE", "never-accept"},
              {"HALVEX_STANDIN_ACCEPT_MS", "300"}});
   int r = Link();
   EXPECT_TRUE(r == VMDB_E_PIPE_READFAILED || r == VMDB_E_PIPEBROKEN ||
               r == VMDB_E_PIPE_WRITEFAILED) << r;
   EXPECT_EQ(1, WaitExit());
   EXPECT_FALSE(SocketExists());
   EXPECT_NE(std::string::npos,
             LogText().find("no connection accepted in time"));
}

TEST_F(VmxTest, DropsTheLinkOnTheMountRequest)
{
   Start({}, {{"HALVEX_STANDIN_MODE", "drop-before-mount"}});
   ASSERT_EQ(0, Link());
   // EXPECT_GT(0, x) holds for a negative x: the mount must return an error, though the link
   // itself came up.
   EXPECT_GT(0, Mount("vmx"));
   EXPECT_EQ(0, WaitExit());
   // The failed mount must not leave the path assigned to the dead connection.
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, (vmPath_ + "vmx/").c_str(), cnx_));
   EXPECT_FALSE(SocketExists());
}

TEST_F(VmxTest, DropsTheLinkAfterTheMount)
{
   /* Mounted, the first request finds the link gone instead of an
    * answer. */
   Start({}, {{"HALVEX_STANDIN_MODE", "drop-after-mount"}});
   ASSERT_EQ(0, Link());
   std::string cnx = cnx_;
   ASSERT_EQ(0, Mount("vmx"));
   ASSERT_EQ(0, Mount("mks"));
   /* The stand-in sees its mount in its own time: wait until it has. */
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return LogText().find("the next peer write drops the link") !=
             std::string::npos;
   })) << LogText();
   /* The write itself may still be taken before the link goes. */
   Request("vmx/execState", "poweredOn", {}, false);
   EXPECT_EQ(0, WaitExit());
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      // The buffer starts empty, so a read that yields nothing counts as 0 and the loop goes on;
      // it ends when the host's side has recorded a negative error for the connection.
      char buf[32] = "";
      Vmdb_Get(ctx_, (cnx + "lastError").c_str(), buf, sizeof buf);
      return atoi(buf) < 0;
   }));
   // Even if the write was taken, it must not have been handled as a request.
   EXPECT_EQ(std::string::npos, LogText().find("execution state request"));
   EXPECT_FALSE(SocketExists());
}

TEST_F(VmxTest, EndsOnLinkLoss)
{
   /* The host disconnects. */
   Run();
   ASSERT_EQ(0, Vmdb_Disconnect(db_, cnx_));
   EXPECT_EQ(0, WaitExit());
   EXPECT_FALSE(SocketExists());
}

/* SIGTERM and SIGINT, linked or still listening. */
class VmxSignalTest : public VmxTest,
                      public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(VmxSignalTest, EndsOnTheSignal)
{
   const int sig = std::get<0>(GetParam());
   const bool linked = std::get<1>(GetParam());
   Start();
   if (linked) {
      ASSERT_EQ(0, Link());
   } else {
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return SocketExists(); }));
   }
   kill(pid_, sig);
   EXPECT_EQ(0, WaitExit());
   EXPECT_FALSE(SocketExists());
}

INSTANTIATE_TEST_SUITE_P(
   VmxTest, VmxSignalTest,
   ::testing::Combine(::testing::Values(SIGTERM, SIGINT), ::testing::Values(false, true)),
   [](const ::testing::TestParamInfo<std::tuple<int, bool>> &info) {
      // Two signals and two link states make four tests, with names such as SigtermListening and
      // SigintLinked. Test names must be unique and made of letters, digits and underscores.
      return std::string(std::get<0>(info.param) == SIGTERM ? "Sigterm" : "Sigint") +
             (std::get<1>(info.param) ? "Linked" : "Listening");
   });

TEST_F(VmxTest, SELinuxFormRuns)
{
   // The configuration comes first here and the options after it, an order that exits with 2 when
   // the pipe argument lacks the SELinux fields, as the ConfigurationFirst row below shows.
   Run({}, {cfg_, "-@",
            "pipe=" + socket_ + ";vm=" + kVmId +
               ";user=s0:c1;useSELinux=true"});
   EXPECT_EQ("poweredOff", Get("vmx/execState/val"));
   EXPECT_NE(std::string::npos, LogText().find(", SELinux"));
}

/* A bad command line, from the fixture's socket and configuration. */
struct BadCommandLine {
   // Used as the test's name suffix, so it must be unique and a valid identifier part.
   const char *id;
   // A function and not a ready list, because the rows are built when the tests are registered,
   // before a fixture has its socket and configuration paths.
   std::function<std::vector<std::string>(const std::string &pipeArg, const std::string &socket,
                                          const std::string &cfg)>
      args;
   std::map<std::string, std::string> env;
};

std::vector<BadCommandLine>
BadCommandLines()
{
   typedef const std::string &S;
   // Each row departs from the accepted form "-@", pipe argument, configuration. The last two keep
   // that form and go wrong in the environment instead: one names an unknown mode, the other asks
   // for fail-poweron without the HALVEX_STANDIN_ERROR it is paired with above.
   return {
      {"NoPipe", [](S, S, S) { return std::vector<std::string>{"-@"}; }, {}},
      {"NoConfiguration", [](S p, S, S) { return std::vector<std::string>{"-@", p}; }, {}},
      {"AnExtraArgument",
       [](S p, S, S c) { return std::vector<std::string>{"-@", p, c, "extra"}; }, {}},
      {"AnUnknownOption", [](S p, S, S c) { return std::vector<std::string>{"-x", p, c}; }, {}},
      {"NoVmId",
       [](S, S sock, S c) { return std::vector<std::string>{"-@", "pipe=" + sock, c}; }, {}},
      {"SELinuxWithoutItsUser",
       [](S p, S, S c) {
          return std::vector<std::string>{"-@", p + ";user=u;useSELinux=true", c};
       },
       {}},
      {"ConfigurationFirst", [](S p, S, S c) { return std::vector<std::string>{c, "-@", p}; },
       {}},
      {"ExplodeMode", [](S p, S, S c) { return std::vector<std::string>{"-@", p, c}; },
       {{"HALVEX_STANDIN_MODE", "explode"}}},
      {"FailPowerOnMode", [](S p, S, S c) { return std::vector<std::string>{"-@", p, c}; },
       {{"HALVEX_STANDIN_MODE", "fail-poweron"}}},
   };
}

class VmxBadCommandLineTest : public VmxTest,
                              public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(VmxBadCommandLineTest, Exits2WithAReason)
{
   const BadCommandLine &c = GetParam();
   Start(c.args("pipe=" + socket_ + ";vm=" + kVmId, socket_, cfg_), c.env);
   EXPECT_EQ(2, WaitExit());
   std::string err = StdErr();
   // Searching backwards from position 0 can match only at the start, so this tests that the
   // message begins with the program's name.
   EXPECT_EQ(0u, err.rfind("halvex-vmx: ", 0)) << err;
   EXPECT_FALSE(SocketExists());
}

INSTANTIATE_TEST_SUITE_P(VmxTest, VmxBadCommandLineTest, ::testing::ValuesIn(BadCommandLines()),
                         [](const ::testing::TestParamInfo<BadCommandLine> &info) {
                            return std::string(info.param.id);
                         });

} // namespace
