/* diskLibInfo.cpp --
 *    What callers learn about an open disk: its condensed information,
 *    the fields they may change, the disk database, and the name of the
 *    last file an extent could not open.
 */
#include <stdlib.h>
#include <string.h>

#include "chain.h"
#include "descriptor.h"
#include "device.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Most calls here check the handle and then work through the diskChainOps table. DiskLib_GetInfo
// condenses the chain's per-link records into one heap record that the caller releases with
// DiskLib_FreeInfo, taking some fields from the top link and others from the base; DiskLib_SetInfo
// puts the changeable ones back at the same ends. The getters for a single value build that whole
// record, copy one field and free it. The last failed file name belongs to the calling thread and
// not to a handle.
const size_t kLastFailedFileSize = 4096;

/* Per thread, so one worker never reads another's half-written name. */
thread_local char lastFailedFile[kLastFailedFileSize];

// Keeps an absent string absent: NULL gives NULL, anything else a heap copy to be released with
// free().
char *
Dup(const char *s)
{
   return s != NULL ? Util_StrdupOrPanic(-1, s, __FILE__, __LINE__) : NULL;
}

} // namespace


DiskLibError
DiskLib_GetInfo(DiskHandle *handle, DiskLibInfo **out)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || out == NULL) {
      return DISKLIBERR_INVAL;
   }
   *out = NULL;
   DiskChain *chain = DiskLibHandleChain(handle);
   DiskChainInfo *ci = NULL;
   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to get info : %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
      return err;
   }
   // Links run from the top at index 0 down to the base at the end; with one link both pointers
   // name the same record.
   const DiskLinkInfo *top = ci->links[0];
   const DiskLinkInfo *base = ci->links[ci->numLinks - 1];
   DiskLibInfo *info = (DiskLibInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   info->capacity = top->capacity;
   info->CID = top->cid;
   info->keyID = top->keyId;
   info->allocatedSize = top->allocated;
   info->unmodified = top->cid == top->parentCid;
   // Type and parent fields come from the lowest open link, so they tell whether the chain as a
   // whole still rests on something below it.
   info->createType = base->createType;
   info->parentCID = base->parentCid;
   info->parentFileNameHint = Dup(base->parentFileNameHint);
   info->numLinks = ci->numLinks;
   info->linkValues = (uint32 *)calloc(ci->numLinks, sizeof *info->linkValues);
   if (info->linkValues == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (uint32 i = 0; i < ci->numLinks; i++) {
      // Turns the order round, base first: with three links, linkValues[0] comes from links[2] and
      // linkValues[2] from links[0].
      info->linkValues[i] = ci->links[ci->numLinks - 1 - i]->afterGrainSize;
   }
   if (top->dataKey != NULL) {
      // Borrowed from the data key, not copied; DiskLib_FreeInfo leaves it alone.
      info->cipher = DiskDataKey_GetCipher(top->dataKey);
   }
   if (base->createType == DISK_CREATE_PARTITIONED_DEVICE) {
      PartitionList *list = NULL;
      err = DeviceGetSelectedPartitions(base, &list);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Failed to get partition list\n");
         Log(LGPFX "Failed to get info : %s (%d).\n", DiskLib_ErrorText(err),
             (int)err);
         // Both records are released on this path, and *out is still NULL for the caller.
         diskChainOps.freeInfo(ci);
         DiskLib_FreeInfo(info);
         return err;
      }
      // The record takes over the list, which DiskLib_FreeInfo releases; the device name is a
      // separate copy with its own free.
      info->partitions = list;
      info->device = Dup(list->path);
   } else if ((base->createType == DISK_CREATE_FULL_DEVICE ||
        base->createType == DISK_CREATE_LEGACY_SAFE_RAW) &&
       base->extentCount > 0 && base->extents[0]->fileName != NULL) {
      info->device = Dup(base->extents[0]->fileName);
   }
   DiskLibHandleCounters(handle, &info->openFlags, &info->numIOs,
                         &info->numMergedIOs, &info->numSplitIOs);
   diskChainOps.freeInfo(ci);
   *out = info;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskLib_SetInfo(DiskHandle *handle, const DiskLibInfo *info)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || info == NULL) {
      return DISKLIBERR_INVAL;
   }
   // A read, change and write back of the chain's record: only the five fields assigned below
   // differ from what getInfo returned.
   DiskChain *chain = DiskLibHandleChain(handle);
   DiskChainInfo *ci = NULL;
   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLinkInfo *top = ci->links[0];
      DiskLinkInfo *base = ci->links[ci->numLinks - 1];
      base->createType = info->createType;
      // A NULL hint means keep the present one, so this call cannot remove a hint.
      if (info->parentFileNameHint != NULL) {
         free(base->parentFileNameHint);
         base->parentFileNameHint = Dup(info->parentFileNameHint);
      }
      top->cid = info->CID;
      base->parentCid = info->parentCID;
      top->keyId = info->keyID;
      err = diskChainOps.setInfo(chain, ci);
      diskChainOps.freeInfo(ci);
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to set info : %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
   }
   return err;
}


