/* guiKit.cpp --
 *    The GUI test kit's toolkit side: the test environment, waits,
 *    screenshots and their checks, the probe's listener and programs
 *    under test.
 */
#include "guiKit.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtkmm/main.h>

#include "lui/screenGrab.h"

// The process's environment, which Program::Start merges with the entries a test adds.
extern char **environ;

namespace guikit {

namespace {

// Set as the last step of Environment::SetUp, so it stays null if the server fails to start.
Environment *gEnvironment = nullptr;
// HomeEnvironment::Home dereferences this without a check, so it may be called only after SetUp
// has run.
HomeEnvironment *gHome = nullptr;

// Deadlines use the monotonic clock, so setting the system time does not stretch or cut a wait. 12
// s and 345678901 ns give 12345.
long
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}


// The nftw callback of ~TempDir. remove() takes files and empty directories alike; a nonzero
// result stops the walk.
int
RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}


/* Reads from fd into buffer until it holds a line; false at the end of
 * the stream or at the deadline. */
bool
ReadLineFrom(int fd, std::string *buffer, std::string *line, long deadline)
{
   for (;;) {
      size_t nl = buffer->find('\n');
      // The buffer is searched before the clock is read, so a line that is already here is
      // returned even after the deadline. Bytes after the newline stay for the next call, which is
      // why each stream needs one buffer of its own.
      if (nl != std::string::npos) {
         *line = buffer->substr(0, nl);
         buffer->erase(0, nl + 1);
         return true;
      }
      long left = deadline - NowMs();
      struct pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, (int)left) != 1) {
         return false;
      }
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      // At the end of the stream an unfinished last line stays in the buffer and is not reported.
      if (n <= 0) {
         return false;
      }
      buffer->append(buf, (size_t)n);
   }
}


std::string
Hex(unsigned colour)
{
   char buf[16];
   snprintf(buf, sizeof buf, "#%06x", colour & 0xffffff);
   return buf;
}


// Undoes the probe's escaping of tabs and newlines. It must run on single fields after SplitTabs,
// or an unescaped tab would split a field in two. A backslash before any other character yields
// that character; one at the very end is kept.
std::string
Unescape(const std::string &s)
{
   std::string out;
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '\\' && i + 1 < s.size()) {
         char c = s[++i];
         out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
      } else {
         out += s[i];
      }
   }
   return out;
}


// Empty fields are kept, since Query tells lines apart by their field count: "a", tab, tab, "b"
// gives three fields, and an empty line gives one empty field.
std::vector<std::string>
SplitTabs(const std::string &line)
{
   std::vector<std::string> out;
   size_t start = 0;
   for (;;) {
      size_t tab = line.find('\t', start);
      out.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) {
         return out;
      }
      start = tab + 1;
   }
}

} // namespace


/* ---- Temporary directory and environment ---------------------------- */

TempDir::TempDir()
{
   const char *t = getenv("TMPDIR");
   std::string tmpl = std::string(t != NULL && *t != '\0' ? t : "/tmp") + "/tw-gui-XXXXXX";
   // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
   std::vector<char> buf(tmpl.begin(), tmpl.end());
   buf.push_back('\0');
   if (mkdtemp(buf.data()) == NULL) {
      perror("guikit: mkdtemp");
      abort();
   }
   path_ = buf.data();
}


TempDir::~TempDir()
{
   // FTW_DEPTH visits a directory after its contents, when it is empty enough to remove. FTW_PHYS
   // keeps the walk from following symbolic links out of the tree.
   nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}


HomeEnvironment::~HomeEnvironment()
{
   // Done here and not in TearDown, so the directory is still there while a derived environment
   // shuts down. Null when SetUp did not run.
   delete home_;
}


const std::string &
HomeEnvironment::Home()
{
   return gHome->GetHome();
}


