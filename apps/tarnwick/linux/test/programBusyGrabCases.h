/* programBusyGrabCases.h --
 *    The built tarnwick over the stand-in's VM, as cases run on the
 *    display of the test program that includes this (with a window
 *    manager or without one): a slow power-on shows the busy panel with
 *    its text while the window stays usable, and the panel goes with the
 *    power-on however it ends, a quick one shows none; while the input is
 *    grabbed the console holds the pointer too, up to the hot key, and the
 *    full-screen bar still slides in and works.
 *
 *    The including file installs the kit's environment and instantiates
 *    BusyCase, GrabCase (with its display's name) and GrabFullScreenCase.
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

/* Last: the X headers' macros clash with the C++ headers'. */
#include <X11/Xlib.h>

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
      /* Read back: the title is drawn, not only laid out (once the
       * window has been exposed). Its place is asked again each time: a
       * window manager may still move the window. */
      guikit::Shot shot;
      auto drawn = [&] {
         if (!PanelShows(&label)) {
            return false;
         }
         shot = guikit::Shot::Grab(label.rect);
         unsigned corner = shot.Pixel(label.rect.x, label.rect.y);
         for (int x = label.rect.x; x < label.rect.x + label.rect.width; x++) {
            for (int y = label.rect.y; y < label.rect.y + label.rect.height; y++) {
               if (shot.Pixel(x, y) != corner) {
                  return true;
               }
            }
         }
         return false;
      };
      EXPECT_TRUE(PollFor(drawn)) << guikit::SaveFailureShot(shot);

      /* The window answers meanwhile: its menu opens and shuts. */
      guikit::ProbedWidget menu;
      ASSERT_TRUE(PollFor([&] { return h_.FindShown("GtkAccelLabel", "Pevrel", &menu); }));
      guikit::Click(menu.rect.CentreX(), menu.rect.CentreY());
      EXPECT_TRUE(PollFor([&] { return h_.MenuOpen(); }));
      guikit::Key("Escape");
      EXPECT_TRUE(PollFor([&] { return !h_.MenuOpen(); }));
      EXPECT_TRUE(PanelShows());

      /* The power-on ends now. */
      ASSERT_TRUE(StandinControl_Ok(control_, "release exec"));
   }
   if (s.fails) {
      EXPECT_TRUE(tarnwick::AnswerError(h_, "Error while powering on: No power today."))
         << h_.Log();
      EXPECT_TRUE(PollFor([&] { return !PanelShows(); }));
      std::vector<std::string> titles;
      EXPECT_TRUE(PollFor([&] {
         titles = h_.WindowTitles();
         return titles == std::vector<std::string>{kVmTitle};
      })) << ::testing::PrintToString(titles) << "\n" << h_.Log();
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

/* ---- the console's hold on the pointer ---- */

/* The test's own connection to the kit's display. */
inline Display *
TestDpy()
{
   static Display *dpy = XOpenDisplay(NULL);
   return dpy;
}


inline int
IgnoreXErrors(Display *, XErrorEvent *)
{
   return 0;
}


/* The pointer's place on the screen. */
inline void
PointerAt(int *x, int *y)
{
   Window root, child;
   int wx, wy;
   unsigned mask;
   XQueryPointer(TestDpy(), DefaultRootWindow(TestDpy()), &root, &child, x, y, &wx, &wy, &mask);
}


class GrabBed : public ::testing::Test {
protected:
   GrabBed() : cfg_(h_.DemoVM()) {}
   void TearDown() override {
      if (h_.Running()) {
         h_.Signal(SIGINT);
         EXPECT_EQ(0, h_.Wait()) << h_.Log();
      }
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }

   /* Starts on the VM and waits until its picture is drawn and the
    * power-on is over; the picture's window in picture_. */
   void Start(const std::vector<std::string> &env = {}) {
      ASSERT_TRUE(h_.Start({cfg_}, env));
      ASSERT_TRUE(h_.WaitForWindow(kVmTitle)) << h_.Log();
      ASSERT_TRUE(PollFor([&] { return (xid_ = guikit::FindWindow(kVmTitle)) != 0; }));
      ASSERT_TRUE(PollFor([&] { return VmLog().find(kPictureDrawn) != std::string::npos; }));
      ASSERT_TRUE(h_.WaitForIdleVM());
      std::string log = VmLog();
      size_t child = log.find("(child ", log.find(kPictureDrawn));
      ASSERT_NE(std::string::npos, child) << log;
      picture_ = strtoul(log.c_str() + child + strlen("(child "), nullptr, 16);
      ASSERT_NE(0ul, picture_);
   }
   std::string VmLog() { return ProgramHarness::StandinLog(cfg_); }
   /* Lines of the stand-in's log holding text. */
   size_t VmLines(const std::string &text) { return tarnwick::CountLines(VmLog(), text); }
   bool VmLogged(const std::string &text, size_t times = 1) {
      return PollFor([&] { return VmLines(text) >= times; });
   }
   /* The picture's place on the screen, empty once it is gone. */
   guikit::Rect Picture() {
      Display *dpy = TestDpy();
      XSync(dpy, False);
      XErrorHandler old = XSetErrorHandler(IgnoreXErrors);
      guikit::Rect r;
      XWindowAttributes attr;
      Window child;
      if (XGetWindowAttributes(dpy, picture_, &attr) &&
          XTranslateCoordinates(dpy, picture_, DefaultRootWindow(dpy), 0, 0, &r.x, &r.y,
                                &child)) {
         r.width = attr.width;
         r.height = attr.height;
      }
      XSync(dpy, False);
      XSetErrorHandler(old);
      return r;
   }
   /* The shown tool button of the main window with that tooltip. */
   /* Where the bar's Restore button shows now, for a failure's message. */
   std::string BarNow() {
      guikit::Rect r;
      if (!ToolButton("Restore the window", &r)) {
         return "not shown";
      }
      return "at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
             std::to_string(r.width) + "x" + std::to_string(r.height);
   }
   bool ToolButton(const std::string &tooltip, guikit::Rect *rect) {
      guikit::ProbedWindow w;
      if (!h_.Probe().QueryWindow(kVmTitle, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkToolButton" && x.tooltip == tooltip && x.visible) {
            *rect = x.rect;
            return true;
         }
      }
      return false;
   }
   void Key(const std::string &combo) {
      guikit::Focus(xid_);
      ASSERT_TRUE(guikit::Key(combo)) << combo;
   }
   bool CoversTheScreen() {
      return PollFor([&] {
         guikit::Rect r = guikit::WindowRect(guikit::FindWindow(kVmTitle));
         return r.x == 0 && r.y == 0 && r.width == DisplayWidth(TestDpy(), 0) &&
                r.height == DisplayHeight(TestDpy(), 0);
      });
   }

   ProgramHarness h_;
   std::string cfg_;
   unsigned long xid_ = 0;
   unsigned long picture_ = 0;
};

class GrabCase : public GrabBed, public ::testing::WithParamInterface<const char *> {};


TEST_P(GrabCase, WhileGrabbedTheClicksAreTheGuestsUntilTheHotKey)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   guikit::ProbedWidget menu;
   ASSERT_TRUE(PollFor([&] { return h_.FindShown("GtkAccelLabel", "Pevrel", &menu); }));
   Key("Control+g");
   ASSERT_TRUE(VmLogged("standin: pointer held in the picture")) << VmLog();

   /* Onto the menu bar: the pointer stays on the picture, and the
    * click is the guest's. */
   guikit::Click(menu.rect.CentreX(), menu.rect.CentreY());
   ASSERT_TRUE(VmLogged("standin: button release 1")) << VmLog();
   int x = 0, y = 0;
   PointerAt(&x, &y);
   guikit::Rect pic = Picture();
   EXPECT_TRUE(x >= pic.x && y >= pic.y && x < pic.x + pic.width && y < pic.y + pic.height)
      << x << "," << y << " outside the picture at " << pic.x << "," << pic.y;
   EXPECT_FALSE(h_.MenuOpen());

   ASSERT_TRUE(guikit::Key("Control+Alt_L"));
   ASSERT_TRUE(VmLogged("standin: released by the hot key")) << VmLog();
   size_t clicks = VmLines("standin: button ");
   guikit::Click(menu.rect.CentreX(), menu.rect.CentreY());
   EXPECT_TRUE(PollFor([&] { return h_.MenuOpen(); }));
   EXPECT_EQ(clicks, VmLines("standin: button ")) << VmLog();
   guikit::Key("Escape");
}