void
DiskLib_FreeInfo(DiskLibInfo *info)
{
   if (info == NULL) {
      return;
   }
   free(info->parentFileNameHint);
   DevicePartitionListFree(info->partitions);
   free(info->device);
   free(info->linkValues);
   free(info->reserved);
   free(info);
}


void
DiskLib_FreeExtentDetails(LegacyDiskInfo *info)
{
   if (info == NULL) {
      return;
   }
   /* A root's record has no parent name of its own to give back. */
   if (info->hasParent) {
      free(info->parentFileName);
   }
   free(info);
}


// Returns 0 on failure, which a caller cannot tell from a stored value of 0. The record pointer
// stays NULL then, and DiskLib_FreeInfo accepts that.
uint32
DiskLib_GetCID(DiskHandle *handle)
{
   DiskLibInfo *info = NULL;
   uint32 v = 0;
   if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(handle, &info))) {
      v = info->CID;
   }
   DiskLib_FreeInfo(info);
   return v;
}


uint32
DiskLib_GetKeyID(DiskHandle *handle)
{
   DiskLibInfo *info = NULL;
   uint32 v = 0;
   if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(handle, &info))) {
      v = info->keyID;
   }
   DiskLib_FreeInfo(info);
   return v;
}


// The pointer outlives the record freed here because the cipher is not part of what
// DiskLib_FreeInfo releases. NULL stands both for a disk without a data key and for a failure.
const CryptoCipher *
DiskLib_GetCipher(DiskHandle *handle)
{
   DiskLibInfo *info = NULL;
   const CryptoCipher *v = NULL;
   if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(handle, &info))) {
      v = info->cipher;
   }
   DiskLib_FreeInfo(info);
   return v;
}


// Clears *value before looking at the key, so a NULL key still leaves a defined result; a value
// found is released with free(), as DiskLib_Grow does.
DiskLibError
DiskLib_DBGet(DiskHandle *handle, const char *key, char **value)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || value == NULL) {
      Log(LGPFX "DB: invalid handle\n");
      return DISKLIBERR_INVAL;
   }
   *value = NULL;
   if (key == NULL) {
      Log(LGPFX "DB: incorrect query id = '%s'.\n", "(null)");
      return DISKLIBERR_INVAL;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   return diskChainOps.dbGet(chain, key, value, TRUE);
}


DiskLibError
DiskLib_DBSet(DiskHandle *handle, const char *key, const char *value)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || key == NULL || value == NULL) {
      Log(LGPFX "DB: incorrect set operation '%s' = '%s'.\n",
          key != NULL ? key : "(null)", value != NULL ? value : "(null)");
      return DISKLIBERR_INVAL;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   return diskChainOps.dbSet(chain, key, value);
}


// Has no error code to return: a bad handle and a failed lookup both give NULL.
char **
DiskLib_DBGetKeys(DiskHandle *handle)
{
   char **keys = NULL;
   if (!DiskLib_IsValidHandle(handle)) {
      return NULL;
   }
   DiskChain *chain = DiskLibHandleChain(handle);
   if (DISKLIB_FAILED(diskChainOps.dbGetKeys(chain, &keys))) {
      return NULL;
   }
   return keys;
}


void
DiskLib_SetLastFailedFile(const char *name)
{
   /* A longer name is cut, never refused. */
   size_t n = name != NULL ? strnlen(name, sizeof lastFailedFile - 1) : 0;
   // At most 4095 bytes are kept, leaving room for the terminator: a name of 5000 bytes ends at
   // index 4095. NULL or an empty name clears the buffer.
   if (n > 0) {
      memcpy(lastFailedFile, name, n);
   }
   lastFailedFile[n] = '\0';
}


// Points into the calling thread's own buffer, so it must be read on the thread that recorded the
// name, must not be freed, and changes with that thread's next DiskLib_SetLastFailedFile.
const char *
DiskLib_GetLastFailedFile(void)
{
   return lastFailedFile;
}