void
HomeEnvironment::SetUp()
{
   // Made before TMPDIR is changed below, so this directory lies in the caller's temporary
   // directory and later ones lie inside it.
   home_ = new TempDir;
   const std::string &h = home_->Path();
   struct {
      const char *name;
      const char *sub;
   } const dirs[] = {
      {"HOME", ""},
      {"XDG_CONFIG_HOME", "/.config"},
      /* As in a used home: GTK's file chooser leaks its settings path
       * when it has to make this folder itself. */
      {NULL, "/.config/gtk-2.0"},
      {"XDG_DATA_HOME", "/.local/share"},
      {"XDG_CACHE_HOME", "/.cache"},
      {"XDG_STATE_HOME", "/.local/state"},
      {"XDG_RUNTIME_DIR", "/run"},
      {"TMPDIR", "/tmp"},
   };
   for (const auto &d : dirs) {
      std::string path = h + d.sub;
      // Creates the path one component at a time: "/.local/share" makes .local, then .local/share.
      // The result of mkdir is ignored because a parent such as .local may exist from an earlier
      // entry. For HOME the loop does not run, as the directory itself exists.
      for (size_t i = h.size() + 1; i <= path.size(); i++) {
         if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0700);
         }
      }
      if (d.name != NULL) {
         setenv(d.name, path.c_str(), 1);
      }
   }
   // These would carry the caller's desktop configuration and session into the tests.
   unsetenv("XDG_CONFIG_DIRS");
   unsetenv("XDG_DATA_DIRS");
   unsetenv("SESSION_MANAGER");
   gHome = this;
}


Environment::Environment(const ServerOptions &options) : server_(options) {}


Environment *
Environment::Get()
{
   return gEnvironment;
}


void
Environment::SetUp()
{
   // The home comes first, so that GTK, initialised below, finds its settings folders there.
   HomeEnvironment::SetUp();
   std::string error;
   // A failed assertion leaves SetUp at once: GTK is not initialised and Get() goes on returning
   // null.
   ASSERT_TRUE(server_.Start(&error)) << error;
   // DISPLAY and XAUTHORITY must be set before Gtk::Main is made, since that opens the display.
   setenv("DISPLAY", server_.GetDisplay().c_str(), 1);
   if (!server_.GetAuthFile().empty()) {
      setenv("XAUTHORITY", server_.GetAuthFile().c_str(), 1);
   }
   // Static storage keeps the argument array valid after SetUp returns, for as long as the toolkit
   // may refer to it.
   static int argc = 1;
   static char arg0[] = "gui_test";
   static char *args[] = {arg0, NULL};
   static char **argv = args;
   new Gtk::Main(argc, argv);
   gEnvironment = this;
}


void
Environment::TearDown()
{
   // Handles what is still pending while the display exists; it must come before the server stops.
   Pump();
   server_.Stop();
}


/* ---- Waits -------------------------------------------------------- */

void
Pump()
{
   // gdk_flush waits until the X server has handled the requests sent, so the events they cause
   // can be read. Handling those may send new requests, which the next round picks up.
   for (int round = 0; round < 3; round++) {
      gdk_flush();
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
   }
}


bool
WaitFor(const std::function<bool()> &cond, int timeoutMs)
{
   long deadline = NowMs() + timeoutMs;
   /* A tick keeps the loop turning while the condition depends on
    * another process or on the X server. */
   guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return TRUE; }, NULL);
   bool ok = false;
   for (;;) {
      // Pumping and testing come before the deadline check, so even a timeout of 0 tests the
      // condition once.
      Pump();
      if (cond()) {
         ok = true;
         break;
      }
      if (NowMs() >= deadline) {
         break;
      }
      // Blocks until something happens; the tick bounds that to about 10 ms. Without the tick an
      // idle loop could sleep past the deadline.
      g_main_context_iteration(NULL, TRUE);
   }
   g_source_remove(tick);
   return ok;
}


/* ---- Geometry -------------------------------------------------------- */

Rect
ScreenRect(GtkWidget *widget)
{
   Rect r;
   GtkWidget *top = gtk_widget_get_toplevel(widget);
   GdkWindow *topWindow = gtk_widget_get_window(top);
   // An unrealized widget gives an empty Rect, so callers can wait for a width above 0.
   if (!gtk_widget_get_realized(widget) || topWindow == NULL) {
      return r;
   }
   int ox = 0;
   int oy = 0;
   int x = 0;
   int y = 0;
   gdk_window_get_origin(topWindow, &ox, &oy);
   // Coordinates go through the toplevel: a widget at (12, 30) in a window whose origin is (100,
   // 50) lands at (112, 80). The toplevel itself needs no translation.
   if (widget != top && !gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
      return r;
   }
   GtkAllocation a;
   gtk_widget_get_allocation(widget, &a);
   r.x = ox + x;
   r.y = oy + y;
   r.width = a.width;
   r.height = a.height;
   return r;
}


/* ---- Screenshots ------------------------------------------------------ */

