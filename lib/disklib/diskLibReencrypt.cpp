/* diskLibReencrypt.cpp --
 *    Re-encryption of one disk into a copy beside it, made with new keys
 *    (or none), that a commit later puts in the disk's place or an abort
 *    throws away. The disk is never deleted before its copy stands at its
 *    path: the copy's descriptor is renamed over it in one step.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chain.h"
#include "create.h"
#include "diskLibInt.h"
#include "diskLibMove.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "migrate.h"
#include "replaceFile.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

struct DiskLibReencryptHandle {
   KeySafeUserRing *newRing;
   KeySafeUserRing *oldRing;
   char *path;
   char *tmpPath;
};

namespace {

void
DiskLibReencryptFree(DiskLibReencryptHandle *h)
{
   if (h == NULL) {
      return;
   }
   KeySafeUserRing_Destroy(h->oldRing);
   KeySafeUserRing_Destroy(h->newRing);
   free(h->path);
   free(h->tmpPath);
   free(h);
}


/* Extent files of an earlier copy that a killed commit left under the
 * copy's names while the disk already uses its usual ones: the names
 * belong to the copy, so the files in the way are removed. */
void
RemoveStaleExtents(const DiskLibCreateParam *p, const char *path,
                   const KeySafeUserRing *ring)
{
   std::vector<std::string> inUse = MigrateListFiles(path, ring);
   DiskLibCreateParam q = *p;
   DiskLibCreatePlan plan = {};
   if (DISKLIB_SUCCEEDED(DiskLibCreatePlan_Build(&q, FALSE, NULL, &plan))) {
      for (uint32 i = 0; i < plan.link.numExtents; i++) {
         const char *f = plan.link.extents[i].backingFile;
         struct stat st;
         bool used = strcmp(f, p->fileName) == 0;
         for (const std::string &u : inUse) {
            used = used || u == f;
         }
         if (!used && lstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
            Log(MIGRATE_LGPFX "Reencrypt: destination file '%s' already "
                "exists. Removing.\n", f);
            File_Unlink(f);
         }
      }
   }
   DiskLibCreatePlan_Free(&plan);
}


/* The create type of the copy from the base disk's type. */
void
CopyType(uint32 baseType, Bool hasParent, DiskLibCreateParam *p)
{
   Bool monolithic = DiskLibCreateType_Has(baseType, DISKLIB_CT_MONOLITHIC);
   Bool flat = DiskLibCreateType_Has(baseType, DISKLIB_CT_FLAT) && !hasParent;
   if (flat) {
      p->createType = monolithic ? DISKLIB_CREATE_MONOLITHIC_FLAT
                                 : DISKLIB_CREATE_2GB_FLAT;
      p->allocate = FALSE;
   } else {
      p->createType = monolithic ? DISKLIB_CREATE_MONOLITHIC_SPARSE
                                 : DISKLIB_CREATE_2GB_SPARSE;
      p->grainSize = 128;
   }
}


void
CloseLogged(DiskHandle **h, const char *path, const char *which)
{
   if (*h == NULL) {
      return;
   }
   DiskLibError err = DiskLib_Close(*h);
   *h = NULL;
   if (DISKLIB_FAILED(err)) {
      Log(MIGRATE_LGPFX "\"%s\" : %s disk close failed: %s.\n", path, which,
          DiskLib_ErrorText(err));
   }
}

} // namespace


