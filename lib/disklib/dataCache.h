/* dataCache.h --
 *    The page cache an open disk handle may carry between its read/write
 *    entry and its chain: write-through pages of the disk's sectors with
 *    two LRU lists and adaptive read-ahead.
 */
#ifndef DATACACHE_H
#define DATACACHE_H

#include "diskLibInt.h"

/* What a cache is set up with; sizes in sectors. */
typedef struct DataCacheParams {
   uint64 maxSize;
   uint32 pageSize;
   uint32 minReadAhead;
   uint32 maxReadAhead;
   uint32 maxSeqRA;
   uint32 raBusyCnt;
   uint32 seqThreshold;
   uint32 useExtraRA;
   uint32 updateFrequency;      /* kept, never acted on */
} DataCacheParams;

/* The largest cache accepted: 1 GiB. */
#define DATACACHE_MAX_SECTORS (1ull << 21)

/* The data-cache values of the option block. */
void DataCache_ParamsFromOptions(const DiskLibOptions *o, DataCacheParams *p);

/* Validates p and attaches a new cache to handle: INVAL (logged) for
 * invalid parameters, the chain's error when its information cannot be
 * read; nothing is attached on failure. */
DiskLibError DataCache_Create(DiskHandle *handle, const DataCacheParams *p);
/* Takes one request of the handle: always ASYNC, the outcome goes to
 * rec (OUTOFRANGE for a request past the capacity). */
DiskLibError DataCache_RWv(DiskHandle *handle, IOVector *iov,
                           DiskLibIOCompletion *rec);
/* Drops the queued read-ahead, waits for the chain's I/O, completes the
 * requests still waiting with INVAL and detaches the cache. No cache:
 * nothing. */
void DataCache_Destroy(DiskHandle *handle);
/* The parameters the handle's cache was set up with; FALSE without a
 * cache. */
Bool DataCache_GetParams(DiskHandle *handle, DataCacheParams *p);
/* Logs both page lists of the handle's cache, tagged with line. */
void DataCache_Dump(int line, DiskHandle *handle);

#endif
