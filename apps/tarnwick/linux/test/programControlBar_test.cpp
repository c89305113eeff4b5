/* programControlBar_test.cpp --
 *    The built tarnwick's control bar: the pin that F9 flips is stored,
 *    negated, in the user's preference file, and the next start begins
 *    from it; Ctrl+G grabs the input of the VM of the stand-in it runs,
 *    and the status bar's hint follows the console; the full-screen bar's
 *    Close is the program's quit.
 */
#include <signal.h>

#include "programHarness.h"
#include "standinControlClient.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

const char kWindow[] = "Halvex Pevrel";
const char kAutohide[] = "pref.tarnwick.fullscreen.autohide = ";

/* The pin's button as the probe sees it: 1 pressed, 0 not, -1 none. */
int
Pin(ProgramHarness &h)
{
   guikit::ProbedWindow w;
   if (!h.Probe().QueryWindow(kWindow, &w)) {
      return -1;
   }
   const guikit::ProbedWidget *pin = w.Find("GtkToggleToolButton");
   return pin == nullptr ? -1 : pin->active ? 1 : 0;
}

/* The grab hint of the status bar of the window titled title, "" when
 * it shows none, "?" when there is no such window. */
std::string
Hint(ProgramHarness &h, const std::string &title)
{
   guikit::ProbedWindow w;
   if (!h.Probe().QueryWindow(title, &w)) {
      return "?";
   }
   int depth = -1;
   for (const guikit::ProbedWidget &x : w.widgets) {
      if (depth >= 0 && x.depth <= depth) {
         break;
      }
      if (x.type == "GtkStatusbar") {
         depth = x.depth;
      } else if (depth >= 0 && x.type == "GtkLabel" && x.label.compare(0, 3, "To ") == 0) {
         return x.label;
      }
   }
   return depth >= 0 ? "" : "?";
}

bool
Stored(ProgramHarness &h, const char *value)
{
   return h.Prefs().find(std::string(kAutohide) + "\"" + value + "\"\n") != std::string::npos;
}


/* One start each: a fresh user, and the start after that user's F9,
 * whose preference file holds what the first case sees stored. */
struct PinStart {
   const char *id;
   const char *before;    /* the stored value at start, NULL: none */
   int pinAtStart;
   const char *stored;    /* after F9 */
   int pinAfter;
};

const PinStart kPinStarts[] = {
   /* A fresh user: the controls stay in full screen. */
   {"AFreshUser", NULL, 1, "TRUE", 0},
   {"AfterTheFirstF9", "TRUE", 0, "FALSE", 1},
};

class ControlBarPin : public ::testing::TestWithParam<PinStart> {};

TEST_P(ControlBarPin, F9FlipsThePinAndTheStartBeginsFromTheStoredValue)
{
   const PinStart &s = GetParam();
   ProgramHarness h;
   if (s.before != NULL) {
      h.SetPref("pref.tarnwick.fullscreen.autohide", s.before);
   }
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   EXPECT_TRUE(PollFor([&] { return Pin(h) == s.pinAtStart; })) << Pin(h);
   EXPECT_EQ("", Hint(h, kWindow)) << "no hint without a VM";
   unsigned long xid = guikit::FindWindow(kWindow);
   ASSERT_NE(0ul, xid);
   guikit::Focus(xid);
   ASSERT_TRUE(guikit::Key("F9"));
   EXPECT_TRUE(PollFor([&] { return Stored(h, s.stored) && Pin(h) == s.pinAfter; }))
      << h.Prefs() << Pin(h);
   h.Signal(SIGINT);
   EXPECT_EQ(0, h.Wait());
   EXPECT_TRUE(Stored(h, s.stored)) << h.Prefs();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

INSTANTIATE_TEST_SUITE_P(ControlBar, ControlBarPin, ::testing::ValuesIn(kPinStarts),
                         [](const ::testing::TestParamInfo<PinStart> &info) {
                            return std::string(info.param.id);
                         });


/* Without a VM quitting ends the program. */
TEST(ControlBar, TheFullScreenBarsCloseQuits)
{
   ProgramHarness h;
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   unsigned long xid = guikit::FindWindow(kWindow);
   ASSERT_NE(0ul, xid);
   guikit::Focus(xid);
   ASSERT_TRUE(guikit::Key("F11"));
   /* The button is clicked where it rests: the same place twice in a row
    * once the window has covered the screen and the bar has slid in. The
    * bar slides out while the pointer is elsewhere: the pointer goes to
    * its strip at the screen's top, then onto the button, which keeps it. */
   guikit::Rect close;
   bool seen = false;
   ASSERT_TRUE(PollFor([&] {
      guikit::ProbedWindow w;
      if (!h.Probe().QueryWindow(kWindow, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkToolButton" && x.tooltip == "Close the window" && x.visible) {
            if (x.rect.y < 0) {
               guikit::MovePointer(x.rect.CentreX(), 0);
               break;
            }
            bool settled = seen && x.rect.x == close.x && x.rect.y == close.y &&
                           x.rect.width == close.width && x.rect.height == close.height;
            close = x.rect;
            seen = true;
            guikit::MovePointer(close.CentreX(), close.CentreY());
            return settled;
         }
      }
      seen = false;
      return false;
   }));
   guikit::Click(close.CentreX(), close.CentreY());
   EXPECT_EQ(0, h.Wait());
   EXPECT_TRUE(h.NoProcessLeft());
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}


TEST(ControlBar, CtrlGGrabsTheRunningVMAndTheHintFollowsItsConsole)
{
   ProgramHarness h;
   std::string cfg = h.DemoVM();
   std::string control = h.Dir("control") + "/socket";
   ASSERT_TRUE(h.Start({cfg}, {"HALVEX_STANDIN_CONTROL=" + control}));
   ASSERT_TRUE(h.WaitForWindow("Demo VM")) << h.Log();
   auto logged = [&](const std::string &text) {
      return ProgramHarness::WaitForStandinLog(cfg, text);
   };
   ASSERT_TRUE(logged("standin: drawing into window")) << ProgramHarness::StandinLog(cfg);
   EXPECT_TRUE(PollFor([&] { return Hint(h, "Demo VM") == "To grab input, press Ctrl+G"; }))
      << Hint(h, "Demo VM");

   unsigned long xid = guikit::FindWindow("Demo VM");
   ASSERT_NE(0ul, xid);
   guikit::Focus(xid);
   ASSERT_TRUE(guikit::Key("Control+g"));
   EXPECT_TRUE(logged("mks/grabState/ request grabbed")) << ProgramHarness::StandinLog(cfg);
   EXPECT_TRUE(PollFor([&] { return Hint(h, "Demo VM") == "To release input, press Ctrl+Alt"; }))
      << Hint(h, "Demo VM");

   /* The VM process lets go of the input. */
   ASSERT_TRUE(StandinControl_Ok(control, "set mks/grabState/val ungrabbedHard"));
   EXPECT_TRUE(PollFor([&] { return Hint(h, "Demo VM") == "To grab input, press Ctrl+G"; }))
      << Hint(h, "Demo VM");
   h.Kill();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

} // namespace
