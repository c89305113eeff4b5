/* diskGeometry.h --
 *    Cylinder/head/sector geometries derived from a disk's capacity and
 *    adapter type.
 */
#ifndef DISK_GEOMETRY_H
#define DISK_GEOMETRY_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DiskGeometry {
   uint32 cylinders;
   uint32 heads;
   uint32 sectors;
} DiskGeometry;

/* Adapter numbers of the disk library. */
typedef enum DiskAdapterType {
   DISK_ADAPTER_IDE = 1,
   DISK_ADAPTER_BUSLOGIC = 2,
   DISK_ADAPTER_LSILOGIC = 3,
   DISK_ADAPTER_LEGACYULVEST = 4,
} DiskAdapterType;

/* The geometry of a new disk of capacity sectors; TRUE when it has a
 * cylinder and fits in the capacity. Other adapters stop the process. */
Bool DiskGeometry_Compute(uint32 adapter, uint64 capacity,
                          DiskGeometry *geometry);
/* The legacy rule (ide or buslogic): the geometry and the capacity
 * rounded down to whole cylinders (ide at its cap keeps the capacity);
 * TRUE when there is a cylinder. */
Bool DiskGeometry_ComputeLegacy(uint32 adapter, uint64 capacity,
                                uint32 *adjustedCapacity,
                                DiskGeometry *geometry);

#ifdef __cplusplus
}
#endif

#endif
