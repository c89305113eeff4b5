/* programQuit_test.cpp --
 *    Quitting the built tarnwick with a VM of the stand-in, under openbox:
 *    each road suspends the running VM softly with the window iconified
 *    first and ends with 0, the window's place saved for the VM and put
 *    back at the next start (also without a window manager, partly
 *    beyond the left and top edges); power off instead; the question;
 *    busy VMs; a VM that is not running; the VM's own stops; refused
 *    suspends and power-offs.
 */
#include <signal.h>
#include <stdio.h>

#include "programHarness.h"
#include "standinControlClient.h"
#include "testDisplays.h"
#include "xProbe.h"

#include "lui/screenGrab.h"
#include "pevrel/pevrel.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithWindowManager()));

using tarnwick::PollFor;
using tarnwick::PrefValue;
using tarnwick::ProgramHarness;
using tarnwick::ReadFile;

const char kTitle[] = "Quit Box";
const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Quit Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

const char kBusy[] = "The virtual machine is busy.";
const char kSuspendQuestion[] =
   "Are you sure that you want to suspend the virtual machine and quit? Suspend will "
   "preserve your environment and data for later use.";
const char kPowerOffQuestion[] =
   "Are you sure that you want to power off the virtual machine and quit? Please make sure "
   "that the virtual machine is in a safe state for shutdown; abrupt power off can damage "
   "data. When possible, shut down your virtual machine from its operating system.";

/* The VM's own question before Power Off and Quit. */
const char kPowerOffCheck[] =
   "Please check that you have shut down your guest operating system before powering off."
   "\n\nAre you sure you want to power off the virtual machine \"Quit Box\"?";
const char kFitWait[] = "Quit: suspending once the guest fits the window";
const char kDrawn[] = "standin: drawing into window";
const char kSuspendRequest[] = " for suspended\n";
const char kPowerOffRequest[] = " for poweredOff\n";


/* The test's own connection to the kit's display. */
Display *
Dpy()
{
   static Display *dpy = XOpenDisplay(NULL);
   return dpy;
}


int
IgnoreXError(Display *, XErrorEvent *)
{
   return 0;
}


/* Windows of the program may go at any time: their errors are
 * answers, not faults of the test. */
class XErrorsIgnored {
public:
   explicit XErrorsIgnored(Display *dpy) : dpy_(dpy), old_(XSetErrorHandler(IgnoreXError)) {}
   ~XErrorsIgnored() {
      XSync(dpy_, False);
      XSetErrorHandler(old_);
   }

private:
   Display *dpy_;
   XErrorHandler old_;
};


/* What the window manager keeps of a client window: WM_STATE's state. */
long
WmState(Display *dpy, unsigned long xid)
{
   XErrorsIgnored ignored(dpy);
   Atom wmState = XInternAtom(dpy, "WM_STATE", False);
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = NULL;
   long state = -1;
   if (XGetWindowProperty(dpy, xid, wmState, 0, 2, False, wmState, &type, &format, &n, &after,
                          &data) == Success &&
       data != NULL && n >= 1 && format == 32) {
      state = reinterpret_cast<long *>(data)[0];
   }
   if (data != NULL) {
      XFree(data);
   }
   return state;
}


/* The window manager shows the client window in full screen. */
bool
NetFullscreen(Display *dpy, unsigned long xid)
{
   XErrorsIgnored ignored(dpy);
   Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
   Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = NULL;
   bool on = false;
   if (XGetWindowProperty(dpy, xid, state, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                          &data) == Success &&
       data != NULL && format == 32) {
      for (unsigned long i = 0; i < n; i++) {
         on = on || reinterpret_cast<Atom *>(data)[i] == full;
      }
   }
   if (data != NULL) {
      XFree(data);
   }
   return on;
}


/* The top-level window of the root, the frame of a managed one. */
guikit::Rect
OuterRect(Display *dpy, unsigned long xid)
{
   XErrorsIgnored ignored(dpy);
   Window w = xid, root, parent, *kids = NULL;
   unsigned n;
   while (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
      if (kids != NULL) {
         XFree(kids);
         kids = NULL;
      }
      if (parent == root) {
         break;
      }
      w = parent;
   }
   guikit::Rect r;
   XWindowAttributes attr;
   if (XGetWindowAttributes(dpy, w, &attr)) {
      r.x = attr.x;
      r.y = attr.y;
      r.width = attr.width;
      r.height = attr.height;
   }
   return r;
}


/* A mapped top-level client window titled title on dpy (without a
 * window manager, a child of the root). */
