/* programUserCases.h --
 *    What a user does with the built tarnwick over a running VM of the
 *    stand-in, as cases run on the display of the test program that
 *    includes this (with a window manager or without one): the window
 *    comes back at the size and place it was left in, full screen gives
 *    it back, the device submenus follow the configuration, the grab
 *    holds the keys until the hot key releases it (leaving full screen),
 *    the console's full-screen key, About's log file, and a toolbar row
 *    that fits.
 *
 *    The including file installs the kit's environment and instantiates
 *    UserCase with its display's name.
 */
#ifndef TARNWICK_PROGRAM_USER_CASES_H
#define TARNWICK_PROGRAM_USER_CASES_H

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "programHarness.h"
#include "standinControlClient.h"
#include "xProbe.h"

#include "pevrel/pevrel.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <X11/Xlib.h>

namespace {

using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::ReadFile;

const char kTitle[] = "User Box";
const char kDrawn[] = "standin: drawing into window";
const char kGrabHint[] = "To grab input, press Ctrl+G";
const char kReleaseHint[] = "To release input, press Ctrl+Alt";


/* The test's own connection to the kit's display. */
inline Display *
Dpy()
{
   static Display *dpy = XOpenDisplay(NULL);
   return dpy;
}


inline int
IgnoreXError(Display *, XErrorEvent *)
{
   return 0;
}


/* The client window's place in root coordinates and its size; all 0
 * once it is gone. */
inline guikit::Rect
ClientRect(unsigned long xid)
{
   Display *dpy = Dpy();
   XSync(dpy, False);
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   guikit::Rect r;
   XWindowAttributes attr;
   Window child;
   if (XGetWindowAttributes(dpy, xid, &attr) &&
       XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &r.x, &r.y, &child)) {
      r.width = attr.width;
      r.height = attr.height;
   }
   XSync(dpy, False);
   XSetErrorHandler(old);
   return r;
}


/* The input focus is on the window xid or inside it. */
inline bool
HasFocus(unsigned long xid)
{
   Display *dpy = Dpy();
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   Window w = None, root, parent, *kids = NULL;
   int revert;
   unsigned n;
   XGetInputFocus(dpy, &w, &revert);
   bool in = false;
   while (!in && w != None && w != PointerRoot) {
      in = w == xid;
      if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
         break;
      }
      if (kids != NULL) {
         XFree(kids);
         kids = NULL;
      }
      w = parent == root ? None : parent;
   }
   XSync(dpy, False);
   XSetErrorHandler(old);
   return in;
}


/* The window's outermost ancestor below the root (a window manager's
 * frame, or the window itself without one): its place and size. */
inline guikit::Rect
FrameRect(unsigned long xid)
{
   Display *dpy = Dpy();
   XSync(dpy, False);
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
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
   XSync(dpy, False);
   XSetErrorHandler(old);
   return r;
}


inline bool
Same(const guikit::Rect &a, const guikit::Rect &b)
{
   return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}


inline std::string
Text(const guikit::Rect &r)
{
   return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
          "+" + std::to_string(r.y);
}


/* The root window's size: what full screen covers. */
inline guikit::Rect
ScreenArea()
{
   guikit::Rect r;
   r.width = DisplayWidth(Dpy(), DefaultScreen(Dpy()));
   r.height = DisplayHeight(Dpy(), DefaultScreen(Dpy()));
   return r;
}


class UserCase : public ::testing::TestWithParam<const char *> {
protected:
   UserCase() : vmDir_(h_.Dir("vm")), cfg_(vmDir_ + "/user.hvx"),
                control_(h_.Dir("ctl") + "/control") {
      tarnwick::WriteFile(cfg_, "config.version = \"8\"\n"
                                "virtualHW.version = \"4\"\n"
                                "displayName = \"User Box\"\n"
                                "guestOS = \"winxphome\"\n"
                                "memsize = \"256\"\n");
   }
   void TearDown() override {
      if (h_.Running()) {
         h_.Signal(SIGINT);
         EXPECT_EQ(0, h_.Wait()) << h_.Log();
      }
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }

   void AddToVm(const std::string &lines) {
      tarnwick::WriteFile(cfg_, ReadFile(cfg_) + lines);
   }

   /* Starts the program on the VM and waits until the guest's picture
    * is drawn, the power-on is over and the window rests. */
   void Start() {
      mark_ = VmLogAll().size();
      ASSERT_TRUE(h_.StartRunning(cfg_, kTitle, {}, {"HALVEX_STANDIN_CONTROL=" + control_}, &xid_));
      ASSERT_TRUE(Settled(&rect_));
   }
   bool Idle() { return h_.WaitForIdleVM(); }
   /* Every shown widget has its place (GTK's 1x1 at -1,-1 until then)
    * and the window is where it was a look before. */
   bool Settled(guikit::Rect *at) {
      guikit::Rect last;
      return PollFor([&] {
         guikit::Rect before = ClientRect(xid_);
         guikit::ProbedWindow w;
         if (!h_.Probe().QueryWindow(kTitle, &w) || w.widgets.empty()) {
            return false;
         }
         const guikit::Rect &top = w.widgets[0].rect;
         for (const guikit::ProbedWidget &x : w.widgets) {
            if (x.visible && x.rect.width == 1 && x.rect.height == 1 && x.rect.x == top.x - 1 &&
                x.rect.y == top.y - 1) {
               return false;
            }
         }
         guikit::Rect now = ClientRect(xid_);
         bool rests = Same(before, now) && Same(now, last) && now.width > 0;
         last = now;
         *at = now;
         return rests;
      });
   }
   /* Waits until the window is at r and stays there. */
   bool ComesTo(const guikit::Rect &r) {
      guikit::Rect now;
      return PollFor([&] { return Same(ClientRect(xid_), r); }) && Settled(&now) && Same(now, r);
   }
   /* Waits until the window covers the screen. */
   bool CoversTheScreen() {
      return PollFor([&] {
         guikit::Rect r = ClientRect(xid_);
         return r.x == 0 && r.y == 0 && r.width == ScreenArea().width &&
                r.height == ScreenArea().height;
      });
   }

   std::string VmLogAll() { return ReadFile(vmDir_ + "/halvex.log"); }
   std::string VmLog() { return VmLogAll().substr(std::min(mark_, VmLogAll().size())); }
   bool VmLogged(const std::string &text) {
      return PollFor([&] { return VmLog().find(text) != std::string::npos; });
   }
   bool Say(const std::string &lines) { return StandinControl_Ok(control_, lines); }

