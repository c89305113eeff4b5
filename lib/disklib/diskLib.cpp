/* diskLib.cpp --
 *    The frame of the disk library: start and end, the option block and
 *    its settings, the list of open disks and its lock, handles, the
 *    read/write entry points with their request pool, tracing and
 *    statistics, and the vector check.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>
#include <strings.h>
#include <x86intrin.h>

#include "dataCache.h"
#include "device.h"
#include "diskLibInt.h"
#include "log.h"
#include "str.h"
#include "syncMutex.h"
#include "util.h"
#include "vm_assert.h"

/* Inline room of a request for the caller's vector entries. */
#define DISKLIB_REQUEST_ENTRIES 128
/* Every this many completed requests of a handle log the counters. */
#define DISKLIB_STATS_PERIOD 50000

// A handle has no allocation of its own: DiskLib_Open asks the chain for a private area of
// DiskLibHandleSize() bytes and DiskLibHandleAttach lays this struct over it. The handle therefore
// must not be used once its chain is closed, and moving chain from the first place would break the
// assertion in DiskLibHandleAttach.
struct DiskHandle {
   DiskChain *chain;        /* first word of the chain's private area */
   uint32 flags;
   // Counts the requests that reached FinishRequest, failed ones included. Those refused at the
   // entry of HandleRWv are not counted.
   uint32 numIOs;
   uint32 numSplitIOs;
   uint32 numMergedIOs;
   // NULL while the disk runs without a cache. HandleRWv looks at it for each request and then
   // goes straight to the chain.
   struct DataCache *dataCache;
   PoolCtx requestPool;
   // Link of the openDisks list, changed under openLock.
   DiskHandle *next;
};

