/* vma/PosixWriter.h --
 *    A writer on a POSIX file descriptor; nothing is buffered.
 */
#ifndef VMA_POSIXWRITER_H
#define VMA_POSIXWRITER_H

#include "vma/WriterImpl.h"

namespace vma {
namespace IO {

class PosixWriter : public WriterImpl {
public:
   /* Writes descriptor fd; name is copied. */
   PosixWriter(int fd, const char *name);
   /* Releases the name only; the descriptor stays open. */
   ~PosixWriter() override;

   /* Writes all count bytes (retrying short writes); returns count. */
   int Write(const void *bytes, int count) override;
   /* Closes the descriptor (it becomes -1); a failure leaves it as it was
    * and throws. */
   int Close() override;

   int GetDescriptor() const { return fd; }

protected:
   struct BorrowName {};
   PosixWriter(int fd, const char *name, BorrowName);

   int fd;
};

} // namespace IO
} // namespace vma

#endif
