/* diskLibInt.h --
 *    What the units of the disk library share: the object header of
 *    chains, links and extents, the completion and progress records, the
 *    chain and extent operation tables, the extent information record and
 *    the default extent operations, and the handle helpers of the frame.
 */
#ifndef DISKLIB_INT_H
#define DISKLIB_INT_H

#include <stdlib.h>

#include "aioMgr.h"
#include "bitmap.h"
#include "diskEncryption.h"
#include "diskLib.h"
#include "poolCtx.h"

#define DISKLIB_SECTOR_SIZE   512
/* The most sectors whose bytes a uint64 still counts. */
#define DISKLIB_MAX_SECTORS   (UINT64_MAX / DISKLIB_SECTOR_SIZE)
#define DISKLIB_SECTOR_SHIFT  9

/* Prefix of the frame's log lines. */
#define LGPFX "DISKLIB-LIB   : "


/* ---- Working copies of vectors ---- */

/*
 * A layer's own header over a vector it was handed: it reads the given
 * entries until its first cut, and only then copies them (into N entries
 * of room, else onto the heap), as a cut changes the entry it splits.
 * Most requests go on in one piece and copy nothing.
 */
template <uint32 N>
struct IOVectorWork {
   IOVector v;

   explicit IOVectorWork(const IOVector *from) : v(*from), owned(false) {
      v.allocEntries = NULL;
   }
   ~IOVectorWork() { free(v.allocEntries); }
   IOVectorWork(const IOVectorWork &) = delete;
   IOVectorWork &operator=(const IOVectorWork &) = delete;

   /* The first n sectors cut off, as IOVector_Split. */
   IOVector *Cut(uint64 n) {
      if (!owned) {
         IOVector from = v;
         IOVector_CopyInto(&from, N, room, &v);
         owned = true;
      }
      return IOVector_Split(&v, n, DISKLIB_SECTOR_SIZE);
   }

private:
   bool owned;
   IOVectorEntry room[N];
};


/* ---- Completion and progress ---- */

/*
 * One outstanding transfer: the piece that brings bytesLeft to 0 calls
 * cb with the last failure reported, or with success.
 */
typedef struct DiskLibIOCompletion {
   uint64 bytesLeft;
   DiskLibError result;
   DiskLibCompletionCB cb;
   void *cbData;
   Bool freeWhenDone;       /* free() the record after cb */
   Bool split;              /* marks of the data cache */
   Bool merged;
} DiskLibIOCompletion;

/* Sets up rec for bytes outstanding, result SUCCESS. */
void DiskLibCompletion_Init(DiskLibIOCompletion *rec, uint64 bytes,
                            DiskLibCompletionCB cb, void *cbData,
                            Bool freeWhenDone);
/* Counts bytes of rec as done with result (a failure replaces the
 * record's result); the last piece runs the completion. */
void IOCompletion_Finish(DiskLibIOCompletion *rec, uint64 bytes,
                         DiskLibError result);

/* One piece of rec that an extent hands to the I/O manager. */
typedef struct IOCompletionPiece {
   uint64 bytes;
   DiskLibIOCompletion *rec;
} IOCompletionPiece;

/* A new piece of bytes for rec (never NULL; the process stops when
 * memory is out). IOCompletion_PieceDone frees it. */
IOCompletionPiece *IOCompletion_WrapPiece(DiskLibIOCompletion *rec,
                                          uint64 bytes);
/* The I/O manager's callback for a piece (the wrapper as its data): the
 * whole piece counts as done with the manager's result made a
 * DiskLibError; the wrapper is freed first. */
void IOCompletion_PieceDone(void *piece, void *clientData, uint64 bytesDone,
                            AIOMgrResult result);

/* Progress of a long operation, reported in thousandths. */
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);

typedef struct DiskLibProgress {
   uint64 total;            /* sectors, at least 1 */
   uint64 done;
   uint64 step;             /* total / 1000, at least 1 */
   DiskLibProgressFunc func;
   void *data;
   Bool cancelled;
} DiskLibProgress;


/* ---- Disk objects ---- */

