/* anvaraHostDisk.h --
 *    Virtual disk files of the host as API objects: HostDisk handles
 *    (type 12) that keep a disk open and answer its path, device path,
 *    disk type, adapter type, hardware version and capacity, made,
 *    opened and deleted through the host; and the information of a disk
 *    file read without a handle.
 */
#ifndef ANVARA_HOST_DISK_H
#define ANVARA_HOST_DISK_H

#include "anvaraHandle.h"

/* Properties of a HostDisk handle (all read-only) and of its creation
 * list. */
#define ANVARA_PROP_DISK_PATH 15000
#define ANVARA_PROP_DISK_TYPE 18005
#define ANVARA_PROP_DISK_ADAPTER_TYPE 18006
#define ANVARA_PROP_DISK_CAPACITY 18007
#define ANVARA_PROP_DISK_HW_VERSION 18008
#define ANVARA_PROP_DISK_DEVICE_PATH 18009

/* Result property of a create or open: the HostDisk handle (0 on
 * failure). */
#define ANVARA_PROP_HOST_DISK 63008

/* Disk types. 5 to 7 are only reported; 9 is only created. */
enum {
   ANVARA_DISK_MONOLITHIC_SPARSE = 1,
   ANVARA_DISK_MONOLITHIC_FLAT = 2,
   ANVARA_DISK_2GB_SPARSE = 3,
   ANVARA_DISK_2GB_FLAT = 4,
   ANVARA_DISK_LEGACY_SPARSE = 5,
   ANVARA_DISK_FULL_DEVICE = 6,
   ANVARA_DISK_PARTITIONED_DEVICE = 7,
   ANVARA_DISK_DORREK = 8,
   ANVARA_DISK_DORREK_DEVICE = 9,
};

/* Adapter types; 5 is only reported. */
enum {
   ANVARA_DISK_ADAPTER_BUSLOGIC = 1,
   ANVARA_DISK_ADAPTER_LSILOGIC = 2,
   ANVARA_DISK_ADAPTER_IDE = 3,
   ANVARA_DISK_ADAPTER_LEGACY_ULVEST = 5,
};

/* Open options: information only, read-only, locked. */
enum {
   ANVARA_DISKOPEN_INFO_ONLY = 0x1,
   ANVARA_DISKOPEN_LOCK = 0x2,
   ANVARA_DISKOPEN_READ_ONLY = 0x4,
};

/* An opened disk's create type or adapter text without an API value,
 * and a hardware version that is no number. Both read as "Internal
 * error". */
#define ANVARA_DISK_UNKNOWN_TYPE 14000
#define ANVARA_DISK_BAD_HW_VERSION 14003

#ifdef __cplusplus
extern "C" {
#endif

/* Type 12 creates the disk the property list describes (15000 path,
 * 18005 type and 18007 capacity in bytes required; 18006 adapter type,
 * default 1; 18008 hardware version, default 4; 18009 the device of
 * type 9) and opens it with the options. The callback hears result
 * handle 0, the error and 63008 the new handle: 6000 a required value
 * not in the list, 6003 type 9 without 18009, 3 type 0 or above 9, 8
 * types 5 to 7, 6000 another adapter type, 1002 no handle, disk-library
 * errors. Another type signals 3. */
AnvaraError AnvaraHost_CreateObject(int32 type, AnvaraHandle properties, uint32 options,
                                    AnvaraHandle callback);
/* Type 12 opens the disk at path, on the caller's thread; the callback
 * hears 63008 as above, or the error: 3 null path, 14000 a create type
 * or adapter text without an API value, 14003 a hardware version that
 * is no number, disk-library errors. Another type signals 3. */
AnvaraError AnvaraHost_OpenObject(int32 type, const char *path, uint32 options,
                                  AnvaraHandle callback);
/* Deletes a HostDisk handle (closing its disk), then the disk's files;
 * the callback hears no handle and the error. 3 for another type or a
 * null path; a handle whose path cannot be read gives 0 and deletes
 * nothing. */
AnvaraError AnvaraHost_DeleteObject(int32 type, AnvaraHandle handle, AnvaraHandle callback);

/* The disk file's capacity in bytes, space used in bytes, API disk type
 * (0 without one) and device path (a new string, NULL when none); every
 * out pointer may be NULL. 3 null path, else 0 or the disk library's
 * error. */
AnvaraError AnvaraHostDisk_GetInfo(const char *path, int64 *capacity, int64 *spaceUsed,
                                   int32 *diskType, char **devicePath);

#ifdef __cplusplus
}
#endif

#endif
