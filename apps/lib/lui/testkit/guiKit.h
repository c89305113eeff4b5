/* guiKit.h --
 *    The GUI test kit: what every test of a window, a widget or the whole
 *    program uses. Link the test with `luitestkit` and give it the
 *    environment ${LUI_GUI_TEST_ENV} (the leak check's suppressions of
 *    the system's toolkit libraries):
 *
 *       tw_glob_module(view DEPS lui TEST_DEPS luitestkit
 *                      TEST_ENV ${LUI_GUI_TEST_ENV})
 *
 *    and install the environment once per test program:
 *
 *       ::testing::Environment *const gGui =
 *          ::testing::AddGlobalTestEnvironment(new guikit::Environment);
 *
 *    (HomeEnvironment alone, for a test that needs no display.) The
 *    environment gives the process a temporary home (HOME, the XDG
 *    folders and TMPDIR inside it, removed at the end), starts an Xvfb of
 *    its own (killed with the process) and initialises GTK on it. Options
 *    add openbox as window manager, two screens (Xinerama heads)
 *    or an X authority file the server checks.
 *
 *    Input goes through the XTest extension, so every program on the
 *    display receives it as device input: the pointer is moved over the
 *    target before a click, and keys go to the window with the input
 *    focus. Waits pump the GTK main loop and poll their condition up to
 *    a limit; nothing sleeps for a fixed time.
 *
 *    Screenshots are read back from the X server's root window. A check
 *    on a screenshot that fails saves it as a PNG in the test's working
 *    directory, named after the test, and names the file in its message.
 *    Compare in code: exact colours at sample points, or an area against
 *    an image rendered by gdk-pixbuf in the same run (ShowsImage, and
 *    DiffersFrom against GTK's missing-image icon).
 *
 *    A program under test reports its windows' widget trees through the
 *    widget probe: a GTK module (ProbeModulePath) that the program loads
 *    through GTK_MODULES when ProbeListener::Env names the listener's
 *    socket. Program starts such a program with its standard output read
 *    line by line.
 */
#ifndef LUI_GUI_KIT_H
#define LUI_GUI_KIT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace guikit {

/* ---- X server ---------------------------------------------------- */

struct ServerOptions {
   /* openbox --sm-disable with the kit's configuration; ready once the
    * root window names a supporting window manager. */
   bool windowManager = false;
   /* Two 800x600 Xinerama heads side by side (the second at x 800)
    * instead of one 1024x768 screen: Xephyr on a hidden Xvfb. */
   bool twoScreens = false;
   /* -auth on an authority file the kit writes: a cookie for this
    * display (the one the server accepts) and one for another display. */
   bool auth = false;
};

/* An Xvfb of the process's own, killed with the process. */
class Server {
public:
   explicit Server(const ServerOptions &options = ServerOptions());
   ~Server();

   /* Starts the server (and the window manager); false with *error. */
   bool Start(std::string *error);
   /* Ends the window manager and the server. */
   void Stop();
   /* ":N". */
   const std::string &GetDisplay() const { return display_; }
   int GetDisplayNumber() const { return number_; }
   /* The authority file, "" without auth. */
   const std::string &GetAuthFile() const { return authFile_; }
   /* The display number the other cookie of the file is for. */
   int GetOtherDisplayNumber() const { return number_ + 1; }

private:
   Server(const Server &) = delete;
   Server &operator=(const Server &) = delete;

   ServerOptions options_;
   pid_t xvfb_ = -1;   /* the display's server */
   pid_t host_ = -1;   /* the hidden Xvfb under Xephyr */
   pid_t wm_ = -1;
   int number_ = -1;
   std::string display_;
   std::string authFile_;
};

/* A temporary directory, removed with its contents. */
class TempDir {
public:
   TempDir();
   ~TempDir();
   const std::string &Path() const { return path_; }
   std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;
   std::string path_;
};

/* A temporary home for tests that need no display: HOME, XDG_*_HOME,
 * XDG_RUNTIME_DIR and TMPDIR lie in it, removed at the end. */
class HomeEnvironment : public ::testing::Environment {
public:
   ~HomeEnvironment() override;

   void SetUp() override;
   /* The home of the environment installed in this process. */
   static const std::string &Home();
   const std::string &GetHome() const { return home_->Path(); }

private:
   TempDir *home_ = nullptr;
};

