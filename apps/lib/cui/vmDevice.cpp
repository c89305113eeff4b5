/* vmDevice.cpp --
 *    The device base and its two mix-ins: the setter and modified rules
 *    every device class shares.
 */
#include "cui/vmDevice.h"

#include "cui/vmDeviceController.h"

namespace cui {
namespace vmdevice {

Device::Device(VMEditable *owner)
   : owner_(owner)
{
}

Device::~Device()
{
}


/* The most-derived class builds the Device part with the controller's
 * owner; the one named here is never used. */
ControlledDevice::ControlledDevice(Controller *controller)
   : Device(NULL), controller_(controller)
{
}

ControlledDevice::~ControlledDevice()
{
}

VMEditable *
ControlledDevice::OwnerOf(Controller *controller)
{
   return controller != NULL ? controller->GetOwner() : NULL;
}


RemovableDevice::RemovableDevice(VMEditable *owner)
   : Device(owner)
{
}

RemovableDevice::~RemovableDevice()
{
}

} // namespace vmdevice
} // namespace cui