typedef enum DiskObjectLevel {
   DISKOBJ_CHAIN = 0,
   DISKOBJ_LINK = 1,
   DISKOBJ_EXTENT = 2,
} DiskObjectLevel;

/* The header every chain, link and extent record starts with. */
typedef struct DiskObjectHeader {
   uint32 level;
   uint32 size;             /* bytes of the whole allocation */
   const void *ops;         /* the object's operation table */
   void *priv;              /* the owner's private area */
} DiskObjectHeader;

static_assert(sizeof(DiskObjectHeader) == 24, "four words on x86-64");

/* Records defined by the units that build them. */
typedef struct DiskChain DiskChain;
typedef struct DiskLink DiskLink;
typedef struct DiskExtent DiskExtent;
typedef struct DiskChainInfo DiskChainInfo;
typedef struct DiskLibCreateParam DiskLibCreateParam;
typedef struct DiskLibFileSpace DiskLibFileSpace;
typedef struct DiskLibCheckResult DiskLibCheckResult;
typedef struct DiskChainCheckResult DiskChainCheckResult;
typedef struct LegacyDiskInfo LegacyDiskInfo;

/* An extent: the header, then the kind's fields. */
struct DiskExtent {
   DiskObjectHeader hdr;
};

/* The opener's private area of an extent: the kind sets the first word,
 * the link the rest. */
typedef struct DiskExtentPriv {
   DiskExtent *extent;
   uint32 access;
   DiskExtent *next;        /* the link's next extent */
   uint64 firstSector;      /* within the link */
   uint64 length;           /* sectors */
} DiskExtentPriv;

static inline DiskExtentPriv *
DiskExtent_Priv(DiskExtent *extent)
{
   return (DiskExtentPriv *)extent->hdr.priv;
}

/* An extent record of size bytes (header included) followed by a
 * private area of privSize bytes whose first word points back at it. */
DiskExtent *DiskExtent_Alloc(const void *ops, size_t size, uint32 privSize);

/* Advances the record by bytes done; FALSE once the progress function
 * has answered FALSE (no reports are made after that). */
Bool DiskLibProgress_Add(DiskLibProgress *progress, uint64 bytes);


/* ---- Creation ---- */

/* The name of an extent without a file. */
#define DISKLIB_NO_BACKING_FILE "*!?\\/@#$"

/* The values a legacy sparse header is created with. */
typedef struct DiskLibLegacyMagic {
   Bool isRoot;
   char driveType[8];       /* "ide" or "scsi" */
   uint32 virtualHWVersion;
   uint32 toolsVersion;
   uint32 generation;
   uint32 totalCylinders;   /* root */
   uint32 totalHeads;
   uint32 totalSectors;
   uint32 parentGeneration; /* child */
   const char *parentFileName;
   uint32 diskNum;
   uint32 numDisks;
   uint32 totalCapacity;
   uint32 singleCOWDiskSize;
} DiskLibLegacyMagic;

/* One extent of a disk to create. */
typedef struct DiskLibExtentCreateParam {
   char *backingFile;
   uint32 perm;             /* a DiskExtentAccess */
   uint64 length;           /* sectors */
   uint32 type;             /* a DiskExtentKind */
   uint64 grainSize;        /* sparse */
   uint64 embeddedDescSize; /* sparse, sectors */
   Bool allocate;           /* flat: write the whole extent */
   Bool create;             /* flat: make a new file */
   uint64 backingFileOffset; /* flat, sectors */
   uint32 legacyType;       /* sparse: DISKLIB_SPARSE_NEW or _LEGACY */
   const DiskLibLegacyMagic *legacyMagic; /* sparse legacy */
   Bool dynamicAllocGT;     /* sparse legacy: tables made on demand */
} DiskLibExtentCreateParam;

#define DISKLIB_SPARSE_NEW     1
#define DISKLIB_SPARSE_LEGACY  2

/* The files a create makes or grows, with the sectors each takes. */
typedef struct DiskLibFileListEntry {
   struct DiskLibFileListEntry *next;
   char *path;
   uint64 sectors;
} DiskLibFileListEntry;

typedef struct DiskLibFileList {
   DiskLibFileListEntry *head;
} DiskLibFileList;

