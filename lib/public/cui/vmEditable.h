/* vmEditable.h --
 *    cui::VMEditable: an in-memory, editable copy of one virtual machine's
 *    configuration and the owner of its devices: one device list per
 *    device class, each within the host's limit for its class (CPU,
 *    memory and video hold one device; the controller lists as many
 *    controllers as the host has of each kind). How the copy is read from a
 *    machine and written back belongs to the derived classes. Main thread
 *    only.
 */
#ifndef CUI_VM_EDITABLE_H
#define CUI_VM_EDITABLE_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/vmDeviceAudio.h"
#include "cui/vmDeviceCPU.h"
#include "cui/vmDeviceController.h"
#include "cui/vmDeviceFloppy.h"
#include "cui/vmDeviceListBase.h"
#include "cui/vmDeviceMemory.h"
#include "cui/vmDeviceNIC.h"
#include "cui/vmDeviceParallel.h"
#include "cui/vmDeviceSCSICtlr.h"
#include "cui/vmDeviceSerial.h"
#include "cui/vmDeviceUSBCtlr.h"
#include "cui/vmDeviceVideo.h"

namespace cui {

class Host;

class VMEditable : public virtual sigc::trackable {
private:
   /* Before the lists: their constructors ask the host for limits. */
   int powerState_;
   Host *host_;

public:
   /* host is not owned; the lists take their limits from it. */
   explicit VMEditable(Host *host);
   virtual ~VMEditable();

   /* Fill the copy from its machine, write it back, and tell whether the
    * machine's configuration moved since the load. */
   virtual void Load() = 0;
   virtual void Save(const AbortSlot &onAbort, const sigc::slot<void> &onDone) = 0;
   virtual bool IsOutdated() = 0;

   Host *GetHost() const { return host_; }
   /* The VM model's numbering (0 on, 1 off, 2 suspended); 1 until a load
    * sets it. The lists refuse removals unless it is 1. */
   int GetPowerState() const { return powerState_; }

   /* The list of a device type; null for the types without one here (the
    * serial and parallel lists are reached as members only). */
   vmdevice::DeviceListBase *GetDeviceList(int deviceType);
   /* The first device with this configuration key over the lists in
    * their order; null when none has it. */
   vmdevice::Device *FindDevice(const std::string &key);

   /* The device lists, in this order. */
   vmdevice::DeviceList<vmdevice::Audio> audioList;
   vmdevice::DeviceList<vmdevice::CPU> cpuList;
   vmdevice::DeviceList<vmdevice::Floppy> floppyList;
   vmdevice::DeviceList<vmdevice::IDECtlr> ideCtlrList;
   vmdevice::DeviceList<vmdevice::Memory> memoryList;
   vmdevice::DeviceList<vmdevice::NIC> nicList;
   vmdevice::DeviceList<vmdevice::Parallel> parallelList;
   vmdevice::DeviceList<vmdevice::SCSICtlr> scsiCtlrList;
   vmdevice::DeviceList<vmdevice::Serial> serialList;
   vmdevice::DeviceList<vmdevice::USBCtlr> usbCtlrList;
   vmdevice::DeviceList<vmdevice::Video> videoList;

protected:
   /* Stores without a signal. */
   void SetPowerState(int state) { powerState_ = state; }

private:
   VMEditable(const VMEditable &) = delete;
   VMEditable &operator=(const VMEditable &) = delete;
};

} // namespace cui

#endif
