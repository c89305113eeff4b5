/* PosixReader.cpp --
 *    Readers on POSIX descriptors: files and standard input.
 */
#include "vma/PosixReader.h"

#include <errno.h>
#include <unistd.h>

#include "vma/Exceptions.h"
#include "vma/StandardReader.h"
#include "vma/Util.h"

namespace vma {
namespace IO {

namespace {

// Reads from a POSIX descriptor and throws an IOException with the system's error text on failure.
// StandardReader uses the same reading on descriptor 0, but its Close leaves that open.
[[noreturn]] void
ThrowSystemError()
{
   StringRef text;
   GetErrorText(text);
   throw new IOException(text);
}

} // namespace


PosixReader::PosixReader(int fd, const char *path)
   : fd(fd)
{
   name.Set(StringRef::COPY, path, StrLen(path));
}


PosixReader::PosixReader(int fd, const char *literal, BorrowName)
   : fd(fd)
{
   name.Set(StringRef::BORROWED, literal, StrLen(literal));
}


PosixReader::~PosixReader()
{
}


int
PosixReader::Read(void *buffer, int max)
{
   if (max <= 0) {
      return 0;
   }
   ssize_t n;
   // A signal can interrupt read before any data arrives; that is retried, not reported.
   do {
      n = read(fd, buffer, (size_t)max);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      ThrowSystemError();
   }
   // End of input becomes -1, as 0 is the answer to a max of 0 or less.
   return n == 0 ? -1 : (int)n;
}


int
PosixReader::Close()
{
   if (close(fd) != 0) {
      ThrowSystemError();
   }
   // A later Read then fails instead of using a descriptor number the system may have reused.
   fd = -1;
   return 0;
}


StandardReader::StandardReader()
   : PosixReader(0, "<input>", BorrowName())
{
}


int
StandardReader::Close()
{
   return 0;
}

} // namespace IO
} // namespace vma
