/* diskLib.h --
 *    The virtual-disk library: its result word and texts, the process-wide
 *    options and their settings source, start and end of the library, disk
 *    handles and the read/write entry points.
 */
#ifndef DISKLIB_H
#define DISKLIB_H

#include "iovector.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---- */

/*
 * Kind in bits 0-7 (success exactly when it is 0); FILEIO keeps its file
 * result in bits 12-15, SYSTEM its errno in bits 16-31, every other kind
 * a sub-code in bits 8-31.
 */
typedef uint32 DiskLibError;

typedef enum DiskLibErrorKind {
   DISKLIBERR_SUCCESS = 0,
   DISKLIBERR_INVAL = 1,
   DISKLIBERR_NOINIT = 2,
   DISKLIBERR_ASYNC = 3,
   DISKLIBERR_NOIO = 4,
   DISKLIBERR_PARTIALCHAIN = 5,
   DISKLIBERR_RDONLY = 6,
   DISKLIBERR_IOMGR = 7,
   DISKLIBERR_FILEIO = 8,
   DISKLIBERR_SYSTEM = 9,
   DISKLIBERR_CRYPTO = 10,
   DISKLIBERR_KEYSAFE = 11,
   DISKLIBERR_TOOBIGFORFS = 12,
   DISKLIBERR_NOSPACE = 13,
   DISKLIBERR_NEEDSREPAIR = 14,
   DISKLIBERR_INVALIDDISK = 15,
   DISKLIBERR_PERMISSIONS = 16,
   DISKLIBERR_OUTOFRANGE = 17,
   DISKLIBERR_CID_MISMATCH = 18,
   DISKLIBERR_CANTSHRINK = 19,
   DISKLIBERR_INVALIDDEVICE = 20,
   DISKLIBERR_PARTMISMATCH = 21,
   DISKLIBERR_UNSUPPORTEDDISKVERSION = 22,
   DISKLIBERR_OPENPARENT = 23,
   DISKLIBERR_NOTSUPPORTED = 24,
   DISKLIBERR_FILENOTFOUND = 25,
   DISKLIBERR_NEEDKEY = 26,
   DISKLIBERR_NOKEYOVERRIDE = 27,
   DISKLIBERR_NOTENCRYPTED = 28,
   DISKLIBERR_NOKEY = 29,
   DISKLIBERR_INVALIDPARTITIONTABLE = 30,
   DISKLIBERR_NOTNORMAL = 31,
   DISKLIBERR_NOTENCDESC = 32,
   DISKLIBERR_CANCELLED = 33,
   DISKLIBERR_NBD = 34,
   DISKLIBERR_NOTDORREK = 35,
   DISKLIBERR_BLKLST = 36,
   DISKLIBERR_RAWTOOBIG = 37,
   DISKLIBERR_FILENOPERMISSION = 38,
   DISKLIBERR_FILEEXISTS = 39,
   DISKLIBERR_TOOMANYOPENFILES = 40,
   DISKLIBERR_TOOMANYREDO = 41,
   DISKLIBERR_RAWTOOSMALL = 42,
   DISKLIBERR_INVALIDCHAIN = 43,
   DISKLIBERR_V2I = 44,
   DISKLIBERR_MAX = 45,          /* first invalid kind */
} DiskLibErrorKind;

#define DISKLIB_ERROR_KIND(e)    ((uint32)(e) & 0xFF)
#define DISKLIB_SUCCEEDED(e)     (DISKLIB_ERROR_KIND(e) == DISKLIBERR_SUCCESS)
#define DISKLIB_FAILED(e)        (!DISKLIB_SUCCEEDED(e))
#define DISKLIB_IS_ASYNC(e)      (DISKLIB_ERROR_KIND(e) == DISKLIBERR_ASYNC)
/* The sub-code of kinds other than FILEIO and SYSTEM. */
#define DISKLIB_ERROR_DETAIL(e)  ((uint32)(e) >> 8)

