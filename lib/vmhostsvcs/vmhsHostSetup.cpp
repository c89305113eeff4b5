/* vmhsHostSetup.cpp --
 *    Host setup: the host's id and database path, where the VM process
 *    executable and the library directory are, SELinux use, the product
 *    nodes and help links, the disk library's settings and the tips.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diskLib.h"
#include "dictionary.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "productLink.h"
#include "productVersion.h"
#include "str.h"
#include "uuid.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

namespace {

const char kDefaultLibdir[] = "/usr/lib/halvex";
const char kVmxPathEnv[] = "HALVEX_VMX_FULLPATH";

/* The help links: every id the link builder knows, in its order, and the
 * support page a second time for a support request. */
const struct HelpLink {
   int id;
   const char *name;
} kHelpLinks[] = {
   {1, "home"},           {2, "register"},        {3, "buy"},
   {4, "upgrade"},        {5, "updates"},         {6, "documentation"},
   {7, "knowledgeBase"},  {8, "support"},         {8, "supportRequest"},
   {9, "community"},      {10, "releaseNotes"},   {11, "licensing"},
   {12, "tools"},         {13, "guestOS"},        {127, "guestOSInstall"},
   {17, "cdromHost"},     {18, "floppyHost"},     {19, "network"},
   {50, "nat"},           {128, "bridging"},      {26, "snapshots"},
   {27, "disks"},         {28, "diskDefrag"},     {33, "cdromRaw"},
   {34, "usb"},           {35, "sound"},          {39, "memory"},
   {40, "performance"},   {154, "encryption"},    {43, "teams"},
   {47, "clones"},        {46, "migration"},      {230, "projects"},
   {131, "policies"},     {235, "hotFixes"},      {231, "packages"},
   {132, "accessControl"}, {236, "recoveryKey"},  {97, "troubleshooting"},
   {98, "logFiles"},      {99, "coreDumps"},      {100, "faq"},
   {151, "security"},     {152, "ssl"},           {153, "privacy"},
};
static_assert(sizeof kHelpLinks / sizeof kHelpLinks[0] == 45,
              "one row per help link");


int32
DictInt(void *data, int32 def, const char *key)
{
   return Dict_GetInt((Dictionary *)data, def, "%s", key);
}


Bool
DictBool(void *data, Bool def, const char *key)
{
   return Dict_GetBool((Dictionary *)data, def, "%s", key);
}


char *
DictString(void *data, const char *def, const char *key)
{
   return Dict_GetString((Dictionary *)data, def, "%s", key);
}


int
PopulateProduct(VmdbCtx *ctx)
{
   int ret = Vmdb_Set(ctx, "setup/product/type", "brovane");
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "setup/product/name", "Halvex Pevrel");
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "setup/product/versionString", PRODUCT_VERSION_BUILD);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "setup/product/versionDotted", PRODUCT_VERSION);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "setup/product/buildNum", PRODUCT_BUILD_NUMBER);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "setup/product/uiVersion", 5);
   }
   return ret;
}


int
PopulateHelpLinks(VmdbCtx *ctx)
{
   for (const HelpLink &link : kHelpLinks) {
      char element[VMDB_PATH_BUF_SIZE];
      int ret = Vmdb_NewArrayIndex(ctx, "setup/help/url/#", element);
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, element);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "name", link.name);
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "id", link.id);
      }
      if (ret >= 0) {
         char *address = ProductLink_BuildUrl(link.id, FALSE);
         ret = Vmdb_Set(ctx, "address", address != NULL ? address : "");
         free(address);
      }
      int up = Vmdb_SetCurrentPath(ctx, "../../../..");
      if (ret >= 0) {
         ret = up;
      }
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

} // namespace


int
VmhsHostSetupPopulateVmxFilePath(VmdbCtx *ctx, Dictionary *dict)
{
   char *libdir = Dict_GetString(dict, kDefaultLibdir, "libdir");
   if (libdir == NULL) {
      Warning("VmhsHostSetupPopulateVmxFilePath: NULL libdir\n");
      return 0;
   }
   char *release = NULL;
   /* Ignored for a set-id process, like every path that names a program
    * to run. */
   const char *env = secure_getenv(kVmxPathEnv);
   if (env != NULL) {
      Warning("Using %s=%s\n", kVmxPathEnv, env);
      release = strdup(env);
   } else {
      release = Dict_GetString(dict, NULL, "vmx.fullpath");
      if (release == NULL) {
         release = Str_Asprintf(NULL, "%s/%s", libdir, "bin/halvex-vmx");
      }
   }
   char *debug = Dict_GetString(dict, NULL, "vmx.debug.fullpath");
   if (debug == NULL) {
      debug = Str_Asprintf(NULL, "%s/%s", libdir, "bin-debug/halvex-vmx");
   }
   int ret = release != NULL && debug != NULL ? 0 : VMDB_E_NOMEM;
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "setup/vmxFilePath/release", release);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "setup/vmxFilePath/debug", debug);
   }
   free(release);
   free(debug);
   free(libdir);
   return ret;
}


