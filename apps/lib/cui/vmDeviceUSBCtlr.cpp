/* vmDeviceUSBCtlr.cpp --
 *    The USB controller: whether new USB devices connect automatically.
 */
#include "cui/vmDeviceUSBCtlr.h"

#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

// Carries a single setting between the device and its node below the class path: Load passes the
// stored value through the setter, and Save writes the field back. The label is fixed and takes no
// number from the index.
USBCtlr::USBCtlr(VMEditable *owner)
   : Device(owner)
{
}

USBCtlr::~USBCtlr()
{
}

void
USBCtlr::UpdateLabel()
{
   SetName("USB Controller");
}

void
USBCtlr::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   SetAutoconnectDevices(Node(ctx, classPath + "autoconnectDevices/"));
}

void
USBCtlr::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath)
{
   ctx[classPath + "autoconnectDevices/"] = Value(autoconnect_);
}

int
USBCtlr::GetType() const
{
   return TYPE_USB_CTLR;
}

std::string
USBCtlr::GetClassKey() const
{
   return "usbCtlr";
}

} // namespace vmdevice
} // namespace cui
