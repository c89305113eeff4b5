/* diskLibMigrate.cpp --
 *    Migration of legacy disks, and the placeholder parent, database
 *    copy and space check it shares with re-encryption.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "chain.h"
#include "diskLibInt.h"
#include "diskLibMove.h"
#include "file.h"
#include "log.h"
#include "migrate.h"
#include "replaceFile.h"
#include "device.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

void
CollectFile(void *data, const char *fileName, uint32, uint32)
{
   static_cast<std::vector<std::string> *>(data)->push_back(fileName);
}

} // namespace


std::vector<std::string>
MigrateListFiles(const char *path, const KeySafeUserRing *ring)
{
   std::vector<std::string> files;
   (void)DiskLib_EnumerateFiles(path, ring, CollectFile, &files);
   return files;
}


void
MigrateRemoveLeftover(const char *who, const char *name,
                      const KeySafeUserRing *ring)
{
   if (!File_Exists(name)) {
      return;
   }
   Log(MIGRATE_LGPFX "%s: destination file '%s' already exists. Removing.\n",
       who, name);
   if (ring != NULL && DISKLIB_SUCCEEDED(DiskLib_Unlink(name, ring))) {
      return;
   }
   if (DISKLIB_FAILED(DiskLib_Unlink(name, NULL))) {
      File_UnlinkIfExists(name);
   }
}


DiskLibError
MigrateSwitch(const char *path, const char *tmpPath,
              const std::vector<std::string> &oldFiles,
              const KeySafeUserRing *newRing, DiskLibError *renameErr)
{
   *renameErr = DISKLIBERR_SUCCESS;
   /* Files are told apart by inode: a migrated plain disk's extents are
    * the old disk's data files under whatever name either gives them. */
   std::set<std::pair<dev_t, ino_t>> keep;
   std::vector<std::string> newFiles = MigrateListFiles(tmpPath, newRing);
   newFiles.push_back(tmpPath);
   for (const std::string &f : newFiles) {
      struct stat st;
      if (stat(f.c_str(), &st) == 0) {
         keep.insert({st.st_dev, st.st_ino});
      }
   }
   DiskLibError err = DiskLibReplaceFile(path, tmpPath);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibStopPoint("switch.placed");

   for (const std::string &f : oldFiles) {
      struct stat st;
      if (f == path || lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          keep.count({st.st_dev, st.st_ino}) != 0) {
         continue;
      }
      if (unlink(f.c_str()) != 0) {
         Log(MIGRATE_LGPFX "Could not remove '%s': %s.\n", f.c_str(),
             strerror(errno));
      } else {
         DiskLibSyncDirectory(f.c_str());
      }
   }
   DiskLibStopPoint("switch.oldRemoved");
   *renameErr = DiskLib_Rename(path, path, newRing);
   return DISKLIBERR_SUCCESS;
}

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


