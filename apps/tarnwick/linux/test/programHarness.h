/* programHarness.h --
 *    Runs the built tarnwick as a user would, for the program's tests:
 *    under the GUI kit's Xvfb (install guikit::Environment in the test
 *    program), as a child with DISPLAY set, in a temporary HOME and
 *    TMPDIR of its own whose ".halvex/config" points "libdir" at the
 *    build tree, "tarnwick.log.filename" at a file of the test and
 *    "useHAL" at "FALSE", and whose ".halvex/preferences" holds the
 *    accepted licence and "pref.tarnwick.webUpdateOnStartup" "FALSE" (no
 *    network). A fake browser first on PATH logs its arguments. The
 *    program loads the kit's widget probe, so the harness waits for its
 *    windows through it; keys and clicks go in through XTest (guiKit.h).
 *
 *    Standard output and standard error go to files read after the run;
 *    standard input is a pipe nobody writes to, kept open for the run.
 *    The program gets a process group of its own, so what it leaves
 *    running can be found (NoProcessLeft).
 *
 *    Beside one run's steps (a start until the VM runs, a clean end, a
 *    dialog and its buttons), it writes what an earlier run would have
 *    left (a saved window place, a suspended VM), so that a test case
 *    needs one start.
 *
 *    Build the test with TARNWICK_PROGRAM (the program's path) defined
 *    and the stand-ins built, as apps/tarnwick/linux/CMakeLists.txt does
 *    for test files named program*.
 */
#ifndef TARNWICK_PROGRAM_HARNESS_H
#define TARNWICK_PROGRAM_HARNESS_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "guiKit.h"
#include "standin.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"

/* The program is built as the test is: with the sanitizers, or not. */
#if defined(__SANITIZE_ADDRESS__)
#define TW_HARNESS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_HARNESS_UNDER_ASAN 1
#endif
#endif
#ifndef TW_HARNESS_UNDER_ASAN
#define TW_HARNESS_UNDER_ASAN 0
#endif

extern char **environ;

namespace tarnwick {

inline long
HarnessNowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

inline std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

inline void
WriteFile(const std::string &path, const std::string &text)
{
   std::ofstream(path) << text;
}

/* Lines of text that contain what. */
inline size_t
CountLines(const std::string &text, const std::string &what)
{
   size_t n = 0;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) {
      n += line.find(what) != std::string::npos;
   }
   return n;
}

/* Waits up to timeoutMs for cond, checking every 20 ms. */
inline bool
PollFor(const std::function<bool()> &cond, int timeoutMs = 60000)
{
   long deadline = HarnessNowMs() + timeoutMs;
   while (!cond()) {
      if (HarnessNowMs() >= deadline) {
         return false;
      }
      poll(NULL, 0, 20);
   }
   return true;
}


/* Times what occurs in text (overlapping ones too). */
inline size_t
CountOf(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}

/* A value of the preference file ("" when it has none), its "|XX"
 * escapes (the file's form of "#" and the like) undone. */
inline std::string
PrefValue(const std::string &text, const std::string &key)
{
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) {
      if (line.compare(0, key.size() + 4, key + " = \"") == 0 && line.back() == '"') {
         std::string raw = line.substr(key.size() + 4, line.size() - key.size() - 5);
         std::string value;
         for (size_t i = 0; i < raw.size(); i++) {
            unsigned c;
            if (raw[i] == '|' && i + 2 < raw.size() && sscanf(raw.c_str() + i + 1, "%2x", &c) == 1) {
               value += (char)c;
               i += 2;
            } else {
               value += raw[i];
            }
         }
         return value;
      }
   }
   return "";
}


/* No lock file of the program's ("...LOCK") is left in dir. */
inline bool
NoLockIn(const std::string &dir)
{
   DIR *d = opendir(dir.c_str());
   bool none = d != NULL;
   for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
      none = none && std::string(e->d_name).find("LOCK") == std::string::npos;
   }
   if (d != NULL) {
      closedir(d);
   }
   return none;
}

/* Clicks the button of the dialog labelled label (or the label itself,
 * for a button the probe reports by its label); false when none. */
