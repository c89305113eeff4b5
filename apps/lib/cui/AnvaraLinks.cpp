/* AnvaraLinks.cpp --
 *    The holder of an API handle and the adaptor of API errors.
 */
#include "cui/AnvaraLinks.h"

namespace anvara {

Handle::~Handle()
{
   AnvaraHandle_Release(handle_);
   handle_ = 0;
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
