/* sparse.h --
 *    The hosted sparse extent: its two header formats and their byte
 *    layout, the sizes derived from a header, the probes, the grain
 *    directory and grain table caches, and the extent record.
 */
#ifndef SPARSE_H
#define SPARSE_H

#include <deque>

#include "diskLibInt.h"
#include "vm_assert.h"

#define SPARSEPFX "DISKLIB-SPARSE: "

#define SPARSE_MAGIC               0x564D444Bu   /* "KDMV" */
#define SPARSE_LEGACY_MAGIC        0x44574F43u   /* "COWD" */
#define SPARSE_HEADER_SIZE         512
#define SPARSE_LEGACY_HEADER_SIZE  2048
#define SPARSE_LEGACY_HEADER_SECTORS 4
#define SPARSE_MAX_VERSION         2

#define SPARSE_FLAG_NEWLINE_CHECK  0x1
#define SPARSE_FLAG_REDUNDANT_GT   0x2
#define SPARSE_FLAG_ZEROED_GTE     0x4

#define LEGACY_FLAG_ROOT           0x01
#define LEGACY_FLAG_CHECKCAPABLE   0x02
#define LEGACY_FLAG_INCONSISTENT   0x04
#define LEGACY_FLAG_BIG            0x08
#define LEGACY_FLAG_VERSIONED      0x10

#define SPARSE_LEGACY_GTES         512
#define SPARSE_LEGACY_MAX_GRAIN    128
#define SPARSE_LEGACY_MAX_GDES     65535
#define SPARSE_LEGACY_COW_SIZE     4192256  /* singleCOWDiskSize 0 */

/* Limits a header from outside must keep before its numbers are used. */
#define SPARSE_MAX_GRAIN           65536    /* sectors */
#define SPARSE_MAX_GTES            65536
#define SPARSE_MAX_CAPACITY        0xFFFFFFFFull

/* Grain states of a guest sector. */
#define SPARSE_GRAIN_PRESENT       0
#define SPARSE_GRAIN_ABSENT        1
#define SPARSE_GRAIN_ZEROED        2

/* The 512-byte header of the current format, decoded. */
typedef struct SparseExtentHeader {
   uint32 magicNumber;
   uint32 version;
   uint32 flags;
   uint64 capacity;
   uint64 grainSize;
   uint64 descriptorOffset;
   uint64 descriptorSize;
   uint32 numGTEsPerGT;
   uint64 rgdOffset;
   uint64 gdOffset;
   uint64 overHead;
   uint8 uncleanShutdown;
   uint8 newlineCheck[4];
} SparseExtentHeader;

/* The 2048-byte legacy header, decoded; the texts are terminated. */
typedef struct LegacySparseHeader {
   uint32 magicNumber;
   uint32 version;
   uint32 flags;
   uint32 numSectors;
   uint32 grainSize;
   uint32 rootOffset;
   uint32 numRootEntries;
   uint32 freeSector;
   uint32 cylinders;        /* ROOT: bytes 32..43 */
   uint32 heads;
   uint32 sectors;
   char parentFileName[1025]; /* child: bytes 32..1055 */
   uint32 parentGeneration;
   uint32 generation;
   char name[61];
   char description[513];
   uint32 savedGeneration;
   char driveType[9];
   uint32 diskNum;
   uint32 numDisks;
   uint32 totalCylinders;
   uint32 totalHeads;
   uint32 totalSectors;
   uint32 totalCapacity;
   uint32 sequenceNumber;
   uint32 singleCOWDiskSize;
   uint32 virtualHWVersion;
   uint32 toolsVersion;
} LegacySparseHeader;

/* Decoding reads every field from its offset; encoding writes them over
 * raw, leaving bytes no field owns (reserved, the other side of the
 * legacy union) as they are. */
void SparseHeader_Decode(const uint8 raw[SPARSE_HEADER_SIZE],
                         SparseExtentHeader *h);
void SparseHeader_Encode(const SparseExtentHeader *h,
                         uint8 raw[SPARSE_HEADER_SIZE]);
void LegacySparseHeader_Decode(const uint8 raw[SPARSE_LEGACY_HEADER_SIZE],
                               LegacySparseHeader *h);
