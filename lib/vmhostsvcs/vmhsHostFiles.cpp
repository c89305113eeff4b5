/* vmhsHostFiles.cpp --
 *    Every host file a configuration file names: the configuration
 *    itself, the disks of its IDE and SCSI devices with their parent
 *    chains, extents and legacy redo logs, and the files beside it.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vmhsFileList.h"

namespace {

/* A chain deeper than this is taken for a loop of parent hints. */
const size_t kMaxChain = 128;

struct WalkState {
   const char *cfgPath;
   Dictionary *dict;
   VMHSEnumHostFilesFn callback;
   void *data;
};

struct ReportState {
   Bool isParent;
   VMHSEnumHostFilesFn callback;
   void *data;
};

void
ReportFile(void *data, const char *fileName, uint32 count, uint32 index)
{
   ReportState *r = (ReportState *)data;
   r->callback(r->data, fileName, r->isParent, count, index);
}

std::string
FullPath(const char *path)
{
   char *full = File_FullPath(path);
   std::string s = full != NULL ? full : path;
   free(full);
   return s;
}

Bool
EnumHvdk(const char *diskPath, Bool isParent, VMHSEnumHostFilesFn callback, void *data,
         std::vector<std::string> *chain)
{
   Bool ok = TRUE;
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(diskPath, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
                                   NULL, &h);
   if (DISKLIB_FAILED(err)) {
      Warning("VMHSEnumHostFilesForHvdkFile failed to open file '%s': 0x%08x %s.\n",
              diskPath, err, DiskLib_ErrorText(err));
      ok = FALSE;
   } else {
      DiskLibInfo *info = NULL;
      err = DiskLib_GetInfo(h, &info);
      if (DISKLIB_FAILED(err)) {
         Warning("VMHSEnumHostFilesForHvdkFile failed to query file: 0x%08x %s.\n", err,
                 DiskLib_ErrorText(err));
         ok = FALSE;
      } else if (info->parentFileNameHint != NULL) {
         char *parent = Util_DeriveFileName(diskPath, info->parentFileNameHint, NULL);
         if (parent == NULL) {
            Warning("ProcessDeviceHVDKFiles couldn't get filename\n");
            ok = FALSE;
         } else {
            std::string full = FullPath(parent);
            bool loop = false;
            for (const std::string &p : *chain) {
               loop = loop || p == full;
            }
            if (loop || chain->size() >= kMaxChain) {
               /* The hints would lead round for ever. */
               Warning("VMHSEnumHostFilesForHvdkFile: parent '%s' of '%s' %s.\n", parent,
                       diskPath, loop ? "is already in the chain" : "is too deep in the chain");
               ok = FALSE;
            } else {
               chain->push_back(full);
               if (!EnumHvdk(parent, TRUE, callback, data, chain)) {
                  Warning("couldn't process parent filename: %s\n", parent);
                  ok = FALSE;
               }
               chain->pop_back();
            }
         }
         free(parent);
      }
      DiskLib_FreeInfo(info);
      DiskLib_Close(h);
   }
   callback(data, diskPath, isParent, 1, 0);
   ReportState r = { isParent, callback, data };
   err = DiskLib_EnumerateFiles(diskPath, NULL, ReportFile, &r);
   if (DISKLIB_FAILED(err)) {
      Warning("VMHSEnumHostFilesForHvdkFile failed to enum file: 0x%08x %s.\n", err,
              DiskLib_ErrorText(err));
      ok = FALSE;
   }
   return ok;
}

Bool
EnumDevice(const char *device, WalkState *st)
{
   if (st == NULL) {
      Warning("VMHSEnumHostFilesForVmDevice got NULL state\n");
      return FALSE;
   }
   Bool ok = TRUE;
   char *disk = NULL;
   char *redo = Dict_GetString(st->dict, NULL, "%s.redo", device);
   bool fromRedo = false;
   if (redo != NULL && redo[0] != '\0') {
      disk = Dictionary_DeriveFileName(st->dict, st->cfgPath, device, "redo");
      if (disk != NULL && File_Exists(disk)) {
         fromRedo = true;
      } else {
         free(disk);
         disk = NULL;
      }
   }
   free(redo);
   if (disk == NULL) {
      disk = Dictionary_DeriveFileName(st->dict, st->cfgPath, device, "fileName");
   }
   if (disk == NULL) {
      Warning("VMHSEnumHostFilesForVmDevice got a NULL parent\n");
      return FALSE;
   }
   if (!VMHSEnumHostFilesForHvdkFile(disk, FALSE, st->callback, st->data)) {
      Warning("VMHSEnumHostFilesForVmDevice failed to open disk file '%s'\n", disk);
      ok = FALSE;
   }
   if (!fromRedo) {
      char *legacy = Str_Asprintf(NULL, "%s.REDO", disk);
      if (legacy == NULL) {
         Warning("Got NULL while checking for redo disk\n");
         ok = FALSE;
      } else if (!File_Exists(legacy)) {
         Log("Legacy REDO disk was not found\n");
      } else if (!VMHSEnumHostFilesForHvdkFile(legacy, FALSE, st->callback, st->data)) {
         Warning("Failed to enumerate legacy REDO disk\n");
         ok = FALSE;
      }
      free(legacy);
   }
   free(disk);
   return ok;
}

