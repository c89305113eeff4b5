/* anvaraHostDiskInt.h --
 *    Inside the API: the map from the disk library's create types to the
 *    API's disk types, shared with the requests that report a disk.
 */
#ifndef ANVARA_HOST_DISK_INT_H
#define ANVARA_HOST_DISK_INT_H

#include "anvaraHostDisk.h"

/* The API disk type of a disk-library create type code; 0 without one. */
int32 AnvaraHostDiskTypeOf(uint32 createType);

#endif
