/* vmdbvmcfg.cpp --
 *    Configuration file kinds and default paths, id texts and database
 *    roots, and the write lock with its retries.
 */
#include "vmdbVmCfg.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fileLock.h"
#include "log.h"
#include "sha1.h"
#include "util.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbVmCfgInt.h"

namespace {

const char *const kSystemFiles[] = {
   NULL, NULL, "/etc/halvex/config", NULL, NULL,
   "/usr/lib/halvex/settings", "/usr/lib/halvex/config",
};
std::string gOverride[7];
bool gOverridden[7];

int
FormatRoot(const char *fmt, const char *path, const char *second, char *out)
{
   if (path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   char *id = VmdbVmCfg_HashConfigFile(path, second);
   if (id == NULL) {
      return VMDB_E_NOMEM;
   }
   snprintf(out, VMDB_PATH_BUF_SIZE, fmt, id);
   free(id);
   return 0;
}

} // namespace


void
VmdbVmCfgSetSystemFileForTest(int kind, const char *path)
{
   if (kind == VMDBVMCFG_HOST_CONFIG || kind == VMDBVMCFG_LIB_SETTINGS ||
       kind == VMDBVMCFG_LIB_CONFIG) {
      gOverridden[kind] = path != NULL;
      gOverride[kind] = path != NULL ? path : "";
   }
}


char *
VmdbVmCfg_HashPath(const char *first, const char *second)
{
   Sha1Context sha;
   uint8 digest[SHA1_HASH_LEN];
   Sha1_Init(&sha);
   if (first != NULL) {
      Sha1_Update(&sha, first, strlen(first));
   }
   if (second != NULL) {
      Sha1_Update(&sha, second, strlen(second));
   }
   Sha1_Final(digest, &sha);
   uint64 id = 0;
   for (int i = 7; i >= 0; i--) {
      id = (id << 8) | digest[i];
   }
   char *text = (char *)malloc(17);
   if (text != NULL) {
      snprintf(text, 17, "%016" PRIx64, id);
   }
   return text;
}


char *
VmdbVmCfg_HashConfigFile(const char *path, const char *second)
{
   if (path == NULL) {
      return NULL;
   }
   char *canonical = Util_GetCanonicalPath(path);
   if (canonical == NULL) {
      Log("VmdbVmCfg_HashConfigFile: using input path in place of canonical path\n");
   }
   char *id = VmdbVmCfg_HashPath(canonical != NULL ? canonical : path, second);
   free(canonical);
   return id;
}


int
VmdbVmCfg_GetVmPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/vm/#%s/", path, second, out);
}


int
VmdbVmCfg_GetProjPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/proj/#%s/", path, second, out);
}


int
VmdbVmCfg_GetHotFixPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/hotfix/#%s/", path, second, out);
}


int
VmdbVmCfg_GetHostPath(const char *hostId, char *out)
{
   char *id = VmdbVmCfg_HashPath(hostId, NULL);
   snprintf(out, VMDB_PATH_BUF_SIZE, "/host2/#%s/", id != NULL ? id : "");
   free(id);
   return 0;
}


char *
VmdbVmCfg_GetFilePath(int kind)
{
   switch (kind) {
   case VMDBVMCFG_PREFS:
   case VMDBVMCFG_HINTS:
      return Util_ExpandString("~/.halvex/preferences");
   case VMDBVMCFG_USER_CONFIG:
      return Util_ExpandString("~/.halvex/config");
   case VMDBVMCFG_HOST_CONFIG:
   case VMDBVMCFG_LIB_SETTINGS:
   case VMDBVMCFG_LIB_CONFIG:
      return strdup(gOverridden[kind] ? gOverride[kind].c_str() : kSystemFiles[kind]);
   default:
      return NULL;
   }
}


Bool
VmdbVmCfgLockFile(const char *file, Bool readLock)
{
   unsigned waits = 0;
   unsigned slept = 0;
   for (;;) {
      if (FileLock_Lock(file, readLock) > 0) {
         return TRUE;
      }
      /* Ten short waits, then 100 ms ones, until a second has passed. */
      unsigned ms = waits < 10 ? 10 : 100;
      usleep(ms * 1000);
      waits++;
      slept += ms;
      if (slept > 999) {
         return FALSE;
      }
   }
}


Bool
VmdbVmCfgUnlockFile(const char *file, Bool readLock)
{
   return FileLock_Unlock(file, readLock);
}
