/* sslWrite.h --
 *    A write to a descriptor that never raises SIGPIPE: a peer that went
 *    away is an EPIPE error for the caller, not the end of the process.
 */
#ifndef SSL_WRITE_H
#define SSL_WRITE_H

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

static inline ssize_t
SSLWriteNoSignal(int fd, const void *buf, size_t len)
{
   ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
   if (n < 0 && errno == ENOTSOCK) {
      /* A pipe or a file: only an ignored SIGPIPE helps there. */
      n = write(fd, buf, len);
   }
   return n;
}

#endif
