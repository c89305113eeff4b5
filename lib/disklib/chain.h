/* chain.h --
 *    A disk chain: the opened file's link on top and its parents below,
 *    reached through the 29 operations of the chain table.
 */
#ifndef CHAIN_H
#define CHAIN_H

#include "link.h"

/* Deepest chain an open follows. */
#define DISKCHAIN_MAX_LINKS 255

/* The list node the chain keeps in each link's private area. */
typedef struct DiskChainNode {
   DiskLink *link;
   struct DiskChainNode *next;   /* the parent, or NULL at the base */
} DiskChainNode;

struct DiskChain {
   DiskChainHeader h;
   char *fileName;
   DiskChainNode *top;
   uint32 numLinks;
   uint64 capacity;            /* sectors, of the top link */
   Bool complete;              /* the base link names no parent */
};

/* Every link's information, top first. */
struct DiskChainInfo {
   uint32 numLinks;
   DiskLinkInfo **links;
};

/* One link's consistency-check result. */
struct DiskChainCheckResult {
   struct DiskChainCheckResult *next;
   DiskLink *link;
   DiskLinkCheckNode *list;
   uint32 depth;            /* the link's place in the chain, top 0 */
};

/* The chain's combine without giving the destination the first link's
 * content id. */
DiskLibError DiskChainCombineKeepCid(DiskChain *chain, uint32 first,
                                     uint32 count, DiskLibProgressFunc func,
                                     void *funcData, DiskLibCompletionCB cb,
                                     void *cbData);

#endif
