/* vma/PosixReader.h --
 *    A reader on a POSIX file descriptor: one read per call.
 */
#ifndef VMA_POSIXREADER_H
#define VMA_POSIXREADER_H

#include "vma/ReaderImpl.h"

namespace vma {
namespace IO {

class PosixReader : public ReaderImpl {
public:
   /* Reads descriptor fd; name is copied. */
   PosixReader(int fd, const char *name);
   /* Releases the name only; the descriptor stays open. */
   ~PosixReader() override;

   /* One read: the count, or -1 at end of file. */
   int Read(void *buffer, int max) override;
   /* Closes the descriptor (it becomes -1); a failure leaves it as it was
    * and throws. */
   int Close() override;

   int GetDescriptor() const { return fd; }

protected:
   struct BorrowName {};
   /* For subclasses with a literal name (borrowed). */
   PosixReader(int fd, const char *name, BorrowName);

   int fd;
};

} // namespace IO
} // namespace vma

#endif
