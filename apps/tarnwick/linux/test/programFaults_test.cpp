/* programFaults_test.cpp --
 *    The built tarnwick, under openbox, when what it relies on fails: a
 *    VM process stand-in stopped (SIGSTOP) leaves the dialogs painting at
 *    once, and every road out asks one question once a request went
 *    unanswered for the answer bound (shortened here), then ends the
 *    process, also when it stopped before it answered the link's
 *    handshake; one stopped before it made its socket leaves the window
 *    served; a killed one is reported and the program ends with 1; a
 *    suspend whose state cannot be written shows its error and leaves
 *    the VM running; a power-on answered after the bound still leads to
 *    the guest's picture; a display that goes has the running VM suspended
 *    or powered off first and ends the program with 1. No lock stays
 *    behind.
 */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>

#include "stoppedVmBed.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::HarnessNowMs;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::ReadFile;
using namespace tarnwick::stopped;

const char kQuestion[] =
   "The virtual machine \"Hang Box\" did not answer within 3 seconds. Quitting now ends its "
   "process, and the machine's unsaved state is lost.";
const char kEnded[] =
   "The virtual machine process did not answer and was ended; the machine's unsaved state "
   "is lost.";
const char kLost[] = "The virtual machine process ended unexpectedly.";


/* ---- a stopped VM process: the dialogs --------------------------------- */

struct DialogCase {
   const char *name;
   std::vector<std::pair<std::string, bool>> menu;   /* item, hover only */
   const char *label;                                /* a label of the dialog */
};

void
PrintTo(const DialogCase &c, std::ostream *os)
{
   *os << c.name;
}

class StoppedDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(StoppedDialogs, PaintAtOnce)
{
   const DialogCase &c = GetParam();
   Bed b;
   b.Start();
   b.Stop();
   long clicked = 0;
   for (size_t i = 0; i < c.menu.size(); i++) {
      ASSERT_TRUE(b.ClickMenuItem(c.menu[i].first, c.menu[i].second)) << c.menu[i].first;
      clicked = HarnessNowMs();
   }
   /* A window that waits on the stopped process paints nothing (for the
    * link's 180 s). */
   ASSERT_TRUE(b.PaintedSoon(c.label, 60000)) << b.h.Log();
   EXPECT_LE(HarnessNowMs() - clicked, PaintBoundMs());
   EXPECT_TRUE(b.h.Running());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedDialogs,
   ::testing::Values(
      DialogCase{"Reset",
                 {{"Pevrel", false}, {"Troubleshoot", true}, {"Reset", false}},
                 "Are you sure that you want to reset the virtual machine at once, "
                 "without shutting down its guest operating system?"},
      DialogCase{"About", {{"Pevrel", false}, {"About", false}},
                 "Virtual machine configuration file:"}),
   [](const ::testing::TestParamInfo<DialogCase> &info) { return info.param.name; });


/* ---- a stopped VM process: the roads out ------------------------------- */

struct RoadCase {
   const char *name;
   void (*quit)(Bed &);
};

void
PrintTo(const RoadCase &c, std::ostream *os)
{
   *os << c.name;
}

/* The roads out of the program. */
const RoadCase kRoads[] = {
   {"CtrlC", [](Bed &b) { b.h.Signal(SIGINT); }},
   {"Quit",
    [](Bed &b) {
       guikit::Focus(b.xid_);
       ASSERT_TRUE(guikit::Key("Control+q"));
    }},
   {"CloseWindow", [](Bed &b) { XProbeCloseXid(b.xid_); }},
};

/* End answered to the question: the stopped process and the program end
 * (1, the message on standard error), leaving no process and no lock. */
void
EndAnswered(Bed &b, const guikit::ProbedWindow &question)
{
   b.Click(question, "End");
   EXPECT_EQ(1, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.h.Stderr().find(kEnded)) << b.h.Stderr();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find("Sanitizer")) << b.h.Stderr();
   EXPECT_TRUE(EndsSoon(b.pid_));
   EXPECT_TRUE(b.h.NoProcessLeft());
   EXPECT_TRUE(b.NoLockLeft());
}

