/* programWindow_test.cpp --
 *    The built tarnwick's main window without a VM under the kit's Xvfb:
 *    its layout, the Pevrel menu as a user opens it, Help, Upgrade,
 *    About and Preferences through real clicks and keys.
 */
#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "programHarness.h"
#include "xProbe.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

const char kWindow[] = "Halvex Pevrel";
const char kAbout[] = "About Halvex Pevrel";
const char kPrefs[] = "Preferences";
const char kChooser[] = "Open Virtual Machine";
// Written as productLink.baseUrl before each start, so the link that Upgrade opens has a known
// beginning to compare with.
const char kBase[] = "http://links.test";

/* One item of an open menu, as the user sees it. */
struct Item {
   std::string type;
   std::string label;
   std::string tooltip;
   std::string accel;
   std::string image;     /* the stock id of its image */
   guikit::Rect rect;
};

/* The shown items of the open menu (a popup window holding a GtkMenu). */
bool
OpenMenu(ProgramHarness &h, std::vector<Item> *items)
{
   // Callers poll with the same vector, so each try starts empty; otherwise items of an earlier
   // try would be counted twice.
   items->clear();
   std::vector<guikit::ProbedWindow> windows;
   if (!h.Probe().Query(&windows)) {
      return false;
   }
   for (const guikit::ProbedWindow &w : windows) {
      const std::vector<guikit::ProbedWidget> &ws = w.widgets;
      for (size_t i = 0; i < ws.size(); i++) {
         if (ws[i].type != "GtkMenu" || !ws[i].visible) {
            continue;
         }
         // The widgets are read as a flat list in tree order: the descendants of entry i follow it
         // with a greater depth. For a menu at depth 1 the items are the entries at depth 2, and
         // the scan ends at the first entry of depth 1 or less.
         int depth = ws[i].depth + 1;
         for (size_t j = i + 1; j < ws.size() && ws[j].depth >= depth; j++) {
            if (ws[j].depth != depth || !ws[j].visible) {
               continue;
            }
            Item item;
            item.type = ws[j].type;
            item.tooltip = ws[j].tooltip;
            item.rect = ws[j].rect;
            // The same walk one level down, over the item's own descendants. A separator has no
            // label or image among them, so those fields stay empty.
            for (size_t k = j + 1; k < ws.size() && ws[k].depth > depth; k++) {
               if (ws[k].type == "GtkAccelLabel") {
                  item.label = ws[k].label;
                  item.accel = ws[k].detail;
               } else if (ws[k].type == "GtkImage") {
                  item.image = ws[k].detail;
               }
            }
            items->push_back(item);
         }
         // The first visible menu decides. One that shows no items yet counts as not open, so a
         // polling caller tries again.
         return !items->empty();
      }
   }
   return false;
}


