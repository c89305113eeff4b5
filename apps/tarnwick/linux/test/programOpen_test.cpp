/* programOpen_test.cpp --
 *    The built tarnwick opening a virtual machine of the stand-in from
 *    the command line: powered on softly, or resumed when an earlier run
 *    left it suspended, under its name (made valid UTF-8) with the guest
 *    picture in the guest widget's place; the versions and team members
 *    it refuses, each in one error dialog whose answer ends the program;
 *    a power-on the stand-in refuses. Without a path, the file chooser:
 *    its filters and buttons, a refusal on top of it, another pick that
 *    opens, and its Cancel and close.
 */
#include <signal.h>

#include "fileLock.h"
#include "openFixture.h"
#include "standin.h"
#include "standinPicture.h"
#include "xProbe.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::CountLines;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;

using tarnwick::Dump;
using tarnwick::OpenErrorText;
using tarnwick::VmText;

const char kTooOld[] = "The virtual machine is too old. Only virtual machines created by "
                       "Brovane 4.x and 5.x, Qadmi Server 3.x, and Zell 1.x are supported";
const char kInTeam[] = "The virtual machine is a member of a team";
const int kGuestW = 640, kGuestH = 480;


class OpenTest : public ::testing::Test {
protected:
   void TearDown() override {
      /* Quitting with a VM open is not this test's: the group goes. */
      h_.Kill();
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }
   /* A configuration file of the test's. */
   std::string Vm(const std::string &text, const std::string &name = "demo.hvx") {
      std::string path = h_.Dir("vm") + "/" + name;
      tarnwick::WriteFile(path, text);
      return path;
   }
   std::string StandinLog(const std::string &cfg) { return ProgramHarness::StandinLog(cfg); }
   bool StandinLogged(const std::string &cfg, const std::string &text) {
      return ProgramHarness::WaitForStandinLog(cfg, text);
   }

   /* Waits for the guest widget of the window titled title to show the
    * stand-in's picture of a running VM at its sample points: the
    * guest's screen is the widget's size once it was fitted to the view,
    * 640 x 480 centred in a larger widget, or scrolled in a smaller one
    * before. */
   ::testing::AssertionResult ShowsRunningGuest(const std::string &title) {
      guikit::Rect shown;
      size_t bad = 0;
      auto shows = [&](const guikit::Rect &guest) {
         guikit::Shot shot = guikit::Shot::Grab(guest);
         const int w = guest.width, h = guest.height;
         for (bad = 0; bad < 9; bad++) {
            int x = bad < 8 ? (2 * (int)bad + 1) * w / 16 : w / 2;
            int y = bad < 8 ? h / 2 : h - 4;
            unsigned want = bad < 8 ? standin::kPictureStripes[bad] : standin::kPictureRunning;
            if (shot.Pixel(guest.x + x, guest.y + y) != want) {
               return false;
            }
         }
         return true;
      };
      bool found = PollFor([&] {
         guikit::ProbedWindow w;
         if (!h_.Probe().QueryWindow(title, &w)) {
            return false;
         }
         const guikit::ProbedWidget *mks = w.Find("VmMks");
         if (mks == nullptr || !mks->visible) {
            return false;
         }
         shown = mks->rect;
         if (shows(shown)) {
            return true;
         }
         if (shown.width >= kGuestW && shown.height >= kGuestH) {
            shown = {shown.x + (shown.width - kGuestW) / 2,
                     shown.y + (shown.height - kGuestH) / 2, kGuestW, kGuestH};
            return shows(shown);
         }
         return false;
      });
      if (!found) {
         guikit::ProbedWindow w;
         h_.Probe().QueryWindow(title, &w);
         return ::testing::AssertionFailure()
                << "sample point " << bad << " "
                << guikit::SaveFailureShot(guikit::Shot::Grab(shown)) << " " << Dump(w);
      }
      return ::testing::AssertionSuccess();
   }

   ProgramHarness h_;
};