namespace {

/* One request in flight; the completion record comes first so that its
 * data pointer is the request. */
struct DiskLibRequest {
   DiskLibIOCompletion rec;
   DiskLibCompletionCB cb;
   void *cbData;
   IOVector iov;
   // HandleRWv clears a new record only up to this member. The members from here on hold leftovers
   // of an earlier request until they are assigned, so a field added below needs its own
   // assignment.
   IOVectorEntry entries[DISKLIB_REQUEST_ENTRIES];
   // Points to a local variable of HandleRWv, so it may be written only for a request without a
   // callback, whose caller is still waiting in that frame.
   DiskLibError *syncResult;
   // Identifies the request in the failure log line.
   uint32 seq;
   DiskHandle *handle;
};

// These are named arrays rather than literals because IsBuiltIn recognises them by address, and
// not const because the option fields are plain char pointers.
char kSimpleAioMgr[] = "Simple";
char kUnbufAioMgr[] = "Unbuf";
char kTmpExtension[] = ".dfgshkgrw-tmp";
char kTmpDirectory[] = ".";
char kCipherName[] = "AES-128";

// The values are positional and must follow the member order of DiskLibOptions exactly. The block
// serves twice: DiskLib_Init copies it whole, and DiskLib_ReadSettings takes the default of a key
// from it.
const DiskLibOptions kDefaultOptions = {
   128,                 /* flatAllocWriteSize */
   8192,                /* createSpaceSafetyMargin */
   20,                  /* defaultEmbeddedDescSize */
   4192256,             /* twoGBSparseExtentSize */
   4193792,             /* twoGBFlatExtentSize */
   512,                 /* defaultGTEsPerGT */
   0,                   /* gtCacheMode */
   0,                   /* gtCacheSize */
   kSimpleAioMgr,
   kUnbufAioMgr,
   kTmpExtension,
   kTmpDirectory,
   1,                   /* locking */
   1,                   /* redundantGrainMetadata */
   64,                  /* maxUnsyncedWrites */
   0,                   /* disableSparseChecker */
   0,                   /* ignorePermissions */
   0,                   /* traceLevel */
   8,                   /* dataCachePageSize */
   0,                   /* dataCacheMinReadAheadSize */
   512,                 /* dataCacheMaxReadAheadSize */
   0,                   /* dataCacheMaxSeqRA */
   4,                   /* dataCacheMaxRABusyCnt */
   1,                   /* dataCacheUseExtraRA */
   8,                   /* dataCacheSeqThreshold */
   2048,                /* dataCacheMaxSize */
   10000,               /* dataCacheUpdateFrequency */
   1,                   /* bufferedMigrate */
   DISKLIB_WRITE_NODELAY,        /* gtWritePolicy */
   DISKLIB_WRITE_NODELAY,        /* rgtWritePolicy */
   5,                            /* maxChangesBeforeFlush */
   DISKLIB_WRITE_DELAYTOFLUSH,   /* bigJobGTWritePolicy */
   DISKLIB_WRITE_DELAYTOFLUSH,   /* bigJobRGTWritePolicy */
   1000,                         /* bigJobMaxChangesBeforeFlush */
   1000,                         /* bigJobMaxDirtyGTEs */
   1,                   /* grainCoalescing */
   10,                  /* maxNumGrainsCoalesced */
   32,                  /* sparseRFPWriteSizeThreshold */
   128,                 /* copyChunkSize */
   kCipherName,
   0,                   /* sparseSplitStress */
   1,                   /* legacyCheckerTolerateHoles */
   128,                 /* redoGrainSize */
   0,                   /* sparseOpenForceCheck */
   0,                   /* extentsAllowOutside */
};

DiskLibOptions options = kDefaultOptions;
// Number of DiskLib_Init calls not yet matched by DiskLib_Exit. At 0 the entry points refuse to
// work, and openLock must not be taken.
uint32 initCount;
SyncMutex openLock;
// Head of the list of open disks, newest first, guarded by openLock.
DiskHandle *openDisks;
// One numbering shared by all handles. Refused requests use up a number too.
uint32 ioSequence;
const void *zeroAreaPublished;
// NULL selects the processor's time stamp counter.
uint64 (*timeStampSource)(void);

alignas(4096) const uint8 zeroArea[DISKLIB_ZERO_AREA_SIZE] = {};


// Compares addresses, not text: a configured "AES-128" is a heap copy, so it is not taken for the
// built-in one and does get freed.
Bool
IsBuiltIn(const char *s)
{
   return s == kSimpleAioMgr || s == kUnbufAioMgr || s == kTmpExtension ||
          s == kTmpDirectory || s == kCipherName;
}


void
FreeOptionStrings(DiskLibOptions *o)
{
   // Each string member of the options belongs in this array. One left out would lose its heap
   // copy when DiskLib_Init overwrites the block.
   char **fields[] = {&o->simpleAioMgr, &o->unbufAioMgr,
                      &o->tmpShrinkDefragExtension, &o->tmpDirectory,
                      &o->defaultCipherName};
   for (char **f : fields) {
      if (*f != NULL && !IsBuiltIn(*f)) {
         free(*f);
      }
      *f = NULL;
   }
}


void
Lock(void)
{
   if (!SyncMutex_Lock(&openLock)) {
      Panic("DISKLIB-LIB   : cannot take the open-disk lock\n");
   }
}


void
Unlock(void)
{
   SyncMutex_Unlock(&openLock);
}


/* Takes handle off the list of open disks; FALSE when it is not on it. */
Bool
RemoveHandle(DiskHandle *handle)
{
   Bool found = FALSE;

   Lock();
   // p points at the link that leads to the current handle, so removing the head needs no special
   // case.
   for (DiskHandle **p = &openDisks; *p != NULL; p = &(*p)->next) {
      if (*p == handle) {
         *p = handle->next;
         found = TRUE;
         break;
      }
   }
   Unlock();
   return found;
}


/* Closes a listed disk as DiskLib_Close does once it is known valid. */
DiskLibError
CloseHandle(DiskHandle *handle)
{
   DiskChain *chain = handle->chain;
   DiskLibError err;

   // The order matters: the cache goes while the chain under it is still open, then the request
   // pool, then the list entry. Closing the chain comes last because the handle lives in the
   // chain's memory.
   DataCache_Destroy(handle);
   PoolCtx_Destroy(&handle->requestPool);
   if (!RemoveHandle(handle)) {
      // Both callers guarantee a listed handle: DiskLib_Close looks it up first and DiskLib_Exit
      // takes it from the list.
      NOT_REACHED();
   }
   err = DiskChain_Ops(chain)->close(chain);
   if (DISKLIB_FAILED(err)) {
      // Only the pointer value is printed; the handle itself is no longer read. A failed close
      // still leaves the disk unlisted, so a second DiskLib_Close answers INVAL.
      Log(LGPFX "Failed to close handle \"%p\".\n", (void *)handle);
   }
   return err;
}


/* Copies the transfer's bytes into one buffer; the zero-fill marker
 * stands for zeros. */
uint8 *
GatherTransfer(const IOVector *iov, size_t length)
{
   // Cleared memory, so entries skipped as placeholders, and bytes the vector does not cover, come
   // out as zeros.
   uint8 *buf = (uint8 *)calloc(1, length > 0 ? length : 1);
   size_t at = 0;

   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (uint32 i = 0; i < iov->numEntries && at < length; i++) {
      const IOVectorEntry *e = &iov->entries[i];
      // The last entry is cut to what is left of length, which keeps the copy inside the buffer.
      size_t n = e->iov_len < length - at ? e->iov_len : length - at;
      if (e->iov_base != IOVECTOR_PLACEHOLDER_BASE && n > 0) {
         memcpy(buf + at, e->iov_base, n);
      }
      at += n;
   }
   return buf;
}


void
HexDumpSector(const uint8 *sector)
{
   for (uint32 row = 0; row < DISKLIB_SECTOR_SIZE; row += 16) {
      // Each byte takes three characters. The last one is written at offset 45, where four bytes
      // remain for two digits, the space and the terminator.
      char hex[16 * 3 + 1];
      char chars[17];
      for (uint32 i = 0; i < 16; i++) {
         uint8 b = sector[row + i];
         Str_Sprintf(hex + i * 3, sizeof hex - i * 3, "%02x ", b);
         chars[i] = b >= 32 && b <= 126 ? (char)b : '.';
      }
      chars[16] = '\0';
      Log(LGPFX "%s%s\n", hex, chars);
   }
}


/* The trace lines of one finished request, by the trace level. */
void
Trace(const IOVector *iov)
{
   uint32 level = options.traceLevel;
   const char *dir = iov->read ? "read " : "write";

   // The levels are cumulative: 1 logs the transfer, 2 adds the entries, 3 a checksum of the
   // whole, 4 one for each sector and 5 a hex dump. A value above 5 turns tracing off instead of
   // counting as 5.
   if (level == 0 || level > 5) {
      return;
   }
   Log(LGPFX "TRACE: %s s: %" PRId64 "    n: %" PRId64 " : %d\n", dir,
       (int64)iov->startSector, (int64)iov->numSectors, (int)iov->numEntries);
   if (level >= 2) {
      for (uint32 i = 0; i < iov->numEntries; i++) {
         Log(LGPFX "TRACE: [%d]: %p:%d\n", (int)i, iov->entries[i].iov_base,
             (int)iov->entries[i].iov_len);
      }
   }
   if (level < 3) {
      return;
   }

   size_t length = (size_t)iov->numSectors * DISKLIB_SECTOR_SIZE;
   // The checksums need contiguous bytes, while the transfer may be scattered over many entries.
   uint8 *buf = GatherTransfer(iov, length);
   Log(LGPFX "CHECKSUM: %s s: %" PRId64 "    n: %" PRId64 " : %#08x\n", dir,
       (int64)iov->startSector, (int64)iov->numSectors,
       Util_Checksum(buf, (uint32)length));
   if (level >= 4) {
      for (uint64 s = 0; s < iov->numSectors; s++) {
         const uint8 *sector = buf + s * DISKLIB_SECTOR_SIZE;
         Log(LGPFX "CHECKSUM:  sector: %" PRId64 "     :     %#08x\n",
             (int64)(iov->startSector + s),
             Util_Checksum(sector, DISKLIB_SECTOR_SIZE));
         if (level >= 5) {
            HexDumpSector(sector);
         }
      }
   }
   free(buf);
}


/* Ends a request: trace, log, count, hand the result over and return
 * the record to its pool. */
void
FinishRequest(DiskLibRequest *req, DiskLibError result)
{
   // Taken out of the record now, because it goes back to the pool before the result is handed
   // over.
   DiskHandle *handle = req->handle;
   DiskLibCompletionCB cb = req->cb;
   void *cbData = req->cbData;
   DiskLibError *syncResult = req->syncResult;

   // Runs first, while the vector entries still exist and the caller, not yet told of the end,
   // still keeps the data buffers.
   Trace(&req->iov);
   // NULL for a synchronous request, which borrows the caller's entries and must not free them.
   free(req->iov.allocEntries);
   req->iov.allocEntries = NULL;
   if (DISKLIB_FAILED(result)) {
      Log(LGPFX "RWv failed ioId: #%d (%d) (%d) %s.\n", (int)req->seq,
          (int)result, (int)DISKLIB_ERROR_KIND(result), "");
   }
   handle->numIOs++;
   if (req->rec.split) {
      handle->numSplitIOs++;
   }
   if (req->rec.merged) {
      handle->numMergedIOs++;
   }
   if (handle->numIOs % DISKLIB_STATS_PERIOD == 0) {
      Log("DISKLIB-LIB   :numIOs = %d numMergedIOs = %d numSplitIOs = %d\n",
          (int)handle->numIOs, (int)handle->numMergedIOs,
          (int)handle->numSplitIOs);
   }
   // Nothing below touches the record or the handle any more, so the callback is free to start the
   // next request, which may reuse this very record.
   PoolCtx_Free(req);
   if (cb != NULL) {
      cb(cbData, result);
   } else {
      *syncResult = result;
   }
}


// The completion that HandleRWv registers for a request. It serves the case where the layer below
// answered ASYNC and finishes later.
void
RequestDone(void *data, DiskLibError result)
{
   FinishRequest((DiskLibRequest *)data, result);
}


/* An immediate outcome: through the callback (then ASYNC) or returned. */
DiskLibError
Deliver(DiskLibError err, DiskLibCompletionCB cb, void *cbData)
{
   // Keeps the reporting rule of the read/write calls: with a callback the result goes there, here
   // before the function returns, and the return value is just ASYNC. Without one the result is
   // returned.
   if (cb == NULL) {
      return err;
   }
   cb(cbData, err);
   return DISKLIBERR_ASYNC;
}


Bool
FindHandle(const DiskHandle *handle)
{
   Bool found = FALSE;

   // Checked before locking, since openLock exists only between the first DiskLib_Init and the
   // last DiskLib_Exit.
   if (initCount == 0 || handle == NULL) {
      return FALSE;
   }
   Lock();
   for (DiskHandle *h = openDisks; h != NULL; h = h->next) {
      // Compares pointers only and never reads through the argument, so the question may be asked
      // about a disk that was already closed.
      if (h == handle) {
         found = TRUE;
         break;
      }
   }
   Unlock();
   return found;
}


/* One settings key: where it goes and how it is read. */
enum SettingType { INT64_KEY, INT_KEY, BOOL_KEY, POLICY_KEY, STRING_KEY };

// The type decides how many bytes are written at offset: eight for INT64_KEY, four for INT_KEY and
// POLICY_KEY, one for BOOL_KEY and a pointer for STRING_KEY. It must match the width of the
// member, or neighbouring options are overwritten.
struct SettingKey {
   const char *key;
   SettingType type;
   size_t offset;
   // Names the policy in the message about an unknown value; NULL for the other types.
   const char *label;       /* policy keys */
};

#define SETTING(k, t, f, l) {k, t, offsetof(DiskLibOptions, f), l}

// Options without a row here, such as copyChunkSize and defaultCipherName, are not touched by
// DiskLib_ReadSettings.
const SettingKey kSettingKeys[] = {
   SETTING("diskLib.flatAllocWriteSize", INT64_KEY, flatAllocWriteSize, NULL),
   SETTING("diskLib.createSpaceSafetyMargin", INT64_KEY, createSpaceSafetyMargin, NULL),
   SETTING("diskLib.defaultEmbeddedDescSize", INT64_KEY, defaultEmbeddedDescSize, NULL),
   SETTING("diskLib.twoGBSparseExtentSize", INT64_KEY, twoGBSparseExtentSize, NULL),
   SETTING("diskLib.twoGBFlatExtentSize", INT64_KEY, twoGBFlatExtentSize, NULL),
   SETTING("diskLib.defaultGTEsPerGT", INT_KEY, defaultGTEsPerGT, NULL),
   SETTING("diskLib.gtCacheMode", INT_KEY, gtCacheMode, NULL),
   SETTING("diskLib.gtCacheSize", INT_KEY, gtCacheSize, NULL),
   SETTING("disklib.sparse.gtWritePolicy", POLICY_KEY, gtWritePolicy, "GT"),
   SETTING("disklib.sparse.rgtWritePolicy", POLICY_KEY, rgtWritePolicy, "RGT"),
   SETTING("disklib.sparse.maxChangesBeforeFlush", INT_KEY, maxChangesBeforeFlush, NULL),
   SETTING("disklib.sparse.bigJobGTWritePolicy", POLICY_KEY, bigJobGTWritePolicy, "bigJobGT"),
   SETTING("disklib.sparse.bigJobRGTWritePolicy", POLICY_KEY, bigJobRGTWritePolicy, "bigJobRGT"),
   SETTING("disklib.sparse.bigJobMaxChangesBeforeFlush", INT_KEY, bigJobMaxChangesBeforeFlush, NULL),
   SETTING("disklib.sparse.bigJobMaxDirtyGTEs", INT_KEY, bigJobMaxDirtyGTEs, NULL),
   SETTING("diskLib.tmpShrinkDefragExtension", STRING_KEY, tmpShrinkDefragExtension, NULL),
   SETTING("disk.locking", BOOL_KEY, locking, NULL),
   SETTING("diskLib.redundantGrainMetadata", BOOL_KEY, redundantGrainMetadata, NULL),
   SETTING("diskLib.maxUnsyncedWrites", INT_KEY, maxUnsyncedWrites, NULL),
   SETTING("diskLib.disableSparseChecker", BOOL_KEY, disableSparseChecker, NULL),
   SETTING("diskLib.ignorePermissions", BOOL_KEY, ignorePermissions, NULL),
   SETTING("diskLib.traceLevel", INT_KEY, traceLevel, NULL),
   SETTING("diskLib.dataCachePageSize", INT_KEY, dataCachePageSize, NULL),
   SETTING("diskLib.dataCacheMinReadAheadSize", INT_KEY, dataCacheMinReadAheadSize, NULL),
   SETTING("diskLib.dataCacheMaxReadAheadSize", INT_KEY, dataCacheMaxReadAheadSize, NULL),
   SETTING("diskLib.dataCacheMaxSeqRA", INT_KEY, dataCacheMaxSeqRA, NULL),
   SETTING("diskLib.dataCacheMaxRABusyCnt", INT_KEY, dataCacheMaxRABusyCnt, NULL),
   SETTING("diskLib.dataCacheSeqThreshold", INT_KEY, dataCacheSeqThreshold, NULL),
   SETTING("diskLib.dataCacheUseExtraRA", INT_KEY, dataCacheUseExtraRA, NULL),
   SETTING("diskLib.dataCacheMaxSize", INT64_KEY, dataCacheMaxSize, NULL),
   SETTING("diskLib.dataCacheUpdateFrequency", INT_KEY, dataCacheUpdateFrequency, NULL),
   SETTING("diskLib.bufferedMigrate", INT_KEY, bufferedMigrate, NULL),
   SETTING("diskLib.grainCoalescing", BOOL_KEY, grainCoalescing, NULL),
   SETTING("diskLib.maxNumGrainsCoalesced", INT_KEY, maxNumGrainsCoalesced, NULL),
   SETTING("diskLib.sparseRFPWriteSizeThreshold", INT_KEY, sparseRFPWriteSizeThreshold, NULL),
   SETTING("diskLib.sparseSplitStress", INT_KEY, sparseSplitStress, NULL),
   SETTING("diskLib.legacyCheckerTolerateHoles", BOOL_KEY, legacyCheckerTolerateHoles, NULL),
   SETTING("diskLib.redoGrainSize", INT_KEY, redoGrainSize, NULL),
   SETTING("diskLib.sparseOpenForceCheck", BOOL_KEY, sparseOpenForceCheck, NULL),
   SETTING("disk.extents.allowOutside", BOOL_KEY, extentsAllowOutside, NULL),
};

struct PolicyName {
   const char *name;
   uint32 policy;
};

// Two spellings, delayToGTChange and delayToGT, select the same policy.
const PolicyName kPolicyNames[] = {
   {"noDelay", DISKLIB_WRITE_NODELAY},
   {"delayToFlush", DISKLIB_WRITE_DELAYTOFLUSH},
   {"delayToGTChange", DISKLIB_WRITE_DELAYTOGTCHANGE},
   {"delayToGT", DISKLIB_WRITE_DELAYTOGTCHANGE},
   {"delayToNChanges", DISKLIB_WRITE_DELAYTONCHANGES},
   {"periodic", DISKLIB_WRITE_PERIODIC},
};


// The match ignores case. An unknown name is logged and falls back to noDelay rather than failing.
uint32
ParsePolicy(const char *label, const char *text)
{
   for (const PolicyName &p : kPolicyNames) {
      if (strcasecmp(p.name, text) == 0) {
         return p.policy;
      }
   }
   Log("VMX Config: %s metadata write policy '%s' unknown, assume 'noDelay'\n",
       label, text);
   return DISKLIB_WRITE_NODELAY;
}

} // namespace


