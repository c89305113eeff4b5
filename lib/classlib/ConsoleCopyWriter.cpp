/* ConsoleCopyWriter.cpp --
 *    A writer that copies everything it writes to the console.
 */
#include "vma/Convert.h"
#include "vma/IOLib.h"
#include "vma/WriterImpl.h"

namespace vma {
namespace IO {

class ConsoleCopyWriter : public WriterImpl {
public:
   explicit ConsoleCopyWriter(Writer *target) : target(target) {}
   ~ConsoleCopyWriter() override { delete target; }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "ConsoleCopyWriter", out);
   }

   int Write(const void *bytes, int count) override
   {
      int result = target->Write(bytes, count);
      Writer *console = GetConsoleWriter();
      return console != nullptr ? console->Write(bytes, count) : result;
   }

   void Flush() override
   {
      target->Flush();
      Writer *console = GetConsoleWriter();
      if (console != nullptr) {
         console->Flush();
      }
   }

   /* The console stays open. */
   int Close() override { return target->Close(); }

private:
   Writer *target;
};


Writer *
NewConsoleCopyWriter(Writer *target)
{
   return new ConsoleCopyWriter(target);
}

} // namespace IO
} // namespace vma
