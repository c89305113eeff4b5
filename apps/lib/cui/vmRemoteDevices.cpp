/* vmRemoteDevices.cpp --
 *    The removable devices the VM process reports as connected remotely,
 *    with their connection state, taken from a fresh editable copy of
 *    the configuration that lives for one call.
 */
#include "cui/vm.h"

#include <list>

#include "cui/vmDevice.h"
#include "cui/vmEditableVM.h"
#include "log.h"

namespace cui {

void
VM::GetRemoteDevices(const RemoteDevicesSlot &consumer)
{
   VMEditableVM cfg(this);
   cfg.Load();
   std::list<vmdevice::RemovableDevice *> devices;
   for (vmdb::ChildIterator it = ctx_["vmx/remDev/#/"].Iterate(); it.IsValid(); it.Next()) {
      const std::string elem = it.GetPath();
      const std::string key = ctx_[elem + "key/"];
      vmdevice::RemovableDevice *device =
         dynamic_cast<vmdevice::RemovableDevice *>(cfg.FindDevice(key));
      if (device == NULL) {
         /* The VM process may know a device the configuration lost. */
         Log("cui::VM::GetRemoteDevices: no removable device %s\n", key.c_str());
         continue;
      }
      device->SetConnected(ctx_[elem + "connectState/val/"] == "connected");
      devices.push_back(device);
   }
   if (!consumer.empty()) {
      consumer(devices);
   }
}

} // namespace cui