unsigned long
FindOn(Display *dpy, const std::string &title)
{
   XErrorsIgnored ignored(dpy);
   Window root, parent, *kids = NULL;
   unsigned n = 0;
   unsigned long found = 0;
   if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && found == 0; i++) {
         XWindowAttributes attr;
         if (XGetWindowAttributes(dpy, kids[i], &attr) && attr.map_state == IsViewable &&
             lui::GetXWindowTitle(dpy, kids[i]) == title) {
            found = kids[i];
         }
      }
      if (kids != NULL) {
         XFree(kids);
      }
   }
   return found;
}


/* The managed client window (a child of a frame) with that area. */
unsigned long
ClientAt(Display *dpy, const guikit::Rect &area);


/* The client window's place in root coordinates and its size. */
guikit::Rect
ClientRect(Display *dpy, unsigned long xid)
{
   XErrorsIgnored ignored(dpy);
   guikit::Rect r;
   XWindowAttributes attr;
   Window child;
   if (XGetWindowAttributes(dpy, xid, &attr) &&
       XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &r.x, &r.y, &child)) {
      r.width = attr.width;
      r.height = attr.height;
   }
   return r;
}


/* Below w, down to depth levels: a client window (one with WM_STATE)
 * with that area. */
unsigned long
ClientBelow(Display *dpy, Window w, const guikit::Rect &area, int depth)
{
   Window root, parent, *kids = NULL;
   unsigned n = 0;
   unsigned long found = 0;
   if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
      return 0;
   }
   for (unsigned i = 0; i < n && found == 0; i++) {
      guikit::Rect c = ClientRect(dpy, kids[i]);
      if (WmState(dpy, kids[i]) >= 0 && c.x == area.x && c.y == area.y &&
          c.width == area.width && c.height == area.height) {
         found = kids[i];
      } else if (depth > 0) {
         found = ClientBelow(dpy, kids[i], area, depth - 1);
      }
   }
   if (kids != NULL) {
      XFree(kids);
   }
   return found;
}


unsigned long
ClientAt(Display *dpy, const guikit::Rect &area)
{
   XErrorsIgnored ignored(dpy);
   return ClientBelow(dpy, DefaultRootWindow(dpy), area, 2);
}


/* One program with one VM of the stand-in, its control channel and its
 * logs. */
class Bed {
public:
   Bed() : vmDir_(h.Dir("vm")), cfg_(vmDir_ + "/quit.hvx"), control_(h.Dir("ctl") + "/control") {
      tarnwick::WriteFile(cfg_, kVm);
   }
   ~Bed() {
      if (h.Running()) {
         h.Kill();
      }
   }

   /* Starts the program on the VM and waits for its window; with
    * powered, until the stand-in has drawn the guest picture. */
   void Start(const std::vector<std::string> &env = {}, bool powered = true,
              const std::vector<std::string> &args = {}) {
      Mark();
      std::vector<std::string> all = env;
      all.push_back("HALVEX_STANDIN_CONTROL=" + control_);
      if (powered) {
         ASSERT_TRUE(h.StartRunning(cfg_, kTitle, args, all, &xid_));
         ASSERT_TRUE(Settled());
         return;
      }
      std::vector<std::string> argv = args;
      argv.push_back(cfg_);
      ASSERT_TRUE(h.Start(argv, all));
      ASSERT_TRUE(h.WaitForWindow(kTitle)) << h.Log();
      /* The window manager maps its frame a moment later. */
      ASSERT_TRUE(PollFor([&] { return (xid_ = guikit::FindWindow(kTitle)) != 0; }));
   }
   bool Idle() { return h.WaitForIdleVM(); }
   /* No shown widget of the main window is still waiting for its first
    * place (GTK's 1x1 at -1,-1 until then). */
   bool LaidOut() {
      std::vector<guikit::ProbedWindow> windows;
      if (!h.Probe().Query(&windows)) {
         return false;
      }
      for (const guikit::ProbedWindow &w : windows) {
         if (w.title != kTitle || w.widgets.empty()) {
            continue;
         }
         const guikit::Rect &top = w.widgets[0].rect;
         for (const guikit::ProbedWidget &x : w.widgets) {
            if (x.visible && x.rect.width == 1 && x.rect.height == 1 && x.rect.x == top.x - 1 &&
                x.rect.y == top.y - 1) {
               return false;
            }
         }
         return true;
      }
      return false;
   }
   /* The window may still refit itself after the power-on (a device
    * bar's new entry is laid out a moment later): settled once every
    * shown widget has its place, with the window's place and size the
    * same on both sides of that look. */
   bool Settled(guikit::Rect *at = NULL) {
      return PollFor([&] {
         guikit::Rect first = ClientRect(Dpy(), xid_);
         if (!LaidOut()) {
            return false;
         }
         guikit::Rect now = ClientRect(Dpy(), xid_);
         if (at != NULL) {
            *at = now;
         }
         return first.x == now.x && first.y == now.y && first.width == now.width &&
                first.height == now.height;
      });
   }
   /* The request's line in the stand-in's log is followed by its soft
    * option. */
   bool Soft(const std::string &request) {
      std::string log = VmLog();
      size_t at = log.find(request);
      if (at == std::string::npos) {
         return false;
      }
      size_t next = at + request.size();
      size_t end = log.find('\n', next);
      std::string line = log.substr(next, end == std::string::npos ? end : end - next);
      const std::string want = "standin: softOption soft";
      return line.size() >= want.size() &&
             line.compare(line.size() - want.size(), want.size(), want) == 0;
   }
   /* The stand-in's log counts from here. */
   void Mark() { mark_ = VmLogAll().size(); }
   void Say(const std::string &lines) {
      ASSERT_TRUE(StandinControl_Ok(control_, lines)) << lines;
   }
   /* The stand-in's log since this run started. */
   std::string VmLog() { return VmLogAll().substr(std::min(mark_, VmLogAll().size())); }
   bool WaitForVmLog(const std::string &text, size_t times = 1) {
      return PollFor([&] { return Count(VmLog(), text) >= times; });
   }
   static size_t Count(const std::string &text, const std::string &what) {
      return tarnwick::CountOf(text, what);
   }
   std::string Pref(const std::string &key) { return h.Pref(key); }
   bool Iconic() {
      return PollFor([&] { return WmState(Dpy(), xid_) == IconicState; });
   }
   long State() { return WmState(Dpy(), xid_); }

