/* vmDeviceController.h --
 *    cui::vmdevice::Controller: an IDE or SCSI controller of a
 *    configuration, at the same time a device (label, index, type) and the
 *    list of the disks, CD-ROM drives and generic SCSI devices on it. It
 *    loads the machine's devices of its child type whose ctlrIx/ names
 *    it, and saves them with its own save. IDECtlr has no node of its
 *    own; the SCSI controller is in vmDeviceSCSICtlr.h. Main thread only.
 */
#ifndef CUI_VM_DEVICE_CONTROLLER_H
#define CUI_VM_DEVICE_CONTROLLER_H

#include <string>
#include <vector>

#include "cui/vmDevice.h"
#include "cui/vmDeviceListBase.h"

namespace cui {
namespace vmdevice {

class Controller : public Device, public DeviceListBase {
public:
   /* controllerType is the controller's own type (1 SCSI, 2 IDE),
    * childType the list's (5 or 6); the limit is the host's number of
    * devices per controller of childType. */
   Controller(VMEditable *owner, int controllerType, int childType);
   ~Controller() override;

   /* The class path is not used. The devices are those of the owner's
    * machine (a VMEditableVMDB), listed by the VM model; without a
    * machine the controller holds none. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* The class path is not used: the devices on the controller are
    * saved through ctx. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;

   /* By the node's subclass/: "cdrom", "disk" or "passthru", on this
    * controller; any other text (or no context) is a fatal stop. */
   Device *CreateDevice(const vmdb::RefPtr<vmdb::Context> &ctx,
                        const std::string &nodePath) override;
   /* Whether the node's ctlrIx/ is this controller's index. */
   bool AcceptsNode(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath) override;
   /* "scsiDev" or "ideDev" by the controller type. */
   std::string GetDeviceClass(Device *device) override;

   int GetControllerType() const { return controllerType_; }
   /* Both parts have the same owner. */
   using Device::GetOwner;

private:
   /* A device on the controller that changes, comes or goes marks the
    * controller modified, so that its list saves it and with it the
    * devices. */
   void OnDevicesChanged();

   int controllerType_;
};


class IDECtlr : public Controller {
public:
   explicit IDECtlr(VMEditable *owner);
   ~IDECtlr() override;

   void UpdateLabel() override;
   int GetType() const override;
   /* No node of its own: its list calls Save with an empty class path. */
   bool IsRemovable() const override { return false; }
   std::string GetClassKey() const override;
};

} // namespace vmdevice
} // namespace cui

#endif
