/* stoppedVmBed.h --
 *    One built tarnwick under the GUI kit on one VM of the stand-in, for
 *    the tests of a VM process that stops answering (SIGSTOP), fails or
 *    loses its display: the stand-in's pid and state, the program's
 *    dialogs found and read back from the screen, its menus, and the
 *    VM's folder checked for locks. The answer bound is shortened to
 *    kBoundMs.
 */
#ifndef TARNWICK_STOPPED_VM_BED_H
#define TARNWICK_STOPPED_VM_BED_H

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "programHarness.h"
#include "standinControlClient.h"
#include "xProbe.h"

namespace tarnwick {
namespace stopped {

const char kTitle[] = "Hang Box";
const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Hang Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

const int kBoundMs = 3000;
const char kNotResponding[] = "The virtual machine is not responding.";

/* How soon a window that waits on nothing paints what it was asked: 2 s
 * while the machine has a core for each runnable task, longer in
 * proportion to the run queue per core on a loaded machine, and never
 * more than 30 s: a window that waits on a stopped process paints
 * nothing for the link's 180 s. */
inline long
PaintBoundMs()
{
   double load = 0;
   FILE *f = fopen("/proc/loadavg", "r");
   if (f != NULL) {
      if (fscanf(f, "%lf", &load) != 1) {
         load = 0;
      }
      fclose(f);
   }
   long cores = sysconf(_SC_NPROCESSORS_ONLN);
   double perCore = cores > 0 ? load / cores : 0;
   return std::min(30000L, (long)(2000 * std::max(1.0, perCore)));
}


/* The pid of the stand-in serving cfg, 0 while there is none. */
inline pid_t
StandinPid(const std::string &cfg)
{
   pid_t found = 0;
   DIR *proc = opendir("/proc");
   for (struct dirent *e; proc != NULL && found == 0 && (e = readdir(proc)) != NULL;) {
      pid_t pid = atoi(e->d_name);
      if (pid <= 0) {
         continue;
      }
      std::string cmdline = ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
      std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
      size_t state = stat.rfind(')');
      bool zombie = state != std::string::npos && state + 2 < stat.size() &&
                    stat[state + 2] == 'Z';
      if (!zombie && cmdline.find("halvex-vmx") != std::string::npos &&
          cmdline.find(cfg) != std::string::npos) {
         found = pid;
      }
   }
   if (proc != NULL) {
      closedir(proc);
   }
   return found;
}


/* The process's state letter in /proc ('T' stopped), 0 when gone. */
inline char
ProcState(pid_t pid)
{
   std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t end = stat.rfind(')');
   return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}


/* Ended (a zombie waits only for its reaper). */
inline bool
Gone(pid_t pid)
{
   char state = ProcState(pid);
   return state == 0 || state == 'Z';
}


/* Waits until the process has ended (a zombie counts): its pidfd turns
 * readable then, child of the test's or not (at most timeoutMs, a bound
 * on a hang). */
inline bool
EndsSoon(pid_t pid, int timeoutMs = 60000)
{
   int fd = (int)syscall(SYS_pidfd_open, pid, 0);
   if (fd < 0) {
      return errno == ESRCH;
   }
   long deadline = HarnessNowMs() + timeoutMs;
   struct pollfd p = {fd, POLLIN, 0};
   int n;
   do {
      n = poll(&p, 1, (int)std::max(0L, deadline - HarnessNowMs()));
   } while (n < 0 && errno == EINTR);
   close(fd);
   return n == 1;
}


/* One program on one VM of the stand-in. */
class Bed {
public:
   Bed() : vmDir_(h.Dir("vm")), cfg_(vmDir_ + "/hang.hvx") { tarnwick::WriteFile(cfg_, kVm); }
   ~Bed() {
      h.Kill();
      /* A stopped stand-in is no child of the test's: it goes here. */
      if (pid_ > 0 && !Gone(pid_)) {
         kill(pid_, SIGKILL);
      }
   }

