/* guiKit_test.cpp --
 *    The GUI test kit checks itself: a failing screenshot check leaves
 *    its PNG, XTest input reaches this process's widgets and another
 *    program's, the probe lists that program's widgets where the X
 *    server shows them, and the server variants start.
 */
#include "guiKit.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <X11/Xatom.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

/* A window of one colour, shown and on the screen. */
struct Swatch {
   // Only the window is destroyed by hand; the box is its child and goes with it.
   GtkWidget *window;
   GtkWidget *box;

   // The colour is 0xRRGGBB, the form in which the tests also compare pixels.
   explicit Swatch(unsigned colour) {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
      box = gtk_event_box_new();
      GdkColor c;
      c.pixel = 0;
      // GdkColor channels have 16 bits. Multiplying by 257 repeats the byte, so 0x30 becomes
      // 0x3030 and 0xff becomes 0xffff, the full range; a plain shift by 8 would stop at 0xff00.
      c.red = (guint16)(((colour >> 16) & 0xff) * 257);
      c.green = (guint16)(((colour >> 8) & 0xff) * 257);
      c.blue = (guint16)((colour & 0xff) * 257);
      gtk_widget_modify_bg(box, GTK_STATE_NORMAL, &c);
      gtk_container_add(GTK_CONTAINER(window), box);
      gtk_widget_show_all(window);
   }
   ~Swatch() { gtk_widget_destroy(window); }
};


TEST(GuiKit, TheHomeIsTemporary)
{
   std::string home = guikit::Environment::Get()->GetHome();
   EXPECT_EQ(home, getenv("HOME"));
   for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                         "XDG_RUNTIME_DIR", "TMPDIR"}) {
      std::string value = getenv(v) != NULL ? getenv(v) : "";
      // A find result of 0 means the value starts with the home. The added slash keeps a sibling
      // directory whose name merely begins like the home from passing, and an unset variable, read
      // here as an empty string, fails too.
      EXPECT_EQ(0u, value.find(home + "/")) << v << "=" << value;
      struct stat st;
      EXPECT_TRUE(stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << value;
   }
}


/* A key pressed once comes once, however late its release is served. */
TEST(GuiKit, TheServerDoesNotRepeatKeys)
{
   // The repeat mode is state of the server, not of one connection, so a fresh client can read
   // what another one set.
   Display *dpy = XOpenDisplay(NULL);
   ASSERT_NE(nullptr, dpy);
   XKeyboardState state;
   XGetKeyboardControl(dpy, &state);
   EXPECT_EQ(AutoRepeatModeOff, state.global_auto_repeat);
   XCloseDisplay(dpy);
}


TEST(GuiKit, AFailingCheckLeavesItsScreenshotAndNamesIt)
{
   Swatch s(0x3060a0);
   guikit::Rect r;
   // The box can have its size before its colour is painted, so the wait also looks at the pixel.
   // Each round takes a new rectangle and a new grab, and r keeps the last one for the checks
   // below. Pixels are asked for in screen coordinates, not relative to the grab.
   ASSERT_TRUE(guikit::WaitFor([&] {
      r = guikit::ScreenRect(s.box);
      return r.width > 0 &&
             guikit::Shot::Grab(r).Pixel(r.CentreX(), r.CentreY()) == 0x3060a0;
   }));
   guikit::Shot shot = guikit::Shot::Grab(r);
   EXPECT_TRUE(guikit::HasColour(shot, r.CentreX(), r.CentreY(), 0x3060a0));

   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   // The expected file name is built from the suite's and the test's names in the working
   // directory, so renaming this test means changing this string as well.
   std::string base = std::string(cwd) + "/GuiKit.AFailingCheckLeavesItsScreenshotAndNamesIt";

   ::testing::AssertionResult wrong = guikit::HasColour(shot, r.CentreX(), r.CentreY(), 0xffffff);
   ASSERT_FALSE(wrong);
   EXPECT_NE(std::string::npos, std::string(wrong.message()).find(base + ".png"))
      << wrong.message();

   /* An image of the swatch's own colour matches it; the second failure
    * of a test gets a file of its own. */
   GdkPixbuf *same = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 20);
   // The fill value is RGBA, so the swatch's 0x3060a0 gets a trailing ff; the pixbuf has no alpha
   // channel and that byte has no effect on it.
   gdk_pixbuf_fill(same, 0x3060a0ffu);
   EXPECT_TRUE(guikit::ShowsImage(shot, r.x + 10, r.y + 10, same, 0));
   ::testing::AssertionResult differs = guikit::DiffersFrom(shot, r.x + 10, r.y + 10, same, 0);
   // Released before the assertion, because a failing ASSERT returns from the test at once.
   g_object_unref(same);
   ASSERT_FALSE(differs);
   EXPECT_NE(std::string::npos, std::string(differs.message()).find(base + "-2.png"))
      << differs.message();

   // Both files must have the size of the whole grabbed rectangle, also the second one, whose
   // check concerned just a 20x20 image. They are deleted once read, since these two failures were
   // wanted.
   for (std::string path : {base + ".png", base + "-2.png"}) {
      GError *error = NULL;
      GdkPixbuf *saved = gdk_pixbuf_new_from_file(path.c_str(), &error);
      ASSERT_NE(nullptr, saved) << path << ": " << (error != NULL ? error->message : "");
      EXPECT_EQ(r.width, gdk_pixbuf_get_width(saved));
      EXPECT_EQ(r.height, gdk_pixbuf_get_height(saved));
      g_object_unref(saved);
      unlink(path.c_str());
   }
}


