/* programNoWait_test.cpp --
 *    The built tarnwick, under openbox, with its VM process stand-in
 *    stopped (SIGSTOP) while the guest runs: each thing the window asks
 *    of that process leaves the window painting at once, and once the
 *    request has gone unanswered for the answer bound (shortened here)
 *    the status bar and the log say the machine is not responding.
 */
#include "standinControlClient.h"
#include "stoppedVmBed.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::HarnessNowMs;
using namespace tarnwick::stopped;

/* The stand-in's control channel, under the test's folder. */
std::string
ControlSocket(Bed &b)
{
   return b.h.Dir("control") + "/socket";
}

/* The menu's first item, drawn: the window still serves its input. */
void
OpenMenu(Bed &b)
{
   ASSERT_TRUE(b.ClickMenuItem("Pevrel"));
}

/* The status bar is shown (out of full screen) or hidden (in it). */
bool
StatusBarShown(Bed &b, bool shown)
{
   return tarnwick::PollFor([&] {
      guikit::ProbedWindow w;
      if (!b.h.Probe().QueryWindow(kTitle, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkStatusbar") {
            return x.visible == shown;
         }
      }
      return false;
   });
}

/* The USB device the stand-in offers, at rest in the devices bar. */
bool
StickShown(Bed &b, guikit::ProbedWidget *stick)
{
   auto find = [&](guikit::ProbedWidget *out) {
      guikit::ProbedWindow w;
      if (!b.h.Probe().QueryWindow(kTitle, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkToggleToolButton" && x.visible && x.label == "Stick" &&
             x.rect.width > 1) {
            *out = x;
            return true;
         }
      }
      return false;
   };
   guikit::ProbedWidget again;
   return tarnwick::PollFor([&] {
      return find(stick) && find(&again) && again.rect.x == stick->rect.x &&
             again.rect.y == stick->rect.y && again.rect.width == stick->rect.width;
   });
}

/* One thing the window asks of the VM process: what is set up while
 * the process still answers, the user's action once it is stopped, a
 * widget of the program (type and label) that must then be drawn
 * soon (PaintBoundMs), and the request the log names as unanswered. */
struct ActionCase {
   const char *name;
   void (*prepare)(Bed &);
   void (*act)(Bed &);
   const char *type;
   const char *label;
   const char *request;
};

void
PrintTo(const ActionCase &c, std::ostream *os)
{
   *os << c.name;
}

class StoppedRequests : public ::testing::TestWithParam<ActionCase> {};

TEST_P(StoppedRequests, LeaveTheWindowPaintingAndAreReportedAtTheBound)
{
   const ActionCase &c = GetParam();
   Bed b;
   b.Start({"HALVEX_STANDIN_CONTROL=" + ControlSocket(b)});
   if (c.prepare != nullptr) {
      c.prepare(b);
   }
   b.Stop();
   long asked = HarnessNowMs();
   c.act(b);
   /* A window that waits on the stopped process paints nothing. */
   ASSERT_TRUE(b.WidgetPaintedSoon(c.type, c.label, 60000)) << b.h.Log();
   EXPECT_LE(HarnessNowMs() - asked, PaintBoundMs());
   ASSERT_TRUE(b.WidgetPaintedSoon("", kNotResponding, 60000)) << b.h.Log();
   EXPECT_GE(HarnessNowMs() - asked, kBoundMs - 100);
   std::string log = b.h.Log();
   EXPECT_NE(std::string::npos, log.find("the " + std::string(c.request) + " request within"))
      << log;
   EXPECT_TRUE(b.h.Running());
}

INSTANTIATE_TEST_SUITE_P(
   Program, StoppedRequests,
   ::testing::Values(
      /* A dialog releases the console while it is up. */
      ActionCase{"AboutDialog", nullptr,
                 [](Bed &b) {
                    OpenMenu(b);
                    ASSERT_TRUE(b.ClickMenuItem("About"));
                 },
                 "GtkLabel", "Virtual machine configuration file:", "console release"},
      ActionCase{"Grab", nullptr,
                 [](Bed &b) {
                    guikit::Focus(b.xid_);
                    ASSERT_TRUE(guikit::Key("Control+g"));
                    OpenMenu(b);
                 },
                 "GtkAccelLabel", "About", "grab"},
      /* Full screen grabs the input; leaving it is served as well. */
      ActionCase{"FullScreenInAndOut", nullptr,
                 [](Bed &b) {
                    guikit::Focus(b.xid_);
                    ASSERT_TRUE(guikit::Key("F11"));
                    ASSERT_TRUE(StatusBarShown(b, false));
                    ASSERT_TRUE(guikit::Key("F11"));
                    ASSERT_TRUE(StatusBarShown(b, true));
                    /* The menu bar moves once the window has its size back. */
                    ASSERT_TRUE(b.LaidOut());
                    OpenMenu(b);
                 },
                 "GtkAccelLabel", "About", "grab"},
      ActionCase{"UsbConnect",
                 [](Bed &b) {
                    ASSERT_TRUE(StandinControl_Ok(
                       ControlSocket(b), "begin\n"
                                         "set vmx/usbDev/#0/name Stick\n"
                                         "set vmx/usbDev/#0/connectState/val disconnected\n"
                                         "commit"));
                    guikit::ProbedWidget stick;
                    ASSERT_TRUE(StickShown(b, &stick));
                 },
                 [](Bed &b) {
                    guikit::ProbedWidget stick;
                    ASSERT_TRUE(StickShown(b, &stick));
                    guikit::Click(stick.rect.CentreX(), stick.rect.CentreY());
                    OpenMenu(b);
                 },
                 "GtkAccelLabel", "About", "USB device connection"}),
   [](const ::testing::TestParamInfo<ActionCase> &info) { return info.param.name; });


/* The grab hint the window's status bar shows starts with prefix. */
bool
HintShown(Bed &b, const std::string &prefix)
{
   return tarnwick::PollFor([&] {
      guikit::ProbedWindow w;
      if (!b.h.Probe().QueryWindow(kTitle, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkLabel" && x.label.rfind(prefix, 0) == 0) {
            return true;
         }
      }
      return false;
   });
}

/* A request the process answered ends its wait: once it is stopped,
 * the report names the later request, not the answered grab. */
TEST(AnsweredRequests, EndTheirWaitAndAreNeverReportedLate)
{
   Bed b;
   std::string control = ControlSocket(b);
   b.Start({"HALVEX_STANDIN_CONTROL=" + control});
   guikit::Focus(b.xid_);
   ASSERT_TRUE(guikit::Key("Control+g"));
   ASSERT_TRUE(HintShown(b, "To release input, press")) << b.VmLog();
   /* The process lets go of the input, so the menus take the pointer. */
   ASSERT_TRUE(StandinControl_Ok(control, "set mks/grabState/val ungrabbedHard"));
   ASSERT_TRUE(HintShown(b, "To grab input, press Ctrl+G"));
   b.Stop();
   OpenMenu(b);
   ASSERT_TRUE(b.ClickMenuItem("About"));
   ASSERT_TRUE(b.WidgetPaintedSoon("", kNotResponding, 60000)) << b.h.Log();
   std::string log = b.h.Log();
   EXPECT_NE(std::string::npos, log.find("the console release request within")) << log;
   EXPECT_EQ(std::string::npos, log.find("the grab request within")) << log;
}

} // namespace
