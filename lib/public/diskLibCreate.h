/* diskLibCreate.h --
 *    Making new virtual disks: the create and adapter types, the create
 *    request, child disks over an open disk, the space list of a create
 *    and the log dumps of the requests.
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

#ifdef __cplusplus
}
#endif

#endif