void LegacySparseHeader_Encode(const LegacySparseHeader *h,
                               uint8 raw[SPARSE_LEGACY_HEADER_SIZE]);

/* The sizes that follow from capacity, grain, entries per table and the
 * descriptor area, and where a new extent puts its blocks. */
typedef struct SparseLayout {
   uint64 numGDEs;
   uint64 gdSectors;
   uint64 gtSectors;
   uint64 tableBlock;       /* directory and all its tables */
   uint64 descriptorOffset;
   uint64 rgdOffset;
   uint64 gdOffset;
   uint64 overHead;
} SparseLayout;

/* FALSE when a number is out of its range or a size overflows 64 bits.
 * Grain and entries need only be non-zero here. */
Bool SparseLayout_Compute(uint64 capacity, uint64 grainSize,
                          uint64 gtesPerGT, uint64 descriptorSize,
                          SparseLayout *layout);
/* TRUE for a power of two. */
Bool Sparse_IsPowerOfTwo(uint64 v);

/* Checks a current header against the file's size before its numbers
 * are used; *why gets a short reason. On success *layout holds the
 * derived sizes (numGDEs from capacity, not the layout of a new file). */
Bool SparseHeader_Validate(const SparseExtentHeader *h, uint64 fileSectors,
                           SparseLayout *layout, const char **why);
/* The same for a legacy header. */
Bool LegacySparseHeader_Validate(const LegacySparseHeader *h,
                                 uint64 fileSectors, const char **why);
/* Sectors a legacy extent starting at startSector covers. */
uint64 LegacySparseHeader_Capacity(const LegacySparseHeader *h,
                                   uint64 startSector);
/* Sectors of a legacy directory of n entries. */
uint64 LegacySparse_GDSectors(uint64 n);

/* Little-endian words at any offset. */
/* Inline: the checker and repair read millions of table entries. */
static inline uint32
Sparse_Get32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}
void Sparse_Put32(uint8 *p, uint32 v);
/* A page-aligned, zero-filled buffer (free() it). */
uint8 *Sparse_AlignedZeros(size_t bytes);
Bool Sparse_AllZero(const uint8 *p, size_t n);
/* How many bytes at the end of p are zero: n when all are. */
size_t Sparse_ZeroSuffix(const uint8 *p, size_t n);
/* Reads bytes at offset and waits: success only when all of them came
 * (a short read gives the end-of-file result). */
AIOMgrResult Sparse_ReadAt(AIOMgrHandle *h, void *buf, size_t bytes,
                           uint64 offset);

/* The probes of type detection. */
Bool SparseExtent_ProbeHeader(AIOMgrHandle *h, uint64 sector,
                              uint64 *descOffset, uint64 *descSize,
                              uint64 *capacity);
Bool SparseExtent_ProbeLegacy(AIOMgrHandle *h, uint32 *diskNum,
                              uint32 *numDisks);

/* Creation of either format from a planned extent. */
DiskLibError SparseExtent_CreateFile(const DiskLibExtentCreateParam *p);


/* ---- Grain directory and grain table caches ---- */

typedef struct SparseGDCache {
   uint32 numGDEs;
   uint32 *entries;
} SparseGDCache;

/* Reads numGDEs entries at sector; on failure nothing is kept. */
DiskLibError SparseGD_Load(SparseGDCache *gd, AIOMgrHandle *h, uint64 sector,
                           uint32 numGDEs);
/* Inline, as the look-ups below: every request reads them. */
static inline uint32
SparseGD_Entry(const SparseGDCache *gd, uint32 i)
{
   ASSERT(i < gd->numGDEs);
   return gd->entries[i];
}
void SparseGD_SetEntry(SparseGDCache *gd, uint32 i, uint32 value);
static inline Bool
SparseGD_Exists(const SparseGDCache *gd, uint32 i)
{
   return SparseGD_Entry(gd, i) != 0;
}
/* Entry i moved by the distance of the two directories. */
uint64 SparseGD_RedundantPlace(const SparseGDCache *gd, uint32 i,
                               uint64 rgdOffset, uint64 gdOffset);
void SparseGD_Free(SparseGDCache *gd);

/* Continuation of a request that needed a table. */
typedef void (*SparseTableContinue)(void *data, DiskLibError result);

