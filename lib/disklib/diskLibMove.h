/* diskLibMove.h --
 *    What clone, combine and grow share: waiting for a chain operation,
 *    the completion wrapper that ends a big job, and the grains links
 *    hold.
 */
#ifndef DISKLIBMOVE_H
#define DISKLIBMOVE_H

#include <string>
#include <utility>
#include <vector>

#include "chain.h"

/* A chain operation's completion, waited for on this thread. */
typedef struct DiskLibSyncWait {
   Bool done;
   DiskLibError result;
} DiskLibSyncWait;

void DiskLibSyncWait_Init(DiskLibSyncWait *w);
/* A DiskLibCompletionCB for data a DiskLibSyncWait. */
void DiskLibSyncWait_Done(void *data, DiskLibError result);

/* Put between a chain operation and the caller's completion: switches
 * handle back to I/O mode 0, keeps the first failure, calls cb with it
 * and frees itself. */
typedef struct DiskLibModeWrapper {
   DiskLibCompletionCB cb;
   void *cbData;
   DiskHandle *handle;
} DiskLibModeWrapper;

DiskLibModeWrapper *DiskLibModeWrapper_New(DiskHandle *handle,
                                           DiskLibCompletionCB cb,
                                           void *cbData);
void DiskLibModeWrapper_Done(void *data, DiskLibError result);

/* The smallest grain (sectors) of the sparse extents of links first ..
 * first + count - 1 of ci; 0 when none has one. */
uint32 DiskLibSmallestGrain(const DiskChainInfo *ci, uint32 first,
                            uint32 count);
/* A new set of one bit per grain sectors of capacity, marked with the
 * grains links first .. first + count - 1 hold; *overhead the largest
 * metadata overhead (sectors) of those links. */
DiskLibError DiskLibMarkGrains(DiskChain *chain, uint32 first, uint32 count,
                               uint32 grain, uint64 capacity, BitSet **set,
                               uint64 *overhead);
/* Bits set in set and not in except (NULL: none). */
uint64 DiskLibCountGrains(const BitSet *set, const BitSet *except);

/* A disk's database entries: every key of its links (once per link that
 * has it) with the value DiskLib_DBGet gives it. */
typedef std::vector<std::pair<std::string, std::string>> DiskLibEntries;
DiskLibError DiskLibReadEntries(DiskHandle *h, DiskLibEntries *entries);

#endif
