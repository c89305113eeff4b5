/* vma/StringWriter.h --
 *    A writer that collects its output in memory.
 */
#ifndef VMA_STRINGWRITER_H
#define VMA_STRINGWRITER_H

#include "vma/Writer.h"

namespace vma {

class StringRef;

namespace IO {

class StringWriter : public virtual Writer {
public:
   /*
    * Assigns the collected text to out: COPY copies it, BORROWED lends the
    * writer's buffer (valid until the next write), OWNED hands the buffer
    * over (the writer must be Reset before it is written again). Nothing
    * collected gives the empty reference.
    */
   virtual void GetString(int mode, StringRef &out) = 0;
   /* Number of bytes collected. */
   virtual int GetLength() const = 0;
   /* Empties the writer (allocating a buffer of the current capacity when
    * it has none) and returns its buffer, which the writer keeps. */
   virtual char *Reset() = 0;
};

} // namespace IO
} // namespace vma

#endif
