/* vmEditable.cpp --
 *    The editable configuration: its values with their setters and
 *    signals, the guest OS that follows the configuration version and the
 *    memory limits that follow the guest OS, and, as the owner of the
 *    device lists, their types and limits and the lookups over them.
 */
#include "cui/vmEditable.h"

#include "cui/Guarded.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "vmDevicePrivate.h"

namespace cui {

using namespace vmdevice;

namespace {

const char kEditableSource[] = "apps/lib/cui/vmEditable";

/* The setter rule: store and announce only a change. */
template <class T, class Signal, class... A>
void
Change(T &field, const T &value, Signal &changed, A... args)
{
   if (field == value) {
      return;
   }
   field = value;
   changed.emit(args...);
}

} // namespace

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
     videoList(this, TYPE_VIDEO, 1),
     cfgVersion_(8),
     hwVersion_(0),
     powerOnAtStartup_(false),
     fullScreenAtPowerOn_(false),
     exitAtPowerOff_(false),
     undoPointDisabled_(false),
     undoPointAction_(0),
     private_(true),
     runWithDebugInfo_(false),
     disableAcceleration_(false),
     logVmSample_(false),
     template_(false),
     memTrimRate_(30)
{
   ideCtlrList.SetDeviceType(TYPE_IDE_CTLR);
   ideCtlrList.SetMaxDevices(host_->GetMaxDevices(TYPE_IDE_DEVICE));
   scsiCtlrList.SetDeviceType(TYPE_SCSI_CTLR);
   scsiCtlrList.SetMaxDevices(host_->GetMaxDevices(TYPE_SCSI_DEVICE));
   for (int op : {VM::OP_POWER_ON, VM::OP_POWER_OFF, VM::OP_SUSPEND, VM::OP_RESUME,
                  VM::OP_RESET}) {
      powerTypes_[op] = false;
   }
   autoStartStop_[0] = 0;
   autoStartStop_[1] = 0;
}

VMEditable::~VMEditable()
{
}


void
VMEditable::SetName(const std::string &name)
{
   Change(name_, name, nameChanged);
}

void
VMEditable::SetCfgPath(const std::string &path)
{
   Change(cfgPath_, path, cfgPathChanged);
}

void
VMEditable::SetRedoLogDir(const std::string &dir)
{
   Change(redoLogDir_, dir, redoLogDirChanged);
}

void
VMEditable::SetPowerOnAtStartup(bool on)
{
   Change(powerOnAtStartup_, on, powerOnAtStartupChanged);
}

void
VMEditable::SetExitAtPowerOff(bool on)
{
   Change(exitAtPowerOff_, on, exitAtPowerOffChanged);
}

void
VMEditable::SetPrivate(bool isPrivate)
{
   Change(private_, isPrivate, privateChanged);
}

void
VMEditable::SetLogVmSample(bool on)
{
   Change(logVmSample_, on, logVmSampleChanged);
}

void
VMEditable::SetTemplate(bool on)
{
   Change(template_, on, templateChanged);
}

void
VMEditable::SetMemTrimRate(int rate)
{
   Change(memTrimRate_, rate, memTrimRateChanged);
}


void
VMEditable::SetFullScreenAtPowerOn(bool on)
{
   Change(fullScreenAtPowerOn_, on, fullScreenAtPowerOnChanged);
}

void
VMEditable::SetUndoPointDisabled(bool disabled)
{
   Change(undoPointDisabled_, disabled, undoPointDisabledChanged);
}

void
VMEditable::SetUndoPointAction(int action)
{
   Change(undoPointAction_, action, undoPointActionChanged);
}

void
VMEditable::SetRunWithDebugInfo(bool on)
{
   Change(runWithDebugInfo_, on, runWithDebugInfoChanged);
}

void
VMEditable::SetDisableAcceleration(bool on)
{
   Change(disableAcceleration_, on, disableAccelerationChanged);
}

void
VMEditable::SetPowerType(int op, bool soft)
{
   Change(powerTypes_[op], soft, powerTypeChanged, op);
}

bool
VMEditable::GetPowerType(int op) const
{
   std::map<int, bool>::const_iterator it = powerTypes_.find(op);
   if (it == powerTypes_.end()) {
      CUI_DEVICE_NOT_REACHED(kEditableSource, 295);
   }
   return it->second;
}

void
VMEditable::SetAutoStartStop(int which, int value)
{
   Change(autoStartStop_[which], value, autoStartStopChanged, which);
}

int
VMEditable::GetAutoStartStop(int which) const
{
   std::map<int, int>::const_iterator it = autoStartStop_.find(which);
   return it == autoStartStop_.end() ? 0 : it->second;
}


void
VMEditable::SetCfgVersion(int version)
{
   int old = cfgVersion_;
   cfgVersion_ = version;

   GuestOSInfo guest;
   if (version == old) {
      guest = guestOS_;
   } else {
      if (!guestOS_.key.empty()) {
         guest = host_->GetGuestOSInfo(guestOS_.key, version);
      }
      cfgVersionChanged.emit();
   }
   if (guest.key.empty()) {
      GuestOSFamilyInfo family =
         host_->GetGuestOSFamily(host_->GetDefaultGuestOSFamily(version), version);
      guest = host_->GetGuestOSInfo(family.defaultGuest, version);
   }
   SetGuestOS(guest);
}

void
VMEditable::LoadVersions(int cfgVersion, int hwVersion, const GuestOSInfo &guest)
{
   int old = cfgVersion_;
   cfgVersion_ = cfgVersion;
   if (cfgVersion != old) {
      if (!guestOS_.key.empty()) {
         /* As SetCfgVersion: a guest the new table lacks throws. */
         host_->GetGuestOSInfo(guestOS_.key, cfgVersion);
      }
      cfgVersionChanged.emit();
   }
   SetHwVersion(hwVersion);
   SetGuestOS(guest);
}

void
VMEditable::SetGuestOS(const GuestOSInfo &guest)
{
   guestOS_ = guest;
   guestOSChanged.emit();
   /* Bound to this object: an answer after it is gone is dropped. A
    * failed request is not an error of the configuration. */
   host_->GetVmMaxMemory(Guarded("cui::VMEditable::OnVmMaxMemory",
                                 sigc::mem_fun(*this, &VMEditable::OnVmMaxMemory)),
                         AbortSlot());
}

void
VMEditable::OnVmMaxMemory(int vmMaxMb)
{
   int allVM = 0;
   int minPct = 0;
   int perVM = 0;
   host_->GetMemoryLimits(NULL, &allVM, &minPct, NULL, &perVM);
   int guestMin = 0;
   int guestMax = 0;
   int guestDefault = 0;
   host_->GetGuestMemoryLimits(guestOS_.key, &guestMin, &guestMax, &guestDefault);
   memoryLimitsChanged.emit(allVM, minPct, perVM, vmMaxMb, guestMin, guestMax, guestDefault);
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

std::vector<DeviceListBase *>
VMEditable::GetLists()
{
   return {&audioList,  &cpuList,     &floppyList,   &ideCtlrList,
           &memoryList, &nicList,     &parallelList, &scsiCtlrList,
           &serialList, &usbCtlrList, &videoList};
}

Device *
VMEditable::FindDevice(const std::string &key)
{
   for (DeviceListBase *list : GetLists()) {
      Device *found = list->FindDevice(key);
      if (found != NULL) {
         return found;
      }
   }
   return NULL;
}

} // namespace cui