// Hands out the live block, not a copy, so a change through this pointer is seen by the next
// reader of the option.
DiskLibOptions *
DiskLib_GetOptions(void)
{
   return &options;
}


void
DiskLibOptions_SetString(char **field, const char *value)
{
   // NULL leaves the current value in place.
   if (value == NULL) {
      return;
   }
   // Copied before the old string is freed, so value may be the very string the field holds now.
   char *copy = Util_StrdupOrPanic(-1, value, __FILE__, __LINE__);
   if (*field != NULL && !IsBuiltIn(*field)) {
      free(*field);
   }
   *field = copy;
}


/*
 * DiskLib_ReadSettings --
 *    source: the getters and their data. Reads every key in table order;
 *    each default is the built-in value.
 */
void
DiskLib_ReadSettings(const DiskLibSettingsSource *source)
{
   // Run this after the first DiskLib_Init, which resets the whole block and would discard
   // settings read earlier.
   for (const SettingKey &k : kSettingKeys) {
      char *field = (char *)&options + k.offset;
      const char *builtIn = (const char *)&kDefaultOptions + k.offset;

      switch (k.type) {
      case INT64_KEY: {
         uint64 def;
         memcpy(&def, builtIn, sizeof def);
         // The default passes through 32 bits. The built-in values of these keys all fit, the
         // largest being 4193792.
         int64 v = source->getInt(source->data, (int32)def, k.key);
         memcpy(field, &v, sizeof v);
         break;
      }
      case INT_KEY: {
         uint32 def;
         memcpy(&def, builtIn, sizeof def);
         uint32 v = (uint32)source->getInt(source->data, (int32)def, k.key);
         // Copied bytewise because field is only a byte address into the block, and the type of
         // the member is known from the table alone.
         memcpy(field, &v, sizeof v);
         break;
      }
      case BOOL_KEY:
         *(uint8 *)field =
            source->getBool(source->data, *(const uint8 *)builtIn != 0, k.key)
            ? 1 : 0;
         break;
      case POLICY_KEY: {
         // No default is passed: if the getter answers NULL, the field keeps the policy it holds.
         // Text that does come back is released with free, so the getter must return heap memory.
         char *text = source->getString(source->data, NULL, k.key);
         if (text != NULL) {
            uint32 v = ParsePolicy(k.label, text);
            memcpy(field, &v, sizeof v);
            free(text);
         }
         break;
      }
      case STRING_KEY: {
         char *def;
         memcpy(&def, builtIn, sizeof def);
         // The result is freed below even when it is the default, so the getter has to return a
         // heap copy and not def itself.
         char *text = source->getString(source->data, def, k.key);
         if (text != NULL) {
            DiskLibOptions_SetString((char **)(void *)field, text);
            free(text);
         }
         break;
      }
      }
   }
}


