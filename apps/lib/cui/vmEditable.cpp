/* vmEditable.cpp --
 *    The editable configuration as the owner of the device lists: their
 *    types and limits, and the lookups over them.
 */
#include "cui/vmEditable.h"

#include "cui/vm.h"

namespace cui {

using namespace vmdevice;

/* CPU, memory and video hold one device; the others take the host's
 * limit of their type. */
VMEditable::VMEditable(Host *host)
   : powerState_(VM::POWERED_OFF),
     host_(host),
     audioList(this, TYPE_AUDIO, 0),
     cpuList(this, TYPE_CPU, 1),
     memoryList(this, TYPE_MEMORY, 1),
     parallelList(this, TYPE_PARALLEL, 0),
     serialList(this, TYPE_SERIAL, 0),
     usbCtlrList(this, TYPE_USB_CTLR, 0),
     videoList(this, TYPE_VIDEO, 1)
{
}

VMEditable::~VMEditable()
{
}

DeviceListBase *
VMEditable::GetDeviceList(int deviceType)
{
   switch (deviceType) {
   case TYPE_CPU: return &cpuList;
   case TYPE_MEMORY: return &memoryList;
   case TYPE_USB_CTLR: return &usbCtlrList;
   case TYPE_AUDIO: return &audioList;
   case TYPE_VIDEO: return &videoList;
   default: return NULL;
   }
}

Device *
VMEditable::FindDevice(const std::string &key)
{
   DeviceListBase *const lists[] = {&audioList, &cpuList, &memoryList, &parallelList,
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