class MainWindow : public ::testing::Test {
protected:
   /* Starts the program and waits for its window. */
   void Start(const std::vector<std::string> &env = {}) {
      h_.SetConfig("productLink.baseUrl", kBase);
      ASSERT_TRUE(h_.Start({}, env));
      /* Without a path the chooser opens over the window: moved aside,
       * as a user would, so that the window can be seen and used. */
      ASSERT_TRUE(h_.WaitForWindow(kChooser));
      unsigned long chooser = guikit::FindWindow(kChooser);
      ASSERT_NE(0ul, chooser);
      // The chooser goes right of x = 700, past a 640 wide window at the left edge. The move is
      // only a request to the X server, so its effect is polled for before anything is clicked or
      // grabbed.
      XProbeMoveXid(chooser, 700, 0);
      ASSERT_TRUE(PollFor([&] { return guikit::WindowRect(chooser).x >= 700; }));
      // window_ is a snapshot taken here; later changes of the window do not reach it.
      ASSERT_TRUE(h_.WaitForWindow(kWindow, &window_));
      xid_ = guikit::FindWindow(kWindow);
      ASSERT_NE(0ul, xid_);
   }
   void TearDown() override {
      // A program still running must end with status 0 on SIGINT. Its standard error is searched
      // only after that, because a leak report is written at exit.
      if (h_.Running()) {
         h_.Signal(SIGINT);
         EXPECT_EQ(0, h_.Wait());
      }
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }
   /* Opens the menu of the menu bar labelled title; its shown items. */
   std::vector<Item> Open(const std::string &title) {
      std::vector<Item> items;
      guikit::ProbedWindow w;
      // Queried anew rather than taken from window_, so the click goes to where the label is now.
      EXPECT_TRUE(h_.Probe().QueryWindow(kWindow, &w));
      const guikit::ProbedWidget *label = w.Find("GtkAccelLabel", title);
      EXPECT_NE(nullptr, label) << title;
      // A fatal assertion needs a function returning void, so the missing label is handled by hand
      // and the caller gets an empty list.
      if (label == nullptr) {
         return items;
      }
      guikit::Click(label->rect.CentreX(), label->rect.CentreY());
      EXPECT_TRUE(PollFor([&] { return OpenMenu(h_, &items); })) << title;
      return items;
   }
   /* Chooses the item labelled label of the Pevrel menu. */
   void Choose(const std::string &label) {
      // Open leaves the menu up, so the rectangles are still valid for the click. Choose returns
      // right after clicking; callers must poll for the effect.
      for (const Item &item : Open("Pevrel")) {
         if (item.label == label) {
            guikit::Click(item.rect.CentreX(), item.rect.CentreY());
            return;
         }
      }
      ADD_FAILURE() << "no item " << label;
   }
   size_t Shown(const std::string &title) {
      size_t n = 0;
      for (const std::string &t : h_.WindowTitles()) {
         n += t == title;
      }
      return n;
   }
   /* Waits until exactly n windows titled title show. */
   bool ShowsWindows(const std::string &title, size_t n) {
      // Passes at once if the count is already n, so it cannot show that a further window fails to
      // appear.
      return PollFor([&] { return Shown(title) == n; });
   }
   std::string Bin() const {
      const std::string &home = h_.Home();
      // The sibling of the home folder: /a/b/home gives /a/b/bin.
      return home.substr(0, home.rfind('/')) + "/bin";
   }

   ProgramHarness h_;
   guikit::ProbedWindow window_;
   unsigned long xid_ = 0;
};


TEST_F(MainWindow, WithoutAVMShowsTheSplashOneControlRowAndTheStatusBar)
{
   Start();
   const guikit::ProbedWidget &top = window_.widgets.at(0);
   EXPECT_EQ(640, top.rect.width);
   EXPECT_EQ(480, top.rect.height);

   /* The toolbars in the description's order: only Devices shows. */
   std::vector<bool> toolbars;
   int menuBars = 0, rowY = -1;
   for (const guikit::ProbedWidget &w : window_.widgets) {
      if (w.type == "GtkToolbar") {
         toolbars.push_back(w.visible);
      } else if (w.type == "GtkMenuBar" && w.visible) {
         menuBars++;
         rowY = w.rect.y;
      }
   }
   // Hidden toolbars are listed too, so this checks their number and order as well as which one
   // shows.
   EXPECT_EQ((std::vector<bool>{false, true, false, false, false}), toolbars);
   EXPECT_EQ(1, menuBars);
   // A second pass, because rowY is known only once the whole list has been searched for the menu
   // bar.
   for (const guikit::ProbedWidget &w : window_.widgets) {
      if (w.type == "GtkToolbar" && w.visible) {
         EXPECT_EQ(rowY, w.rect.y) << "one row";
      }
   }
   const guikit::ProbedWidget *status = window_.Find("GtkStatusbar");
   ASSERT_NE(nullptr, status);
   EXPECT_TRUE(status->visible);
   // The bottom edges must meet: in a 480 high window at y = 0, a status bar 20 high starts at
   // 460.
   EXPECT_EQ(top.rect.y + top.rect.height, status->rect.y + status->rect.height);

   /* The splash image, centred in the room between them. */
   const guikit::ProbedWidget *splash = nullptr;
   for (const guikit::ProbedWidget &w : window_.widgets) {
      // The minimum width tells the splash from small icons, which are GtkImage widgets too.
      if (w.type == "GtkImage" && w.visible && w.rect.width >= 480) {
         splash = &w;
      }
   }
   ASSERT_NE(nullptr, splash);
   ASSERT_TRUE(splash->visible);
   std::string file = std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/pevrel-splash.png";
   GdkPixbuf *image = gdk_pixbuf_new_from_file(file.c_str(), NULL);
   ASSERT_NE(nullptr, image);
   // The widget may be larger than its image, which is drawn in the middle: a 480 wide image in a
   // 640 wide widget starts 80 pixels in.
   int x = splash->rect.x + (splash->rect.width - gdk_pixbuf_get_width(image)) / 2;
   int y = splash->rect.y + (splash->rect.height - gdk_pixbuf_get_height(image)) / 2;
   /* Drawn again once the chooser moved off it. */
   guikit::Shot shot;
   bool shows = PollFor([&] {
      // The shot is kept outside the lambda so that a failure saves the last one tried. The
      // background is read one pixel inside the widget's corner.
      shot = guikit::Shot::Grab(splash->rect);
      unsigned background = shot.Pixel(splash->rect.x + 1, splash->rect.y + 1);
      return guikit::ShowsImage(shot, x, y, image, background);
   });
   EXPECT_TRUE(shows) << guikit::SaveFailureShot(shot);
   g_object_unref(image);

   /* Nothing resized it since. */
   guikit::Rect now = guikit::WindowRect(xid_);
   EXPECT_EQ(640, now.width);
   EXPECT_EQ(480, now.height);
}


