/* vmhsHostDev.cpp --
 *    The host's devices under "dev/#" of the host path: written once at
 *    start-up kind by kind from host device information, then kept
 *    current by the hot-plug callbacks.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "preference.h"
#include "vm_assert.h"
#include "vmhsHostDev.h"
#include "vmhsHostInfo.h"
#include "vmhsInt.h"

namespace {

enum Kind { KIND_CDROM, KIND_FLOPPY, KIND_SOUND, KIND_SERIAL, KIND_PARALLEL,
            KIND_DISK, KIND_SCSI };

typedef Bool (*FindFn)(Bool skipDuplicates, HostDeviceInfo **list);

/* The client data of the hot-plug table. */
struct HotPlugData {
   VmdbCtx *ctx;
   char *hostPath;
};


std::string
AsDir(const char *path)
{
   std::string p = path;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}


const char *
ClassOf(Kind kind, const HostDeviceInfo *info)
{
   switch (kind) {
   case KIND_CDROM:
   case KIND_DISK:
      return info->isSCSI ? "scsiDev" : "ideDev";
   case KIND_FLOPPY:
      return "floppy";
   case KIND_SOUND:
      return "audio";
   case KIND_SERIAL:
      return "serial";
   case KIND_PARALLEL:
      return "parallel";
   case KIND_SCSI:
      return "scsiDev";
   }
   NOT_REACHED();
}


/* One entry for the record; leaves the current path inside it. */
int
WriteEntry(VmdbCtx *ctx, const char *hostPath, Kind kind,
           const HostDeviceInfo *info)
{
   char elem[VMDB_PATH_BUF_SIZE];
   const char *cls = ClassOf(kind, info);
   const char *path = kind == KIND_DISK && info->path != NULL ? info->path
                                                              : info->name;
   int ret = Vmdb_SetCurrentPath(ctx, hostPath);
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "dev/#", elem);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, elem);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "name", info->name);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "path", path);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "class", cls);
   }
   if (ret < 0) {
      return ret;
   }
   if (kind == KIND_CDROM || kind == KIND_DISK) {
      ret = Vmdb_SetCurrentPath(ctx, info->isSCSI ? "class/scsiDev"
                                                  : "class/ideDev");
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "subclass", kind == KIND_CDROM ? "cdrom" : "disk");
      }
   } else if (kind == KIND_SCSI) {
      ret = Vmdb_SetCurrentPath(ctx, "class/scsiDev");
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "subclass", "generic");
      }
      if (ret >= 0 && info->description != NULL) {
         ret = Vmdb_SetCurrentPath(ctx, "subclass/generic");
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "longName", info->description);
         }
      }
   }
   return ret;
}


/* The writers of the kinds that go in one transaction. */
int
AddList(VmdbCtx *ctx, const char *hostPath, const HostDeviceInfo *list,
        Kind kind, const char *fn)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   bool open = false;
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      open = ret >= 0;
   }
   for (; ret >= 0 && list != NULL; list = list->next) {
      ret = WriteEntry(ctx, hostPath, kind, list);
   }
   if (open) {
      Vmdb_SetCurrentPath(ctx, saved);
      if (ret >= 0) {
         ret = Vmdb_EndTransaction(ctx, TRUE);
      } else {
         Vmdb_EndTransaction(ctx, FALSE);
      }
   }
   if (ret < 0) {
      Warning("%s: %s\n", fn, Vmdb_GetErrorText(ret));
   }
   return ret;
}


/* Sound devices and parallel ports: every value commits on its own. */
int
AddEach(VmdbCtx *ctx, const char *hostPath, const HostDeviceInfo *list,
        Kind kind, const char *fn)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   for (; ret >= 0 && list != NULL; list = list->next) {
      ret = WriteEntry(ctx, hostPath, kind, list);
   }
   Vmdb_SetCurrentPath(ctx, saved);
   if (ret < 0) {
      Warning("%s: %s\n", fn, Vmdb_GetErrorText(ret));
   }
   return ret;
}


