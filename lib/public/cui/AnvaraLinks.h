/* AnvaraLinks.h --
 *    What the core UI's models use of the management API: the adaptor of
 *    API errors to the models' failure handlers, and the holder of one
 *    API handle.
 */
#ifndef CUI_ANVARA_LINKS_H
#define CUI_ANVARA_LINKS_H

#include <string>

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
   /* Releases the handle held and holds handle (one reference of which
    * the caller hands over) instead. */
   void Adopt(AnvaraHandle handle);

protected:
   AnvaraHandle handle_;

private:
   Handle(const Handle &) = delete;
   Handle &operator=(const Handle &) = delete;
};

} // namespace anvara

namespace cui {

class VM;

/* A slot that hands an API error to onAbort (unless it is empty or
 * blocked): cancelled for code 14, and the error's text. */
sigc::slot<void, const anvara::Error &> AdaptAnvaraError(const AbortSlot &onAbort);

/* The team file the VM's metadata names, read through a fresh open of
 * the VM in the API; every failure is thrown as anvara::Error. */
std::string GetParentTeamPath(VM *vm);

} // namespace cui

#endif
