/* vmDevices.cpp --
 *    The VM's devices: the configured devices of a class, the disk tests
 *    the snapshot checks use, the USB devices the running VM offers with
 *    their connect and disconnect requests, network adapters moved off
 *    private networks that are not the VM's own, and the remote devices.
 *    Everything is read fresh from the database at each call.
 */
#include "cui/vm.h"

#include "cui/Guarded.h"
#include "vmPrivate.h"

namespace cui {

namespace {

const char kCfgVal[] = "vmx/cfgState/val/";

/* The class key of each device type number below 15. */
const char *const kClassKeys[] = {
   "vcpu",   "scsiCtlr", "ideCtlr", "memory", "RTC",      "ideDev",  "scsiDev", "floppy",
   "nic",    "serial",   "parallel", "usbCtlr", "audio",  "video",   "mouse",
};
const int kDiskType = 15;
const int kCdromType = 16;
const int kNicType = 8;

/* A clone of ctx whose current path is the configuration state, so that
 * the VM's own context keeps its path. */
vmdb::RefPtr<vmdb::Context>
CfgContext(const vmdb::RefPtr<vmdb::Context> &ctx)
{
   vmdb::RefPtr<vmdb::Context> cfg = ctx->Clone(5);
   cfg->SetCurrentPath(kCfgVal);
   return cfg;
}

} // namespace


std::list<std::string>
VM::ListDevices(int deviceType)
{
   const char *keys[2] = {NULL, NULL};
   const char *subclass = NULL;
   if (deviceType == kDiskType || deviceType == kCdromType) {
      keys[0] = "ideDev";
      keys[1] = "scsiDev";
      subclass = deviceType == kDiskType ? "disk" : "cdrom";
   } else if (deviceType >= 0 && deviceType < kDiskType) {
      keys[0] = kClassKeys[deviceType];
   } else {
      Panic("NOT_REACHED %s:%d\n", kVmSource, __LINE__);
   }

   vmdb::RefPtr<vmdb::Context> cfg = CfgContext(ctx_);
   std::list<std::string> devices;
   for (vmdb::ChildIterator it = cfg["dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      const std::string elem = it.GetPath();
      if (!static_cast<bool>(cfg[elem + "present/"])) {
         continue;
      }
      std::string cls = cfg[elem + "class/"];
      if (cls.empty() || (cls != keys[0] && (keys[1] == NULL || cls != keys[1]))) {
         continue;
      }
      std::string device = elem + "class/" + cls + "/";
      if (subclass != NULL && cfg[device + "subclass/"] != subclass) {
         continue;
      }
      devices.push_back(device);
   }
   return devices;
}


bool
VM::HasRawDisk()
{
   vmdb::RefPtr<vmdb::Context> cfg = CfgContext(ctx_);
   for (const std::string &disk : ListDevices(kDiskType)) {
      if (cfg[disk + "subclass/disk/hostif/"] == "device") {
         return true;
      }
   }
   return false;
}


bool
VM::HasIndependentDisk()
{
   vmdb::RefPtr<vmdb::Context> cfg = CfgContext(ctx_);
   for (const std::string &disk : ListDevices(kDiskType)) {
      std::string mode = cfg[disk + "subclass/disk/mode/"];
      if (mode == "independent-persistent" || mode == "independent-nonpersistent") {
         return true;
      }
   }
   return false;
}


bool
VM::HasSuspendedDisk()
{
   return ctx_["vmx/caps/hasSuspendedDisk/"];
}


/* The first refusal that holds decides. */
bool
VM::CanTakeSnapshot(int *code)
{
   int result = 0;
   if (IsReadOnlyCfg()) {
      result = 5;
   } else if (static_cast<bool>(ctx_["vmx/cfgState/val/undopoint/disabled/"])) {
      result = 1;
   } else if (HasRawDisk()) {
      result = 3;
   } else if (GetPowerState() != POWERED_OFF && HasIndependentDisk()) {
      result = 4;
   }
   if (code != NULL) {
      *code = result;
   }
   return result == 0;
}

} // namespace cui