void DiskLibFileList_Add(DiskLibFileList *list, const char *path,
                         uint64 sectors);
void DiskLibFileList_Clear(DiskLibFileList *list);


/* ---- Seams ---- */

/* TRUE when the file system of path's directory holds files of 2 GiB
 * and more; tests replace the answer. */
Bool DiskLibSupportsLargeFiles(const char *path);
void DiskLibSetLargeFileQuery(Bool (*query)(const char *path));
/* Bytes free on path's file system (-1 unknown); tests replace it. */
int64 DiskLibFreeSpace(const char *path);
void DiskLibSetFreeSpaceQuery(int64 (*query)(const char *path));

/* Where whole-disk rewrites put a copy that finds no room beside the
 * disk: this thread's setting when one is made, else the tmpDirectory
 * option. */
const char *DiskLibTemporaryDirectory(void);

/* DiskLibStopPoint and DiskLibSetStopPoint: diskLib.h. */

/* A named file-system step that a test can make fail: the pass after
 * skip passes returns err (once); 0 otherwise. Up to four points are
 * armed at a time; err 0 disarms one, name NULL all. */
int DiskLibFailPoint(const char *name);
void DiskLibSetFailPoint(const char *name, int err, uint32 skip);


/* Extent kinds of the descriptor. */
typedef enum DiskExtentKind {
   DISKEXT_SPARSE = 0,
   DISKEXT_FLAT = 1,
   DISKEXT_ZERO = 2,
   DISKEXT_DORREK = 3,
   DISKEXT_VPCSPARSE = 4,
   DISKEXT_NBD = 5,
   DISKEXT_VPCFLAT = 6,
   DISKEXT_RDM = 7,
   DISKEXT_DORREKSPARSE = 8,
   DISKEXT_BLKLST = 9,
   DISKEXT_V2I = 10,
} DiskExtentKind;

/* Extent access of a descriptor line. */
typedef enum DiskExtentAccess {
   DISKEXT_ACCESS_RDONLY = 1,
   DISKEXT_ACCESS_RW = 2,
   DISKEXT_ACCESS_NOACCESS = 3,
} DiskExtentAccess;

/* Allocated by GetInfo; the caller frees it with ExtentInfo_Free. */
typedef struct ExtentInfo {
   char *fileName;
   uint64 capacity;         /* sectors */
   uint64 hostSize;         /* bytes */
   uint32 access;
   uint32 kind;
   uint32 grainSize;
   uint32 reserved;
   uint32 contentId;
   char *extra1;
   char *extra2;
} ExtentInfo;

void ExtentInfo_Free(ExtentInfo *info);
/* A new record with a copy of fileName (NULL allowed) and the rest 0. */
ExtentInfo *ExtentInfo_New(const char *fileName, uint64 capacity,
                           uint64 hostSize, uint32 kind);
/* SetInfo of the kinds that only keep a name: *path becomes a copy of
 * the record's file name. */
void DiskExtent_TakeFileName(char **path, const ExtentInfo *info);