class StoppedQuit : public ::testing::TestWithParam<RoadCase> {};

/* The quit's suspend goes unanswered: after the bound the status bar
 * says so and the one question shows; End ends the stopped process and
 * the program with 1, leaving no lock. */
TEST_P(StoppedQuit, AsksOnceThenEndsTheProcess)
{
   Bed b;
   b.Start();
   b.Stop();
   long start = HarnessNowMs();
   GetParam().quit(b);
   guikit::ProbedWindow question;
   ASSERT_TRUE(b.PaintedSoon(kQuestion, 60000, &question)) << b.h.Log();
   EXPECT_GE(HarnessNowMs() - start, kBoundMs - 100);
   guikit::ProbedWidget notice;
   EXPECT_TRUE(b.h.FindShown("", kNotResponding, &notice));
   EXPECT_NE(std::string::npos, b.h.Log().find("not responding")) << b.h.Log();
   /* A second request to quit asks nothing more. */
   b.h.Signal(SIGINT);
   EndAnswered(b, question);
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedQuit,
   ::testing::ValuesIn(kRoads),
   [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });


/* ---- a VM process that stops before it answers the handshake --------- */

class StoppedHandshake : public ::testing::TestWithParam<RoadCase> {};

/* The power-on waits for the link's handshake: the window paints and
 * serves its menus meanwhile, says at the bound that the machine is not
 * responding, and every road out asks the one question; End ends the
 * stopped process and the program with 1, leaving no lock. */
TEST_P(StoppedHandshake, LeavesTheWindowServedAndEveryRoadOutAsksOnce)
{
   Bed b;
   long started = HarnessNowMs();
   b.StartStoppedAtHandshake();
   long stopped = HarnessNowMs();
   /* A window that waits on the stopped process paints nothing (for the
    * link's 180 s). */
   ASSERT_TRUE(b.ClickMenuItem("Pevrel"));
   ASSERT_TRUE(b.WidgetPaintedSoon("GtkAccelLabel", "About", 60000)) << b.h.Log();
   EXPECT_LE(HarnessNowMs() - stopped, PaintBoundMs());
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(b.WidgetPaintedSoon("", kNotResponding, 60000)) << b.h.Log();
   /* Not before the bound: the power-on was asked after the start, and
    * may be well before the window shows on a loaded machine. */
   EXPECT_GE(HarnessNowMs() - started, kBoundMs - 100);
   EXPECT_NE(std::string::npos, b.h.Log().find("the powerOn request within")) << b.h.Log();
   GetParam().quit(b);
   guikit::ProbedWindow question;
   ASSERT_TRUE(b.PaintedSoon(kQuestion, 60000, &question)) << b.h.Log();
   EndAnswered(b, question);
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedHandshake,
   ::testing::ValuesIn(kRoads),
   [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });


/* ---- a VM process that stops before it makes its socket ------------- */

struct BeforeSocketCase {
   const char *name;
   int signal;   /* what the stopped process gets */
};

void
PrintTo(const BeforeSocketCase &c, std::ostream *os)
{
   *os << c.name;
}

class StoppedBeforeSocket : public ::testing::TestWithParam<BeforeSocketCase> {};

/* The power-on waits for the process's socket without holding the
 * window: it paints and serves its menus meanwhile. A process that goes
 * on is linked and runs; one that ends first fails the power-on with
 * its message. */
