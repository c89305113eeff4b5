/* guiKitX.cpp --
 *    The GUI test kit's side that speaks Xlib: the X server with its
 *    window manager and authority file, XTest input and window queries.
 *    Kept apart from the gtkmm side because the X headers' macros clash
 *    with the C++ toolkit's headers.
 */
#include "guiKit.h"

#include "lui/screenGrab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <gdk/gdkx.h>
#include <X11/Xauth.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace guikit {

namespace {

const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

long
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}


int
IgnoreXError(Display *, XErrorEvent *)
{
   return 0;
}


/* The kit's own connection for input and queries, opened on first use
 * on $DISPLAY and kept for the life of the process. */
Display *
Dpy()
{
   static Display *dpy = NULL;
   if (dpy == NULL) {
      dpy = XOpenDisplay(NULL);
      if (dpy == NULL) {
         fprintf(stderr, "guikit: cannot open display %s\n",
                 getenv("DISPLAY") != NULL ? getenv("DISPLAY") : "(unset)");
         abort();
      }
   }
   return dpy;
}


bool
RandomBytes(unsigned char *out, size_t len)
{
   int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
   bool ok = fd >= 0 && read(fd, out, len) == (ssize_t)len;
   if (fd >= 0) {
      close(fd);
   }
   return ok;
}


struct Cookie {
   unsigned char data[16];
};


/* Writes the authority file: one entry per (display number, cookie). */
bool
WriteAuthFile(const std::string &path,
              const std::vector<std::pair<int, Cookie> > &entries)
{
   char host[256] = "";
   if (gethostname(host, sizeof host - 1) != 0) {
      return false;
   }
   std::string tmp = path + ".new";
   FILE *f = fopen(tmp.c_str(), "wb");
   if (f == NULL) {
      return false;
   }
   bool ok = true;
   for (const auto &e : entries) {
      std::string number = std::to_string(e.first);
      Xauth auth = {};
      auth.family = FamilyLocal;
      auth.address = host;
      auth.address_length = (unsigned short)strlen(host);
      auth.number = (char *)number.c_str();
      auth.number_length = (unsigned short)number.size();
      auth.name = (char *)kCookieName;
      auth.name_length = (unsigned short)strlen(kCookieName);
      auth.data = (char *)e.second.data;
      auth.data_length = sizeof e.second.data;
      ok = ok && XauWriteAuth(f, &auth) == 1;
   }
   ok = fclose(f) == 0 && ok;
   return ok && rename(tmp.c_str(), path.c_str()) == 0;
}


std::string
TmpBase()
{
   const char *t = getenv("TMPDIR");
   return t != NULL && *t != '\0' ? t : "/tmp";
}


/* A child that ends with this process (SIGTERM, so the server removes
 * its socket and lock file). */
pid_t
Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
   pid_t pid = fork();
   if (pid != 0) {
      return pid;
   }
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   int null = open("/dev/null", O_RDWR);
   dup2(null, 0);
   dup2(null, 1);
   dup2(null, 2);
   for (const std::string &e : env) {
      putenv(strdup(e.c_str()));
   }
   std::vector<char *> args;
   for (const std::string &a : argv) {
      args.push_back((char *)a.c_str());
   }
   args.push_back(NULL);
   execvp(args[0], args.data());
   _exit(127);
}


/* Starts an X server (argv without its -displayfd) and reads the number
 * it chose. */
bool
StartX(std::vector<std::string> argv, const std::vector<std::string> &env, pid_t *pid,
       int *number)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return false;
   }
   argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
   *pid = Spawn(argv, env);
   close(fds[1]);
   std::string text;
   struct pollfd p = {fds[0], POLLIN, 0};
   char c;
   long deadline = NowMs() + 30000;
   while (NowMs() < deadline && poll(&p, 1, (int)(deadline - NowMs())) == 1 &&
          read(fds[0], &c, 1) == 1 && c != '\n') {
      text += c;
   }
   close(fds[0]);
   if (text.empty()) {
      return false;
   }
   *number = atoi(text.c_str());
   return true;
}


Display *
OpenWithCookie(const std::string &display, unsigned char *cookie, int len)
{
   XSetAuthorization((char *)kCookieName, strlen(kCookieName), (char *)cookie, len);
   Display *dpy = XOpenDisplay(display.c_str());
   XSetAuthorization(NULL, 0, NULL, 0);
   return dpy;
}


/* The window manager named by the root window, as EWMH has it: the
 * window in _NET_SUPPORTING_WM_CHECK names itself in the same property. */
bool
WindowManagerReady(Display *dpy)
{
   Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
   Window root = DefaultRootWindow(dpy);
   Window found[2] = {0, 0};
   Window where[2] = {root, 0};
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   for (int i = 0; i < 2; i++) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char *data = NULL;
      if (XGetWindowProperty(dpy, where[i], check, 0, 1, False, XA_WINDOW, &type,
                             &format, &n, &after, &data) == Success &&
          data != NULL && n == 1 && format == 32) {
         found[i] = *(Window *)data;
      }
      if (data != NULL) {
         XFree(data);
      }
      if (found[i] == 0) {
         break;
      }
      if (i == 0) {
         where[1] = found[0];
      }
   }
   XSync(dpy, False);
   XSetErrorHandler(old);
   return found[0] != 0 && found[1] == found[0];
}

} // namespace