TEST_F(MainWindow, ThePevrelMenuReadsAsDescribed)
{
   Start();
   std::vector<Item> items = Open("Pevrel");
   const struct {
      const char *type, *label, *tooltip, *accel, *image;
   } want[] = {
      {"GtkImageMenuItem", "Help", "Show Help", "F1", "gtk-help"},
      {"GtkImageMenuItem", "Upgrade to Brovane...", "Upgrade to Halvex Brovane", "", "gtk-go-up"},
      {"GtkImageMenuItem", "About", "About Halvex Pevrel", "", "stock_about"},
      {"GtkSeparatorMenuItem", "", "", "", ""},
      {"GtkImageMenuItem", "Preferences", "", "", "gtk-preferences"},
      {"GtkSeparatorMenuItem", "", "", "", ""},
      {"GtkImageMenuItem", "Troubleshoot", "XXX", "", ""},
      {"GtkSeparatorMenuItem", "", "", "", ""},
      {"GtkImageMenuItem", "Quit", "", "Ctrl+Q", "gtk-quit"},
   };
   // Fatal, because the loop and items[2] below index by position.
   ASSERT_EQ(sizeof want / sizeof want[0], items.size());
   for (size_t i = 0; i < items.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(want[i].type, items[i].type);
      EXPECT_EQ(want[i].label, items[i].label);
      EXPECT_EQ(want[i].tooltip, items[i].tooltip);
      EXPECT_EQ(want[i].accel, items[i].accel);
      EXPECT_EQ(want[i].image, items[i].image);
   }

   /* The About icon is the program's, not the missing image. */
   const Item &about = items[2];
   guikit::Shot shot = guikit::Shot::Grab(about.rect);
   GdkPixbuf *missing = guikit::MissingImage(GTK_ICON_SIZE_MENU);
   // Sampled near the right edge, away from the icon on the left.
   unsigned background = shot.Pixel(about.rect.x + about.rect.width - 2, about.rect.y + 1);
   bool differs = true;
   int size = gdk_pixbuf_get_width(missing);
   // The icon's exact x is not known, so the missing image is tried at each offset that fits in
   // the first 40 pixels: a 16 pixel image at offsets 0 to 23. One match within a distance of 12
   // is enough to fail.
   for (int x = about.rect.x; x + size < about.rect.x + 40 && differs; x++) {
      differs = guikit::Distance(shot, x, about.rect.CentreY() - size / 2, missing, background) > 12;
   }
   EXPECT_TRUE(differs) << guikit::SaveFailureShot(shot);
   g_object_unref(missing);
   guikit::Key("Escape");
}


