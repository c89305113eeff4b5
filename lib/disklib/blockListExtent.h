/* blockListExtent.h --
 *    The block-list extent: a disk whose blocks lie on logical units of
 *    shared storage, found through a block list. Its paths, the host
 *    services it needs besides the block-list library, and what the link
 *    and the tests reach of it.
 */
#ifndef BLOCK_LIST_EXTENT_H
#define BLOCK_LIST_EXTENT_H

#include "blockList.h"
#include "diskLibInt.h"
#include "scsiEnum.h"

/* TRUE when path starts with "blklst://" (any case) and holds an "@". */
Bool BlockListPathIs(const char *path);

/* The parts of a block-list path (new strings; the caller frees them):
 * disk to the first "@", server to the first "?" after it or the end,
 * name after that "?" to the next "/", rest after that "/". FALSE, with
 * nothing set, for a path that is no block-list path. */
Bool BlockListPath_Split(const char *path, char **disk, char **server,
                         char **name, char **rest);

/* The lease of one open extent, renewed by the host's renewal service. */
typedef struct BlockListLease {
   BlockListClient *client;
   BlockList *list;
   uint32 result;           /* of the last renewal; 0 good */
   uint32 (*renew)(struct BlockListLease *lease);
} BlockListLease;

/* What the extent needs of the host: the SCSI enumeration interface and
 * the lease registration. This host has neither. */
typedef struct BlockListExtentHost {
   DiskLibError (*prepare)(void);
   DiskLibError (*openUnit)(const char *name, ScsiEnumUnit **unit,
                            AIOMgrHandle **handle);
   DiskLibError (*releaseUnit)(ScsiEnumUnit *unit);
   DiskLibError (*release)(void);
   DiskLibError (*registerLease)(BlockListLease *lease, uint32 seconds);
   void (*dropLease)(BlockListLease *lease);
} BlockListExtentHost;

/* Puts host in place of this host's services (NULL: back to them). */
void BlockListExtent_SetHost(const BlockListExtentHost *host);

/* Renews the lease (what the renewal service calls); a failure is kept
 * and fails every later transfer. Returns the block-list code. */
uint32 BlockListExtent_RenewLease(BlockListLease *lease);

/* The block list of an open extent of the kind. */
BlockList *BlockListExtent_GetBlockList(DiskExtent *extent);

#endif
