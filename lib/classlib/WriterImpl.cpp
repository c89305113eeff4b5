/* WriterImpl.cpp --
 *    The named base of writers.
 */
#include "vma/WriterImpl.h"

#include "vma/Convert.h"

namespace vma {
namespace IO {

WriterImpl::WriterImpl()
   : name(StringRef::BORROWED, nullptr, 0)
{
}


WriterImpl::~WriterImpl()
{
}


void
WriterImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "WriterImpl", out);
}


const char *
WriterImpl::GetName() const
{
   return name.Chars();
}


void
WriterImpl::Flush()
{
}

} // namespace IO
} // namespace vma