   /* The program's window holding a label reading text, shown where
    * the X server has it (the window manager placed it). */
   bool FindDialog(const std::string &text, guikit::ProbedWindow *found = NULL) {
      guikit::ProbedWindow w;
      return PollFor([&] {
         if (!h.FindDialog(text, &w, 2000) || ClientAt(Dpy(), w.widgets[0].rect) == 0) {
            return false;
         }
         if (found != NULL) {
            *found = w;
         }
         return true;
      });
   }
   bool DialogGone(const std::string &text) { return h.DialogGone(text); }
   /* Clicks the button labelled label of the dialog. */
   void Click(const guikit::ProbedWindow &dialog, const std::string &label) {
      ASSERT_TRUE(tarnwick::ClickLabelled(dialog, label)) << label;
   }
   /* Ends with 0 and no sanitizer report. */
   void ExpectCleanEnd() { EXPECT_TRUE(h.EndsCleanly()); }
   /* The saved position of the VM: its path, the geometry's form. */
   void ExpectSavedPosition(bool fullscreen) {
      std::string prefs = h.Prefs();
      EXPECT_EQ("0", PrefValue(prefs, "pref.tarnwick.vmPos0.index")) << prefs;
      std::string path = PrefValue(prefs, "pref.tarnwick.vmPos0.vmPath");
      EXPECT_EQ(0u, path.rfind("/vm/#", 0)) << path;
      EXPECT_EQ('/', path.empty() ? 0 : path.back()) << path;
      unsigned w = 0, hgt = 0;
      int x = 0, y = 0;
      char end;
      std::string geometry = PrefValue(prefs, "pref.tarnwick.vmPos0.geometry");
      ASSERT_EQ(4, sscanf(geometry.c_str(), "%ux%u%d%d%c", &w, &hgt, &x, &y, &end)) << geometry;
      EXPECT_EQ(pevrel::Pevrel::FormatPosition(w, hgt, x, y), geometry);
      /* False is the default, which the file leaves out. */
      std::string flag = PrefValue(prefs, "pref.tarnwick.vmPos0.fullscreen");
      EXPECT_EQ(fullscreen ? "TRUE" : "FALSE", flag.empty() ? "FALSE" : flag) << prefs;
   }

   ProgramHarness h;
   std::string vmDir_;
   std::string cfg_;
   std::string control_;
   unsigned long xid_ = 0;

private:
   std::string VmLogAll() { return ReadFile(vmDir_ + "/halvex.log"); }
   size_t mark_ = 0;
};


/* Started in full screen (-X), the guest fitted to it. */
void
StartInFullscreen(Bed &b)
{
   b.Start({}, true, {"-X"});
   ASSERT_TRUE(PollFor([&] { return NetFullscreen(Dpy(), b.xid_); }));
   ASSERT_TRUE(b.WaitForVmLog("standin: resolution ")) << b.VmLog();
   ASSERT_TRUE(b.Idle());
}


