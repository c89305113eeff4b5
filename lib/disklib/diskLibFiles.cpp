/* diskLibFiles.cpp --
 *    Operations on a disk's files as a whole, the base extent's kind, and
 *    the geometry a foreign image is given when it is opened.
 */
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chain.h"
#include "create.h"
#include "descriptor.h"
#include "diskGeometry.h"
#include "ddb.h"
#include "diskLibInt.h"
#include "file.h"
#include "keySafe.h"
#include "link.h"
#include "log.h"
#include "partition.h"
#include "str.h"
#include "util.h"

namespace {

// Works on a disk through the names and types its chain info reports. The operations that take a
// file name open the disk, read or change what they need and close it again; deletion and
// enumeration share ReadDiskFiles, which has closed the disk before a file is deleted or a
// callback runs. The operations that take a handle mostly check it and pass the job to the chain.
// The geometry part runs on an open disk and changes only the entries held in memory, and only for
// the two VPC extent kinds.
DiskLibError
BaseExtentKind(DiskHandle *handle, uint32 *kind)
{
   DiskChain *chain = DiskLibHandleChain(handle);
   DiskChainInfo *ci = NULL;
   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   const DiskLinkInfo *base = ci->links[ci->numLinks - 1];
   if (base->extentCount == 0) {
      err = DISKLIBERR_INVAL;
   } else {
      *kind = base->extents[0]->kind;
   }
   diskChainOps.freeInfo(ci);
   return err;
}


/* Into the top link's database in memory: the entries follow from the
 * image at every open, and a read-only open needs them as much. */
void
StoreGeometry(DiskHandle *handle, const char *const keys[3],
              const DiskGeometry *g)
{
   // Written straight to the top link's database rather than through the handle's own set call, so
   // the disk need not be writable.
   DDB *ddb = DiskLibHandleChain(handle)->top->link->descriptor->ddb;
   // The order has to match the key arrays below: cylinders, heads, sectors.
   uint32 values[3] = {g->cylinders, g->heads, g->sectors};
   for (int i = 0; i < 3; i++) {
      DDB_SetFormat(ddb, keys[i], "%u", values[i]);
   }
}

const char *const kGeometryKeys[3] = {
   "geometry.cylinders", "geometry.heads", "geometry.sectors",
};
const char *const kBiosGeometryKeys[3] = {
   "geometry.biosCylinders", "geometry.biosHeads", "geometry.biosSectors",
};


/* What the file operations need of a disk's only link. */
struct DiskFiles {
   std::string descriptor;
   // Stays 0 until the disk has been read.
   uint32 createType = 0;
   std::vector<std::string> extents;    /* files, in descriptor order */
};


// Fills out from a disk of a single link. The strings are copies, so they outlast the handle and
// the chain info, both released before the return.
DiskLibError
ReadDiskFiles(const char *fileName, uint32 flags,
              const KeySafeUserRing *ring, DiskFiles *out)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(fileName, flags, ring, &h);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskChainInfo *ci = NULL;
   err = diskChainOps.getInfo(DiskLibHandleChain(h), &ci);
   if (DISKLIB_SUCCEEDED(err)) {
      // With several links it would be unclear whose files are meant, so such a chain is refused.
      if (ci->numLinks != 1) {
         err = DISKLIBERR_INVAL;
      } else {
         const DiskLinkInfo *l = ci->links[0];
         // Falls back to the name the disk was opened by when the link reports no descriptor path.
         out->descriptor = l->descriptorPath != NULL ? l->descriptorPath
                                                     : fileName;
         out->createType = l->createType;
         for (uint32 i = 0; i < l->extentCount; i++) {
            const char *f = l->extents[i]->fileName;
            // An extent without a backing file has nothing to delete or list.
            if (f != NULL && strcmp(f, DISKLIB_NO_BACKING_FILE) != 0) {
               out->extents.push_back(f);
            }
         }
      }
      diskChainOps.freeInfo(ci);
   }
   // The handle is closed on both outcomes; a close error shows only when the reading itself went
   // well.
   DiskLibError closeErr = DiskLib_Close(h);
   return DISKLIB_FAILED(err) ? err : closeErr;
}


/*
 * Deletes path when it is a regular file. A device node or anything
 * else a descriptor names is not the disk's to delete: it stays and is
 * logged. A missing file counts as deleted.
 */
