/* partition.h --
 *    PC partition tables: the reader of MBR, extended (EBR) and BSD
 *    disklabel tables, the names of partition types, hiding a partition
 *    in the stored copy of the tables, the diagnostic listing and the
 *    BIOS geometry guess from a master boot record.
 */
#ifndef PARTITION_H
#define PARTITION_H

#include "diskGeometry.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PARTITION_SECTOR_SIZE    512
/* Sectors read at every MBR or EBR. */
#define PARTITION_TABLE_SECTORS  63
#define PARTITION_TABLE_BYTES    (PARTITION_TABLE_SECTORS * PARTITION_SECTOR_SIZE)
/* Deepest chain of tables the reader follows. */
#define PARTITION_MAX_TABLES     128

/* Entry classes. */
#define PARTITION_CLASS_BIOS  0
#define PARTITION_CLASS_BSD   1

/* The type byte a hidden partition gets. */
#define PARTITION_TYPE_HIDDEN 0x2D

typedef struct PartitionEntry {
   struct PartitionEntry *next;  /* by start ascending, larger size first */
   uint32 number;       /* MBR slot + 1; the others from 5 in reading order */
   uint32 container;    /* 1 for an extended entry or an MBR BSD slice */
   uint32 active;       /* the boot indicator (0 for BSD slices) */
   uint32 partClass;    /* PARTITION_CLASS_BIOS or _BSD */
   uint32 type;         /* type byte, or the BSD p_fstype */
   uint32 start;        /* first sector on the disk */
   uint32 size;         /* sectors */
   uint8 depth;         /* index of the table it came from (MBR/EBR only) */
   uint8 slot;          /* 0..3 within that table (MBR/EBR only) */
} PartitionEntry;

typedef struct PartitionTable {
   uint32 tableCount;   /* MBR and EBRs read */
   uint8 *rawTables;    /* tableCount × PARTITION_TABLE_BYTES, reading order */
   PartitionEntry *entries;
} PartitionTable;

/* Reads count sectors from first into buffer; TRUE on success. */
typedef Bool (*PartitionSectorReader)(void *data, uint64 first, uint32 count,
                                      void *buffer);

/* The tables reached from sector 0, or NULL when any table cannot be
 * read or breaks a rule (the reason is logged). Freed by Partition_Free. */
PartitionTable *Partition_Read(PartitionSectorReader reader, void *data);
/* NULL allowed. */
void Partition_Free(PartitionTable *table);

/* Static names: "Unknown" for types not in the class's table, "Bug!"
 * for an unknown class. */
const char *Partition_TypeName(uint32 partClass, uint32 type);
const char *Partition_ClassName(uint32 partClass);
/* Class 0 with type 0x05, 0x0F or 0x85. */
Bool Partition_IsExtended(uint32 partClass, uint32 type);

/* Marks a BIOS entry hidden (type 0x2D, boot indicator 0) in the raw
 * copy of its table; FALSE for other classes, nothing changed. */
Bool Partition_Hide(PartitionTable *table, const PartitionEntry *entry);

/* Lists entries from first on fd; with dataOnly the containers are left
 * out. */
void Partition_Print(int fd, Bool dataOnly, const PartitionEntry *first);

/* The BIOS geometry the MBR's C/H/S fields imply for a disk of capacity
 * sectors: 0 when one was found, -1 otherwise. */
int Partition_GuessGeometry(const uint8 mbr[PARTITION_SECTOR_SIZE],
                            uint64 capacity, DiskGeometry *geometry);

#ifdef __cplusplus
}
#endif

#endif
