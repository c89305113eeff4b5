/* vma/ReaderImpl.h --
 *    The named base of the class library's readers.
 */
#ifndef VMA_READERIMPL_H
#define VMA_READERIMPL_H

#include "vma/Reader.h"
#include "vma/StringRef.h"

namespace vma {
namespace IO {

/* Holds the name (set to nothing at first, so GetName returns null);
 * Read and Close stay for the subclass. */
class ReaderImpl : public virtual Reader {
public:
   ReaderImpl();
   ~ReaderImpl() override;

   void ToString(StringRef &out) const override;   /* "ReaderImpl@..." */
   const char *GetName() const override;

protected:
   StringRef name;
};

} // namespace IO
} // namespace vma

#endif