/* The full-screen control bar's Close, shown, with the pointer on it:
 * the bar slides out while the pointer is elsewhere, and in from its
 * strip at the screen's top. */
guikit::Rect
CloseButton(Bed &b)
{
   guikit::Rect close;
   EXPECT_TRUE(PollFor([&] {
      guikit::ProbedWindow w;
      if (!b.h.Probe().QueryWindow(kTitle, &w)) {
         return false;
      }
      for (const guikit::ProbedWidget &x : w.widgets) {
         if (x.type == "GtkToolButton" && x.tooltip == "Close the window" && x.visible) {
            if (x.rect.y < 0) {
               guikit::MovePointer(x.rect.CentreX(), 0);
               return false;
            }
            bool settled = x.rect.x == close.x && x.rect.y == close.y &&
                           x.rect.width == close.width && x.rect.height == close.height;
            close = x.rect;
            guikit::MovePointer(close.CentreX(), close.CentreY());
            return settled;
         }
      }
      return false;
   }));
   return close;
}


struct QuitRoad {
   const char *id;
   bool fullscreen;
   std::function<void(Bed &)> quit;
};

std::vector<QuitRoad>
QuitRoads()
{
   return {
      {"CtrlQ", false, [](Bed &b) {
          guikit::Focus(b.xid_);
          ASSERT_TRUE(guikit::Key("Control+q"));
       }},
      {"TheWindowsClose", false, [](Bed &b) { XProbeCloseXid(b.xid_); }},
      {"TheFullScreenBarsClose", true, [](Bed &b) {
          guikit::Rect close = CloseButton(b);
          guikit::Click(close.CentreX(), close.CentreY());
       }},
      {"Sigint", false, [](Bed &b) { b.h.Signal(SIGINT); }},
   };
}

class QuitEachRoad : public ::testing::TestWithParam<QuitRoad> {};

TEST_P(QuitEachRoad, IconifiesThenSuspendsSoftlyAndSavesThePosition)
{
   const QuitRoad &road = GetParam();
   Bed b;
   if (road.fullscreen) {
      StartInFullscreen(b);
   } else {
      b.Start();
   }
   /* The suspend is held, so the window's state shows in between. */
   b.Say("next exec:suspended hold");
   road.quit(b);
   ASSERT_TRUE(b.WaitForVmLog("standin: holding exec")) << b.VmLog();
   EXPECT_TRUE(b.Iconic()) << b.State();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest));
   b.Say("release exec");
   b.ExpectCleanEnd();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: suspended to")) << b.VmLog();
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), kPowerOffRequest));
   EXPECT_TRUE(b.Soft(kSuspendRequest)) << b.VmLog();
   b.ExpectSavedPosition(road.fullscreen);
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitEachRoad, ::testing::ValuesIn(QuitRoads()),
                         [](const ::testing::TestParamInfo<QuitRoad> &info) {
                            return std::string(info.param.id);
                         });


/* Somewhere the window manager would not put it by itself. */
const int kLeftX = 123, kLeftY = 87;

TEST(Quit, TheWindowsPlaceIsSaved)
{
   Bed b;
   b.Start();
   Display *dpy = Dpy();
   XMoveWindow(dpy, b.xid_, kLeftX, kLeftY);
   XSync(dpy, False);
   ASSERT_TRUE(PollFor([&] {
      guikit::Rect o = OuterRect(dpy, b.xid_);
      return o.x == kLeftX && o.y == kLeftY;
   }));
   guikit::Rect client = ClientRect(dpy, b.xid_);
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   EXPECT_EQ(pevrel::Pevrel::FormatPosition(client.width, client.height, kLeftX, kLeftY),
             b.Pref("pref.tarnwick.vmPos0.geometry"));
}


/* Suspended with its place saved, as a quit leaves it: resumed, in the
 * same place at the same size. */
TEST(Quit, TheWindowComesBackWhereItWas)
{
   Bed b;
   const int width = 700, height = 520;
   b.h.SaveVMPosition(b.cfg_, pevrel::Pevrel::FormatPosition(width, height, kLeftX, kLeftY));
   ASSERT_TRUE(ProgramHarness::LeaveSuspended(b.cfg_));
   b.Start();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: resuming from")) << b.VmLog();
   Display *dpy = Dpy();
   guikit::Rect outer, again;
   EXPECT_TRUE(PollFor([&] {
      outer = OuterRect(dpy, b.xid_);
      again = ClientRect(dpy, b.xid_);
      return outer.x == kLeftX && outer.y == kLeftY && again.width == width &&
             again.height == height;
   })) << outer.x << "," << outer.y << " " << again.width << "x" << again.height;
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
}