Bool
DiskLib_Init(void)
{
   // Nested starts only count. Each one needs its own DiskLib_Exit, and the options stay as they
   // are.
   if (initCount > 0) {
      initCount++;
      return TRUE;
   }
   // Strings configured during an earlier run survive DiskLib_Exit and are released here, before
   // the block is overwritten and their pointers are lost.
   FreeOptionStrings(&options);
   options = kDefaultOptions;
   if (!SyncMutex_Init(&openLock, NULL)) {
      // initCount is still 0, so the library remains unstarted.
      return FALSE;
   }
   openDisks = NULL;
   Bool ok = AIOMgr_Init();
   zeroAreaPublished = zeroArea;
   initCount = 1;
   return ok;
}


void
DiskLib_Exit(void)
{
   if (initCount == 0) {
      Warning("DiskLib_Exit called on uninitialized DiskLib\n");
      return;
   }
   if (--initCount > 0) {
      return;
   }
   // CloseHandle unlists the disk even if the chain reports an error, so each pass shortens the
   // list and the loop ends. DiskLib_Close would not do here: initCount is already 0 and it would
   // answer NOINIT.
   while (openDisks != NULL) {
      DiskLibError err = CloseHandle(openDisks);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Failed to close a disk: %s (%d).\n",
             DiskLib_ErrorText(err), (int)err);
      }
   }
   // Comes after the disks, whose chains may still need the I/O manager while they close.
   AIOMgr_Exit();
   SyncMutex_Destroy(&openLock);
}