/* The guest takes the screen's size, or keeps its own: the picture
 * then lies in the middle, away from the strip at the screen's top. */
struct FullScreenStart {
   const char *id;
   bool guestResizes;
};

inline void
PrintTo(const FullScreenStart &s, std::ostream *os)
{
   *os << s.id;
}

class GrabFullScreenCase : public GrabBed,
                           public ::testing::WithParamInterface<FullScreenStart> {};

TEST_P(GrabFullScreenCase, TheBarSlidesInAndWorksWhileGrabbed)
{
   /* The bar hides itself (a fresh user's stays). */
   h_.SetPref("pref.tarnwick.fullscreen.autohide", "TRUE");
   std::vector<std::string> env;
   if (!GetParam().guestResizes) {
      env.push_back("HALVEX_STANDIN_RESOLUTION_SET=0");
   }
   ASSERT_NO_FATAL_FAILURE(Start(env));
   Key("F11");
   ASSERT_TRUE(CoversTheScreen());
   /* Full screen grabs the input. */
   ASSERT_TRUE(VmLogged("standin: pointer held in full screen")) << VmLog();
   guikit::Rect pic;
   ASSERT_TRUE(PollFor([&] {
      pic = Picture();
      bool whole = pic.width == DisplayWidth(TestDpy(), 0);
      return pic.width > 0 && whole == GetParam().guestResizes;
   })) << pic.width;
   guikit::MovePointer(pic.CentreX(), pic.CentreY());
   guikit::Rect restore;
   ASSERT_TRUE(PollFor([&] {
      return ToolButton("Restore the window", &restore) && restore.y + restore.height <= 1;
   })) << "the bar stays at " << restore.y;

   /* To the screen's top: the strip the bar slides in from. */
   guikit::MovePointer(restore.CentreX(), 0);
   EXPECT_TRUE(VmLogged("standin: pointer let go to the program's window")) << VmLog();
   guikit::Rect shown;
   bool seen = false;
   ASSERT_TRUE(PollFor([&] {
      guikit::Rect now;
      bool settled = ToolButton("Restore the window", &now) && now.y >= 0 && seen &&
                     now.x == shown.x && now.y == shown.y;
      seen = now.y >= 0;
      shown = now;
      return settled;
   })) << "the bar stays at " << shown.y;
   size_t clicks = VmLines("standin: button ");
   guikit::Click(shown.CentreX(), shown.CentreY());
   EXPECT_TRUE(PollFor([&] {
      guikit::Rect r = guikit::WindowRect(guikit::FindWindow(kVmTitle));
      return r.width > 0 && r.width < DisplayWidth(TestDpy(), 0);
   })) << "still in full screen; the bar at " << shown.x << "," << shown.y << " when clicked, "
       << BarNow() << " now " << guikit::SaveFailureShot(guikit::Shot::Screen()) << "\n"
       << VmLog() << h_.Log();
   EXPECT_EQ(clicks, VmLines("standin: button ")) << VmLog();
}

const FullScreenStart kFullScreenStarts[] = {
   {"TheGuestFillsTheScreen", true},
   {"TheGuestKeepsItsSize", false},
};

std::string
FullScreenName(const ::testing::TestParamInfo<FullScreenStart> &info)
{
   return std::string(info.param.id);
}


std::string
BusyName(const ::testing::TestParamInfo<BusyStart> &info)
{
   return std::string(info.param.id);
}

} // namespace

#endif