/* Without a window manager the saved offsets are the window's own. */
class PlainDisplay {
public:
   PlainDisplay() {
      std::string error;
      started_ = server_.Start(&error);
      EXPECT_TRUE(started_) << error;
      if (started_) {
         dpy_ = XOpenDisplay(server_.GetDisplay().c_str());
         EXPECT_NE(nullptr, dpy_);
      }
   }
   ~PlainDisplay() {
      if (dpy_ != NULL) {
         XCloseDisplay(dpy_);
      }
      if (started_) {
         server_.Stop();
      }
   }
   bool Ok() const { return dpy_ != NULL; }
   Display *Dpy() const { return dpy_; }
   std::string Env() { return "DISPLAY=" + server_.GetDisplay(); }

   /* Starts the program on b's VM on this display and waits until it
    * runs; its window in *xid. */
   void Start(Bed &b, unsigned long *xid) {
      ASSERT_TRUE(b.h.Start({b.cfg_}, {Env(), "HALVEX_STANDIN_CONTROL=" + b.control_}));
      /* The probe's connection is taken, or the program waits for it. */
      ASSERT_TRUE(b.h.WaitForWindow(kTitle));
      ASSERT_TRUE(PollFor([&] { return (*xid = FindOn(dpy_, kTitle)) != 0; }));
      ASSERT_TRUE(b.WaitForVmLog(kDrawn));
      ASSERT_TRUE(b.Idle());
   }

private:
   guikit::Server server_;
   bool started_ = false;
   Display *dpy_ = NULL;
};

TEST(Quit, WithoutAWindowManagerTheSavedOffsetsAreTheWindowsOwn)
{
   PlainDisplay plain;
   ASSERT_TRUE(plain.Ok());
   Bed b;
   unsigned long xid = 0;
   ASSERT_NO_FATAL_FAILURE(plain.Start(b, &xid));
   guikit::Rect r = ClientRect(plain.Dpy(), xid);
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   std::string saved = b.Pref("pref.tarnwick.vmPos0.geometry");
   unsigned w = 0, h = 0;
   int x, y;
   ASSERT_EQ(4, sscanf(saved.c_str(), "%ux%u%d%d", &w, &h, &x, &y)) << saved;
   /* The size may still follow the guest's after the look above. */
   EXPECT_EQ(r.x, x) << saved;
   EXPECT_EQ(r.y, y) << saved;
}

/* Negative saved offsets put the window partly beyond the left and top
 * edges again. */
TEST(Quit, WithoutAWindowManagerNegativeOffsetsComeBack)
{
   PlainDisplay plain;
   ASSERT_TRUE(plain.Ok());
   Bed b;
   const int width = 700, height = 520;
   b.h.SaveVMPosition(b.cfg_, pevrel::Pevrel::FormatPosition(width, height, -30, -20));
   ASSERT_TRUE(ProgramHarness::LeaveSuspended(b.cfg_));
   unsigned long xid = 0;
   ASSERT_NO_FATAL_FAILURE(plain.Start(b, &xid));
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: resuming from")) << b.VmLog();
   guikit::Rect r;
   EXPECT_TRUE(PollFor([&] {
      r = ClientRect(plain.Dpy(), xid);
      return r.x == -30 && r.y == -20;
   })) << r.x << "," << r.y;
   EXPECT_EQ(width, r.width);
   EXPECT_EQ(height, r.height);
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
}


TEST(Quit, ThePowerOffPreferencePowersOffSoftlyInstead)
{
   Bed b;
   b.h.SetPref("pref.tarnwick.exit.vmAction", "poweroff");
   b.Start();
   b.Say("next exec:poweredOff hold");
   b.h.Signal(SIGINT);
   ASSERT_TRUE(b.WaitForVmLog("standin: holding exec")) << b.VmLog();
   /* Not iconified for a power-off. */
   EXPECT_EQ(NormalState, b.State());
   b.Say("release exec");
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kPowerOffRequest)) << b.VmLog();
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
   EXPECT_TRUE(b.Soft(kPowerOffRequest)) << b.VmLog();
   b.ExpectSavedPosition(false);
}


/* The question of each exit action, word for word: No and closing it
 * change nothing, Yes carries the action out. */
struct ExitQuestion {
   const char *action;
   const char *question;
   const char *request;
};

const ExitQuestion kExitQuestions[] = {
   {"suspend", kSuspendQuestion, kSuspendRequest},
   {"poweroff", kPowerOffQuestion, kPowerOffRequest},
};

class QuitQuestion : public ::testing::TestWithParam<ExitQuestion> {};

