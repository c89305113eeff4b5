/* logging_test.cpp --
 *    GLib's and the toolkit's messages in the program log, the panic of a
 *    fatal one, and the removal of old logs that no running process holds.
 *    No display is needed: the messages are GLib's own.
 */
#include "guiKit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "log.h"
#include "lui/logging.h"
#include "panic.h"
#include "util.h"

namespace {

::testing::Environment *const gHome =
   ::testing::AddGlobalTestEnvironment(new guikit::HomeEnvironment);

// A path that cannot be opened gives an empty string rather than an error, so a missing log shows
// up as failed searches in the caller.
std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}


// lstat looks at the name itself and does not follow a link, so a link counts as existing whatever
// it points to. The check that a link stays depends on this.
bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}


// The tests and the forked Holder both come through here, so the log file is always opened first
// and the toolkit's messages are sent to it second.
void
StartLog(const std::string &path)
{
   Log_InitEx(path.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0", TRUE, FALSE, 0, 0, 0,
              FALSE, 0);
   lui::InitLogging();
}


TEST(Logging, EveryDomainsMessagesAndThePrinterReachTheLog)
{
   std::string log = guikit::HomeEnvironment::Home() + "/domains.log";
   // The row with a NULL domain expects this name where the others have their domain:
   // "tarnwick-WARNING: trouble in tarnwick".
   g_set_prgname("tarnwick");
   StartLog(log);
   const struct {
      const char *domain;
      const char *shown;
   } cases[] = {
      {NULL, "tarnwick"}, {"Gtk", "Gtk"},         {"Gdk", "Gdk"},
      {"Atk", "Atk"},          {"Pango", "Pango"},     {"GLib", "GLib"},
      {"GLib-GObject", "GLib-GObject"}, {"gtkmm", "gtkmm"}, {"gdkmm", "gdkmm"},
      {"atkmm", "atkmm"},      {"pangomm", "pangomm"}, {"glibmm", "glibmm"},
   };
   for (const auto &c : cases) {
      g_log(c.domain, G_LOG_LEVEL_WARNING, "trouble in %s", c.shown);
   }
   g_log("Gtk", G_LOG_LEVEL_MESSAGE, "just saying");
   g_printerr("printed %d\n", 42);
   // The text has no newline, yet the check below looks for one after it: the log has to end the
   // line itself.
   g_printerr("printed without an end");

   // The log is still open in this process, so the text holds only what has already been written
   // through to the file.
   std::string text = ReadFile(log);
   for (const auto &c : cases) {
      // For "Gtk" this is "Gtk-WARNING: trouble in Gtk\n". Searching for it as a part leaves room
      // for whatever the log puts in front of a line.
      std::string line = std::string(c.shown) + "-WARNING: trouble in " + c.shown + "\n";
      EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
   }
   EXPECT_NE(std::string::npos, text.find("Gtk-Message: just saying\n"));
   EXPECT_NE(std::string::npos, text.find("printed 42\n"));
   EXPECT_NE(std::string::npos, text.find("printed without an end\n"));
}


