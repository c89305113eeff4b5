/* vma/Reader.h --
 *    The class library's byte input interface.
 */
#ifndef VMA_READER_H
#define VMA_READER_H

#include "vma/Interface.h"

namespace vma {
namespace IO {

class Reader : public virtual Interface {
public:
   /* The reader's name, or null when it has none. */
   virtual const char *GetName() const = 0;
   /*
    * Stores up to max bytes. Returns the count stored (at least 1), -1 at
    * the end of the input, 0 only when nothing is available yet. Failures
    * throw IOException*.
    */
   virtual int Read(void *buffer, int max) = 0;
   /* Releases the source; returns 0. Failures throw IOException*. */
   virtual int Close() = 0;
};

} // namespace IO
} // namespace vma

#endif