TEST_P(QuitQuestion, AsksFirstWhenThePreferencesSaySo)
{
   const ExitQuestion &row = GetParam();
   Bed b;
   b.h.SetPref("pref.tarnwick.exit.vmAction", row.action);
   b.h.SetPref("pref.tarnwick.confirmOnExit", "TRUE");
   b.Start();

   for (const char *answer : {"No", "close"}) {
      SCOPED_TRACE(answer);
      guikit::Rect before;
      ASSERT_TRUE(b.Settled(&before));
      b.h.Signal(SIGINT);
      guikit::ProbedWindow q;
      ASSERT_TRUE(b.FindDialog(row.question, &q));
      EXPECT_NE(nullptr, q.Find("GtkLabel", "Yes"));
      EXPECT_NE(nullptr, q.Find("GtkLabel", "No"));
      if (std::string(answer) == "No") {
         b.Click(q, "No");
      } else {
         unsigned long qx = 0;
         const guikit::Rect &at = q.widgets[0].rect;
         ASSERT_TRUE(PollFor([&] { return (qx = ClientAt(Dpy(), at)) != 0; }));
         XProbeCloseXid(qx);
      }
      ASSERT_TRUE(b.DialogGone(row.question));
      /* Still running, the window as it was. */
      EXPECT_TRUE(b.h.Running());
      EXPECT_EQ(NormalState, b.State());
      guikit::Rect now = ClientRect(Dpy(), b.xid_);
      EXPECT_EQ(before.width, now.width);
      EXPECT_EQ(before.height, now.height);
      EXPECT_EQ(0u, Bed::Count(b.VmLog(), row.request));
   }

   b.h.Signal(SIGINT);
   guikit::ProbedWindow q;
   ASSERT_TRUE(b.FindDialog(row.question, &q));
   b.Click(q, "Yes");
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), row.request)) << b.VmLog();
   b.ExpectSavedPosition(false);
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitQuestion, ::testing::ValuesIn(kExitQuestions),
                         [](const ::testing::TestParamInfo<ExitQuestion> &info) {
                            return std::string(info.param.action);
                         });


/* A pending power-on, then a pending suspend: each further quit only
 * says the VM is busy. */
TEST(Quit, ABusyVMIsLeftAsItIs)
{
   Bed b;
   b.Start({"HALVEX_STANDIN_POWER_DELAY_MS=600000"}, false);
   ASSERT_TRUE(b.WaitForVmLog(" for poweredOn\n")) << b.VmLog();
   b.h.Signal(SIGINT);
   guikit::ProbedWindow busy;
   ASSERT_TRUE(b.FindDialog(kBusy, &busy));
   b.Click(busy, "OK");
   ASSERT_TRUE(b.DialogGone(kBusy));
   EXPECT_TRUE(b.h.Running());
   EXPECT_EQ(NormalState, b.State());

   b.Say("release exec");
   ASSERT_TRUE(b.WaitForVmLog(kDrawn));
   ASSERT_TRUE(b.Idle());
   b.h.Signal(SIGINT);
   ASSERT_TRUE(b.WaitForVmLog(kSuspendRequest));
   b.h.Signal(SIGINT);
   ASSERT_TRUE(b.FindDialog(kBusy, &busy));
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest));
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), kPowerOffRequest));
   EXPECT_TRUE(b.h.Running());

   b.Say("release exec");
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
   b.ExpectSavedPosition(false);
}


/* A VM that a refused power-on left off: released at once, no question,
 * no position saved. */
TEST(Quit, AVMThatIsNotRunningGoesWithoutAQuestion)
{
   Bed b;
   b.h.SetPref("pref.tarnwick.confirmOnExit", "TRUE");
   b.Start({"HALVEX_STANDIN_MODE=fail-poweron", "HALVEX_STANDIN_ERROR=msg.test:no power here"},
           false);
   ASSERT_TRUE(b.FindDialog("Error while powering on: no power here."));
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   EXPECT_EQ(std::string::npos, b.h.Prefs().find("pref.tarnwick.vmPos")) << b.h.Prefs();
   EXPECT_EQ(std::string::npos, b.h.Log().find(" to suspend with option")) << b.h.Log();
}


/* No VM yet: the chooser or the licence agreement is up. */
TEST(Quit, WithTheChooserUpTheProgramEndsAtOnce)
{
   ProgramHarness h;
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow("Open Virtual Machine"));
   h.Signal(SIGINT);
   EXPECT_EQ(0, h.Wait());
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