TEST(LoggingDeathTest, AFatalMessageEndsInAPanic)
{
   // Both switches are set before the death statements, so that the child process running each of
   // them has them too.
   Panic_SetPostMsg(FALSE);
   Panic_SetCoreDumpOnPanic(FALSE);
   StartLog(guikit::HomeEnvironment::Home() + "/fatal.log");
   // GLib treats the error level as fatal without any setup. The pattern is matched against the
   // child's standard error, so the panic text must get there as well.
   EXPECT_DEATH(g_log("Gtk", G_LOG_LEVEL_ERROR, "it broke at %d", 7), "Gtk: it broke at 7");
   // A critical message is not fatal by default. The wider mask is set inside the statement, so it
   // applies in the dying child and not in the test process.
   EXPECT_DEATH(
      {
         g_log_set_always_fatal((GLogLevelFlags)(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
         g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "no such object");
      },
      "GLib-GObject: no such object");
}


/* A process that holds its log as the program does: started, then
 * routed, until its standard input closes. */
class Holder {
public:
   // Returns once the child holds its log or has failed to. A failed fork leaves pid_ at -1 and
   // the read below finds an ended pipe, so Ok() is false and End() does nothing.
   explicit Holder(const std::string &log) {
      int ready[2];
      if (pipe(ready) != 0 || pipe(stop_) != 0) {
         abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
         close(ready[0]);
         // Without this the child would keep a write end of its own pipe open, and its read below
         // would never see the end.
         close(stop_[1]);
         StartLog(log);
         char c = 1;
         // The byte goes out only after StartLog, so the parent cannot start removing files before
         // the log is held.
         if (write(ready[1], &c, 1) != 1) {
            _exit(1);
         }
         // Nothing is ever written to this pipe. The read returns 0 when the parent closes its
         // end, which also happens if the parent dies.
         while (read(stop_[0], &c, 1) > 0) {
         }
         // _exit skips the exit handlers that the child copied from the test program.
         _exit(0);
      }
      // With the parent's write end closed, a child that dies early makes the read return 0
      // instead of blocking for good.
      close(ready[1]);
      close(stop_[0]);
      char c;
      ok_ = read(ready[0], &c, 1) == 1;
      close(ready[0]);
   }
   ~Holder() { End(); }
   bool Ok() const { return ok_; }
   // Waits until the process is really gone, so its hold on the log is over on return. Setting
   // pid_ to -1 makes a second call, such as the destructor's, harmless.
   void End() {
      if (pid_ > 0) {
         close(stop_[1]);
         waitpid(pid_, NULL, 0);
         pid_ = -1;
      }
   }

private:
   pid_t pid_ = -1;
   int stop_[2];
   bool ok_ = false;
};


TEST(Logging, OnlyUnheldLogsOfThisUserGo)
{
   char *tmp = Util_GetSafeTmpDir(TRUE);
   ASSERT_NE(nullptr, tmp);
   std::string dir = tmp;
   free(tmp);
   // The removal below deletes files, so the test goes no further unless the directory lies under
   // the test's own home.
   ASSERT_EQ(0u, dir.find(guikit::HomeEnvironment::Home()));
   auto path = [&](const std::string &name) { return dir + "/" + name; };
   auto make = [&](const std::string &name) { std::ofstream(path(name)) << "old log\n"; };

   enum Kind { PLAIN, HELD, LINK, FOREIGN, FOLDER };
   const struct {
      const char *name;
      Kind kind;
      bool stays;
   } cases[] = {
      {"pevrel-100.log", PLAIN, false},
      {"pevrel-.log", PLAIN, false},
      {"pevrel-200.log", HELD, true},
      {"pevrelX.txt", PLAIN, true},
      {"pevrel-300.txt", PLAIN, true},
      {"other-400.log", PLAIN, true},
      {"pevrel-link.log", LINK, true},
      {"pevrel-foreign.log", FOREIGN, true},
      {"pevrel-folder.log", FOLDER, true},
   };
   // The target has neither the prefix nor the suffix of a log. If it vanished, the removal would
   // have followed the link.
   make("link-target.log.txt");
   std::unique_ptr<Holder> holder;
   for (const auto &c : cases) {
      switch (c.kind) {
      case PLAIN:
         make(c.name);
         break;
      case HELD:
         // No file is made beforehand: the child's StartLog creates it.
         holder.reset(new Holder(path(c.name)));
         ASSERT_TRUE(holder->Ok());
         break;
      case LINK:
         ASSERT_EQ(0, symlink(path("link-target.log.txt").c_str(), path(c.name).c_str()));
         break;
      case FOREIGN:
         make(c.name);
         // Without root the file still belongs to this user and would rightly be removed, so the
         // row is left out here and in the checking loop.
         if (geteuid() != 0) {
            continue;   /* only root can give a file away */
         }
         ASSERT_EQ(0, chown(path(c.name).c_str(), 65534, 65534));
         break;
      case FOLDER:
         ASSERT_EQ(0, mkdir(path(c.name).c_str(), 0700));
         break;
      }
   }

   lui::RemoveOldLogFiles("pevrel-");
   for (const auto &c : cases) {
      if (c.kind == FOREIGN && geteuid() != 0) {
         continue;
      }
      EXPECT_EQ(c.stays, Exists(path(c.name))) << c.name;
   }
   EXPECT_TRUE(Exists(path("link-target.log.txt")));

   /* Once its program has ended, the held log is old too. */
   holder->End();
   lui::RemoveOldLogFiles("pevrel-");
   EXPECT_FALSE(Exists(path("pevrel-200.log")));
   EXPECT_TRUE(Exists(path("pevrel-link.log")));
}

} // namespace