   /* A shown widget of the main window of that type and label. */
   bool Shows(const std::string &type, const std::string &label) {
      guikit::ProbedWidget found;
      std::string title;
      return h_.FindShown(type, label, &found, &title) && title == kTitle;
   }
   /* Waits for a shown label reading label (of a menu item, say). */
   bool MenuItem(const std::string &label, guikit::ProbedWidget *item) {
      return PollFor([&] {
         return h_.FindShown("GtkAccelLabel", label, item) || h_.FindShown("GtkLabel", label, item);
      });
   }
   /* The labels that show now, for a failure's message. */
   std::string ShownLabels() {
      std::vector<guikit::ProbedWindow> windows;
      std::string text;
      if (h_.Probe().Query(&windows)) {
         for (const guikit::ProbedWindow &w : windows) {
            for (const guikit::ProbedWidget &x : w.widgets) {
               if (x.visible && !x.label.empty()) {
                  text += "[" + w.title + "] " + x.type + " '" + x.label + "'\n";
               }
            }
         }
      }
      return text;
   }
   /* A label reading text shows now. */
   bool ShowsLabel(const std::string &text) {
      guikit::ProbedWidget found;
      return h_.FindShown("GtkAccelLabel", text, &found);
   }
   void ClickAt(const guikit::ProbedWidget &w) { guikit::Click(w.rect.CentreX(), w.rect.CentreY()); }
   /* Opens the menu of the menu bar labelled title. */
   void OpenMenu(const std::string &title) {
      guikit::ProbedWidget label;
      ASSERT_TRUE(PollFor([&] { return h_.FindShown("GtkAccelLabel", title, &label); }))
         << ShownLabels();
      ClickAt(label);
      ASSERT_TRUE(PollFor([&] { return h_.MenuOpen(); })) << title;
   }
   /* Opens the submenu of the VM's CD-ROM drive. */
   void OpenDrive() {
      guikit::ProbedWidget item;
      ASSERT_NO_FATAL_FAILURE(OpenMenu("Devices"));
      ASSERT_TRUE(MenuItem("1. CD-ROM", &item)) << ShownLabels();
      ClickAt(item);
   }
   /* Starts the program on a VM whose CD-ROM drive holds old.iso and
    * opens the drive's image chooser from its submenu. */
   void OpenImageChooser(unsigned long *chooser) {
      tarnwick::WriteFile(vmDir_ + "/old.iso", "old");
      AddToVm("ide1:0.present = \"TRUE\"\n"
              "ide1:0.deviceType = \"cdrom-image\"\n"
              "ide1:0.fileName = \"old.iso\"\n"
              "ide1:0.startConnected = \"TRUE\"\n"
              "floppy0.present = \"FALSE\"\n");
      h_.SetPref("pref.tarnwick.deviceBarToplevel", "FALSE");
      ASSERT_NO_FATAL_FAILURE(Start());
      ASSERT_NO_FATAL_FAILURE(OpenDrive());
      guikit::ProbedWidget item;
      ASSERT_TRUE(MenuItem("1. old.iso", &item)) << ShownLabels();
      ASSERT_TRUE(MenuItem("Choose Disk Image...", &item)) << ShownLabels();
      ClickAt(item);
      ASSERT_TRUE(h_.WaitForWindow("Choose Image"));
      *chooser = guikit::FindWindow("Choose Image");
      ASSERT_NE(0ul, *chooser);
   }
   /* The last shown widget of the chooser of that type. */
   bool ChooserWidget(const std::string &type, guikit::ProbedWidget *found) {
      guikit::ProbedWindow w;
      bool seen = false;
      if (h_.Probe().QueryWindow("Choose Image", &w, 30000, true)) {
         for (const guikit::ProbedWidget &x : w.widgets) {
            if (x.type == type && x.visible) {
               *found = x;
               seen = true;
            }
         }
      }
      return seen;
   }
   /* The chooser has read the folder and selected the drive's image in
    * its file list (its last tree view). */
   bool ChooserReadTheFolder() {
      guikit::ProbedWidget files;
      return PollFor([&] { return ChooserWidget("GtkTreeView", &files) && files.detail == "1"; });
   }
   void Key(const std::string &combo) {
      guikit::Focus(xid_);
      ASSERT_TRUE(guikit::Key(combo)) << combo;
   }

   ProgramHarness h_;
   std::string vmDir_;
   std::string cfg_;
   std::string control_;
   unsigned long xid_ = 0;
   guikit::Rect rect_;   /* where the window rests after Start */
   size_t mark_ = 0;
};


/* Somewhere and at a size the program would not choose itself. */
const guikit::Rect kLeft = {97, 61, 900, 700};

TEST_P(UserCase, MovedResizedTheQuitSuspendsAndSavesTheSizeAndPlace)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   XMoveResizeWindow(Dpy(), xid_, kLeft.x, kLeft.y, kLeft.width, kLeft.height);
   XSync(Dpy(), False);
   guikit::Rect left;
   ASSERT_TRUE(PollFor([&] {
      guikit::Rect r = ClientRect(xid_);
      return r.width == kLeft.width && r.height == kLeft.height;
   }));
   ASSERT_TRUE(Settled(&left));
   ASSERT_EQ(kLeft.width, left.width);
   ASSERT_EQ(kLeft.height, left.height);
   guikit::Rect frame = FrameRect(xid_);

   Key("Control+q");
   ASSERT_EQ(0, h_.Wait()) << h_.Log();
   ASSERT_NE(std::string::npos, VmLog().find("standin: suspended to")) << VmLog();
   /* The size is the window's own, the place its frame's. */
   EXPECT_EQ(pevrel::Pevrel::FormatPosition(left.width, left.height, frame.x, frame.y),
             h_.Pref("pref.tarnwick.vmPos0.geometry"))
      << h_.Prefs();
}