TEST(Quit, WithTheLicenceUpTheProgramEndsAtOnce)
{
   Bed b;
   b.h.ForgetLicence();
   ASSERT_TRUE(b.h.Start({b.cfg_}));
   ASSERT_TRUE(b.h.WaitForWindow("End User License Agreement"));
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   EXPECT_EQ(std::string::npos, b.h.Prefs().find("pref.tarnwick.vmPos")) << b.h.Prefs();
}


/* The guest's own power-off and Power Off and Quit end the program
 * through the VM's stop. */
struct OwnStop {
   const char *id;
   std::function<void(Bed &)> stop;
};

std::vector<OwnStop>
OwnStops()
{
   return {
      {"Guest", [](Bed &b) { b.Say("guest poweroff"); }},
      {"PowerOffAndQuitAnsweredOK", [](Bed &b) {
          guikit::Focus(b.xid_);
          ASSERT_TRUE(guikit::Key("Alt+p"));
          ASSERT_TRUE(guikit::Key("t"));
          ASSERT_TRUE(guikit::Key("o"));
          guikit::ProbedWindow q;
          ASSERT_TRUE(b.FindDialog(kPowerOffCheck, &q));
          b.Click(q, "OK");
       }},
   };
}

class QuitOwnStop : public ::testing::TestWithParam<OwnStop> {};

TEST_P(QuitOwnStop, EndsTheProgram)
{
   const OwnStop &row = GetParam();
   Bed b;
   b.Start();
   row.stop(b);
   b.ExpectCleanEnd();
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
   b.ExpectSavedPosition(false);
}

INSTANTIATE_TEST_SUITE_P(TheVMs, QuitOwnStop, ::testing::ValuesIn(OwnStops()),
                         [](const ::testing::TestParamInfo<OwnStop> &info) {
                            return std::string(info.param.id);
                         });


/* A refused suspend or power-off: the error, the VM stays open, and a
 * later quit works. */
struct RefusedAction {
   const char *action;
   const char *state;
   const char *error;
   const char *request;
};

const RefusedAction kRefusedActions[] = {
   {"suspend", "suspended", "Error while suspending: not now.", kSuspendRequest},
   {"poweroff", "poweredOff", "Error while powering off: not now.", kPowerOffRequest},
};

class QuitRefused : public ::testing::TestWithParam<RefusedAction> {};

TEST_P(QuitRefused, ShowsItsErrorAndALaterQuitWorks)
{
   const RefusedAction &row = GetParam();
   Bed b;
   b.h.SetPref("pref.tarnwick.exit.vmAction", row.action);
   b.Start();
   b.Say(std::string("next exec:") + row.state + " error -5 not now");
   b.h.Signal(SIGINT);
   guikit::ProbedWindow error;
   ASSERT_TRUE(b.FindDialog(row.error, &error)) << b.VmLog();
   EXPECT_TRUE(b.h.Running());
   b.Click(error, "OK");
   ASSERT_TRUE(b.DialogGone(row.error));
   EXPECT_TRUE(b.h.Running());

   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   EXPECT_EQ(2u, Bed::Count(b.VmLog(), row.request)) << b.VmLog();
   b.ExpectSavedPosition(false);
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitRefused, ::testing::ValuesIn(kRefusedActions),
                         [](const ::testing::TestParamInfo<RefusedAction> &info) {
                            return std::string(info.param.action);
                         });


/* From full screen the suspend waits for the guest to fit the window
 * that left it, or 2000 ms; it is sent once. The position keeps the
 * full-screen flag. */
class QuitFullscreenFit : public ::testing::TestWithParam<bool> {};

TEST_P(QuitFullscreenFit, TheSuspendFollowsTheGuestsFitOrTheTimeOut)
{
   const bool fit = GetParam();
   Bed b;
   StartInFullscreen(b);
   size_t fits = Bed::Count(b.VmLog(), "standin: resolution ");
   b.Say("next resolution hold");
   long quit = tarnwick::HarnessNowMs();
   b.h.Signal(SIGINT);
   ASSERT_TRUE(b.WaitForVmLog("standin: holding resolution")) << b.VmLog();
   EXPECT_EQ(fits + 1, Bed::Count(b.VmLog(), "standin: resolution "));
   EXPECT_TRUE(PollFor([&] { return !NetFullscreen(Dpy(), b.xid_); }));
   if (fit) {
      b.Say("release resolution");
   }
   ASSERT_TRUE(b.WaitForVmLog(kSuspendRequest)) << b.VmLog();
   long waited = tarnwick::HarnessNowMs() - quit;
   std::string log = b.VmLog();
   size_t released = log.find("control \"release resolution\"");
   if (fit) {
      ASSERT_NE(std::string::npos, released) << log;
      EXPECT_LT(released, log.find(kSuspendRequest)) << log;
   } else {
      EXPECT_EQ(std::string::npos, released) << log;
      EXPECT_GE(waited, 2000);
   }
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
   EXPECT_EQ(1u, Bed::Count(b.h.Log(), kFitWait)) << b.h.Log();
   b.ExpectSavedPosition(true);
}

