/* vmEditable.cpp --
 *    The editable configuration as the owner of the device lists: their
 *    types and limits, and the lookups over them.
 */
#include "cui/vmEditable.h"

#include "cui/host.h"
#include "cui/vm.h"

namespace cui {

using namespace vmdevice;

/* CPU, memory and video hold one device; the others take the host's
 * limit of their type. The host answers the number of IDE and SCSI
 * controllers for the types of the devices on them; those limits are set
 * after construction, so that a host without controllers of a kind
 * gives an empty list instead of asking it for a type it does not know. */
VMEditable::VMEditable(Host *host)
   : powerState_(VM::POWERED_OFF),
     host_(host),
     audioList(this, TYPE_AUDIO, 0),
     cpuList(this, TYPE_CPU, 1),
     floppyList(this, TYPE_FLOPPY, 0),
     ideCtlrList(this),
     memoryList(this, TYPE_MEMORY, 1),
     nicList(this, TYPE_NIC, 0),
     parallelList(this, TYPE_PARALLEL, 0),
     scsiCtlrList(this),
     serialList(this, TYPE_SERIAL, 0),
     usbCtlrList(this, TYPE_USB_CTLR, 0),
     videoList(this, TYPE_VIDEO, 1)
{
   ideCtlrList.SetDeviceType(TYPE_IDE_CTLR);
   ideCtlrList.SetMaxDevices(host_->GetMaxDevices(TYPE_IDE_DEVICE));
   scsiCtlrList.SetDeviceType(TYPE_SCSI_CTLR);
   scsiCtlrList.SetMaxDevices(host_->GetMaxDevices(TYPE_SCSI_DEVICE));
}

VMEditable::~VMEditable()
{
}

DeviceListBase *
VMEditable::GetDeviceList(int deviceType)
{
   switch (deviceType) {
   case TYPE_CPU: return &cpuList;
   case TYPE_SCSI_CTLR: return &scsiCtlrList;
   case TYPE_IDE_CTLR: return &ideCtlrList;
   case TYPE_MEMORY: return &memoryList;
   case TYPE_FLOPPY: return &floppyList;
   case TYPE_NIC: return &nicList;
   case TYPE_USB_CTLR: return &usbCtlrList;
   case TYPE_AUDIO: return &audioList;
   case TYPE_VIDEO: return &videoList;
   default: return NULL;
   }
}

Device *
VMEditable::FindDevice(const std::string &key)
{
   DeviceListBase *const lists[] = {&audioList,  &cpuList,     &floppyList,   &ideCtlrList,
                                    &memoryList, &nicList,     &parallelList, &scsiCtlrList,
                                    &serialList, &usbCtlrList, &videoList};
   for (DeviceListBase *list : lists) {
      Device *found = list->FindDevice(key);
      if (found != NULL) {
         return found;
      }
   }
   return NULL;
}

} // namespace cui
