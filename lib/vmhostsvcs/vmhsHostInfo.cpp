/* vmhsHostInfo.cpp --
 *    Host information under "info/" of the host path: name, system vendor
 *    and model, UUID, kernel version, memory, CPUs and the count of
 *    physical network adapters, which a change callback keeps current.
 */
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log.h"
#include "smbios.h"
#include "uuid.h"
#include "vmhsHostInfo.h"

namespace {

const char *meminfoPath = NULL;
const char *cpuinfoPath = NULL;
VmhsUnameFn unameFn = NULL;
VmhsResolveFn resolveFn = NULL;
VmhsCpuCountsFn cpuCountsFn = NULL;

const char *
MeminfoFile(void)
{
   return meminfoPath != NULL ? meminfoPath : "/proc/meminfo";
}


const char *
CpuinfoFile(void)
{
   return cpuinfoPath != NULL ? cpuinfoPath : "/proc/cpuinfo";
}


int
Uname(struct utsname *name)
{
   return unameFn != NULL ? unameFn(name) : uname(name);
}


const char *
Resolve(const char *nodeName)
{
   struct hostent *h;

   if (resolveFn != NULL) {
      return resolveFn(nodeName);
   }
   h = gethostbyname(nodeName);
   return h != NULL ? h->h_name : NULL;
}


/* The current path with a trailing "/" and rel appended. */
std::string
Below(VmdbCtx *ctx, const char *rel)
{
   char cur[VMDB_PATH_BUF_SIZE];
   std::string path;

   Vmdb_GetCurrentPath(ctx, cur);
   path = cur;
   if (path.empty() || path[path.size() - 1] != '/') {
      path += '/';
   }
   return path + rel;
}


/* Runs step with the current path at rel below the current path, then
 * puts the current path back. */
int
AtNode(VmdbCtx *ctx, const char *rel, int (*step)(VmdbCtx *))
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret;

   Vmdb_GetCurrentPath(ctx, saved);
   ret = Vmdb_SetCurrentPath(ctx, Below(ctx, rel).c_str());
   if (ret >= 0) {
      ret = step(ctx);
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


int
CountNics(VmdbCtx *ctx)
{
   char elem[VMDB_PATH_BUF_SIZE];
   int32 count = 0;
   int ret;

   ret = Vmdb_GetFirstChild(ctx, "../../ketlanState/val/nic/", elem);
   if (ret == 0 && strcmp(elem + strlen(elem) - 2, "#/") == 0) {
      /* The pattern: the elements are its siblings. */
      std::string pattern(elem, strlen(elem) - 1);
      ret = Vmdb_GetNextSibling(ctx, pattern.c_str(), elem);
   }
   while (ret == 0) {
      char type[255];
      std::string typePath = std::string(elem);

      if (typePath[typePath.size() - 1] != '/') {
         typePath += '/';
      }
      ret = Vmdb_Get(ctx, (typePath + "type").c_str(), type, sizeof type);
      if (ret < 0) {
         return ret;
      }
      if (strcmp(type, "physical") == 0) {
         count++;
      }
      if (elem[strlen(elem) - 1] == '/') {
         elem[strlen(elem) - 1] = '\0';
      }
      ret = Vmdb_GetNextSibling(ctx, elem, elem);
   }
   if (ret < 0) {
      return ret;
   }
   return Vmdb_SetInt(ctx, "nicHardwareCount", count);
}


/* Every core's clock and model name in the CPU information file, in one
 * read: the file is made anew at each read, for every core. */
struct CpuLines {
   std::vector<uint32> mhz;
   std::vector<std::string> desc;
};

CpuLines
ReadCpuLines(void)
{
   CpuLines lines;
   FILE *f = fopen(CpuinfoFile(), "r");
   if (f == NULL) {
      return lines;
   }
   char line[256];
   while (fgets(line, sizeof line, f) != NULL) {
      float mhz;
      const char *colon;
      if (sscanf(line, "cpu MHz : %f", &mhz) == 1) {
         lines.mhz.push_back((uint32)(mhz + 0.5));
      } else if (strstr(line, "model name") != NULL &&
                 (colon = strchr(line, ':')) != NULL) {
         const char *b = colon + 1;
         const char *e = b + strlen(b);
         while (*b != '\0' && isspace((unsigned char)*b)) {
            b++;
         }
         while (e > b && isspace((unsigned char)e[-1])) {
            e--;
         }
         lines.desc.emplace_back(b, e - b);
      }
   }
   fclose(f);
   return lines;
}

/* A core past the last one listed takes the last one's. */
uint32
MhzOf(const CpuLines &lines, uint32 index)
{
   return lines.mhz.empty() ? 0 : lines.mhz[std::min<size_t>(index, lines.mhz.size() - 1)];
}

char *
DescOf(const CpuLines &lines, uint32 index)
{
   return lines.desc.empty()
             ? NULL
             : strdup(lines.desc[std::min<size_t>(index, lines.desc.size() - 1)].c_str());
}

int
PopulateCpus(VmdbCtx *ctx)
{
   static const char *const vendors[] = {"intel", "amd", "unknown"};
   HostinfoCpuCounts counts;
   int ret;

   memset(&counts, 0, sizeof counts);
   if (!(cpuCountsFn != NULL ? cpuCountsFn : Hostinfo_GetCpuCounts)(&counts)) {
      Warning("Failed to get information about CPUs.\n");
      return 0;
   }
   ret = Vmdb_SetInt(ctx, "cpuNum", (int32)counts.cores);
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "logCpuNum", (int32)counts.logicalCPUs);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "physCpuNum", (int32)counts.physicalCPUs);
   }
   if (ret >= 0) {
      ret = Vmdb_Unset(ctx, "cpu");
   }
   const CpuLines lines = ReadCpuLines();
   for (uint32 i = 0; ret >= 0 && i < counts.cores; i++) {
      char elem[32];
      char *desc = DescOf(lines, i);
      const char *vendor =
         counts.vendor >= 0 && counts.vendor < 2 ? vendors[counts.vendor]
                                                 : vendors[2];
      struct {
         const char *name;
         int64 value;
      } const ints[] = {
         {"family", counts.family},     {"model", counts.model},
         {"stepping", counts.stepping}, {"type", counts.type},
         {"features", (int32)counts.features1},
         {"extfeatures", (int32)counts.features2},
      };
      std::string base;

      snprintf(elem, sizeof elem, "cpu/#%.8x/", i);
      base = elem;
      ret = Vmdb_SetInt(ctx, (base + "id").c_str(), (int32)i);
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (base + "mhz").c_str(),
                           (int32)MhzOf(lines, i));
      }
      if (ret >= 0 && desc != NULL) {
         ret = Vmdb_Set(ctx, (base + "desc").c_str(), desc);
      }
      free(desc);
      for (size_t k = 0; ret >= 0 && k < sizeof ints / sizeof ints[0]; k++) {
         ret = Vmdb_SetInt(ctx, (base + ints[k].name).c_str(),
                           (int32)ints[k].value);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (base + "vendor").c_str(), vendor);
      }
   }
   return ret;
}

} // namespace


