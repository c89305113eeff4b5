/* openFixture.h --
 *    What the tests of opening a virtual machine in the built tarnwick
 *    share: configuration texts of the stand-in, the refusal's text, the
 *    one error dialog read and answered, the file chooser given a path
 *    as a user types it, and the state of a file and its folder, to show
 *    that a refused open changed nothing. Header only; include after
 *    programHarness.h.
 */
#ifndef TARNWICK_OPEN_FIXTURE_H
#define TARNWICK_OPEN_FIXTURE_H

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "programHarness.h"

namespace tarnwick {

const char kOpenError[] = "Error while opening virtual machine %s: %s.";
const char kChooser[] = "Open Virtual Machine";
const char kMainWindow[] = "Halvex Pevrel";

/* A machine of the stand-in without disks. */
inline std::string
VmText(const std::string &version = "8", const std::string &more = "",
       const std::string &name = "Demo VM")
{
   return "config.version = \"" + version + "\"\n"
          "virtualHW.version = \"4\"\n"
          "displayName = \"" + name + "\"\n"
          "guestOS = \"winxphome\"\n"
          "memsize = \"256\"\n" + more;
}

/* The refusal of path as the dialog shows it. */
inline std::string
OpenErrorText(const std::string &path, const std::string &reason)
{
   std::string text = kOpenError;
   text.replace(text.find("%s"), 2, path);
   /* One full stop: a reason's own goes. */
   std::string own = reason;
   if (!own.empty() && own.back() == '.') {
      own.pop_back();
   }
   text.replace(text.find("%s"), 2, own);
   return text;
}

/* The widgets of a window, for failure messages. */
inline std::string
Dump(const guikit::ProbedWindow &w)
{
   std::string text = "[" + w.title + "]";
   for (const guikit::ProbedWidget &x : w.widgets) {
      text += "\n" + std::string(2 * x.depth, ' ') + x.type + " '" + x.label + "' " +
              (x.visible ? "shown " : "hidden ") + std::to_string(x.rect.x) + "," +
              std::to_string(x.rect.y) + " " + std::to_string(x.rect.width) + "x" +
              std::to_string(x.rect.height);
   }
   return text;
}

/* How many windows titled title show. */
inline size_t
CountShown(ProgramHarness &h, const std::string &title)
{
   size_t n = 0;
   for (const std::string &t : h.WindowTitles()) {
      n += t == title;
   }
   return n;
}

/* Waits for the one error dialog (its text text) and answers it. A
 * window manager may place the dialog after it shows: until the dialog
 * has gone, each click goes to where its OK button is then. */
inline ::testing::AssertionResult
AnswerError(ProgramHarness &h, const std::string &text)
{
   guikit::ProbedWindow dlg;
   if (!h.WaitForWindow("Error", &dlg)) {
      return ::testing::AssertionFailure() << "no error dialog";
   }
   size_t errors = CountShown(h, "Error");
   if (errors != 1) {
      return ::testing::AssertionFailure() << errors << " error dialogs";
   }
   if (dlg.Find("GtkLabel", text) == nullptr) {
      return ::testing::AssertionFailure() << "not \"" << text << "\" in " << Dump(dlg);
   }
   if (dlg.Find("GtkLabel", "OK") == nullptr) {
      return ::testing::AssertionFailure() << "no OK button in " << Dump(dlg);
   }
   guikit::Rect clicked = {};
   bool gone = PollFor([&] {
      guikit::ProbedWindow now;
      if (!h.WaitForWindow("Error", &now, 0)) {
         return true;
      }
      const guikit::ProbedWidget *ok = now.Find("GtkLabel", "OK");
      if (ok != nullptr && (ok->rect.x != clicked.x || ok->rect.y != clicked.y)) {
         clicked = ok->rect;
         guikit::Click(ok->rect.CentreX(), ok->rect.CentreY());
      }
      return false;
   });
   if (!gone) {
      return ::testing::AssertionFailure() << "the error dialog stays after its OK";
   }
   return ::testing::AssertionSuccess();
}

/* The chooser's own settings in the test's home: it starts in a folder
 * (not in its recently used files, where it has no location entry) with
 * the location entry shown, so that a path can be typed. Call before
 * Start. */
inline void
ShowChooserLocation(ProgramHarness &h)
{
   std::string dir = h.Home() + "/.config";
   mkdir(dir.c_str(), 0700);
   mkdir((dir + "/gtk-2.0").c_str(), 0700);
   WriteFile(dir + "/gtk-2.0/gtkfilechooser.ini",
             "[Filechooser Settings]\nLocationMode=filename-entry\nStartupMode=cwd\n");
   /* Where a name typed without its folder is looked up (see
    * TypeIntoChooser): the home, which holds no name the tests type. */
   h.SetWorkingDir(h.Home());
}

/* The chooser's location entry: its text and place, read once the
 * chooser has done what it queued after the last key (its completion). */
inline bool
ChooserEntry(ProgramHarness &h, std::string *text, guikit::Rect *rect = nullptr)
{
   guikit::ProbedWindow w;
   if (!h.Probe().QueryWindow(kChooser, &w, 30000, true)) {
      return false;
   }
   for (const guikit::ProbedWidget &x : w.widgets) {
      if (x.type.find("Entry") != std::string::npos && x.visible) {
         *text = x.label;
         if (rect != nullptr) {
            *rect = x.rect;
         }
         return true;
      }
   }
   return false;
}

/* Types path into the chooser's location entry as a user may, one key
 * at a time, each seen before the next, and presses Return. A path below
 * the home is best given as "~/...": a folder with many names like it
 * (the system's temporary folder) opens the completion list.
 * The chooser completes the name being typed at the end of the text once
 * it has read its folder, on a loaded machine long after that key, and
 * then appends what it found for a shorter name to the whole one. So the
 * keys go in from the last to the first, each in front of the text: the
 * only key typed at the end is the last character, which names nothing
 * in the working folder, and what the chooser completes later is the
 * whole name. A folder then gains its "/", as it does for a user, and
 * Return opens it the same. Should the text still not be the typed one,
 * the test clears the entry and types again, as a user would. */
inline ::testing::AssertionResult
TypeIntoChooser(ProgramHarness &h, const std::string &path)
{
   std::string text;
   guikit::Rect entry;
   if (!PollFor([&] { return ChooserEntry(h, &text, &entry); })) {
      return ::testing::AssertionFailure() << "no location entry";
   }
   struct stat st;
   std::string full = path.compare(0, 2, "~/") == 0 ? h.Home() + path.substr(1) : path;
   bool folder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
   auto typedWhole = [&] { return text == path || (folder && text == path + "/"); };
   std::string seen;
   for (int attempt = 0; attempt < 5; attempt++) {
      guikit::Click(entry.CentreX(), entry.CentreY());
      guikit::Key("Control+a");
      guikit::Key("BackSpace");
      if (!PollFor([&] { return ChooserEntry(h, &text) && text.empty(); })) {
         return ::testing::AssertionFailure() << "the entry keeps \"" << text << "\"";
      }
      bool typed = true;
      for (size_t i = path.size(); i-- > 0 && typed;) {
         guikit::Key("Home");
         guikit::Type(path.substr(i, 1));
         std::string want = path.substr(i);
         /* The typed text, or one no further wait mends. */
         bool spoiled = false;
         if (!PollFor([&] {
                if (!ChooserEntry(h, &text)) {
                   return false;
                }
                spoiled = text != want && text.size() >= want.size() &&
                          !(i == 0 && typedWhole());
                return !spoiled && (text == want || (i == 0 && typedWhole()));
             }) && !spoiled) {
            return ::testing::AssertionFailure() << "typed " << want << ", the entry reads " << text;
         }
         if (spoiled) {
            seen += "typed " + want + ", the entry read " + text + "\n";
            typed = false;
         }
      }
      if (!typed) {
         continue;
      }
      /* A mark typed at the end shows once every key before it was
       * taken, and stops any completion: then the text is what it stays. */
      guikit::Key("End");
      guikit::Type("#");
      if (!PollFor([&] { return ChooserEntry(h, &text) && text.find('#') != std::string::npos; })) {
         return ::testing::AssertionFailure() << "the mark never showed in " << text;
      }
      guikit::Key("BackSpace");
      if (!PollFor([&] { return ChooserEntry(h, &text) && text.find('#') == std::string::npos; })) {
         return ::testing::AssertionFailure() << "the mark stays in " << text;
      }
      if (typedWhole()) {
         guikit::Key("Return");
         return ::testing::AssertionSuccess();
      }
      seen += "the entry read " + text + "\n";
   }
   return ::testing::AssertionFailure() << seen;
}

/* A file's bytes, mode and times (the access time aside: reading
 * moves it); empty for a path that is not there. */
struct FileState {
   bool exists = false;
   std::string bytes;
   mode_t mode = 0;
   struct timespec mtime = {}, ctime = {};

   static FileState Of(const std::string &path) {
      FileState s;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
         return s;
      }
      s.exists = true;
      s.mode = st.st_mode;
      s.mtime = st.st_mtim;
      s.ctime = st.st_ctim;
      if (S_ISREG(st.st_mode)) {
         s.bytes = ReadFile(path);
      }
      return s;
   }
   bool operator==(const FileState &o) const {
      return exists == o.exists && bytes == o.bytes && mode == o.mode &&
             mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
             ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
   }
};

/* The names in a folder. */
inline std::set<std::string>
Listing(const std::string &dir)
{
   std::set<std::string> names;
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      return names;
   }
   for (struct dirent *e; (e = readdir(d)) != nullptr;) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
         names.insert(e->d_name);
      }
   }
   closedir(d);
   return names;
}

inline std::string
Names(const std::set<std::string> &names)
{
   std::string text;
   for (const std::string &n : names) {
      text += n + " ";
   }
   return text;
}

} // namespace tarnwick

#endif
