/* anvaraTestPeer.h --
 *    A child process the API's tests talk to (the scripted message peer):
 *    started from an argument list, stopped, and its log read by lines.
 */
#ifndef ANVARA_TEST_PEER_H
#define ANVARA_TEST_PEER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "anvaraTestUtil.h"

/* Runs args (args[0] the program); with out, its standard output is a
 * pipe whose read end goes into *out. The child's pid, or -1. */
static inline pid_t
AnvaraTestSpawn(std::vector<std::string> args, int *out)
{
   int pipeFds[2] = { -1, -1 };
   if (out != NULL && pipe(pipeFds) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      if (out != NULL) {
         dup2(pipeFds[1], 1);
      }
      std::vector<char *> argv;
      for (std::string &a : args) {
         argv.push_back(&a[0]);
      }
      argv.push_back(NULL);
      execv(argv[0], argv.data());
      _exit(127);
   }
   if (out != NULL) {
      close(pipeFds[1]);
      *out = pipeFds[0];
   }
   return pid;
}

/* Ends a child started above and collects it; *pid becomes -1. */
static inline void
AnvaraTestStop(pid_t *pid)
{
   if (*pid > 0) {
      kill(*pid, SIGTERM);
      waitpid(*pid, NULL, 0);
      *pid = -1;
   }
}

/* The lines of a log file for which keep holds. */
static inline std::vector<std::string>
AnvaraTestLines(const std::string &path, const std::function<bool(const std::string &)> &keep)
{
   std::vector<std::string> lines;
   std::stringstream in(AnvaraTestRead(path));
   std::string line;
   while (std::getline(in, line)) {
      if (keep(line)) {
         lines.push_back(line);
      }
   }
   return lines;
}

#endif
