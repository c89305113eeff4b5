/* fdIO.cpp --
 *    Timed waits, reads and writes on descriptors with poll(2) against the
 *    monotonic clock.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "fdIO.h"
#include "hostinfo.h"

namespace {

int64
NowMs(void)
{
   return (int64)(Hostinfo_GetMonotonicTimeUS() / 1000);
}


/* Milliseconds from now to deadline for poll, at least 0. */
int
TimeLeft(int64 deadline)
{
   int64 left = deadline - NowMs();

   if (left < 0) {
      return 0;
   }
   return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}


/* The deadline's remaining time, or -1 once it has passed. */
int
TimeoutFor(int64 deadline)
{
   int64 left = deadline - NowMs();

   if (left < 0) {
      return -1;
   }
   return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}


/* The time a pass of a whole read or write may wait, -1 to stop: the
 * first pass of a time-out that was not negative always runs. */
int
PassLeft(int64 deadline, int timeoutMs, bool first)
{
   int left = TimeoutFor(deadline);

   return left < 0 && first && timeoutMs >= 0 ? 0 : left;
}

} // namespace


Bool
FdIOWait(int fd, int timeoutMs, Bool write)
{
   int64 deadline = NowMs() + timeoutMs;
   struct pollfd p;
   int ret;

   /* Not against the clock read again: a zero time-out still polls once
    * when the millisecond turns in between. */
   if (timeoutMs < 0) {
      return FALSE;
   }
   p.fd = fd;
   p.events = write ? POLLOUT : POLLIN;
   for (;;) {
      p.revents = 0;
      ret = poll(&p, 1, TimeLeft(deadline));
      if (ret == 1) {
         break;
      }
      if (ret < 0 && errno != EINTR) {
         return FALSE;
      }
      if (NowMs() >= deadline) {
         return FALSE;
      }
   }

   if (p.revents & (POLLERR | POLLNVAL)) {
      return FALSE;
   }
   if (write) {
      return (p.revents & (POLLOUT | POLLHUP)) != 0;
   }
   return (p.revents & (POLLIN | POLLHUP)) != 0;
}


Bool
FdIO_WaitReadable(int fd, int timeoutMs)
{
   return FdIOWait(fd, timeoutMs, FALSE);
}


Bool
FdIO_WaitWritable(int fd, int timeoutMs)
{
   return FdIOWait(fd, timeoutMs, TRUE);
}


Bool
FdIO_ReadOnce(int fd, void *buf, size_t length, ssize_t *count, int timeoutMs)
{
   ssize_t n;

   *count = 0;
   if (!FdIOWait(fd, timeoutMs, FALSE)) {
      return FALSE;
   }
   n = read(fd, buf, length);
   *count = n;
   return n > 0;
}


Bool
FdIO_ReadFully(int fd, void *buf, size_t length, size_t *count, int timeoutMs)
{
   int64 deadline = NowMs() + timeoutMs;
   size_t done = 0;
   int left;

   *count = 0;
   while (done < length && (left = PassLeft(deadline, timeoutMs, done == 0)) >= 0) {
      ssize_t n;

      if (!FdIO_ReadOnce(fd, (char *)buf + done, length - done, &n, left)) {
         break;
      }
      done += (size_t)n;
   }
   *count = done;
   return done == length;
}


Bool
FdIO_WriteOnce(int fd, const void *buf, size_t length, ssize_t *count,
               int timeoutMs)
{
   ssize_t n;

   if (count != NULL) {
      *count = 0;
   }
   if (!FdIOWait(fd, timeoutMs, TRUE)) {
      return FALSE;
   }
   n = write(fd, buf, length);
   if (count != NULL) {
      *count = n > 0 ? n : 0;
   }
   return n > 0;
}


Bool
FdIO_WriteFully(int fd, const void *buf, size_t length, size_t *count,
                int timeoutMs)
{
   int64 deadline = NowMs() + timeoutMs;
   size_t done = 0;
   int left;

   while (done < length && (left = PassLeft(deadline, timeoutMs, done == 0)) >= 0) {
      ssize_t n;

      if (!FdIO_WriteOnce(fd, (const char *)buf + done, length - done, &n,
                          left)) {
         break;
      }
      done += (size_t)n;
   }
   if (count != NULL) {
      *count = done;
   }
   return done == length;
}


Bool
FdIO_SetNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);

   if (flags < 0) {
      return FALSE;
   }
   return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
