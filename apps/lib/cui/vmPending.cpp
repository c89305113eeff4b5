/* vmPending.cpp --
 *    The operations of the VM model that are declared for their callers
 *    but not built yet: each is a fatal stop.
 */
#include "cui/vm.h"

#include "vmPrivate.h"

namespace cui {

void
VM::PowerOp(int, int, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
VM::IsSoftPowerOp(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::list<VM::User>
VM::GetConnectedUsers()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::ConfirmPowerOff(int, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::ConfirmConnectedUsers(int, int, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::DoPowerOp(int, int, bool, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::AskConfirm(Confirm *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::EndMovieThen(const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


std::vector<USBDeviceInfo>
VM::GetUSBDevices(unsigned int &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::ToggleUSBDevice(const std::string &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::DetachForeignPvnNics(std::vector<std::string> &, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
VM::FindRemoteDevicePath(const std::string &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::GetRemoteDevices(const RemoteDevicesSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnToggleUSBDeviceError(bool, const Error &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


void
VM::Delete(const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}


void
VM::CheckMissingFiles(const std::string &, bool, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::OnMissingFilesChecked(vmdbLayout::rpc::Cmd, const std::string &, bool, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
VM::BrowseForMissingFile(const std::string &, const std::string &, const std::string &, bool, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
VM::OnMissingFileBrowsed(DlgFileBrowser *, const std::string &, const std::string &, const std::string &, bool, const AbortSlot &, const DoneSlot &)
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