/* The 25 operations of an extent kind, after its name. */
typedef struct DiskExtentOps {
   const char *name;
   DiskLibError (*open)(uint32 flags, uint32 access, const char *rest,
                        const char *dir, uint32 privSize,
                        uint64 firstSector, uint64 length,
                        DiskDataKey *key, DiskExtent **extent);       /* 1 */
   DiskLibError (*close)(DiskExtent *extent);                         /* 2 */
   DiskLibError (*routeRWv)(DiskExtent *extent, DiskLink *link,
                            DiskChain *upper, IOVector *iov,
                            DiskLibIOCompletion *rec, void *tag);      /* 3 */
   DiskLibError (*rwv)(DiskExtent *extent, DiskLink *link, IOVector *iov,
                       DiskLibIOCompletion *rec);                     /* 4 */
   DiskLibError (*validateCreate)(const DiskLibExtentCreateParam *p); /* 5 */
   void (*planCreate)(const DiskLibExtentCreateParam *p,
                      DiskLibFileList *files, Bool *canProceed);      /* 6 */
   DiskLibError (*create)(const DiskLibExtentCreateParam *p,
                          DiskDataKey *key, uint64 firstSector,
                          DiskLibProgress *progress);                 /* 7 */
   char *(*createString)(const DiskLibExtentCreateParam *p,
                         const char *dir, char **out);                /* 8 */
   char *(*descriptorString)(DiskExtent *extent);                     /* 9 */
   uint64 (*sparseQuery)(const DiskLibExtentCreateParam *p);          /* 10 */
   DiskLibError (*getInfo)(DiskExtent *extent, ExtentInfo **info);    /* 11 */
   DiskLibError (*setInfo)(DiskExtent *extent, const ExtentInfo *info); /* 12 */
   DiskLibError (*getFragmentation)(DiskExtent *extent, uint32 *fragmented,
                                    uint32 *allocated);              /* 13 */
   DiskLibError (*defragment)(DiskExtent *extent, DiskLibIOCompletion *rec,
                              DiskLibProgress *progress);             /* 14 */
   DiskLibError (*shrink)(DiskExtent *extent, DiskLibIOCompletion *rec,
                          DiskLibProgress *progress, Bool hasParent,
                          uint32 option);                             /* 15 */
   Bool (*shrinkableSectors)(Bool flag, DiskExtent *extent,
                             uint64 *sectors);                        /* 16 */
   DiskLibError (*check)(DiskExtent *extent, Bool summary,
                         DiskLibCheckResult **result);                /* 17 */
   DiskLibError (*repair)(DiskExtent *extent,
                          DiskLibCheckResult *result);                /* 18 */
   void (*freeCheck)(DiskLibCheckResult *result);                     /* 19 */
   DiskLibError (*getLegacyInfo)(DiskExtent *extent,
                                 LegacyDiskInfo **info);              /* 20 */
   DiskLibError (*setLegacyInfo)(DiskExtent *extent,
                                 const LegacyDiskInfo *info);         /* 21 */
   Bool (*poll)(DiskExtent *extent);                                  /* 22 */
   DiskLibError (*setIOMode)(DiskExtent *extent, uint32 mode);        /* 23 */
   void (*flushPeriodic)(DiskExtent *extent);                         /* 24 */
   DiskLibError (*spaceUsed)(DiskExtent *extent, uint32 sectorsPerBit,
                             BitSet *present, uint64 *overhead);      /* 25 */
} DiskExtentOps;

/* What a range handed back up holds. */
#define DISKLIB_RANGE_HELD    0   /* served by this link directly */
#define DISKLIB_RANGE_ABSENT  1   /* no data here; a parent may have it */
#define DISKLIB_RANGE_ZERO    2   /* zeros here; no parent is asked */

/* The link's upward hook: an extent's RouteRWv hands its piece back
 * through it with the range kind. The link unit registers it. It takes
 * the piece in the link's sectors: with six arguments, all in registers,
 * an extent's slot goes on to it as a tail call, leaving no frame under
 * the transfer (each one costs a mispredicted return after the read). */
typedef DiskLibError (*DiskLinkUpHookFn)(DiskLink *link, DiskChain *upper,
                                         IOVector *iov,
                                         DiskLibIOCompletion *rec, void *tag,
                                         uint32 rangeKind);
void DiskExtent_SetUpHook(DiskLinkUpHookFn hook);
extern DiskLinkUpHookFn diskExtentUpHook;

/* Hands iov, in extent's sectors, up through the link's hook. */
static inline DiskLibError
DiskExtent_UpHook(DiskLink *link, DiskChain *upper, DiskExtent *extent,
                  IOVector *iov, DiskLibIOCompletion *rec, void *tag,
                  uint32 rangeKind)
{
   iov->startSector += DiskExtent_Priv(extent)->firstSector;
   return diskExtentUpHook(link, upper, iov, rec, tag, rangeKind);
}

/* RouteRWv of the kinds that hold every sector they cover: the whole
 * piece goes back up with the not-present flag clear. */
DiskLibError DiskExtent_RouteWhole(DiskExtent *extent, DiskLink *link,
                                   DiskChain *upper, IOVector *iov,
                                   DiskLibIOCompletion *rec, void *tag);

