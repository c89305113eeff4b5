/* hostInt.h --
 *    What the files of the host model share.
 */
#ifndef CUI_HOSTINT_H
#define CUI_HOSTINT_H

#include <functional>
#include <string>

#include "cui/cui.h"
#include "vmdbLayout/rpc.h"

namespace cui {

/* The source the host model's fatal stops name. */
extern const char kHostSource[];

/* The error of a guest key that no guest holds. */
Error UnknownGuestKey(const std::string &key);

/* A result reader's two steps: read runs guarded, its failure going to
 * onAbort (cancelled false); only then deliver, whose failure is only
 * logged (the caller has had its answer). where: a static text. */
void DeliverReply(const char *where, const AbortSlot &onAbort,
                  const std::function<void()> &read, const std::function<void()> &deliver);

/* The command's error signal to onAbort through AdaptVmdbError, guarded. */
void ConnectAbort(vmdbLayout::rpc::Cmd &cmd, const char *where, const AbortSlot &onAbort);

/* The done signal of a command without results to onDone, guarded and
 * not bound to the host. */
void ConnectDone(vmdbLayout::rpc::Cmd &cmd, const char *where, const sigc::slot<void> &onDone);

} // namespace cui

#endif
