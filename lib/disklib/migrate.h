/* migrate.h --
 *    What migration and re-encryption share: the placeholder parent that
 *    lets a child be read without its real parent, the copy of a disk's
 *    database entries, and the leftover and space checks before a copy.
 */
#ifndef MIGRATE_H
#define MIGRATE_H

#include <string>
#include <vector>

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

/*
 * Copies the redo log disk (opened without its parents; info its
 * information) alone into the new child p->fileName, opened with
 * destRing: the child is made over an empty placeholder parent at
 * parentPath that has the content id disk expects, the placeholder is
 * attached below disk, disk's data is copied, and the child is pointed
 * at disk's real parent with disk's content id. allEntries copies every
 * database entry, else only "toolsVersion" and "virtualHWVersion". The
 * child's grain is disk's own. *parent is the placeholder's handle while
 * it is not attached; *reason names the failing step.
 */
DiskLibError MigrateCopyChild(DiskHandle *disk, const DiskLibInfo *info,
                              DiskLibCreateParam *p,
                              const struct KeySafeUserRing *destRing,
                              Bool allEntries, const char *parentPath,
                              DiskLibCreateProgressFunc progress,
                              void *progressData, DiskHandle **parent,
                              const char **reason);

/* The three migrations by legacy type; info is the old disk's and may
 * change. */
DiskLibError MigrateLegacyPlain(const char *path,
                                DiskLibCreateProgressFunc progress,
                                void *progressData, DiskLibInfo *info);
DiskLibError MigrateLegacySparse(const char *path, Bool monolithic,
                                 DiskLibCreateProgressFunc progress,
                                 void *progressData, DiskLibInfo *info);
DiskLibError MigrateLegacyDorrek(const char *path,
                                 DiskLibCreateProgressFunc progress,
                                 void *progressData, DiskLibInfo *info);

/* The extent files of the disk at path (empty when it does not open). */
std::vector<std::string> MigrateListFiles(const char *path,
                                          const struct KeySafeUserRing *ring);
/* Removes a leftover disk at name: through the disk library with ring,
 * then without keys, else as the single file it is; logs the line
 * "%s: destination file '%s' already exists. Removing." with who. */
void MigrateRemoveLeftover(const char *who, const char *name,
                           const struct KeySafeUserRing *ring);

/*
 * Puts the finished disk at tmpPath (opened with newRing) in the place of
 * the disk at path, whose extent files were oldFiles: the new descriptor
 * (or single file) is renamed over path in one step, then the old files
 * the new disk does not use are removed, then the new files take their
 * usual names. A failure before the rename leaves both disks as they
 * were and is returned; after it the new disk stands at path and
 * *renameErr tells whether its files got their usual names.
 */
DiskLibError MigrateSwitch(const char *path, const char *tmpPath,
                           const std::vector<std::string> &oldFiles,
                           const struct KeySafeUserRing *newRing,
                           DiskLibError *renameErr);

#endif
