/* vma/Writer.h --
 *    The class library's byte output interface.
 */
#ifndef VMA_WRITER_H
#define VMA_WRITER_H

#include "vma/Interface.h"

namespace vma {
namespace IO {

class Writer : public virtual Interface {
public:
   /* The writer's name, or null when it has none. */
   virtual const char *GetName() const = 0;
   /* Takes all count bytes. Returns the count the sink reported.
    * Failures throw IOException*. */
   virtual int Write(const void *bytes, int count) = 0;
   /* Pushes buffered bytes on. */
   virtual void Flush() = 0;
   /* Releases the sink; returns 0. Failures throw IOException*. */
   virtual int Close() = 0;
};

} // namespace IO
} // namespace vma

#endif