DiskLibError
DeleteRegularFile(const char *path)
{
   struct stat st;
   // lstat looks at the name itself, so a symbolic link is seen as a link, fails the regular file
   // test and is kept along with its target.
   if (lstat(path, &st) != 0) {
      if (errno == ENOENT) {
         return DISKLIBERR_SUCCESS;
      }
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   if (!S_ISREG(st.st_mode)) {
      Log(LGPFX "Not deleting '%s': not a regular file.\n", path);
      return DISKLIBERR_SUCCESS;
   }
   // A file that vanished since the lstat counts as deleted too.
   if (unlink(path) != 0 && errno != ENOENT) {
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   return DISKLIBERR_SUCCESS;
}

} // namespace


DiskLibError
DiskLib_Unlink(const char *fileName, const KeySafeUserRing *ring)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (fileName == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskFiles files;
   DiskLibError err = ReadDiskFiles(fileName, DISKLIB_FLAG_INFO_ONLY, ring,
                                    &files);
   // Names the file in the failure log: the disk itself if it could not be read, otherwise the
   // last file tried.
   std::string failed = fileName;
   std::vector<std::string> doomed;
   // Extents are deleted only for create types that own them; for others just the descriptor goes,
   // plus the pt file of a partitioned device.
   if (DiskLibCreateType_Has(files.createType, DISKLIB_CT_DELETE_EXTENTS)) {
      doomed = files.extents;
   }
   if (files.createType == DISK_CREATE_PARTITIONED_DEVICE) {
      char *pt = DiskLibExtentName(files.descriptor.c_str(), "pt", 0);
      doomed.push_back(pt);
      free(pt);
   }
   // The descriptor goes last. If an earlier deletion fails it is still there, and the call can be
   // repeated, since files already gone count as deleted. A file listed both as extent and as
   // descriptor is likewise fine, as the second attempt finds it missing.
   doomed.push_back(files.descriptor);
   char *dir = NULL;
   File_GetPathName(files.descriptor.c_str(), &dir, NULL);
   // A bare file name has no directory part and means the current directory.
   std::string home = dir != NULL && dir[0] != '\0' ? dir : ".";
   free(dir);
   for (size_t i = 0; DISKLIB_SUCCEEDED(err) && i < doomed.size(); i++) {
      // The last entry is the descriptor, which defines the directory and so is not tested against
      // it.
      if (i + 1 < doomed.size() &&
          !File_IsInsideDirectory(home.c_str(), doomed[i].c_str())) {
         /* A name the descriptor sends elsewhere is not the disk's. */
         Log(LGPFX "Not deleting '%s': outside '%s'.\n", doomed[i].c_str(),
             home.c_str());
         continue;
      }
      err = DeleteRegularFile(doomed[i].c_str());
      failed = doomed[i];
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to unlink '%s' : %d\n", failed.c_str(), (int)err);
   }
   return err;
}


DiskLibError
DiskLib_EnumerateFiles(const char *fileName, const KeySafeUserRing *ring,
                       DiskLibEnumerateFn callback, void *data)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (fileName == NULL || callback == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskFiles files;
   // After a failed read the callback is not called at all.
   DiskLibError err = ReadDiskFiles(fileName, DISKLIB_FLAG_INFO_ONLY |
                                                 DISKLIB_FLAG_READ_ONLY,
                                    ring, &files);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to enum '%s' : %d\n", fileName, (int)err);
      return err;
   }
   for (size_t i = 0; i < files.extents.size(); i++) {
      // Each call gets one extent file, the number of files and its index from 0. The name is
      // valid only during the call. The descriptor is not listed by itself, and a disk without
      // extent files succeeds without a call.
      callback(data, files.extents[i].c_str(), (uint32)files.extents.size(),
               (uint32)i);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskLib_Reparent(const char *fileName, const char *parentHint,
                 const KeySafeUserRing *ring)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   /* The hint becomes a descriptor line of its own. */
   if (fileName == NULL || parentHint == NULL ||
       strpbrk(parentHint, "\r\n") != NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   // Opened for its info only, so the old parent need not be present under its recorded name.
   DiskLibError err = DiskLib_Open(fileName, DISKLIB_FLAG_INFO_ONLY, ring, &h);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // The info owns this string and DiskLib_FreeInfo releases it, so the old one is freed and
      // the new one has to be a heap copy. Nothing else in the info changes; the recorded parent
      // content id stays as it was.
      free(info->parentFileNameHint);
      info->parentFileNameHint = Util_StrdupOrPanic(-1, parentHint, __FILE__,
                                                    __LINE__);
      err = DiskLib_SetInfo(h, info);
   }
   DiskLib_FreeInfo(info);
   // The handle is NULL when the open failed. A close error counts only if the change itself
   // succeeded.
   if (h != NULL) {
      DiskLibError closeErr = DiskLib_Close(h);
      err = DISKLIB_FAILED(err) ? err : closeErr;
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to reparent '%s' : %s (%d).\n", fileName,
          DiskLib_ErrorText(err), (int)err);
   }
   return err;
}


