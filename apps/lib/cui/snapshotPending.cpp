/* snapshotPending.cpp --
 *    The snapshot commands, declared for their callers but not built yet:
 *    each is a fatal stop.
 */
#include "cui/snapshotTree.h"
#include "vmPrivate.h"

namespace cui {

// Each body goes straight to CUI_NOT_IMPLEMENTED with kVmSource, so none of these members builds a
// command, reads the tree or calls a slot it was given.
void
SnapshotTree::BeginCreateSnapshot(const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

// The parameters are unnamed because no body reads them. Their types must still match the class
// declaration, since they decide which member is being defined.
void
SnapshotTree::CreateSnapshot(const std::string &, const std::string &, const AbortSlot &, const IntSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::CancelCreateSnapshot(const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::RevertToSnapshot(int, bool, bool, const AbortSlot &, const IntSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::Fork(unsigned, const AbortSlot &, const PathsSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

// The later steps of a command need definitions as much as its entry points do, because taking a
// member's address to bind it as a handler requires one at link time.
void
SnapshotTree::OnSnapshotCreated(vmdbLayout::rpc::Cmd, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::DoRevertToSnapshot(int, bool, const AbortSlot &, const IntSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::OnSnapshotReverted(vmdbLayout::rpc::Cmd, int, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::DoFork(const std::list<std::string> &, unsigned, const AbortSlot &, const PathsSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::OnForked(vmdbLayout::rpc::Cmd, const PathsSlot &, const std::list<std::string> &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

} // namespace cui
