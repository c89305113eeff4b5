/* host.cpp --
 *    The host model: information, capabilities, limits, devices and path
 *    rules read from the host's subtree, and the devices-changed signal.
 */
#include "cui/host.h"

#include <algorithm>

#include "cui/Guarded.h"
#include "hostInt.h"
#include "log.h"
#include "panic.h"
#include "vmdbLayout/rpc.h"

namespace cui {

// Answers questions about one host from its database subtree, reading afresh on each call. The
// constructor sets the host's root as the current path, so "info/..." is relative to it while
// "/appdata/..." and "/user/..." are absolute. A change in the device list arrives through one
// guarded callback and goes out as devicesChanged. The path helpers follow the host's operating
// system, not the one this program runs on. A failed read is thrown to the caller, except where
// ReadUndeclared takes a missing node as empty.
const char kHostSource[] = "apps/lib/cui/host";


// Only builds the error; throwing it is left to the caller, as in GetGuestMemoryLimits.
Error
UnknownGuestKey(const std::string &key)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.unknownGOSKey)"
                                "No info found for guest Operating System key: '%s'")
                          .c_str(),
                       key.c_str()));
}

namespace {

/* The record of the local host and the UI's connection state. */
const char kLocalHost[] = "/appdata/Halvex/diri/localHost/";
const char kCurrentCnx[] = "/appdata/Halvex/diri/currentCnx/";
const char kMode[] = "/appdata/Halvex/diri/mode/";
const char kDefaultVMPath[] = "/user/prefState/val/diri/defaultVMPath/";

/* The class text of the device list for each device type below 15. */
const char *const kClassKeys[] = {
   "vcpu", "scsiCtlr", "ideCtlr", "memory", "RTC", "ideDev", "scsiDev", "floppy",
   "nic", "serial", "parallel", "usbCtlr", "audio", "video", "mouse",
};
// Also the bound for lookups in kClassKeys: GetDevices indexes it with types 0 to 13 and answers
// 14 from a fixed list. Hard disks and CD-ROMs lie past the table because they are subclasses of
// ideDev and scsiDev, not classes.
const int kMouse = 14;
const int kHardDisk = 15;
const int kCdrom = 16;

// A text shorter than the prefix compares unequal, so no length check is needed. An empty prefix
// matches everything, which MakeRelativePath relies on for an empty base.
bool
StartsWith(const std::string &text, const std::string &prefix)
{
   return text.compare(0, prefix.size(), prefix) == 0;
}

bool
EndsWith(const std::string &text, const std::string &suffix)
{
   // The size test must come first: the unsigned subtraction below would wrap for a short text and
   // compare would throw.
   return text.size() >= suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/*
 * The host schema leaves a few nodes undeclared (the UI's record under
 * /appdata/Halvex/diri/ and two capabilities): reading them gives -2,
 * which means "not set" there and only there.
 */
std::string
ReadUndeclared(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
{
   try {
      return ctx[path];
   } catch (const vmdb::Error &e) {
      // Other errors go on to the caller, so that a failed read is not mistaken for an unset node.
      if (e.GetCode() != VMDB_E_NOTFOUND) {
         throw;
      }
      return "";
   }
}

bool
ReadUndeclaredFlag(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
{
   std::string text = ReadUndeclared(ctx, path);
   // Empty is settled before the conversion, so a capability that is not there reads as false.
   return !text.empty() && static_cast<bool>(Value(text));
}

/* The done handler of getVmMaxMb. A failed read ends at onAbort; the
 * output's declared default would pass for a size of 0 MiB, so an
 * answer without it is a failure too. What onDone throws is only
 * logged: it has had its answer. */
void
OnVmMaxMb(vmdbLayout::rpc::Cmd cmd, const sigc::slot<void, int> &onDone,
          const AbortSlot &onAbort)
{
   const char *where = "cui::Host::GetVmMaxMemory";
   int size = 0;
   bool read = RunGuarded(where, [&] {
      vmdb::ProxyContext out = cmd.Out("vmMaxMb/");
      if (!out.IsSet()) {
         throw vmdb::Error(VMDB_E_NOTFOUND, "getVmMaxMb answered without vmMaxMb");
      }
      // Converted inside the guard, so that a value that cannot be read as a number ends at
      // onAbort as well.
      size = static_cast<int>(out);
   }, onAbort);
   if (read) {
      RunGuarded(where, [&] { onDone(size); });
   }
}

} // namespace


Host::Host(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
   : ctx_(ctx->Clone(15)), root_(path)
{
   // Must precede the registration, whose "dev/" is relative to it.
   ctx_->SetCurrentPath(root_);
   ctx_["dev/"].RegisterCallback(
      vmdb::Context::Slot(Guarded("cui::Host::OnDevicesChanged",
                                  sigc::mem_fun(*this, &Host::OnDevicesChanged))),
      true);
}


Host::~Host()
{
   // Emitted while the members still exist, so listeners can still use the host. The slots are
   // dropped afterwards.
   destroyed.emit();
   destroyed.clear();
}


void
Host::OnDevicesChanged()
{
   // Carries no detail of the change; a listener has to call GetDevices again.
   devicesChanged.emit();
}


bool
Host::IsLocalHost()
{
   // Compares the two paths as text, so the record must be written exactly like root_, closing
   // slash included. With no record this is false for any host with a non-empty root.
   return ReadUndeclared(ctx_, kLocalHost) == root_;
}


std::string Host::GetHostName() { return ctx_["info/hostname/"]; }
std::string Host::GetOSVersionString() { return ctx_["info/os/version/string/"]; }
int Host::GetMemorySize() { return ctx_["info/memory/sizeMb/"]; }


// Other types, unknown ones included, become OS_OTHER. The path helpers treat that like Linux,
// since they single out only OS_WINDOWS.
Host::OSType
Host::GetOSType()
{
   std::string type = ctx_["info/os/type/"];
   if (type == "linux") {
      return OS_LINUX;
   }
   return type == "win32" ? OS_WINDOWS : OS_OTHER;
}


std::string Host::GetProductName() { return ctx_["setup/product/name/"]; }


// The product name always comes first; full selects the long version string instead of the dotted
// one.
std::string
Host::GetProductVersion(bool full)
{
   std::string version = ctx_[full ? "setup/product/versionString/"
                                   : "setup/product/versionDotted/"];
   return GetProductName() + " " + version;
}


Host::ProductType
Host::GetProductType()
{
   std::string type = ctx_["setup/product/type/"];
   if (type == "qadmi-server") {
      return PRODUCT_QADMI_SERVER;
   }
   if (type == "ulvest-server") {
      return PRODUCT_ULVEST_SERVER;
   }
   // Any type not named above counts as PRODUCT_BROVANE, so a new product must be added here to be
   // told apart.
   return type == "qelt" ? PRODUCT_QELT : PRODUCT_BROVANE;
}


bool
Host::IsLegacyUI()
{
   int version = ctx_["setup/product/uiVersion/"];
   // Version 4 is legacy, 5 is current.
   return version < 5;
}


std::string
Host::GetUIVersionLabel()
{
   return Format("%s virtual machine", IsLegacyUI() ? "Legacy" : "Current");
}


std::string Host::GetLibDir() { return ctx_["setup/libdirPath/"]; }
bool Host::IsAutoStartEnabled() { return ctx_["settingsState/val/autoStartEnabled/"]; }
// Empty when no connection is recorded. IsConsoleMode likewise takes an unset mode as not console.
std::string Host::GetCurrentConnection() { return ReadUndeclared(ctx_, kCurrentCnx); }
bool Host::IsConsoleMode() { return ReadUndeclared(ctx_, kMode) == "console"; }

// The capabilities are read directly and a missing node throws. CanNewSN and CanNetworkNames
// differ: their nodes may be undeclared, and then they answer false.
bool Host::CanEditSettings() { return ctx_["remoteCaps/editSettings/"]; }
bool Host::CanNewVM() { return ctx_["remoteCaps/newVM/"]; }
bool Host::CanUnregisterVM() { return ctx_["remoteCaps/unregisterVM/"]; }
bool Host::CanRegisterVM() { return ctx_["remoteCaps/registerVM/"]; }
bool Host::CanDeleteVM() { return ctx_["remoteCaps/deleteVM/"]; }
bool Host::CanNewSN() { return ReadUndeclaredFlag(ctx_, "remoteCaps/newSN/"); }
bool Host::CanSnapshot() { return ctx_["remoteCaps/snapshot/"]; }
bool Host::CanRemoteCDROM() { return ctx_["remoteCaps/remoteCDROM/"]; }
bool Host::CanDefaultCDROMRaw() { return ctx_["remoteCaps/defaultCDROMRaw/"]; }
bool Host::CanEditVMPrivateAccess() { return ctx_["remoteCaps/editVMPrivateAccess/"]; }
bool Host::CanEditVMRunAsUser() { return ctx_["remoteCaps/editVMRunAsUser/"]; }
bool Host::CanEditVMStartupShutdown() { return ctx_["remoteCaps/editVMStartupShutdown/"]; }
bool Host::CanPreBV4Disks() { return ctx_["remoteCaps/preBV4Disks/"]; }
bool Host::CanNetworkNames() { return ReadUndeclaredFlag(ctx_, "remoteCaps/networkNames/"); }


// Any result pointer may be NULL to skip that value. The limits are read before the first result
// is written, so a failure among them leaves the caller's variables untouched.
void
Host::GetMemoryLimits(int *hostMem, int *allVMLimit, int *minVMMemPct,
                      int *hostLimit, int *perVMLimit)
{
   /* All five are read whichever results are wanted. */
   int minMb = ctx_["cfgLimits/allVMMemoryLimit/minMb/"];
   int maxMb = ctx_["cfgLimits/allVMMemoryLimit/maxMb/"];
   int defaultMb = ctx_["cfgLimits/allVMMemoryLimit/defaultMb/"];
   int hostLimitMb = ctx_["cfgLimits/allVMMemoryLimit/hostLimitMb/"];
   int vmLimitMb = ctx_["cfgLimits/perVMMemoryLimit/vmLimitMb/"];
   (void)minMb;
   (void)maxMb;

   if (hostMem != NULL) {
      *hostMem = GetMemorySize();
   }
   if (allVMLimit != NULL) {
      // The node's own text says which limit is in force. At "sizeMb" the child of that name holds
      // the configured size, say 2048; at any other text the host's default applies.
      if (ctx_["settingsState/val/allVMMemoryLimit/"] == "sizeMb") {
         *allVMLimit = ctx_["settingsState/val/allVMMemoryLimit/sizeMb/"];
      } else {
         *allVMLimit = defaultMb;
      }
   }
   if (minVMMemPct != NULL) {
      *minVMMemPct = ctx_["settingsState/val/minVmMemPct/"];
   }
   if (hostLimit != NULL) {
      *hostLimit = hostLimitMb;
   }
   if (perVMLimit != NULL) {
      *perVMLimit = vmLimitMb;
   }
}


// Finds the guest entry by its key and combines its limits with the one for all machines. An
// unknown key throws before any result is written.
void
Host::GetGuestMemoryLimits(const std::string &guestOSKey, int *minMem,
                           int *maxMem, int *defaultMem)
{
   std::string guest;
   for (vmdb::ChildIterator it = ctx_["cfgLimits/guest/#/"].Iterate(); it.IsValid();
        it.Next()) {
      if (ctx_[it.GetPath() + "key/"] == guestOSKey) {
         guest = it.GetPath();
         // The first entry with the key wins.
         break;
      }
   }
   if (guest.empty()) {
      throw UnknownGuestKey(guestOSKey);
   }
   int minMb = ctx_[guest + "memory/minMb/"];
   int defaultMb = ctx_[guest + "memory/defaultMb/"];
   int allVM = 0;
   GetMemoryLimits(NULL, &allVM, NULL, NULL, NULL);

   if (minMem != NULL) {
      *minMem = minMb;
   }
   // The largest size stays 100 below the limit for all machines but never falls under the guest's
   // minimum. With a minimum of 64, a limit of 1024 gives 924, while a limit of 128 would give 28
   // and is raised to 64.
   if (maxMem != NULL) {
      *maxMem = std::max(minMb, allVM - 100);
   }
   if (defaultMem != NULL) {
      *defaultMem = defaultMb;
   }
}


// Asks the host and returns at once; the answer comes later through onDone or onAbort. The two
// limits are read before the command is made, and a failure there is thrown to the caller instead
// of going to onAbort.
void
Host::GetVmMaxMemory(const sigc::slot<void, int> &onDone, const AbortSlot &onAbort)
{
   int allVM = 0;
   int minPct = 0;
   GetMemoryLimits(NULL, &allVM, &minPct, NULL, NULL);

   vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(root_ + "util/memory/cmd/##/", "getVmMaxMb");
   cmd.In("hostMemForVms/") = allVM;
   cmd.In("minVmMemPct/") = minPct;
   // Both signals are connected before Submit, so that no answer can come unheard.
   cmd->done.connect(sigc::bind(sigc::ptr_fun(&OnVmMaxMb), onDone, onAbort));
   cmd->error.connect(AdaptVmdbError(onAbort));
   cmd->Submit();
}


// The numbers are those of kClassKeys, 5 being ideDev and 12 audio; a type outside 5 to 12 panics.
// For 5 and 6 the result counts controllers, not devices: 2 controllers with 2 devices each, from
// GetMaxDevicesPerController, make 4.
int
Host::GetMaxDevices(int deviceType)
{
   switch (deviceType) {
   case 5: return ctx_["cfgLimits/dev/ideDev/maxCtlr/"];
   case 6: return ctx_["cfgLimits/dev/scsiDev/maxCtlr/"];
   case 7: return ctx_["cfgLimits/dev/floppy/max/"];
   case 8: return ctx_["cfgLimits/dev/nic/max/"];
   case 9: return ctx_["cfgLimits/dev/serial/max/"];
   case 10: return ctx_["cfgLimits/dev/parallel/max/"];
   case 11: return ctx_["cfgLimits/dev/usbCtlr/max/"];
   case 12: return ctx_["cfgLimits/dev/audio/max/"];
   default: Panic("NOT_IMPLEMENTED %s:%d\n", kHostSource, __LINE__);
   }
}


// Takes only 5 (ideDev) and 6 (scsiDev), the types that sit on a controller here; any other
// panics.
int
Host::GetMaxDevicesPerController(int deviceType)
{
   switch (deviceType) {
   case 5: return ctx_["cfgLimits/dev/ideDev/maxPerCtlr/"];
   case 6: return ctx_["cfgLimits/dev/scsiDev/maxPerCtlr/"];
   default: Panic("NOT_IMPLEMENTED %s:%d\n", kHostSource, __LINE__);
   }
}


std::vector<Host::Device>
Host::GetDevices(int deviceType)
{
   std::vector<Device> devices;
   // Mice come from a fixed list of device paths with empty names. The database is not asked, and
   // a listed path need not exist on the host.
   if (deviceType == kMouse) {
      for (const char *path : {"/dev/mouse", "/dev/input/mice", "/dev/psaux", "/dev/psmouse"}) {
         devices.push_back(Device{"", path});
      }
      return devices;
   }

   std::vector<std::string> keys;
   std::string subclass;
   // These two can sit on either bus, so both classes are searched and the subclass decides. Types
   // 5 and 6 leave subclass empty and so list disks and CD-ROMs alike.
   if (deviceType == kHardDisk || deviceType == kCdrom) {
      keys = {"ideDev", "scsiDev"};
      subclass = deviceType == kHardDisk ? "disk" : "cdrom";
   } else if (deviceType >= 0 && deviceType < kMouse) {
      keys = {kClassKeys[deviceType]};
   } else {
      Panic("NOT_IMPLEMENTED %s:%d\n", kHostSource, __LINE__);
   }

   for (vmdb::ChildIterator it = ctx_["dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      std::string elem = it.GetPath();
      std::string cls = ctx_[elem + "class/"];
      if (cls.empty() || std::find(keys.begin(), keys.end(), cls) == keys.end()) {
         continue;
      }
      // The subclass is stored beneath the class text: for a scsiDev it is read from
      // "class/scsiDev/subclass/".
      if (!subclass.empty() && ctx_[elem + "class/" + cls + "/subclass/"] != subclass) {
         continue;
      }
      devices.push_back(Device{ctx_[elem + "name/"], ctx_[elem + "path/"]});
   }
   return devices;
}


// Asks the device list first, then goes by the device name on a Linux host, and settles for IDE
// with a warning. An entry with the right path but another class does not end the search.
Host::DiskType
Host::GetDiskType(const std::string &devicePath)
{
   for (vmdb::ChildIterator it = ctx_["dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      std::string elem = it.GetPath();
      if (ctx_[elem + "path/"] != devicePath) {
         continue;
      }
      std::string cls = ctx_[elem + "class/"];
      if (cls == "ideDev") {
         return DISK_IDE;
      }
      if (cls == "scsiDev") {
         return DISK_SCSI;
      }
   }
   // The list gave no bus, so the Linux naming decides: "/dev/hda" is IDE, "/dev/sda" SCSI.
   if (GetOSType() == OS_LINUX) {
      if (StartsWith(devicePath, "/dev/hd")) {
         return DISK_IDE;
      }
      if (StartsWith(devicePath, "/dev/sd")) {
         return DISK_SCSI;
      }
   }
   /* Callers cannot handle an undecided bus; IDE is the common one. */
   Warning("Host::GetDiskType: Unable to determine bus type for host device '%s'\n",
           devicePath.c_str());
   return DISK_IDE;
}


std::string
Host::GetPathSeparator()
{
   return GetOSType() == OS_WINDOWS ? "\\" : "/";
}


// The bare separator, which on Windows names no drive; GetRootDirectory gives the form with a
// drive letter.
std::string
Host::GetRootPath()
{
   return GetPathSeparator();
}


std::string
Host::GetRootDirectory()
{
   return GetOSType() == OS_WINDOWS ? "C:\\" : "/";
}


// On Windows "C:\vm" and "\\server\share" are absolute, but "\vm" is not. Elsewhere a leading "/"
// decides.
bool
Host::IsAbsolutePath(const std::string &path)
{
   std::string sep = GetPathSeparator();
   if (GetOSType() != OS_WINDOWS) {
      return StartsWith(path, sep);
   }
   // The drive test reads path[1], and nothing shorter can be absolute.
   if (path.size() < 2) {
      return false;
   }
   /* A drive letter, or a network path. */
   return path[1] == ':' || StartsWith(path, sep + sep);
}


std::string
Host::JoinPath(const std::string &first, const std::string &second)
{
   std::string sep = GetPathSeparator();
   std::string joined = first;
   if (!first.empty()) {
      // One separator is taken off here and put back only when something follows: "/a/" joined
      // with "b" or "/b" gives "/a/b", with an empty second part "/a".
      if (EndsWith(joined, sep)) {
         joined.erase(joined.size() - sep.size());
      }
      if (!second.empty()) {
         joined += sep;
      }
   }
   if (!second.empty()) {
      joined += StartsWith(second, sep) ? second.substr(sep.size()) : second;
   }
   return joined;
}


std::string
Host::JoinPaths(const std::list<std::string> &parts)
{
   std::string joined;
   for (const std::string &part : parts) {
      joined = JoinPath(joined, part);
   }
   return joined;
}


// Keeps the closing separator, "/vm/a.hvx" giving "/vm/". ResolvePath depends on that, because it
// appends the relative path with nothing in between.
std::string
Host::GetDirectory(const std::string &path)
{
   size_t last = path.rfind(GetPathSeparator());
   return last == std::string::npos ? path : path.substr(0, last + 1);
}


/* The folder a relative path is taken against: base itself when it is
 * empty or ends with the separator, else the folder of the file. */
std::string
Host::BaseFolder(const std::string &base)
{
   return base.empty() || EndsWith(base, GetPathSeparator()) ? base : GetDirectory(base);
}


// With base "/vm/a/a.hvx", "disk.hvdk" becomes "/vm/a/disk.hvdk". A base that is a folder must end
// with the separator, or its last part is taken for a file name: "/vm/a" resolves against "/vm/".
std::string
Host::ResolvePath(const std::string &base, const std::string &path)
{
   return IsAbsolutePath(path) ? path : BaseFolder(base) + path;
}


// Undoes ResolvePath for the same base: from "/vm/a/a.hvx", "/vm/a/disk.hvdk" becomes "disk.hvdk".
// A path outside that folder stays absolute, and a relative one is returned as it is.
std::string
Host::MakeRelativePath(const std::string &base, const std::string &path)
{
   if (!IsAbsolutePath(path)) {
      return path;
   }
   /* Only a leading prefix: one found further in would name another
    * file once resolved again. */
   std::string prefix = BaseFolder(base);
   return StartsWith(path, prefix) ? path.substr(prefix.size()) : path;
}


// In console mode the host's own setting counts, otherwise the user's preference. An empty setting
// falls back to the root directory, so the result is not empty.
std::string
Host::GetDefaultVMPath()
{
   std::string path;
   if (!IsConsoleMode()) {
      std::string kind = ctx_[kDefaultVMPath];
      // The node's text chooses the child: "default" reads "default/", anything else the user's
      // own "path/".
      path = ctx_[std::string(kDefaultVMPath) + (kind == "default" ? "default/" : "path/")]
                .operator std::string();
   } else {
      path = ctx_["settingsState/val/defaultVMPath/"].operator std::string();
   }
   return path.empty() ? GetRootDirectory() : path;
}

} // namespace cui
