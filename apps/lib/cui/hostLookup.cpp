/* hostLookup.cpp --
 *    Small questions about the host: hardware versions and where their
 *    guest tables lie, the remote console helper, the processor, and the
 *    first host device of a class.
 */
#include "cui/host.h"

#include "anvaraxx/Host.h"

namespace cui {

namespace {

/* The newest virtual hardware, and the oldest with guest tables. */
const int kNewestHwVersion = 8;
const int kOldestGuestTable = 7;

/* The first element of basePath's device list whose class is cls and,
 * when subclass is set, whose subclass below that class is *subclass. */
bool
FindDevice(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &basePath,
           const std::string &cls, const std::string *subclass, std::string &devicePath)
{
   for (vmdb::ChildIterator it = ctx[basePath + "dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      std::string elem = it.GetPath();
      if (ctx[elem + "class/"] != cls) {
         continue;
      }
      if (subclass != NULL && ctx[elem + "class/" + cls + "/subclass/"] != *subclass) {
         continue;
      }
      devicePath = elem;
      return true;
   }
   return false;
}

} // namespace


int
Host::NormalizeHwVersion(int version)
{
   if (version <= 0) {
      version += kNewestHwVersion;
   }
   return version < kOldestGuestTable ? kOldestGuestTable : version;
}


std::string
Host::GetGuestOSInfoPath(int hwVersion)
{
   return Format("cfgLimits/gosinfos/#%d/", hwVersion);
}


std::string
Host::GetRemoteMKSPath()
{
   std::string vmx = ctx_["setup/vmxFilePath/release/"];
   std::string sep = GetPathSeparator();
   size_t last = vmx.rfind(sep);
   std::string folder = last == std::string::npos ? "" : vmx.substr(0, last + sep.size());
   return folder + "halvex-remotemks";
}


bool
Host::Supports64BitGuests()
{
   return anvara::HostSupports64BitGuests();
}


bool
Host::HasMultipleCPUs()
{
   int cpus = ctx_["info/logCpuNum/"];
   return cpus > 1;
}


bool
Host::FindDeviceByClass(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &basePath,
                        const std::string &cls, std::string &devicePath)
{
   return FindDevice(ctx, basePath, cls, NULL, devicePath);
}


bool
Host::FindDeviceBySubclass(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &basePath,
                           const std::string &cls, const std::string &subclass,
                           std::string &devicePath)
{
   return FindDevice(ctx, basePath, cls, &subclass, devicePath);
}

} // namespace cui
