/* anvaraVMDiscover.cpp --
 *    Which VMs have a VM process right now (a connection to the
 *    test-automation channel of their rendezvous directory succeeds),
 *    and VM creation through host services' createVM command.
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraPropertyList.h"
#include "anvaraVMPowerInt.h"
#include "connectUnix.h"
#include "escape.h"
#include "log.h"
#include "vmdb.h"
#include "vmhostsvcs.h"

namespace {

const size_t DECODED_LIMIT = 256;
const size_t NAME_LIMIT = 255;
const int32 DEFAULT_CFG_VERSION = 8;
const int32 DEFAULT_HW_VERSION = 4;
const size_t DEFAULT_PATH_SIZE = 255;
const int32 PROP_CFG_VERSION = 60011;
const int32 PROP_HW_VERSION = 60012;


std::string
ChannelName()
{
   char name[19];
   snprintf(name, sizeof name, "%s-fd", "testAutomation");
   return name;
}


/* Host services carry out the createVM command's inputs. */
int
HostServicesCreateVM(VmdbCtx *ctx, const char *opPath,
                     void (*progress)(void *, int), const char *configPath)
{
   return VMHS_CreateVM(ctx, opPath, progress, const_cast<char *>(configPath));
}

AnvaraCreateVMFn createVM = HostServicesCreateVM;

} // namespace


void
AnvaraHostAgentCreateVMProgress(void *, int percent)
{
   Log("CreateVm Progress %d %%\n", (int)(percent * 0.9));
}


void
AnvaraHostAgentSetCreateVMForTest(AnvaraCreateVMFn fn)
{
   createVM = fn != nullptr ? fn : HostServicesCreateVM;
}


Bool
AnvaraVMDiscovery_IsRunning(const char *configPath)
{
   int fd = CnxUnix_Connect(configPath, ChannelName().c_str());
   if (fd < 0) {
      return FALSE;
   }
   close(fd);
   return TRUE;
}


Bool
AnvaraVMDiscovery_IsRunningWithPid(const char *configPath)
{
   int fd = CnxUnix_ConnectWithPid(configPath, ChannelName().c_str(), 1);
   if (fd < 0) {
      return FALSE;
   }
   close(fd);
   return TRUE;
}


AnvaraError
AnvaraVMDiscovery_ListRunning(int32, int32 first, int32 last, char ***paths, int32 *count)
{
   if (paths != nullptr) {
      *paths = nullptr;
   }
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *count = 0;
   char *root = CnxUnix_GetRendezvousDir();
   std::string dir = root;
   free(root);
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      return ANVARA_OK;
   }
   std::vector<std::string> taken;
   int32 number = 0;
   for (struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
      size_t len = strlen(e->d_name);
      struct stat st;
      std::string entry = dir + "/" + e->d_name;
      if (len > NAME_LIMIT || lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
         continue;
      }
      size_t outLen = 0;
      char *decoded = static_cast<char *>(Escape_Decode('%', e->d_name, len, &outLen));
      if (decoded == nullptr) {
         continue;
      }
      std::string path(decoded, outLen < DECODED_LIMIT ? outLen : DECODED_LIMIT);
      free(decoded);
      if (!AnvaraVMDiscovery_IsRunning(path.c_str())) {
         continue;
      }
      if (last == -1 || (number >= first && number <= last)) {
         taken.push_back(path);
      }
      number++;
   }
   closedir(d);
   if (paths != nullptr && !taken.empty()) {
      char **out = static_cast<char **>(calloc(taken.size(), sizeof *out));
      if (out == nullptr) {
         PANIC_MEM_FAILURE();
      }
      for (size_t i = 0; i < taken.size(); i++) {
         out[i] = AnvaraVMStrdup(taken[i].c_str());
      }
      *paths = out;
   }
   *count = (int32)taken.size();
   return ANVARA_OK;
}


AnvaraError
AnvaraVMDiscovery_GetNumRunning(int32 reserved, int32 *count)
{
   return AnvaraVMDiscovery_ListRunning(reserved, 0, -1, nullptr, count);
}