TEST_F(OpenTest, FromTheCommandLineItPowersOnSoftlyUnderItsNameShowingTheGuest)
{
   std::string cfg = Vm(VmText());
   ASSERT_TRUE(h_.Start({cfg}));
   ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
   ASSERT_TRUE(StandinLogged(cfg, "standin: execution state request")) << StandinLog(cfg);
   EXPECT_TRUE(ShowsRunningGuest("Demo VM"));

   EXPECT_EQ(1u, CountLines(h_.Log(), "to powerOn with option soft")) << h_.Log();
   std::string log = StandinLog(cfg);
   EXPECT_EQ(1u, CountLines(log, "standin: execution state request")) << log;
   EXPECT_EQ(1u, CountLines(log, "for poweredOn")) << log;
   EXPECT_EQ(std::string::npos, log.find("standin: resuming from")) << log;
   EXPECT_EQ(std::vector<std::string>{"Demo VM"}, h_.WindowTitles());
}


TEST_F(OpenTest, AVMLeftSuspendedIsResumed)
{
   std::string cfg = Vm(VmText());
   ASSERT_TRUE(standin::SaveSuspendState(cfg));
   ASSERT_TRUE(h_.Start({cfg}));
   ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
   ASSERT_TRUE(StandinLogged(cfg, "standin: resuming from " + standin::SuspendFileName(cfg)))
      << StandinLog(cfg);
   EXPECT_TRUE(ShowsRunningGuest("Demo VM"));
}


TEST_F(OpenTest, APowerOnTheVMRefusesIsShownAndTheVMStaysOpenAndOff)
{
   std::string cfg = Vm(VmText());
   ASSERT_TRUE(h_.Start({cfg}, {"HALVEX_STANDIN_MODE=fail-poweron",
                                "HALVEX_STANDIN_ERROR=msg.test.refused:No power today"}));
   ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
   EXPECT_TRUE(tarnwick::AnswerError(h_, "Error while powering on: No power today.")) << h_.Log();
   ASSERT_TRUE(PollFor([&] { return h_.WindowTitles() == std::vector<std::string>{"Demo VM"}; }));
   EXPECT_TRUE(h_.Running());
   EXPECT_EQ(1u, CountLines(StandinLog(cfg), "standin: refusing the power-on"));
}


/* A VM process that does not come up: the window shows under the VM's
 * name with its menus, one error says why, and its answer leaves the
 * window open. */
const char kCouldNotStart[] =
   "Error while powering on: The virtual machine could not start. Make sure Halvex Pevrel is "
   "installed correctly and you have rights to run the software and access all directories it "
   "uses, including directories in which the software is installed, directories containing the "
   "virtual disk and configuration files, and directories for temporary files.";

struct StartFailureCase {
   const char *name;
   const char *mode;   /* the stand-in's, or NULL */
   const char *vmx;    /* "vmx.fullpath" relative to the test's root, or NULL */
   const char *error;
};

void
PrintTo(const StartFailureCase &c, std::ostream *os)
{
   *os << c.name;
}

class StartFailureTest : public OpenTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, ShowsTheWindowWithItsMenusAndOneError)
{
   const StartFailureCase &c = GetParam();
   std::string cfg = Vm(VmText());
   if (c.vmx != NULL) {
      h_.SetConfig("vmx.fullpath", *c.vmx == '\0' ? "" : h_.Dir("none") + "/" + c.vmx);
   }
   std::vector<std::string> env;
   if (c.mode != NULL) {
      env.push_back(std::string("HALVEX_STANDIN_MODE=") + c.mode);
   }
   ASSERT_TRUE(h_.Start({cfg}, env));
   guikit::ProbedWindow w;
   ASSERT_TRUE(h_.WaitForWindow("Demo VM", &w)) << h_.Log();
   for (const char *menu : {"Pevrel", "Devices"}) {
      EXPECT_NE(nullptr, w.Find("GtkAccelLabel", menu)) << Dump(w);
   }
   EXPECT_TRUE(tarnwick::AnswerError(h_, c.error)) << h_.Log();
   ASSERT_TRUE(PollFor([&] { return h_.WindowTitles() == std::vector<std::string>{"Demo VM"}; }))
      << h_.Log();
   EXPECT_TRUE(h_.Running());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StartFailureTest,
   ::testing::Values(
      StartFailureCase{"ProcessEndsAtOnce", "exit-at-once", NULL, kCouldNotStart},
      StartFailureCase{"NoSuchProgram", NULL, "halvex-vmx", kCouldNotStart},
      StartFailureCase{"NoProgramNamed", NULL, "", "Error while powering on: VMDB failure."}),
   [](const ::testing::TestParamInfo<StartFailureCase> &info) { return info.param.name; });


