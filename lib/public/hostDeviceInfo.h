/* hostDeviceInfo.h --
 *    Which devices of each kind this host has: CD-ROM drives, disks,
 *    floppies, generic SCSI devices, serial and parallel ports and sound
 *    devices, from HAL when it serves the kind, else from /dev and /proc.
 *    Also the hot-plug callback registrations and the raw CD-ROM check.
 */
#ifndef HOSTDEVICEINFO_H
#define HOSTDEVICEINFO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One device; a list is its first record, the empty list NULL. */
typedef struct HostDeviceInfo {
   char *name;          // device node path
   char *path;          // probed disks: a copy of name; else NULL
   char *description;   // always NULL
   char *halId;         // HAL device id of a HAL record
   Bool isSCSI;
   int minor;           // only for duplicate suppression while building
   struct HostDeviceInfo *next;
} HostDeviceInfo;

/* A callback gets the table's client data and a one-record list that is
 * its own and that it frees. */
typedef void (*HostDeviceInfoCallback)(void *clientData,
                                       HostDeviceInfo *device);

typedef struct HostDeviceInfoCallbacks {
   HostDeviceInfoCallback diskAdded;
   HostDeviceInfoCallback diskRemoved;
   HostDeviceInfoCallback cdromAdded;
   HostDeviceInfoCallback cdromRemoved;
   HostDeviceInfoCallback floppyAdded;
   HostDeviceInfoCallback floppyRemoved;
   HostDeviceInfoCallback scsiAdded;
   HostDeviceInfoCallback scsiRemoved;
   HostDeviceInfoCallback serialAdded;
   HostDeviceInfoCallback serialRemoved;
   void *clientData;
} HostDeviceInfoCallbacks;

/* 0 nothing; 1 HAL without hot plug; 2 HAL with hot-plug events on the
 * default GLib main context. A HAL that does not start is no error. */
void HostDeviceInfo_Init(int mode);

/* The table is referred to, not copied: it stays valid until it is
 * unregistered. Newest registrations are called first. */
void HostDeviceInfo_RegisterCallbacks(HostDeviceInfoCallbacks *table);
void HostDeviceInfo_UnregisterCallbacks(HostDeviceInfoCallbacks *table);

/* Each returns TRUE and sets *list (possibly NULL, owned by the caller),
 * or FALSE and leaves *list alone. skipDuplicates drops a probed device
 * whose minor number is already in the list. */
Bool HostDeviceInfo_FindHostCDROMs(Bool skipDuplicates, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostDisks(Bool skipDuplicates, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostFloppies(Bool skipDuplicates,
                                     HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSCSIDevices(Bool skipDuplicates,
                                        HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSerialPorts(Bool skipDuplicates,
                                        HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSoundDevices(Bool skipDuplicates,
                                         HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostParallelPorts(Bool skipDuplicates,
                                          HostDeviceInfo **list);

/* TRUE when the device (any case of "auto detect" means /dev/cdrom) is a
 * device node that opens and answers the SCSI address query. */
Bool CDROM_RawVerify(const char *path);

const char *HostDeviceInfo_GetName(const HostDeviceInfo *info);
const char *HostDeviceInfo_GetPath(const HostDeviceInfo *info);
const char *HostDeviceInfo_GetDescription(const HostDeviceInfo *info);
Bool HostDeviceInfo_IsSCSI(const HostDeviceInfo *info);
HostDeviceInfo *HostDeviceInfo_GetNext(const HostDeviceInfo *info);
/* A record with a copy of name, linked in front of next. */
HostDeviceInfo *HostDeviceInfo_New(const char *name, HostDeviceInfo *next);
void HostDeviceInfo_FreeList(HostDeviceInfo *list);
/* A deep copy whose records stand in reverse order. */
HostDeviceInfo *HostDeviceInfo_CopyList(const HostDeviceInfo *list);
/* second linked behind first; the head of the joined list. */
HostDeviceInfo *HostDeviceInfo_AppendList(HostDeviceInfo *first,
                                          HostDeviceInfo *second);
HostDeviceInfo *HostDeviceInfo_ReverseList(HostDeviceInfo *list);
/* FALSE when text is shorter than prefix. */
Bool HostDeviceInfo_HasPrefix(Bool caseSensitive, const char *prefix,
                              const char *text);

/* HAL back ends. Classes: */
enum {
   HAL_CLASS_CDROM = 400,
   HAL_CLASS_DISK = 401,
   HAL_CLASS_FLOPPY = 402,
   HAL_CLASS_SCSI = 403,
   HAL_CLASS_SERIAL = 404,
};

Bool HALInit(Bool hotPlug);
Bool HALIsLoaded(void);
Bool HALServesClass(int halClass);
/* Copies of the class lists, in the order of discovery. */
HostDeviceInfo *HALGetFloppies(void);
HostDeviceInfo *HALGetCDROMs(void);
HostDeviceInfo *HALGetDisks(void);
HostDeviceInfo *HALGetSCSIDevices(void);
HostDeviceInfo *HALGetSerialPorts(void);
void HALAddCallbacks(HostDeviceInfoCallbacks *table);
void HALRemoveCallbacks(HostDeviceInfoCallbacks *table);
/* Only for a back end started without hot-plug events. */
void HALRescan(void);
void HALDeviceAdded(int halClass, const char *devicePath, const char *udi,
                    Bool isSCSI);
void HALDeviceRemoved(const char *udi);

#ifdef __cplusplus
}
#endif

#endif