DiskLibError
MigrateCopyChild(DiskHandle *disk, const DiskLibInfo *info,
                 DiskLibCreateParam *p, const KeySafeUserRing *destRing,
                 Bool allEntries, const char *parentPath,
                 DiskLibCreateProgressFunc progress, void *progressData,
                 DiskHandle **parentOut, const char **reason)
{
   /* The copy's grains must be the redo log's: a larger grain written in
    * part would fill the rest from the empty placeholder, hiding what the
    * real parent holds there. */
   DiskChainInfo *ci = NULL;
   if (DISKLIB_SUCCEEDED(diskChainOps.getInfo(DiskLibHandleChain(disk), &ci))) {
      uint32 g = DiskLibSmallestGrain(ci, 0, 1);
      p->grainSize = g != 0 ? g : p->grainSize;
      diskChainOps.freeInfo(ci);
   }
   const char *tmpPath = p->fileName;
   DiskHandle *parent = NULL;
   DiskHandle *copy = NULL;

   *reason = "Couldn't create parent";
   DiskLibError err = MigrateCreateParent(NULL, NULL, info, parentPath,
                                          p->adapterType);
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't open parent";
      err = DiskLib_Open(parentPath, DISKLIB_FLAG_READ_ONLY, NULL, &parent);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't create Child";
      err = DiskLib_CreateChild(parent, p);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't Attach";
      err = DiskLib_Attach(parent, disk);
      if (DISKLIB_SUCCEEDED(err)) {
         parent = NULL;
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't Open the new Chain";
      err = DiskLib_Open(tmpPath, MigrateDestFlags(), destRing, &copy);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't DBSet";
      if (allEntries) {
         err = MigrateCopyDDB(disk, copy);
      } else {
         for (const char *key : {"toolsVersion", "virtualHWVersion"}) {
            char *value = NULL;
            if (DISKLIB_SUCCEEDED(diskChainOps.dbGet(DiskLibHandleChain(disk),
                                                     key, &value, FALSE)) &&
                value != NULL) {
               DiskLibError setErr = DiskLib_DBSet(copy, key, value);
               err = DISKLIB_FAILED(setErr) ? setErr : err;
            }
            free(value);
         }
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      (void)DiskLib_SetIOMode(copy, 1);
      *reason = "Clone Failed";
      err = DiskLib_CloneToOpenDisk(disk, copy, progress, progressData,
                                    info->CID);
      /* A copy that ran has closed the copy's handle. */
      if (!DiskLib_IsValidHandle(copy)) {
         copy = NULL;
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't Open the new Chain";
      err = DiskLib_Open(tmpPath, DISKLIB_FLAG_INFO_ONLY, destRing, &copy);
   }
   DiskLibInfo *copyInfo = NULL;
   if (DISKLIB_SUCCEEDED(err)) {
      *reason = "Couldn't get Info on new Handle";
      err = DiskLib_GetInfo(copy, &copyInfo);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      free(copyInfo->parentFileNameHint);
      copyInfo->parentFileNameHint =
         info->parentFileNameHint != NULL
            ? Util_StrdupOrPanic(-1, info->parentFileNameHint, __FILE__,
                                 __LINE__)
            : NULL;
      /* Without the real parent's name the copy is no disk. */
      *reason = "Couldn't set the parent hint";
      err = DiskLib_SetInfo(copy, copyInfo);
   }
   DiskLib_FreeInfo(copyInfo);
   if (copy != NULL) {
      DiskLibError closeErr = DiskLib_Close(copy);
      if (DISKLIB_SUCCEEDED(err) && DISKLIB_FAILED(closeErr)) {
         *reason = "Couldn't close the new disk";
         err = closeErr;
      }
   }
   *parentOut = parent;
   return err;
}


namespace {

/* A legacy plain or cluster-file-system disk under a new descriptor that
 * lists its data files: the descriptor is written at tmpPath, then put
 * in the old one's place. */
DiskLibError
MigrateToDescriptor(const char *path, DiskLibInfo *info, Bool dorrek)
{
   const char *who = dorrek ? "MigrateLegacyDorrek" : "MigrateLegacyPlain";
   char *tmpPath = Str_Asprintf(NULL, "%s-migratetmp", path);
   /* A leftover names the user's data files: only it goes. */
   if (File_Exists(tmpPath)) {
      Log(MIGRATE_LGPFX "%s: destination file '%s' already exists. "
          "Removing.\n", who, tmpPath);
      File_UnlinkIfExists(tmpPath);
   }
   const char *reason = "Couldn't open file";
   DiskHandle *oldDisk = NULL;
   DiskHandle *newDisk = NULL;
   DiskChainInfo *ci = NULL;
   char *adapter = NULL;
   std::vector<DiskLibExtentCreateParam> extents;
   DiskLibError err = DiskLib_Open(path, 0, NULL, &oldDisk);
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't get Info for parent";
      err = diskChainOps.getInfo(DiskLibHandleChain(oldDisk), &ci);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      const DiskLinkInfo *top = ci->links[0];
      uint32 n = dorrek ? (top->extentCount > 0 ? 1 : 0) : top->extentCount;
      for (uint32 i = 0; i < n; i++) {
         const ExtentInfo *x = top->extents[i];
         if (!dorrek && x->fileName != NULL &&
             DeviceIsBlockDevice(x->fileName)) {
            reason = "Partition based extent migration not Implemented";
            err = DISKLIBERR_INVAL;
            break;
         }
         DiskLibExtentCreateParam e = {};
         e.backingFile = x->fileName;
         e.perm = x->access;
         e.length = x->capacity;
         e.type = dorrek ? DISKEXT_DORREK : DISKEXT_FLAT;
         e.allocate = dorrek;
         e.create = FALSE;
         e.backingFileOffset = 0;
         extents.push_back(e);
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      (void)diskChainOps.dbGet(DiskLibHandleChain(oldDisk), "adapterType",
                               &adapter, FALSE);
      DiskLibCreateParam p = {};
      p.descriptorFile = tmpPath;
      p.createType = DISKLIB_CREATE_CUSTOM;
      p.numExtents = (uint32)extents.size();
      p.extents = extents.data();
      p.adapterType = DiskLib_AdapterTypeFromName(adapter);
      p.capacity = info->capacity;
      reason = "Couldn't create new DescriptorFile";
      err = DiskLib_Create(&p, NULL, NULL);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't Open the new Chain";
      err = DiskLib_Open(tmpPath, DISKLIB_FLAG_INFO_ONLY, NULL, &newDisk);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      info->createType = dorrek ? DISKLIB_CREATE_DORREK
                         : extents.size() < 2 ? DISKLIB_CREATE_MONOLITHIC_FLAT
                                              : DISKLIB_CREATE_2GB_FLAT;
      reason = "Couldn't Set Info";
      err = DiskLib_SetInfo(newDisk, info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't DBSet";
      err = MigrateCopyDDB(oldDisk, newDisk);
   }
   if (newDisk != NULL) {
      DiskLibError closeErr = DiskLib_Close(newDisk);
      err = DISKLIB_SUCCEEDED(err) ? closeErr : err;
   }
   if (oldDisk != NULL) {
      DiskLib_Close(oldDisk);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      /* The old descriptor is the only file that goes: the new one lists
       * the same data files. */
      DiskLibError renameErr;
      reason = "Couldn't rename tmpFileName";
      err = MigrateSwitch(path, tmpPath, std::vector<std::string>(), NULL,
                          &renameErr);
      if (DISKLIB_SUCCEEDED(err) && DISKLIB_FAILED(renameErr)) {
         Log(MIGRATE_LGPFX "\"%s\" : data files keep their names: %s.\n",
             path, DiskLib_ErrorText(renameErr));
      }
   }
   if (ci != NULL) {
      diskChainOps.freeInfo(ci);
   }
   if (DISKLIB_FAILED(err)) {
      Log(MIGRATE_LGPFX "\"%s\" : failed to migrate%s (%d) %s.\n", path,
          dorrek ? "LegacyDorrek" : "LegacyPlain", (int)err, reason);
   }
   free(adapter);
   free(tmpPath);
   return err;
}

} // namespace


DiskLibError
MigrateLegacyPlain(const char *path, DiskLibCreateProgressFunc,
                   void *, DiskLibInfo *info)
{
   return MigrateToDescriptor(path, info, FALSE);
}


DiskLibError
MigrateLegacyDorrek(const char *path, DiskLibCreateProgressFunc,
                    void *, DiskLibInfo *info)
{
   return MigrateToDescriptor(path, info, TRUE);
}


DiskLibError
MigrateLegacySparse(const char *path, Bool monolithic,
                    DiskLibCreateProgressFunc progress, void *progressData,
                    DiskLibInfo *info)
{
   char *tmpPath = Str_Asprintf(NULL, "%s-migratetmp", path);
   char *parentPath = Str_Asprintf(NULL, "%s-parenttmp", path);
   MigrateRemoveLeftover("MigrateLegacySparse", tmpPath, NULL);
   MigrateRemoveLeftover("MigrateLegacySparse", parentPath, NULL);

   const char *reason = "Couldn't open file";
   DiskHandle *oldDisk = NULL;
   DiskHandle *parent = NULL;
   char *adapter = NULL;
   std::vector<std::string> oldFiles = MigrateListFiles(path, NULL);
   DiskLibError err = DiskLib_Open(path, MigrateSourceFlags(), NULL, &oldDisk);
   if (DISKLIB_SUCCEEDED(err) && !MigrateHasSpace(tmpPath,
                                                  info->allocatedSize)) {
      reason = "Not enough disk space for migration";
      err = DISKLIBERR_NOSPACE;
   }
   DiskLibCreateParam p = {};
   if (DISKLIB_SUCCEEDED(err)) {
      (void)diskChainOps.dbGet(DiskLibHandleChain(oldDisk), "adapterType",
                               &adapter, FALSE);
      p.adapterType = DiskLib_AdapterTypeFromName(adapter);
      p.createType = monolithic ? DISKLIB_CREATE_MONOLITHIC_SPARSE
                                : DISKLIB_CREATE_2GB_SPARSE;
      p.fileName = tmpPath;
      p.capacity = info->capacity;
      p.grainSize = 128;
      if (info->parentCID == 0xFFFFFFFF) {
         reason = "Clone Failed";
         err = DiskLib_Clone(oldDisk, &p, progress, progressData);
      } else {
         err = MigrateCopyChild(oldDisk, info, &p, NULL, FALSE, parentPath,
                                progress, progressData, &parent, &reason);
      }
   }
   if (parent != NULL) {
      DiskLib_Close(parent);
   }
   if (oldDisk != NULL) {
      DiskLibError closeErr = DiskLib_Close(oldDisk);
      if (DISKLIB_SUCCEEDED(err) && DISKLIB_FAILED(closeErr)) {
         reason = "Couldn't close the disk?";
         err = closeErr;
      }
   }
   if (DISKLIB_SUCCEEDED(err) && File_Exists(parentPath)) {
      reason = "Couldn't Unlink Parent";
      err = DiskLib_Unlink(parentPath, NULL);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibError renameErr;
      reason = "Couldn't rename tmp file";
      err = MigrateSwitch(path, tmpPath, oldFiles, NULL, &renameErr);
      if (DISKLIB_SUCCEEDED(err) && DISKLIB_FAILED(renameErr)) {
         Log(MIGRATE_LGPFX "\"%s\" : extents keep their temporary names: "
             "%s.\n", path, DiskLib_ErrorText(renameErr));
      }
   }
   if (DISKLIB_FAILED(err)) {
      Log(MIGRATE_LGPFX "\"%s\" : failed to migrateLegacySparse (%d) %s.\n",
          path, (int)err, reason);
   }
   free(adapter);
   free(tmpPath);
   free(parentPath);
   return err;
}


DiskLibError
DiskLib_Migrate(const char *path, Bool monolithic,
                DiskLibCreateProgressFunc progress, void *progressData)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (path == NULL) {
      return DISKLIBERR_INVAL;
   }
   const char *reason = "Couldn't open file";
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_Open(path, 0, NULL, &h);
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't get Info";
      err = DiskLib_GetInfo(h, &info);
      DiskLib_Close(h);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      switch (info->createType) {
      case DISKLIB_CREATE_LEGACY_SPARSE:
         reason = "Couldn't MigrateLegacySparse";
         err = MigrateLegacySparse(path, monolithic, progress, progressData,
                                   info);
         break;
      case DISKLIB_CREATE_LEGACY_PLAIN:
         reason = "Couldn't MigrateLegacyPlain";
         err = MigrateLegacyPlain(path, progress, progressData, info);
         break;
      case DISKLIB_CREATE_LEGACY_SAFE_RAW:
         reason = "Not Implemented yet...";
         err = DISKLIBERR_INVAL;
         break;
      case DISKLIB_CREATE_DORREK_LEGACY:
         reason = "Couldn't MigrateLegacyDorrek";
         err = MigrateLegacyDorrek(path, progress, progressData, info);
         break;
      default:
         if (info->createType < 1 || info->createType > 13) {
            NOT_IMPLEMENTED();
         }
         reason = "No need to Migrate";
         break;
      }
   }
   bool migrated = DISKLIB_SUCCEEDED(err) && info != NULL &&
                   strcmp(reason, "No need to Migrate") != 0;
   DiskLib_FreeInfo(info);
   if (migrated) {
      Log(MIGRATE_LGPFX "\"%s\" : migrated successfully.\n", path);
   } else {
      Log(MIGRATE_LGPFX "\"%s\" : failed to migrate (%d) %s.\n", path,
          (int)err, reason);
   }
   return err;
}
