/* vmDeviceGenericSCSI.h --
 *    cui::vmdevice::GenericSCSI: a host SCSI device passed through to the
 *    machine on a SCSI controller; its host device lies below
 *    subclass/passthru/ of its class path. Its label is not numbered.
 */
#ifndef CUI_VM_DEVICE_GENERIC_SCSI_H
#define CUI_VM_DEVICE_GENERIC_SCSI_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class GenericSCSI : public ControlledDevice, public RemovableDevice {
public:
   /* On controller, with its owner. */
   explicit GenericSCSI(Controller *controller);
   ~GenericSCSI() override;

   void UpdateLabel() override;
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   const std::string &GetHostDevice() const { return hostDevice_; }
   void SetHostDevice(const std::string &device) { Store(hostDevice_, device); }

private:
   std::string hostDevice_;
};

} // namespace vmdevice
} // namespace cui

#endif