Bool
DiskLib_IsInitialized(void)
{
   return initCount > 0;
}


// NULL before the first DiskLib_Init. The area is constant, must not be written or freed, and
// stays available after DiskLib_Exit.
const void *
DiskLib_ZeroArea(void)
{
   return zeroAreaPublished;
}


uint32
DiskLib_GenerateContentId(void)
{
   uint64 tsc = timeStampSource != NULL ? timeStampSource() : __rdtsc();
   // Folds the 64-bit counter by XOR of its halves: 0x0000001200000034 gives 0x12 ^ 0x34 = 0x26.
   // The fast-changing low half thus always influences the result.
   return (uint32)(tsc >> 32) ^ (uint32)tsc;
}


void
DiskLib_SetTimeStampSource(uint64 (*source)(void))
{
   // Survives DiskLib_Exit and DiskLib_Init. Passing NULL goes back to the processor's counter.
   timeStampSource = source;
}


size_t
DiskLibHandleSize(void)
{
   return sizeof(DiskHandle);
}


DiskHandle *
DiskLibHandleAttach(DiskChain *chain, uint32 flags)
{
   DiskHandle *handle = (DiskHandle *)DiskChain_Priv(chain);

   // The chain must already have put its own address into the first word of the area. Anything
   // else there means the layout of DiskHandle and that of the chain disagree.
   ASSERT(*(DiskChain **)DiskChain_Priv(chain) == chain);
   handle->chain = chain;
   handle->flags = flags;
   handle->numIOs = 0;
   handle->numSplitIOs = 0;
   handle->numMergedIOs = 0;
   handle->dataCache = NULL;
   PoolCtx_Init(&handle->requestPool, sizeof(DiskLibRequest));
   // Listed only after all members are set, because DiskLib_FlushPeriodic may walk the list as
   // soon as the lock is free.
   Lock();
   handle->next = openDisks;
   openDisks = handle;
   Unlock();
   return handle;
}


