/* vmPending.cpp --
 *    The operations of the VM model that are declared for their callers
 *    but not built yet: each is a fatal stop.
 */
#include "cui/vm.h"

#include "vmPrivate.h"

namespace cui {

void
VM::GetRemoteDevices(const RemoteDevicesSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


void
VM::Delete(const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


void
VM::CheckForProblems(const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::AskMissingTeam(const std::string &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
VM::OnMissingTeamAnswer(DlgQuestion *, const std::string &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
VM::OnTeamBrowsed(DlgFileBrowser *, const std::string &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnRepairFailure(bool, const Error &, const std::string &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnHvxfFixFailure(bool, const Error &, const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

} // namespace cui