TEST(GuiKit, AClickReachesAButtonOfThisProcess)
{
   GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   GtkWidget *button = gtk_button_new_with_label("Here");
   gtk_container_add(GTK_CONTAINER(window), button);
   gtk_window_set_default_size(GTK_WINDOW(window), 100, 60);
   int clicks = 0;
   // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
   // Such a lambda cannot capture, so the counter travels as the signal's user data.
   g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton *, gpointer n) {
                       ++*static_cast<int *>(n);
                    }),
                    &clicks);
   gtk_widget_show_all(window);
   // Until the button has a size there is no sensible centre for ClickWidget to aim at.
   ASSERT_TRUE(guikit::WaitFor([&] { return guikit::ScreenRect(button).width > 0; }));
   guikit::ClickWidget(button);
   // The click goes through the X server and comes back as an event that this process must handle
   // itself, so the count is waited for and not read straight after the call.
   EXPECT_TRUE(guikit::WaitFor([&] { return clicks == 1; }));
   gtk_widget_destroy(window);
}


/* The kit's helper program, started with the probe, its window shown. */
void
StartHelper(guikit::ProbeListener &probe, guikit::Program &helper)
{
   // The ASSERT macros leave just this function when they fail, so callers wrap the call in
   // ASSERT_NO_FATAL_FAILURE to stop as well.
   ASSERT_TRUE(helper.Start({LUI_KIT_HELPER}, probe.Env()));
   ASSERT_TRUE(probe.Accept());
   ASSERT_TRUE(helper.WaitForLine("ready"));
}


TEST(GuiKit, KeysClicksAndTheProbeReachAnotherProgram)
{
   guikit::ProbeListener probe;
   guikit::Program helper;
   ASSERT_NO_FATAL_FAILURE(StartHelper(probe, helper));

   unsigned long xid = 0;
   // FindWindow gives 0 as long as no window has this title; the predicate keeps the id it finds
   // for the later calls.
   ASSERT_TRUE(guikit::WaitFor([&] { return (xid = guikit::FindWindow("kit helper")) != 0; }));
   guikit::Rect window = guikit::WindowRect(xid);

   guikit::ProbedWindow tree;
   const guikit::ProbedWidget *button = nullptr;
   ASSERT_TRUE(guikit::WaitFor([&] {
      // Cleared in each round, so that a failed query cannot leave the pointer from an earlier
      // answer in place.
      button = nullptr;
      if (probe.QueryWindow("kit helper", &tree)) {
         button = tree.Find("GtkButton", "Press me");
      }
      return button != nullptr && button->visible && button->rect.width > 0;
   }));
   EXPECT_EQ("GtkWindow", tree.widgets.at(0).type);
   EXPECT_EQ("kit helper", tree.widgets.at(0).label);
   EXPECT_EQ("press", button->name);
   EXPECT_TRUE(button->sensitive);
   // The two rectangles come from different sources, the window's from the X server and the
   // button's from the probe, so this shows that both use the same screen coordinates.
   EXPECT_TRUE(window.Contains(button->rect))
      << button->rect.x << "," << button->rect.y << " " << button->rect.width << "x"
      << button->rect.height;
   const guikit::ProbedWidget *check = tree.Find("GtkCheckButton", "Check");
   ASSERT_NE(nullptr, check);
   EXPECT_TRUE(check->active);
   EXPECT_GT(check->rect.y, button->rect.y);
   const guikit::ProbedWidget *list = tree.Find("GtkTreeView");
   ASSERT_NE(nullptr, list);
   EXPECT_EQ("1", list->detail);

   guikit::Click(button->rect.CentreX(), button->rect.CentreY());
   EXPECT_TRUE(helper.WaitForLine("clicked"));
   // A click goes to what lies under the pointer, but keys go to the window with the input focus,
   // hence this call before Key.
   guikit::Focus(xid);
   // Key splits at the plus sign: Control_L goes down, k is pressed and released, then Control_L
   // is released.
   ASSERT_TRUE(guikit::Key("Control+k"));
   EXPECT_TRUE(helper.WaitForLine("accel"));
   // The unknown name is found out before anything is pressed, so Control is not left held down.
   EXPECT_FALSE(guikit::Key("Control+NoSuchKey"));

   /* The probe's own resources end cleanly with the program. */
   helper.CloseInput();
   EXPECT_EQ(0, helper.Wait());
}


