/* anvaraPlatform.cpp --
 *    Path normalisation, the program launcher and this platform's hooks.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include "anvara.h"

namespace {

/* In the child: quiet output, then the program; never returns. */
[[noreturn]] void
ExecChild(const char *path, char *const argv[], Bool quiet)
{
   if (quiet) {
      if (freopen("/dev/null", "w", stdout) == nullptr ||
          freopen("/dev/null", "w", stderr) == nullptr) {
         _exit(127);
      }
   }
   execv(path, argv);
   _exit(127);
}



} // namespace


void
AnvaraPathCanonicalize(char *path)
{
   if (path == nullptr) {
      return;
   }
   if (strstr(path, "//") != nullptr) {
      /* Pairs are taken left to right: "///" keeps two slashes. */
      char *out = path;
      for (const char *in = path; *in != '\0';) {
         if (in[0] == '/' && in[1] == '/') {
            *out++ = '/';
            in += 2;
         } else {
            *out++ = *in++;
         }
      }
      *out = '\0';
   }
   size_t n = strlen(path);
   if (n >= 2 && path[n - 1] == '/') {
      path[n - 1] = '\0';
   }
}


Bool
AnvaraSpawnProgram(const char *path, char *const argv[], Bool wait, Bool quiet)
{
   if (path == nullptr || argv == nullptr) {
      return FALSE;
   }
   pid_t pid = fork();
   if (pid < 0) {
      return FALSE;
   }
   if (pid == 0) {
      if (wait) {
         ExecChild(path, argv, quiet);
      }
      /* The intermediate child: the program becomes an orphan that init
       * reaps, and this process is reaped below at once. */
      pid_t grandchild = fork();
      if (grandchild == 0) {
         ExecChild(path, argv, quiet);
      }
      _exit(grandchild < 0 ? 1 : 0);
   }
   int status = 0;
   pid_t r;
   do {
      r = waitpid(pid, &status, 0);
   } while (r < 0 && errno == EINTR);
   if (!wait) {
      return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
   }
   return TRUE;
}


AnvaraError
AnvaraPlatformPowerOnHook(AnvaraHandle)
{
   return ANVARA_OK;
}


AnvaraError
AnvaraPlatformVMCloseHook(AnvaraHandle)
{
   return ANVARA_OK;
}


AnvaraError
AnvaraPlatformAnswerMessage(AnvaraHandle, int32, int32, const char *,
                            const char *const *, int32 defaultChoice, Bool *answered,
                            int32 *answer)
{
   if (answered != nullptr) {
      *answered = TRUE;
   }
   if (answer != nullptr) {
      *answer = defaultChoice;
   }
   return ANVARA_OK;
}