/* The table buffer store: one buffer per table, all-zero tables shared. */
typedef struct SparseGCache {
   uint32 mode;
   uint32 count;
   size_t tableBytes;
   uint8 **slots;
   uint8 *pins;
   uint8 *zeroTable;
} SparseGCache;

void SparseGCache_Create(SparseGCache *g, uint32 count, size_t tableBytes);
void SparseGCache_Destroy(SparseGCache *g);
/* Marks a slot that uses the shared zero table. */
#define SPARSE_SHARED_ZERO ((uint8 *)(uintptr_t)1)

/* The slot's buffer, the shared zero table, or NULL for an empty slot. */
static inline const uint8 *
SparseGCache_ReadView(const SparseGCache *g, uint32 i)
{
   ASSERT(i < g->count);
   return g->slots[i] == SPARSE_SHARED_ZERO ? g->zeroTable : g->slots[i];
}
/* The slot's own buffer (a shared-zero slot gets one first); NULL for an
 * empty slot. */
uint8 *SparseGCache_WriteView(SparseGCache *g, uint32 i);
/* A new zero-filled buffer for slot i, handed to cont when given. */
uint8 *SparseGCache_NewBuffer(SparseGCache *g, uint32 i,
                              void (*cont)(void *data, uint8 *buffer),
                              void *data);
/* An all-zero buffer is freed and the slot shares the zero table. */
void SparseGCache_Compact(SparseGCache *g, uint32 i);
/* Empties slot i (its buffer freed). */
void SparseGCache_Drop(SparseGCache *g, uint32 i);
Bool SparseGCache_IsShared(const SparseGCache *g, uint32 i);
/* FALSE when 255 I/Os already hold the slot. */
Bool SparseGCache_Pin(SparseGCache *g, uint32 i);
void SparseGCache_Unpin(SparseGCache *g, uint32 i);
uint8 SparseGCache_Pins(const SparseGCache *g, uint32 i);

#define SPARSE_GT_LOADED     0
#define SPARSE_GT_LOADING    1
#define SPARSE_GT_NOTCACHED  2

typedef struct SparseGTWaiter {
   uint32 index;
   SparseTableContinue cont;
   void *data;
} SparseGTWaiter;

typedef struct SparseGTCache {
   SparseGCache store;
   uint32 count;
   uint8 *loaded;
   std::deque<SparseGTWaiter> *waiters;
} SparseGTCache;

void SparseGTCache_Create(SparseGTCache *c, uint32 count, size_t tableBytes);
void SparseGTCache_Destroy(SparseGTCache *c);
static inline Bool
SparseGTCache_Loaded(const SparseGTCache *c, uint32 i)
{
   ASSERT(i < c->count);
   return c->loaded[i] != 0;
}
void SparseGTCache_SetLoaded(SparseGTCache *c, uint32 i);
void SparseGTCache_ClearLoaded(SparseGTCache *c, uint32 i);
/* The table state of sector; when loaded, *grain the grain state. */
uint32 SparseGTCache_State(const SparseGTCache *c, uint64 sector,
                           uint32 gtesPerGT, uint64 grainSize,
                           uint32 *grain);
static inline uint32
SparseGTCache_Entry(const SparseGTCache *c, uint32 table, uint32 index)
{
   const uint8 *b = SparseGCache_ReadView(&c->store, table);
   ASSERT(b != NULL && (size_t)index * 4 < c->store.tableBytes);
   return Sparse_Get32(b + 4 * (size_t)index);
}
void SparseGTCache_SetEntry(SparseGTCache *c, uint32 table, uint32 index,
                            uint32 value);
/*
 * Reads table i from sector into a new buffer for a request piece
 * (forRead: the piece is a read, so an all-zero table is shared). cont
 * runs with the load's result, then the waiters of i with the same
 * result. A failed read leaves the slot empty.
 */
void SparseGTCache_Load(SparseGTCache *c, AIOMgrHandle *h, const char *name,
                        uint32 i, uint64 sector, Bool forRead,
                        SparseTableContinue cont, void *data);
void SparseGTCache_Wait(SparseGTCache *c, uint32 i, SparseTableContinue cont,
                        void *data);