/* The name of file as a descriptor line writes it: the base name when
 * the file lies in dir, else the name as given. A new string. */
char *DiskExtent_NameForDescriptor(const char *file, const char *dir);

/* prefix, then name as a descriptor line writes it in quotes, then
 * suffix; a new string, also put in *out when out is given. */
char *DiskExtent_QuotedName(const char *file, const char *dir,
                            const char *prefix, const char *suffix,
                            char **out);

/* The path of an extent line's file name: the name itself when dir is
 * empty or the name is absolute, else dir/name. A new string. */
char *DiskExtent_JoinPath(const char *dir, const char *name);

/* Opens an extent's file with the access of the open flags through the
 * buffered or unbuffered back-end; a failed unbuffered open is tried
 * once more buffered (logged under logPrefix). *unbuffered tells which
 * one holds the file. */
AIOMgrResult DiskExtent_OpenFile(const char *path, uint32 flags,
                                 const char *logPrefix, AIOMgrHandle **h,
                                 Bool *unbuffered);

/* FALSE when path names something that holds no disk and whose open
 * could block or read a stream (a FIFO, socket, directory or character
 * device); a missing or unreadable file is left to the real open. */
Bool DiskLibIsDiskFile(const char *path);

/* The tables of the kinds built so far. */
extern const DiskExtentOps diskExtentSparseOps;
extern const DiskExtentOps diskExtentFlatOps;
extern const DiskExtentOps diskExtentZeroOps;
extern const DiskExtentOps diskExtentDorrekOps;
extern const DiskExtentOps diskExtentDorrekSparseOps;
extern const DiskExtentOps diskExtentNbdOps;
extern const DiskExtentOps diskExtentBlockListOps;

/* The cluster file system is never present on this host. */
Bool DiskLibDorrek_IsDorrekFile(const char *path);
DiskLibError DiskLibDorrek_Copy(const char *from, const char *to);
/* Lease renewal of block lists: nothing to start or stop here. */
DiskLibError DiskLibLease_StartRenewal(void);
DiskLibError DiskLibLease_StopRenewal(void);

/* Puts ops in the table slot of kind (tests register kinds of their
 * own); returns the table it replaces. */
const DiskExtentOps *DiskExtent_RegisterKind(uint32 kind,
                                             const DiskExtentOps *ops);

/* The table of an extent kind; kinds without one stop the process. */
const DiskExtentOps *DiskExtent_OpsForKind(uint32 kind);
/* TRUE when the kind has a table on this host. */
Bool DiskExtent_HasOps(uint32 kind);

/* Shared defaults for the slots a kind has no use for. */
DiskLibError DiskExtentDefault_ValidateCreate(const DiskLibExtentCreateParam *p);
void DiskExtentDefault_PlanCreate(const DiskLibExtentCreateParam *p,
                                  DiskLibFileList *files, Bool *canProceed);
DiskLibError DiskExtentDefault_Create(const DiskLibExtentCreateParam *p,
                                      DiskDataKey *key, uint64 firstSector,
                                      DiskLibProgress *progress);
char *DiskExtentDefault_CreateString(const DiskLibExtentCreateParam *p,
                                     const char *dir, char **out);
char *DiskExtentDefault_DescriptorString(DiskExtent *extent);
uint64 DiskExtentDefault_SparseQuery(const DiskLibExtentCreateParam *p);
DiskLibError DiskExtentDefault_SetInfo(DiskExtent *extent,
                                       const ExtentInfo *info);
DiskLibError DiskExtentDefault_GetFragmentation(DiskExtent *extent,
                                                uint32 *fragmented,
                                                uint32 *allocated);
DiskLibError DiskExtentDefault_Defragment(DiskExtent *extent,
                                          DiskLibIOCompletion *rec,
                                          DiskLibProgress *progress);
DiskLibError DiskExtentDefault_Shrink(DiskExtent *extent,
                                      DiskLibIOCompletion *rec,
                                      DiskLibProgress *progress,
                                      Bool hasParent, uint32 option);
