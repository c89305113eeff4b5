/* scsiEnum.h --
 *    The host's SCSI enumeration interface, through which block-list
 *    disks reach their logical units. This host has none: every
 *    operation answers DISKLIBERR_NOTSUPPORTED and changes nothing.
 */
#ifndef SCSI_ENUM_H
#define SCSI_ENUM_H

#include "aioMgr.h"
#include "diskLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ScsiEnumUnit ScsiEnumUnit;

/* Readies the interface for a disk's units. */
DiskLibError ScsiEnum_Prepare(void);
/* Finds the unit called name and opens it read-only: *handle is its I/O
 * handle, which the caller closes (AIOMgr_Close) before it gives the
 * unit back. Both stay NULL when it fails. */
DiskLibError ScsiEnum_OpenUnit(const char *name, ScsiEnumUnit **unit,
                               AIOMgrHandle **handle);
/* Gives a unit back; NULL allowed. */
DiskLibError ScsiEnum_ReleaseUnit(ScsiEnumUnit *unit);
/* Ends what ScsiEnum_Prepare began. */
DiskLibError ScsiEnum_Release(void);

#ifdef __cplusplus
}
#endif

#endif