void SparseGTCache_ReleaseWaiters(SparseGTCache *c, uint32 i,
                                  DiskLibError result);


/* ---- The extent ---- */

/* When changed tables reach the file: copy 0 the primary tables, copy 1
 * the redundant ones. */
#define SPARSE_COPY_GT   0
#define SPARSE_COPY_RGT  1

typedef struct SparseWriteBack {
   uint8 *dirty[2];         /* one byte per table */
   uint32 dirtyCount[2];
   uint32 lowest[2];        /* no dirty table below */
   int64 lastTable;         /* -1 before the first change */
   uint32 changes;          /* since the last full flush */
   uint32 maxChanges;       /* N of delayToNChanges */
   uint32 policy[2];
   uint32 count;            /* tables */
   DiskLibError firstError; /* first failed table write, for the close */
} SparseWriteBack;

/* What an open extent knows of its tables. */
typedef struct SparseGrainMD {
   uint32 gtesPerGT;
   uint64 grainSize;
   size_t gtBytes;
   uint64 gdOffset;         /* sector of the directory */
   uint64 gtSectors;
   SparseGDCache gd;
   SparseGTCache gt;
   uint32 ioMode;           /* 0 normal, 1 big job */
   /* Where the redundant copy of a table lives: tables inside the
    * primary block [blockFirst, blockEnd) have one, rgdOffset - gdOffset
    * sectors away. */
   uint64 rgdOffset;
   uint64 blockFirst;
   uint64 blockEnd;
   SparseWriteBack wb;
} SparseGrainMD;

typedef struct SparseExtent {
   DiskExtent ext;
   char *path;
   char *dir;
   AIOMgrHandle *handle;
   uint64 endOfFile;        /* sectors */
   uint64 firstSector;
   SparseGrainMD *md;       /* NULL after an information-only open */
   SparseExtentHeader *header;
   LegacySparseHeader *legacy;
   uint8 *raw;              /* the header's bytes as read */
   uint32 flags;
   Bool unbuffered;
   uint64 parentCapacity;
   DiskDataKey *key;
   DiskChain *chain;        /* of the last routed request: parent reads */
   struct SparseInFlight *inFlight;   /* allocating writes, newest first */
} SparseExtent;

extern const DiskExtentOps diskExtentSparseOps;

/* The extent's file as a check began to read it. */
typedef struct SparseFileState {
   Bool known;
   uint64 dev, ino, size;
   int64 mtimeNs, ctimeNs;
} SparseFileState;

/* The result of a check, owned by the sparse kind; the summary comes
 * first so the disk's check can gather it. */
struct DiskLibCheckResult {
   CheckSummary summary;
   Bool legacy;
   Bool headerUnusable;
   uint32 errors;
   struct SparseCheckPlan *plan;       /* current format */
   struct LegacyCheckPlan *legacyPlan;
   SparseFileState file;
};

#define SPARSECHKPFX "DISKLIB-SPARSECHK: "
#define LEGCHKPFX "DISKLIB-LEGCHK: "

/* The checkers of the two formats; NULL *result when nothing was found. */
DiskLibError SparseCheck_Run(SparseExtent *se, DiskLibCheckResult **result);
DiskLibError SparseCheck_Repair(SparseExtent *se, DiskLibCheckResult *r);
DiskLibError LegacyCheck_Run(SparseExtent *se, DiskLibCheckResult **result);
DiskLibError LegacyCheck_Repair(SparseExtent *se, DiskLibCheckResult *r);
void SparseCheck_Free(DiskLibCheckResult *r);
/* How many findings r holds when an unclean shutdown explains all of them
 * (grains no table names, a table written without its redundant copy or
 * the reverse: what a write stopped part-way leaves), else 0. */
uint32 SparseCheck_StopExplained(const DiskLibCheckResult *r);
void LegacyCheck_Free(DiskLibCheckResult *r);
/* A new, zeroed result. */
DiskLibCheckResult *SparseCheck_NewResult(Bool legacy);
/* TRUE when the extent (of another open) is the current-format file r's
 * check read and nothing changed it since: its plan still applies (a
 * repair leaves that plan as it was; the legacy repair uses its up). */
