/* devicePartitions.cpp --
 *    Partition lists of a host device or of a virtual disk, the
 *    partitions a device-backed disk maps, and the open-time check that
 *    a partitioned-device disk still matches its device.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "chain.h"
#include "device.h"
#include "log.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Capacity, in sectors, from which DeviceReadPartitions stops comparing entries with the end of
// the device. With 512-byte sectors this is 2 TiB.
const uint64 kSectorLimit = 1ULL << 32;

char *
Dup(const char *s)
{
   char *d = strdup(s);
   if (d == NULL) {
      PANIC_MEM_FAILURE();
   }
   return d;
}


// The array grows by one element per call. A zeroed DeviceFacts needs no set-up, as realloc of
// NULL acts like malloc.
void
AddTableSector(DeviceFacts *facts, uint64 sector)
{
   uint64 *s = (uint64 *)realloc(facts->tableSectors,
                                 (facts->tableCount + 1) * sizeof *s);
   if (s == NULL) {
      PANIC_MEM_FAILURE();
   }
   s[facts->tableCount++] = sector;
   facts->tableSectors = s;
}


// The realloc may move the array, so a PartitionInfo pointer taken before this call must not be
// used after it.
void
AddPartition(PartitionList *list, const PartitionEntry *e)
{
   PartitionInfo *p = (PartitionInfo *)realloc(list->partitions,
                                               (list->count + 1) * sizeof *p);
   if (p == NULL) {
      PANIC_MEM_FAILURE();
   }
   list->partitions = p;
   PartitionInfo *info = &p[list->count++];
   // realloc leaves the new element uninitialised. Zeroing it also means selected stays off until
   // DeviceGetSelectedPartitions sets it.
   memset(info, 0, sizeof *info);
   info->start = e->start;
   info->size = e->size;
   info->typeName = Dup(Partition_TypeName(e->partClass, e->type));
   // Borrowed from the partition tree, so the tree must live as long as the list.
   // DevicePartitionListFree releases the two together.
   info->entry = e;
}


// Zeroed memory lets a list that fails half way go to DevicePartitionListFree: count is 0 and the
// unset strings and arrays are NULL, which free ignores.
PartitionList *
NewList(void)
{
   PartitionList *list = (PartitionList *)calloc(1, sizeof *list);
   if (list == NULL) {
      PANIC_MEM_FAILURE();
   }
   return list;
}


/* The partition list of the first extent of info on a block device;
 * PARTMISMATCH without one. */
DiskLibError
ListOfFirstDevice(const DiskLinkInfo *info, PartitionList **list)
{
   *list = NULL;
   // A NULL info skips the loop and ends as PARTMISMATCH. Later extents on other devices are not
   // looked at.
   for (uint32 i = 0; info != NULL && i < info->extentCount; i++) {
      const char *f = info->extents[i]->fileName;
      if (f != NULL && DeviceIsBlockDevice(f)) {
         Log(DEVPFX "Found a device: %s\n", f);
         return DiskLib_GetDevicePartitions(f, list);
      }
   }
   Log(DEVPFX "Your disk doesn't have a single partition selected.  "
       "Please regenerate.\n");
   return DISKLIBERR_PARTMISMATCH;
}

} // namespace


Bool
DeviceReadSectors(void *aioHandle, uint64 first, uint32 count, void *buffer)
{
   // Widened before the multiplication: 8388608 sectors are 4 GiB, which would wrap to 0 in 32
   // bits.
   uint64 length = (uint64)count * DISKLIB_SECTOR_SIZE;
   struct iovec v = {buffer, (size_t)length};
   return AIOMgr_Queue((AIOMgrHandle *)aioHandle, &v, 1, FALSE,
                       first * DISKLIB_SECTOR_SIZE, length, NULL, NULL,
                       NULL) == AIOMGR_SUCCESS;
}


// Has the same signature as DeviceReadSectors but reads through an open virtual disk, so
// DeviceReadPartitions can parse the table the disk itself presents. DiskLib_Read runs
// synchronously here because it gets no callback.
Bool
DiskReadSectors(void *diskHandle, uint64 first, uint32 count, void *buffer)
{
   return DISKLIB_SUCCEEDED(DiskLib_Read((DiskHandle *)diskHandle, first,
                                         count, buffer, NULL, NULL));
}


/*
 * DeviceReadPartitions --
 *    list: filled with the usable partitions; facts: gets the tree and
 *    the table sectors, and is moved into the list (it may be the list's
 *    own). INVALIDDEVICE without a table, INVALIDPARTITIONTABLE for a
 *    table no guest could use.
 */