/* The result of kind with detail, folding I/O-manager, file-layer and
 * errno results into their own kinds (FILEIO 2 reads this thread's
 * errno). */
DiskLibError DiskLib_MakeError(uint32 kind, uint32 detail);
/* The message with its id ("@&!*@*@(msg.disklib.X)Text"), or the lower
 * library's message for the deferred kinds. Never freed by the caller;
 * an errno text is valid until this thread's next errno-text call. */
const char *DiskLib_ErrorMessage(DiskLibError err);
/* DiskLib_ErrorMessage without the id, for log lines. */
const char *DiskLib_ErrorText(DiskLibError err);
/* "SUCCESS", "INVAL", ... for kinds 0 to 44, "UNKNOWN" above. */
const char *DiskLib_ErrorName(uint32 kind);


/* ---- Options ---- */

/* Sparse metadata write policies, in the order of their names. */
typedef enum DiskLibWritePolicy {
   DISKLIB_WRITE_NODELAY = 0,
   DISKLIB_WRITE_DELAYTOFLUSH = 1,
   DISKLIB_WRITE_DELAYTOGTCHANGE = 2,
   DISKLIB_WRITE_DELAYTONCHANGES = 3,
   DISKLIB_WRITE_PERIODIC = 4,
} DiskLibWritePolicy;

/* The process-wide option block; sizes in 512-byte sectors unless said. */
typedef struct DiskLibOptions {
   uint64 flatAllocWriteSize;
   uint64 createSpaceSafetyMargin;
   uint64 defaultEmbeddedDescSize;
   uint64 twoGBSparseExtentSize;
   uint64 twoGBFlatExtentSize;
   uint32 defaultGTEsPerGT;
   uint32 gtCacheMode;
   uint32 gtCacheSize;
   /* The strings point at the built-in defaults or at heap copies that
    * DiskLibOptions_SetString manages. */
   char *simpleAioMgr;
   char *unbufAioMgr;
   char *tmpShrinkDefragExtension;
   char *tmpDirectory;
   uint8 locking;
   uint8 redundantGrainMetadata;
   uint32 maxUnsyncedWrites;
   uint8 disableSparseChecker;
   uint8 ignorePermissions;
   uint32 traceLevel;
   uint32 dataCachePageSize;
   uint32 dataCacheMinReadAheadSize;
   uint32 dataCacheMaxReadAheadSize;
   uint32 dataCacheMaxSeqRA;
   uint32 dataCacheMaxRABusyCnt;
   uint32 dataCacheUseExtraRA;
   uint32 dataCacheSeqThreshold;
   uint64 dataCacheMaxSize;
   uint32 dataCacheUpdateFrequency;
   uint32 bufferedMigrate;
   uint32 gtWritePolicy;
   uint32 rgtWritePolicy;
   uint32 maxChangesBeforeFlush;
   uint32 bigJobGTWritePolicy;
   uint32 bigJobRGTWritePolicy;
   uint32 bigJobMaxChangesBeforeFlush;
   uint32 bigJobMaxDirtyGTEs;
   uint8 grainCoalescing;
   uint32 maxNumGrainsCoalesced;
   uint32 sparseRFPWriteSizeThreshold;
   uint32 copyChunkSize;
   char *defaultCipherName;
   uint32 sparseSplitStress;
   uint8 legacyCheckerTolerateHoles;
   uint32 redoGrainSize;
   uint8 sparseOpenForceCheck;
   uint8 extentsAllowOutside;   /* file extents outside the disk's directory */
} DiskLibOptions;

/* The library's option block (defaults until DiskLib_Init and the
 * settings change it). One thread changes it, before disks open. */
DiskLibOptions *DiskLib_GetOptions(void);
/* Replaces *field by a copy of value (NULL keeps the field), freeing the
 * old text unless it is a built-in default. */
void DiskLibOptions_SetString(char **field, const char *value);

/* Where DiskLib_ReadSettings reads its keys: three getters called with
 * the data, the default and the key; the string getter returns a new
 * allocation (freed by the library) or NULL. */
