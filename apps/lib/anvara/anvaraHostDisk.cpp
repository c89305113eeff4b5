/* anvaraHostDisk.cpp --
 *    Host disks: HostDisk handles (type 12) over open disks of the disk
 *    library, their creation as an asynchronous operation, their opening
 *    and deletion, the maps between the disk library's types and the
 *    API's, and the information of a disk file.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "anvaraHandleInt.h"
#include "anvaraHostDiskInt.h"
#include "diskLib.h"
#include "diskLibCreate.h"

namespace {

/* The disk library's create type to the API's disk type. */
struct TypeRow {
   uint32 createType;
   int32 apiType;
};

const TypeRow typeRows[] = {
   { DISKLIB_CREATE_MONOLITHIC_SPARSE, ANVARA_DISK_MONOLITHIC_SPARSE },
   { DISKLIB_CREATE_MONOLITHIC_FLAT, ANVARA_DISK_MONOLITHIC_FLAT },
   { DISKLIB_CREATE_LEGACY_SPARSE, ANVARA_DISK_LEGACY_SPARSE },
   { DISKLIB_CREATE_2GB_SPARSE, ANVARA_DISK_2GB_SPARSE },
   { DISKLIB_CREATE_2GB_FLAT, ANVARA_DISK_2GB_FLAT },
   { DISKLIB_CREATE_FULL_DEVICE, ANVARA_DISK_FULL_DEVICE },
   { DISKLIB_CREATE_PARTITIONED_DEVICE, ANVARA_DISK_PARTITIONED_DEVICE },
   { DISKLIB_CREATE_DORREK, ANVARA_DISK_DORREK },
};

} // namespace


/* The API disk type of a create type; 0 without a row. */
int32
AnvaraHostDiskTypeOf(uint32 createType)
{
   for (const TypeRow &row : typeRows) {
      if (row.createType == createType) {
         return row.apiType;
      }
   }
   return 0;
}


AnvaraError
AnvaraHostDisk_GetInfo(const char *path, int64 *capacity, int64 *spaceUsed, int32 *diskType,
                       char **devicePath)
{
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   DiskHandle *disk = nullptr;
   DiskLibInfo *info = nullptr;
   DiskLibError err = DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY, nullptr, &disk);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(disk, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      if (capacity != nullptr) {
         *capacity = (int64)(info->capacity * 512);
      }
      if (spaceUsed != nullptr) {
         *spaceUsed = (int64)info->allocatedSize;
      }
      if (diskType != nullptr) {
         *diskType = AnvaraHostDiskTypeOf(info->createType);
      }
      if (devicePath != nullptr) {
         *devicePath = info->device != nullptr ? strdup(info->device) : nullptr;
      }
   }
   DiskLib_FreeInfo(info);
   if (disk != nullptr) {
      DiskLib_Close(disk);
   }
   return DISKLIB_SUCCEEDED(err) ? (AnvaraError)ANVARA_OK : AnvaraErrorFromDiskLib(err);
}
