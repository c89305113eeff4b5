/* diskLibMigrate.cpp --
 *    Migration of legacy disks, and the placeholder parent, database
 *    copy and space check it shares with re-encryption.
 */
#include <inttypes.h>
#include <stdlib.h>

#include "diskLibInt.h"
#include "diskLibMove.h"
#include "log.h"
#include "migrate.h"

DiskLibError
MigrateCreateParent(DiskLibCreateProgressFunc progress, void *progressData,
                    const DiskLibInfo *oldInfo, const char *parentPath,
                    uint32 adapterType)
{
   DiskLibCreateParam p = {};
   p.fileName = (char *)parentPath;
   p.adapterType = adapterType;
   p.createType = DISKLIB_CREATE_2GB_SPARSE;
   p.capacity = oldInfo->capacity;
   p.grainSize = 128;
   const char *reason = "Creation of parent failed";
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_Create(&p, progress, progressData);
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't open parent";
      err = DiskLib_Open(parentPath, 0, NULL, &h);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't get info";
      err = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't set info for Parent";
      info->CID = oldInfo->parentCID;
      err = DiskLib_SetInfo(h, info);
   }
   DiskLib_FreeInfo(info);
   if (h != NULL) {
      DiskLibError closeErr = DiskLib_Close(h);
      if (DISKLIB_SUCCEEDED(err) && DISKLIB_FAILED(closeErr)) {
         reason = "Couldn't close parent";
         err = closeErr;
      }
   }
   if (DISKLIB_FAILED(err)) {
      (void)DiskLib_Unlink(parentPath, NULL);
      Log(MIGRATE_LGPFX "Create Parent failed %s (%d) %s.\n", parentPath,
          (int)err, reason);
   }
   return err;
}


DiskLibError
MigrateCopyDDB(DiskHandle *src, DiskHandle *dst)
{
   DiskLibEntries entries;
   DiskLibError err = DiskLibReadEntries(src, &entries);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibError result = DISKLIBERR_SUCCESS;
   for (const auto &e : entries) {
      err = DiskLib_DBSet(dst, e.first.c_str(), e.second.c_str());
      if (DISKLIB_FAILED(err)) {
         result = err;
      }
   }
   return result;
}


Bool
MigrateHasSpace(const char *tmpPath, uint64 allocatedBytes)
{
   int64 free = DiskLibFreeSpace(tmpPath);
   if (free < 0) {
      return TRUE;
   }
   uint64 need = DiskLib_GetOptions()->createSpaceSafetyMargin *
                    DISKLIB_SECTOR_SIZE + allocatedBytes;
   return (uint64)free >= need;
}


uint32
MigrateSourceFlags(void)
{
   return (DiskLib_GetOptions()->bufferedMigrate & 2) != 0
             ? DISKLIB_FLAG_BUFFERED : 0;
}


uint32
MigrateDestFlags(void)
{
   return DISKLIB_FLAG_OPEN_CHAIN |
          ((DiskLib_GetOptions()->bufferedMigrate & 1) != 0
              ? DISKLIB_FLAG_BUFFERED : 0);
}