/* Suspended with that size and place saved, as such a quit leaves it. */
TEST_P(UserCase, SuspendedTheWindowComesBackTheSame)
{
   h_.SaveVMPosition(cfg_, pevrel::Pevrel::FormatPosition(kLeft.width, kLeft.height, kLeft.x,
                                                          kLeft.y));
   ASSERT_TRUE(ProgramHarness::LeaveSuspended(cfg_));
   ASSERT_NO_FATAL_FAILURE(Start());
   EXPECT_NE(std::string::npos, VmLog().find("standin: resuming from")) << VmLog();
   guikit::Rect frame, now;
   EXPECT_TRUE(PollFor([&] {
      frame = FrameRect(xid_);
      now = ClientRect(xid_);
      return frame.x == kLeft.x && frame.y == kLeft.y && now.width == kLeft.width &&
             now.height == kLeft.height;
   })) << Text(kLeft) << " saved, now " << Text(now) << " in a frame at " << Text(frame);
   EXPECT_TRUE(ComesTo(now)) << Text(now) << " then " << Text(ClientRect(xid_));
   /* The guest took the window's size, not the other way round. */
   EXPECT_TRUE(VmLogged("standin: resolution ")) << VmLog();
}


TEST_P(UserCase, FullScreenTwiceGivesBackTheSizeAndPlace)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   Key("F11");
   ASSERT_TRUE(CoversTheScreen()) << Text(ClientRect(xid_));
   Key("F11");
   EXPECT_TRUE(ComesTo(rect_)) << Text(rect_) << " before, now " << Text(ClientRect(xid_));
}


TEST_P(UserCase, AChosenDiskImageShowsInTheDrivesSubmenu)
{
   const std::string name = "fresh.iso";
   tarnwick::WriteFile(vmDir_ + "/" + name, "fresh");
   unsigned long chooser = 0;
   ASSERT_NO_FATAL_FAILURE(OpenImageChooser(&chooser));
   /* The chooser selects the drive's image once it has read the folder,
    * and that selection writes over the location typed by then: the name
    * is typed once a row of the file list (its last tree view) is
    * selected, and Return pressed once the location reads it. */
   ASSERT_TRUE(ChooserReadTheFolder());
   guikit::ProbedWidget location;
   std::string before;
   /* Keys reach the location while the chooser holds the input focus
    * (a window manager behind with the menu that closed may give it
    * back to the main window) and the location the chooser's own: the
    * location is clicked and the name typed again over what it reads
    * until it reads the name. The name, as a user types it in the
    * chooser's folder: a whole path has the location complete each
    * folder on the way (every file of /tmp), which on a loaded machine
    * takes longer than the typing. Typed again only once the location
    * has stopped changing, so that keys never pile up behind such work. */
   ASSERT_TRUE(PollFor([&] {
      if (!HasFocus(chooser)) {
         guikit::Focus(chooser);
         return false;
      }
      if (!ChooserWidget("GtkFileChooserEntry", &location)) {
         guikit::Key("Control+l");
         return false;
      }
      bool resting = location.label == before;
      before = location.label;
      if (location.label != name && resting) {
         ClickAt(location);
         guikit::Key("Control+a");
         guikit::Type(name);
         before.clear();
      }
      return ChooserWidget("GtkFileChooserEntry", &location) && location.label == name;
   })) << "the location reads \"" << location.label << "\" "
       << guikit::SaveFailureShot(guikit::Shot::Screen()) << "\n"
       << h_.Log();
   ASSERT_TRUE(guikit::Key("Return"));
   /* Inside the VM's folder: named relative to it, as the file had it. */
   ASSERT_TRUE(PollFor([&] {
      return ReadFile(cfg_).find("ide1:0.fileName = \"fresh.iso\"") != std::string::npos;
   })) << ReadFile(cfg_) << guikit::SaveFailureShot(guikit::Shot::Screen()) << h_.Log();

   ASSERT_NO_FATAL_FAILURE(OpenDrive());
   /* The menus are rebuilt as the configuration changes: an item the
    * pointer rests on may have been replaced meanwhile, so the pointer
    * goes to the one that shows until its submenu opens. */
   EXPECT_TRUE(PollFor([&] {
      guikit::ProbedWidget x;
      if (h_.FindShown("GtkAccelLabel", "1. fresh.iso", &x)) {
         return true;
      }
      if (h_.FindShown("GtkAccelLabel", "1. CD-ROM", &x)) {
         guikit::MovePointer(x.rect.CentreX() + 1, x.rect.CentreY());
         guikit::MovePointer(x.rect.CentreX(), x.rect.CentreY());
      }
      return false;
   })) << ShownLabels();
   EXPECT_FALSE(ShowsLabel("1. old.iso")) << ShownLabels();
   guikit::Key("Escape");
   guikit::Key("Escape");
}


