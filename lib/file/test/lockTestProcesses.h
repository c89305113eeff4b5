/* lockTestProcesses.h --
 *    Processes the lock tests name as holders: one that has ended, one
 *    that lives as long as its object.
 */
#ifndef LOCK_TEST_PROCESSES_H
#define LOCK_TEST_PROCESSES_H

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace locktest {

/* The pid of a process that has ended and been reaped. */
inline pid_t
DeadPid()
{
   pid_t pid = fork();
   if (pid == 0) {
      _exit(0);
   }
   waitpid(pid, NULL, 0);
   return pid;
}

/* A process that lives until the object goes. */
class LiveProcess {
public:
   LiveProcess() {
      if (pipe(fds_) != 0) {
         abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
         close(fds_[1]);
         char c;
         while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
         }
         _exit(0);
      }
      close(fds_[0]);
   }
   ~LiveProcess() {
      close(fds_[1]);
      waitpid(pid_, NULL, 0);
   }
   pid_t pid() const { return pid_; }
private:
   int fds_[2];
   pid_t pid_;
};

} // namespace locktest

#endif
