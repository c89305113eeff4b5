/* programFullscreen_test.cpp --
 *    The built tarnwick entering full screen at the first power-on of the
 *    VM it opens, under the kit's Xvfb without a window manager: asked on
 *    the command line (-X), or by the position saved for the VM.
 */
#include "programHarness.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

const char kTitle[] = "Demo VM";
const guikit::Rect kMonitor = {0, 0, 1024, 768};

std::string
Str(const guikit::Rect &r)
{
   return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
          std::to_string(r.height);
}


class ProgramFullscreen : public ::testing::Test {
protected:
   void TearDown() override {
      h_.Kill();
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }

   /* The window's place as the X server has it, once the VM runs. */
   guikit::Rect Shown(const std::string &cfg) {
      EXPECT_TRUE(h_.WaitForWindow(kTitle)) << h_.Log();
      EXPECT_TRUE(ProgramHarness::WaitForStandinLog(cfg, "for poweredOn"))
         << ProgramHarness::StandinLog(cfg);
      unsigned long xid = 0;
      EXPECT_TRUE(PollFor([&] { return (xid = guikit::FindWindow(kTitle)) != 0; }));
      return guikit::WindowRect(xid);
   }
   /* The window is laid out for full screen: on the monitor, the WM
    * toolbar shown and the status bar hidden. */
   ::testing::AssertionResult InFullScreen() {
      guikit::Rect r;
      guikit::ProbedWindow w;
      bool on = PollFor([&] {
         r = guikit::WindowRect(guikit::FindWindow(kTitle));
         if (r.x != kMonitor.x || r.y != kMonitor.y || r.width != kMonitor.width ||
             r.height != kMonitor.height || !h_.Probe().QueryWindow(kTitle, &w)) {
            return false;
         }
         bool wm = false, status = true;
         for (const guikit::ProbedWidget &x : w.widgets) {
            wm = wm || (x.type == "GtkToolbar" && x.name == "WM" && x.visible);
            status = status && !(x.type == "GtkStatusbar" && !x.visible);
         }
         return wm && !status;
      });
      if (!on) {
         return ::testing::AssertionFailure() << "the window is at " << Str(r);
      }
      return ::testing::AssertionSuccess();
   }
   /* The VM's path in the database, as the program's power-on names it. */
   std::string VmPath() {
      std::string log = h_.Log();
      size_t at = log.find("Setting state of VM ");
      if (at == std::string::npos) {
         return "";
      }
      at += strlen("Setting state of VM ");
      return log.substr(at, log.find(' ', at) - at);
   }

   ProgramHarness h_;
};


/* Neither: the window is fitted to the guest. */
TEST_F(ProgramFullscreen, WithoutAskingTheWindowIsFittedToTheGuest)
{
   std::string cfg = h_.DemoVM();
   std::string vmPath = h_.VmPathOf(cfg);
   ASSERT_TRUE(h_.Start({cfg}));
   guikit::Rect fitted = Shown(cfg);
   EXPECT_TRUE(PollFor([&] {
      fitted = guikit::WindowRect(guikit::FindWindow(kTitle));
      return fitted.width >= 640 && fitted.height > 480 && fitted.width < kMonitor.width;
   })) << Str(fitted);
   /* The path a saved position names the VM by. */
   EXPECT_EQ(0u, vmPath.find("/vm/#")) << vmPath;
   EXPECT_EQ(vmPath, VmPath()) << h_.Log();
}


/* Asked on the command line (-X), or by the position saved for the VM
 * left in full screen: one start a case. */
class ProgramFullscreenAsked : public ProgramFullscreen,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(ProgramFullscreenAsked, ItIsEnteredAtTheFirstPowerOn)
{
   const bool saved = GetParam();
   std::string cfg = h_.DemoVM();
   if (saved) {
      h_.SaveVMPosition(cfg, "700x500+10+20", true);
      ASSERT_TRUE(h_.Start({cfg}));
   } else {
      ASSERT_TRUE(h_.Start({"-X", cfg}));
   }
   Shown(cfg);
   EXPECT_TRUE(InFullScreen()) << h_.Prefs();
}

INSTANTIATE_TEST_SUITE_P(EachWay, ProgramFullscreenAsked, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "BySavedPosition" : "OnTheCommandLine");
                         });

} // namespace