TEST_P(StoppedBeforeSocket, LeavesTheWindowServed)
{
   const BeforeSocketCase &c = GetParam();
   Bed b;
   b.StartStoppedAtHandshake("stop-before-listen");
   long stopped = HarnessNowMs();
   ASSERT_TRUE(b.ClickMenuItem("Pevrel"));
   ASSERT_TRUE(b.WidgetPaintedSoon("GtkAccelLabel", "About", 60000)) << b.h.Log();
   EXPECT_LE(HarnessNowMs() - stopped, PaintBoundMs());
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_EQ(0, kill(b.pid_, c.signal));
   if (c.signal == SIGCONT) {
      EXPECT_TRUE(ProgramHarness::WaitForStandinLog(b.cfg_, "standin: drawing into window"))
         << b.VmLog();
      EXPECT_TRUE(b.Idle()) << b.h.Log();
      return;
   }
   guikit::ProbedWindow dlg;
   ASSERT_TRUE(b.h.WaitForWindow("Error", &dlg)) << b.h.Log();
   bool said = false;
   for (const guikit::ProbedWidget &w : dlg.widgets) {
      said = said || w.label.find("The virtual machine could not start.") != std::string::npos;
   }
   EXPECT_TRUE(said) << b.h.Log();
   EXPECT_TRUE(b.h.Running());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedBeforeSocket,
   ::testing::Values(BeforeSocketCase{"Continued", SIGCONT},
                     BeforeSocketCase{"Killed", SIGKILL}),
   [](const ::testing::TestParamInfo<BeforeSocketCase> &info) { return info.param.name; });


struct AnswersAgainCase {
   const char *name;
   bool cancel;   /* Cancel clicked before the process goes on */
};

void
PrintTo(const AnswersAgainCase &c, std::ostream *os)
{
   *os << c.name;
}

class StoppedQuitAnswersAgain : public ::testing::TestWithParam<AnswersAgainCase> {};

/* Cancel leaves everything as it was, and so does a question left
 * unanswered; a process that answers again finishes the suspend, and the
 * program ends as usual. */