DiskLibError
DiskLib_Rekey(DiskHandle *handle, const KeySafeUserRing *ring)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle)) {
      return DISKLIBERR_INVAL;
   }
   // A missing or empty ring is refused before the chain is touched, so this call cannot be used
   // to remove encryption.
   if (ring == NULL || KeySafeUserRing_IsEmpty(ring)) {
      return DISKLIBERR_NOKEY;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   Log(LGPFX "Rekey chain %p.\n", (void *)chain);
   return diskChainOps.rekey(chain, NULL, ring);
}


DiskLibError
DiskLib_ReencryptDescriptor(DiskHandle *handle, const KeySafeUserRing *ring)
{
   if (!DiskLib_IsValidHandle(handle)) {
      Log(LGPFX "incorrect ReencryptDescriptor operation\n");
      return DISKLIBERR_INVAL;
   }
   Log(LGPFX "ReencryptDescriptor\n");
   return diskChainOps.reencryptDescriptor(DiskLibHandleChain(handle), ring);
}


DiskLibError
DiskLib_GetBaseExtentType(DiskHandle *handle, uint32 *kind)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || kind == NULL) {
      return DISKLIBERR_INVAL;
   }
   // On failure the caller's kind is left unset.
   DiskLibError err = BaseExtentKind(handle, kind);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to get base extent type : %d\n", (int)err);
   }
   return err;
}


/*
 * DiskLibCorrectForeignGeometry --
 *    A foreign image carries no geometry of its own: the disk's entries
 *    are computed from its capacity and adapter, and the BIOS geometry is
 *    guessed from its partition table when it has one.
 */
DiskLibError
DiskLibCorrectForeignGeometry(DiskHandle *handle)
{
   uint32 kind = 0;
   // A base kind that cannot be read is treated like one that needs no correction, so the open
   // goes on in both cases.
   if (DISKLIB_FAILED(BaseExtentKind(handle, &kind)) ||
       (kind != DISKEXT_VPCSPARSE && kind != DISKEXT_VPCFLAT)) {
      return DISKLIBERR_SUCCESS;
   }
   uint8 mbr[PARTITION_SECTOR_SIZE];
   DiskLibInfo *info = NULL;
   char *adapter = NULL;
   // Sector 0 is read first because the BIOS guess needs its partition table; if it cannot be
   // read, neither geometry is stored and the error is returned.
   DiskLibError err = DiskLib_Read(handle, 0, 1, mbr, NULL, NULL);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(handle, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_DBGet(handle, "adapterType", &adapter);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // Row 0 stands for a missing or unknown adapter and skips the computation.
      uint32 row = adapter != NULL ? Descriptor_AdapterRow(adapter) : 0;
      DiskGeometry g;
      // A geometry that cannot be computed is only logged; the error stays clear and the BIOS
      // guess below is still tried.
      if (row != 0 && DiskGeometry_Compute(row, info->capacity, &g)) {
         StoreGeometry(handle, kGeometryKeys, &g);
      } else {
         Log(LGPFX "Cannot compute geometry of VPC disk -- bad capacity?\n");
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskGeometry bios;
      // Here 0 means success. An image without a usable partition table keeps its computed
      // geometry and simply gets no BIOS entries.
      if (Partition_GuessGeometry(mbr, info->capacity, &bios) == 0) {
         StoreGeometry(handle, kBiosGeometryKeys, &bios);
      } else {
         Log(LGPFX "Cannot guess geometry of VPC disk -- not partitioned?\n");
      }
   }
   free(adapter);
   DiskLib_FreeInfo(info);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Unable to correct VPC geometry: %s (%d).\n",
          DiskLib_ErrorText(err), (int)err);
   }
   return err;
}