INSTANTIATE_TEST_SUITE_P(QuitFullscreen, QuitFullscreenFit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "TheFit" : "TheTimeOut");
                         });


/* A fit for full screen that ends after the quit is not the guest
 * fitting the window that left full screen: the suspend waits for that
 * window's own fit (or the time out). */
TEST(QuitFullscreen, AFullScreenFitEndingAfterTheQuitIsNotTheWindowsFit)
{
   Bed b;
   b.Start();
   ASSERT_TRUE(b.Idle());
   b.Say("next resolution hold");
   guikit::Focus(b.xid_);
   ASSERT_TRUE(guikit::Key("F11"));
   ASSERT_TRUE(PollFor([&] { return NetFullscreen(Dpy(), b.xid_); }));
   ASSERT_TRUE(b.WaitForVmLog("standin: holding resolution")) << b.VmLog();
   long quit = tarnwick::HarnessNowMs();
   b.h.Signal(SIGINT);
   ASSERT_TRUE(PollFor([&] { return !NetFullscreen(Dpy(), b.xid_); }));
   b.Say("release resolution");
   ASSERT_TRUE(b.WaitForVmLog(kSuspendRequest)) << b.VmLog();
   long waited = tarnwick::HarnessNowMs() - quit;
   std::string log = b.VmLog();
   size_t released = log.find("control \"release resolution\"");
   ASSERT_NE(std::string::npos, released) << log;
   size_t windowFit = log.find("standin: resolution ", released);
   if (waited < 2000) {
      EXPECT_LT(windowFit, log.find(kSuspendRequest)) << log;
   }
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
}


/* Suspended from full screen, as such a quit leaves it: the start
 * enters full screen again. */
TEST(QuitFullscreen, TheNextStartEntersFullScreenAgain)
{
   Bed b;
   b.h.SaveVMPosition(b.cfg_, pevrel::Pevrel::FormatPosition(700, 520, 10, 20), true);
   ASSERT_TRUE(ProgramHarness::LeaveSuspended(b.cfg_));
   b.Start();
   EXPECT_NE(std::string::npos, b.VmLog().find("standin: resuming from")) << b.VmLog();
   EXPECT_TRUE(PollFor([&] { return NetFullscreen(Dpy(), b.xid_); }));
   ASSERT_TRUE(b.Idle());
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
}


/* A guest that cannot change its resolution is suspended at once, with
 * no fit asked for. */
TEST(QuitFullscreen, AGuestThatCannotFitIsSuspendedAtOnce)
{
   Bed b;
   /* Unable from the start: a capability taken back later could reach
    * the program after the quit. */
   b.Start({"HALVEX_STANDIN_RESOLUTION_SET=0"}, true, {"-X"});
   ASSERT_TRUE(PollFor([&] { return NetFullscreen(Dpy(), b.xid_); }));
   ASSERT_TRUE(b.Idle());
   b.Say("next resolution hold");
   b.h.Signal(SIGINT);
   b.ExpectCleanEnd();
   EXPECT_EQ(1u, Bed::Count(b.VmLog(), kSuspendRequest)) << b.VmLog();
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), "standin: resolution ")) << b.VmLog();
   EXPECT_EQ(0u, Bed::Count(b.h.Log(), kFitWait)) << b.h.Log();
   b.ExpectSavedPosition(true);
}


/* No to the question keeps full screen. */
TEST(QuitFullscreen, NoToTheQuestionKeepsFullScreen)
{
   Bed b;
   b.h.SetPref("pref.tarnwick.confirmOnExit", "TRUE");
   StartInFullscreen(b);
   b.h.Signal(SIGINT);
   guikit::ProbedWindow q;
   ASSERT_TRUE(b.FindDialog(kSuspendQuestion, &q));
   b.Click(q, "No");
   ASSERT_TRUE(b.DialogGone(kSuspendQuestion));
   EXPECT_TRUE(NetFullscreen(Dpy(), b.xid_));
   EXPECT_EQ(NormalState, b.State());
   EXPECT_EQ(0u, Bed::Count(b.VmLog(), kSuspendRequest));

   b.h.Signal(SIGINT);
   ASSERT_TRUE(b.FindDialog(kSuspendQuestion, &q));
   b.Click(q, "Yes");
   b.ExpectCleanEnd();
   b.ExpectSavedPosition(true);
}

} // namespace