/* Asks for one kind's list (duplicates kept) and writes it. */
int
PopulateKind(VmdbCtx *ctx, const char *hostPath, FindFn find, Kind kind,
             const char *writerName, const char *fn)
{
   HostDeviceInfo *list = NULL;
   if (!find(FALSE, &list)) {
      return 0;
   }
   int ret;
   if (kind == KIND_SOUND || kind == KIND_PARALLEL) {
      ret = AddEach(ctx, hostPath, list, kind, fn);
   } else {
      ret = AddList(ctx, hostPath, list, kind, writerName);
      if (ret < 0) {
         Warning("%s: %s\n", fn, Vmdb_GetErrorText(ret));
      }
   }
   HostDeviceInfo_FreeList(list);
   return ret;
}


void
Added(void *clientData, HostDeviceInfo *list, Kind kind,
      const char *writerName, const char *fn)
{
   HotPlugData *data = (HotPlugData *)clientData;
   int ret = AddList(data->ctx, data->hostPath, list, kind, writerName);
   if (ret < 0) {
      Warning("%s: %s\n", fn, Vmdb_GetErrorText(ret));
   }
   HostDeviceInfo_FreeList(list);
}


/* A removal names the device by its path, as name and path alike. */
void
Removed(void *clientData, HostDeviceInfo *list, const char *cls,
        const char *subclass, const char *fn)
{
   HotPlugData *data = (HotPlugData *)clientData;
   if (list != NULL) {
      if (cls == NULL) {
         cls = list->isSCSI ? "scsiDev" : "ideDev";
      }
      int ret = VmhsHostDevRemoveDevice(data->ctx, data->hostPath, cls,
                                        subclass, list->name, list->name);
      if (ret < 0) {
         Warning("%s: %s\n", fn, Vmdb_GetErrorText(ret));
      }
   }
   HostDeviceInfo_FreeList(list);
}


/* A value of at most 254 characters; a longer one is a failed read. */
int
ReadShort(VmdbCtx *ctx, const std::string &path, char (&buf)[255])
{
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
}

} // namespace


int
VmhsHostDevPopulateCDROM(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostCDROMs,
                       KIND_CDROM, "VmhsHostDevAddCDROMs",
                       "VmhsHostDevPopulateCDROM");
}


int
VmhsHostDevPopulateFloppy(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostFloppies,
                       KIND_FLOPPY, "VmhsHostDevAddFloppies",
                       "VmhsHostDevPopulateFloppy");
}


int
VmhsHostDevPopulateSound(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostSoundDevices,
                       KIND_SOUND, NULL, "VmhsHostDevPopulateSound");
}


int
VmhsHostDevPopulateSerialPort(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostSerialPorts,
                       KIND_SERIAL, "VmhsHostDevAddSerialPorts",
                       "VmhsHostDevPopulateSerialPort");
}


int
VmhsHostDevPopulateParallelPort(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostParallelPorts,
                       KIND_PARALLEL, NULL, "VmhsHostDevPopulateParallelPort");
}


int
VmhsHostDevPopulateHardDisk(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostDisks,
                       KIND_DISK, "VmhsHostDevAddDisks",
                       "VmhsHostDevPopulateHardDisk");
}


int
VmhsHostDevPopulateSCSI(VmdbCtx *ctx, const char *hostPath)
{
   return PopulateKind(ctx, hostPath, HostDeviceInfo_FindHostSCSIDevices,
                       KIND_SCSI, "VmhsHostDevAddSCSIs",
                       "VmhsHostDevPopulateSCSI");
}


int
VmhsHostDevAddCDROMs(VmdbCtx *ctx, const char *hostPath,
                     const HostDeviceInfo *list)
{
   return AddList(ctx, hostPath, list, KIND_CDROM, "VmhsHostDevAddCDROMs");
}


int
VmhsHostDevAddFloppies(VmdbCtx *ctx, const char *hostPath,
                       const HostDeviceInfo *list)
{
   return AddList(ctx, hostPath, list, KIND_FLOPPY, "VmhsHostDevAddFloppies");
}


