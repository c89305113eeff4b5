/* create.h --
 *    The create-type table and the extent list a create request turns
 *    into, shared by creation, clone, grow and unlink.
 */
#ifndef CREATE_H
#define CREATE_H

#include "diskGeometry.h"
#include "link.h"
#include "partition.h"

/* Columns of the create-type table. */
#define DISKLIB_CT_LEGACY          0x001
#define DISKLIB_CT_VALID_CHILD     0x002
#define DISKLIB_CT_HOSTED_SPARSE   0x004
#define DISKLIB_CT_CAN_GROW        0x008
#define DISKLIB_CT_DELETE_EXTENTS  0x010
#define DISKLIB_CT_MONOLITHIC      0x020
#define DISKLIB_CT_FLAT            0x040
#define DISKLIB_CT_CLUSTER_FS      0x080
#define DISKLIB_CT_NO_CONTENT_ID   0x100

/* TRUE when create type has every property in mask; FALSE outside
 * 1..13. */
Bool DiskLibCreateType_Has(uint32 type, uint32 mask);

/* Extent names of a disk: "%s-%s%03d%s" (number from 1) or, with number
 * 0, "%s-%s%s"; legacy extents i: the disk's name for 0, else
 * "%s-%02d%s" with i + 1 (".REDO" kept with the extension). New
 * strings. */
char *DiskLibExtentName(const char *disk, const char *suffix, uint32 number);
char *DiskLibLegacyExtentName(const char *disk, uint32 index);

/* What a create request turns into. */
typedef struct DiskLibCreatePlan {
   DiskLibCreateParam link;      /* the extents as the link makes them */
   uint64 capacity;
   DiskGeometry geometry;
   DiskGeometry bios;
   Bool haveBios;
   char *openName;               /* the file opened after the create */
   char *tableFile;              /* partitionedDevice: the "pt" file */
   const PartitionTable *tables; /* whose raw tables go into it */
   DiskLibLegacyMagic *magic;    /* one per legacy extent */
} DiskLibCreatePlan;

/*
 * Checks param and builds its extent list; child builds non-root
 * legacy extents whose parent is parentName. INVAL (and the other
 * refusals of the types) leave nothing behind; the plan is freed by
 * DiskLibCreatePlan_Free in every case.
 */
DiskLibError DiskLibCreatePlan_Build(DiskLibCreateParam *param, Bool child,
                                     const char *parentName,
                                     DiskLibCreatePlan *plan);
void DiskLibCreatePlan_Free(DiskLibCreatePlan *plan);

/* The space check of a create's extent list: TOOBIGFORFS when a file
 * would be too big for its file system, NOSPACE when a file system lacks
 * the room with the safety margin. */
DiskLibError DiskLibCheckCreateSpace(const DiskLibCreateParam *link);

#endif