DiskChain *
DiskLibHandleChain(DiskHandle *handle)
{
   return handle->chain;
}


DataCache *
DiskLibHandleDataCache(DiskHandle *handle)
{
   return handle->dataCache;
}


void
DiskLibHandleSetDataCache(DiskHandle *handle, DataCache *cache)
{
   // Only stores the pointer; an earlier cache is not destroyed. Requests started from now on take
   // the new route.
   handle->dataCache = cache;
}


/*
 * DiskLib_Open --
 *    fileName: the disk; flags: the open flags; ring: the user's key ring
 *    or NULL; out: the new handle.
 */
DiskLibError
DiskLib_Open(const char *fileName, uint32 flags, const KeySafeUserRing *ring,
             DiskHandle **out)
{
   DiskChain *chain = NULL;

   if (initCount == 0) {
      return DISKLIBERR_NOINIT;
   }
   if (fileName == NULL || out == NULL) {
      return DISKLIBERR_INVAL;
   }
   *out = NULL;
   // An open for information only is always a buffered one, whatever the caller asked for.
   if ((flags & DISKLIB_FLAG_INFO_ONLY) != 0) {
      flags |= DISKLIB_FLAG_BUFFERED;
   }
   DiskLibError err = diskChainOps.open(fileName, flags,
                                        (uint32)DiskLibHandleSize(), ring,
                                        &chain);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to open '%s' with flags %#x (%s).\n", fileName,
          flags, DiskLib_ErrorText(err));
      return err;
   }
   // Attached before the checks, because DeviceCheckPartitions reads the partition table through
   // DiskLib_Read and needs a working request pool.
   DiskHandle *handle = DiskLibHandleAttach(chain, flags);
   if ((flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
      err = DeviceCheckPartitions(handle);
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Sanity check failed!\n");
      } else {
         // Reached only when the partitions match, so a disk that fails the check is closed
         // without this step.
         err = DiskLibCorrectForeignGeometry(handle);
      }
      if (DISKLIB_FAILED(err)) {
         // The handle is already listed, so the regular close undoes everything. The caller's
         // pointer is still NULL.
         DiskLib_Close(handle);
         Log(LGPFX "Failed to open '%s' with flags %#x (%s).\n", fileName,
             flags, DiskLib_ErrorText(err));
         return err;
      }
      // Created last, so the reads of the checks above went directly to the chain. A maximum size
      // of 0 disables caching.
      if (options.dataCacheMaxSize != 0) {
         DataCacheParams params;
         DataCache_ParamsFromOptions(&options, &params);
         /* A disk whose cache cannot be set up is used without one. */
         (void)DataCache_Create(handle, &params);
      }
   }
   *out = handle;
   if ((flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
      Log(LGPFX "Opened \"%s\" (flags %#x).\n", fileName, flags);
   }
   return DISKLIBERR_SUCCESS;
}


void
DiskLibHandleStopRequests(DiskHandle *handle)
{
   // No request may be started until DiskLibHandleStartRequests sets the pool up again. The disk
   // stays on the open list meanwhile.
   PoolCtx_Destroy(&handle->requestPool);
}


void
DiskLibHandleStartRequests(DiskHandle *handle)
{
   PoolCtx_Init(&handle->requestPool, sizeof(DiskLibRequest));
}


Bool
DiskLibHandleUnlist(DiskHandle *handle)
{
   // FALSE when the handle was not listed. An unlisted disk is invalid for DiskLib_Close and
   // DiskLib_Wait until DiskLibHandleRelist.
   return RemoveHandle(handle);
}