/* A program that answers only after the waits gave up (stopped here, as
 * one busy starting on a loaded machine): each later question gets its
 * own answer, not one left over. */
TEST(GuiKit, TheProbeSkipsTheAnswersOfWaitsThatGaveUp)
{
   guikit::ProbeListener probe;
   guikit::Program helper;
   ASSERT_NO_FATAL_FAILURE(StartHelper(probe, helper));

   std::string stat = "/proc/" + std::to_string(helper.GetPid()) + "/stat";
   auto state = [&] {
      // The third field of the stat line is the process state. Reading by blanks relies on the
      // program's name, the second field, having none.
      std::ifstream in(stat);
      std::string pid, name, s;
      in >> pid >> name >> s;
      return s;
   };
   ASSERT_EQ(0, kill(helper.GetPid(), SIGSTOP));
   // kill may return before the process has actually stopped, and a helper still running could
   // answer the first question below.
   ASSERT_TRUE(guikit::WaitFor([&] { return state() == "T"; }));
   std::vector<guikit::ProbedWindow> windows;
   std::string theme;
   EXPECT_FALSE(probe.Query(&windows, 100));
   EXPECT_FALSE(probe.QuerySetting("gtk-theme-name", &theme, 100));
   EXPECT_FALSE(probe.Query(&windows, 100));
   ASSERT_EQ(0, kill(helper.GetPid(), SIGCONT));

   // Three questions are still open: windows, setting, windows. One of them is the same as this
   // one, so the kind of answer alone does not tell an old reply from the new one.
   EXPECT_TRUE(probe.QuerySetting("gtk-theme-name", &theme));
   EXPECT_FALSE(theme.empty());
   guikit::ProbedWindow tree;
   EXPECT_TRUE(probe.QueryWindow("kit helper", &tree));
   EXPECT_TRUE(probe.QuerySetting("gtk-theme-name", &theme));

   helper.CloseInput();
   EXPECT_EQ(0, helper.Wait());
}


/* What the program queued before the question is done before a settled
 * answer; later questions still get their own answers in order. */
TEST(GuiKit, ASettledAnswerComesAfterWhatTheProgramQueued)
{
   guikit::ProbeListener probe;
   guikit::Program helper;
   ASSERT_NO_FATAL_FAILURE(StartHelper(probe, helper));

   ASSERT_TRUE(helper.Send("r"));
   // The line confirms that the work is queued before the question is sent; otherwise the question
   // might overtake it.
   ASSERT_TRUE(helper.WaitForLine("queued"));
   guikit::ProbedWindow tree;
   // Asked once and not inside WaitFor: the first settled answer must already show the new label.
   ASSERT_TRUE(probe.QueryWindow("kit helper", &tree, 30000, true));
   EXPECT_NE(nullptr, tree.Find("GtkButton", "Relabelled"));
   std::string theme;
   EXPECT_TRUE(probe.QuerySetting("gtk-theme-name", &theme));
   EXPECT_FALSE(theme.empty());
   EXPECT_TRUE(probe.QueryWindow("kit helper", &tree));

   helper.CloseInput();
   EXPECT_EQ(0, helper.Wait());
}


/* ---- Variants ------------------------------------------------------ */

std::string
WmName(Display *dpy)
{
   // Takes two steps: the root's property gives the window manager's check window, and that
   // window's _NET_WM_NAME gives the name. The result is empty when either is absent.
   Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
   Atom name = XInternAtom(dpy, "_NET_WM_NAME", False);
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = NULL;
   std::string out;
   if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                          &type, &format, &n, &after, &data) == Success &&
       data != NULL && n == 1) {
      // Xlib hands out 32-bit properties as an array of longs, so the cast to Window fits also
      // where a long has 64 bits.
      Window wm = *(Window *)data;
      XFree(data);
      // Reset after the free, so that the XFree at the end cannot release the same block twice.
      data = NULL;
      // The length counts 32-bit units: 64 of them allow a name of up to 256 bytes.
      if (XGetWindowProperty(dpy, wm, name, 0, 64, False, AnyPropertyType, &type, &format,
                             &n, &after, &data) == Success &&
          data != NULL) {
         out.assign((char *)data, n);
      }
   }
   if (data != NULL) {
      XFree(data);
   }
   return out;
}