DiskLibError
DeviceReadPartitions(PartitionList *list, DeviceFacts *facts,
                     PartitionSectorReader reader, void *data)
{
   PartitionTable *tree = Partition_Read(reader, data);
   // Nothing has been moved yet at this point, so facts still belongs to the caller.
   if (tree == NULL) {
      Log(DEVPFX "Unable to read partitions from device\n");
      return DISKLIBERR_INVALIDDEVICE;
   }
   // Stored before anything else can fail, so the error returns below leave the tree with the list
   // and the caller frees it by freeing the list.
   facts->partitionTree = tree;
   // When facts is separate, its pointers move to the list and the source is cleared, so that the
   // same memory does not end up with two owners. When facts is the list's own, clearing it would
   // lose the data.
   if (facts != &list->facts) {
      list->facts = *facts;
      memset(facts, 0, sizeof *facts);
   }
   facts = &list->facts;
   // Sector 0 holds the primary table and is recorded first, whatever the entries say.
   AddTableSector(facts, 0);

   // The order of the tests matters. Extended entries are containers and only contribute a table
   // sector, and empty or sector 0 entries are skipped before the flag and range checks can reject
   // the whole table because of them.
   for (const PartitionEntry *e = tree->entries; e != NULL; e = e->next) {
      if (Partition_IsExtended(e->partClass, e->type)) {
         AddTableSector(facts, e->start);
      } else if (e->partClass == PARTITION_CLASS_BSD) {
         Log(DEVPFX "Non-BIOS partition type encountered. Skipping.\n");
      } else if (e->size == 0) {
         Log(DEVPFX "Zero size partition encountered. Skipping.\n");
      } else if (e->start == 0) {
         Log(DEVPFX "Start sector 0 partition encountered. Skipping.\n");
      } else if (e->active != 0 && e->active != 0x80) {
         // In a BIOS partition table the flag byte is 0 or 0x80. Partitions added before this
         // return stay in the list, so a caller must discard the list on failure.
         Log(DEVPFX "Bogus partition table detected. Invalid active flag.\n");
         return DISKLIBERR_INVALIDPARTITIONTABLE;
      } else if (facts->capacity < kSectorLimit &&
                 (e->start >= facts->capacity || e->size > facts->capacity ||
                  (uint64)e->start + e->size > facts->capacity)) {
         // With a capacity of 1000, start 900 and size 100 pass, as they end exactly at the end,
         // while size 200 gives 1100 and is rejected. The first two comparisons keep both values
         // within a capacity below 2^32, so the 64-bit sum cannot wrap.
         Log(DEVPFX "Bogus partition table detected. Invalid start/size.\n");
         return DISKLIBERR_INVALIDPARTITIONTABLE;
      } else {
         AddPartition(list, e);
      }
   }
   Log(DEVPFX "PartitionTables : %d\n", (int)facts->tableCount);
   for (uint32 i = 0; i < facts->tableCount; i++) {
      Log(DEVPFX "At %" PRId64 "\n", (int64)facts->tableSectors[i]);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskLib_GetDevicePartitions(const char *device, PartitionList **out)
{
   *out = NULL;
   if (!DeviceIsBlockDevice(device)) {
      Log(DEVPFX "'%s' does not appear to be a device\n", device);
      return DISKLIBERR_INVALIDDEVICE;
   }
   AIOMgrHandle *h = NULL;
   AIOMgrResult ar = AIOMgr_Open(&h, device, FILEIO_OPEN_ACCESS_READ,
                                 FILEIO_OPEN, DiskLib_GetOptions()->simpleAioMgr);
   if (ar != AIOMGR_SUCCESS) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   // Allocated only after the open succeeded, so the earlier returns have nothing to free.
   PartitionList *list = NewList();
   DiskLibError err = DeviceGetFacts(device, &list->facts);
   if (DISKLIB_SUCCEEDED(err)) {
      // Two separate copies, because DevicePartitionListFree frees facts.path and path
      // independently.
      list->facts.path = Dup(device);
      list->path = Dup(device);
      err = DeviceReadPartitions(list, &list->facts, DeviceReadSectors, h);
   }
   // Closed before the result is examined, so success and failure share the one close.
   AIOMgr_Close(h);
   if (DISKLIB_FAILED(err)) {
      Log(DEVPFX "Failed to get partition list of '%s': %s (%d).\n", device,
          DiskLib_ErrorText(err), (int)err);
      DevicePartitionListFree(list);
      return err;
   }
   *out = list;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskReadPartitions(DiskHandle *handle, PartitionList **out)
{
   *out = NULL;
   PartitionList *list = NewList();
   // The range check in DeviceReadPartitions needs a capacity, and for a virtual disk it comes
   // from the chain. Both path fields stay NULL in such a list.
   list->facts.capacity = DiskLibHandleChain(handle)->capacity;
   DiskLibError err = DeviceReadPartitions(list, &list->facts, DiskReadSectors,
                                           handle);
   if (DISKLIB_FAILED(err)) {
      DevicePartitionListFree(list);
      return err;
   }
   *out = list;
   return DISKLIBERR_SUCCESS;
}


/*
 * DeviceGetSelectedPartitions --
 *    info: the base link of a device-backed disk. Walks its extents
 *    along the device's partitions: a partition the disk maps with a
 *    flat extent is selected, one under a filler is not; an extent
 *    boundary missing at a partition's start is PARTMISMATCH.
 */
DiskLibError
DeviceGetSelectedPartitions(const DiskLinkInfo *info, PartitionList **out)
{
   PartitionList *list = NULL;

   *out = NULL;
   DiskLibError err = ListOfFirstDevice(info, &list);
   uint32 x = 0;
   // Holds the start sector of extent x, being the sum of the capacities before it. It only grows,
   // so the partitions have to come in ascending order of start.
   uint64 running = 0;
   for (uint32 i = 0; DISKLIB_SUCCEEDED(err) && i < list->count; i++) {
      PartitionInfo *p = &list->partitions[i];
      // With extents of 63, 1000 and 2000 sectors and partitions at 63 and 1063, the first
      // partition stops at extent 1 and the second at extent 2. If extent 1 is a filler and extent
      // 2 is flat, only the second partition is selected.
      while (x < info->extentCount && running < p->start) {
         running += info->extents[x]->capacity;
         x++;
      }
      // Catches both an extent that runs across the partition's start, which makes the sum
      // overshoot, and a disk whose extents end before the partition.
      if (running != p->start || x >= info->extentCount) {
         Log(DEVPFX "Partition mismatch!\n");
         err = DISKLIBERR_PARTMISMATCH;
         break;
      }
      p->selected = info->extents[x]->kind == DISKEXT_FLAT;
   }
   if (DISKLIB_FAILED(err)) {
      Log(DEVPFX "GetPartitionList failed: %s (%d).\n", DiskLib_ErrorText(err),
          (int)err);
      // The list is still NULL when no device was found, which DevicePartitionListFree accepts.
      DevicePartitionListFree(list);
      return err;
   }
   *out = list;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DeviceCheckPartitions(DiskHandle *handle)
{
   DiskChain *chain = DiskLibHandleChain(handle);
   DiskChainInfo *ci = NULL;
   PartitionList *onDevice = NULL;
   PartitionList *onDisk = NULL;

   DiskLibError err = diskChainOps.getInfo(chain, &ci);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // The last link is the base of the chain, the one whose extents name the device.
   const DiskLinkInfo *base = ci->links[ci->numLinks - 1];
   // Other kinds of disk have no device table to match and pass at once.
   if (base->createType != DISK_CREATE_PARTITIONED_DEVICE) {
      diskChainOps.freeInfo(ci);
      return DISKLIBERR_SUCCESS;
   }
   err = ListOfFirstDevice(base, &onDevice);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskReadPartitions(handle, &onDisk);
   }
   // The counts must agree first, since the loop below indexes both lists with the same i.
   if (DISKLIB_SUCCEEDED(err) && onDevice->count != onDisk->count) {
      Log(DEVPFX "num Partition mismatch!\n");
      err = DISKLIBERR_PARTMISMATCH;
   }
   for (uint32 i = 0; DISKLIB_SUCCEEDED(err) && i < onDevice->count; i++) {
      const PartitionInfo *d = &onDevice->partitions[i];
      const PartitionInfo *v = &onDisk->partitions[i];
      if (d->start != v->start || d->size != v->size) {
         Log(DEVPFX "Partition start or size mismatch\n");
         // This sets err, which also ends the loop through its condition. The type names are
         // compared without regard to case, but not at all when the disk's own table gives the
         // partition the hidden type.
         err = DISKLIBERR_PARTMISMATCH;
      } else if (strcmp(v->typeName,
                        Partition_TypeName(PARTITION_CLASS_BIOS,
                                           PARTITION_TYPE_HIDDEN)) != 0 &&
                 strcasecmp(d->typeName, v->typeName) != 0) {
         Log(DEVPFX "Partition type mismatch\n");
         err = DISKLIBERR_PARTMISMATCH;
      }
   }
   DevicePartitionListFree(onDevice);
   DevicePartitionListFree(onDisk);
   // Released after the comparison because base points into this information.
   diskChainOps.freeInfo(ci);
   return err;
}


// Frees the list with all it owns. The entry pointers of the partitions are not freed one by one,
// as they point into the tree.
void
DevicePartitionListFree(PartitionList *list)
{
   if (list == NULL) {
      return;
   }
   free(list->facts.path);
   free(list->facts.tableSectors);
   Partition_Free(list->facts.partitionTree);
   for (uint32 i = 0; i < list->count; i++) {
      free(list->partitions[i].typeName);
   }
   free(list->partitions);
   free(list->path);
   free(list);
}
