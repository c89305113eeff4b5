/* mks.cpp --
 *    The console model. Declared for its callers; built later, each
 *    operation is a fatal stop until then.
 */
#include "cui/mks.h"
#include "vmPrivate.h"

namespace cui {

const char kMksSource[] = "apps/lib/cui/mks";

MKS::MKS(VMClient *, VM *)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

MKS::~MKS()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::GetWindowSize(unsigned &, unsigned &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::GetVirtualScreenSize(unsigned &, unsigned &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

int
MKS::GetGrabState()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetGrabState(int, const AbortSlot &, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetHookedKeys(const std::string &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetScaleWidth(int, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetScaleHeight(int, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetScaleFactor(double, const DoneSlot &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SetAttached(bool)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::Close()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnVMPowerStateChanged()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnPresentChanged()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnClientDisconnect(void *)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnWindowSizeChanged()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnVirtualScreenChanged()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnHookedKeyPressed()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnAttachDone()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnAttachError(const vmdb::Error &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::EndAttachOp()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::OnScaleError(bool, const Error &)
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

void
MKS::SendHookedKeys()
{
   CUI_NOT_IMPLEMENTED(kMksSource);
}

} // namespace cui