Display *
OpenWithAuthority(const std::string &display, const std::string &file)
{
   // Xlib looks up XAUTHORITY while it opens the display, so the variable is changed just around
   // that call and then put back for the rest of the process. An empty old value is treated like
   // an unset one.
   std::string old = getenv("XAUTHORITY") != NULL ? getenv("XAUTHORITY") : "";
   setenv("XAUTHORITY", file.c_str(), 1);
   Display *dpy = XOpenDisplay(display.c_str());
   if (old.empty()) {
      unsetenv("XAUTHORITY");
   } else {
      setenv("XAUTHORITY", old.c_str(), 1);
   }
   return dpy;
}


TEST(GuiKitServers, TheWindowManagerVariantStartsOpenbox)
{
   guikit::ServerOptions o;
   o.windowManager = true;
   guikit::Server server(o);
   std::string error;
   ASSERT_TRUE(server.Start(&error)) << error;
   // Start does not change this process's DISPLAY, so the new server has to be named here. It
   // returns once the root and the check window agree, so the property WmName reads first is
   // already there.
   Display *dpy = XOpenDisplay(server.GetDisplay().c_str());
   ASSERT_NE(nullptr, dpy);
   EXPECT_EQ("Openbox", WmName(dpy));
   XCloseDisplay(dpy);
}


TEST(GuiKitServers, TheTwoScreenVariantHasTwoHeads)
{
   guikit::ServerOptions o;
   o.twoScreens = true;
   guikit::Server server(o);
   std::string error;
   ASSERT_TRUE(server.Start(&error)) << error;
   Display *dpy = XOpenDisplay(server.GetDisplay().c_str());
   ASSERT_NE(nullptr, dpy);
   ASSERT_TRUE(XineramaIsActive(dpy));
   int n = 0;
   XineramaScreenInfo *heads = XineramaQueryScreens(dpy, &n);
   ASSERT_EQ(2, n);
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(800, heads[i].width);
      EXPECT_EQ(600, heads[i].height);
      /* Side by side, as two monitors are. */
      EXPECT_EQ(800 * i, heads[i].x_org);
      EXPECT_EQ(0, heads[i].y_org);
   }
   XFree(heads);
   XCloseDisplay(dpy);
}


TEST(GuiKitServers, TheAuthVariantAdmitsOnlyTheCookieOfItsDisplay)
{
   guikit::ServerOptions o;
   o.auth = true;
   guikit::Server server(o);
   std::string error;
   ASSERT_TRUE(server.Start(&error)) << error;
   ASSERT_FALSE(server.GetAuthFile().empty());

   /* The file holds this display's cookie and another display's. */
   std::vector<std::pair<std::string, std::string> > entries;
   FILE *f = fopen(server.GetAuthFile().c_str(), "rb");
   ASSERT_NE(nullptr, f);
   // The entry is disposed of in the loop's step, after the body has copied it. The copies use the
   // stored lengths because a cookie is binary and may contain zero bytes.
   for (Xauth *a; (a = XauReadAuth(f)) != NULL; XauDisposeAuth(a)) {
      entries.emplace_back(std::string(a->number, a->number_length),
                           std::string(a->data, a->data_length));
   }
   fclose(f);
   ASSERT_EQ(2u, entries.size());
   // Start writes the server's own entry first and the other display's second; the checks below
   // rely on that order.
   EXPECT_EQ(std::to_string(server.GetDisplayNumber()), entries[0].first);
   EXPECT_EQ(std::to_string(server.GetOtherDisplayNumber()), entries[1].first);
   EXPECT_NE(entries[0].second, entries[1].second);

   Display *dpy = OpenWithAuthority(server.GetDisplay(), server.GetAuthFile());
   EXPECT_NE(nullptr, dpy);
   if (dpy != nullptr) {
      XCloseDisplay(dpy);
   }
   // An empty authority file offers no cookie, so the server must refuse the connection.
   EXPECT_EQ(nullptr, OpenWithAuthority(server.GetDisplay(), "/dev/null"));

   /* The other display's cookie does not open this one. */
   std::string other = entries[1].second;
   // 18 is the length of the method's name. The setting holds for the whole process and is cleared
   // right after the attempt, or later connections would offer this cookie too.
   XSetAuthorization((char *)"MIT-MAGIC-COOKIE-1", 18, &other[0], (int)other.size());
   Display *wrong = XOpenDisplay(server.GetDisplay().c_str());
   XSetAuthorization(NULL, 0, NULL, 0);
   // The refusal above came first on purpose of this check's value: a failed client can make the
   // server read a newer file again, and Start gave the file its old times so that the second
   // cookie stays unknown to it.
   EXPECT_EQ(nullptr, wrong);
   if (wrong != nullptr) {
      XCloseDisplay(wrong);
   }
}

} // namespace
