/* childProcess.h --
 *    Runs a piece of code in a forked child with its standard error
 *    captured and its standard input at end of file, and a private
 *    temporary directory as TMPDIR (removed afterwards).
 */
#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "test/twTempDir.h"

struct ChildResult {
   int status = -1;          // exit status, or -1 when killed by a signal
   std::string err;          // everything written to standard error
};

/* A temporary directory that is removed with everything in it. */
class TempDir {
public:
   /* Below TMPDIR unless a base is given. */
   explicit TempDir(const char *base = NULL) {
      std::string tmpl = (base != NULL ? std::string(base) : twtest::TempRoot()) + "/tw-test-XXXXXX";
      char buf[256];
      snprintf(buf, sizeof buf, "%s", tmpl.c_str());
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
   }
   ~TempDir() {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "cannot remove %s\n", path_.c_str());
      }
   }
   const std::string &path() const { return path_; }
   std::string operator/(const std::string &name) const {
      return path_ + "/" + name;
   }
private:
   std::string path_;
};

/* Runs fn in a child; a child that returns from fn exits with 0. */
static inline ChildResult
RunInChild(const std::function<void()> &fn, const std::string &tmpDir)
{
   int errPipe[2];
   ChildResult result;

   fflush(stdout);
   fflush(stderr);
   if (pipe(errPipe) != 0) {
      abort();
   }
   pid_t pid = fork();
   if (pid == 0) {
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      close(devNull);
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      close(errPipe[1]);
      setenv("TMPDIR", tmpDir.c_str(), 1);
      setenv("TZ", "UTC", 1);
      setenv("LC_ALL", "C", 1);
      tzset();
      fn();
      fflush(stdout);
      fflush(stderr);
      _exit(0);
   }
   close(errPipe[1]);
   char buf[4096];
   ssize_t n;
   while ((n = read(errPipe[0], buf, sizeof buf)) > 0) {
      result.err.append(buf, (size_t)n);
   }
   close(errPipe[0]);
   int status;
   waitpid(pid, &status, 0);
   result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   return result;
}

/* A check inside the child: reports on stderr and exits with 3. */
#define CHILD_CHECK(cond)                                                  \
   do {                                                                    \
      if (!(cond)) {                                                       \
         fprintf(stderr, "CHILD_CHECK failed: %s at %s:%d\n", #cond,        \
                 __FILE__, __LINE__);                                      \
         fflush(stderr);                                                   \
         _exit(3);                                                         \
      }                                                                    \
   } while (0)

static inline std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

static inline void
WriteFile(const std::string &path, const std::string &data)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << data;
}

static inline size_t
CountOf(const std::string &hay, const std::string &needle)
{
   size_t count = 0;
   for (size_t pos = hay.find(needle); pos != std::string::npos;
        pos = hay.find(needle, pos + needle.size())) {
      count++;
   }
   return count;
}

#endif