typedef struct DiskLibSettingsSource {
   int32 (*getInt)(void *data, int32 defaultValue, const char *key);
   Bool (*getBool)(void *data, Bool defaultValue, const char *key);
   char *(*getString)(void *data, const char *defaultValue, const char *key);
   void *data;
} DiskLibSettingsSource;

/* Reads every disk-library key of the host configuration through source
 * into the option block; an absent key keeps the built-in value. */
void DiskLib_ReadSettings(const DiskLibSettingsSource *source);


/* ---- The library ---- */

/* Counted start: the first call sets the defaults, the lock, the I/O
 * managers and the zero area and returns whether the I/O managers
 * started; later calls only count and return TRUE. */
Bool DiskLib_Init(void);
/* Counted end: the last call closes every open disk, stops the I/O
 * managers and destroys the lock. Uninitialised: a warning only. */
void DiskLib_Exit(void);
/* TRUE between the first DiskLib_Init and the last DiskLib_Exit. */
Bool DiskLib_IsInitialized(void);

/* The page-aligned, zero-filled area of DISKLIB_ZERO_AREA_SIZE bytes
 * that zero writes use; NULL before the first DiskLib_Init. */
#define DISKLIB_ZERO_AREA_SIZE 0xA0000
const void *DiskLib_ZeroArea(void);

/* A new content id: the time-stamp counter's high word XOR its low
 * word. */
uint32 DiskLib_GenerateContentId(void);
/* Replaces the time-stamp counter behind content ids (tests); NULL
 * restores it. */
void DiskLib_SetTimeStampSource(uint64 (*source)(void));


/* ---- Disk handles and I/O ---- */

/* Open flags. */
#define DISKLIB_FLAG_INFO_ONLY     0x01
#define DISKLIB_FLAG_OPEN_CHAIN    0x02
#define DISKLIB_FLAG_READ_ONLY     0x04
#define DISKLIB_FLAG_LOCK          0x08
#define DISKLIB_FLAG_BUFFERED      0x10
#define DISKLIB_FLAG_SYNC          0x20

typedef struct DiskHandle DiskHandle;

/* Completion of an asynchronous request: (data, result). */
typedef void (*DiskLibCompletionCB)(void *data, DiskLibError result);

struct KeySafeUserRing;
struct CryptoCipher;

/* Opens fileName (with flag 2 its parents too); ring unlocks encrypted
 * descriptors and data keys. */
DiskLibError DiskLib_Open(const char *fileName, uint32 flags,
                          const struct KeySafeUserRing *ring,
                          DiskHandle **handle);
/* TRUE when handle is in the list of open disks. */
Bool DiskLib_IsValidHandle(const DiskHandle *handle);
/* Closes the disk: INVAL for a handle that is not open. The handle is
 * gone in every case; the result is the chain's last close error. */
DiskLibError DiskLib_Close(DiskHandle *handle);

/*
 * Reads or writes the vector's sectors. Without cb the call waits and
 * returns the result; with cb every outcome, immediate failures too,
 * goes to cb (before the call returns for those) and the call returns
 * ASYNC. The handle must be open.
 */
DiskLibError DiskLib_RWv(DiskHandle *handle, IOVector *iov,
                         DiskLibCompletionCB cb, void *cbData);