/* Ctrl+C from the terminal still ends the program while the chooser
 * is up, and the VM's lock goes with it. */
TEST_P(UserCase, CtrlCEndsTheProgramWhileTheImageChooserIsOpen)
{
   unsigned long chooser = 0;
   ASSERT_NO_FATAL_FAILURE(OpenImageChooser(&chooser));
   ASSERT_TRUE(ChooserReadTheFolder());
   h_.Signal(SIGINT);
   EXPECT_EQ(0, h_.Wait()) << h_.Log();
   EXPECT_TRUE(tarnwick::NoLockIn(vmDir_));
}


TEST_P(UserCase, TheGrabHoldsTheKeysUntilTheHotKeyReleasesIt)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   ASSERT_TRUE(PollFor([&] { return Shows("GtkLabel", kGrabHint); })) << ShownLabels();
   Key("Control+g");
   ASSERT_TRUE(PollFor([&] { return Shows("GtkLabel", kReleaseHint); })) << ShownLabels();
   ASSERT_TRUE(VmLogged("standin: grabbed")) << VmLog();
   /* The keys go to the guest: the program's menu stays shut. */
   ASSERT_TRUE(guikit::Key("Alt+p"));
   ASSERT_TRUE(VmLogged("standin: key release p")) << VmLog();
   EXPECT_FALSE(h_.MenuOpen());
   ASSERT_TRUE(guikit::Key("Control+Alt_L"));
   EXPECT_TRUE(PollFor([&] { return Shows("GtkLabel", kGrabHint); })) << ShownLabels();
   EXPECT_NE(std::string::npos, VmLog().find("standin: released by the hot key")) << VmLog();
   /* The program's keys work again. */
   Key("Alt+p");
   EXPECT_TRUE(PollFor([&] { return h_.MenuOpen(); }));
   guikit::Key("Escape");
}


TEST_P(UserCase, TheConsolesFullScreenKeyEntersAndLeavesFullScreen)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   Key("Control+g");
   ASSERT_TRUE(VmLogged("standin: grabbed")) << VmLog();
   ASSERT_TRUE(guikit::Key("Control+Alt+Return"));
   ASSERT_TRUE(CoversTheScreen()) << Text(ClientRect(xid_)) << VmLog();
   ASSERT_TRUE(guikit::Key("Control+Alt+Return"));
   EXPECT_TRUE(ComesTo(rect_)) << Text(rect_) << " before, now " << Text(ClientRect(xid_));
}


TEST_P(UserCase, ReleasingWithTheHotKeyLeavesFullScreen)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   Key("F11");
   ASSERT_TRUE(CoversTheScreen()) << Text(ClientRect(xid_));
   /* Full screen grabs the input. */
   ASSERT_TRUE(VmLogged("standin: grabbed")) << VmLog();
   ASSERT_TRUE(guikit::Key("Control+Alt_L"));
   ASSERT_TRUE(VmLogged("standin: released by the hot key")) << VmLog();
   EXPECT_TRUE(ComesTo(rect_)) << Text(rect_) << " before, now " << Text(ClientRect(xid_));
   EXPECT_TRUE(PollFor([&] { return Shows("GtkLabel", kGrabHint); })) << ShownLabels();
}


