/* twTempDir.h --
 *    Temporary folders for tests: always below TMPDIR (/tmp only when it
 *    is unset), so a run's own temporary directory holds everything a
 *    test makes and its leftovers are seen; removed with all they hold.
 */
#ifndef TW_TEST_TEMP_DIR_H
#define TW_TEST_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace twtest {

/* TMPDIR, or /tmp when it is unset or empty. */
inline std::string
TempRoot()
{
   const char *tmp = getenv("TMPDIR");
   return tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp";
}

/* A new folder "<TempRoot>/<prefix>XXXXXX" (mode 0700); "" when it
 * cannot be made. */
inline std::string
MakeTempDir(const std::string &prefix)
{
   std::string path = TempRoot() + "/" + prefix + "XXXXXX";
   return mkdtemp(&path[0]) != NULL ? path : std::string();
}

inline int
RemoveTreeEntry(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

/* Removes path and everything below it, links not followed; true once
 * it is gone. */
inline bool
RemoveTree(const std::string &path)
{
   if (!path.empty()) {
      /* Folders a test made unreadable or unwritable must go too. */
      chmod(path.c_str(), 0700);
      nftw(path.c_str(), [](const char *p, const struct stat *st, int type, struct FTW *) {
         if (type == FTW_D || type == FTW_DNR) {
            chmod(p, 0700);
         }
         (void)st;
         return 0;
      }, 16, FTW_PHYS);
      nftw(path.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
   }
   struct stat st;
   return path.empty() || lstat(path.c_str(), &st) != 0;
}

/* Removes path as RemoveTree does, again while a process the test
 * started but cannot wait for (a daemon that is no child of its) still
 * writes into it; gives up after timeoutMs. True once it is gone. */
inline bool
RemoveTreeOnceQuiet(const std::string &path, int timeoutMs = 10000)
{
   for (int waited = 0; !RemoveTree(path); waited += 10) {
      if (waited >= timeoutMs) {
         return false;
      }
      usleep(10000);
   }
   return true;
}

/* A temporary folder that goes with everything in it; a forked child
 * that exits leaves it to the process that made it. */
class TempDir {
public:
   explicit TempDir(const std::string &prefix = "tw-test-")
      : path_(MakeTempDir(prefix)), owner_(getpid()) {
      if (path_.empty()) {
         perror("cannot make a temporary folder");
         abort();
      }
   }
   ~TempDir() {
      if (getpid() == owner_) {
         RemoveTree(path_);
      }
   }
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;

   const std::string &path() const { return path_; }
   const char *c_str() const { return path_.c_str(); }
   std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
   std::string path_;
   pid_t owner_;
};

} // namespace twtest

#endif