/* One-buffer forms of DiskLib_RWv, 512 bytes a sector. */
DiskLibError DiskLib_Read(DiskHandle *handle, uint64 startSector,
                          uint64 numSectors, void *buffer,
                          DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskLib_Write(DiskHandle *handle, uint64 startSector,
                           uint64 numSectors, const void *buffer,
                           DiskLibCompletionCB cb, void *cbData);
/* Drives the handle's outstanding I/O to completion. */
DiskLibError DiskLib_Wait(DiskHandle *handle);
/* Mode 0 normal metadata policy, 1 big-job policy, 2/3 the I/O
 * manager's flag FALSE/TRUE; passed to every link. */
DiskLibError DiskLib_SetIOMode(DiskHandle *handle, uint32 mode);
/* Writes metadata a periodic policy holds back, on every open disk. */
void DiskLib_FlushPeriodic(void);
/* TRUE when iov is consistent (logs it with a dump otherwise). */
Bool DiskLib_CheckIOV(const IOVector *iov);
/* Logs the registered statistics counters; none are registered. */
void DiskLib_DumpStats(uint32 tag);


/* ---- Disk information and the disk database ---- */

/* One open disk condensed: top is the opened file's link, base the
 * last link of its chain. */
typedef struct DiskLibInfo {
   uint64 capacity;              /* sectors, top */
   uint32 createType;            /* base */
   char *parentFileNameHint;     /* base, or NULL */
   uint32 CID;                   /* top */
   uint32 parentCID;             /* base; 0xFFFFFFFF for a base disk */
   uint32 keyID;                 /* top */
   uint32 numLinks;
   uint64 allocatedSize;         /* bytes of the top link's extent files */
   uint8 unmodified;             /* top CID == top parent CID */
   struct PartitionList *partitions; /* partitionedDevice: the base link's */
   char *device;                 /* device disks: the device, or NULL */
   void *reserved;
   uint32 openFlags;
   const struct CryptoCipher *cipher; /* of the top link's data key */
   uint32 *linkValues;           /* numLinks values, base first */
   uint32 numIOs;
   uint32 numMergedIOs;
   uint32 numSplitIOs;
} DiskLibInfo;

DiskLibError DiskLib_GetInfo(DiskHandle *handle, DiskLibInfo **info);
/* Writes createType, parentFileNameHint (when set) and parentCID to the
 * base link, CID and keyID to the top link. */
DiskLibError DiskLib_SetInfo(DiskHandle *handle, const DiskLibInfo *info);
void DiskLib_FreeInfo(DiskLibInfo *info);
/* Frees the header values an extent kind reads from a disk without a
 * descriptor, with the parent's file name when the record is a child's
 * (only then does it own one); NULL is ignored. */
struct LegacyDiskInfo;
void DiskLib_FreeExtentDetails(struct LegacyDiskInfo *info);
/* One field each; 0 or NULL when the information cannot be read. */
uint32 DiskLib_GetCID(DiskHandle *handle);
uint32 DiskLib_GetKeyID(DiskHandle *handle);
const struct CryptoCipher *DiskLib_GetCipher(DiskHandle *handle);

/* The first link's value from the top down (a new string, or NULL when
 * no link has key); the chain must be complete. */
DiskLibError DiskLib_DBGet(DiskHandle *handle, const char *key, char **value);
/* Sets key in the top link; the chain must be complete. */
DiskLibError DiskLib_DBSet(DiskHandle *handle, const char *key,
                           const char *value);
/* Gives the files of one disk (not its parents) the names of newName's
 * create type. A stop at any point leaves a disk under the old name or
 * the new one; a failure leaves the old disk as it was. A file the new
 * names already name is replaced. */
DiskLibError DiskLib_Rename(const char *oldName, const char *newName,
                            const struct KeySafeUserRing *ring);
/* Deletes the files of one disk (not its parents); only regular files
 * are deleted. */
DiskLibError DiskLib_Unlink(const char *fileName,
                            const struct KeySafeUserRing *ring);
/* Calls fn once per extent file of the disk, in descriptor order. */
typedef void (*DiskLibEnumerateFn)(void *data, const char *fileName,
                                   uint32 count, uint32 index);
DiskLibError DiskLib_EnumerateFiles(const char *fileName,
                                    const struct KeySafeUserRing *ring,
                                    DiskLibEnumerateFn fn, void *data);
/* Changes only the disk's parent file name hint. */
DiskLibError DiskLib_Reparent(const char *fileName, const char *parentHint,
                              const struct KeySafeUserRing *ring);
/* Gives the disk's data a new key under the user key ring's keys;
 * NOKEY without a ring or with an empty one. */
DiskLibError DiskLib_Rekey(DiskHandle *handle,
                           const struct KeySafeUserRing *ring);
/* Rewrites every link's descriptor encrypted under a fresh key sealed
 * for ring, or as plain text when ring is NULL. */
DiskLibError DiskLib_ReencryptDescriptor(DiskHandle *handle,
                                         const struct KeySafeUserRing *ring);
/* Upkeep of an open disk. The progress function gets (data, sectors
 * done, sectors total); FALSE cancels (CANCELLED). */
typedef Bool (*DiskLibUpkeepProgressFunc)(void *data, uint64 done,
                                          uint64 total);
/* Grain pairs out of guest order, in percent of the allocated grains of
 * every link. */
DiskLibError DiskLib_GetFragmentation(DiskHandle *handle, uint32 *percent);
/* Rewrites every writable link with its grains in guest order; waits. */
DiskLibError DiskLib_Defragment(DiskHandle *handle,
                                DiskLibUpkeepProgressFunc func, void *data);
/* Shrink modes of DiskLib_Shrink: rewrite without all-zero grains, or
 * (base disks) move grains from the end into holes and cut the file. */
#define DISKLIB_SHRINK_REWRITE   0
#define DISKLIB_SHRINK_IN_PLACE  1
/* Shrinks the top link; without cb waits and returns the result, with
 * cb returns ASYNC and the result goes to cb. */
DiskLibError DiskLib_Shrink(DiskHandle *handle, DiskLibUpkeepProgressFunc func,
                            void *data, DiskLibCompletionCB cb, void *cbData,
                            uint32 mode);
/* The directory this thread's rewrites put a copy in when the disk's
 * file system has no room for it (NULL: the tmpDirectory option). */
void DiskLib_SetThreadTmpDirectory(const char *dir);
/* The extent kind (DISKEXT_ numbers) of the base link's first extent. */
DiskLibError DiskLib_GetBaseExtentType(DiskHandle *handle, uint32 *kind);
/* Every link's keys, top first, NULL-terminated (caller frees all);
 * NULL for an unknown handle. */
char **DiskLib_DBGetKeys(DiskHandle *handle);

/* What a check found, filled by every checker of the disk's extents. */
typedef struct CheckSummary {
   uint8 errorsFound;
   uint8 unrepairable;      /* a repair must not be attempted */
   uint8 notExplained;      /* not what an unclean shutdown leaves */
   uint8 headerUnusable;    /* the tables were not examined */
   uint64 sectorsAffected;  /* grain sectors a legacy repair gives up */
} CheckSummary;

/* A disk's check: the summary, then what each link found. */
typedef struct DiskLibDiskCheck {
   CheckSummary summary;
   struct DiskChainCheckResult *links;
} DiskLibDiskCheck;

/* Opens the disk for information only and read-only and checks it; a
 * result comes back even when nothing was found. */
DiskLibError DiskLib_Check(const char *fileName,
                           const struct KeySafeUserRing *ring,
                           DiskLibDiskCheck **result);
/* Mends what the check found; SUCCESS without opening when nothing
 * needs repair, INVAL for an unrepairable disk. */
DiskLibError DiskLib_Repair(const char *fileName,
                            const struct KeySafeUserRing *ring,
                            DiskLibDiskCheck *result);
DiskLibError DiskLib_FreeCheckResult(DiskLibDiskCheck *result);

/* The last file an extent could not open, kept per thread (at most
 * 4095 characters). */
void DiskLib_SetLastFailedFile(const char *name);
const char *DiskLib_GetLastFailedFile(void);


/* ---- Stop points ---- */

/* A named point inside a multi-step change of files: the process kills
 * itself there when a test asked for that point (NULL: none). */
void DiskLibStopPoint(const char *name);
void DiskLibSetStopPoint(const char *name);

#ifdef __cplusplus
}
#endif

#endif