void
DiskLibHandleRelist(DiskHandle *handle)
{
   // Only for a handle that is off the list: adding the head a second time would link it to
   // itself, and a walk of the list might never end.
   Lock();
   handle->next = openDisks;
   openDisks = handle;
   Unlock();
}


void
DiskLibHandleCounters(const DiskHandle *handle, uint32 *flags, uint32 *numIOs,
                      uint32 *numMergedIOs, uint32 *numSplitIOs)
{
   *flags = handle->flags;
   *numIOs = handle->numIOs;
   *numMergedIOs = handle->numMergedIOs;
   *numSplitIOs = handle->numSplitIOs;
}


Bool
DiskLib_IsValidHandle(const DiskHandle *handle)
{
   return FindHandle(handle);
}


DiskLibError
DiskLib_Close(DiskHandle *handle)
{
   if (initCount == 0) {
      return DISKLIBERR_NOINIT;
   }
   // Looking the handle up first makes a second close return INVAL instead of reading memory that
   // went with the chain.
   if (!FindHandle(handle)) {
      return DISKLIBERR_INVAL;
   }
   return CloseHandle(handle);
}


namespace {

/* DiskLib_RWv's work, inline in DiskLib_Read and DiskLib_Write too: a
 * frame less under every transfer, whose return after the system call
 * would be mispredicted. */
inline __attribute__((always_inline)) DiskLibError
HandleRWv(DiskHandle *handle, IOVector *iov, DiskLibCompletionCB cb,
          void *cbData)
{
   uint32 seq = ++ioSequence;
   // ASYNC doubles as the mark for "no answer yet". FinishRequest overwrites it for a synchronous
   // request.
   DiskLibError result = DISKLIBERR_ASYNC;
   DiskLibError err;

   if (initCount == 0) {
      return Deliver(DISKLIBERR_NOINIT, cb, cbData);
   }
   // Only NULL is refused here. Unlike DiskLib_Wait, this path does not search the open list, so
   // the caller must pass a disk that is still open.
   if (handle == NULL || iov == NULL) {
      return Deliver(DISKLIBERR_INVAL, cb, cbData);
   }
   // An empty transfer succeeds without a request record, and neither the counters nor the trace
   // see it.
   if (iov->numSectors == 0) {
      return Deliver(DISKLIBERR_SUCCESS, cb, cbData);
   }

   /* The entries are copied in below: clearing them would cost more than
    * the rest of a cached read. */
   DiskLibRequest *req = (DiskLibRequest *)PoolCtx_AllocUncleared(&handle->requestPool);
   memset(req, 0, offsetof(DiskLibRequest, entries));
   req->cb = cb;
   req->cbData = cbData;
   req->syncResult = &result;
   req->seq = seq;
   req->handle = handle;
   if (cb == NULL) {
      /* The caller waits below, its entries living as long as the request;
       * the layers under it cut only copies of them. */
      req->iov = *iov;
      // The struct copy also took over the caller's allocEntries, which FinishRequest would
      // otherwise free under the caller.
      req->iov.allocEntries = NULL;
   } else {
      // The caller may return before the transfer ends, and in DiskLib_Read the vector is a local
      // variable, so the entries are copied. The data buffers are not and must stay valid until
      // the callback.
      IOVector_CopyInto(iov, DISKLIB_REQUEST_ENTRIES, req->entries, &req->iov);
   }
   DiskLibCompletion_Init(&req->rec, iov->numBytes, RequestDone, req, FALSE);

   // Once this returns ASYNC the request may already be finished and its record back in the pool,
   // so req must not be touched on that path.
   err = handle->dataCache != NULL
            ? DataCache_RWv(handle, &req->iov, &req->rec)
            : DiskChain_Ops(handle->chain)->rwv(handle->chain, &req->iov,
                                                &req->rec);
   // An immediate result means that RequestDone was not and will not be called for this request.
   // Doing both would finish it twice.
   if (!DISKLIB_IS_ASYNC(err)) {
      FinishRequest(req, err);
   }
   // Also holds when FinishRequest has just run the callback above: the result is reported there
   // and nowhere else.
   if (cb != NULL) {
      return DISKLIBERR_ASYNC;
   }
   // The answer may have arrived during the submission, in which case there is nothing to wait
   // for.
   if (DISKLIB_IS_ASYNC(result)) {
      DiskLib_Wait(handle);
      if (DISKLIB_IS_ASYNC(result)) {
         Log(LGPFX "no answer. numBytes didn't reach 0. Dumping iov.\n");
         DiskLibDumpIOV("iov", iov);
         // A drained chain with an unanswered request means the completed bytes never added up to
         // numBytes. Returning would leave the record pointing at a dead stack variable.
         NOT_REACHED();
      }
   }
   return result;
}

} // namespace


/*
 * DiskLib_RWv --
 *    handle: an open disk; iov: the transfer; cb, cbData: completion or
 *    none. Returns the result (synchronous) or ASYNC.
 */
DiskLibError
DiskLib_RWv(DiskHandle *handle, IOVector *iov, DiskLibCompletionCB cb,
            void *cbData)
{
   return HandleRWv(handle, iov, cb, cbData);
}


