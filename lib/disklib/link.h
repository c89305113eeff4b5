/* link.h --
 *    A link: one descriptor with the extents it lists, joined into one
 *    run of sectors, and the 30 operations the chain reaches it through.
 */
#ifndef LINK_H
#define LINK_H

#include "descriptor.h"
#include "diskLibCreate.h"


/* Gives the chain one object that stands for a whole link and one table type through which it is
   driven, so callers need not know which kind of link they hold. The table is picked when a link
   is opened or created; after that, DiskLink_Ops reads it back from the link's own header and
   calls go through it. Requests travel down from the chain through rwv, while upHook carries
   control the other way, from an extent back up to the link. DiskLink_Register has to run before
   extents can make that upward call. */
struct DiskLink {
   /* As the first member it shares the link's address, so a pointer to the link and a pointer to
      its header convert by a plain cast. A field placed ahead of it would break that. */
   DiskObjectHeader hdr;    /* level 1; ops a DiskLinkOps */
   DiskExtent *extents;
   uint64 capacity;         /* sectors */
   DiskDescriptor *descriptor;
   uint32 flags;
   Bool contentChanged;
   DiskDataKey *dataKey;
   void *blockListKeys;
};

/* Filled by getInfo, accepted by setInfo as const, and released with freeInfo rather than a bare
   free, since it holds pointers to further data. */
typedef struct DiskLinkInfo {
   char *descriptorPath;
   uint64 capacity;
   /* The unit differs from the link's capacity, which counts sectors: with 512-byte sectors, 2048
      sectors correspond to 1048576 bytes here, so convert before comparing. */
   uint64 allocated;        /* bytes */
   uint32 createType;
   char *parentFileNameHint;
   uint32 cid;
   uint32 parentCid;
   uint32 keyId;
   uint32 extentCount;
   ExtentInfo **extents;
   DiskDataKey *dataKey;    /* a reference */
   Bool dataEncrypted;
   Bool descriptorEncrypted;
   uint32 afterGrainSize;   /* the first extent's word after the grain size */
} DiskLinkInfo;

/* One extent's check result. */
typedef struct DiskLinkCheckNode {
   struct DiskLinkCheckNode *next;
   /* Kept beside the result because freeCheckResult gets just the list, with no link or extent
      from which to find the matching extent operations. */
   const DiskExtentOps *ops;
   DiskLibCheckResult *result;
} DiskLinkCheckNode;

/* open, the three create calls, freeInfo and freeCheckResult take no link, so DiskLink_Ops cannot
   find the table for them; the caller has to name or remember one. */
