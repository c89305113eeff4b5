/* vmhsKetlan.cpp --
 *    The host's virtual networks, a fixed description (ten devices, the
 *    host adapter on 1, NAT on 8), and its physical adapters from the
 *    kernel's interface list, under "ketlanState/val/" of the host path.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "log.h"
#include "vmhsHostInfo.h"

namespace {

// Replaces the interface list that the adapter step opens; NULL selects /proc/net/dev. Only the
// pointer is stored, so the string must stay valid until the last populate call that uses it.
const char *netDevPath = NULL;

const int kKetlanCount = 10;
const int kKetlanAdapter = 1;
const int kKetlanNat = 8;


// Adds the slash only when hostPath lacks one, so "/host" and "/host/" give the same result; an
// empty hostPath yields a path starting at the root.
std::string
Under(const char *hostPath, const char *rel)
{
   std::string p = hostPath;
   if (p.empty() || p[p.size() - 1] != '/') {
      p += '/';
   }
   return p + rel;
}

} // namespace


void
VmhsHostDevSetNetDevPath(const char *path)
{
   netDevPath = path;
}


int
VmhsHostDevPopulateKetlanStateKetlan(VmdbCtx *ctx, const char *hostPath)
{
   const std::string array = Under(hostPath, "ketlanState/val/ketlan/#");
   int ret = 0;

   // A failed write ends the loop through ret, and elements already created stay in place. Device
   // 8, for example, gets vnet 8, the name "/dev/ketlan8" and nat/present.
   for (int i = 0; ret >= 0 && i < kKetlanCount; i++) {
      char elem[VMDB_PATH_BUF_SIZE];
      char name[32];
      std::string e;

      ret = Vmdb_NewArrayIndex(ctx, array.c_str(), elem);
      if (ret < 0) {
         break;
      }
      e = elem;
      if (e[e.size() - 1] != '/') {
         e += '/';
      }
      snprintf(name, sizeof name, "/dev/ketlan%d", i);
      ret = Vmdb_SetBool(ctx, (e + "present").c_str(), TRUE);
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, (e + "vnet").c_str(), i);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (e + "name").c_str(), name);
      }
      // The adapter and nat nodes are written for devices 1 and 8 alone; the other elements lack
      // them instead of carrying FALSE.
      if (ret >= 0 && i == kKetlanAdapter) {
         ret = Vmdb_SetBool(ctx, (e + "adapter/present").c_str(), TRUE);
      }
      if (ret >= 0 && i == kKetlanNat) {
         ret = Vmdb_SetBool(ctx, (e + "nat/present").c_str(), TRUE);
      }
   }
   // The NAT service is set to "start" only once all ten devices were written without an error.
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, Under(hostPath, "ketlanState/val/services/nat").c_str(),
                     "start");
   }
   if (ret < 0) {
      Warning("VmhsHostDevPopulateKetlanStateKetlan: %s\n",
              Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VmhsHostDevPopulateKetlanStateNic(VmdbCtx *ctx, const char *hostPath)
{
   const char *path = netDevPath != NULL ? netDevPath : "/proc/net/dev";
   const std::string array = Under(hostPath, "ketlanState/val/nic/#");
   FILE *f = fopen(path, "r");
   char line[512];
   int ret = 0;

   // An interface list that cannot be opened is not an error: the host is then published without
   // physical adapters and start-up can go on.
   if (f == NULL) {
      Warning("Could not open %s\n", path);
      return 0;
   }
   while (ret >= 0 && fgets(line, sizeof line, f) != NULL) {
      const char *eth = strstr(line, "eth");
      const char *colon = eth != NULL ? strchr(eth, ':') : NULL;
      char elem[VMDB_PATH_BUF_SIZE];
      std::string e;

      // Lines without "eth" followed by a colon, such as the column headings, are passed over.
      // From "  eth0: 1234" the text between the two marks, "eth0", becomes the name.
      if (colon == NULL) {
         continue;
      }
      ret = Vmdb_NewArrayIndex(ctx, array.c_str(), elem);
      if (ret < 0) {
         break;
      }
      e = elem;
      if (e[e.size() - 1] != '/') {
         e += '/';
      }
      ret = Vmdb_Set(ctx, (e + "name").c_str(),
                     std::string(eth, colon - eth).c_str());
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (e + "type").c_str(), "physical");
      }
   }
   fclose(f);
   if (ret < 0) {
      Log("VmhsHostDevPopulateKetlanStateNic: Failed %s\n",
          Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VmhsHostDevPopulateKetlanState(VmdbCtx *ctx, const char *hostPath)
{
   // Adapters are published only after the virtual networks succeeded; otherwise the first
   // negative code is returned.
   int ret = VmhsHostDevPopulateKetlanStateKetlan(ctx, hostPath);
   return ret < 0 ? ret : VmhsHostDevPopulateKetlanStateNic(ctx, hostPath);
}