AnvaraError
AnvaraHostAgent_CreateVM(const char *configPath, int32 cfgVersion, int32 hwVersion)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (configPath == nullptr || lib == nullptr || lib->ctx == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   VmdbCtx *ctx = lib->ctx;
   char saved[VMDB_PATH_BUF_SIZE];
   if (Vmdb_GetCurrentPath(ctx, saved) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   char hostPath[VMDB_PATH_BUF_SIZE];
   char element[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   std::string opPath;
   int ret = Vmdb_BeginTransaction(ctx);
   bool inTransaction = ret >= 0;
   if (ret >= 0) {
      ret = lib->hostServices != nullptr ? VMHS_GetHostPath(lib->hostServices, hostPath) : -1;
   }
   if (ret >= 0) ret = Vmdb_SetCurrentPath(ctx, hostPath);
   if (ret >= 0) ret = Vmdb_NewArrayIndex(ctx, "util/vm/cmd/##", element);
   if (ret >= 0) ret = Vmdb_GetAbsPath(ctx, element, abs);
   if (ret >= 0) ret = Vmdb_SetCurrentPath(ctx, abs);
   if (ret >= 0) ret = Vmdb_Set(ctx, "op", "createVM");
   if (ret >= 0) {
      opPath = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/") + "op/createVM/";
      ret = Vmdb_SetCurrentPath(ctx, opPath.c_str());
   }
   if (ret >= 0) ret = Vmdb_SetBool(ctx, "in/createDir", TRUE);
   if (ret >= 0) ret = Vmdb_Set(ctx, "in/file", configPath);
   if (ret >= 0) ret = Vmdb_SetInt(ctx, "in/cfgVal/cfgVersion", cfgVersion);
   if (ret >= 0) ret = Vmdb_SetInt(ctx, "in/cfgVal/hwVersion", hwVersion);
   if (ret >= 0) {
      ret = Vmdb_EndTransaction(ctx, TRUE);
      inTransaction = false;
   }
   AnvaraError err = ANVARA_OK;
   if (ret < 0) {
      /* Nothing half-written stays open on the library's context. */
      if (inTransaction) {
         Vmdb_EndTransaction(ctx, FALSE);
      }
      err = ANVARA_VMDB_ERROR;
   } else if (createVM(ctx, opPath.c_str(), AnvaraHostAgentCreateVMProgress, configPath) < 0) {
      err = ANVARA_VMDB_ERROR;
   }
   if (!opPath.empty() && Vmdb_SetCurrentPath(ctx, opPath.c_str()) >= 0) {
      Vmdb_Unset(ctx, opPath.c_str());
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return err;
}


AnvaraError
AnvaraHostAgent_GetDefaultVMPath(char **path)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *path = nullptr;
   char hostPath[VMDB_PATH_BUF_SIZE];
   char value[DEFAULT_PATH_SIZE];
   if (lib == nullptr || lib->ctx == nullptr || lib->hostServices == nullptr ||
       VMHS_GetHostPath(lib->hostServices, hostPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   std::string key = std::string(hostPath) + "settingsState/val/defaultVMPath";
   if (Vmdb_Get(lib->ctx, key.c_str(), value, sizeof value) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   *path = AnvaraVMStrdup(value);
   return ANVARA_OK;
}


AnvaraError
AnvaraVM_CreateWithHostAgent(AnvaraHandle host, AnvaraHandle properties, uint32 options,
                             AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   char *path = nullptr;
   AnvaraError err = AnvaraPropertyList_GetProperties(properties, ANVARA_PROP_VM_CONFIG_PATH,
                                                      &path, 0);
   if (err != ANVARA_OK || path == nullptr) {
      err = ANVARA_MISSING_REQUIRED_PROPERTY;
   }
   int32 cfgVersion = DEFAULT_CFG_VERSION, hwVersion = DEFAULT_HW_VERSION;
   if (err == ANVARA_OK) {
      /* A missing id leaves its default. */
      AnvaraPropertyList_GetProperties(properties, PROP_CFG_VERSION, &cfgVersion, 0);
      AnvaraPropertyList_GetProperties(properties, PROP_HW_VERSION, &hwVersion, 0);
      err = AnvaraHostAgent_CreateVM(path, cfgVersion, hwVersion);
   }
   if (err != ANVARA_OK) {
      free(path);
      AnvaraCallback_SignalHandle(callback, 0, err, ANVARA_PROP_VM_HANDLE, 0);
      return err;
   }
   err = AnvaraVM_Open(host, nullptr, path, options | ANVARA_VMOPEN_NO_PROBE, nullptr,
                       callback);
   free(path);
   return err;
}
