/* snapshotTree.cpp --
 *    The snapshot tree of a VM. For now a shell that the VM makes and
 *    deletes; every other operation is a fatal stop until it is built.
 */
#include "cui/snapshotTree.h"
#include "vmPrivate.h"

namespace cui {

std::string
TrimWhitespace(const std::string &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


SnapshotTree::SnapshotTree(VM *vm)
   : vm_(vm), support_(2), current_(NULL), root_(NULL), currentState_(NULL)
{
}


SnapshotTree::~SnapshotTree()
{
}


SnapshotTree::FlatIterator::FlatIterator(SnapshotTree *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::FlatIterator::FlatIterator(const FlatIterator &other) : sigc::trackable(other)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::FlatIterator::IsValid() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::FlatIterator::operator*() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::FlatIterator &
SnapshotTree::FlatIterator::operator++()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::FlatIterator
SnapshotTree::FlatIterator::operator++(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::FlatIterator::Invalidate()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::MRUIterator::MRUIterator(SnapshotTree *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::MRUIterator::IsValid() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
SnapshotTree::MRUIterator::GetUID()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
SnapshotTree::MRUIterator::GetPath()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::MRUIterator &
SnapshotTree::MRUIterator::operator++()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::MRUIterator
SnapshotTree::MRUIterator::operator++(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::FindByUID(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::FindByPath(const std::string &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::GetCurrent()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::GetRoot()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
SnapshotTree::GetCurrentState()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

unsigned
SnapshotTree::GetCount()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::IsSupported()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::FlatIterator
SnapshotTree::GetFlat()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

SnapshotTree::MRUIterator
SnapshotTree::GetMRU()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
SnapshotTree::GetMRUMaxItems()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::IsEnabled()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::CanDo(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
SnapshotTree::CheckName(const std::string &, std::string *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
SnapshotTree::CheckDescription(const std::string &, std::string *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
SnapshotTree::GetNewSnapshotName()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
SnapshotTree::GetManagerGeometry(Rect *, int *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::SetManagerGeometry(const Rect &, int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

AbortSlot
SnapshotTree::WrapErrorHandler(const std::string &, const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::OnCommandError(bool, const Error &, const std::string &, const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::BeginCreateSnapshot(const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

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

void
SnapshotTree::DeleteSnapshots(const std::list<int> &, bool, bool, const AbortSlot &, const DoneSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::DeleteSnapshot(int, bool, bool, const AbortSlot &, const DoneSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::RemoveSnapshots(const std::list<int> &, bool, const AbortSlot &, const DoneSlot &, const IntSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::Consolidate(bool, const AbortSlot &, const DoneSlot &, const IntSlot &, bool)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::SetSnapshotInfo(int, const std::string &, const std::string &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::GetScreenshot(int, const AbortSlot &, const BytesSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::SetMRU(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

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

void
SnapshotTree::OnConsolidated(bool, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
SnapshotTree::OnScreenshotDone(vmdbLayout::rpc::Cmd, const BytesSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

} // namespace cui
