/* diskLibDevice.h --
 *    What the disk library learns of a host disk device (capacity,
 *    physical and BIOS geometry, IDE or SCSI), the partition list of a
 *    device, and the probe behind the device queries.
 */
#ifndef DISKLIB_DEVICE_H
#define DISKLIB_DEVICE_H

#include "aioMgr.h"
#include "diskGeometry.h"
#include "diskLib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PartitionTable;
struct PartitionEntry;

typedef struct DeviceFacts {
   uint64 capacity;              /* sectors */
   DiskGeometry physical;        /* as the drive reports it */
   DiskGeometry bios;            /* as the BIOS would see it */
   uint8 isIde;                  /* FALSE: SCSI */
   char *path;                   /* device lists only */
   uint32 tableCount;
   uint64 *tableSectors;         /* sector 0, then every extended start */
   struct PartitionTable *partitionTree;   /* owned */
} DeviceFacts;

typedef struct PartitionInfo {
   uint8 selected;               /* the guest may use it */
   uint64 start;                 /* sectors */
   uint64 size;
   char *typeName;               /* owned */
   const struct PartitionEntry *entry;     /* in facts.partitionTree */
} PartitionInfo;

typedef struct PartitionList {
   char *path;                   /* NULL for a list read through a disk */
   uint32 count;
   PartitionInfo *partitions;    /* in the table's entry order */
   DeviceFacts facts;
} PartitionList;

/* The partitions of a block device; on failure *list is NULL. Freed by
 * DevicePartitionListFree. */
DiskLibError DiskLib_GetDevicePartitions(const char *device,
                                         PartitionList **list);
/* Frees the facts, every type name, the array, the path and the list;
 * NULL allowed. */
void DevicePartitionListFree(PartitionList *list);

/*
 * The host's answers about a device. The queries get the device's path
 * and its open read-only handle and return TRUE with their answer, or
 * FALSE when the device does not answer. identity receives words 1
 * (cylinders), 3 (heads) and 6 (sectors per track) of the drive
 * identity; scsiAddress the two words of the SCSI address.
 */
typedef struct DiskLibDeviceProbe {
   Bool (*isBlockDevice)(void *data, const char *path);
   Bool (*byteSize)(void *data, const char *path, AIOMgrHandle *h,
                    uint64 *bytes);
   Bool (*sectorCount)(void *data, const char *path, AIOMgrHandle *h,
                       uint64 *sectors);
   Bool (*identity)(void *data, const char *path, AIOMgrHandle *h,
                    uint16 words[3]);
   Bool (*geometry)(void *data, const char *path, AIOMgrHandle *h,
                    DiskGeometry *geometry);
   Bool (*scsiAddress)(void *data, const char *path, AIOMgrHandle *h,
                       uint32 address[2]);
   void *data;
} DiskLibDeviceProbe;

/* Replaces the probe (NULL: the block-device ioctls of this host); the
 * record must outlive its use. */
void DiskLib_SetDeviceProbe(const DiskLibDeviceProbe *probe);
/* The built-in probe, for probes that answer only some queries. */
const DiskLibDeviceProbe *DiskLib_HostDeviceProbe(void);

#ifdef __cplusplus
}
#endif

#endif