/* The version checks, from the command line: the refusal's dialog, and
 * its answer ends the program with 0. */
struct VersionCase {
   const char *id;
   const char *version;
   bool inTeam;
   const char *refusal;   /* NULL: it opens */
};

const VersionCase kVersionCases[] = {
   {"Version6", "6", false, kTooOld},
   {"Version7", "7", false, NULL},
   {"TeamMemberOfVersion8", "8", true, kInTeam},
   {"Version6InATeam", "6", true, kTooOld},
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, AndTeamChecks)
{
   const VersionCase &row = GetParam();
   ProgramHarness h;
   std::string cfg = h.Dir("vm") + "/demo.hvx";
   tarnwick::WriteFile(cfg, VmText(row.version, row.inTeam ? "inVMTeam = \"TRUE\"\n" : ""));
   ASSERT_TRUE(h.Start({cfg}));
   if (row.refusal == NULL) {
      ASSERT_TRUE(h.WaitForWindow("Demo VM")) << h.Log();
      EXPECT_TRUE(PollFor([&] {
         return CountLines(ProgramHarness::StandinLog(cfg), "for poweredOn") == 1;
      }));
      h.Kill();
      return;
   }
   /* On the main window, which shows under its own title. */
   ASSERT_TRUE(h.WaitForWindow("Error")) << h.Log();
   ASSERT_TRUE(h.WaitForWindow(tarnwick::kMainWindow));
   EXPECT_EQ(guikit::FindWindow(tarnwick::kMainWindow),
             XProbeTransientFor(guikit::FindWindow("Error")));
   EXPECT_TRUE(tarnwick::AnswerError(h, OpenErrorText(cfg, row.refusal)));
   EXPECT_EQ(0, h.Wait());
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

INSTANTIATE_TEST_SUITE_P(OpenTest, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase> &info) {
                            return std::string(info.param.id);
                         });



TEST_F(OpenTest, ANameWithBytesThatAreNoUTF8ShowsWithThemReplaced)
{
   std::string cfg = Vm(VmText("8", "", "Bad\xff\xfe Name"));
   ASSERT_TRUE(h_.Start({cfg}));
   ASSERT_TRUE(h_.WaitForWindow("Bad\xef\xbf\xbd\xef\xbf\xbd Name")) << h_.Log();
   ASSERT_TRUE(StandinLogged(cfg, "for poweredOn"));
   std::string log = h_.Log();
   for (const char *warning : {"Gtk-WARNING", "Gtk-CRITICAL", "Pango-WARNING", "UTF-8"}) {
      EXPECT_EQ(std::string::npos, log.find(warning)) << log;
      EXPECT_EQ(std::string::npos, h_.Stderr().find(warning)) << h_.Stderr();
   }
}


TEST_F(OpenTest, ARefusedPathWithBytesThatAreNoUTF8IsNamedWithThemReplaced)
{
   std::string dir = h_.Dir("vm");
   ASSERT_TRUE(h_.Start({dir + "/bad\xff.hvx"}));
   EXPECT_TRUE(tarnwick::AnswerError(
      h_, OpenErrorText(dir + "/bad\xef\xbf\xbd.hvx", "The file does not exist")));
   EXPECT_EQ(0, h_.Wait());
   for (const char *warning : {"Gtk-WARNING", "Gtk-CRITICAL", "Pango-WARNING", "UTF-8"}) {
      EXPECT_EQ(std::string::npos, h_.Log().find(warning)) << h_.Log();
   }
}