/* ---- Server ---------------------------------------------------------- */

Server::Server(const ServerOptions &options) : options_(options) {}


Server::~Server()
{
   Stop();
}


void
Server::Stop()
{
   for (pid_t *p : {&wm_, &xvfb_, &host_}) {
      if (*p > 0) {
         kill(*p, SIGTERM);
         waitpid(*p, NULL, 0);
         *p = -1;
      }
   }
   if (!authFile_.empty()) {
      unlink(authFile_.c_str());
      authFile_.clear();
   }
}


bool
Server::Start(std::string *error)
{
   Cookie mine;
   Cookie other;
   if (options_.auth) {
      char tmpl[512];
      snprintf(tmpl, sizeof tmpl, "%s/tw-xauth-XXXXXX", TmpBase().c_str());
      int fd = mkstemp(tmpl);
      if (fd < 0 || !RandomBytes(mine.data, sizeof mine.data) ||
          !RandomBytes(other.data, sizeof other.data)) {
         *error = "cannot make the authority file";
         return false;
      }
      close(fd);
      authFile_ = tmpl;
      /* The server reads its cookies once, at start-up; the display's
       * number is only known afterwards, so the file is written again. */
      if (!WriteAuthFile(authFile_, {{0, mine}})) {
         *error = "cannot write " + authFile_;
         return false;
      }
   }

   /* Xvfb lays Xinerama heads over each other at the origin; Xephyr,
    * on a hidden Xvfb of its own, lays them side by side. */
   std::vector<std::string> argv, env;
   if (options_.twoScreens) {
      int host = -1;
      if (!StartX({"Xvfb", "-screen", "0", "1600x600x24", "-nolisten", "tcp", "-noreset"}, {},
                  &host_, &host)) {
         *error = "Xvfb did not start";
         return false;
      }
      argv = {"Xephyr", "+xinerama", "-screen", "800x600", "-screen", "800x600"};
      env = {"DISPLAY=:" + std::to_string(host)};
   } else {
      argv = {"Xvfb", "-screen", "0", "1024x768x24"};
   }
   argv.insert(argv.end(), {"-nolisten", "tcp", "-noreset"});
   if (options_.auth) {
      argv.insert(argv.end(), {"-auth", authFile_});
   }
   if (!StartX(argv, env, &xvfb_, &number_)) {
      *error = argv[0] + " did not start";
      return false;
   }
   display_ = ":" + std::to_string(number_);

   /* The server reads its file at the first connection, and again when
    * a client fails and the file is newer than that reading: one
    * connection first, then the old time on the new file keep it to the
    * one cookie it started with, as another display's server would. */
   if (options_.auth) {
      Display *first = OpenWithCookie(display_, mine.data, sizeof mine.data);
      if (first == NULL) {
         *error = "cannot open " + display_;
         return false;
      }
      XCloseDisplay(first);
   }
   struct stat before;
   if (options_.auth &&
       (stat(authFile_.c_str(), &before) != 0 ||
        !WriteAuthFile(authFile_, {{number_, mine}, {GetOtherDisplayNumber(), other}}))) {
      *error = "cannot write " + authFile_;
      return false;
   }
   if (options_.auth) {
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      utimensat(AT_FDCWD, authFile_.c_str(), times, 0);
   }

   /* A key's release that comes late on a loaded machine must not make
    * the server repeat the key: every test presses each key once. */
   Display *once = options_.auth ? OpenWithCookie(display_, mine.data, sizeof mine.data)
                                 : XOpenDisplay(display_.c_str());
   if (once == NULL) {
      *error = "cannot open " + display_;
      return false;
   }
   XAutoRepeatOff(once);
   XSync(once, False);
   XCloseDisplay(once);

   if (options_.windowManager) {
      std::vector<std::string> env = {"DISPLAY=" + display_};
      if (options_.auth) {
         env.push_back("XAUTHORITY=" + authFile_);
      }
      wm_ = Spawn({"openbox", "--sm-disable", "--config-file", LUI_KIT_OPENBOX_RC},
                  env);
      Display *dpy = options_.auth ? OpenWithCookie(display_, mine.data, sizeof mine.data)
                                   : XOpenDisplay(display_.c_str());
      if (dpy == NULL) {
         *error = "cannot open " + display_;
         return false;
      }
      XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
      bool ready = false;
      long deadline = NowMs() + 30000;
      while (!(ready = WindowManagerReady(dpy)) && NowMs() < deadline &&
             waitpid(wm_, NULL, WNOHANG) == 0) {
         struct pollfd q = {ConnectionNumber(dpy), POLLIN, 0};
         poll(&q, 1, (int)std::min(deadline - NowMs(), 1000L));
         while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
         }
      }
      XCloseDisplay(dpy);
      if (!ready) {
         *error = "openbox did not start";
         return false;
      }
   }
   return true;
}


