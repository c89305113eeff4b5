/* AnvaraLinks.cpp --
 *    The holder of an API handle and the adaptor of API errors.
 */
#include "cui/AnvaraLinks.h"

namespace anvara {

Handle::~Handle()
{
   AnvaraHandle_Release(handle_);
   /* A holder used after its end reads 0, which nothing accepts; the
    * store must not be optimised away. */
   *static_cast<volatile AnvaraHandle *>(&handle_) = 0;
}


void
Handle::Adopt(AnvaraHandle handle)
{
   /* The same handle again brings a reference of its own. */
   AnvaraHandle_Release(handle_);
   handle_ = handle;
}

} // namespace anvara


namespace cui {

namespace {

void
CallAnvaraAbort(const anvara::Error &e, AbortSlot onAbort)
{
   if (!onAbort.empty() && !onAbort.blocked()) {
      onAbort(e.GetCode() == ANVARA_ERROR_CANCELLED, e);
   }
}

} // namespace


sigc::slot<void, const anvara::Error &>
AdaptAnvaraError(const AbortSlot &onAbort)
{
   return sigc::bind(sigc::ptr_fun(&CallAnvaraAbort), onAbort);
}

} // namespace cui