TEST_P(UserCase, AboutShowsTheVirtualMachinesLogFile)
{
   ASSERT_NO_FATAL_FAILURE(Start());
   OpenMenu("Pevrel");
   guikit::ProbedWidget item;
   ASSERT_TRUE(MenuItem("About", &item));
   ClickAt(item);
   guikit::ProbedWindow about;
   ASSERT_TRUE(h_.WaitForWindow("About Halvex Pevrel", &about));
   EXPECT_NE(nullptr, about.Find("GtkLabel", "Virtual machine log file:"));
   EXPECT_NE(nullptr, about.Find("GtkLabel", vmDir_ + "/halvex.log")) << ShownLabels();
   XProbeCloseXid(guikit::FindWindow("About Halvex Pevrel"));
}


TEST_P(UserCase, TheSearchBarAndThreeUSBDevicesFitTheRow)
{
   h_.SetConfig("tarnwick.searchbar", "TRUE");
   AddToVm("ethernet0.present = \"TRUE\"\n");
   ASSERT_NO_FATAL_FAILURE(Start());
   ASSERT_TRUE(Say("begin\n"
                   "set vmx/usbDev/#0/name Stick\n"
                   "set vmx/usbDev/#0/connectState/val disconnected\n"
                   "set vmx/usbDev/#1/name Camera\n"
                   "set vmx/usbDev/#1/connectState/val disconnected\n"
                   "set vmx/usbDev/#2/name Printer\n"
                   "set vmx/usbDev/#2/connectState/val disconnected\n"
                   "commit"));
   ASSERT_TRUE(PollFor([&] {
      return Shows("GtkToggleToolButton", "Stick") && Shows("GtkToggleToolButton", "Camera") &&
             Shows("GtkToggleToolButton", "Printer");
   })) << ShownLabels();
   guikit::Rect at;
   ASSERT_TRUE(Settled(&at));
   guikit::ProbedWindow w;
   ASSERT_TRUE(h_.Probe().QueryWindow(kTitle, &w));
   const guikit::Rect &top = w.widgets.at(0).rect;
   guikit::Rect spinner;
   int toolItemDepth = -1, toolbarDepth = -1;
   for (const guikit::ProbedWidget &x : w.widgets) {
      if (x.type == "GtkToolbar") {
         toolbarDepth = x.depth;
      }
      if (!x.visible || x.rect.width <= 1) {
         continue;
      }
      SCOPED_TRACE(x.type + " " + x.label);
      /* No toolbar's overflow button (a toggle button of the toolbar
       * itself, beside its items) shows, and nothing reaches beyond the
       * window. */
      EXPECT_FALSE(x.type == "GtkToggleButton" && x.depth == toolbarDepth + 1);
      EXPECT_LE(x.rect.x + x.rect.width, top.x + top.width);
      if (x.type == "GtkToolItem") {
         toolItemDepth = x.depth;
      } else if (x.type == "GtkImage" && x.depth == toolItemDepth + 1) {
         spinner = x.rect;
      }
   }
   /* Read back: the spinner beside the search entry is drawn whole, its
    * far edge inside the window and not the window's background. */
   ASSERT_GT(spinner.width, 1);
   guikit::Shot shot = guikit::Shot::Grab(top);
   unsigned background = shot.Pixel(top.x + top.width - 1, spinner.CentreY());
   bool drawn = false;
   for (int x = spinner.x; x < spinner.x + spinner.width; x++) {
      for (int y = spinner.y; y < spinner.y + spinner.height; y++) {
         drawn = drawn || shot.Pixel(x, y) != background;
      }
   }
   EXPECT_TRUE(drawn) << guikit::SaveFailureShot(shot);
   EXPECT_LE(spinner.x + spinner.width, top.x + top.width) << guikit::SaveFailureShot(shot);
}

} // namespace

#endif