inline bool
ClickLabelled(const guikit::ProbedWindow &dialog, const std::string &label)
{
   const guikit::ProbedWidget *b = dialog.Find("GtkButton", label);
   for (size_t i = 0; b == NULL && i < dialog.widgets.size(); i++) {
      if (dialog.widgets[i].type == "GtkLabel" && dialog.widgets[i].label == label) {
         b = &dialog.widgets[i];
      }
   }
   if (b == NULL) {
      return false;
   }
   guikit::Click(b->rect.CentreX(), b->rect.CentreY());
   return true;
}


class ProgramHarness {
public:
   typedef std::vector<std::pair<std::string, std::string>> Settings;

   ProgramHarness()
      : home_(root_ / "home"), tmp_(root_ / "tmp"), bin_(root_ / "bin"),
        logFile_(root_ / "tarnwick.log"), browserLog_(root_ / "browser.log") {
      for (const std::string &dir : {home_, tmp_, bin_, home_ + "/.halvex"}) {
         mkdir(dir.c_str(), 0700);
      }
      const char *build = getenv("TW_BINARY_DIR");
      config_ = {{"libdir", build != NULL ? build : ""},
                 {"tarnwick.log.filename", logFile_},
                 {"useHAL", "FALSE"}};
      prefs_ = {{"pref.eula.size", "1"},
                {"pref.eula.0.appName", "Halvex Pevrel"},
                {"pref.eula.0.buildNumber", "34682"},
                {"pref.tarnwick.webUpdateOnStartup", "FALSE"}};
      /* Every browser the program may pick is the fake. */
      for (const char *name : {"xdg-open", "gnome-open", "konqueror", "khelpcenter"}) {
         std::string script = bin_ + "/" + name;
         WriteFile(script, "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                              browserLog_ + "'\n");
         chmod(script.c_str(), 0755);
      }
   }

   ~ProgramHarness() { Kill(); }

   /* ---- the files of the home ---- */

   /* Sets (or with an empty value of unset, removes) a key of
    * ".halvex/config" or ".halvex/preferences"; written at Start. */
   void SetConfig(const std::string &key, const std::string &value) { Set(&config_, key, value); }
   void UnsetConfig(const std::string &key) { Unset(&config_, key); }
   void SetPref(const std::string &key, const std::string &value) { Set(&prefs_, key, value); }
   void UnsetPref(const std::string &key) { Unset(&prefs_, key); }
   /* No licence record: the agreement shows at the first start. */
   void ForgetLicence() {
      UnsetPref("pref.eula.size");
      UnsetPref("pref.eula.0.appName");
      UnsetPref("pref.eula.0.buildNumber");
   }
   /* The program's working folder (the file chooser's first folder);
    * the test's own by default. */
   void SetWorkingDir(const std::string &dir) { workDir_ = dir; }
   /* Starts the program without root's power to read and search past
    * file permissions, as an unprivileged user runs it (for a test run
    * as root; nothing changes for others). */
   void WithoutFileAccessOverride() { dropDac_ = true; }
   /* ".halvex/config" as given, instead of the settings. */
   void SetRawConfig(const std::string &text) { rawConfig_.reset(new std::string(text)); }
   /* ".halvex/preferences" is left as the test made it. */
   void KeepPrefsFile() { keepPrefs_ = true; }
   /* The program's address space is capped at bytes (ulimit -v); the
    * sanitizers' shadow takes no cap, so there it is not set. */
   void LimitAddressSpace(rlim_t bytes) { addressSpace_ = bytes; }

   const std::string &Home() const { return home_; }
   const std::string &Tmp() const { return tmp_; }
   const std::string &LogFile() const { return logFile_; }
   std::string PrefsFile() const { return home_ + "/.halvex/preferences"; }
   std::string Prefs() const { return ReadFile(PrefsFile()); }
   /* A value of the preference file as the program reads it; "" when
    * it has none. */
   std::string Pref(const std::string &key) const { return PrefValue(Prefs(), key); }
   std::string Log() const { return ReadFile(logFile_); }
   /* The VM-process stand-in's log: halvex.log beside the VM's
    * configuration file. */
   static std::string StandinLog(const std::string &cfgPath) {
      size_t slash = cfgPath.rfind('/');
      return ReadFile((slash == std::string::npos ? std::string(".") : cfgPath.substr(0, slash)) +
                      "/halvex.log");
   }
   /* A folder of the test's for virtual machines and other files. */
   std::string Dir(const std::string &name) const {
      std::string dir = root_ / name;
      mkdir(dir.c_str(), 0700);
      return dir;
   }
   /* The path of a new "Demo VM" of the stand-in without disks, in the
    * folder "vm". */
   std::string DemoVM() const {
      std::string cfg = Dir("vm") + "/demo.hvx";
      WriteFile(cfg, "config.version = \"8\"\n"
                     "virtualHW.version = \"4\"\n"
                     "displayName = \"Demo VM\"\n"
                     "guestOS = \"winxphome\"\n"
                     "memsize = \"256\"\n");
      return cfg;
   }
   std::string BrowserLog() const { return ReadFile(browserLog_); }
   /* The program's private temporary folder (TMPDIR/halvex-<user>). */
   std::string PrivateTmp() const {
      const char *user = getenv("USER");
      std::string name = user != NULL && *user != '\0' ? user : "root";
      return tmp_ + "/halvex-" + name;
   }

   /* ---- one run ---- */

   /* Starts the program with args (argv[0] is added) and the extra
    * "NAME=value" entries on top of the test's environment. */
   bool Start(const std::vector<std::string> &args = {},
              const std::vector<std::string> &env = {}) {
      Kill();
      WriteFiles();
      run_++;
      outFile_ = root_ / ("stdout." + std::to_string(run_));
      errFile_ = root_ / ("stderr." + std::to_string(run_));
      probe_.reset(new guikit::ProbeListener);
      probeAccepted_ = false;

      std::vector<std::string> entries = {
         "HOME=" + home_,
         "TMPDIR=" + tmp_,
         "PATH=" + bin_ + ":" + (getenv("PATH") != NULL ? getenv("PATH") : "/usr/bin:/bin"),
         "XDG_CONFIG_HOME=" + home_ + "/.config",
         "XDG_DATA_HOME=" + home_ + "/.local/share",
         "XDG_CACHE_HOME=" + home_ + "/.cache",
         "XDG_RUNTIME_DIR=" + tmp_,
      };
      for (const std::string &e : probe_->Env()) {
         entries.push_back(e);
      }
      /* The caller's entries win over the harness's. */
      for (const std::string &e : env) {
         std::string name = e.substr(0, e.find('=') + 1);
         bool replaced = false;
         for (std::string &x : entries) {
            if (x.compare(0, name.size(), name) == 0) {
               x = e;
               replaced = true;
            }
         }
         if (!replaced) {
            entries.push_back(e);
         }
      }
      std::vector<std::string> all;
      for (char **e = environ; *e != NULL; e++) {
         std::string entry = *e;
         std::string name = entry.substr(0, entry.find('=') + 1);
         bool replaced = false;
         for (const std::string &x : entries) {
            replaced = replaced || x.compare(0, name.size(), name) == 0;
         }
         if (!replaced) {
            all.push_back(entry);
         }
      }
      all.insert(all.end(), entries.begin(), entries.end());
      std::vector<char *> envp;
      for (std::string &e : all) {
         envp.push_back(&e[0]);
      }
      envp.push_back(NULL);
      std::vector<std::string> argv = {TARNWICK_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char *> cargs;
      for (std::string &a : argv) {
         cargs.push_back(&a[0]);
      }
      cargs.push_back(NULL);

      int in[2];
      if (pipe2(in, O_CLOEXEC) != 0) {
         return false;
      }
      int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || err < 0) {
         return false;
      }
      fflush(stdout);
      fflush(stderr);
      pid_ = fork();
      if (pid_ == 0) {
         prctl(PR_SET_PDEATHSIG, SIGKILL);
         setpgid(0, 0);
         if (dropDac_) {
            /* Out of the bounding set, they are gone after the exec. */
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
         }
#if !TW_HARNESS_UNDER_ASAN
         if (addressSpace_ != 0) {
            struct rlimit rl = {addressSpace_, addressSpace_};
            setrlimit(RLIMIT_AS, &rl);
         }
#endif
         if (!workDir_.empty() && chdir(workDir_.c_str()) != 0) {
            _exit(126);
         }
         dup2(in[0], 0);
         dup2(out, 1);
         dup2(err, 2);
         execve(cargs[0], cargs.data(), envp.data());
         _exit(127);
      }
      setpgid(pid_, pid_);
      close(in[0]);
      close(out);
      close(err);
      in_ = in[1];
      return pid_ > 0;
   }

   pid_t Pid() const { return pid_; }
   bool Running() const { return pid_ > 0; }

   /* The program has exited (or was never started); it is not reaped,
    * so Wait still gives its status. */
   bool Ended() const {
      if (pid_ <= 0) {
         return true;
      }
      siginfo_t info = {};
      return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
   }

   /* Waits for the end: the exit status, 128 + signal, or -1 after the
    * time. */
   int Wait(int timeoutMs = 60000) {
      if (pid_ <= 0) {
         return status_;
      }
      int status = 0;
      bool ended = PollFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
      if (!ended) {
         return -1;
      }
      group_ = pid_;
      pid_ = -1;
      CloseInput();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
   }

   void Signal(int sig) {
      if (pid_ > 0) {
         kill(pid_, sig);
      }
   }

   /* Nothing of the last run's process group is left (after Wait). */
   bool NoProcessLeft() {
      return PollFor([&] { return group_ > 0 && kill(-group_, 0) != 0 && errno == ESRCH; });
   }

   std::string Stdout() const { return ReadFile(outFile_); }
   std::string Stderr() const { return ReadFile(errFile_); }

   /* Waits until the log file holds text. */
   bool WaitForLog(const std::string &text, int timeoutMs = 60000) {
      return PollFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
   }
   bool WaitForLogIn(const std::string &file, const std::string &text, int timeoutMs = 60000) {
      return PollFor([&] { return ReadFile(file).find(text) != std::string::npos; }, timeoutMs);
   }
   /* Waits until the stand-in's log of the VM cfgPath holds text. */
   static bool WaitForStandinLog(const std::string &cfgPath, const std::string &text,
                                 int timeoutMs = 60000) {
      return PollFor([&] { return StandinLog(cfgPath).find(text) != std::string::npos; },
                     timeoutMs);
   }

   guikit::ProbeListener &Probe() { return *probe_; }

   /* The first shown widget (visible, with an area) of type ("": any)
    * labelled label in any window of the program, as the probe reports
    * them now; its window's title in *title. */
   bool FindShown(const std::string &type, const std::string &label, guikit::ProbedWidget *found,
                  std::string *title = NULL) {
      std::vector<guikit::ProbedWindow> windows;
      if (!Probe().Query(&windows)) {
         return false;
      }
      for (const guikit::ProbedWindow &w : windows) {
         for (const guikit::ProbedWidget &x : w.widgets) {
            if ((type.empty() || x.type == type) && x.label == label && x.visible &&
                x.rect.width > 0) {
               *found = x;
               if (title != NULL) {
                  *title = w.title;
               }
               return true;
            }
         }
      }
      return false;
   }

   /* A menu (GtkMenu) of the program shows. */
   bool MenuOpen() {
      std::vector<guikit::ProbedWindow> windows;
      if (!Probe().Query(&windows)) {
         return false;
      }
      for (const guikit::ProbedWindow &w : windows) {
         for (const guikit::ProbedWidget &x : w.widgets) {
            if (x.type == "GtkMenu" && x.visible && x.rect.width > 1) {
               return true;
            }
         }
      }
      return false;
   }

   /* Waits until the power-on or a power request is over: Power Off and
    * Quit (in its menu, not shown) is sensitive only while the VM runs
    * with no power request pending. */
   bool WaitForIdleVM(int timeoutMs = 60000) {
      return PollFor([&] {
         std::vector<guikit::ProbedWindow> windows;
         if (!Probe().Query(&windows)) {
            return false;
         }
         for (const guikit::ProbedWindow &w : windows) {
            const guikit::ProbedWidget *item = w.Find("GtkAccelLabel", "Power Off and Quit");
            if (item != NULL && item->sensitive) {
               return true;
            }
         }
         return false;
      }, timeoutMs);
   }

   /* Waits until the program shows a window titled title (mapped). */
   bool WaitForWindow(const std::string &title, guikit::ProbedWindow *window = NULL,
                      int timeoutMs = 60000) {
      if (!probeAccepted_) {
         probeAccepted_ = probe_->Accept(timeoutMs);
         if (!probeAccepted_) {
            return false;
         }
      }
      guikit::ProbedWindow found;
      bool shown = PollFor([&] {
         return probe_->QueryWindow(title, &found) && !found.widgets.empty() &&
                found.widgets[0].visible;
      }, timeoutMs);
      if (shown && window != NULL) {
         *window = found;
      }
      return shown;
   }

   /* The program's windows by title, as the probe reports them now. */
   std::vector<std::string> WindowTitles() {
      std::vector<guikit::ProbedWindow> windows;
      std::vector<std::string> titles;
      if (probeAccepted_ && probe_->Query(&windows)) {
         for (const guikit::ProbedWindow &w : windows) {
            if (!w.widgets.empty() && w.widgets[0].visible) {
               titles.push_back(w.title);
            }
         }
      }
      return titles;
   }

   void CloseInput() {
      if (in_ >= 0) {
         close(in_);
         in_ = -1;
      }
   }

   void Kill() {
      if (pid_ > 0) {
         kill(-pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
         pid_ = -1;
      }
      CloseInput();
   }

   /* ---- what an earlier run leaves ---- */

   /* The VM's path in the program's database ("/vm/#<id>/"), as its
    * saved window places name it. Pins the host's id in the
    * configuration, which the id is made from. */
   std::string VmPathOf(const std::string &cfgPath) {
      SetConfig("hostId", kTestHostId);
      char path[VMDB_PATH_BUF_SIZE] = "";
      VmdbVmCfg_GetVmPath(cfgPath.c_str(), kTestHostId, path);
      return path;
   }
   /* The window's place saved for the VM as the program saves it at a
    * quit: geometry "WxH+X+Y" (the frame's place under a window
    * manager), in full screen or not. */
   void SaveVMPosition(const std::string &cfgPath, const std::string &geometry,
                       bool fullscreen = false) {
      SetPref("pref.tarnwick.vmPos0.index", "0");
      SetPref("pref.tarnwick.vmPos0.vmPath", VmPathOf(cfgPath));
      SetPref("pref.tarnwick.vmPos0.geometry", geometry);
      if (fullscreen) {
         SetPref("pref.tarnwick.vmPos0.fullscreen", "TRUE");
      } else {
         UnsetPref("pref.tarnwick.vmPos0.fullscreen");
      }
   }
   /* The VM left suspended, its state file and the configuration's
    * record of it as the stand-in's suspend leaves them. */
   static bool LeaveSuspended(const std::string &cfgPath) {
      return standin::SaveSuspendState(cfgPath);
   }

   /* ---- steps of a run ---- */

   /* Starts the program with args and then cfgPath, and waits until its
    * window titled title shows, the stand-in draws the guest's picture
    * and the power-on is over; the window's X id in *xid. While the VM
    * reports the power-on busy, the title carries its progress before
    * the name ("50% - name"): the X window is looked for by the title
    * once the power-on is over. */
   ::testing::AssertionResult StartRunning(const std::string &cfgPath, const std::string &title,
                                           const std::vector<std::string> &args = {},
                                           const std::vector<std::string> &env = {},
                                           unsigned long *xid = NULL) {
      std::vector<std::string> argv = args;
      argv.push_back(cfgPath);
      if (!Start(argv, env)) {
         return ::testing::AssertionFailure() << "the program did not start";
      }
      if (!WaitForWindow(title)) {
         return ::testing::AssertionFailure() << "no window \"" << title << "\"\n" << Log();
      }
      if (!WaitForStandinLog(cfgPath, "standin: drawing into window")) {
         return ::testing::AssertionFailure() << "no guest picture\n" << StandinLog(cfgPath);
      }
      if (!WaitForIdleVM()) {
         return ::testing::AssertionFailure() << "the power-on did not end\n" << Log();
      }
      unsigned long id = 0;
      if (!PollFor([&] { return (id = guikit::FindWindow(title)) != 0; })) {
         std::string shown;
         for (const std::string &t : WindowTitles()) {
            shown += " \"" + t + "\"";
         }
         return ::testing::AssertionFailure() << "the window \"" << title
                                              << "\" is not mapped; shown:" << shown;
      }
      if (xid != NULL) {
         *xid = id;
      }
      return ::testing::AssertionSuccess();
   }

   /* The program ends with status, without a sanitizer report and
    * leaving no process behind. */
   ::testing::AssertionResult EndsCleanly(int status = 0) {
      int got = Wait();
      if (got != status) {
         return ::testing::AssertionFailure() << "ended with " << got << ", not " << status
                                              << "\n" << Log();
      }
      if (Stderr().find("Sanitizer") != std::string::npos) {
         return ::testing::AssertionFailure() << Stderr();
      }
      if (!NoProcessLeft()) {
         return ::testing::AssertionFailure() << "a process of the run is left";
      }
      return ::testing::AssertionSuccess();
   }

   /* Waits for a shown window of the program holding a shown label
    * reading text. */
   bool FindDialog(const std::string &text, guikit::ProbedWindow *found = NULL,
                   int timeoutMs = 60000) {
      return PollFor([&] {
         std::vector<guikit::ProbedWindow> windows;
         if (!Probe().Query(&windows, timeoutMs)) {
            return false;
         }
         for (const guikit::ProbedWindow &w : windows) {
            const guikit::ProbedWidget *label = w.Find("GtkLabel", text);
            if (!w.widgets.empty() && w.widgets[0].visible && label != NULL && label->visible) {
               if (found != NULL) {
                  *found = w;
               }
               return true;
            }
         }
         return false;
      }, timeoutMs);
   }
   /* Waits until no shown window holds a label reading text. A program
    * that has ended shows none: its probe is gone with it. */
   bool DialogGone(const std::string &text, int timeoutMs = 60000) {
      return PollFor([&] {
         std::vector<guikit::ProbedWindow> windows;
         if (!Probe().Query(&windows)) {
            return Ended();
         }
         for (const guikit::ProbedWindow &w : windows) {
            if (!w.widgets.empty() && w.widgets[0].visible && w.Find("GtkLabel", text) != NULL) {
               return false;
            }
         }
         return true;
      }, timeoutMs);
   }

private:
   ProgramHarness(const ProgramHarness &) = delete;
   ProgramHarness &operator=(const ProgramHarness &) = delete;

   /* Any fixed text: the ids are hashes of it. */
   static constexpr const char *kTestHostId = "tarnwick-test-host";

   static void Set(Settings *s, const std::string &key, const std::string &value) {
      for (auto &kv : *s) {
         if (kv.first == key) {
            kv.second = value;
            return;
         }
      }
      s->push_back({key, value});
   }
   static void Unset(Settings *s, const std::string &key) {
      for (auto it = s->begin(); it != s->end(); ++it) {
         if (it->first == key) {
            s->erase(it);
            return;
         }
      }
   }
   static std::string Text(const Settings &s) {
      std::string text;
      for (const auto &kv : s) {
         text += kv.first + " = \"" + kv.second + "\"\n";
      }
      return text;
   }
   void WriteFiles() {
      WriteFile(home_ + "/.halvex/config", rawConfig_ != NULL ? *rawConfig_ : Text(config_));
      /* The program rewrites its preferences: only the first run's are
       * the test's. */
      if (run_ == 0 && !keepPrefs_) {
         WriteFile(PrefsFile(), Text(prefs_));
      }
   }

   guikit::TempDir root_;
   std::string home_;
   std::string tmp_;
   std::string bin_;
   std::string logFile_;
   std::string browserLog_;
   Settings config_;
   Settings prefs_;
   std::unique_ptr<std::string> rawConfig_;
   std::string workDir_;
   bool dropDac_ = false;
   bool keepPrefs_ = false;
   rlim_t addressSpace_ = 0;
   std::unique_ptr<guikit::ProbeListener> probe_;
   bool probeAccepted_ = false;
   int run_ = 0;
   std::string outFile_;
   std::string errFile_;
   pid_t pid_ = -1;
   pid_t group_ = -1;
   int in_ = -1;
   int status_ = -1;
};

} // namespace tarnwick

#endif
