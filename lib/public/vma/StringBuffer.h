/* vma/StringBuffer.h --
 *    The interface through which scanners append characters to a text.
 */
#ifndef VMA_STRINGBUFFER_H
#define VMA_STRINGBUFFER_H

namespace vma {

class StringRef;

namespace StringLib {

class StringBuffer {
public:
   virtual ~StringBuffer() {}
   /* Assigns the object's identity text to out. */
   virtual void ToString(StringRef &out) const = 0;
   /* Appends one character. */
   virtual void AppendChar(char c) = 0;
};

} // namespace StringLib
} // namespace vma

#endif
