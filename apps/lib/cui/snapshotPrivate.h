/* snapshotPrivate.h --
 *    What the snapshot commands share: the command on the VM's "cmd/##/"
 *    and the caller's handlers connected to it.
 */
#ifndef CUI_SNAPSHOT_PRIVATE_H
#define CUI_SNAPSHOT_PRIVATE_H

#include <string>

#include "cui/Guarded.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

/* Throws vmdb::Error. */
inline vmdbLayout::rpc::Cmd
NewVmCmd(VM *vm, const char *op)
{
   return GetRpcMgr()->NewCmd(vm->GetPath() + "cmd/##/", op);
}

/*
 * The caller's handlers of a snapshot command. Only the tree's own steps
 * go with the tree; what the caller connected to a command sent runs
 * when it ends, as the command manager keeps the command until then.
 */

/* Errors logged under label, then passed on. */
inline sigc::slot<void, const vmdb::Error &>
CmdErrorSlot(const char *label, const AbortSlot &onAbort)
{
   return AdaptVmdbError(SnapshotTree::WrapErrorHandler(label, onAbort));
}


/* Done without the command; a throwing slot is logged under where. */
inline sigc::slot<void, vmdbLayout::rpc::Cmd>
CmdDoneSlot(const char *where, const SnapshotTree::DoneSlot &onDone)
{
   return sigc::hide(Guarded(where, onDone));
}


/* The percentage only. */
inline sigc::slot<void, vmdbLayout::rpc::Cmd, int>
CmdProgressSlot(const SnapshotTree::IntSlot &onProgress)
{
   return sigc::hide<0>(onProgress);
}


/*
 * A command that could not even be built fails as a command does: the
 * caller hears of it through the same wrapper.
 */
inline void
BuildFailed(const char *label, const vmdb::Error &e, const AbortSlot &onAbort)
{
   RunGuarded("cui::SnapshotTree", [&] {
      AdaptVmdbError(SnapshotTree::WrapErrorHandler(label, onAbort))(e);
   });
}

} // namespace cui

#endif
