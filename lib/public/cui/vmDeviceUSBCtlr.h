/* vmDeviceUSBCtlr.h --
 *    cui::vmdevice::USBCtlr: the USB controller of a configuration: whether
 *    new USB devices are connected automatically (true for a new device),
 *    in autoconnectDevices/ below the class path.
 */
#ifndef CUI_VM_DEVICE_USB_CTLR_H
#define CUI_VM_DEVICE_USB_CTLR_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class USBCtlr : public Device {
public:
   explicit USBCtlr(VMEditable *owner);
   ~USBCtlr() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   bool GetAutoconnectDevices() const { return autoconnect_; }
   void SetAutoconnectDevices(bool flag) { Store(autoconnect_, flag); }

private:
   bool autoconnect_ = true;
};

} // namespace vmdevice
} // namespace cui

#endif