Bool DiskExtentDefault_ShrinkableSectors(Bool flag, DiskExtent *extent,
                                         uint64 *sectors);
DiskLibError DiskExtentDefault_Check(DiskExtent *extent, Bool summary,
                                     DiskLibCheckResult **result);
DiskLibError DiskExtentDefault_Repair(DiskExtent *extent,
                                      DiskLibCheckResult *result);
void DiskExtentDefault_FreeCheck(DiskLibCheckResult *result);
DiskLibError DiskExtentDefault_GetLegacyInfo(DiskExtent *extent,
                                             LegacyDiskInfo **info);
DiskLibError DiskExtentDefault_SetLegacyInfo(DiskExtent *extent,
                                             const LegacyDiskInfo *info);
Bool DiskExtentDefault_Poll(DiskExtent *extent);
DiskLibError DiskExtentDefault_SetIOMode(DiskExtent *extent, uint32 mode);
void DiskExtentDefault_FlushPeriodic(DiskExtent *extent);
DiskLibError DiskExtentDefault_SpaceUsed(DiskExtent *extent,
                                         uint32 sectorsPerBit,
                                         BitSet *present, uint64 *overhead);


/* ---- The chain ---- */

/*
 * A request's own range handler, which takes every range a link hands
 * up instead of the chain's default handling (the tag of a link's
 * read/write points at it).
 */
typedef struct DiskChainRangeOverride {
   DiskLibError (*fn)(struct DiskChainRangeOverride *self, DiskChain *chain,
                      DiskLink *link, IOVector *iov, DiskLibIOCompletion *rec,
                      uint32 rangeKind);
} DiskChainRangeOverride;

/* The 29 operations of the chain, after its name. Slots 1, 5, 6, 7, 14
 * and 25 take no chain. */
typedef struct DiskChainOps {
   const char *name;
   DiskLibError (*open)(const char *fileName, uint32 flags, uint32 privSize,
                        const struct KeySafeUserRing *ring,
                        DiskChain **chain);                           /* 1 */
   DiskLibError (*close)(DiskChain *chain);                           /* 2 */
   DiskLibError (*rwv)(DiskChain *chain, IOVector *iov,
                       DiskLibIOCompletion *rec);                     /* 3 */
   DiskLibError (*rangeIO)(DiskChain *chain, DiskLink *link,
                           IOVector *iov, DiskLibIOCompletion *rec,
                           uint32 rangeKind, void *tag);              /* 4 */
   DiskLibError (*createCheck)(const DiskLibCreateParam *p);         /* 5 */
   DiskLibError (*createSpace)(const DiskLibCreateParam *p,
                               DiskLibFileList *files,
                               Bool *canProceed);                     /* 6 */
   DiskLibError (*create)(const DiskLibCreateParam *p,
                          DiskLibProgressFunc func, void *data);      /* 7 */
   DiskLibError (*grow)(DiskChain *chain,
                        const DiskLibExtentCreateParam *extents,
                        uint32 count, uint32 adapterType, Bool inPlace,
                        DiskLibProgressFunc func, void *data);        /* 8 */
   DiskLibError (*attach)(DiskChain *parent, DiskChain *child);       /* 9 */
   DiskLibError (*combine)(DiskChain *chain, uint32 first, uint32 count,
                           DiskLibProgressFunc func, void *funcData,
                           DiskLibCompletionCB cb, void *cbData);     /* 10 */
   DiskLibError (*clone)(DiskChain *chain, DiskChain *dest,
                         DiskLibProgressFunc func, void *funcData,
                         DiskLibCompletionCB cb, void *cbData);       /* 11 */
   DiskLibError (*getInfo)(DiskChain *chain, DiskChainInfo **info);   /* 12 */
   DiskLibError (*setInfo)(DiskChain *chain, DiskChainInfo *info);    /* 13 */
   void (*freeInfo)(DiskChainInfo *info);                             /* 14 */
   DiskLibError (*dbGet)(DiskChain *chain, const char *key, char **value,
                         Bool requireComplete);                       /* 15 */
   DiskLibError (*dbSet)(DiskChain *chain, const char *key,
                         const char *value);                          /* 16 */
   DiskLibError (*getFragmentation)(DiskChain *chain,
                                    uint32 *percent);                 /* 17 */
   DiskLibError (*defragment)(DiskChain *chain, DiskLibProgressFunc func,
                              void *funcData, DiskLibCompletionCB cb,
                              void *cbData);                          /* 18 */
   DiskLibError (*shrink)(DiskChain *chain, DiskLibProgressFunc func,
                          void *funcData, DiskLibCompletionCB cb,
                          void *cbData, uint32 option);               /* 19 */
   DiskLibError (*rekey)(DiskChain *chain, DiskDataKeyRing *keyRing,
                         const struct KeySafeUserRing *userRing);     /* 20 */
   DiskLibError (*reencryptDescriptor)(DiskChain *chain,
                                       const struct KeySafeUserRing *ring); /* 21 */
   DiskLibError (*dbGetKeys)(DiskChain *chain, char ***keys);         /* 22 */
   DiskLibError (*check)(DiskChain *chain, Bool summary,
                         DiskChainCheckResult **result);              /* 23 */
   DiskLibError (*repair)(DiskChain *chain,
                          DiskChainCheckResult *result);              /* 24 */
   void (*freeCheckResult)(DiskChainCheckResult *result);             /* 25 */
   DiskLibError (*drain)(DiskChain *chain);                           /* 26 */
   DiskLibError (*setIOMode)(DiskChain *chain, uint32 mode);          /* 27 */
   void (*flushPeriodic)(DiskChain *chain);                           /* 28 */
   DiskLibError (*getAllocatedGrains)(DiskChain *chain, uint32 first,
                                      uint32 count, uint32 grainSize,
                                      BitSet *present,
                                      uint64 *overhead);              /* 29 */
} DiskChainOps;

