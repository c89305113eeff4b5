/* testHome.cpp --
 *    Linked into every test program: before anything else runs, the
 *    process gets a fresh home of its own (HOME and the XDG folders made
 *    under one temporary directory, with the toolkit's settings folder) and standard input from /dev/null, so
 *    no test reads or writes the user's files and no prompt waits for a
 *    terminal. The directory goes when the process that made it exits.
 *    Programs the test starts (itself again, peers) inherit the home; the
 *    marker variable keeps them from making another one.
 */
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kMarker[] = "TW_TEST_HOME";

/* Plain storage: this runs before any constructor of this file would. */
char gHome[4096];
pid_t gOwner;

int
RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

void
RemoveHome()
{
   /* Only the process that made the home; a forked child that exits
    * must not take it from its parent. */
   if (getpid() == gOwner && gHome[0] != '\0') {
      nftw(gHome, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
   }
}

[[noreturn]] void
Fail(const std::string &what)
{
   fprintf(stderr, "test home: cannot make %s: %s\n", what.c_str(),
           strerror(errno));
   _exit(2);
}

__attribute__((constructor(101))) void
MakeHome()
{
   if (getenv(kMarker) != NULL) {
      return;
   }
   const char *tmp = getenv("TMPDIR");
   std::string templ = std::string(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp") +
                       "/tw-home-XXXXXX";
   if (templ.size() >= sizeof gHome || mkdtemp(&templ[0]) == NULL) {
      Fail(templ);
   }
   memcpy(gHome, templ.c_str(), templ.size() + 1);
   gOwner = getpid();
   atexit(RemoveHome);

   static const struct {
      const char *var;
      const char *dir;
      mode_t mode;
   } kDirs[] = {
      {"XDG_DATA_HOME", "/.local/share", 0755},
      {"XDG_CONFIG_HOME", "/.config", 0755},
      {"XDG_CACHE_HOME", "/.cache", 0755},
      {"XDG_RUNTIME_DIR", "/.runtime", 0700},
   };
   if (mkdir((templ + "/.local").c_str(), 0755) != 0) {
      Fail(templ + "/.local");
   }
   for (const auto &d : kDirs) {
      std::string path = templ + d.dir;
      if (mkdir(path.c_str(), d.mode) != 0 || chmod(path.c_str(), d.mode) != 0) {
         Fail(path);
      }
      setenv(d.var, path.c_str(), 1);
   }
   /* The toolkit's file chooser leaks its settings' name when it has to
    * make this folder itself. */
   if (mkdir((templ + "/.config/gtk-2.0").c_str(), 0700) != 0) {
      Fail(templ + "/.config/gtk-2.0");
   }
   setenv("HOME", gHome, 1);
   setenv(kMarker, gHome, 1);

   int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
   if (null >= 0) {
      dup2(null, STDIN_FILENO);
      close(null);
   }
}

} // namespace
