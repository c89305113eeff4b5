/* vmDeviceSCSICtlr.h --
 *    cui::vmdevice::SCSICtlr: a SCSI controller of a configuration, with
 *    a node of its own holding its model in virtualDev/ below the class
 *    path, and the devices on it (vmDeviceController.h).
 */
#ifndef CUI_VM_DEVICE_SCSI_CTLR_H
#define CUI_VM_DEVICE_SCSI_CTLR_H

#include "cui/vmDeviceController.h"

namespace cui {
namespace vmdevice {

class SCSICtlr : public Controller {
public:
   /* Controller models (GetVirtualDev). */
   enum {
      VIRTUALDEV_BUSLOGIC = 0,
      VIRTUALDEV_LSILOGIC = 1,
      VIRTUALDEV_VMXBUSLOGIC = 2,
      VIRTUALDEV_VMXLSILOGIC = 3,
   };

   explicit SCSICtlr(VMEditable *owner);
   ~SCSICtlr() override;

   void UpdateLabel() override;
   /* The model, then the devices; a virtualDev/ outside the four texts is
    * a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* The devices, then the model; a model outside the four is a fatal
    * stop. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   int GetVirtualDev() const { return virtualDev_; }
   void SetVirtualDev(int virtualDev) { Store(virtualDev_, virtualDev); }

private:
   int virtualDev_ = VIRTUALDEV_BUSLOGIC;
};

} // namespace vmdevice
} // namespace cui

#endif