int
VmhsHostDevAddSerialPorts(VmdbCtx *ctx, const char *hostPath,
                          const HostDeviceInfo *list)
{
   return AddList(ctx, hostPath, list, KIND_SERIAL,
                  "VmhsHostDevAddSerialPorts");
}


int
VmhsHostDevAddDisks(VmdbCtx *ctx, const char *hostPath,
                    const HostDeviceInfo *list)
{
   return AddList(ctx, hostPath, list, KIND_DISK, "VmhsHostDevAddDisks");
}


int
VmhsHostDevAddSCSIs(VmdbCtx *ctx, const char *hostPath,
                    const HostDeviceInfo *list)
{
   return AddList(ctx, hostPath, list, KIND_SCSI, "VmhsHostDevAddSCSIs");
}


int
VmhsHostDevRemoveDevice(VmdbCtx *ctx, const char *hostPath, const char *cls,
                        const char *subclass, const char *name,
                        const char *path)
{
   char saved[VMDB_PATH_BUF_SIZE];
   char elem[VMDB_PATH_BUF_SIZE];
   std::string match;
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   bool open = false;
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      open = ret >= 0;
   }
   if (ret >= 0) {
      snprintf(elem, sizeof elem, "%sdev/#", AsDir(hostPath).c_str());
   }
   while (ret >= 0 && match.empty()) {
      int next = Vmdb_GetNextSibling(ctx, elem, elem);
      if (next != 0) {
         ret = next < 0 ? next : 0;
         break;
      }
      std::string e = AsDir(elem);
      char value[255];
      char valueName[255];
      ret = ReadShort(ctx, e + "class/", value);
      if (ret >= 0) {
         ret = ReadShort(ctx, e + "name/", valueName);
      }
      if (ret < 0 || strcasecmp(value, cls) != 0 ||
          strcasecmp(valueName, name) != 0) {
         continue;
      }
      if (subclass != NULL) {
         char sub[255];
         ret = ReadShort(ctx, e + "class/" + value + "/subclass/", sub);
         if (ret < 0 || strcmp(sub, subclass) != 0) {
            continue;
         }
      }
      if (path != NULL) {
         char p[255];
         ret = ReadShort(ctx, e + "path/", p);
         if (ret < 0 || strcmp(p, path) != 0) {
            continue;
         }
      }
      match = e;
   }
   if (ret >= 0 && !match.empty()) {
      ret = Vmdb_Unset(ctx, match.c_str());
   }
   if (open) {
      Vmdb_SetCurrentPath(ctx, saved);
      if (ret >= 0) {
         ret = Vmdb_EndTransaction(ctx, TRUE);
      } else {
         Vmdb_EndTransaction(ctx, FALSE);
      }
   }
   if (ret < 0) {
      Warning("VmhsHostDevRemoveDevice: %s\n", Vmdb_GetErrorText(ret));
      return ret;
   }
   return 0;
}


void
VmhsHostDevOnCDROMAdd(void *clientData, HostDeviceInfo *list)
{
   Added(clientData, list, KIND_CDROM, "VmhsHostDevAddCDROMs",
         "VmhsHostDevOnCDROMAdd");
}


void
VmhsHostDevOnCDROMRemove(void *clientData, HostDeviceInfo *list)
{
   Removed(clientData, list, NULL, "cdrom", "VmhsHostDevOnCDROMRemove");
}


void
VmhsHostDevOnDiskAdd(void *clientData, HostDeviceInfo *list)
{
   Added(clientData, list, KIND_DISK, "VmhsHostDevAddDisks",
         "VmhsHostDevOnDiskAdd");
}


void
VmhsHostDevOnDiskRemove(void *clientData, HostDeviceInfo *list)
{
   Removed(clientData, list, NULL, "disk", "VmhsHostDevOnDiskRemove");
}


void
VmhsHostDevOnFloppyAdd(void *clientData, HostDeviceInfo *list)
{
   Added(clientData, list, KIND_FLOPPY, "VmhsHostDevAddFloppies",
         "VmhsHostDevOnFloppyAdd");
}


