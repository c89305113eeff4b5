/* vmDeviceController.cpp --
 *    The controllers as device lists: the devices on a controller are the
 *    machine's nodes of its child type whose ctlrIx/ names it, created by
 *    their subclass; the IDE controller, which has no node of its own.
 */
#include "cui/vmDeviceController.h"

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vmDeviceCDROM.h"
#include "cui/vmDeviceGenericSCSI.h"
#include "cui/vmDeviceHardDisk.h"
#include "cui/vmEditableVMDB.h"
#include "vmDevicePrivate.h"

namespace cui {
namespace vmdevice {

const char kDeviceControllerSource[] = "apps/lib/cui/vmDeviceController";

Controller::Controller(VMEditable *owner, int controllerType, int childType)
   : Device(owner), DeviceListBase(owner), controllerType_(controllerType)
{
   SetDeviceType(childType);
   VMEditableVMDB *cfg = dynamic_cast<VMEditableVMDB *>(owner);
   SetMaxDevices(cfg != NULL ? cfg->GetMaxDevicesPerController(childType)
                             : owner->GetHost()->GetMaxDevicesPerController(childType));
   DeviceListBase::changed.connect(sigc::mem_fun(*this, &Controller::OnDevicesChanged));
}

Controller::~Controller()
{
}

void
Controller::OnDevicesChanged()
{
   SetModified(true);
   /* A device leaves the list only by being deleted. */
   for (Device *device : GetDevices()) {
      device->holder_ = this;
   }
}

void
Controller::Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &)
{
   VMEditableVMDB *cfg = dynamic_cast<VMEditableVMDB *>(GetOwner());
   if (cfg == NULL || cfg->GetVM() == NULL) {
      /* No machine, no devices on it. */
      LoadNodes(ctx, std::list<std::string>());
      return;
   }
   DeviceListBase::Load(ctx, cfg->GetVM());
}

void
Controller::Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &)
{
   DeviceListBase::Save(ctx);
}

Device *
Controller::CreateDevice(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath)
{
   /* Without a context (a device the user adds) there is no subclass to
    * go by: the caller builds the device and hands it to AddDevice. */
   std::string subclass;
   if (ctx) {
      subclass = NodeSubclass(ctx, nodePath);
   }
   if (subclass == "cdrom") {
      return new CDROM(this);
   } else if (subclass == "disk") {
      return new HardDisk(this);
   } else if (subclass == "passthru") {
      return new GenericSCSI(this);
   }
   CUI_DEVICE_NOT_IMPLEMENTED(kDeviceControllerSource, 231);
}

bool
Controller::AcceptsNode(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath)
{
   /* The text the database would compare: a plain decimal, which an
    * index of a few controllers is in every locale. */
   return NodeCtlrIx(ctx, nodePath) == std::to_string(GetIndex());
}

std::string
Controller::GetDeviceClass(Device *)
{
   switch (controllerType_) {
   case TYPE_SCSI_CTLR: return "scsiDev";
   case TYPE_IDE_CTLR: return "ideDev";
   default: CUI_DEVICE_NOT_IMPLEMENTED(kDeviceControllerSource, 300);
   }
}


IDECtlr::IDECtlr(VMEditable *owner)
   : Controller(owner, TYPE_IDE_CTLR, TYPE_IDE_DEVICE)
{
}

IDECtlr::~IDECtlr()
{
}

void
IDECtlr::UpdateLabel()
{
   SetName(NumberedName("IDE Controller", GetIndex()));
}

int
IDECtlr::GetType() const
{
   return TYPE_IDE_CTLR;
}

std::string
IDECtlr::GetClassKey() const
{
   return "ideCtlr";
}

} // namespace vmdevice
} // namespace cui