Shot::Shot(const Shot &other) : area_(other.area_), pix_(other.pix_)
{
   // Copies share one pixbuf by reference count; no pixels are copied.
   if (pix_ != nullptr) {
      g_object_ref(pix_);
   }
}


Shot &
Shot::operator=(const Shot &other)
{
   // The new pixbuf is referenced before the old one is released, so assigning a shot to itself
   // does not free the pixbuf in between.
   if (other.pix_ != nullptr) {
      g_object_ref(other.pix_);
   }
   if (pix_ != nullptr) {
      g_object_unref(pix_);
   }
   pix_ = other.pix_;
   area_ = other.area_;
   return *this;
}


Shot::~Shot()
{
   if (pix_ != nullptr) {
      g_object_unref(pix_);
   }
}


Shot
Shot::Grab(const Rect &area)
{
   Shot shot;
   GdkRectangle want = {area.x, area.y, area.width, area.height};
   GdkRectangle got;
   shot.pix_ = lui::GrabScreen(want, &got);
   if (shot.pix_ != nullptr) {
      // The area kept is the one really read, not the one asked for, because Pixel subtracts its
      // origin from root coordinates.
      shot.area_.x = got.x;
      shot.area_.y = got.y;
      shot.area_.width = got.width;
      shot.area_.height = got.height;
   }
   return shot;
}


Shot
Shot::Screen()
{
   GdkScreen *screen = gdk_screen_get_default();
   Rect all;
   all.width = gdk_screen_get_width(screen);
   all.height = gdk_screen_get_height(screen);
   return Grab(all);
}