TEST_P(StoppedQuitAnswersAgain, LeavesTheProgramToTheProcess)
{
   Bed b;
   b.Start();
   b.Stop();
   b.h.Signal(SIGINT);
   guikit::ProbedWindow question;
   ASSERT_TRUE(b.PaintedSoon(kQuestion, 60000, &question)) << b.h.Log();
   if (GetParam().cancel) {
      b.Click(question, "Cancel");
      ASSERT_TRUE(b.DialogGone(kQuestion));
   }
   EXPECT_TRUE(b.h.Running());
   ASSERT_EQ(0, kill(b.pid_, SIGCONT));
   EXPECT_EQ(0, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: suspended to")) << b.VmLog();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find(kEnded)) << b.h.Stderr();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find("Sanitizer")) << b.h.Stderr();
   EXPECT_TRUE(b.NoLockLeft());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedQuitAnswersAgain,
   ::testing::Values(AnswersAgainCase{"Cancelled", true},
                     AnswersAgainCase{"QuestionUp", false}),
   [](const ::testing::TestParamInfo<AnswersAgainCase> &info) { return info.param.name; });


/* A quit asked while the process is not responding (its grab went
 * unanswered) asks the question; once the process answers again the
 * question goes and the quit goes on as if it had answered: it suspends
 * and the program ends as usual. */
TEST(NotRespondingAtTheQuit, AnswersAgainAndTheQuitGoesOn)
{
   Bed b;
   b.Start();
   b.Stop();
   guikit::Focus(b.xid_);
   ASSERT_TRUE(guikit::Key("Control+g"));
   ASSERT_TRUE(b.WidgetPaintedSoon("", kNotResponding, 60000)) << b.h.Log();
   b.h.Signal(SIGINT);
   guikit::ProbedWindow question;
   ASSERT_TRUE(b.PaintedSoon(kQuestion, 60000, &question)) << b.h.Log();
   ASSERT_EQ(0, kill(b.pid_, SIGCONT));
   EXPECT_TRUE(b.DialogGone(kQuestion)) << b.h.Log();
   EXPECT_EQ(0, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: suspended to")) << b.VmLog();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find(kEnded)) << b.h.Stderr();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find("Sanitizer")) << b.h.Stderr();
   EXPECT_TRUE(b.NoLockLeft());
}


/* ---- a VM process that fails ------------------------------------------- */

TEST(FailingProcess, AKilledProcessIsReportedAndTheProgramEndsWithOne)
{
   Bed b;
   b.Start();
   ASSERT_EQ(0, kill(b.pid_, SIGKILL));
   guikit::ProbedWindow error;
   ASSERT_TRUE(b.PaintedSoon(kLost, 60000, &error)) << b.h.Log();
   EXPECT_TRUE(b.h.Running());
   b.Click(error, "OK");
   EXPECT_EQ(1, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.h.Stderr().find(kLost)) << b.h.Stderr();
   EXPECT_TRUE(b.h.NoProcessLeft());
   EXPECT_TRUE(b.NoLockLeft());
}


/* A suspend whose state cannot be written, as on a full disk or with
 * the VM's folder gone: the error shows and the VM runs on. */
struct SuspendCase {
   const char *name;
   bool removeFolder;
   std::vector<std::string> env;
};

void
PrintTo(const SuspendCase &c, std::ostream *os)
{
   *os << c.name;
}

class FailingSuspend : public ::testing::TestWithParam<SuspendCase> {};

TEST_P(FailingSuspend, ShowsItsErrorAndLeavesTheVMRunning)
{
   const SuspendCase &c = GetParam();
   Bed b;
   b.Start(c.env);
   if (c.removeFolder) {
      ASSERT_EQ(0, system(("rm -rf '" + b.vmDir_ + "'").c_str()));
   }
   b.h.Signal(SIGINT);
   guikit::ProbedWindow error;
   ASSERT_TRUE(b.PaintedSoon("Error while suspending: Cannot write the suspended state.", 60000,
                             &error))
      << b.h.Log() << b.VmLog();
   EXPECT_TRUE(b.h.Running());
   b.Click(error, "OK");
   /* Still running, with nothing suspended. */
   EXPECT_TRUE(b.Idle());
   EXPECT_TRUE(b.h.Running());
   EXPECT_FALSE(Gone(b.pid_));
   EXPECT_EQ(std::string::npos, b.VmLog().find("standin: suspended to")) << b.VmLog();
   EXPECT_NE(0, access((b.vmDir_ + "/hang.hvss").c_str(), F_OK));
}

INSTANTIATE_TEST_SUITE_P(
   Program, FailingSuspend,
   ::testing::Values(SuspendCase{"StateNotWritten", false, {"HALVEX_STANDIN_SUSPEND=fail-write"}},
                     SuspendCase{"FolderGone", true, {}}),
   [](const ::testing::TestParamInfo<SuspendCase> &info) { return info.param.name; });

/* ---- a power-on answered late ----------------------------------------- */

/* A power-on answered after the bound is still an answer: once the
 * program says the machine answers again, its picture comes, also when
 * the VM process linked only after the bound. */
struct LateCase {
   const char *name;
   int boundMs;
   int answerMs;   /* the stand-in's delay of the power-on's answer */
   bool linkedLate; /* the stand-in stops before the link, continued after the bound */
};

void
PrintTo(const LateCase &c, std::ostream *os)
{
   *os << c.name;
}

class LatePowerOn : public ::testing::TestWithParam<LateCase> {};

TEST_P(LatePowerOn, StillLeadsToThePicture)
{
   const LateCase &c = GetParam();
   Bed b;
   std::vector<std::string> env = {"HALVEX_ANSWER_BOUND_MS=" + std::to_string(c.boundMs),
                                   "HALVEX_STANDIN_POWER_DELAY_MS=" + std::to_string(c.answerMs)};
   if (c.linkedLate) {
      env.push_back("HALVEX_STANDIN_MODE=stop-at-handshake");
   }
   ASSERT_TRUE(b.h.Start({b.cfg_}, env));
   if (c.linkedLate) {
      ASSERT_TRUE(PollFor([&] {
         b.pid_ = StandinPid(b.cfg_);
         return b.pid_ > 0 && ProcState(b.pid_) == 'T';
      })) << b.h.Log();
      ASSERT_TRUE(PollFor([&] {
         return b.h.Log().find("not responding") != std::string::npos;
      })) << b.h.Log();
      ASSERT_EQ(0, kill(b.pid_, SIGCONT));
   }
   ASSERT_TRUE(PollFor([&] {
      return b.h.Log().find("Pevrel: the virtual machine answers again") != std::string::npos;
   })) << b.h.Log() << b.VmLog();
   EXPECT_NE(std::string::npos, b.h.Log().find("not responding")) << b.h.Log();
   EXPECT_TRUE(PollFor([&] {
      return b.VmLog().find("standin: drawing into window") != std::string::npos;
   })) << b.h.Log() << b.VmLog();
   EXPECT_TRUE(b.h.Running());
}

INSTANTIATE_TEST_SUITE_P(
   Program, LatePowerOn,
   ::testing::Values(LateCase{"AnsweredAfter", 200, 1500, false},
                     LateCase{"AnsweredLongAfter", 1, 3000, false},
                     LateCase{"LinkedAfter", 200, 0, true},
                     LateCase{"LinkedAndAnsweredAfter", 200, 1500, true}),
   [](const ::testing::TestParamInfo<LateCase> &info) { return info.param.name; });


/* ---- the display goes ------------------------------------------------- */

/* The machine runs on when its display goes: the quit's exit action
 * runs unasked, then the program ends with 1 and leaves no lock. */
struct DisplayCase {
   const char *name;
   const char *action;    /* pref.tarnwick.exit.vmAction, "" for the default */
   const char *said;      /* on standard error and in the log */
   const char *done;      /* the stand-in's log once the machine stopped */
   bool stopped;          /* the stand-in is stopped (SIGSTOP) first */
};

void
PrintTo(const DisplayCase &c, std::ostream *os)
{
   *os << c.name;
}

class DisplayGone : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayGone, TheMachineGetsTheExitActionAndTheProgramEndsWithOne)
{
   const DisplayCase &c = GetParam();
   guikit::Server server;
   std::string why;
   ASSERT_TRUE(server.Start(&why)) << why;
   Bed b;
   if (*c.action != '\0') {
      b.h.SetPref("pref.tarnwick.exit.vmAction", c.action);
   }
   std::vector<std::string> env = {"DISPLAY=" + server.GetDisplay(),
                                   "HALVEX_ANSWER_BOUND_MS=" + std::to_string(kBoundMs)};
   if (!server.GetAuthFile().empty()) {
      env.push_back("XAUTHORITY=" + server.GetAuthFile());
   }
   ASSERT_TRUE(b.h.Start({b.cfg_}, env));
   ASSERT_TRUE(PollFor([&] {
      return b.VmLog().find("standin: drawing into window") != std::string::npos;
   })) << b.h.Log() << b.VmLog();
   b.pid_ = StandinPid(b.cfg_);
   ASSERT_GT(b.pid_, 0);
   if (c.stopped) {
      b.Stop();
   }
   server.Stop();
   EXPECT_EQ(1, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.h.Stderr().find(c.said)) << b.h.Stderr();
   EXPECT_NE(std::string::npos, b.h.Log().find(c.said)) << b.h.Log();
   EXPECT_NE(std::string::npos, b.VmLog().find(c.done)) << b.VmLog() << b.h.Log() << b.h.Stderr();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find("Sanitizer")) << b.h.Stderr();
   EXPECT_TRUE(b.h.NoProcessLeft());
   EXPECT_TRUE(EndsSoon(b.pid_));
   EXPECT_TRUE(b.NoLockLeft());
}

INSTANTIATE_TEST_SUITE_P(
   Program, DisplayGone,
   ::testing::Values(
      DisplayCase{"Suspend", "",
                  "The X display went away; the program suspends the virtual machine and ends.",
                  "standin: suspended to", false},
      DisplayCase{"PowerOff", "poweroff",
                  "The X display went away; the program powers off the virtual machine and ends.",
                  " for poweredOff\n", false},
      /* Nobody is left to ask: the unanswered suspend ends the process. */
      DisplayCase{"ProcessStopped", "", kEnded, "", true}),
   [](const ::testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

} // namespace