TEST_F(MainWindow, UpgradeOpensItsLinkUnlessTheFullProductIsInstalled)
{
   Start();
   Choose("Upgrade to Brovane...");
   ASSERT_TRUE(PollFor([&] { return !h_.BrowserLog().empty(); }));
   // Compares the whole log, so a second opened link would fail too.
   EXPECT_EQ(std::string(kBase) + "/info?id=151\n", h_.BrowserLog());
}


TEST_F(MainWindow, UpgradeIsHiddenAndNeverRunWithHalvexOnThePath)
{
   std::string marker = h_.Dir("marks") + "/ran";
   std::string halvex = Bin() + "/halvex";
   tarnwick::WriteFile(halvex, "#!/bin/sh\ntouch '" + marker + "'\n");
   chmod(halvex.c_str(), 0755);
   Start();
   std::vector<std::string> labels;
   for (const Item &item : Open("Pevrel")) {
      labels.push_back(item.label);
   }
   EXPECT_EQ((std::vector<std::string>{"Help", "About", "", "Preferences", "", "Troubleshoot", "",
                                       "Quit"}),
             labels);
   guikit::Key("Escape");
   struct stat st;
   // stat fails as long as the marker does not exist, which shows that the script was not run.
   EXPECT_NE(0, stat(marker.c_str(), &st));
}


TEST_F(MainWindow, F1OpensTheHelpIndex)
{
   Start();
   // A click goes by position, but a key goes to the window with the focus.
   guikit::Focus(xid_);
   guikit::Key("F1");
   ASSERT_TRUE(PollFor([&] { return !h_.BrowserLog().empty(); }));
   std::string log = h_.BrowserLog();
   // The link must begin with file: and end in the index page; the folder between depends on where
   // the program was built.
   EXPECT_EQ(0u, log.find("file:"));
   EXPECT_NE(std::string::npos, log.find("/help/pevrel/pevrel_index.htm\n")) << log;
}


TEST_F(MainWindow, AboutAndPreferencesShowOneWindowEachAndANewOneOnceClosed)
{
   Start();
   for (const char *title : {kAbout, kPrefs}) {
      SCOPED_TRACE(title);
      std::string item = title == std::string(kAbout) ? "About" : "Preferences";
      Choose(item);
      ASSERT_TRUE(ShowsWindows(title, 1));
      Choose(item);
      /* The menu closed and the same window came to the front. */
      ASSERT_TRUE(PollFor([&] {
         std::vector<Item> open;
         return !OpenMenu(h_, &open);
      }));
      EXPECT_EQ(1u, Shown(title));

      unsigned long xid = guikit::FindWindow(title);
      ASSERT_NE(0ul, xid);
      XProbeCloseXid(xid);
      // The old window must be gone before the next choice, or it would pass for the new one.
      ASSERT_TRUE(ShowsWindows(title, 0));
      Choose(item);
      ASSERT_TRUE(ShowsWindows(title, 1));
      XProbeCloseXid(guikit::FindWindow(title));
      ASSERT_TRUE(ShowsWindows(title, 0));
   }
}


TEST_F(MainWindow, AboutWithoutAVMHasNoVMRows)
{
   Start();
   Choose("About");
   guikit::ProbedWindow about;
   ASSERT_TRUE(h_.WaitForWindow(kAbout, &about));
   // This row is there without a VM, so finding it shows that the dialog's labels can be read and
   // that the two missing rows below mean something.
   EXPECT_NE(nullptr, about.Find("GtkLabel", "Current UI log file:"));
   EXPECT_EQ(nullptr, about.Find("GtkLabel", "Virtual machine configuration file:"));
   EXPECT_EQ(nullptr, about.Find("GtkLabel", "Virtual machine log file:"));
}

} // namespace
