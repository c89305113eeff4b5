/* diskLibCreate.h --
 *    Making new virtual disks: the create and adapter types, the create
 *    request, child disks over an open disk, the space list of a create
 *    and the log dumps of the requests; the operations that move disk
 *    contents: clone, combine, attach and grow.
 */
#ifndef DISKLIB_CREATE_H
#define DISKLIB_CREATE_H

#include "diskEncryption.h"
#include "diskLib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DiskLibExtentCreateParam;
struct PartitionList;

/* Create types: rows of the create-type table (0 unused). */
#define DISKLIB_CREATE_CUSTOM              1
#define DISKLIB_CREATE_MONOLITHIC_SPARSE   2
#define DISKLIB_CREATE_MONOLITHIC_FLAT     3
#define DISKLIB_CREATE_LEGACY_SPARSE       4
#define DISKLIB_CREATE_LEGACY_PLAIN        5
#define DISKLIB_CREATE_LEGACY_SAFE_RAW     6
#define DISKLIB_CREATE_2GB_SPARSE          7
#define DISKLIB_CREATE_2GB_FLAT            8
#define DISKLIB_CREATE_FULL_DEVICE         9
#define DISKLIB_CREATE_PARTITIONED_DEVICE  10
#define DISKLIB_CREATE_DORREK              11
#define DISKLIB_CREATE_DORREK_SPARSE       12
#define DISKLIB_CREATE_DORREK_LEGACY       13

/* What a new disk is made of. Which fields count depends on createType;
 * a custom request lists its extents itself. */
typedef struct DiskLibCreateParam {
   union {
      char *descriptorFile;      /* the descriptor; custom: NULL for none */
      char *fileName;            /* monolithicSparse, legacySparse: the file */
   };
   uint32 numExtents;            /* custom */
   struct DiskLibExtentCreateParam *extents;
   DiskLibEncryptionParams *encryption;   /* NULL: no data encryption */
   uint32 adapterType;           /* 1 ide .. 4 legacyUlvest */
   uint32 createType;
   uint64 capacity;              /* sectors, for the sized types */
   uint64 grainSize;             /* sectors, sparse types */
   Bool allocate;                /* flat types: write the whole file */
   Bool dynamicAllocGT;          /* legacySparse */
   char *device;                 /* fullDevice */
   struct PartitionList *partitions; /* partitionedDevice, with selections */
   /* dorrek types: a "rdm" extent for path, the file at path as the
    * extent (its size becoming the capacity), a "flatr" extent; the
    * byte and the word are copied into the extent. */
   Bool dorrekRdm;
   Bool dorrekUseFile;
   Bool dorrekFlatr;
   uint8 dorrekByte;
   uint32 dorrekWord;
   char *dorrekPath;
} DiskLibCreateParam;

typedef Bool (*DiskLibCreateProgressFunc)(void *data, uint64 done,
                                          uint64 total);

/*
 * Makes the disk param asks for: its files, a fresh content id, no
 * parent, its geometry and adapter type. progress (may be NULL) is
 * called in thousandths and cancels with FALSE. A dorrek request with
 * an existing file gets the file's capacity stored into param.
 */
DiskLibError DiskLib_Create(DiskLibCreateParam *param,
                            DiskLibCreateProgressFunc progress,
                            void *progressData);
/* Makes a redo-log child of the open disk parent with the capacity of
 * the parent; a failed link-up removes the child's files again. */
DiskLibError DiskLib_CreateChild(DiskHandle *parent, DiskLibCreateParam *param);
/* The request a child of handle named fileName (not copied) would use. */
DiskLibError DiskLib_GetChildCreateParam(DiskHandle *handle,
                                         const char *fileName,
                                         DiskLibCreateParam *param);

/* Type and adapter names: 0 for a name that is no row (ignoring case);
 * the names are new allocations the caller frees, NULL outside the
 * table. */
uint32 DiskLib_CreateTypeFromName(const char *name);
char *DiskLib_CreateTypeName(uint32 type);
uint32 DiskLib_AdapterTypeFromName(const char *name);
char *DiskLib_AdapterTypeName(uint32 type);

/* Log the records. */
void DiskLib_DumpCreateParam(const DiskLibCreateParam *param);
void DiskLib_DumpExtentCreateParam(const struct DiskLibExtentCreateParam *p);

/* Sectors a create needs, per file system. */
typedef struct DiskLibSpaceList {
   struct DiskLibSpaceList *next;
   char *fileSystem;
   char *path;                   /* the first path seen on it */
   uint64 sectors;
} DiskLibSpaceList;

/* Adds sectors to path's file system in *list (a new entry goes to the
 * front); a path whose file system cannot be named adds nothing. */
void DiskLib_AddToSpaceList(DiskLibSpaceList **list, const char *path,
                            uint64 sectors);
void DiskLib_FreeSpaceList(DiskLibSpaceList *list);


/* ---- Clone, combine, attach and grow ---- */

/*
 * Copies the whole disk behind source (a complete chain, else
 * PARTIALCHAIN) into a new disk made as param asks, with the source's
 * capacity and adapter; only what the source holds is read. The copy
 * gets the source's content id, so the source's children open over it.
 * Destinations of type legacyPlain, legacySafeRaw, fullDevice,
 * partitionedDevice and dorrekLegacy give INVAL; a destination smaller
 * than the source RAWTOOSMALL. A failed or cancelled clone (CANCELLED)
 * deletes what it made. progress gets the create and the copy as one
 * run: (done, 2 x create total) when the create reports, else the copy's
 * own figures.
 */