typedef struct DiskLinkOps {
   const char *name;
   DiskLibError (*open)(const char *path, uint32 flags, uint32 privSize,
                        const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
                        DiskLink **link);                              /* 1 */
   DiskLibError (*close)(DiskLink *link);                              /* 2 */
   DiskLibError (*upHook)(DiskLink *link, DiskChain *chain,
                          DiskExtent *extent, IOVector *iov,
                          DiskLibIOCompletion *rec, void *tag,
                          uint32 rangeKind);                           /* 3 */
   DiskLibError (*rwv)(DiskLink *link, DiskChain *chain, IOVector *iov,
                       DiskLibIOCompletion *rec, void *tag,
                       Bool updateCid);                                /* 4 */
   /* Unlike rwv it receives no chain, tag or updateCid, so a caller that needs the content ID
      updated cannot ask for it here. */
   DiskLibError (*directRWv)(DiskLink *link, IOVector *iov,
                             DiskLibIOCompletion *rec);                /* 5 */
   DiskLibError (*createCheck)(const DiskLibCreateParam *p);          /* 6 */
   DiskLibError (*createSpace)(const DiskLibCreateParam *p,
                               DiskLibFileList *files,
                               Bool *canProceed);                      /* 7 */
   DiskLibError (*create)(const DiskLibCreateParam *p,
                          DiskLibProgressFunc func, void *data);       /* 8 */
   DiskLibError (*grow)(DiskLink *link,
                        const DiskLibExtentCreateParam *extents,
                        uint32 count, uint32 adapterType, Bool inPlace,
                        DiskLibProgressFunc func, void *data);         /* 9 */
   void (*logName)(DiskLink *link);                                    /* 10 */
   /* Both arguments have the same type, so swapping them compiles silently and asks the reverse
      question. */
   Bool (*isParent)(DiskLink *parent, DiskLink *child);                /* 11 */
   DiskLibError (*getInfo)(DiskLink *link, DiskLinkInfo **info);       /* 12 */
   DiskLibError (*setInfo)(DiskLink *link, const DiskLinkInfo *info);  /* 13 */
   void (*freeInfo)(DiskLinkInfo *info);                               /* 14 */
   DiskLibError (*dbGet)(DiskLink *link, const char *key,
                         char **value);                                /* 15 */
   DiskLibError (*dbSet)(DiskLink *link, const char *key,
                         const char *value);                           /* 16 */
   DiskLibError (*getFragmentation)(DiskLink *link, uint32 *fragmented,
                                    uint32 *allocated);               /* 17 */
   DiskLibError (*defragment)(DiskLink *link, DiskLibProgress *progress,
                              DiskLibCompletionCB cb, void *data);     /* 18 */
   /* Two callbacks, each with its own context: funcData goes with func, data with cb. Both are
      void pointers, so the compiler will not catch a swap. */
   DiskLibError (*shrink)(DiskLink *link, DiskLibProgressFunc func,
                          void *funcData, DiskLibCompletionCB cb,
                          void *data, uint32 option);                  /* 19 */
   DiskLibError (*rekey)(DiskLink *link, DiskDataKeyRing *ring,
                         const KeySafeUserRing *userRing);             /* 20 */
   /* Takes the user ring alone, whereas rekey also takes a data key ring. */
   DiskLibError (*reencryptDescriptor)(DiskLink *link,
                                       const KeySafeUserRing *ring);   /* 21 */
   Bool (*shrinkableSectors)(Bool flag, DiskLink *link,
                             uint64 *sectors);                         /* 22 */
   DiskLibError (*dbGetKeys)(DiskLink *link, char ***keys);            /* 23 */
   /* The list it hands out is the input of repair, and goes to freeCheckResult afterwards. */
   DiskLibError (*check)(DiskLink *link, Bool option,
                         DiskLinkCheckNode **list);                    /* 24 */
   DiskLibError (*repair)(DiskLink *link, DiskLinkCheckNode *list);    /* 25 */
   void (*freeCheckResult)(DiskLinkCheckNode *list);                   /* 26 */
   Bool (*drain)(DiskLink *link);                                      /* 27 */
   DiskLibError (*setIOMode)(DiskLink *link, uint32 mode);             /* 28 */
   void (*flushPeriodic)(DiskLink *link);                              /* 29 */
   /* Test this pointer before calling, as the block-list table lacks it. One bit covers
      sectorsPerBit sectors: 1000 sectors at 128 per bit take 8 bits, the last partly used. */
   DiskLibError (*spaceUsed)(DiskLink *link, uint32 sectorsPerBit,
                             BitSet *present, uint64 *overhead);       /* 30 */
} DiskLinkOps;

extern const DiskLinkOps diskLinkOps;
/* The table of block-list links: no 30th operation. */
extern const DiskLinkOps diskLinkBlockListOps;

/* The cast is unchecked, so the link must be non-null and its header must already point to a
   DiskLinkOps table; a header of another level would yield wrong function pointers. */
static inline const DiskLinkOps *
DiskLink_Ops(DiskLink *link)
{
   return (const DiskLinkOps *)link->hdr.ops;
}

/* Registers the link's upward hook with the extents (DiskLib_Init). */
void DiskLink_Register(void);

#endif
