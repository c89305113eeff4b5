/* geometry.cpp --
 *    The geometry rules of new disks and of legacy sparse root disks.
 */
#include "diskGeometry.h"
#include "vm_assert.h"

namespace {

/* Heads and sectors grow with the disk so cylinders stay within 1023. */
void
ScsiRule(uint64 capacity, DiskGeometry *g)
{
   g->heads = 64;
   g->sectors = 32;
   g->cylinders = (uint32)(capacity >> 11);
   if (g->cylinders > 1023) {
      g->heads = 128;
      g->sectors = 32;
      g->cylinders = (uint32)(capacity >> 12);
   }
   if (g->cylinders > 1023) {
      g->heads = 255;
      g->sectors = 63;
      g->cylinders = (uint32)(capacity / 16065);
   }
}

} // namespace


/*
 * DiskGeometry_Compute --
 *    adapter: 1 ide, 2-4 SCSI kinds. capacity: sectors. Returns TRUE when
 *    the geometry has a cylinder and is no larger than the capacity.
 */
Bool
DiskGeometry_Compute(uint32 adapter, uint64 capacity, DiskGeometry *geometry)
{
   switch (adapter) {
   case DISK_ADAPTER_IDE: {
      uint64 cylinders = capacity / 1008;
      geometry->heads = 16;
      geometry->sectors = 63;
      geometry->cylinders = cylinders >= 16384 ? 16383 : (uint32)cylinders;
      break;
   }
   case DISK_ADAPTER_BUSLOGIC:
   case DISK_ADAPTER_LSILOGIC:
   case DISK_ADAPTER_LEGACYULVEST:
      ScsiRule(capacity, geometry);
      break;
   default:
      NOT_REACHED();
   }
   if (geometry->cylinders == 0) {
      return FALSE;
   }
   return (uint64)geometry->cylinders * geometry->heads * geometry->sectors
          <= capacity;
}


/*
 * DiskGeometry_ComputeLegacy --
 *    adapter: 1 ide or 2 buslogic. Fills the geometry and the capacity
 *    rounded to it; TRUE when there is a cylinder.
 */
Bool
DiskGeometry_ComputeLegacy(uint32 adapter, uint64 capacity,
                           uint32 *adjustedCapacity, DiskGeometry *geometry)
{
   switch (adapter) {
   case DISK_ADAPTER_IDE:
      if (capacity >= 16514064) {
         geometry->cylinders = 16383;
         geometry->heads = 16;
         geometry->sectors = 63;
         *adjustedCapacity = (uint32)capacity;
         return TRUE;
      }
      geometry->heads = 16;
      geometry->sectors = 63;
      geometry->cylinders = (uint32)(capacity / 1008);
      break;
   case DISK_ADAPTER_BUSLOGIC:
      ScsiRule(capacity, geometry);
      break;
   default:
      NOT_REACHED();
   }
   *adjustedCapacity =
      geometry->cylinders * geometry->heads * geometry->sectors;
   return geometry->cylinders != 0;
}