DiskLibError DiskLib_Clone(DiskHandle *source, const DiskLibCreateParam *param,
                           DiskLibCreateProgressFunc progress,
                           void *progressData);
/* DiskLib_Clone; with keepCapacity the destination keeps param's
 * capacity. */
DiskLibError DiskLib_CloneToCapacity(DiskHandle *source,
                                     const DiskLibCreateParam *param,
                                     DiskLibCreateProgressFunc progress,
                                     void *progressData, Bool keepCapacity);
/* Copies what source holds into dest, a disk the caller opened and put
 * in I/O mode 1, and waits. Once the copy has run (successfully or not)
 * dest goes back to mode 0, gets contentId on success and is closed; a
 * copy that cannot start returns its error and leaves dest open. */
DiskLibError DiskLib_CloneToOpenDisk(DiskHandle *source, DiskHandle *dest,
                                     DiskLibCreateProgressFunc progress,
                                     void *progressData, uint32 contentId);
/* Bytes a clone of source needs on the destination's file system. */
DiskLibError DiskLib_GetSpaceNeededForClone(DiskHandle *source, uint64 *bytes);

/*
 * Copies the data of links first .. first + count - 1 (0 from the top)
 * into the last of them, whose content id becomes the first one's; the
 * links' disk-database entries move down with it. The links stay in the
 * chain. count below 2: INVAL. NOSPACE when the destination's file system
 * lacks the need, with the need in 64 KiB units as sub-code (0 when its
 * free space cannot be read). Without cb the call waits and returns the
 * result; with cb the result goes to cb.
 */
DiskLibError DiskLib_Combine(DiskHandle *handle, uint32 first, uint32 count,
                             DiskLibCreateProgressFunc progress,
                             void *progressData, DiskLibCompletionCB cb,
                             void *cbData);
/* DiskLib_Combine that leaves the destination's content id as it was,
 * for callers that re-point the children themselves. Waits. */
DiskLibError DiskLib_CombineKeepContentId(DiskHandle *handle, uint32 first,
                                          uint32 count,
                                          DiskLibCreateProgressFunc progress,
                                          void *progressData);
/* Bytes a combine needs on the destination link's file system; count 0
 * with first 0 means every link. 0 for a destination that is not sparse. */
DiskLibError DiskLib_GetSpaceNeededForCombine(DiskHandle *handle, uint32 first,
                                              uint32 count, uint64 *bytes);

/* Puts parent's chain below child's (parent must be the parent of
 * child's base). On success parent is gone: its links belong to child,
 * and closing child closes them. On failure both handles are as they
 * were. */
DiskLibError DiskLib_Attach(DiskHandle *parent, DiskHandle *child);

/* Grows the disk fileName to capacity sectors (rounded up to the grain
 * for sparse types): monolithicSparse through a larger copy put in its
 * place, monolithicFlat by a longer extent, the twoGb types by new
 * numbered extents. The disk's database entries stay; its geometry is
 * that of the new capacity. */
DiskLibError DiskLib_Grow(const char *fileName,
                          const struct KeySafeUserRing *ring, uint64 capacity,
                          DiskLibCreateProgressFunc progress,
                          void *progressData);


/* ---- Re-encryption and migration ---- */

/* A re-encrypted copy waiting beside its disk, ended by exactly one
 * commit or abort. */
typedef struct DiskLibReencryptHandle DiskLibReencryptHandle;

/*
 * Copies the disk path (opened with oldRing) into path + "-reencrypttmp",
 * created with newParams (NULL, or no encrypt flag: in clear). A disk
 * with a parent is copied alone into a new child of the same parent with
 * the same content id. The disk itself is not changed. On success
 * *handle holds the copy; on failure it is NULL and nothing is left.
 */
DiskLibError DiskLib_Reencrypt(const char *path,
                               const struct KeySafeUserRing *oldRing,
                               const DiskLibEncryptionParams *newParams,
                               DiskLibCreateProgressFunc progress,
                               void *progressData,
                               DiskLibReencryptHandle **handle);
/* Puts the copy in the disk's place (consumes handle): the copy's
 * descriptor (or single file) is renamed over the disk's path in one
 * step, the disk's old files go after that, then the copy's files take
 * their usual names. A stop at any point leaves a disk at path that
 * opens with the old or the new keys. */
DiskLibError DiskLib_ReencryptCommit(DiskLibReencryptHandle *handle);
/* Deletes the copy and frees handle; the disk stays as it was. */
void DiskLib_ReencryptAbort(DiskLibReencryptHandle *handle);

/* Converts a disk of a legacy create type into a current one under its
 * own path: legacyPlain keeps its data files under a new descriptor,
 * legacySparse is copied into monolithicSparse (monolithic) or
 * twoGbMaxExtentSparse. A current type is left alone (success). */
DiskLibError DiskLib_Migrate(const char *path, Bool monolithic,
                             DiskLibCreateProgressFunc progress,
                             void *progressData);

#ifdef __cplusplus
}
#endif

#endif