/* The library's chain table. */
extern const DiskChainOps diskChainOps;

/* The start of every chain record; the chain unit adds its fields. */
typedef struct DiskChainHeader {
   DiskObjectHeader hdr;    /* level 0, ops a DiskChainOps */
} DiskChainHeader;

static inline const DiskChainOps *
DiskChain_Ops(DiskChain *chain)
{
   return (const DiskChainOps *)((DiskChainHeader *)chain)->hdr.ops;
}

/* The private area of a chain, which the chain's opener reserves. */
static inline void *
DiskChain_Priv(DiskChain *chain)
{
   return ((DiskChainHeader *)chain)->hdr.priv;
}


/* ---- The frame ---- */

/* Bytes of the handle record the chain's opener reserves for
 * DiskLibHandleAttach. */
size_t DiskLibHandleSize(void);
/* Makes the handle in the chain's private area (which must hold
 * DiskLibHandleSize bytes, its first word pointing at the chain) and
 * lists it as open. */
DiskHandle *DiskLibHandleAttach(DiskChain *chain, uint32 flags);
/* The chain behind a handle. */
DiskChain *DiskLibHandleChain(DiskHandle *handle);
/* The handle's data cache, or NULL. */
struct DataCache;
struct DataCache *DiskLibHandleDataCache(DiskHandle *handle);
void DiskLibHandleSetDataCache(DiskHandle *handle, struct DataCache *cache);
/* Stores the geometry of a foreign image's disk; other disks are left
 * alone. A failure fails the open. */
DiskLibError DiskLibCorrectForeignGeometry(DiskHandle *handle);

/* What attach does to the handles it joins: the request pool ends and
 * begins again, the handle leaves and rejoins the list of open disks
 * (FALSE when it was not on it). */
void DiskLibHandleStopRequests(DiskHandle *handle);
void DiskLibHandleStartRequests(DiskHandle *handle);
Bool DiskLibHandleUnlist(DiskHandle *handle);
void DiskLibHandleRelist(DiskHandle *handle);

/* The flags and I/O counters of a handle. */
void DiskLibHandleCounters(const DiskHandle *handle, uint32 *flags,
                           uint32 *numIOs, uint32 *numMergedIOs,
                           uint32 *numSplitIOs);

/* Logs a vector dump under name ("iov"). */
void DiskLibDumpIOV(const char *name, const IOVector *iov);

#endif