class ChooserTest : public OpenTest {
protected:
   void SetUp() override { tarnwick::ShowChooserLocation(h_); }
   /* Starts without a path; the chooser's window. */
   void StartChooser(guikit::ProbedWindow *chooser = nullptr) {
      ASSERT_TRUE(h_.Start());
      ASSERT_TRUE(h_.WaitForWindow(tarnwick::kMainWindow));
      ASSERT_TRUE(h_.WaitForWindow(tarnwick::kChooser, chooser));
   }
};


TEST_F(ChooserTest, WithoutAPathItShowsOverTheWindowWithItsFiltersAndButtons)
{
   guikit::ProbedWindow w;
   StartChooser(&w);
   EXPECT_EQ(guikit::FindWindow(tarnwick::kMainWindow),
             XProbeTransientFor(guikit::FindWindow(tarnwick::kChooser)));
   const guikit::ProbedWidget *filters = w.Find("GtkComboBoxText");
   ASSERT_NE(nullptr, filters) << Dump(w);
   EXPECT_EQ("All Files\n*Virtual Machines", filters->detail);
   for (const char *button : {"Open", "Cancel"}) {
      const guikit::ProbedWidget *b = w.Find("GtkLabel", button);
      EXPECT_TRUE(b != nullptr && b->visible) << button;
   }
   EXPECT_EQ(std::string::npos, h_.Log().find("VMHS: Exec()'ing")) << "nothing opened";
}


/* Cancel and the window's close end the program, nothing opened. */
class ChooserEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(ChooserEndTest, EndsTheProgramWith0)
{
   const bool close = GetParam();
   ProgramHarness h;
   tarnwick::ShowChooserLocation(h);
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(tarnwick::kChooser));
   if (close) {
      XProbeCloseXid(guikit::FindWindow(tarnwick::kChooser));
   } else {
      guikit::ProbedWindow w;
      ASSERT_TRUE(h.Probe().QueryWindow(tarnwick::kChooser, &w));
      const guikit::ProbedWidget *cancel = w.Find("GtkLabel", "Cancel");
      ASSERT_NE(nullptr, cancel);
      guikit::Click(cancel->rect.CentreX(), cancel->rect.CentreY());
   }
   EXPECT_EQ(0, h.Wait());
   EXPECT_TRUE(h.NoProcessLeft());
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
   EXPECT_EQ(std::string::npos, h.Log().find("VMHS: Exec()'ing"));
}

INSTANTIATE_TEST_SUITE_P(ChooserTest, ChooserEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "ItsClose" : "Cancel");
                         });


TEST_F(ChooserTest, ARefusalShowsOnTopAndTheSameFileMendedThenOpens)
{
   std::string dir = h_.Home() + "/vm";
   mkdir(dir.c_str(), 0700);
   std::string cfg = dir + "/demo.hvx";
   tarnwick::WriteFile(cfg, VmText("6"));
   StartChooser();
   ASSERT_TRUE(TypeIntoChooser(h_, "~/vm/demo.hvx"));
   ASSERT_TRUE(h_.WaitForWindow("Error"));
   EXPECT_EQ(guikit::FindWindow(tarnwick::kChooser),
             XProbeTransientFor(guikit::FindWindow("Error")));
   /* Let go before the user hears of it: another program locks it now. */
   EXPECT_EQ(1, FileLock_Lock(cfg.c_str(), FALSE));
   FileLock_Unlock(cfg.c_str(), FALSE);
   EXPECT_TRUE(tarnwick::AnswerError(h_, OpenErrorText(cfg, kTooOld)));
   ASSERT_TRUE(PollFor([&] { return tarnwick::CountShown(h_, "Error") == 0; }));
   EXPECT_EQ(1u, tarnwick::CountShown(h_, tarnwick::kChooser));

   tarnwick::WriteFile(cfg, VmText("8"));
   ASSERT_TRUE(TypeIntoChooser(h_, "~/vm/demo.hvx"));
   ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
   ASSERT_TRUE(PollFor([&] { return tarnwick::CountShown(h_, tarnwick::kChooser) == 0; }));
   ASSERT_TRUE(StandinLogged(cfg, "for poweredOn"));
   EXPECT_TRUE(ShowsRunningGuest("Demo VM"));
}

} // namespace

