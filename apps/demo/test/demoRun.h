/* demoRun.h --
 *    The demo's tests run scripts/demo on this build tree (--no-build)
 *    as a user would, its output in files; the test process is the
 *    demo's subreaper, so what the demo leaves running becomes the
 *    test's child (ChildrenLeft).
 */
#ifndef DEMO_RUN_H
#define DEMO_RUN_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace demo {

inline std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}


inline long
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}


/* The value after "key: " on a line of text, "" without one. */
inline std::string
Field(const std::string &text, const std::string &key)
{
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) {
      if (line.compare(0, key.size() + 2, key + ": ") == 0) {
         return line.substr(key.size() + 2);
      }
   }
   return "";
}


struct Result {
   int status = -1;
   std::string out;
   std::string err;
};


/* Reaps what has ended; the children still running. */
inline std::vector<pid_t>
ChildrenLeft()
{
   while (waitpid(-1, NULL, WNOHANG) > 0) {
   }
   std::vector<pid_t> left;
   DIR *tasks = opendir("/proc/self/task");
   if (tasks == NULL) {
      return left;
   }
   while (struct dirent *d = readdir(tasks)) {
      if (d->d_name[0] == '.') {
         continue;
      }
      std::istringstream in(ReadFile(std::string("/proc/self/task/") + d->d_name + "/children"));
      for (pid_t p; in >> p;) {
         left.push_back(p);
      }
   }
   closedir(tasks);
   return left;
}


/* One run of scripts/demo in the scratch folder dir. */
class DemoRun {
public:
   /* Makes the test process the subreaper of what it starts. */
   static bool BecomeSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
   /* Kills what is left of earlier runs, all but the children of keep
    * (the test's own). */
   static void KillLeftovers(const std::vector<pid_t> &keep = {}) {
      for (pid_t p : ChildrenLeft()) {
         if (std::find(keep.begin(), keep.end(), p) == keep.end()) {
            kill(p, SIGKILL);
            waitpid(p, NULL, 0);
         }
      }
   }

   /* Starts the script with the extra "NAME=value" entries; without
    * display, DISPLAY and XAUTHORITY are left out. */
   bool Start(const std::string &dir, const std::vector<std::string> &env = {},
              bool display = false, const char *build = getenv("TW_BINARY_DIR")) {
      out_ = dir + ".out";
      err_ = dir + ".err";
      std::vector<std::string> args = {"/bin/bash",
                                       std::string(getenv("TW_SOURCE_DIR")) + "/scripts/demo",
                                       "--no-build", "--build", build, "--dir", dir};
      std::vector<std::string> all;
      for (char **e = environ; *e != NULL; e++) {
         if (display ||
             (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "XAUTHORITY=", 11) != 0)) {
            all.push_back(*e);
         }
      }
      all.insert(all.end(), env.begin(), env.end());
      std::vector<char *> argv, envp;
      for (std::string &a : args) {
         argv.push_back(&a[0]);
      }
      argv.push_back(NULL);
      for (std::string &e : all) {
         envp.push_back(&e[0]);
      }
      envp.push_back(NULL);
      fflush(stdout);
      fflush(stderr);
      pid_ = fork();
      if (pid_ == 0) {
         setpgid(0, 0);
         int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(o, 1);
         dup2(e, 2);
         execve(argv[0], argv.data(), envp.data());
         _exit(127);
      }
      return pid_ > 0;
   }

   /* Waits for the script's end (a limit only against a hang). */
   Result Wait(long timeoutMs = 500000) {
      Result r;
      int status = 0;
      long deadline = NowMs() + timeoutMs;
      while (waitpid(pid_, &status, WNOHANG) != pid_) {
         if (NowMs() >= deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ADD_FAILURE() << "scripts/demo did not end";
            break;
         }
         poll(NULL, 0, 50);
      }
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.out = ReadFile(out_);
      r.err = ReadFile(err_);
      return r;
   }

private:
   pid_t pid_ = -1;
   std::string out_;
   std::string err_;
};

} // namespace demo

#endif