/* A device that is present and holds a disk. */
bool
Counts(Dictionary *dict, const char *device)
{
   if (!Dict_GetBool(dict, FALSE, "%s.present", device)) {
      return false;
   }
   char *type = Dict_GetString(dict, NULL, "%s.deviceType", device);
   bool disk = type == NULL;
   for (const char *t : { "disk", "rawDisk", "plainDisk", "ata-hardDisk", "scsi-hardDisk" }) {
      disk = disk || strcasecmp(type, t) == 0;
   }
   free(type);
   return disk;
}

} // namespace


Bool
VMHSEnumHostFilesForHvdkFile(const char *diskPath, Bool isParent,
                             VMHSEnumHostFilesFn callback, void *data)
{
   std::vector<std::string> chain = { FullPath(diskPath) };
   return EnumHvdk(diskPath, isParent, callback, data, &chain);
}


Bool
VMHSEnumHostFilesForVm(const char *cfgPath, KeySafeUserRing *ring,
                       KeyLocatorState *klState, VMHSEnumHostFilesFn callback,
                       void *data)
{
   if (cfgPath == NULL || callback == NULL) {
      Warning("VMHSEnumHostFilesForVm got NULL configFile and/or callback\n");
      return TRUE;
   }
   if (!File_Exists(cfgPath)) {
      Warning("VMHSEnumHostFilesForVm: config file '%s' is not present\n", cfgPath);
      return TRUE;
   }
   callback(data, cfgPath, FALSE, 1, 0);
   Dictionary *dict = Dictionary_Create();
   if (dict == NULL) {
      Warning("VMHSEnumHostFilesForVm failed to create dictionary\n");
      return TRUE;
   }
   if (!Dictionary_LoadAndUnlock(dict, cfgPath, ring, klState, DICT_LEVEL_TAG_DEFAULT)) {
      Warning("VMHSEnumHostFilesForVm failed to load dictionary\n");
      Dictionary_Free(dict);
      return TRUE;
   }
   Bool result = TRUE;
   WalkState st = { cfgPath, dict, callback, data };
   /* Names as the configuration files of this program spell them: the
    * dictionary's names are compared with their case. */
   std::vector<std::string> devices;
   for (int bus = 0; bus < 2; bus++) {
      for (int unit = 0; unit < 2; unit++) {
         devices.push_back("ide" + std::to_string(bus) + ":" + std::to_string(unit));
      }
   }
   for (int bus = 0; bus < 4; bus++) {
      for (int unit = 0; unit < 16; unit++) {
         devices.push_back("scsi" + std::to_string(bus) + ":" + std::to_string(unit));
      }
   }
   for (const std::string &d : devices) {
      if (Counts(dict, d.c_str()) && !EnumDevice(d.c_str(), &st)) {
         Warning("VMHSEnumHostFilesForVm failed to iterate disks\n");
         result = FALSE;
         break;
      }
   }
   static const struct {
      const char *name, *ext;
   } kSide[] = {
      { "nvram", NULL }, { "nvram", "sav" }, { "halvex", "log" }, { NULL, "png" },
      { NULL, "png.sav" }, { NULL, "vmx.sav" }, { NULL, "hvss" }, { NULL, "hvsn" },
   };
   for (const auto &s : kSide) {
      char *path = Util_DeriveFileName(cfgPath, s.name, s.ext);
      if (path != NULL && File_Exists(path)) {
         callback(data, path, FALSE, 1, 0);
      } else if (path != NULL) {
         Warning("VMHSEnumHostFilesForVm: file '%s' is not present\n", path);
      }
      free(path);
   }
   Dictionary_Free(dict);
   return result;
}