/* ---- Windows -------------------------------------------------------- */

unsigned long
XidOf(GtkWidget *toplevel)
{
   GdkWindow *w = gtk_widget_get_window(toplevel);
   return w != NULL ? GDK_WINDOW_XID(w) : 0;
}


Rect
WindowRect(unsigned long xid)
{
   Rect r;
   Display *dpy = Dpy();
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   GdkRectangle area;
   lui::GetXWindowArea(dpy, xid, &area);
   r.x = area.x;
   r.y = area.y;
   r.width = area.width;
   r.height = area.height;
   XSync(dpy, False);
   XSetErrorHandler(old);
   return r;
}


unsigned long
FindWindow(const std::string &title)
{
   Display *dpy = Dpy();
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   Window w = lui::FindXWindow(dpy, DefaultRootWindow(dpy), 2, [&](unsigned long c) {
      return lui::GetXWindowTitle(dpy, c) == title;
   });
   XSync(dpy, False);
   XSetErrorHandler(old);
   return w;
}


/* ---- Input ---------------------------------------------------------- */

void
MovePointer(int x, int y)
{
   Display *dpy = Dpy();
   XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
   XSync(dpy, False);
}


void
Click(int x, int y, int button)
{
   Display *dpy = Dpy();
   MovePointer(x, y);
   XTestFakeButtonEvent(dpy, button, True, CurrentTime);
   XTestFakeButtonEvent(dpy, button, False, CurrentTime);
   XSync(dpy, False);
}


void
ClickWidget(GtkWidget *widget, int button)
{
   Rect r = ScreenRect(widget);
   Click(r.CentreX(), r.CentreY(), button);
}


void
Focus(unsigned long xid)
{
   Display *dpy = Dpy();
   Rect r = WindowRect(xid);
   MovePointer(r.CentreX(), r.CentreY());
   XErrorHandler old = XSetErrorHandler(IgnoreXError);
   XRaiseWindow(dpy, xid);
   XSetInputFocus(dpy, xid, RevertToPointerRoot, CurrentTime);
   XSync(dpy, False);
   XSetErrorHandler(old);
}


namespace {

/* The key's code and whether it needs Shift; 0 when the server has no
 * key for it. */
KeyCode
CodeFor(Display *dpy, KeySym sym, bool *shift)
{
   KeyCode code = XKeysymToKeycode(dpy, sym);
   *shift = false;
   if (code != 0 && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym &&
       XkbKeycodeToKeysym(dpy, code, 0, 1) == sym) {
      *shift = true;
   }
   return code;
}


void
PressWith(Display *dpy, const std::vector<KeySym> &mods, KeySym sym, bool shift)
{
   std::vector<KeyCode> held;
   for (KeySym m : mods) {
      held.push_back(XKeysymToKeycode(dpy, m));
   }
   if (shift) {
      held.push_back(XKeysymToKeycode(dpy, XK_Shift_L));
   }
   for (KeyCode k : held) {
      XTestFakeKeyEvent(dpy, k, True, CurrentTime);
   }
   KeyCode code = XKeysymToKeycode(dpy, sym);
   XTestFakeKeyEvent(dpy, code, True, CurrentTime);
   XTestFakeKeyEvent(dpy, code, False, CurrentTime);
   for (auto k = held.rbegin(); k != held.rend(); ++k) {
      XTestFakeKeyEvent(dpy, *k, False, CurrentTime);
   }
   XSync(dpy, False);
}

} // namespace


bool
Key(const std::string &combo)
{
   Display *dpy = Dpy();
   std::vector<KeySym> mods;
   size_t start = 0;
   std::string name;
   for (;;) {
      size_t plus = combo.find('+', start);
      if (plus == std::string::npos || plus + 1 == combo.size()) {
         name = combo.substr(start);
         break;
      }
      std::string mod = combo.substr(start, plus - start);
      if (mod == "Control" || mod == "Ctrl") {
         mods.push_back(XK_Control_L);
      } else if (mod == "Shift") {
         mods.push_back(XK_Shift_L);
      } else if (mod == "Alt") {
         mods.push_back(XK_Alt_L);
      } else if (mod == "Super") {
         mods.push_back(XK_Super_L);
      } else {
         return false;
      }
      start = plus + 1;
   }
   KeySym sym = XStringToKeysym(name.c_str());
   bool shift = false;
   if (sym == NoSymbol || CodeFor(dpy, sym, &shift) == 0) {
      return false;
   }
   PressWith(dpy, mods, sym, shift);
   return true;
}


void
Type(const std::string &text)
{
   Display *dpy = Dpy();
   for (char c : text) {
      KeySym sym = c == '\n' ? XK_Return : (KeySym)(unsigned char)c;
      bool shift = false;
      if (CodeFor(dpy, sym, &shift) != 0) {
         PressWith(dpy, {}, sym, shift);
      }
   }
}

} // namespace guikit
