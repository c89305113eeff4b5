/* stopAtWrite.cpp --
 *    The counting wrappers behind StopAtWrite_Run.
 */
#include "stopAtWrite.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

// Zero or less turns counting off. The parent keeps 0 and each child sets its own copy after the
// fork, so calls the test itself makes pass the wrappers uncounted.
std::atomic<long> stopAt{0};
std::atomic<long> seen{0};
std::atomic<bool> pauseOnly{false};

void
Count()
{
   // fetch_add returns the old count, so with stopAt 3 the third call sees 2 + 1 >= 3 and stops
   // before it has any effect. With >= rather than ==, another thread that arrives with a later
   // number stops as well.
   if (stopAt.load() > 0 && seen.fetch_add(1) + 1 >= stopAt.load()) {
      if (pauseOnly.load()) {
         // Cleared before the stop, since the resumed child has to run the rest of the operation;
         // with stopAt still set, its next counted call would stop it again.
         stopAt = 0;
         raise(SIGSTOP);
         return;
      }
      kill(getpid(), SIGKILL);
      // Keeps this thread from going on into the real call while the signal is still on its way.
      pause();
   }
}

} // namespace


extern "C" {

// The linker's wrap option turns references to write into __wrap_write and resolves __real_write
// to the library's own function. C linkage keeps the names in the form the linker looks for.
ssize_t __real_write(int fd, const void *buf, size_t n);
ssize_t __real_writev(int fd, const struct iovec *v, int n);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t at);
ssize_t __real_pwritev(int fd, const struct iovec *v, int n, off_t at);
size_t __real_fwrite(const void *buf, size_t size, size_t n, FILE *f);
int __real_ftruncate(int fd, off_t length);
int __real_rename(const char *from, const char *to);
int __real_unlink(const char *path);
int __real_unlinkat(int dir, const char *path, int flags);
int __real_link(const char *from, const char *to);
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);
int __real_open(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
FILE *__real_fopen(const char *path, const char *mode);

ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
   Count();
   return __real_write(fd, buf, n);
}

ssize_t __wrap_writev(int fd, const struct iovec *v, int n)
{
   Count();
   return __real_writev(fd, v, n);
}

ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t at)
{
   Count();
   return __real_pwrite(fd, buf, n, at);
}

ssize_t __wrap_pwritev(int fd, const struct iovec *v, int n, off_t at)
{
   Count();
   return __real_pwritev(fd, v, n, at);
}

size_t __wrap_fwrite(const void *buf, size_t size, size_t n, FILE *f)
{
   // Counts the call, not the flush: bytes taken earlier may still sit in the stream's buffer, and
   // a kill loses them.
   Count();
   return __real_fwrite(buf, size, n, f);
}

int __wrap_ftruncate(int fd, off_t length)
{
   Count();
   return __real_ftruncate(fd, length);
}

int __wrap_rename(const char *from, const char *to)
{
   Count();
   return __real_rename(from, to);
}

int __wrap_unlink(const char *path)
{
   Count();
   return __real_unlink(path);
}

int __wrap_unlinkat(int dir, const char *path, int flags)
{
   Count();
   return __real_unlinkat(dir, path, flags);
}

int __wrap_link(const char *from, const char *to)
{
   Count();
   return __real_link(from, to);
}

int __wrap_mkdir(const char *path, mode_t mode)
{
   Count();
   return __real_mkdir(path, mode);
}

int __wrap_rmdir(const char *path)
{
   Count();
   return __real_rmdir(path);
}

int __wrap_open(const char *path, int flags, ...)
{
   mode_t mode = 0;
   // The mode argument is passed only with these flags, so va_arg must not run without them.
   // O_TMPFILE contains the O_DIRECTORY bit, hence the comparison with the whole mask.
   if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
      va_list ap;
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   // Judged by the flags alone: O_CREAT counts even when the file is already there, a plain
   // O_WRONLY does not.
   if ((flags & (O_CREAT | O_TRUNC)) != 0) {
      Count();
   }
   return __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
   mode_t mode = 0;
   if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
      va_list ap;
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   if ((flags & (O_CREAT | O_TRUNC)) != 0) {
      Count();
   }
   return __real_openat(dir, path, flags, mode);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
   if (strpbrk(mode, "wa+") != NULL) {
      Count();
   }
   return __real_fopen(path, mode);
}

} // extern "C"


StopAtWriteResult
StopAtWrite_Run(long n, const std::function<bool()> &op)
{
   pid_t pid = fork();
   if (pid == 0) {
      seen = 0;
      stopAt = n;
      bool ok = op();
      stopAt = 0;
      // _exit skips exit handlers and stdio flushing, so buffers inherited from the parent are not
      // written twice.
      _exit(ok ? 0 : 1);
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid) {
      return FAILED_AT_END;
   }
   if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      return STOPPED_AT_WRITE;
   }
   return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RAN_TO_END
                                                         : FAILED_AT_END;
}


long
StopAtWrite_Count(const std::function<bool()> &op)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      seen = 0;
      // High enough never to be reached, yet above zero, so Count keeps counting.
      stopAt = LONG_MAX;
      bool ok = op();
      stopAt = 0;
      long n = ok ? seen.load() : -1;
      // The count goes through the pipe because an exit status keeps only 8 bits. __real_write
      // leaves the wrapper out of it.
      _exit(__real_write(fds[1], &n, sizeof n) == (ssize_t)sizeof n ? 0 : 1);
   }
   // Without this close the read below would never see end of file if the child died before
   // writing.
   close(fds[1]);
   long n = -1;
   if (pid < 0 || read(fds[0], &n, sizeof n) != (ssize_t)sizeof n) {
      n = -1;
   }
   close(fds[0]);
   int status = 0;
   if (pid > 0) {
      waitpid(pid, &status, 0);
   }
   return n;
}


pid_t
StopAtWrite_Pause(long n, const std::function<bool()> &op)
{
   pid_t pid = fork();
   if (pid == 0) {
      seen = 0;
      pauseOnly = true;
      stopAt = n;
      bool ok = op();
      stopAt = 0;
      _exit(ok ? 0 : 1);
   }
   int status = 0;
   // WUNTRACED makes waitpid return for a stopped child too. A child that ended instead is reaped
   // by this same call.
   if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid) {
      return -1;
   }
   if (!WIFSTOPPED(status)) {
      return -1;   /* ended before call n */
   }
   return pid;
}


StopAtWriteResult
StopAtWrite_Resume(pid_t pid)
{
   int status = 0;
   // Reaps the child, so a pid from StopAtWrite_Pause can be resumed once only.
   if (kill(pid, SIGCONT) != 0 || waitpid(pid, &status, 0) != pid) {
      return FAILED_AT_END;
   }
   return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RAN_TO_END
                                                         : FAILED_AT_END;
}
