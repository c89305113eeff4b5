/* programBusyGrabCases.h --
 *    The built tarnwick over the stand-in's VM, as cases run on the
 *    display of the test program that includes this (with a window
 *    manager or without one): a slow power-on shows the busy panel with
 *    its text while the window stays usable, and the panel goes with the
 *    power-on however it ends, a quick one shows none.
 *
 *    The including file installs the kit's environment and instantiates
 *    BusyCase.
 */
#ifndef TARNWICK_PROGRAM_BUSY_GRAB_CASES_H
#define TARNWICK_PROGRAM_BUSY_GRAB_CASES_H

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "openFixture.h"
#include "programHarness.h"
#include "standinControlClient.h"

namespace {

using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::ReadFile;

const char kVmTitle[] = "Demo VM";
const char kPoweringOn[] = "Powering on the virtual machine.";
const char kBusyLogged[] = "standin: busy Powering on the virtual machine.";
const char kPictureDrawn[] = "standin: drawing into window";


/* ---- the busy panel of a slow power-on ---- */

struct BusyStart {
   const char *id;
   int delayMs;          /* of the stand-in's power-on */
   bool fails;           /* the power-on is refused in the end */
   bool panel;           /* the panel shows meanwhile */
};

inline void
PrintTo(const BusyStart &s, std::ostream *os)
{
   *os << s.id;
}

class BusyCase : public ::testing::TestWithParam<BusyStart> {
protected:
   BusyCase() : cfg_(h_.DemoVM()), control_(h_.Dir("ctl") + "/control") {}
   void TearDown() override {
      h_.Kill();
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }

   std::string VmLog() { return ProgramHarness::StandinLog(cfg_); }
   /* The panel's title label as it shows now, and the window's title. */
   bool PanelShows(guikit::ProbedWidget *label = nullptr, std::string *title = nullptr) {
      guikit::ProbedWidget found;
      return h_.FindShown("GtkLabel", kPoweringOn, label != nullptr ? label : &found, title);
   }
   bool MenuOpen() {
      std::vector<guikit::ProbedWindow> windows;
      if (!h_.Probe().Query(&windows)) {
         return false;
      }
      for (const guikit::ProbedWindow &w : windows) {
         for (const guikit::ProbedWidget &x : w.widgets) {
            if (x.type == "GtkMenu" && x.visible && x.rect.width > 1) {
               return true;
            }
         }
      }
      return false;
   }

   ProgramHarness h_;
   std::string cfg_;
   std::string control_;
};


TEST_P(BusyCase, ASlowPowerOnShowsTheBusyPanelUntilItEnds)
{
   const BusyStart &s = GetParam();
   std::vector<std::string> env = {
      "HALVEX_STANDIN_CONTROL=" + control_,
      "HALVEX_STANDIN_POWER_DELAY_MS=" + std::to_string(s.delayMs),
   };
   if (s.fails) {
      env.push_back("HALVEX_STANDIN_MODE=fail-poweron");
      env.push_back("HALVEX_STANDIN_ERROR=msg.test.refused:No power today");
   }
   ASSERT_TRUE(h_.Start({cfg_}, env));
   ASSERT_TRUE(h_.WaitForWindow(kVmTitle)) << h_.Log();

   if (s.panel) {
      guikit::ProbedWidget label;
      std::string title;
      ASSERT_TRUE(PollFor([&] { return PanelShows(&label, &title); })) << VmLog();
      EXPECT_EQ("50% - Demo VM", title);
      EXPECT_NE(std::string::npos, VmLog().find(kBusyLogged)) << VmLog();
      /* Read back: the title is drawn, not only laid out. */
      guikit::Shot shot = guikit::Shot::Grab(label.rect);
      unsigned corner = shot.Pixel(label.rect.x, label.rect.y);
      bool drawn = false;
      for (int x = label.rect.x; x < label.rect.x + label.rect.width && !drawn; x++) {
         for (int y = label.rect.y; y < label.rect.y + label.rect.height && !drawn; y++) {
            drawn = shot.Pixel(x, y) != corner;
         }
      }
      EXPECT_TRUE(drawn) << guikit::SaveFailureShot(shot);

      /* The window answers meanwhile: its menu opens and shuts. */
      guikit::ProbedWidget menu;
      ASSERT_TRUE(PollFor([&] { return h_.FindShown("GtkAccelLabel", "Pevrel", &menu); }));
      guikit::Click(menu.rect.CentreX(), menu.rect.CentreY());
      EXPECT_TRUE(PollFor([&] { return MenuOpen(); }));
      guikit::Key("Escape");
      EXPECT_TRUE(PollFor([&] { return !MenuOpen(); }));
      EXPECT_TRUE(PanelShows());

      /* The power-on ends now. */
      ASSERT_TRUE(StandinControl_Ok(control_, "release exec"));
   }
   if (s.fails) {
      EXPECT_TRUE(tarnwick::AnswerError(h_, "Error while powering on: No power today."))
         << h_.Log();
      EXPECT_TRUE(PollFor([&] { return !PanelShows(); }));
      EXPECT_TRUE(PollFor([&] {
         return h_.WindowTitles() == std::vector<std::string>{kVmTitle};
      }));
   } else {
      /* Until the VM runs no panel may show unless one was due; once it
       * runs the guest's picture is back in its place. */
      bool flashed = false;
      ASSERT_TRUE(PollFor([&] {
         flashed = flashed || (!s.panel && PanelShows());
         return VmLog().find(kPictureDrawn) != std::string::npos;
      })) << VmLog();
      ASSERT_TRUE(h_.WaitForIdleVM());
      EXPECT_FALSE(flashed);
      EXPECT_TRUE(PollFor([&] { return !PanelShows(); }));
      EXPECT_TRUE(PollFor([&] {
         return h_.WindowTitles() == std::vector<std::string>{kVmTitle};
      }));
   }
   EXPECT_EQ(s.panel, VmLog().find(kBusyLogged) != std::string::npos) << VmLog();
   EXPECT_TRUE(h_.Running());
}


const BusyStart kBusyStarts[] = {
   /* Held until the test releases it. */
   {"ASlowOne", 600000, false, true},
   {"ASlowOneThatFails", 600000, true, true},
   /* Well under the second. */
   {"AQuickOne", 200, false, false},
};

std::string
BusyName(const ::testing::TestParamInfo<BusyStart> &info)
{
   return std::string(info.param.id);
}

} // namespace

#endif
