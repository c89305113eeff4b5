/* vmPrivate.h --
 *    What the VM model's source files share: the source names of their
 *    fatal stops, and the stop of an operation not built yet.
 */
#ifndef CUI_VM_PRIVATE_H
#define CUI_VM_PRIVATE_H

#include "panic.h"

namespace cui {

extern const char kVmSource[];     /* "apps/lib/cui/vm" */
extern const char kMksSource[];    /* "apps/lib/cui/mks" */
extern const char kMovieSource[];  /* "apps/lib/cui/movie" */

} // namespace cui

#define CUI_NOT_IMPLEMENTED(source) Panic("NOT_IMPLEMENTED %s:%d\n", (source), __LINE__)

#endif