   /* Starts the program with the shortened bound and waits for the
    * running guest's picture and the stand-in's pid. The stand-in's
    * control channel is the one env names, else one of the bed's. */
   void Start(const std::vector<std::string> &env = {}) {
      std::vector<std::string> all = env;
      const std::string key = "HALVEX_STANDIN_CONTROL=";
      control_ = h.Dir("control") + "/socket";
      bool named = false;
      for (const std::string &e : env) {
         if (e.compare(0, key.size(), key) == 0) {
            control_ = e.substr(key.size());
            named = true;
         }
      }
      if (!named) {
         all.push_back(key + control_);
      }
      all.push_back("HALVEX_ANSWER_BOUND_MS=" + std::to_string(kBoundMs));
      ASSERT_TRUE(h.StartRunning(cfg_, kTitle, {}, all, &xid_));
      pid_ = StandinPid(cfg_);
      ASSERT_GT(pid_, 0);
   }
   /* Starts the program with the shortened bound on a stand-in that
    * stops itself before it answers the link's handshake (or where the
    * mode says), and waits for the window and for the stand-in to be
    * stopped. */
   void StartStoppedAtHandshake(const std::string &mode = "stop-at-handshake") {
      ASSERT_TRUE(h.Start({cfg_}, {"HALVEX_ANSWER_BOUND_MS=" + std::to_string(kBoundMs),
                                   "HALVEX_STANDIN_MODE=" + mode}));
      ASSERT_TRUE(h.WaitForWindow(kTitle)) << h.Log();
      ASSERT_TRUE(PollFor([&] { return (xid_ = guikit::FindWindow(kTitle)) != 0; }));
      ASSERT_TRUE(PollFor([&] {
         pid_ = StandinPid(cfg_);
         return pid_ > 0 && ProcState(pid_) == 'T';
      })) << h.Log();
   }
   bool Idle() { return h.WaitForIdleVM(); }
   /* Stops the stand-in once it has answered what the program asked at
    * its start (the console's release): a request still owed would be
    * the one reported unanswered. The stand-in logs the change before
    * it answers; a round trip on its control channel (when Start gave
    * it one) is served after the answer went out. */
   void Stop() {
      ASSERT_TRUE(PollFor([&] {
         return VmLog().find("standin: mks/releaseEvent 0") != std::string::npos;
      })) << VmLog();
      if (!control_.empty()) {
         ASSERT_TRUE(StandinControl_Ok(control_, "release console"));
      }
      ASSERT_EQ(0, kill(pid_, SIGSTOP));
      ASSERT_TRUE(PollFor([&] { return ProcState(pid_) == 'T'; }));
   }
   bool FindDialog(const std::string &text, guikit::ProbedWindow *found, int timeoutMs = 60000) {
      return h.FindDialog(text, found, timeoutMs);
   }
   bool DialogGone(const std::string &text) { return h.DialogGone(text); }
   /* The label's area on the screen holds more than one colour: the
    * text was drawn. */
   static bool Painted(const guikit::ProbedWindow &w, const std::string &text) {
      const guikit::ProbedWidget *label = w.Find("GtkLabel", text);
      if (label == NULL || label->rect.width <= 0) {
         return false;
      }
      guikit::Shot shot = guikit::Shot::Grab(label->rect);
      const guikit::Rect &at = shot.GetArea();
      unsigned first = shot.Pixel(at.x, at.y);
      for (int y = at.y; y < at.y + at.height; y++) {
         for (int x = at.x; x < at.x + at.width; x++) {
            if (shot.Pixel(x, y) != first) {
               return true;
            }
         }
      }
      return false;
   }
   /* A shown widget of the program of type reading text, drawn where
    * it stands now (more than one colour in its area). */
   bool WidgetPaintedSoon(const std::string &type, const std::string &text, int timeoutMs) {
      return PollFor([&] {
         guikit::ProbedWidget w;
         if (!h.FindShown(type, text, &w) || w.rect.width <= 0) {
            return false;
         }
         guikit::Shot shot = guikit::Shot::Grab(w.rect);
         const guikit::Rect &at = shot.GetArea();
         unsigned first = shot.Pixel(at.x, at.y);
         for (int y = at.y; y < at.y + at.height; y++) {
            for (int x = at.x; x < at.x + at.width; x++) {
               if (shot.Pixel(x, y) != first) {
                  return true;
               }
            }
         }
         return false;
      }, timeoutMs);
   }
   /* The dialog with the label, drawn where it stands now. */
   bool PaintedSoon(const std::string &text, int timeoutMs, guikit::ProbedWindow *w = NULL) {
      guikit::ProbedWindow found;
      return PollFor([&] {
         return FindDialog(text, w != NULL ? w : &found, timeoutMs) &&
                Painted(w != NULL ? *w : found, text);
      }, timeoutMs);
   }
   void Click(const guikit::ProbedWindow &dialog, const std::string &label) {
      ASSERT_TRUE(tarnwick::ClickLabelled(dialog, label)) << label;
   }
   /* The window's widgets are laid out at the place and size the window
    * has on the screen now: what the toolkit queued after a change (a
    * bar shown or hidden, the window manager's new size) has run, so a
    * widget is clicked where it is drawn. */
   bool LaidOut() {
      auto same = [](const guikit::Rect &a, const guikit::Rect &b) {
         return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
      };
      return PollFor([&] {
         guikit::Rect before = guikit::WindowRect(xid_);
         guikit::ProbedWindow w;
         if (!h.Probe().QueryWindow(kTitle, &w, 30000, true) || w.widgets.empty()) {
            return false;
         }
         guikit::Rect after = guikit::WindowRect(xid_);
         return after.width > 0 && same(before, after) && same(w.widgets[0].rect, after);
      });
   }
   /* A menu item of the program, shown. */
   bool ClickMenuItem(const std::string &label, bool hoverOnly = false) {
      guikit::ProbedWidget w;
      if (!PollFor([&] { return h.FindShown("GtkAccelLabel", label, &w); })) {
         return false;
      }
      if (hoverOnly) {
         guikit::MovePointer(w.rect.CentreX(), w.rect.CentreY());
      } else {
         guikit::Click(w.rect.CentreX(), w.rect.CentreY());
      }
      return true;
   }
   /* No lock of the program's is left in the VM's folder. */
   bool NoLockLeft() { return tarnwick::NoLockIn(vmDir_); }
   std::string VmLog() { return ProgramHarness::StandinLog(cfg_); }

   ProgramHarness h;
   std::string vmDir_;
   std::string cfg_;
   unsigned long xid_ = 0;
   pid_t pid_ = 0;
   std::string control_;
};


} // namespace stopped
} // namespace tarnwick

#endif
