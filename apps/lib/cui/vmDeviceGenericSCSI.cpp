/* vmDeviceGenericSCSI.cpp --
 *    The generic SCSI device: the host device below subclass/passthru/.
 */
#include "cui/vmDeviceGenericSCSI.h"

#include "cui/vmDeviceController.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Carries one setting, the host device, between the configuration tree and the object; on a save
// it also records the subclass and the controller's index. Controller::CreateDevice picks this
// class by that subclass, and Controller::AcceptsNode finds the device again by that index, so
// both must be written for a later load to restore it.
GenericSCSI::GenericSCSI(Controller *controller)
   : Device(OwnerOf(controller)), ControlledDevice(controller), RemovableDevice(OwnerOf(controller))
{
}

GenericSCSI::~GenericSCSI()
{
}

void
GenericSCSI::UpdateLabel()
{
   SetName("Generic SCSI");
}

void
GenericSCSI::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   SetHostDevice(Node(ctx, classPath + "subclass/passthru/hostdev/"));
}

void
GenericSCSI::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   ctx[classPath + "ctlrIx/"] = Value(GetController()->GetIndex());
   ctx[classPath + "subclass/"] = Value(GetClassKey());
   ctx[classPath + "subclass/passthru/hostdev/"] = Value(hostDevice_);
}

int
GenericSCSI::GetType() const
{
   return TYPE_SCSI_DEVICE;
}

std::string
GenericSCSI::GetClassKey() const
{
   return "passthru";
}

} // namespace vmdevice
} // namespace cui
