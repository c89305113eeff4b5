/* vmDeviceSerial.h --
 *    cui::vmdevice::Serial: a serial port of a configuration. It has no
 *    settings of its own here: its list writes the node-level entries, and
 *    the host side (device, file, pipe) is not modelled.
 */
#ifndef CUI_VM_DEVICE_SERIAL_H
#define CUI_VM_DEVICE_SERIAL_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Serial : public RemovableDevice {
public:
   explicit Serial(VMEditable *owner);
   ~Serial() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;
};

} // namespace vmdevice
} // namespace cui

#endif
