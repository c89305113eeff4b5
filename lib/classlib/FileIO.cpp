/* FileIO.cpp --
 *    Opening files and the standard streams as readers and writers, and
 *    the file utilities.
 */
#include "vma/FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "vma/Exceptions.h"
#include "vma/StandardReader.h"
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

/* Descriptors are close-on-exec so that launched programs do not inherit
 * our open files. */
int
OpenOrThrow(const char *path, int flags)
{
   int fd;
   do {
      fd = open(path, flags | O_CLOEXEC, 0666);
   } while (fd < 0 && errno == EINTR);
   if (fd < 0) {
      ThrowSystemError();
   }
   return fd;
}

} // namespace


Reader *
OpenFileReader(const char *path)
{
   int fd = OpenOrThrow(path, O_RDONLY);
   return new PosixReader(fd, path);
}


Writer *
OpenFileWriter(const char *path)
{
   int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC);
   return new PosixWriter(fd, path);
}


Writer *
OpenFileAppender(const char *path)
{
   int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_APPEND);
   return new PosixWriter(fd, path);
}


Writer *
OpenLogFile(const char *base, bool append)
{
   char *path = StrConcat(base, ".log");
   Writer *writer = nullptr;
   try {
      writer = append ? OpenFileAppender(path) : OpenFileWriter(path);
   } catch (...) {
      DeleteChars(path);
      throw;
   }
   DeleteChars(path);
   return writer;
}


Reader *
NewStandardReader()
{
   return new StandardReader();
}


Writer *
NewStandardWriter()
{
   return new StandardWriter();
}


int64_t
GetFileSize(const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      ThrowSystemError();
   }
   return (int64_t)st.st_size;
}


char *
GetRealPath(const char *path)
{
   static_assert(PATH_MAX <= 4096, "realpath needs at most 4096 bytes");
   char *resolved = NewZeroedChars(4096);
   if (realpath(path, resolved) == nullptr) {
      resolved[0] = '\0';
   }
   return resolved;
}


int
RenameFile(const char *from, const char *to)
{
   if (rename(from, to) != 0) {
      ThrowSystemError();
   }
   return 0;
}


int
RemoveFile(const char *path)
{
   if (remove(path) != 0) {
      ThrowSystemError();
   }
   return 0;
}

} // namespace IO
} // namespace vma