void
VmhsHostSetupDiskLibDefaults(Dictionary *dict)
{
   DiskLibSettingsSource source = {DictInt, DictBool, DictString, dict};
   DiskLib_ReadSettings(&source);
   DiskLibOptions *options = DiskLib_GetOptions();
   char *simple =
      Dict_GetString(dict, "Simple", "diskLib.vmhsDefaultSimpleAioMgr");
   DiskLibOptions_SetString(&options->simpleAioMgr, simple);
   free(simple);
   char *unbuf = Dict_GetString(dict, "Unbuf", "diskLib.vmhsDefaultUnbufAioMgr");
   DiskLibOptions_SetString(&options->unbufAioMgr, unbuf);
   free(unbuf);
}


void
VmhsHostSetupLoadTips(const char *locale)
{
   char *path = Preference_GetPathName(NULL, "tips.fileName");
   if (path == NULL) {
      path = Msg_FormatCatalogPath(locale, "tip_list", "vmsg");
      /* No tips ship with this build: the catalog's list is only read
       * where one was installed. A file the settings name is always. */
      if (path != NULL && !File_Exists(path)) {
         free(path);
         return;
      }
   }
   Msg_LoadMessageFile(locale, path);
   free(path);
}


int
VmhsHostSetup(VMHostServices *hs)
{
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_CloneCtx(hs->ctx, 0, &ctx);
   if (ret < 0) {
      return ret;
   }

   Dictionary *dict = NULL;
   if (hs->flags & VMHS_FLAG_DAEMON) {
      dict = Dictionary_Create();
   } else {
      char *errorText = NULL;
      ret = VMHSGetConfigDictionary(hs, &dict, &errorText);
      if (ret < 0) {
         free(hs->lastError);
         hs->lastError = errorText;
         Vmdb_FreeCtx(ctx);
         return ret;
      }
      free(errorText);
   }

   char *hostId = Dict_GetString(dict, NULL, "hostId");
   if (hostId == NULL) {
      hostId = UUID_GetHostUUID();
   }
   char hostPath[VMDB_PATH_BUF_SIZE];
   VmdbVmCfg_GetHostPath(hostId != NULL ? hostId : "", hostPath);
   free(hs->hostId);
   hs->hostId = hostId;
   free(hs->hostPath);
   hs->hostPath = strdup(hostPath);
   if (hs->hostPath == NULL) {
      ret = VMDB_E_NOMEM;
   }

   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "uuid", hostId != NULL ? hostId : "");
   }
   if (ret >= 0) {
      ret = VmhsHostSetupPopulateVmxFilePath(ctx, dict);
   }
   if (ret >= 0) {
      char *libdir = Dict_GetString(dict, kDefaultLibdir, "libdir");
      ret = Vmdb_Set(ctx, "setup/libdirPath", libdir != NULL ? libdir : "");
      free(libdir);
   }
   if (ret >= 0) {
      char *policy = Dict_GetString(dict, NULL, "secpolicy.fileName");
      ret = Vmdb_Set(ctx, "setup/secpolicyPath", policy != NULL ? policy : "");
      free(policy);
   }
   if (ret >= 0 && ((hs->flags & VMHS_FLAG_SELINUX) ||
                    Dict_GetBool(dict, FALSE, "useSELinux"))) {
      ret = Vmdb_SetBool(ctx, "setup/useSELinux", TRUE);
      hs->flags |= VMHS_FLAG_SELINUX;
   }
   if (ret >= 0 && !(hs->flags & VMHS_FLAG_DAEMON)) {
      ret = PopulateProduct(ctx);
      if (ret >= 0) {
         ret = PopulateHelpLinks(ctx);
      }
   }
   if (ret >= 0) {
      VmhsHostSetupDiskLibDefaults(dict);
      VmhsHostSetupLoadTips("en");
   }

   Dictionary_Free(dict);
   Vmdb_FreeCtx(ctx);
   return ret;
}