DiskLibError
DiskLib_Reencrypt(const char *path, const KeySafeUserRing *oldRing,
                  const DiskLibEncryptionParams *newParams,
                  DiskLibCreateProgressFunc progress, void *progressData,
                  DiskLibReencryptHandle **handleOut)
{
   if (handleOut == NULL) {
      return DISKLIBERR_INVAL;
   }
   *handleOut = NULL;
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (path == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskLibReencryptHandle *handle =
      (DiskLibReencryptHandle *)calloc(1, sizeof *handle);
   ASSERT_MEM_ALLOC(handle);
   char *tmpPath = Str_Asprintf(NULL, "%s-reencrypttmp", path);
   char *parentPath = Str_Asprintf(NULL, "%s-parenttmp", path);
   const KeySafeUserRing *newRing =
      newParams != NULL && newParams->encrypt ? newParams->userRing : NULL;
   DiskHandle *disk = NULL;
   DiskHandle *parent = NULL;
   DiskLibInfo *info = NULL;
   char *adapter = NULL;
   const char *reason = "";
   uint32 baseType = 0;

   reason = "Couldn't open file";
   DiskLibError err = DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY |
                                            DISKLIB_FLAG_OPEN_CHAIN,
                                   oldRing, &disk);
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't get Info";
      err = DiskLib_GetInfo(disk, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      baseType = info->createType;
      (void)diskChainOps.dbGet(DiskLibHandleChain(disk), "adapterType",
                               &adapter, FALSE);
      DiskLib_Close(disk);
      disk = NULL;

      /* What an interrupted commit left with temporary names gets its
       * usual names first, so the new copy's names are free. */
      (void)DiskLib_Rename(path, path, oldRing);
      MigrateRemoveLeftover("Reencrypt", tmpPath, newRing);
      MigrateRemoveLeftover("Reencrypt", parentPath, NULL);

      reason = "Couldn't open file";
      err = DiskLib_Open(path, MigrateSourceFlags(), oldRing, &disk);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLib_FreeInfo(info);
      info = NULL;
      reason = "Couldn't get Info";
      err = DiskLib_GetInfo(disk, &info);
   }
   Bool hasParent = FALSE;
   if (DISKLIB_SUCCEEDED(err)) {
      hasParent = info->parentCID != 0xFFFFFFFF;
      if (!MigrateHasSpace(tmpPath, info->allocatedSize)) {
         reason = "Not enough disk space for reencryption";
         err = DISKLIBERR_NOSPACE;
      }
   }
   DiskLibCreateParam p = {};
   if (DISKLIB_SUCCEEDED(err)) {
      p.adapterType = DiskLib_AdapterTypeFromName(adapter);
      p.encryption = (DiskLibEncryptionParams *)newParams;
      p.fileName = tmpPath;
      p.capacity = info->capacity;
      CopyType(baseType, hasParent, &p);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      RemoveStaleExtents(&p, path, oldRing);
   }
   if (DISKLIB_SUCCEEDED(err) && !hasParent) {
      reason = "Clone Failed";
      err = DiskLib_Clone(disk, &p, progress, progressData);
   } else if (DISKLIB_SUCCEEDED(err)) {
      err = MigrateCopyChild(disk, info, &p, newRing, TRUE, parentPath,
                             progress, progressData, &parent, &reason);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      reason = "Couldn't close the old disk";
      err = DiskLib_Close(disk);
      disk = NULL;
   }
   if (DISKLIB_SUCCEEDED(err) && parent != NULL) {
      reason = "Couldn't close the parent disk";
      err = DiskLib_Close(parent);
      parent = NULL;
   }
   if (DISKLIB_SUCCEEDED(err) && File_Exists(parentPath)) {
      reason = "Couldn't Unlink Parent";
      err = DiskLib_Unlink(parentPath, NULL);
   }
   if (DISKLIB_SUCCEEDED(err) && oldRing != NULL) {
      KeySafeError kerr = KeySafeUserRing_Clone(oldRing, &handle->oldRing);
      if (kerr != KEYSAFE_SUCCESS) {
         reason = "Couldn't clone the old user ring";
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }
   if (DISKLIB_SUCCEEDED(err) && newRing != NULL) {
      KeySafeError kerr = KeySafeUserRing_Clone(newRing, &handle->newRing);
      if (kerr != KEYSAFE_SUCCESS) {
         reason = "Couldn't clone the new user ring";
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }

   CloseLogged(&disk, path, "old");
   CloseLogged(&parent, path, "parent");
   if (DISKLIB_FAILED(err)) {
      DiskLibReencryptFree(handle);
      handle = NULL;
      MigrateRemoveLeftover("Reencrypt", tmpPath, newRing);
      if (File_Exists(parentPath)) {
         (void)DiskLib_Unlink(parentPath, NULL);
      }
      Log(MIGRATE_LGPFX "\"%s\" : failed to reencrypt (%d) %s.\n", path,
          (int)err, reason);
      free(tmpPath);
   } else {
      handle->path = Util_StrdupOrPanic(-1, path, __FILE__, __LINE__);
      handle->tmpPath = tmpPath;
      DiskLibStopPoint("reencrypt.copied");
   }
   DiskLib_FreeInfo(info);
   free(adapter);
   free(parentPath);
   *handleOut = handle;
   return err;
}


DiskLibError
DiskLib_ReencryptCommit(DiskLibReencryptHandle *handle)
{
   if (handle == NULL) {
      return DISKLIBERR_INVAL;
   }
   /* The old disk's files, known while its descriptor still stands. */
   std::vector<std::string> oldFiles;
   DiskLibError err = DiskLib_EnumerateFiles(
      handle->path, handle->oldRing,
      [](void *data, const char *file, uint32, uint32) {
         static_cast<std::vector<std::string> *>(data)->push_back(file);
      },
      &oldFiles);
   if (DISKLIB_FAILED(err)) {
      Log("DiskLib_ReencryptCommit: Failed to unlink\n");
      DiskLib_ReencryptAbort(handle);
      return err;
   }
   DiskLibError renameErr;
   err = MigrateSwitch(handle->path, handle->tmpPath, oldFiles,
                                    handle->newRing, &renameErr);
   if (DISKLIB_FAILED(err)) {
      Log("DiskLib_ReencryptCommit: Failed to rename temp file\n");
      DiskLib_ReencryptAbort(handle);
      return err;
   }
   /* The disk is whole under its new keys; extents that keep their
    * temporary names still open, and the next re-encryption renames
    * them, so this is no failure of the commit. */
   if (DISKLIB_FAILED(renameErr)) {
      Log("DiskLib_ReencryptCommit: Failed to rename temp file\n");
   }
   DiskLibReencryptFree(handle);
   return DISKLIBERR_SUCCESS;
}


void
DiskLib_ReencryptAbort(DiskLibReencryptHandle *handle)
{
   if (handle == NULL) {
      return;
   }
   if (DISKLIB_FAILED(DiskLib_Unlink(handle->tmpPath, handle->newRing))) {
      File_UnlinkIfExists(handle->tmpPath);
   }
   DiskLibReencryptFree(handle);
}
