/* migrate.h --
 *    What migration and re-encryption share: the placeholder parent that
 *    lets a child be read without its real parent, the copy of a disk's
 *    database entries, and the leftover and space checks before a copy.
 */
#ifndef MIGRATE_H
#define MIGRATE_H

#include "diskLibCreate.h"

#define MIGRATE_LGPFX "DISKLIB-MIGRATE   : "

/* An empty twoGbMaxExtentSparse disk at parentPath with oldInfo's
 * capacity whose content id is oldInfo's parentCID. */
DiskLibError MigrateCreateParent(DiskLibCreateProgressFunc progress,
                                 void *progressData,
                                 const DiskLibInfo *oldInfo,
                                 const char *parentPath, uint32 adapterType);
/* Sets every database entry of src on dst; every key is tried, the
 * result is that of the last set that failed. */
DiskLibError MigrateCopyDDB(DiskHandle *src, DiskHandle *dst);

/* Bytes a copy of allocatedBytes needs beside the disk: the safety
 * margin (sectors) in bytes added. FALSE when the file system of
 * tmpPath has less free; an unknown free space lets the copy go on. */
Bool MigrateHasSpace(const char *tmpPath, uint64 allocatedBytes);

/* The buffered open flag for a copy's source (option value 2) or
 * destination (value 1). */
uint32 MigrateSourceFlags(void);
uint32 MigrateDestFlags(void);

#endif
