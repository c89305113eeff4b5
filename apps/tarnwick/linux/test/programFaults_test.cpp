/* programFaults_test.cpp --
 *    The built tarnwick, under openbox, when what it relies on fails: a
 *    VM process stand-in stopped (SIGSTOP) leaves the dialogs painting at
 *    once, and every road out asks one question once a request went
 *    unanswered for the answer bound (shortened here), then ends the
 *    process; a killed one is reported and the program ends with 1; a
 *    suspend whose state cannot be written shows its error and leaves
 *    the VM running; a display that goes ends the program with 1. No
 *    lock stays behind.
 */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>

#include "programHarness.h"
#include "testDisplays.h"
#include "xProbe.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::HarnessNowMs;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::ReadFile;

const char kTitle[] = "Hang Box";
const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Hang Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

const int kBoundMs = 3000;
const char kNotResponding[] = "The virtual machine is not responding.";
const char kQuestion[] =
   "The virtual machine \"Hang Box\" did not answer within 3 seconds. Quitting now ends its "
   "process, and the machine's unsaved state is lost.";
const char kEnded[] =
   "The virtual machine process did not answer and was ended; the machine's unsaved state "
   "is lost.";
const char kLost[] = "The virtual machine process ended unexpectedly.";


/* The pid of the stand-in serving cfg, 0 while there is none. */
pid_t
StandinPid(const std::string &cfg)
{
   pid_t found = 0;
   DIR *proc = opendir("/proc");
   for (struct dirent *e; proc != NULL && found == 0 && (e = readdir(proc)) != NULL;) {
      pid_t pid = atoi(e->d_name);
      if (pid <= 0) {
         continue;
      }
      std::string cmdline = ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
      std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
      size_t state = stat.rfind(')');
      bool zombie = state != std::string::npos && state + 2 < stat.size() &&
                    stat[state + 2] == 'Z';
      if (!zombie && cmdline.find("halvex-vmx") != std::string::npos &&
          cmdline.find(cfg) != std::string::npos) {
         found = pid;
      }
   }
   if (proc != NULL) {
      closedir(proc);
   }
   return found;
}


/* The process's state letter in /proc ('T' stopped), 0 when gone. */
char
ProcState(pid_t pid)
{
   std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t end = stat.rfind(')');
   return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}


/* Ended (a zombie waits only for its reaper). */
bool
Gone(pid_t pid)
{
   char state = ProcState(pid);
   return state == 0 || state == 'Z';
}


/* One program on one VM of the stand-in. */
class Bed {
public:
   Bed() : vmDir_(h.Dir("vm")), cfg_(vmDir_ + "/hang.hvx") { tarnwick::WriteFile(cfg_, kVm); }
   ~Bed() {
      h.Kill();
      /* A stopped stand-in is no child of the test's: it goes here. */
      if (pid_ > 0 && !Gone(pid_)) {
         kill(pid_, SIGKILL);
      }
   }

   /* Starts the program with the shortened bound and waits for the
    * running guest's picture and the stand-in's pid. */
   void Start(const std::vector<std::string> &env = {}) {
      std::vector<std::string> all = env;
      all.push_back("HALVEX_ANSWER_BOUND_MS=" + std::to_string(kBoundMs));
      ASSERT_TRUE(h.StartRunning(cfg_, kTitle, {}, all, &xid_));
      pid_ = StandinPid(cfg_);
      ASSERT_GT(pid_, 0);
   }
   bool Idle() { return h.WaitForIdleVM(); }
   void Stop() {
      ASSERT_EQ(0, kill(pid_, SIGSTOP));
      ASSERT_TRUE(PollFor([&] { return ProcState(pid_) == 'T'; }));
   }
   bool FindDialog(const std::string &text, guikit::ProbedWindow *found, int timeoutMs = 60000) {
      return h.FindDialog(text, found, timeoutMs);
   }
   bool DialogGone(const std::string &text) { return h.DialogGone(text); }
   /* The label's area on the screen holds more than one colour: the
    * text was drawn. */
   static bool Painted(const guikit::ProbedWindow &w, const std::string &text) {
      const guikit::ProbedWidget *label = w.Find("GtkLabel", text);
      if (label == NULL || label->rect.width <= 0) {
         return false;
      }
      guikit::Shot shot = guikit::Shot::Grab(label->rect);
      const guikit::Rect &at = shot.GetArea();
      unsigned first = shot.Pixel(at.x, at.y);
      for (int y = at.y; y < at.y + at.height; y++) {
         for (int x = at.x; x < at.x + at.width; x++) {
            if (shot.Pixel(x, y) != first) {
               return true;
            }
         }
      }
      return false;
   }
   /* The dialog with the label, drawn where it stands now. */
   bool PaintedSoon(const std::string &text, int timeoutMs, guikit::ProbedWindow *w = NULL) {
      guikit::ProbedWindow found;
      return PollFor([&] {
         return FindDialog(text, w != NULL ? w : &found, timeoutMs) &&
                Painted(w != NULL ? *w : found, text);
      }, timeoutMs);
   }
   void Click(const guikit::ProbedWindow &dialog, const std::string &label) {
      ASSERT_TRUE(tarnwick::ClickLabelled(dialog, label)) << label;
   }
   /* A menu item of the program, shown. */
   bool ClickMenuItem(const std::string &label, bool hoverOnly = false) {
      guikit::ProbedWidget w;
      if (!PollFor([&] { return h.FindShown("GtkAccelLabel", label, &w); })) {
         return false;
      }
      if (hoverOnly) {
         guikit::MovePointer(w.rect.CentreX(), w.rect.CentreY());
      } else {
         guikit::Click(w.rect.CentreX(), w.rect.CentreY());
      }
      return true;
   }
   /* No lock of the program's is left in the VM's folder. */
   bool NoLockLeft() { return tarnwick::NoLockIn(vmDir_); }
   std::string VmLog() { return ProgramHarness::StandinLog(cfg_); }

