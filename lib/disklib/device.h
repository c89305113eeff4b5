/* device.h --
 *    Device facts, partition lists read through a device or a disk, the
 *    selected partitions of a device-backed disk and the check that its
 *    device was not repartitioned.
 */
#ifndef DEVICE_H
#define DEVICE_H

#include "diskLibDevice.h"
#include "link.h"
#include "partition.h"

#define DEVPFX "DEVCREAT: "
#define DEVCRLPFX "DISKLIB-DEVCRL: "

/* stat succeeds and path is a block device (as the probe answers). */
Bool DeviceIsBlockDevice(const char *path);
/* Capacity, geometries and bus of a block device; all 0 on failure. */
DiskLibError DeviceGetFacts(const char *path, DeviceFacts *facts);
/* Reads the table through reader into list (which takes the tree into
 * its facts). */
DiskLibError DeviceReadPartitions(PartitionList *list, DeviceFacts *facts,
                                  PartitionSectorReader reader, void *data);
/* Sector readers over an open I/O handle and an open disk. */
Bool DeviceReadSectors(void *aioHandle, uint64 first, uint32 count,
                       void *buffer);
Bool DiskReadSectors(void *diskHandle, uint64 first, uint32 count,
                     void *buffer);
/* The partitions the guest sees through the disk; the facts hold only
 * the capacity. */
DiskLibError DiskReadPartitions(DiskHandle *handle, PartitionList **list);
/* The device's partitions with the ones the disk maps marked selected. */
DiskLibError DeviceGetSelectedPartitions(const DiskLinkInfo *info,
                                         PartitionList **list);
/* PARTMISMATCH when a partitionedDevice disk's device no longer has the
 * partitions the disk recorded. */
DiskLibError DeviceCheckPartitions(DiskHandle *handle);

#endif