unsigned
Shot::Pixel(int x, int y) const
{
   int px = x - area_.x;
   int py = y - area_.y;
   if (pix_ == nullptr || px < 0 || py < 0 || px >= area_.width || py >= area_.height) {
      // Real colours end at 0xffffff, so this value cannot be mistaken for a pixel. HasColour and
      // Distance test for it.
      return 0xff000000u;
   }
   // Rows may be padded, so the row offset uses the rowstride and not width times channels. Bytes
   // 0x12, 0x34, 0x56 give 0x123456.
   const guchar *p = gdk_pixbuf_get_pixels(pix_) + py * gdk_pixbuf_get_rowstride(pix_) +
                     px * gdk_pixbuf_get_n_channels(pix_);
   return (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
}


bool
Shot::Save(const std::string &path) const
{
   return pix_ != nullptr && gdk_pixbuf_save(pix_, path.c_str(), "png", NULL, NULL);
}


std::string
SaveFailureShot(const Shot &shot)
{
   static std::map<std::string, int> counts;
   // Null when no test is running, as during an environment's SetUp; the name is then "shot".
   const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
   std::string name = info != nullptr
                         ? std::string(info->test_suite_name()) + "." + info->name()
                         : "shot";
   // Names of parameterised tests contain slashes, which would be read as directories.
   std::replace(name.begin(), name.end(), '/', '_');
   // Keeps several failures of one test apart: the first is Suite.Test.png, the second
   // Suite.Test-2.png.
   int n = ++counts[name];
   if (n > 1) {
      name += "-" + std::to_string(n);
   }
   char cwd[4096];
   std::string dir = getcwd(cwd, sizeof cwd) != NULL ? cwd : ".";
   std::string path = dir + "/" + name + ".png";
   if (!shot.Save(path)) {
      return "(not saved: " + path + ")";
   }
   return path;
}


::testing::AssertionResult
HasColour(const Shot &shot, int x, int y, unsigned colour, int tolerance)
{
   unsigned got = shot.Pixel(x, y);
   bool ok = got != 0xff000000u;
   // Compares blue, green and red in turn: 0x102030 against 0x122030 passes with tolerance 2 and
   // fails with 1.
   for (int shift = 0; ok && shift < 24; shift += 8) {
      int a = (int)((got >> shift) & 0xff);
      int b = (int)((colour >> shift) & 0xff);
      ok = std::abs(a - b) <= tolerance;
   }
   if (ok) {
      return ::testing::AssertionSuccess();
   }
   return ::testing::AssertionFailure()
          << "pixel (" << x << ", " << y << ") is "
          << (got == 0xff000000u ? std::string("outside the shot") : Hex(got))
          << ", expected " << Hex(colour) << "; screenshot: " << SaveFailureShot(shot);
}


double
Distance(const Shot &shot, int x, int y, GdkPixbuf *image, unsigned background)
{
   int w = gdk_pixbuf_get_width(image);
   int h = gdk_pixbuf_get_height(image);
   int n = gdk_pixbuf_get_n_channels(image);
   bool alpha = gdk_pixbuf_get_has_alpha(image);
   int stride = gdk_pixbuf_get_rowstride(image);
   const guchar *pixels = gdk_pixbuf_get_pixels(image);
   // The image is first laid over the background once, so the search below compares plain colours
   // at every offset.
   std::vector<int> ref((size_t)w * h * 3);
   for (int j = 0; j < h; j++) {
      for (int i = 0; i < w; i++) {
         const guchar *p = pixels + j * stride + i * n;
         int a = alpha ? p[3] : 255;
         for (int c = 0; c < 3; c++) {
            int bg = (int)((background >> (16 - 8 * c)) & 0xff);
            // Adding 127 rounds the division to the nearest value: channel 200 at alpha 128 over
            // background 100 gives (25600 + 12700 + 127) / 255 = 150.
            ref[((size_t)j * w + i) * 3 + c] = (p[c] * a + bg * (255 - a) + 127) / 255;
         }
      }
   }
   // Returned unchanged when none of the 25 positions lies wholly inside the shot.
   double best = 1e9;
   for (int dy = -2; dy <= 2; dy++) {
      for (int dx = -2; dx <= 2; dx++) {
         long sum = 0;
         bool inside = true;
         for (int j = 0; j < h && inside; j++) {
            for (int i = 0; i < w; i++) {
               unsigned got = shot.Pixel(x + dx + i, y + dy + j);
               // One pixel outside drops the whole position, so a mean covers the full image or
               // does not count.
               if (got == 0xff000000u) {
                  inside = false;
                  break;
               }
               for (int c = 0; c < 3; c++) {
                  sum += std::abs((int)((got >> (16 - 8 * c)) & 0xff) -
                                  ref[((size_t)j * w + i) * 3 + c]);
               }
            }
         }
         if (inside) {
            // For a 10x10 image a summed difference of 900 gives 900 / 300 = 3, within
            // ShowsImage's default limit of 6.
            best = std::min(best, (double)sum / ((double)w * h * 3));
         }
      }
   }
   return best;
}


::testing::AssertionResult
ShowsImage(const Shot &shot, int x, int y, GdkPixbuf *image, unsigned background,
           double maxDistance)
{
   double d = Distance(shot, x, y, image, background);
   if (d <= maxDistance) {
      return ::testing::AssertionSuccess();
   }
   return ::testing::AssertionFailure()
          << "the area at (" << x << ", " << y << ") differs from the image by " << d
          << " (at most " << maxDistance << "); screenshot: " << SaveFailureShot(shot);
}


::testing::AssertionResult
DiffersFrom(const Shot &shot, int x, int y, GdkPixbuf *image, unsigned background,
            double minDistance)
{
   double d = Distance(shot, x, y, image, background);
   // The default limits of the two checks leave a gap: a distance of 8 fails both ShowsImage and
   // DiffersFrom, so an unclear match passes neither.
   if (d > minDistance) {
      return ::testing::AssertionSuccess();
   }
   return ::testing::AssertionFailure()
          << "the area at (" << x << ", " << y << ") matches the image (distance " << d
          << ", more than " << minDistance << " wanted); screenshot: "
          << SaveFailureShot(shot);
}


GdkPixbuf *
MissingImage(GtkIconSize size)
{
   GtkIconSet *set = gtk_icon_factory_lookup_default(GTK_STOCK_MISSING_IMAGE);
   return gtk_icon_set_render_icon(set, gtk_widget_get_default_style(),
                                   GTK_TEXT_DIR_LTR, GTK_STATE_NORMAL, size, NULL, NULL);
}


/* ---- Probe ---------------------------------------------------------------- */

const ProbedWidget *
ProbedWindow::Find(const std::string &type, const std::string &label) const
{
   for (const ProbedWidget &w : widgets) {
      if (w.type == type && (label.empty() || w.label == label)) {
         // Points into widgets, so it is valid only while that vector is unchanged.
         return &w;
      }
   }
   return nullptr;
}


std::string
ProbeModulePath()
{
   return LUI_KIT_PROBE_MODULE;
}


// The socket listens from construction on, so a program started before Accept is called can
// already connect.
ProbeListener::ProbeListener()
{
   static int serial = 0;
   const char *t = getenv("TMPDIR");
   // Process id and serial number keep the paths of several listeners and processes apart.
   path_ = std::string(t != NULL && *t != '\0' ? t : "/tmp") + "/probe-" +
           std::to_string(getpid()) + "-" + std::to_string(++serial) + ".sock";
   struct sockaddr_un addr = {};
   addr.sun_family = AF_UNIX;
   // sun_path is a short fixed array and must also hold the terminating zero, hence >=.
   if (path_.size() >= sizeof addr.sun_path) {
      fprintf(stderr, "guikit: socket path too long: %s\n", path_.c_str());
      abort();
   }
   memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
   listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   // bind fails if the path exists, so a socket left behind is removed first.
   unlink(path_.c_str());
   if (listen_ < 0 || bind(listen_, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       listen(listen_, 1) != 0) {
      perror("guikit: probe socket");
      abort();
   }
}


ProbeListener::~ProbeListener()
{
   if (conn_ >= 0) {
      close(conn_);
   }
   if (listen_ >= 0) {
      close(listen_);
   }
   unlink(path_.c_str());
}


std::vector<std::string>
ProbeListener::Env() const
{
   return {"GTK_MODULES=" + ProbeModulePath(), "TW_WIDGET_PROBE_SOCKET=" + path_};
}


bool
ProbeListener::Accept(int timeoutMs)
{
   struct pollfd p = {listen_, POLLIN, 0};
   if (poll(&p, 1, timeoutMs) != 1) {
      return false;
   }
   conn_ = accept4(listen_, NULL, NULL, SOCK_CLOEXEC);
   return conn_ >= 0;
}


bool
ProbeListener::Ask(const std::string &request, char kind, long deadline)
{
   if (conn_ < 0 || write(conn_, request.data(), request.size()) != (ssize_t)request.size()) {
      return false;
   }
   // Noted once the request is sent, so a reply that comes too late is still accounted for. If a
   // tree query timed out, owed_ is "t"; a setting request makes it "ts", the loop reads up to the
   // old tree's "end", and "s" remains with its reply next in the stream.
   owed_ += kind;
   std::string line;
   while (owed_.size() > 1) {
      if (!ReadLineFrom(conn_, &buffer_, &line, deadline)) {
         return false;
      }
      /* A tree ends with its "end" line, a setting is one line. */
      if (owed_[0] == 's' || line == "end") {
         owed_.erase(0, 1);
      }
   }
   return true;
}


bool
ProbeListener::Query(std::vector<ProbedWindow> *windows, int timeoutMs, bool settled)
{
   windows->clear();
   // One deadline covers sending, skipping old replies and reading this one.
   long deadline = NowMs() + timeoutMs;
   if (!Ask(settled ? "settled\n" : "tree\n", 't', deadline)) {
      return false;
   }
   std::string line;
   while (ReadLineFrom(conn_, &buffer_, &line, deadline)) {
      if (line == "end") {
         owed_.erase(0, 1);
         return true;
      }
      std::vector<std::string> f = SplitTabs(line);
      // A window line opens a new entry, and the widget lines after it belong to that entry. A
      // widget line has 11 fields, or 13 with tooltip and detail.
      if (f.size() == 2 && f[0] == "window") {
         windows->push_back(ProbedWindow());
         windows->back().title = Unescape(f[1]);
      } else if ((f.size() == 11 || f.size() == 13) && !windows->empty()) {
         ProbedWidget w;
         w.depth = atoi(f[0].c_str());
         w.type = f[1];
         w.name = Unescape(f[2]);
         w.label = Unescape(f[3]);
         w.visible = f[4] == "1";
         w.sensitive = f[5] == "1";
         w.active = f[6] == "1";
         w.rect.x = atoi(f[7].c_str());
         w.rect.y = atoi(f[8].c_str());
         w.rect.width = atoi(f[9].c_str());
         w.rect.height = atoi(f[10].c_str());
         if (f.size() == 13) {
            w.tooltip = Unescape(f[11]);
            w.detail = Unescape(f[12]);
         }
         windows->back().widgets.push_back(w);
      } else {
         // The reply stays in owed_ here and after a timeout, so the next Ask reads past the rest
         // of it.
         return false;
      }
   }
   return false;
}


bool
ProbeListener::QuerySetting(const std::string &name, std::string *value, int timeoutMs)
{
   long deadline = NowMs() + timeoutMs;
   std::string line;
   if (!Ask("setting " + name + "\n", 's', deadline) ||
       !ReadLineFrom(conn_, &buffer_, &line, deadline)) {
      return false;
   }
   // Struck off before the content is checked, because the reply's only line has been read either
   // way.
   owed_.erase(0, 1);
   std::vector<std::string> f = SplitTabs(line);
   if (f.empty() || f[0] != "setting") {
      return false;
   }
   *value = f.size() > 1 ? Unescape(f[1]) : "";
   return true;
}


bool
ProbeListener::QueryWindow(const std::string &title, ProbedWindow *window, int timeoutMs,
                           bool settled)
{
   std::vector<ProbedWindow> all;
   if (!Query(&all, timeoutMs, settled)) {
      return false;
   }
   for (const ProbedWindow &w : all) {
      if (w.title == title) {
         *window = w;
         return true;
      }
   }
   return false;
}


/* ---- Programs ----------------------------------------------------------- */

Program::~Program()
{
   // Closing the input comes first, then the signal; waitpid blocks until the program has ended,
   // so no zombie is left.
   CloseInput();
   if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, NULL, 0);
   }
   if (out_ >= 0) {
      close(out_);
   }
}


