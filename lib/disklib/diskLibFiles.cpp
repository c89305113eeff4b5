/* diskLibFiles.cpp --
 *    Operations on a disk's files as a whole, the base extent's kind, and
 *    the geometry a foreign image is given when it is opened.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chain.h"
#include "descriptor.h"
#include "diskGeometry.h"
#include "ddb.h"
#include "diskLibInt.h"
#include "link.h"
#include "log.h"
#include "partition.h"
#include "str.h"
#include "util.h"

namespace {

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
   DDB *ddb = DiskLibHandleChain(handle)->top->link->descriptor->ddb;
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

} // namespace


DiskLibError
DiskLib_GetBaseExtentType(DiskHandle *handle, uint32 *kind)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLib_IsValidHandle(handle) || kind == NULL) {
      return DISKLIBERR_INVAL;
   }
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
   if (DISKLIB_FAILED(BaseExtentKind(handle, &kind)) ||
       (kind != DISKEXT_VPCSPARSE && kind != DISKEXT_VPCFLAT)) {
      return DISKLIBERR_SUCCESS;
   }
   uint8 mbr[PARTITION_SECTOR_SIZE];
   DiskLibInfo *info = NULL;
   char *adapter = NULL;
   DiskLibError err = DiskLib_Read(handle, 0, 1, mbr, NULL, NULL);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_GetInfo(handle, &info);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLib_DBGet(handle, "adapterType", &adapter);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      uint32 row = adapter != NULL ? Descriptor_AdapterRow(adapter) : 0;
      DiskGeometry g;
      if (row != 0 && DiskGeometry_Compute(row, info->capacity, &g)) {
         StoreGeometry(handle, kGeometryKeys, &g);
      } else {
         Log(LGPFX "Cannot compute geometry of VPC disk -- bad capacity?\n");
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskGeometry bios;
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
