/* programOpen_test.cpp --
 *    The built tarnwick opening a virtual machine of the stand-in from
 *    the command line: powered on softly, or resumed when an earlier run
 *    left it suspended, under its name with the guest picture in the
 *    guest widget's place; the configurations it refuses, each in one
 *    error dialog whose answer ends the program; and a power-on the
 *    stand-in refuses.
 */
#include <signal.h>

#include "programHarness.h"
#include "standin.h"
#include "standinPicture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::CountLines;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;

const char kOpenError[] = "Error while opening virtual machine %s: %s.";
const char kTooOld[] = "The virtual machine is too old. Only virtual machines created by "
                       "Brovane 4.x and 5.x, Qadmi Server 3.x, and Zell 1.x are supported";
const char kInTeam[] = "The virtual machine is a member of a team";
const int kGuestW = 640, kGuestH = 480;

/* A machine of the stand-in without disks. */
std::string
VmText(const std::string &version = "8", const std::string &more = "")
{
   return "config.version = \"" + version + "\"\n"
          "virtualHW.version = \"4\"\n"
          "displayName = \"Demo VM\"\n"
          "guestOS = \"winxphome\"\n"
          "memsize = \"256\"\n" + more;
}

/* The widgets of a window, for failure messages. */
std::string
Dump(const guikit::ProbedWindow &w)
{
   std::string text = "[" + w.title + "]";
   for (const guikit::ProbedWidget &x : w.widgets) {
      text += "\n" + std::string(2 * x.depth, ' ') + x.type + " '" + x.label + "' " +
              (x.visible ? "shown " : "hidden ") + std::to_string(x.rect.x) + "," +
              std::to_string(x.rect.y) + " " + std::to_string(x.rect.width) + "x" +
              std::to_string(x.rect.height);
   }
   return text;
}

std::string
Printf(const char *format, const std::string &a, const std::string &b)
{
   std::vector<char> buf(strlen(format) + a.size() + b.size() + 1);
   snprintf(buf.data(), buf.size(), format, a.c_str(), b.c_str());
   return buf.data();
}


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
      return PollFor([&] { return StandinLog(cfg).find(text) != std::string::npos; });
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

   /* Waits for the one error dialog and its text; answers it. */
   ::testing::AssertionResult AnswersError(const std::string &text) {
      guikit::ProbedWindow dlg;
      if (!h_.WaitForWindow("Error", &dlg)) {
         return ::testing::AssertionFailure() << "no error dialog";
      }
      size_t errors = 0;
      for (const std::string &t : h_.WindowTitles()) {
         errors += t == "Error";
      }
      if (errors != 1) {
         return ::testing::AssertionFailure() << errors << " error dialogs";
      }
      if (dlg.Find("GtkLabel", text) == nullptr) {
         std::string labels;
         for (const guikit::ProbedWidget &w : dlg.widgets) {
            labels += w.type == "GtkLabel" ? "[" + w.label + "] " : "";
         }
         return ::testing::AssertionFailure() << "the dialog reads " << labels;
      }
      const guikit::ProbedWidget *ok = dlg.Find("GtkLabel", "OK");
      if (ok == nullptr) {
         return ::testing::AssertionFailure() << "no OK button " << Dump(dlg);
      }
      guikit::Click(ok->rect.CentreX(), ok->rect.CentreY());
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
   EXPECT_TRUE(AnswersError("Error while powering on: No power today.")) << h_.Log();
   ASSERT_TRUE(PollFor([&] { return h_.WindowTitles() == std::vector<std::string>{"Demo VM"}; }));
   EXPECT_TRUE(h_.Running());
   EXPECT_EQ(1u, CountLines(StandinLog(cfg), "standin: refusing the power-on"));
}


/* The version checks, from the command line: the refusal's dialog, and
 * its answer ends the program with 0. */
TEST_F(OpenTest, VersionAndTeamChecks)
{
   const struct {
      const char *what;
      std::string text;
      const char *refusal;   /* NULL: it opens */
   } rows[] = {
      {"version 6", VmText("6"), kTooOld},
      {"version 7", VmText("7"), NULL},
      {"team member of version 8", VmText("8", "inVMTeam = \"TRUE\"\n"), kInTeam},
      {"version 6 in a team", VmText("6", "inVMTeam = \"TRUE\"\n"), kTooOld},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.what);
      ProgramHarness h;
      std::string cfg = h.Dir("vm") + "/demo.hvx";
      tarnwick::WriteFile(cfg, row.text);
      ASSERT_TRUE(h.Start({cfg}));
      if (row.refusal == NULL) {
         ASSERT_TRUE(h.WaitForWindow("Demo VM")) << h.Log();
         EXPECT_TRUE(PollFor([&] {
            return CountLines(ProgramHarness::StandinLog(cfg), "for poweredOn") == 1;
         }));
         h.Kill();
         continue;
      }
      guikit::ProbedWindow dlg;
      ASSERT_TRUE(h.WaitForWindow("Error", &dlg)) << h.Log();
      EXPECT_NE(nullptr, dlg.Find("GtkLabel", Printf(kOpenError, cfg, row.refusal)));
      EXPECT_TRUE(h.WaitForWindow("Halvex Pevrel"));
      const guikit::ProbedWidget *ok = dlg.Find("GtkLabel", "OK");
      ASSERT_NE(nullptr, ok);
      guikit::Click(ok->rect.CentreX(), ok->rect.CentreY());
      EXPECT_EQ(0, h.Wait());
      EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
   }
}

} // namespace
