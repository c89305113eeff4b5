/* open_bench.cpp --
 *    tarnwick <cfg> under an Xvfb of its own: from the start of the
 *    program to the stand-in's guest picture on the screen (the licence
 *    accepted, a fresh copy of the machine each time), beside the
 *    power-on of the same stand-in through host services alone in this
 *    process (the power benchmark's road), and beside a plain gtkmm
 *    program that opens a window of the program's size and draws one
 *    picture of the same colours: each measured in the same run, the
 *    open reported as a ratio to the power-on and to the sum of both.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "guiKit.h"
#include "powerCycle.h"
#include "standinPicture.h"

/* Last: Xlib's macros would clash with the test kit's headers. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

extern char **environ;

namespace {

typedef std::chrono::steady_clock Clock;

/* The display, and a home whose licence is accepted. */
struct Desk {
   guikit::Server server;
   guikit::TempDir root;
   std::string home;
   int runs = 0;

   /* The screen looked at, and the changes drawn on it since the last
    * look: a look only after a change leaves the CPU and the X server
    * to the program being measured. */
   static const int kShotWidth = 900, kShotHeight = 700;
   int shotWidth = 0, shotHeight = 0;
   XImage *shot = NULL;
   XShmSegmentInfo shotShm = {};
   Display *dpy = NULL;
   Damage damage = 0;
   int damageEvent = 0;