void VmhsHostInfoSetMeminfoPath(const char *path) { meminfoPath = path; }
void VmhsHostInfoSetCpuinfoPath(const char *path) { cpuinfoPath = path; }
void VmhsHostInfoSetUname(VmhsUnameFn fn) { unameFn = fn; }
void VmhsHostInfoSetResolver(VmhsResolveFn fn) { resolveFn = fn; }
void VmhsHostInfoSetCpuCounts(VmhsCpuCountsFn fn) { cpuCountsFn = fn; }


int
VmhsHostInfoPopulateHostname(VmdbCtx *ctx)
{
   struct utsname name;
   const char *official;
   int ret;

   if (Uname(&name) < 0) {
      Warning("VmhsHostInfoPopulateHostname failed: uname returned error "
              "'%s'\n", strerror(errno));
      return 0;
   }
   if (name.nodename[0] == '\0') {
      Warning("VmhsHostInfoPopulateHostname failed: nodename is unset\n");
      return 0;
   }
   official = Resolve(name.nodename);
   ret = Vmdb_Set(ctx, "hostname", official != NULL ? official
                                                    : name.nodename);
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateHostname failed: ret = %s\n",
              Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VmhsHostInfoPopulateSystem(VmdbCtx *ctx)
{
   SMBIOSSystemInfo *info = SMBIOS_GetSystemInfo();
   char *uuid;
   int ret = 0;

   if (info != NULL) {
      ret = Vmdb_Set(ctx, "vendor", info->vendor);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "model", info->model);
      }
      SMBIOS_FreeSystemInfo(info);
   } else {
      Log("VmhsHostInfoPopulateSystem:  Could not get information from "
          "smbios to populate VMDB.\n");
   }
   if (ret < 0) {
      return ret;
   }
   uuid = UUID_GetHostUUID();
   if (uuid != NULL) {
      ret = Vmdb_Set(ctx, "uuid", uuid);
      free(uuid);
   } else {
      Log("VmhsHostInfoPopulateSystem: Could not get UUID of host.\n");
   }
   return ret;
}


