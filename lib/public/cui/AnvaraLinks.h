/* AnvaraLinks.h --
 *    What the core UI's models use of the management API: the adaptor of
 *    API errors to the models' failure handlers, and the holder of one
 *    API handle.
 */
#ifndef CUI_ANVARA_LINKS_H
#define CUI_ANVARA_LINKS_H

#include <sigc++/sigc++.h>

#include "anvaraHandle.h"
#include "anvaraxx/Error.h"
#include "cui/cui.h"

namespace anvara {

/* Holds one reference on an API handle, which the owner already had, and
 * releases it when destroyed (nothing for 0). */
class Handle {
public:
   explicit Handle(AnvaraHandle handle) : handle_(handle) {}
   virtual ~Handle();

   AnvaraHandle Get() const { return handle_; }

protected:
   AnvaraHandle handle_;

private:
   Handle(const Handle &) = delete;
   Handle &operator=(const Handle &) = delete;
};

} // namespace anvara

namespace cui {

/* A slot that hands an API error to onAbort (unless it is empty or
 * blocked): cancelled for code 14, and the error's text. */
sigc::slot<void, const anvara::Error &> AdaptAnvaraError(const AbortSlot &onAbort);

} // namespace cui

#endif