void
VmhsHostDevOnFloppyRemove(void *clientData, HostDeviceInfo *list)
{
   Removed(clientData, list, "floppy", NULL, "VmhsHostDevOnFloppyRemove");
}


void
VmhsHostDevOnGenericSCSIAdd(void *clientData, HostDeviceInfo *list)
{
   Added(clientData, list, KIND_SCSI, "VmhsHostDevAddSCSIs",
         "VmhsHostDevOnGenericSCSIAdd");
}


void
VmhsHostDevOnGenericSCSIRemove(void *clientData, HostDeviceInfo *list)
{
   Removed(clientData, list, "scsiDev", "generic",
           "VmhsHostDevOnGenericSCSIRemove");
}


void
VmhsHostDevOnSerialPortAdd(void *clientData, HostDeviceInfo *list)
{
   Added(clientData, list, KIND_SERIAL, "VmhsHostDevAddSerialPorts",
         "VmhsHostDevOnSerialPortAdd");
}


void
VmhsHostDevOnSerialPortRemove(void *clientData, HostDeviceInfo *list)
{
   Removed(clientData, list, "serial", NULL, "VmhsHostDevOnSerialPortRemove");
}


/* The list of every kind under the context's current path (the host
 * path), each step only after the one before succeeded. */
int
VmhsHostDev_Populate(VMHostServices *hs)
{
   VmdbCtx *ctx = hs->ctx;
   char hostPath[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, hostPath);
   if (ret >= 0) {
      ret = VmhsHostDevPopulateCDROM(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateFloppy(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateSound(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateSerialPort(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateParallelPort(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateHardDisk(ctx, hostPath);
   }
   if (ret >= 0) {
      ret = VmhsHostDevPopulateKetlanState(ctx, hostPath);
   }
   if (ret >= 0) {
      if (Preference_GetBool(FALSE, "scsi.skipProbing")) {
         Log("scsi.skipProbing = TRUE. Skipping scsi device probing.\n");
      } else {
         ret = VmhsHostDevPopulateSCSI(ctx, hostPath);
      }
   }
   if (ret < 0) {
      Warning("VmhsHostDev_Populate: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_SetCurrentPath(ctx, hostPath);
   return ret;
}


int
VmhsHostDevRegisterHotPlug(VMHostServices *hs)
{
   HostDeviceInfoCallbacks *table =
      (HostDeviceInfoCallbacks *)calloc(1, sizeof *table);
   HotPlugData *data = (HotPlugData *)calloc(1, sizeof *data);
   if (table == NULL || data == NULL) {
      PANIC_MEM_FAILURE();
   }
   data->ctx = hs->ctx;
   data->hostPath = strdup(hs->hostPath);
   if (data->hostPath == NULL) {
      PANIC_MEM_FAILURE();
   }
   table->diskAdded = VmhsHostDevOnDiskAdd;
   table->diskRemoved = VmhsHostDevOnDiskRemove;
   table->cdromAdded = VmhsHostDevOnCDROMAdd;
   table->cdromRemoved = VmhsHostDevOnCDROMRemove;
   table->floppyAdded = VmhsHostDevOnFloppyAdd;
   table->floppyRemoved = VmhsHostDevOnFloppyRemove;
   table->scsiAdded = VmhsHostDevOnGenericSCSIAdd;
   table->scsiRemoved = VmhsHostDevOnGenericSCSIRemove;
   table->serialAdded = VmhsHostDevOnSerialPortAdd;
   table->serialRemoved = VmhsHostDevOnSerialPortRemove;
   table->clientData = data;
   HostDeviceInfo_RegisterCallbacks(table);
   hs->hotPlug = table;
   return 0;
}


void
VmhsHostDevUnregisterHotPlug(void *hotPlug)
{
   HostDeviceInfoCallbacks *table = (HostDeviceInfoCallbacks *)hotPlug;
   if (table == NULL) {
      return;
   }
   HostDeviceInfo_UnregisterCallbacks(table);
   HotPlugData *data = (HotPlugData *)table->clientData;
   free(data->hostPath);
   free(data);
   free(table);
}