int
VmhsHostInfoPopulateOS(VmdbCtx *ctx)
{
   struct utsname name;
   int major = 0, minor = 0, build = 0;
   char rest[64] = "";
   int ret;

   ret = Vmdb_Set(ctx, "type", "linux");
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "name", "Linux");
   }
   if (ret >= 0 && Uname(&name) < 0) {
      ret = VMDB_E_FAIL;
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "version/string", name.release);
   }
   if (ret >= 0) {
      sscanf(name.release, "%d.%d.%d%63s", &major, &minor, &build, rest);
      ret = Vmdb_SetInt(ctx, "version/major", major);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "version/minor", minor);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "version/build", build);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "servicePack", rest);
   }
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateOS failed: ret = %s\n",
              Vmdb_GetErrorText(ret));
   }
   return ret;
}


Bool
VmhsHostInfo_GetMemoryMb(uint32 *sizeMb, uint32 *availMb)
{
   const char *files[] = {MeminfoFile()};
   long long total = 0, avail = 0;
   FILE *f = NULL;
   char line[128];

   *sizeMb = *availMb = 0;
   for (const char *file : files) {
      f = fopen(file, "r");
      if (f != NULL) {
         break;
      }
      Warning("Could not open meminfo file %s\n", file);
   }
   if (f == NULL) {
      Warning("Could not open a memory info file.\n");
      return FALSE;
   }
   while (fgets(line, sizeof line, f) != NULL) {
      if (strncasecmp(line, "MemTotal:", 9) == 0) {
         sscanf(line + 9, "%lld", &total);
      } else if (strncasecmp(line, "MemFree:", 8) == 0) {
         sscanf(line + 8, "%lld", &avail);
      }
   }
   fclose(f);
   *sizeMb = (uint32)(total / 1024);
   *availMb = (uint32)(avail / 1024);
   return TRUE;
}


int
VmhsHostInfoPopulateMemory(VmdbCtx *ctx)
{
   uint32 size, avail;
   int ret;

   if (!VmhsHostInfo_GetMemoryMb(&size, &avail)) {
      return 1;
   }
   ret = Vmdb_SetInt(ctx, "sizeMb", (int32)size);
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "sizeAvailMb", (int32)avail);
   }
   return ret;
}


uint32
VmhsHostInfoGetCpuMhz(uint32 index)
{
   return MhzOf(ReadCpuLines(), index);
}


char *
VmhsHostInfoGetCpuDesc(uint32 index)
{
   return DescOf(ReadCpuLines(), index);
}


int
VmhsHostInfoRegisterNicCount(VmdbCtx *ctx)
{
   int ret = Vmdb_RegisterCallback(
      ctx, "/host2/#/ketlanState/val/nic/",
      VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
      (VmdbCbFunction)VmhsHostInfoPopulateHardwareNicCB);

   return ret < 0 ? ret : CountNics(ctx);
}


void
VmhsHostInfoPopulateHardwareNicCB(void *data, VmdbUpdate *changes)
{
   VMHostServices *hs = (VMHostServices *)data;
   char saved[VMDB_PATH_BUF_SIZE];
   std::string nic = std::string(hs->hostPath);
   int ret;

   (void)changes;
   if (nic[nic.size() - 1] != '/') {
      nic += '/';
   }
   nic += "info/nic/";
   Vmdb_GetCurrentPath(hs->ctx, saved);
   ret = Vmdb_SetCurrentPath(hs->ctx, nic.c_str());
   if (ret >= 0) {
      ret = CountNics(hs->ctx);
   }
   Vmdb_SetCurrentPath(hs->ctx, saved);
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateHardwareNicCB Failed: %s\n",
              Vmdb_GetErrorText(ret));
   }
}


/* The steps in order, each at its node; the first failure stops. */
int
VmhsHostInfo_Populate(VmdbCtx *ctx)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret;

   Vmdb_GetCurrentPath(ctx, saved);
   ret = Vmdb_SetCurrentPath(ctx, Below(ctx, "info/").c_str());
   if (ret >= 0) {
      ret = VmhsHostInfoPopulateHostname(ctx);
   }
   if (ret >= 0) {
      ret = AtNode(ctx, "system/", VmhsHostInfoPopulateSystem);
   }
   if (ret >= 0) {
      ret = AtNode(ctx, "os/", VmhsHostInfoPopulateOS);
   }
   if (ret >= 0) {
      ret = AtNode(ctx, "memory/", VmhsHostInfoPopulateMemory);
   }
   if (ret >= 0) {
      ret = AtNode(ctx, "nic/", VmhsHostInfoRegisterNicCount);
   }
   if (ret >= 0) {
      ret = PopulateCpus(ctx);
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret < 0 ? ret : 0;
}


int
VMHSHostInfo_Populate(VMHostServices *hs)
{
   return VmhsHostInfo_Populate(hs->ctx);
}
