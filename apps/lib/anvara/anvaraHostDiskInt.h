/* anvaraHostDiskInt.h --
 *    Inside the API: the map from the disk library's create types to the
 *    API's disk types, shared with the requests that report a disk.
 */
#ifndef ANVARA_HOST_DISK_INT_H
#define ANVARA_HOST_DISK_INT_H

#include "anvaraHandleInt.h"
#include "anvaraHostDisk.h"

struct DiskLibCreateParam;

/* The operations of type 12. */
extern const AnvaraTypeOps anvaraHostDiskOps;

/* The API disk type of a disk-library create type code; 0 without one. */
int32 AnvaraHostDiskTypeOf(uint32 createType);

/* The disk library's creation record of an API disk type (path and
 * device are not copied; capacity in bytes): 0, 8 for types 5 to 7, 3
 * for type 0 or above 9 or type 9 without a device, 6000 for an adapter
 * type other than 1 to 3. */
AnvaraError AnvaraHostDiskFillParams(int32 diskType, int32 adapterType, const char *path,
                                     const char *devicePath, int64 capacity,
                                     DiskLibCreateParam *p);

#endif