bool
Program::Start(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
   std::vector<std::string> all;
   for (char **e = environ; *e != NULL; e++) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string &x : env) {
         // The "=" is part of the comparison, so an extra "HOMEPAGE=x" does not displace the
         // inherited HOME.
         replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
      }
      if (!replaced) {
         all.push_back(entry);
      }
   }
   all.insert(all.end(), env.begin(), env.end());
   std::vector<char *> envp;
   for (std::string &e : all) {
      // These pointers refer into all, which must not change from here until execve.
      envp.push_back(&e[0]);
   }
   envp.push_back(NULL);
   std::vector<char *> args;
   for (const std::string &a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
   }
   args.push_back(NULL);

   int in[2];
   int out[2];
   // Close-on-exec keeps the parent's pipe ends out of the program. Were it to inherit the write
   // end of its own input, CloseInput would not give it an end of file. The copies dup2 makes on 0
   // and 1 lack the flag and survive.
   if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return false;
   }
   fflush(stdout);
   fflush(stderr);
   pid_ = fork();
   if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      execve(args[0], args.data(), envp.data());
      // Start still returns true when execve fails; the failure shows as exit status 127 from
      // Wait.
      _exit(127);
   }
   close(in[0]);
   // With this copy open, out_ would not reach its end when the program exits, and Wait would read
   // until its deadline.
   close(out[1]);
   in_ = in[1];
   out_ = out[0];
   return pid_ > 0;
}


