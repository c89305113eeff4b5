/* vmDevices.cpp --
 *    The VM's devices: the configured devices of a class, the disk tests
 *    the snapshot checks use, the USB devices the running VM offers with
 *    their connect and disconnect requests, network adapters moved off
 *    private networks that are not the VM's own, and the remote devices.
 *    Everything is read fresh from the database at each call.
 */
#include "cui/vm.h"

#include <algorithm>

#include "cui/Guarded.h"
#include "cui/team.h"
#include "cui/teamMgr.h"
#include "cui/teamNet.h"
#include "vmDevicePrivate.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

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

/* The device classes (one or two) and the subclass ("" for none) that
 * make a device of deviceType. */
void
ClassKeys(int deviceType, const char *keys[2], const char **subclass)
{
   if (deviceType == kDiskType || deviceType == kCdromType) {
      keys[0] = "ideDev";
      keys[1] = "scsiDev";
      *subclass = deviceType == kDiskType ? "disk" : "cdrom";
   } else if (deviceType >= 0 && deviceType < kDiskType) {
      keys[0] = kClassKeys[deviceType];
   } else {
      Panic("NOT_REACHED %s:%d\n", kVmSource, __LINE__);
   }
}

} // namespace


std::list<std::string>
VM::ListDevices(int deviceType)
{
   const char *keys[2] = {NULL, NULL};
   const char *subclass = NULL;
   ClassKeys(deviceType, keys, &subclass);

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


VM::DeviceTable
VM::ReadDevices()
{
   vmdb::RefPtr<vmdb::Context> cfg = CfgContext(ctx_);
   vmdevice::BelowReadScope scope(cfg);
   DeviceTable table;
   /* A machine's usual number of devices without growing. */
   table.reserve(32);
   for (vmdb::ChildIterator it = cfg["dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      const std::string elem = it.GetPath();
      if (!static_cast<bool>(vmdevice::Node(cfg, elem + "present/"))) {
         continue;
      }
      std::string cls = vmdevice::Node(cfg, elem + "class/");
      if (cls.empty()) {
         continue;
      }
      DeviceNode node{elem, cls, std::string(), std::string()};
      if (cls == "ideDev" || cls == "scsiDev") {
         const std::string below = elem + "class/" + cls + "/";
         node.subclass = static_cast<std::string>(vmdevice::Node(cfg, below + "subclass/"));
         node.ctlrIx = static_cast<std::string>(vmdevice::Node(cfg, below + "ctlrIx/"));
      }
      table.push_back(std::move(node));
   }
   return table;
}


std::vector<const VM::DeviceNode *>
VM::FindDevices(int deviceType, const DeviceTable &table)
{
   const char *keys[2] = {NULL, NULL};
   const char *subclass = NULL;
   ClassKeys(deviceType, keys, &subclass);
   std::vector<const DeviceNode *> devices;
   for (const DeviceNode &node : table) {
      if (node.cls != keys[0] && (keys[1] == NULL || node.cls != keys[1])) {
         continue;
      }
      if (subclass != NULL && node.subclass != subclass) {
         continue;
      }
      devices.push_back(&node);
   }
   return devices;
}


std::list<std::string>
VM::ListDevices(int deviceType, const DeviceTable &table)
{
   std::list<std::string> devices;
   for (const DeviceNode *node : FindDevices(deviceType, table)) {
      devices.push_back(node->elem + "class/" + node->cls + "/");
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



std::vector<USBDeviceInfo>
VM::GetUSBDevices(unsigned int &connected)
{
   std::vector<USBDeviceInfo> devices;
   unsigned int count = 0;
   for (vmdb::ChildIterator it = ctx_["vmx/usbDev/#/"].Iterate(); it.IsValid(); it.Next()) {
      const std::string elem = it.GetPath();
      vmdb::ProxyContext state = ctx_[elem + "connectState/val/"];
      /* The VM process may publish an entry before its state: it is
       * offered once the state is there. */
      if (!static_cast<bool>(ctx_[elem + "present/"]) || !state.IsSet()) {
         continue;
      }
      USBDeviceInfo info;
      info.path = ctx_->GetCurrentPath() + elem;
      info.name = static_cast<std::string>(ctx_[elem + "name/"]);
      if (state == "disconnected") {
         info.port = 0;
      } else if (state == "connected") {
         info.port = ctx_[elem + "connectState/val/connected/port/"];
         count++;
      } else {
         Panic("ASSERT %s:%d bugNr=%d\n", kVmSource, __LINE__, 0);
      }
      devices.push_back(info);
   }
   connected = count;
   return devices;
}


/* The new state is followed through usbDevicesChanged; only a failure
 * is answered here. */
void
VM::ToggleUSBDevice(const std::string &devicePath)
{
   bool disconnected = true;
   try {
      vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(devicePath + "connectState/req/#/");
      disconnected = ctx_[devicePath + "connectState/val/"] == "disconnected";
      if (disconnected) {
         req["val/"] = std::string("connected");
         req["val/connected/port/"] = 1;
      } else {
         req["val/"] = std::string("disconnected");
      }
      req->error.connect(AdaptVmdbError(sigc::mem_fun(*this, &VM::OnToggleUSBDeviceError)));
      BoundCall(req, "USB device connection");
      req->Submit();
   } catch (const vmdb::Error &e) {
      dlgMgr_->CreateErrorDlg(Format(disconnected ? "Error connecting USB device: %s."
                                                  : "Error disconnecting USB device: %s.",
                                     e.what()),
                              "");
   }
}


void
VM::SetUSBDeviceConnected(const std::string &devicePath)
{
   ToggleUSBDevice(devicePath);
}


void
VM::OnToggleUSBDeviceError(bool cancelled, const Error &error)
{
   if (!cancelled) {
      dlgMgr_->CreateErrorDlg(
         Format(Localize("@&!*@*@(msg.cui.VM.toggleUSBDevError)Error toggling USB device: %s.")
                   .c_str(),
                error.what()),
         "");
   }
}


/*
 * One setCfgState command, the generation first, that puts every NIC on
 * a private network outside allowedPvnIds on the bridge, not connected
 * at power on. An empty list of a team member is filled with the
 * networks of the open team that holds it; the program registers no
 * team manager, so there the list stays as given.
 */
void
VM::DetachForeignPvnNics(std::vector<std::string> &allowedPvnIds, const AbortSlot &onAbort,
                         const DoneSlot &onDone)
{
   try {
      TeamMgr *teams = GetTeamMgr();
      if (allowedPvnIds.empty() && teams != NULL && IsInVMTeam()) {
         if (Team *team = teams->FindTeamByVM(path_)) {
            for (const vmdb::RefPtr<TeamNet> &net : team->GetNets()) {
               allowedPvnIds.push_back(net->GetPvnID());
            }
         }
      }
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", "setCfgState");
      cmd.In("val/generationNo/") =
         static_cast<std::string>(ctx_["vmx/cfgState/val/generationNo/"]);
      vmdb::RefPtr<vmdb::Context> cfg = CfgContext(ctx_);
      const std::string nicClass = "class/nic/";
      for (const std::string &nic : ListDevices(kNicType)) {
         if (cfg[nic + "hostif/"] != "pvn") {
            continue;
         }
         std::string id = cfg[nic + "hostif/pvn/pvnID/"];
         if (std::find(allowedPvnIds.begin(), allowedPvnIds.end(), id) !=
             allowedPvnIds.end()) {
            continue;
         }
         const std::string in = "val/" + nic.substr(0, nic.size() - nicClass.size());
         cmd.In(in + "class/") = std::string("nic");
         cmd.In(in + "class/nic/hostif/") = std::string("bridged");
         cmd.In(in + "media/") = std::string("removable");
         cmd.In(in + "media/removable/startConnected/") = false;
      }
      cmd->done.connect(sigc::hide(Guarded("cui::VM DetachForeignPvnNics", onDone)));
      cmd->error.connect(Guarded("cui::VM DetachForeignPvnNics", AdaptVmdbError(onAbort)));
      cmd->Submit();
   } catch (const cui::Error &e) {
      /* A database read, or the team API naming a network. */
      RunGuarded("cui::VM DetachForeignPvnNics", [&] { CallIfSet(onAbort, false, e); });
   }
}


std::string
VM::FindRemoteDevicePath(const std::string &key)
{
   for (vmdb::ChildIterator it = ctx_["vmx/remDev/#/"].Iterate(); it.IsValid(); it.Next()) {
      if (ctx_[it.GetPath() + "key/"] == key) {
         return ctx_->GetAbsPath(it.GetPath());
      }
   }
   return "";
}

} // namespace cui
