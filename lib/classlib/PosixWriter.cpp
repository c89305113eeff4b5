/* PosixWriter.cpp --
 *    Writers on POSIX descriptors: files and standard output.
 */
#include "vma/PosixWriter.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "vma/Exceptions.h"
#include "vma/StandardWriter.h"
#include "vma/Util.h"

namespace vma {
namespace IO {

namespace {

[[noreturn]] void
ThrowSystemError()
{
   StringRef text;
   GetErrorText(text);
   throw new IOException(text);
}

} // namespace


PosixWriter::PosixWriter(int fd, const char *path)
   : fd(fd)
{
   name.Set(StringRef::COPY, path, StrLen(path));
}


PosixWriter::PosixWriter(int fd, const char *literal, BorrowName)
   : fd(fd)
{
   name.Set(StringRef::BORROWED, literal, StrLen(literal));
}


PosixWriter::~PosixWriter()
{
}


/* A short write must not cut a saved file short: go on until every byte
 * is taken. A non-blocking descriptor that is full is waited for. */
int
PosixWriter::Write(const void *bytes, int count)
{
   const char *p = (const char *)bytes;
   int done = 0;

   while (done < count) {
      ssize_t n = write(fd, p + done, (size_t)(count - done));
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd pfd = { fd, POLLOUT, 0 };
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) {
               continue;
            }
         }
         ThrowSystemError();
      }
      if (n == 0) {
         errno = EIO;
         ThrowSystemError();
      }
      done += (int)n;
   }
   return done;
}


int
PosixWriter::Close()
{
   if (close(fd) != 0) {
      ThrowSystemError();
   }
   fd = -1;
   return 0;
}


StandardWriter::StandardWriter()
   : PosixWriter(1, "<output>", BorrowName())
{
}


int
StandardWriter::Close()
{
   return 0;
}

} // namespace IO
} // namespace vma