   Desk() : home(root / "home") {
      std::string error;
      if (!server.Start(&error)) {
         fprintf(stderr, "open_bench: %s\n", error.c_str());
         abort();
      }
      setenv("DISPLAY", server.GetDisplay().c_str(), 1);
      gtk_init(NULL, NULL);
      dpy = XOpenDisplay(server.GetDisplay().c_str());
      int damageError;
      if (dpy == NULL || !XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
         fprintf(stderr, "open_bench: no X display with damage reports\n");
         abort();
      }
      Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
      if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
          visual->blue_mask != 0xff) {
         fprintf(stderr, "open_bench: the screen's pixels are not 0xRRGGBB\n");
         abort();
      }
      damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
      MakeShot();
      mkdir(home.c_str(), 0700);
      mkdir((home + "/.halvex").c_str(), 0700);
      std::ofstream(home + "/.halvex/config")
         << "libdir = \"" TW_BUILD_DIR "\"\n"
         << "tarnwick.log.filename = \"" << root / "tarnwick.log" << "\"\n"
         << "useHAL = \"FALSE\"\n";
      std::ofstream(home + "/.halvex/preferences")
         << "pref.eula.size = \"1\"\n"
         << "pref.eula.0.appName = \"Halvex Pevrel\"\n"
         << "pref.eula.0.buildNumber = \"34682\"\n"
         << "pref.tarnwick.webUpdateOnStartup = \"FALSE\"\n";
   }

   /* Whether the screen shows the stand-in's picture of a running VM:
    * its magenta stripe and its running band. Read on the connection
    * that clears the damage, so the look comes after the clear; through
    * shared memory where the server has it, so a look costs the X
    * server a copy rather than a reply of the whole screen. */
   bool ShowsGuest() {
      XImage *image = shot;
      if (image == NULL) {
         image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, shotWidth, shotHeight, AllPlanes,
                           ZPixmap);
      } else if (!XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes)) {
         image = NULL;
      }
      if (image == NULL) {
         return false;
      }
      const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
      bool stripe = false, band = false;
      for (int y = 0; y < shotHeight && !(stripe && band); y += 3) {
         const uint32_t *row = reinterpret_cast<const uint32_t *>(
            image->data + (size_t)y * image->bytes_per_line);
         for (int x = 0; x < shotWidth; x += 3) {
            unsigned long p = (direct ? row[x] : XGetPixel(image, x, y)) & 0xffffff;
            stripe = stripe || p == standin::kPictureStripes[4];
            band = band || p == standin::kPictureRunning;
         }
      }
      if (image != shot) {
         XDestroyImage(image);
      }
      return stripe && band;
   }

   /* The shared image of the looks, if the server shares memory. */
   void MakeShot() {
      shotWidth = std::min(kShotWidth, DisplayWidth(dpy, DefaultScreen(dpy)));
      shotHeight = std::min(kShotHeight, DisplayHeight(dpy, DefaultScreen(dpy)));
      if (!XShmQueryExtension(dpy)) {
         return;
      }
      shot = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)),
                             DefaultDepth(dpy, DefaultScreen(dpy)), ZPixmap, NULL, &shotShm,
                             shotWidth, shotHeight);
      if (shot == NULL) {
         return;
      }
      shotShm.shmid = shmget(IPC_PRIVATE, (size_t)shot->bytes_per_line * shot->height,
                             IPC_CREAT | 0600);
      shotShm.shmaddr = shotShm.shmid < 0 ? (char *)-1 : (char *)shmat(shotShm.shmid, NULL, 0);
      shotShm.readOnly = False;
      if (shotShm.shmaddr == (char *)-1 || !XShmAttach(dpy, &shotShm)) {
         XDestroyImage(shot);
         shot = NULL;
      } else {
         shot->data = shotShm.shmaddr;
         XSync(dpy, False);
      }
      /* Gone with the last detach, whatever ends the run. */
      if (shotShm.shmid >= 0) {
         shmctl(shotShm.shmid, IPC_RMID, NULL);
      }
   }

   /* What was drawn so far forgotten: the next change sends a notice. */
   void ClearDamage() {
      XDamageSubtract(dpy, damage, None, None);
   }

   /* Waits until something is drawn on the screen, at most timeoutMs;
    * false if nothing was. */
   bool WaitForDamage(int timeoutMs) {
      bool drawn = false;
      XFlush(dpy);
      for (;;) {
         while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            drawn = drawn || event.type == damageEvent + XDamageNotify;
         }
         if (drawn) {
            return true;
         }
         struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
         if (poll(&pfd, 1, timeoutMs) <= 0) {
            return false;
         }
      }
   }

   /* Until shows() holds, a look at the screen after each change only;
    * false if pid ended first. */
   bool WaitForScreen(pid_t pid, bool shows) {
      for (;;) {
         ClearDamage();
         if (ShowsGuest() == shows) {
            return true;
         }
         /* The timeout only lets a process that ended be noticed. */
         while (!WaitForDamage(50)) {
            int status;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
               return false;
            }
         }
      }
   }

   /* The size of the program's window once its guest shows. */
   int width = 0, height = 0;

   /* One run: the program started on a new copy of the machine, the
    * seconds until its guest shows, then the program and its VM process
    * ended and their windows gone. */
   double OpenToGuest() {
      std::string dir = root / ("vm" + std::to_string(++runs));
      mkdir(dir.c_str(), 0700);
      std::string cfg = dir + "/demo.hvx";
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                            "displayName = \"Demo VM\"\nguestOS = \"winxphome\"\n"
                            "memsize = \"256\"\n";
      return Launch({TARNWICK_PROGRAM, cfg}, [this] {
         guikit::Rect r = guikit::WindowRect(guikit::FindWindow("Demo VM"));
         width = r.width;
         height = r.height;
      });
   }

   /* One run of the reference: a window of the program's size drawing
    * the picture's colours. */
   double Reference() {
      char num[16];
      std::vector<std::string> argv = {OPEN_REFERENCE_PROGRAM, std::to_string(width),
                                       std::to_string(height)};
      snprintf(num, sizeof num, "0x%06x", standin::kPictureRunning);
      argv.push_back(num);
      for (unsigned c : standin::kPictureStripes) {
         snprintf(num, sizeof num, "0x%06x", c);
         argv.push_back(num);
      }
      return Launch(argv, [] {});
   }

   /* argv started with the desk's home and display, the seconds until
    * the picture shows (shown() called then), then the process group
    * ended and the screen empty again. */
   template <typename Shown>
   double Launch(const std::vector<std::string> &argv, Shown shown) {
      std::vector<std::string> env = {"HOME=" + home, "TMPDIR=" + root.Path(),
                                      "XDG_CONFIG_HOME=" + home + "/.config",
                                      "XDG_DATA_HOME=" + home + "/.local/share",
                                      "XDG_CACHE_HOME=" + home + "/.cache",
                                      "XDG_RUNTIME_DIR=" + root.Path(),
                                      "DISPLAY=" + server.GetDisplay()};
      for (char **e = environ; *e != NULL; e++) {
         std::string entry = *e;
         std::string name = entry.substr(0, entry.find('=') + 1);
         bool ours = false;
         for (const std::string &x : env) {
            ours = ours || x.compare(0, name.size(), name) == 0;
         }
         if (!ours && name != "HALVEX_STANDIN_MODE=") {
            env.push_back(entry);
         }
      }
      std::vector<char *> envp, args;
      for (std::string &e : env) {
         envp.push_back(&e[0]);
      }
      envp.push_back(NULL);
      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(NULL);

      auto t0 = Clock::now();
      pid_t pid = fork();
      if (pid == 0) {
         setpgid(0, 0);
         int null = open("/dev/null", O_RDWR);
         dup2(null, 0);
         dup2(null, 1);
         dup2(null, 2);
         execve(args[0], args.data(), envp.data());
         _exit(127);
      }
      setpgid(pid, pid);
      if (!WaitForScreen(pid, true)) {
         fprintf(stderr, "open_bench: %s ended before its picture showed\n", args[0]);
         abort();
      }
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      shown();
      kill(-pid, SIGKILL);
      waitpid(pid, NULL, 0);
      /* The next run starts on an empty screen. */
      WaitForScreen(0, false);
      return s;
   }
};


void
BM_OpenToGuest(benchmark::State &state)
{
   static Desk desk;
   static powerbench::Setup hostServices;
   double open = 0, powerOn = 0, reference = 0;
   for (auto _ : state) {
      open += desk.OpenToGuest();
      state.PauseTiming();
      reference += desk.Reference();
      powerOn += hostServices.PowerOn();
      hostServices.PowerOff();
      state.ResumeTiming();
   }
   const double n = (double)state.iterations();
   state.counters["open_ms"] = 1e3 * open / n;
   state.counters["hs_poweron_ms"] = 1e3 * powerOn / n;
   state.counters["open_vs_hs_poweron"] = powerOn > 0 ? open / powerOn : 0;
   state.counters["window_w"] = desk.width;
   state.counters["window_h"] = desk.height;
   state.counters["ref_window_ms"] = 1e3 * reference / n;
   state.counters["open_vs_window_plus_poweron"] =
      reference + powerOn > 0 ? open / (reference + powerOn) : 0;
}

} // namespace

BENCHMARK(BM_OpenToGuest)->Unit(benchmark::kMillisecond)->Iterations(5);