Bool SparseExtent_CheckStillHolds(DiskExtent *extent,
                                  const DiskLibCheckResult *r);
/* The diagnostic dump of the extent's directory and tables. */
void SparseCheck_DumpExtent(SparseExtent *se);
AIOMgrResult Sparse_WriteAt(AIOMgrHandle *h, const void *buf, size_t bytes,
                            uint64 offset);

/* The checker the open and slot 17 run; tests put their own in place
 * (NULL restores the built-in one). */
typedef DiskLibError (*SparseCheckFn)(DiskExtent *extent, Bool summary,
                                      DiskLibCheckResult **result);
void SparseExtent_SetChecker(SparseCheckFn fn);

/* One table of the walk over every entry: its index and entries (all
 * zero for a table that does not exist). FALSE stops the walk. */
typedef Bool (*SparseTableVisit)(void *data, uint32 table,
                                 const uint32 *entries, uint32 count);
/* Reads every table from the file in batches of adjacent tables. */
DiskLibError SparseExtent_WalkTables(SparseExtent *se, SparseTableVisit visit,
                                     void *data);

/* The sectors the open extent covers. */
uint64 SparseExtent_Capacity(const SparseExtent *se);
/* dst takes over the file src has open (src is freed). */
void SparseExtent_TakeOver(SparseExtent *dst, SparseExtent *src);

/* ---- Fragmentation, shrink and defragment ---- */

#define SPARSE_SHRINK_IN_PLACE 1

DiskLibError SparseGetFragmentation(DiskExtent *extent, uint32 *fragmented,
                                    uint32 *allocated);
DiskLibError SparseDefragment(DiskExtent *extent, DiskLibIOCompletion *rec,
                              DiskLibProgress *progress);
DiskLibError SparseShrink(DiskExtent *extent, DiskLibIOCompletion *rec,
                          DiskLibProgress *progress, Bool hasParent,
                          uint32 mode);
/* Rewrites the extent into a copy beside it (or in the temporary
 * directory) and puts the copy in its place; shrink drops all-zero
 * grains. The result goes to rec; returns ASYNC. */
DiskLibError SparseExtent_Rewrite(SparseExtent *se, DiskLibIOCompletion *rec,
                                  DiskLibProgress *progress, Bool shrink);

/* ---- Reads, writes and table write-back ---- */

/* The link an internal copy passes when the parent is never read. */
#define SPARSE_NO_PARENT ((DiskLink *)(uintptr_t)1)

DiskLibError SparseExtent_RouteRWv(DiskExtent *extent, DiskLink *link,
                                   DiskChain *upper, IOVector *iov,
                                   DiskLibIOCompletion *rec, void *tag);
DiskLibError SparseExtent_RWv(DiskExtent *extent, DiskLink *link,
                              IOVector *iov, DiskLibIOCompletion *rec);

/* Brings table t (which exists) into the cache, waiting for its read. */
DiskLibError SparseExtent_LoadTable(SparseExtent *se, uint32 t);
/* Places n absent whole grains at extent sectors starts (grain-aligned,
 * ascending) one after another at the end of the file and writes their
 * data, n grains of buf, in one transfer. *placed is FALSE, and nothing
 * changed, when that cannot be done (a table not cached, a grain not
 * absent or being allocated, an encrypted extent). */
DiskLibError SparseExtent_AppendGrains(SparseExtent *se, const uint64 *starts,
                                       uint32 n, const void *buf,
                                       Bool *placed);

/* Policies and N of the I/O mode (0 normal, 1 big job). */
void SparseWriteBack_Init(SparseExtent *se);
void SparseWriteBack_SetMode(SparseExtent *se, uint32 mode);
/* Table t changed in memory; writes what the policies ask for now. The
 * error of a table write made at once with the change (noDelay). */
DiskLibError SparseWriteBack_Change(SparseExtent *se, uint32 t);
/* Writes every dirty table, the redundant copies first; polls after
 * when poll is set and something was written. */
DiskLibError SparseWriteBack_Flush(SparseExtent *se, Bool poll);
/* The slots of the kind. */
Bool SparseWriteBack_Poll(SparseExtent *se);
void SparseWriteBack_FlushPeriodic(SparseExtent *se);

#endif
