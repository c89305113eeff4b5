/* BufferedWriter.cpp --
 *    A writer that collects bytes in a buffer before passing them on.
 */
#include <string.h>

#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/WriterImpl.h"

namespace vma {
namespace IO {

class BufferedWriter : public WriterImpl {
public:
   BufferedWriter(Writer *target, int capacity)
      : target(target), buffer(nullptr), capacity(capacity < 1 ? 1 : capacity),
        used(0)
   {
      buffer = new char[this->capacity];
   }

   /* Unflushed bytes are dropped: a destructor must not throw. */
   ~BufferedWriter() override
   {
      delete target;
      delete[] buffer;
   }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "BufferedWriter", out);
   }

   int Write(const void *bytes, int count) override
   {
      const char *src = (const char *)bytes;
      int room = capacity - used;

      if (count <= 0) {
         return 0;
      }
      if (count <= room) {
         memcpy(buffer + used, src, count);
         used += count;
         return count;
      }

      memcpy(buffer + used, src, room);
      used = capacity;
      target->Write(buffer, capacity);
      used = 0;
      int done = room;
      while (count - done > capacity) {
         memcpy(buffer, src + done, capacity);
         target->Write(buffer, capacity);
         done += capacity;
      }
      memcpy(buffer, src + done, count - done);
      used = count - done;
      return count;
   }

   void Flush() override
   {
      if (used > 0) {
         target->Write(buffer, used);
      }
      used = 0;
      target->Flush();
   }

   int Close() override
   {
      Flush();
      return target->Close();
   }

private:
   Writer *target;
   char *buffer;
   int capacity;
   int used;
};


Writer *
NewBufferedWriter(Writer *target, int capacity)
{
   return new BufferedWriter(target, capacity);
}

} // namespace IO
} // namespace vma