DiskLibError
DiskLib_Read(DiskHandle *handle, uint64 startSector, uint64 numSectors,
             void *buffer, DiskLibCompletionCB cb, void *cbData)
{
   IOVector iov;
   IOVectorEntry entry;

   // Refused even for zero sectors, as this test comes before the one in HandleRWv.
   if (buffer == NULL) {
      return Deliver(DISKLIBERR_INVAL, cb, cbData);
   }
   IOVector_InitSingle(&iov, &entry, startSector, numSectors,
                       DISKLIB_SECTOR_SIZE, buffer, TRUE);
   return HandleRWv(handle, &iov, cb, cbData);
}


DiskLibError
DiskLib_Write(DiskHandle *handle, uint64 startSector, uint64 numSectors,
              const void *buffer, DiskLibCompletionCB cb, void *cbData)
{
   IOVector iov;
   IOVectorEntry entry;

   if (buffer == NULL) {
      return Deliver(DISKLIBERR_INVAL, cb, cbData);
   }
   // The cast drops const only to fit the vector entry; FALSE marks the transfer as a write, for
   // which the buffer is the source.
   IOVector_InitSingle(&iov, &entry, startSector, numSectors,
                       DISKLIB_SECTOR_SIZE, (void *)buffer, FALSE);
   return HandleRWv(handle, &iov, cb, cbData);
}


DiskLibError
DiskLib_Wait(DiskHandle *handle)
{
   if (initCount == 0) {
      return DISKLIBERR_NOINIT;
   }
   if (!FindHandle(handle)) {
      return DISKLIBERR_INVAL;
   }
   // Drains the whole chain, not one request, so callbacks of other transfers on this disk may run
   // inside the call, also when a synchronous read is what waits.
   return DiskChain_Ops(handle->chain)->drain(handle->chain);
}


DiskLibError
DiskLib_SetIOMode(DiskHandle *handle, uint32 mode)
{
   if (initCount == 0) {
      return DISKLIBERR_NOINIT;
   }
   // Modes 0 to 3 are accepted. The range is tested first, so a bad mode does not take the lock.
   if (mode > 3 || !FindHandle(handle)) {
      return DISKLIBERR_INVAL;
   }
   return DiskChain_Ops(handle->chain)->setIOMode(handle->chain, mode);
}


void
DiskLib_FlushPeriodic(void)
{
   if (initCount == 0) {
      return;
   }
   // Held for the whole walk, so that no disk can be unlisted and closed while its chain is being
   // flushed. A flush must not itself open or close disks.
   Lock();
   for (DiskHandle *h = openDisks; h != NULL; h = h->next) {
      DiskChain_Ops(h->chain)->flushPeriodic(h->chain);
   }
   Unlock();
}


void
DiskLibDumpIOV(const char *name, const IOVector *iov)
{
   // DiskLib_CheckIOV passes its vector on unchecked, so NULL has to be handled here.
   if (iov == NULL) {
      Log("###### %s is NULL!! ######\n", name);
      return;
   }
   Log("###### dumping %s ######\n", name);
   Log(" %s : %s\n", name, iov->read ? "READ" : "WRITE");
   Log(" %s : startSector = %" PRId64 "\n", name, (int64)iov->startSector);
   Log(" %s : numSectors = %" PRId64 "\n", name, (int64)iov->numSectors);
   Log(" %s : numBytes = %" PRId64 "\n", name, (int64)iov->numBytes);
   Log(" %s : numEntries = %d\n", name, (int)iov->numEntries);
   for (uint32 i = 0; i < iov->numEntries; i++) {
      Log(" %s : entries[%d].iov_base = %p\n", name, (int)i,
          iov->entries[i].iov_base);
      Log(" %s : entries[%d].iov_len  = %d\n", name, (int)i,
          (int)iov->entries[i].iov_len);
   }
   Log("###### end of dump ######\n");
}


/*
 * DiskLib_CheckIOV --
 *    iov: the vector or NULL. TRUE when entries, byte and sector counts
 *    agree (a vector with the zero-fill marker skips the sums).
 */
Bool
DiskLib_CheckIOV(const IOVector *iov)
{
   Bool valid = iov != NULL && iov->numEntries > 0;

   if (valid) {
      Bool marker = FALSE;
      uint64 sum = 0;
      for (uint32 i = 0; i < iov->numEntries; i++) {
         const IOVectorEntry *e = &iov->entries[i];
         // A NULL base is invalid even with length 0. The loop goes on, but valid stays FALSE.
         if (e->iov_base == NULL) {
            valid = FALSE;
         }
         // Only a placeholder of length 0 counts as the marker. One with a length is summed like
         // an ordinary entry.
         if (e->iov_base == IOVECTOR_PLACEHOLDER_BASE && e->iov_len == 0) {
            marker = TRUE;
         }
         sum += e->iov_len;
      }
      if (valid && !marker) {
         // The byte count is rounded up to sectors: 1000 bytes must be announced as 2 sectors and
         // 1025 bytes as 3. The entries themselves have to add up exactly.
         valid = sum == iov->numBytes &&
                 (iov->numBytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE
                 == iov->numSectors;
      }
   }
   if (!valid) {
      Log(LGPFX "iov not valid:\n");
      DiskLibDumpIOV("iov", iov);
   }
   return valid;
}


void
DiskLib_DumpStats(uint32)
{
   /* No statistics counters are registered in this program. */
}
