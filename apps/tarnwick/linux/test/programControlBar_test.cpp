/* programControlBar_test.cpp --
 *    The built tarnwick's control bar across starts: the pin that F9
 *    flips is stored, negated, in the user's preference file, and the
 *    next start begins from it.
 */
#include <signal.h>

#include "programHarness.h"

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

bool
Stored(ProgramHarness &h, const char *value)
{
   return h.Prefs().find(std::string(kAutohide) + "\"" + value + "\"\n") != std::string::npos;
}


TEST(ControlBar, F9FlipsThePinAndTheNextStartBeginsFromTheStoredValue)
{
   ProgramHarness h;
   const struct {
      int pinAtStart;
      const char *stored;     /* after F9 */
      int pinAfter;
   } starts[] = {
      /* A fresh user: the controls stay in full screen. */
      {1, "TRUE", 0},
      {0, "FALSE", 1},
   };
   for (const auto &s : starts) {
      SCOPED_TRACE(s.stored);
      ASSERT_TRUE(h.Start());
      ASSERT_TRUE(h.WaitForWindow(kWindow));
      EXPECT_TRUE(PollFor([&] { return Pin(h) == s.pinAtStart; })) << Pin(h);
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
}

} // namespace
