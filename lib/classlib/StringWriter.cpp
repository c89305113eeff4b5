/* StringWriter.cpp --
 *    A writer that collects its output in a growing buffer.
 */
#include <string.h>

#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/StringRef.h"

namespace vma {
namespace IO {

class StringWriterImpl : public virtual StringWriter {
public:
   explicit StringWriterImpl(int initialCapacity)
      : buffer(nullptr), capacity(initialCapacity < 0 ? 0 : initialCapacity),
        length(0)
   {
      buffer = new char[capacity > 0 ? capacity : 1];
   }

   ~StringWriterImpl() override { delete[] buffer; }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "StringWriterImpl", out);
   }

   const char *GetName() const override { return "<string>"; }

   int Write(const void *bytes, int count) override
   {
      if (count <= 0) {
         return 0;
      }
      if (buffer == nullptr) {
         /* The text was handed over: start again empty. */
         length = 0;
      }
      int newLength = length + count;
      if (newLength >= capacity || buffer == nullptr) {
         int newCapacity = (int)(newLength * 1.5) + 5;
         if (newCapacity < capacity) {
            newCapacity = capacity;
         }
         char *grown = new char[newCapacity];
         if (length > 0) {
            memcpy(grown, buffer, length);
         }
         delete[] buffer;
         buffer = grown;
         capacity = newCapacity;
      }
      memcpy(buffer + length, bytes, count);
      length = newLength;
      return count;
   }

   void Flush() override {}

   int Close() override
   {
      delete[] buffer;
      buffer = nullptr;
      capacity = 0;
      length = 0;
      return 0;
   }

   void GetString(int mode, StringRef &out) override
   {
      if (length == 0 || buffer == nullptr) {
         out.Clear();
         return;
      }
      buffer[length] = '\0';
      out.SetCopy(mode, buffer, length);
      if (mode == StringRef::OWNED) {
         buffer = nullptr;
      }
   }

   int GetLength() const override { return length; }

   char *Reset() override
   {
      if (buffer == nullptr) {
         buffer = new char[capacity > 0 ? capacity : 1];
      }
      length = 0;
      return buffer;
   }

private:
   char *buffer;
   int capacity;
   int length;
};


StringWriter *
NewStringWriter(int initialCapacity)
{
   return new StringWriterImpl(initialCapacity);
}

} // namespace IO
} // namespace vma