/* The test program's environment: a temporary home, the server with
 * DISPLAY (and XAUTHORITY) set, and GTK (with gtkmm) initialised. */
class Environment : public HomeEnvironment {
public:
   explicit Environment(const ServerOptions &options = ServerOptions());

   void SetUp() override;
   void TearDown() override;

   /* The environment installed in this process (NULL before SetUp). */
   static Environment *Get();
   Server &GetServer() { return server_; }

private:
   Server server_;
};

/* ---- Waits --------------------------------------------------------- */

/* Runs the GTK main loop until nothing is pending, flushing to the X
 * server between rounds. */
void Pump();
/* Pumps the main loop and polls cond until it holds or timeoutMs pass. */
bool WaitFor(const std::function<bool()> &cond, int timeoutMs = 30000);

/* ---- Geometry ------------------------------------------------------ */

struct Rect {
   int x = 0;
   int y = 0;
   int width = 0;
   int height = 0;
   int CentreX() const { return x + width / 2; }
   int CentreY() const { return y + height / 2; }
   bool Contains(const Rect &r) const {
      return r.x >= x && r.y >= y && r.x + r.width <= x + width &&
             r.y + r.height <= y + height;
   }
};

/* A realized widget's allocation in root-window coordinates. */
Rect ScreenRect(GtkWidget *widget);
/* An X window's area in root-window coordinates (any client's). */
Rect WindowRect(unsigned long xid);
/* The X id of a realized GTK window. */
unsigned long XidOf(GtkWidget *toplevel);
/* The first top-level client window named title (looked for below the
 * window manager's frames too), 0 when there is none. */
unsigned long FindWindow(const std::string &title);

/* ---- Input through XTest ------------------------------------------ */

/* Moves the pointer to (x, y) of the root window. */
void MovePointer(int x, int y);
/* Moves the pointer there, then presses and releases the button. */
void Click(int x, int y, int button = 1);
/* A click in the middle of the widget's screen area. */
void ClickWidget(GtkWidget *widget, int button = 1);
/* Gives an X window the input focus as a window manager would and puts
 * the pointer over it. */
void Focus(unsigned long xid);
/* Presses and releases a key with its modifiers: "Escape", "F11",
 * "Control+k", "Control+Alt+Delete", "Shift+Tab". False for an unknown
 * key name. */
bool Key(const std::string &combo);
/* Types printable ASCII text. */
void Type(const std::string &text);

/* ---- Screenshots ---------------------------------------------------- */

/* A part of the screen as the X server shows it. */
class Shot {
public:
   Shot() {}
   Shot(const Shot &other);
   Shot &operator=(const Shot &other);
   ~Shot();

   /* Reads area (root coordinates, clipped to the screen) back. */
   static Shot Grab(const Rect &area);
   /* The whole screen. */
   static Shot Screen();

   const Rect &GetArea() const { return area_; }
   GdkPixbuf *GetPixbuf() const { return pix_; }
   /* 0xRRGGBB at (x, y) of the root window; 0xff000000 outside. */
   unsigned Pixel(int x, int y) const;
   /* Saves as PNG; false when it cannot. */
   bool Save(const std::string &path) const;

private:
   Rect area_;
   GdkPixbuf *pix_ = nullptr;
};

/* Saves shot as <cwd>/<Suite>.<Test>[-n].png and returns the path. */
std::string SaveFailureShot(const Shot &shot);

/* (x, y) shows colour (0xRRGGBB), each channel within tolerance. */
::testing::AssertionResult HasColour(const Shot &shot, int x, int y, unsigned colour,
                                     int tolerance = 0);
/* Mean difference per channel (0-255) between the area whose top left
 * is near (x, y) and image laid over background (0xRRGGBB); the best of
 * the positions up to 2 pixels away, since toolkits round centring. */
double Distance(const Shot &shot, int x, int y, GdkPixbuf *image, unsigned background);
/* The image shows at (x, y): Distance at most maxDistance. */
::testing::AssertionResult ShowsImage(const Shot &shot, int x, int y, GdkPixbuf *image,
                                      unsigned background, double maxDistance = 6.0);