bool
Program::ReadLine(std::string *line, int timeoutMs)
{
   return out_ >= 0 && ReadLineFrom(out_, &buffer_, line, NowMs() + timeoutMs);
}


bool
Program::WaitForLine(const std::string &want, int timeoutMs)
{
   long deadline = NowMs() + timeoutMs;
   std::string line;
   // Lines that do not match are consumed and cannot be read again.
   while (ReadLineFrom(out_, &buffer_, &line, deadline)) {
      if (line == want) {
         return true;
      }
   }
   return false;
}


bool
Program::Send(const std::string &text)
{
   return in_ >= 0 && write(in_, text.data(), text.size()) == (ssize_t)text.size();
}


void
Program::CloseInput()
{
   if (in_ >= 0) {
      close(in_);
      // Makes a second call harmless and lets Send return false from now on.
      in_ = -1;
   }
}


int
Program::Wait(int timeoutMs)
{
   if (pid_ <= 0) {
      return -1;
   }
   /* The end of its standard output is the event waited for; then the
    * status is there at once. */
   long deadline = NowMs() + timeoutMs;
   std::string line;
   // Discards the remaining output, which also lets a program blocked on a full pipe go on to its
   // end.
   while (ReadLineFrom(out_, &buffer_, &line, deadline)) {
   }
   int status = 0;
   pid_t r;
   while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && NowMs() < deadline) {
      // A poll on no descriptors is a 10 ms sleep between looks at the status.
      struct pollfd none = {-1, 0, 0};
      poll(&none, 0, 10);
   }
   // After a timeout pid_ is kept, so Wait can be called again and the destructor still ends the
   // program.
   if (r != pid_) {
      return -1;
   }
   // The process is reaped and its number may be reused, so the destructor must not signal it.
   pid_ = -1;
   // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace guikit
