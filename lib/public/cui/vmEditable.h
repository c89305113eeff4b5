/* vmEditable.h --
 *    cui::VMEditable: an in-memory, editable copy of one virtual machine's
 *    configuration (name, path, versions, guest OS, options, power types,
 *    undo-point and start/stop settings) and the owner of its devices: one
 *    device list per device class, each within the host's limit for its
 *    class (CPU, memory and video hold one device; the controller lists as
 *    many controllers as the host has of each kind). Every setter stores
 *    and announces only a change, except the guest OS, which is announced
 *    always and asks the host for the memory limits that go with it. How
 *    the copy is read from a machine and written back belongs to the
 *    derived classes. Main thread only.
 */
#ifndef CUI_VM_EDITABLE_H
#define CUI_VM_EDITABLE_H

#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/guestOSInfo.h"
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
public:
   sigc::signal<void> cfgPathChanged;
   sigc::signal<void> cfgVersionChanged;
   sigc::signal<void> guestOSChanged;
   /* All-VM limit, minimum VM memory percentage, per-VM limit, the host's
    * largest memory of one VM, and the guest's minimum, maximum and
    * default (MiB). */
   sigc::signal<void, int, int, int, int, int, int, int> memoryLimitsChanged;
   sigc::signal<void> redoLogDirChanged;
   sigc::signal<void, int> powerTypeChanged;   /* the power operation */
   sigc::signal<void> powerOnAtStartupChanged;
   sigc::signal<void> fullScreenAtPowerOnChanged;
   sigc::signal<void> exitAtPowerOffChanged;
   sigc::signal<void> undoPointDisabledChanged;
   sigc::signal<void> undoPointActionChanged;
   sigc::signal<void> privateChanged;
   sigc::signal<void> runWithDebugInfoChanged;
   sigc::signal<void> disableAccelerationChanged;
   sigc::signal<void> logVmSampleChanged;
   sigc::signal<void> templateChanged;
   sigc::signal<void> memTrimRateChanged;
   sigc::signal<void, int> autoStartStopChanged;   /* 0 start, 1 stop */
   /* Emitted by the derived classes when the machine's power state moves. */
   sigc::signal<void> powerStateChanged;
   sigc::signal<void> nameChanged;

private:
   /* Before the lists: their constructors ask the host for limits. */
   int powerState_;
   Host *host_;

public:
   /* host is not owned; the lists take their limits from it. */
   explicit VMEditable(Host *host);
   virtual ~VMEditable();

   virtual void SetName(const std::string &name);
   virtual std::string GetName() const { return name_; }
   /* Fill the copy from its machine, write it back, and tell whether the
    * machine's configuration moved since the load. */
   virtual void Load() = 0;
   virtual void Save(const AbortSlot &onAbort, const sigc::slot<void> &onDone) = 0;
   virtual bool IsOutdated() = 0;

   Host *GetHost() const { return host_; }
   /* The VM model's numbering (0 on, 1 off, 2 suspended); 1 until a load
    * sets it. The lists refuse removals unless it is 1. */
   int GetPowerState() const { return powerState_; }

   void SetCfgPath(const std::string &path);
   const std::string &GetCfgPath() const { return cfgPath_; }
   /*
    * Stores version and keeps the guest OS valid for its table: the same
    * guest when the version is new (cfgVersionChanged first), the default
    * family's default guest when none is chosen; then SetGuestOS. A guest
    * that the new table lacks throws the host's cui::Error with the new
    * version stored and the old record kept.
    */
   void SetCfgVersion(int version);
   int GetCfgVersion() const { return cfgVersion_; }
   /* Stores without a signal; 0 until a load sets it. */
   void SetHwVersion(int version) { hwVersion_ = version; }
   int GetHwVersion() const { return hwVersion_; }
   /* Stores the record, emits guestOSChanged even for an equal one and
    * asks the host for the memory limits; memoryLimitsChanged follows on
    * the main loop unless the request fails or this object is gone. */
   void SetGuestOS(const GuestOSInfo &guest);
   const GuestOSInfo &GetGuestOS() const { return guestOS_; }
   void SetRedoLogDir(const std::string &dir);
   const std::string &GetRedoLogDir() const { return redoLogDir_; }

   /* op: the VM model's power operations 0 to 4; soft or hard. Another
    * op is a fatal stop on reading. */
   void SetPowerType(int op, bool soft);
   bool GetPowerType(int op) const;
   void SetPowerOnAtStartup(bool on);
   bool GetPowerOnAtStartup() const { return powerOnAtStartup_; }
   void SetFullScreenAtPowerOn(bool on);
   bool GetFullScreenAtPowerOn() const { return fullScreenAtPowerOn_; }
   void SetExitAtPowerOff(bool on);
   bool GetExitAtPowerOff() const { return exitAtPowerOff_; }
   void SetUndoPointDisabled(bool disabled);
   bool IsUndoPointDisabled() const { return undoPointDisabled_; }
   /* The VM model's numbering (0 default to 5 prompt). */
   void SetUndoPointAction(int action);
   int GetUndoPointAction() const { return undoPointAction_; }
   void SetPrivate(bool isPrivate);
   bool IsPrivate() const { return private_; }
   /* which: 0 start (0 with the host, 1 none), 1 stop (0 power off, 1
    * soft power off). */
   void SetAutoStartStop(int which, int value);
   int GetAutoStartStop(int which) const;
   void SetRunWithDebugInfo(bool on);
   bool GetRunWithDebugInfo() const { return runWithDebugInfo_; }
   void SetDisableAcceleration(bool on);
   bool GetDisableAcceleration() const { return disableAcceleration_; }
   void SetLogVmSample(bool on);
   bool GetLogVmSample() const { return logVmSample_; }
   void SetTemplate(bool on);
   bool IsTemplate() const { return template_; }
   void SetMemTrimRate(int rate);
   int GetMemTrimRate() const { return memTrimRate_; }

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
   /* A load's versions and guest: SetCfgVersion, SetHwVersion and
    * SetGuestOS(guest), without the guest SetCfgVersion would choose
    * and announce in between (guest replaces it): one guestOSChanged
    * and one memory request. */
   void LoadVersions(int cfgVersion, int hwVersion, const GuestOSInfo &guest);
   /* The eleven lists in the order of the fields. */
   std::vector<vmdevice::DeviceListBase *> GetLists();

private:
   VMEditable(const VMEditable &) = delete;
   VMEditable &operator=(const VMEditable &) = delete;

   /* The answer to the memory-limit request of SetGuestOS. */
   void OnVmMaxMemory(int vmMaxMb);

   std::string name_;
   std::string cfgPath_;
   int cfgVersion_;
   int hwVersion_;
   GuestOSInfo guestOS_;
   std::string redoLogDir_;
   std::map<int, bool> powerTypes_;
   bool powerOnAtStartup_;
   bool fullScreenAtPowerOn_;
   bool exitAtPowerOff_;
   bool undoPointDisabled_;
   int undoPointAction_;
   bool private_;
   std::map<int, int> autoStartStop_;
   bool runWithDebugInfo_;
   bool disableAcceleration_;
   bool logVmSample_;
   bool template_;
   int memTrimRate_;
};

} // namespace cui

#endif
