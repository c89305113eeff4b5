/* ReaderImpl.cpp --
 *    The named base of readers.
 */
#include "vma/ReaderImpl.h"

#include "vma/Convert.h"

namespace vma {
namespace IO {

ReaderImpl::ReaderImpl()
   : name(StringRef::BORROWED, nullptr, 0)
{
}


ReaderImpl::~ReaderImpl()
{
}


void
ReaderImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "ReaderImpl", out);
}


const char *
ReaderImpl::GetName() const
{
   return name.Chars();
}

} // namespace IO
} // namespace vma
