/* vmPending.cpp --
 *    The operations of the VM model that are declared for their callers
 *    but not built yet: each is a fatal stop.
 */
#include "cui/vm.h"

#include "vmPrivate.h"

namespace cui {

std::string
VM::GetErrorText(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::vector<std::string>
VM::GetCloneOf()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
VM::CanClone(int, int, int *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::Clone(int, int, const std::string &, const std::string &, const AbortSlot &, const DoneSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::DoClone(int, int, const std::string &, const std::string &, const AbortSlot &, const DoneSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnCloneSnapshotTaken(int, int, const std::string &, const std::string &, const AbortSlot &, const DoneSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnCloneError(bool, const Error &, const AbortSlot &, int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

} // namespace cui
