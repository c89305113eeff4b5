/* StringReader.cpp --
 *    A reader over a text in memory.
 */
#include <string.h>

#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/StringRef.h"

namespace vma {
namespace IO {

// Serves Read calls from a text in memory, which it borrows and does not copy, so the text must
// outlive the reader. position runs from 0 to length and marks what has been read. Close drops the
// text and moves position to the end, so later reads report the end.
class StringReaderImpl : public virtual Reader {
public:
   StringReaderImpl(const char *text, int length)
      : text(text), length(length < 0 || text == nullptr ? 0 : length),
        position(0)
   {
   }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "StringReaderImpl", out);
   }

   const char *GetName() const override { return "<string>"; }

   int Read(void *buffer, int max) override
   {
      // -1 is the end; 0 is returned only when max is not positive while text is left.
      if (position == length) {
         return -1;
      }
      int n = length - position;
      if (max < n) {
         n = max;
      }
      if (n <= 0) {
         return 0;
      }
      memcpy(buffer, text + position, n);
      position += n;
      return n;
   }

   int Close() override
   {
      text = nullptr;
      position = length;
      return 0;
   }

private:
   const char *text;
   int length;
   int position;
};


Reader *
NewStringReader(const char *text, int length)
{
   return new StringReaderImpl(text, length);
}


Reader *
NewStringReader(const StringRef &text)
{
   return new StringReaderImpl(text.Chars(), text.Length());
}

} // namespace IO
} // namespace vma