/* The area at (x, y) is not image: Distance above minDistance. */
::testing::AssertionResult DiffersFrom(const Shot &shot, int x, int y, GdkPixbuf *image,
                                       unsigned background, double minDistance = 12.0);
/* GTK's missing-image icon at size (a new reference). */
GdkPixbuf *MissingImage(GtkIconSize size);

/* ---- Widget probe --------------------------------------------------- */

struct ProbedWidget {
   int depth = 0;            /* 0: the toplevel */
   std::string type;         /* GType name: "GtkButton" */
   std::string name;         /* gtk_widget_get_name */
   std::string label;        /* a label's, button's or window's text */
   bool visible = false;     /* drawable: shown and mapped */
   bool sensitive = false;   /* effectively sensitive */
   bool active = false;      /* a toggle's state */
   Rect rect;                /* root coordinates; empty unless realized */
   std::string tooltip;      /* the tooltip text, else its action's */
   std::string detail;       /* an accelerator label's key ("Ctrl+Q"), an
                              * image's stock id or icon name, a text combo
                              * box's rows ("a\n*b": b is active), a tree
                              * view's number of selected rows ("1") */
};

struct ProbedWindow {
   std::string title;
   std::vector<ProbedWidget> widgets;   /* depth first, toplevel first */

   /* The first widget of type whose label is label ("" matches any). */
   const ProbedWidget *Find(const std::string &type, const std::string &label = "") const;
};

/* The absolute path of the probe module, for GTK_MODULES. */
std::string ProbeModulePath();

/* The test's end of the probe: listens on a socket in the temporary
 * home; the program's module connects to it at start-up. */
class ProbeListener {
public:
   ProbeListener();
   ~ProbeListener();

   /* Environment entries that load the module and name the socket. */
   std::vector<std::string> Env() const;
   /* Waits for the program's module to connect. */
   bool Accept(int timeoutMs = 30000);
   /* Asks for every toplevel's widget tree; settled: once the program's
    * main loop has run what it had queued (completions, resizes). */
   bool Query(std::vector<ProbedWindow> *windows, int timeoutMs = 30000,
              bool settled = false);
   /* Query, then the window titled title. */
   bool QueryWindow(const std::string &title, ProbedWindow *window, int timeoutMs = 30000,
                    bool settled = false);
   /* The program's toolkit setting name (a string one, such as
    * "gtk-theme-name"); "" when it has none. */
   bool QuerySetting(const std::string &name, std::string *value, int timeoutMs = 30000);

private:
   ProbeListener(const ProbeListener &) = delete;
   ProbeListener &operator=(const ProbeListener &) = delete;

   /* Sends request (its reply a tree, 't', or a setting, 's'), then
    * reads past the replies of earlier requests that gave up waiting. */
   bool Ask(const std::string &request, char kind, long deadline);

   std::string path_;
   int listen_ = -1;
   int conn_ = -1;
   std::string buffer_;
   /* The kinds of the replies asked for and not yet read whole, oldest
    * first: a program slow to start answers after the wait is over. */
   std::string owed_;
};

/* ---- Programs under test --------------------------------------------- */

class Program {
public:
   Program() {}
   ~Program();

   /* Starts argv[0] (a path) with the extra "NAME=value" entries on top
    * of this process's environment; standard input is a pipe kept open
    * until CloseInput, standard output is read by ReadLine. */
   bool Start(const std::vector<std::string> &argv,
              const std::vector<std::string> &env = std::vector<std::string>());
   /* The next line of standard output without its end; false at its end
    * or after timeoutMs. */
   bool ReadLine(std::string *line, int timeoutMs = 30000);
   /* Reads lines until one equals want. */
   bool WaitForLine(const std::string &want, int timeoutMs = 30000);
   /* Writes text to its standard input. */
   bool Send(const std::string &text);
   void CloseInput();
   /* Waits for the end; the exit status, 128 + signal, or -1 after the
    * time. */
   int Wait(int timeoutMs = 30000);
   pid_t GetPid() const { return pid_; }

private:
   Program(const Program &) = delete;
   Program &operator=(const Program &) = delete;

   pid_t pid_ = -1;
   int in_ = -1;
   int out_ = -1;
   std::string buffer_;
};

} // namespace guikit

#endif
