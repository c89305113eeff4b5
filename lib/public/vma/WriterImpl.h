/* vma/WriterImpl.h --
 *    The named base of the class library's writers.
 */
#ifndef VMA_WRITERIMPL_H
#define VMA_WRITERIMPL_H

#include "vma/StringRef.h"
#include "vma/Writer.h"

namespace vma {
namespace IO {

/* Holds the name (null until a subclass sets one); Flush does nothing;
 * Write and Close stay for the subclass. */
class WriterImpl : public virtual Writer {
public:
   WriterImpl();
   ~WriterImpl() override;

   void ToString(StringRef &out) const override;   /* "WriterImpl@..." */
   const char *GetName() const override;
   void Flush() override;

protected:
   StringRef name;
};

} // namespace IO
} // namespace vma

#endif