   ProgramHarness h;
   std::string vmDir_;
   std::string cfg_;
   unsigned long xid_ = 0;
   pid_t pid_ = 0;
};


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
   EXPECT_LE(HarnessNowMs() - clicked, 2000);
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
   b.Click(question, "End");
   EXPECT_EQ(1, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.h.Stderr().find(kEnded)) << b.h.Stderr();
   EXPECT_EQ(std::string::npos, b.h.Stderr().find("Sanitizer")) << b.h.Stderr();
   EXPECT_TRUE(PollFor([&] { return Gone(b.pid_); }));
   EXPECT_TRUE(b.h.NoProcessLeft());
   EXPECT_TRUE(b.NoLockLeft());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedQuit,
   ::testing::Values(RoadCase{"CtrlC", [](Bed &b) { b.h.Signal(SIGINT); }},
                     RoadCase{"Quit",
                              [](Bed &b) {
                                 guikit::Focus(b.xid_);
                                 ASSERT_TRUE(guikit::Key("Control+q"));
                              }},
                     RoadCase{"CloseWindow", [](Bed &b) { XProbeCloseXid(b.xid_); }}),
   [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });


/* Cancel leaves everything as it was; a process that answers again
 * finishes the suspend, and the program ends as usual. */
TEST(StoppedQuitCancel, LeavesTheProgramToTheProcessThatAnswersAgain)
{
   Bed b;
   b.Start();
   b.Stop();
   b.h.Signal(SIGINT);
   guikit::ProbedWindow question;
   ASSERT_TRUE(b.PaintedSoon(kQuestion, 60000, &question)) << b.h.Log();
   b.Click(question, "Cancel");
   ASSERT_TRUE(b.DialogGone(kQuestion));
   EXPECT_TRUE(b.h.Running());
   ASSERT_EQ(0, kill(b.pid_, SIGCONT));
   EXPECT_EQ(0, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: suspended to")) << b.VmLog();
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

/* ---- the display goes ------------------------------------------------- */

TEST(DisplayGone, TheProgramSaysSoEndsWithOneAndLeavesNoLock)
{
   guikit::Server server;
   std::string why;
   ASSERT_TRUE(server.Start(&why)) << why;
   Bed b;
   std::vector<std::string> env = {"DISPLAY=" + server.GetDisplay()};
   if (!server.GetAuthFile().empty()) {
      env.push_back("XAUTHORITY=" + server.GetAuthFile());
   }
   ASSERT_TRUE(b.h.Start({b.cfg_}, env));
   ASSERT_TRUE(PollFor([&] {
      return b.VmLog().find("standin: drawing into window") != std::string::npos;
   })) << b.h.Log() << b.VmLog();
   b.pid_ = StandinPid(b.cfg_);
   server.Stop();
   EXPECT_EQ(1, b.h.Wait()) << b.h.Log();
   EXPECT_NE(std::string::npos, b.h.Stderr().find("The X display went away")) << b.h.Stderr();
   EXPECT_NE(std::string::npos, b.h.Log().find("The X display went away")) << b.h.Log();
   EXPECT_TRUE(b.h.NoProcessLeft());
   EXPECT_TRUE(PollFor([&] { return Gone(b.pid_); }));
   EXPECT_TRUE(b.NoLockLeft());
}

} // namespace
