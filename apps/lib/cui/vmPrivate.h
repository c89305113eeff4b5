/* vmPrivate.h --
 *    What the VM model's source files share: the source names of their
 *    fatal stops, and the stop for a value no case handles.
 */
#ifndef CUI_VM_PRIVATE_H
#define CUI_VM_PRIVATE_H

#include <string>
#include <utility>
#include <vector>

#include "cui/cui.h"
#include "panic.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

namespace cui {

extern const char kVmSource[];     /* "apps/lib/cui/vm" */
extern const char kMksSource[];    /* "apps/lib/cui/mks" */
extern const char kMovieSource[];  /* "apps/lib/cui/movie" */

/* Settings of one change: (path inside the configuration state, value). */
typedef std::vector<std::pair<std::string, std::string> > CfgInputs;

/* One setCfgState command on the VM at vmPath with inputs in their order
 * and the generation read now through ctx last. Never throws: a failure
 * while it is built goes to onAbort (not cancelled). */
void SendCfgState(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &vmPath,
                  const CfgInputs &inputs, const AbortSlot &onAbort,
                  const sigc::slot<void> &onDone);

/* The type number (Snapshot::TYPE_*) of a snapshot's power-state text. */
int SnapshotTypeOf(const std::string &text);

/* A new element of the command's input array (such as "list/#/"),
 * relative to its in/ and ending in "/". */
std::string NewCmdElement(const vmdbLayout::rpc::Cmd &cmd, const std::string &array);

} // namespace cui

/* A value outside every case handled (an operation or type number no
 * caller may pass): a fatal stop naming the source and line. */
#define CUI_NOT_IMPLEMENTED(source) Panic("NOT_IMPLEMENTED %s:%d\n", (source), __LINE__)

#endif
