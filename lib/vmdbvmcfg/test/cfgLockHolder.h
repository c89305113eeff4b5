/* cfgLockHolder.h --
 *    Another process that holds a file's write lock for as long as the
 *    holder lives.
 */
#ifndef CFG_LOCK_HOLDER_H
#define CFG_LOCK_HOLDER_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fileLock.h"

struct CfgLockHolder {
   explicit CfgLockHolder(const std::string &file) {
      int ready[2];
      EXPECT_EQ(0, pipe(ready));
      pid = fork();
      if (pid == 0) {
         char ok = FileLock_Lock(file.c_str(), FALSE) > 0 ? 'y' : 'n';
         if (write(ready[1], &ok, 1) != 1) {
            _exit(1);
         }
         pause();
         _exit(0);
      }
      char ok = 0;
      EXPECT_EQ(1, read(ready[0], &ok, 1));
      EXPECT_EQ('y', ok);
      close(ready[0]);
      close(ready[1]);
   }
   ~CfgLockHolder() {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
   }
   pid_t pid;
};

#endif
