/* chain.cpp --
 *    The disk chain: opening a link and its parents, routing ranges a
 *    link does not hold, and the walks over all links (information,
 *    database, attach, combine, clone, defragment, rekey, checks).
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "chain.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

#define CHNPFX "DISKLIB-CHAIN : "

namespace {

const DiskLinkOps *
LOps(DiskLink *link)
{
   return DiskLink_Ops(link);
}


// The node is the link's private area, which is why links are opened with sizeof(DiskChainNode).
// It lives only as long as the link, so next has to be read before the link is closed.
DiskChainNode *
NodeOf(DiskLink *link)
{
   return (DiskChainNode *)link->hdr.priv;
}


/* The link's full path, canonical when the file exists. */
std::string
FullPathOf(const std::string &path)
{
   char *full = File_FullPath(path.c_str());
   std::string s = full != NULL ? full : path;
   free(full);
   return s;
}


/* Where a link's parent hint points: the hint itself when absolute,
 * else next to the link. */
std::string
ParentPath(const std::string &childFull, const char *hint)
{
   if (hint[0] == '/') {
      return hint;
   }
   // "/vms/a/d-1.vmdk" with the hint "d.vmdk" gives "/vms/a/d.vmdk"; a child path without a slash
   // gives "./d.vmdk".
   size_t slash = childFull.rfind('/');
   std::string dir = slash == std::string::npos ? "." : childFull.substr(0, slash);
   return dir + "/" + hint;
}


void
CloseLinks(std::vector<DiskLink *> &links)
{
   // Serves a failed open only, so the results of the closes are dropped in favour of the error
   // that led here.
   for (DiskLink *l : links) {
      (void)LOps(l)->close(l);
   }
   links.clear();
}


/* The base link names no parent. */
Bool
ComputeComplete(DiskLink *base)
{
   DiskLinkInfo *info = NULL;
   // A base whose information cannot be read counts as incomplete, which makes ChainDBSet and a
   // ChainRekey without a key ring refuse with PARTIALCHAIN.
   if (DISKLIB_FAILED(LOps(base)->getInfo(base, &info))) {
      return FALSE;
   }
   Bool complete = info->parentFileNameHint == NULL;
   LOps(base)->freeInfo(info);
   return complete;
}


/*
 * ChainOpen --
 *    Opens fileName's link and, with flag 2, every parent down to the
 *    base. The paths opened are remembered: a hint leading back into the
 *    chain, or a chain deeper than DISKCHAIN_MAX_LINKS, is TOOMANYREDO.
 */
DiskLibError
ChainOpen(const char *fileName, uint32 flags, uint32 privSize,
          const KeySafeUserRing *ring, DiskChain **out)
{
   std::vector<DiskLink *> links;
   std::vector<std::string> paths;
   std::string failed = fileName != NULL ? fileName : "";
   DiskDataKeyRing *keyRing = DiskDataKeyRing_Create();
   DiskLink *link = NULL;
   DiskLibError err;

   *out = NULL;
   err = diskLinkOps.open(fileName, flags, sizeof(DiskChainNode), ring,
                          keyRing, &link);
   if (DISKLIB_FAILED(err)) {
      goto fail;
   }
   links.push_back(link);
   paths.push_back(FullPathOf(fileName));

   // Without the flag the chain has one link, and complete then tells whether that link happens to
   // be a base.
   while ((flags & DISKLIB_FLAG_OPEN_CHAIN) != 0) {
      DiskLink *child = links.back();
      DiskLinkInfo *info = NULL;
      err = LOps(child)->getInfo(child, &info);
      if (DISKLIB_FAILED(err)) {
         failed = paths.back();
         goto fail;
      }
      if (info->parentFileNameHint == NULL) {
         LOps(child)->freeInfo(info);
         break;
      }
      std::string parentPath = ParentPath(paths.back(), info->parentFileNameHint);
      LOps(child)->freeInfo(info);
      std::string parentFull = FullPathOf(parentPath);
      // Full paths are compared, so a loop is found however the hints spell it. A link naming
      // itself is INVALIDDISK, a longer loop TOOMANYREDO.
      if (parentFull == paths.back()) {
         Log(CHNPFX "Disk %s points to itself as parent\n", paths.back().c_str());
         err = DISKLIBERR_INVALIDDISK;
         failed = paths.back();
         goto fail;
      }
      Bool seen = FALSE;
      for (const std::string &p : paths) {
         seen = seen || p == parentFull;
      }
      if (seen || links.size() >= DISKCHAIN_MAX_LINKS) {
         Log(CHNPFX "\"%s\": parent \"%s\" %s.\n", fileName, parentPath.c_str(),
             seen ? "is already in the chain" : "is too deep in the chain");
         err = DISKLIBERR_TOOMANYREDO;
         failed = parentPath;
         goto fail;
      }
      DiskLink *parent = NULL;
      // Parents are opened read only whatever the caller asked for the top. CombineRange and
      // DefragNext go by that flag in the link.
      err = diskLinkOps.open(parentPath.c_str(), flags | DISKLIB_FLAG_READ_ONLY,
                             sizeof(DiskChainNode), ring, keyRing, &parent);
      if (DISKLIB_FAILED(err)) {
         // NEEDKEY is passed on, so the caller can tell a missing key from other trouble; any
         // other error becomes OPENPARENT, and its own text appears only in the log.
         if (DISKLIB_ERROR_KIND(err) != DISKLIBERR_NEEDKEY) {
            Log("DISKLIB-CHAIN :\"%s\": Failed to open parent \"%s\": %s.\n", fileName,
                parentPath.c_str(), DiskLib_ErrorText(err));
            err = DISKLIBERR_OPENPARENT;
         }
         failed = parentPath;
         goto fail;
      }
      links.push_back(parent);
      paths.push_back(parentFull);
      if (!LOps(parent)->isParent(parent, child)) {
         err = DISKLIBERR_CID_MISMATCH;
         failed = parentPath;
         goto fail;
      }
   }

   {
      // The block keeps these variables out of the scope of the fail label, because C++ does not
      // let a goto jump past an initialization into the same scope.
      DiskChain *chain = (DiskChain *)calloc(1, sizeof *chain);
      if (chain == NULL) {
         PANIC_MEM_FAILURE();
      }
      chain->h.hdr.level = DISKOBJ_CHAIN;
      chain->h.hdr.size = sizeof *chain;
      chain->h.hdr.ops = &diskChainOps;
      // The first word of the private area takes the chain's address, so the area holds at least a
      // pointer even for a smaller privSize.
      chain->h.hdr.priv = calloc(1, privSize >= sizeof(void *) ? privSize
                                                               : sizeof(void *));
      if (chain->h.hdr.priv == NULL) {
         PANIC_MEM_FAILURE();
      }
      *(DiskChain **)chain->h.hdr.priv = chain;
      chain->fileName = Util_StrdupOrPanic(-1, fileName, __FILE__, __LINE__);
      DiskChainNode *below = NULL;
      // Runs from the base up, so that the node below is known when a link's next is set. Of links
      // [top, mid, base], base gets NULL, mid gets base, top gets mid, and below ends as the top.
      for (size_t i = links.size(); i-- > 0;) {
         DiskChainNode *node = NodeOf(links[i]);
         node->link = links[i];
         node->next = below;
         below = node;
      }
      chain->top = below;
      chain->numLinks = (uint32)links.size();
      chain->capacity = links[0]->capacity;
      chain->complete = ComputeComplete(links.back());
      DiskDataKeyRing_Destroy(keyRing);
      *out = chain;
      return DISKLIBERR_SUCCESS;
   }

fail:
   Log(CHNPFX "\"%s\" : failed to open (%s).\n", failed.c_str(),
       DiskLib_ErrorText(err));
   CloseLinks(links);
   DiskDataKeyRing_Destroy(keyRing);
   return err;
}


DiskLibError
ChainClose(DiskChain *chain)
{
   DiskLibError last = DISKLIBERR_SUCCESS;
   DiskChainNode *node = chain->top;

   while (node != NULL) {
      DiskChainNode *next = node->next;
      DiskLink *link = node->link;
      DiskLibError err = LOps(link)->close(link);
      if (DISKLIB_FAILED(err)) {
         // Closing goes on after a failure, as the other links and the chain are to be freed in
         // any case; the last failure is the one returned.
         last = err;
      }
      node = next;
   }
   free(chain->fileName);
   free(chain->h.hdr.priv);
   free(chain);
   return last;
}


DiskLibError
ChainRWv(DiskChain *chain, IOVector *iov, DiskLibIOCompletion *rec)
{
   DiskLink *top = chain->top->link;
   // The transfer enters at the top with no tag, so a range that a link hands back through
   // ChainRangeIO gets the default handling.
   return LOps(top)->rwv(top, chain, iov, rec, NULL, TRUE);
}


Bool
IsMarker(const IOVector *iov)
{
   // The marker stands for a range without a buffer: numBytes gives the real length while its one
   // entry is empty. Code that handles a range has to test for it before touching iov_base.
   return iov->numEntries == 1 &&
          iov->entries[0].iov_base == IOVECTOR_PLACEHOLDER_BASE &&
          iov->entries[0].iov_len == 0;
}


/* Writes the range as explicit zeros from the library's zero area. */
DiskLibError
WriteZeros(DiskLink *link, const IOVector *iov, DiskLibIOCompletion *rec)
{
   uint64 bytes = iov->numBytes;
   // Rounds up, and the first entry takes the odd part. With a zero area of 4096 bytes, 10000
   // bytes need 3 entries: 9999 % 4096 + 1 = 1808, then 4096 twice. For 8192 bytes the first entry
   // comes to 4096 and not 0.
   uint32 n = (uint32)((bytes + DISKLIB_ZERO_AREA_SIZE - 1) /
                       DISKLIB_ZERO_AREA_SIZE);
   IOVector *z = IOVector_Alloc(n);

   z->read = FALSE;
   z->startSector = iov->startSector;
   z->numSectors = iov->numSectors;
   z->numBytes = bytes;
   for (uint32 i = 0; i < n; i++) {
      z->entries[i].iov_base = (void *)DiskLib_ZeroArea();
      z->entries[i].iov_len = i == 0 ? (size_t)((bytes - 1) % DISKLIB_ZERO_AREA_SIZE) + 1
                                     : DISKLIB_ZERO_AREA_SIZE;
   }
   DiskLibError err = LOps(link)->directRWv(link, z, rec);
   IOVector_Free(z);
   return err;
}


DiskLibError
Complete(DiskLibIOCompletion *rec, const IOVector *iov, DiskLibError result)
{
   IOCompletion_Finish(rec, iov->numBytes, result);
   return DISKLIBERR_ASYNC;
}


/* The default handling of a range link hands up; tag goes on with a
 * parent's read. */
DiskLibError
DefaultRange(DiskChain *chain, DiskLink *link, IOVector *iov,
             DiskLibIOCompletion *rec, uint32 kind, void *tag)
{
   DiskChainNode *below = NodeOf(link)->next;

   if (iov->read) {
      if (kind == DISKLIB_RANGE_HELD) {
         return LOps(link)->directRWv(link, iov, rec);
      }
      if (kind == DISKLIB_RANGE_ABSENT && below != NULL) {
         // Goes down one link only; that link hands its own missing ranges up again, with the same
         // tag, until one holds the range or the base is reached.
         return LOps(below->link)->rwv(below->link, chain, iov, rec, tag, FALSE);
      }
      if (!IsMarker(iov)) {
         for (uint32 i = 0; i < iov->numEntries; i++) {
            memset(iov->entries[i].iov_base, 0, iov->entries[i].iov_len);
         }
      }
      return Complete(rec, iov, DISKLIBERR_SUCCESS);
   }
   Bool marker = IsMarker(iov);
   if (!marker && (kind == DISKLIB_RANGE_HELD || !IOVector_IsZero(iov))) {
      return LOps(link)->directRWv(link, iov, rec);
   }
   /* The marker is never read from: held ranges get zeros written. */
   if (kind == DISKLIB_RANGE_HELD ||
       (kind == DISKLIB_RANGE_ABSENT && below != NULL)) {
      // A link that lacks the range but has a parent needs the zeros stored, or the parent's old
      // data would show through.
      return WriteZeros(link, iov, rec);
   }
   // The range already reads as zero (marked zero, or absent at the base), so a zero write has
   // nothing to store.
   return Complete(rec, iov, DISKLIBERR_SUCCESS);
}


DiskLibError
ChainRangeIO(DiskChain *chain, DiskLink *link, IOVector *iov,
             DiskLibIOCompletion *rec, uint32 kind, void *tag)
{
   // The tag is the address of an override, which a Walk has as its first member; its handler gets
   // the range in place of DefaultRange.
   if (tag != NULL) {
      DiskChainRangeOverride *ov = (DiskChainRangeOverride *)tag;
      return ov->fn(ov, chain, link, iov, rec, kind);
   }
   return DefaultRange(chain, link, iov, rec, kind, NULL);
}


DiskLibError
ChainCreateCheck(const DiskLibCreateParam *p)
{
   return diskLinkOps.createCheck(p);
}


DiskLibError
ChainCreateSpace(const DiskLibCreateParam *p, DiskLibFileList *files,
                 Bool *canProceed)
{
   return diskLinkOps.createSpace(p, files, canProceed);
}


DiskLibError
ChainCreate(const DiskLibCreateParam *p, DiskLibProgressFunc func, void *data)
{
   return diskLinkOps.create(p, func, data);
}


DiskLibError
ChainGrow(DiskChain *chain, const DiskLibExtentCreateParam *extents,
          uint32 count, uint32 adapterType, Bool inPlace,
          DiskLibProgressFunc func, void *data)
{
   DiskLink *top = chain->top->link;
   DiskLibError err = LOps(top)->grow(top, extents, count, adapterType,
                                      inPlace, func, data);
   // The link holds the new size; without this copy later walks would stop at the old one.
   if (DISKLIB_SUCCEEDED(err)) {
      chain->capacity = top->capacity;
   }
   return err;
}


DiskChainNode *
BaseNode(DiskChain *chain)
{
   DiskChainNode *n = chain->top;
   while (n->next != NULL) {
      n = n->next;
   }
   return n;
}


DiskLibError
ChainAttach(DiskChain *parent, DiskChain *child)
{
   DiskChainNode *base = BaseNode(child);
   DiskLink *p = parent->top->link;

   // The top of parent must be the parent of child's lowest link. On a mismatch both chains stay
   // as they were.
   if (!LOps(p)->isParent(p, base->link)) {
      Log(CHNPFX "failed to attach \n");
      return DISKLIBERR_CID_MISMATCH;
   }
   // From here the parent's nodes and links belong to child; only the shell of parent is freed,
   // and the caller must not use or close it again. Chains of 2 and 3 links give numLinks 5.
   base->next = parent->top;
   child->numLinks += parent->numLinks;
   child->complete = parent->complete;
   free(parent->fileName);
   free(parent->h.hdr.priv);
   free(parent);
   return DISKLIBERR_SUCCESS;
}


DiskLink *
LinkAt(DiskChain *chain, uint32 index)
{
   DiskChainNode *n = chain->top;
   while (n != NULL && index-- > 0) {
      n = n->next;
   }
   return n != NULL ? n->link : NULL;
}


/* ---- Walks over the allocation ---- */

struct SyncWait {
   bool done = false;
   DiskLibError result = DISKLIBERR_SUCCESS;
};


void
SyncDone(void *data, DiskLibError result)
{
   SyncWait *w = (SyncWait *)data;
   w->done = true;
   w->result = result;
}


DiskLibError ChainDrain(DiskChain *chain);


/* Runs one transfer of bytes to its end, driving both chains' I/O. */
template <typename Issue>
DiskLibError
RunSync(DiskChain *a, DiskChain *b, uint64 bytes, Issue issue)
{
   // Makes an asynchronous transfer synchronous. issue may return ASYNC (the result comes through
   // SyncDone), a success without having completed rec (finished here with the bytes left), or a
   // failure, which is returned at once.
   SyncWait w;
   DiskLibIOCompletion rec;

   DiskLibCompletion_Init(&rec, bytes, SyncDone, &w, FALSE);
   DiskLibError r = issue(&rec);
   if (r != DISKLIBERR_ASYNC && !w.done) {
      if (DISKLIB_SUCCEEDED(r)) {
         IOCompletion_Finish(&rec, rec.bytesLeft, r);
      } else {
         return r;
      }
   }
   // Either chain may hold the work that the transfer waits for, as in a clone that reads from one
   // and writes to the other, so both are driven in each round.
   while (!w.done) {
      ChainDrain(a);
      if (b != NULL) {
         ChainDrain(b);
      }
   }
   return w.result;
}


// State of one pass over a disk's allocation, handed from range to range as the tag. Combine sets
// dest and leaves destChain NULL; clone does the reverse. It can lie on the caller's stack,
// because RunWalk waits for the pass to end.
struct Walk {
   DiskChainRangeOverride ov;     /* first: the tag points here */
   DiskChain *chain;
   DiskLink *dest;                /* combine */
   DiskChain *destChain;          /* clone */
   DiskLibProgress progress;
   DiskLibError first;            /* the first failure */
   uint8 *buffer;                 /* one copy chunk */
   uint64 chunk;                  /* sectors */
};


void
WalkFail(Walk *w, DiskLibError err)
{
   if (DISKLIB_SUCCEEDED(w->first)) {
      w->first = err;
   }
}


/* Counts bytes as progress; FALSE (and CANCELLED) once cancelled. */
Bool
WalkProgress(Walk *w, uint64 bytes)
{
   if (!DiskLibProgress_Add(&w->progress, bytes)) {
      WalkFail(w, DISKLIBERR_CANCELLED);
      return FALSE;
   }
   return TRUE;
}


/* Copies sectors [start, start + n) of link in chunks through write. */
template <typename Write>
void
CopyRange(Walk *w, DiskLink *link, uint64 start, uint64 n, Write write)
{
   // Reads and writes each run to their end, so one buffer serves all chunks. With a chunk of 128
   // sectors, 300 sectors go as 128, 128 and 44.
   while (n > 0 && DISKLIB_SUCCEEDED(w->first)) {
      uint64 c = n < w->chunk ? n : w->chunk;
      IOVector v;
      IOVectorEntry e;
      IOVector_InitSingle(&v, &e, start, c, DISKLIB_SECTOR_SIZE, w->buffer, TRUE);
      DiskLibError err = RunSync(w->chain, w->destChain, v.numBytes,
                                 [&](DiskLibIOCompletion *rec) {
                                    return LOps(link)->directRWv(link, &v, rec);
                                 });
      if (DISKLIB_SUCCEEDED(err)) {
         IOVector_InitSingle(&v, &e, start, c, DISKLIB_SECTOR_SIZE, w->buffer,
                             FALSE);
         err = write(&v);
      }
      if (DISKLIB_FAILED(err)) {
         WalkFail(w, err);
         return;
      }
      if (!WalkProgress(w, v.numBytes)) {
         return;
      }
      start += c;
      n -= c;
   }
}


// Called for the ranges that links hand up during a combine. Data held above dest is copied into
// it, zeros above it are written into it, and absent ranges are followed down no farther than the
// link just above dest.
DiskLibError
CombineRange(DiskChainRangeOverride *ov, DiskChain *chain, DiskLink *link,
             IOVector *iov, DiskLibIOCompletion *rec, uint32 kind)
{
   Walk *w = (Walk *)ov;
   DiskChainNode *below = NodeOf(link)->next;

   // After a failure the remaining ranges are only completed, with no work done, so that the byte
   // count of the walk still comes to its end.
   if (DISKLIB_FAILED(w->first)) {
      return Complete(rec, iov, w->first);
   }
   if (kind == DISKLIB_RANGE_HELD && link == w->dest) {
      /* Already where it is going. */
      WalkProgress(w, iov->numBytes);
   } else if (kind == DISKLIB_RANGE_HELD) {
      // Parents opened by ChainOpen carry this flag, so such a destination is refused as soon as
      // data has to move into it.
      if ((w->dest->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
         Log(CHNPFX "destination link is opened read only.\n");
         WalkFail(w, DISKLIBERR_RDONLY);
      } else {
         CopyRange(w, link, iov->startSector, iov->numSectors,
                   [&](IOVector *v) {
                      return RunSync(chain, NULL, v->numBytes,
                                     [&](DiskLibIOCompletion *r) {
                                        return LOps(w->dest)->directRWv(w->dest,
                                                                        v, r);
                                     });
                   });
      }
   } else if (kind == DISKLIB_RANGE_ABSENT && below != NULL &&
              below->link == w->dest) {
      // The last link above dest has nothing here, so what dest shows is already the right content
      // and the walk need not enter it. A range of dest itself comes up only when the combine
      // starts at dest.
      WalkProgress(w, iov->numBytes);
   } else if (kind == DISKLIB_RANGE_ZERO && link != w->dest) {
      /* Zeros above the destination must hide what it holds. */
      IOVector z = *iov;
      z.read = FALSE;
      DiskLibError err = RunSync(chain, NULL, z.numBytes,
                                 [&](DiskLibIOCompletion *r) {
                                    return WriteZeros(w->dest, &z, r);
                                 });
      if (DISKLIB_FAILED(err)) {
         WalkFail(w, err);
      } else {
         WalkProgress(w, iov->numBytes);
      }
   } else if (kind == DISKLIB_RANGE_ABSENT && below != NULL) {
      // The tag goes along, so the ranges of the next link come back to this handler.
      return DefaultRange(chain, link, iov, rec, kind, ov);
   } else {
      WalkProgress(w, iov->numBytes);
   }
   return Complete(rec, iov, w->first);
}


// Serves two chains under one tag: ranges of the source during the walk, and ranges of the
// destination while this function has a marker of zeros written there. The chain argument tells
// them apart.
DiskLibError
CloneRange(DiskChainRangeOverride *ov, DiskChain *chain, DiskLink *link,
           IOVector *iov, DiskLibIOCompletion *rec, uint32 kind)
{
   Walk *w = (Walk *)ov;
   DiskChainNode *below = NodeOf(link)->next;

   if (DISKLIB_FAILED(w->first)) {
      return Complete(rec, iov, w->first);
   }
   if (chain == w->destChain) {
      /* The destination's own ranges under a zero write: only what it
       * holds gets zeros. */
      if (kind == DISKLIB_RANGE_HELD) {
         memset(w->buffer, 0, w->chunk * DISKLIB_SECTOR_SIZE);
         uint64 start = iov->startSector;
         uint64 n = iov->numSectors;
         while (n > 0 && DISKLIB_SUCCEEDED(w->first)) {
            uint64 c = n < w->chunk ? n : w->chunk;
            IOVector v;
            IOVectorEntry e;
            IOVector_InitSingle(&v, &e, start, c, DISKLIB_SECTOR_SIZE,
                                w->buffer, FALSE);
            DiskLibError err = RunSync(chain, NULL, v.numBytes,
                                       [&](DiskLibIOCompletion *r) {
                                          return LOps(link)->directRWv(link, &v, r);
                                       });
            if (DISKLIB_FAILED(err)) {
               WalkFail(w, err);
            }
            start += c;
            n -= c;
         }
      }
      return Complete(rec, iov, w->first);
   }
   if (kind == DISKLIB_RANGE_HELD) {
      CopyRange(w, link, iov->startSector, iov->numSectors, [&](IOVector *v) {
         return RunSync(w->chain, w->destChain, v->numBytes,
                        [&](DiskLibIOCompletion *r) {
                           return ChainRWv(w->destChain, v, r);
                        });
      });
   } else if (kind == DISKLIB_RANGE_ZERO || below == NULL) {
      if (w->destChain->numLinks == 1) {
         // Writes the marker with the walk's tag, so the destination hands its ranges to the
         // branch above: held ones get zeros, the others stay unallocated and already read as
         // zero, there being no parent.
         IOVector *m = IOVector_Alloc(1);
         m->read = FALSE;
         m->startSector = iov->startSector;
         m->numSectors = iov->numSectors;
         m->numBytes = iov->numBytes;
         m->entries[0].iov_base = IOVECTOR_PLACEHOLDER_BASE;
         m->entries[0].iov_len = 0;
         DiskLink *top = w->destChain->top->link;
         DiskLibError err = RunSync(w->chain, w->destChain, m->numBytes,
                                    [&](DiskLibIOCompletion *r) {
                                       return LOps(top)->rwv(top, w->destChain,
                                                             m, r, ov, FALSE);
                                    });
         IOVector_Free(m);
         if (DISKLIB_FAILED(err)) {
            WalkFail(w, err);
         }
      }
      if (DISKLIB_SUCCEEDED(w->first)) {
         WalkProgress(w, iov->numBytes);
      }
   } else {
      return DefaultRange(chain, link, iov, rec, kind, ov);
   }
   return Complete(rec, iov, w->first);
}


/* Reads the marker over the whole capacity from link down with the
 * walk's handler. */
DiskLibError
RunWalk(Walk *w, DiskLink *from)
{
   // The marker spans the disk but has no memory, so the links move no data for it; they cut the
   // range by their allocation and hand the pieces to the handler. numBytes is the full size, so
   // the walk ends when the pieces add up to it.
   IOVector *m = IOVector_Alloc(1);
   m->read = TRUE;
   m->startSector = 0;
   m->numSectors = w->chain->capacity;
   m->numBytes = w->chain->capacity * DISKLIB_SECTOR_SIZE;
   m->entries[0].iov_base = IOVECTOR_PLACEHOLDER_BASE;
   m->entries[0].iov_len = 0;
   w->chunk = DiskLib_GetOptions()->copyChunkSize > 0
                 ? DiskLib_GetOptions()->copyChunkSize : 128;
   void *buf = NULL;
   if (posix_memalign(&buf, 4096, w->chunk * DISKLIB_SECTOR_SIZE) != 0) {
      PANIC_MEM_FAILURE();
   }
   w->buffer = (uint8 *)buf;
   DiskLibError err = RunSync(w->chain, w->destChain, m->numBytes,
                              [&](DiskLibIOCompletion *rec) {
                                 return LOps(from)->rwv(from, w->chain, m, rec,
                                                        &w->ov, FALSE);
                              });
   free(w->buffer);
   IOVector_Free(m);
   if (DISKLIB_FAILED(w->first)) {
      return w->first;
   }
   return err;
}


void
ProgressInit(DiskLibProgress *p, uint64 total, DiskLibProgressFunc func,
             void *data)
{
   // Both total and step are kept at 1 or more: total 5000 gives step 5, total 300 gives 300 /
   // 1000 = 0 and so step 1.
   p->total = total > 0 ? total : 1;
   p->done = 0;
   p->step = p->total / 1000 > 0 ? p->total / 1000 : 1;
   p->func = func;
   p->data = data;
   p->cancelled = FALSE;
}


DiskLibError
Finish(DiskLibError err, DiskLibCompletionCB cb, void *cbData)
{
   // cb runs before this returns, and the result goes only there, so callers must be ready for
   // their callback inside the call.
   if (cb != NULL) {
      cb(cbData, err);
   }
   return DISKLIBERR_ASYNC;
}


DiskLibError
MoveKeysDown(DiskLink *from, DiskLink *to)
{
   // The keys are copied and stay in the upper link as well; a value already in to is overwritten.
   char **keys = NULL;
   DiskLibError err = LOps(from)->dbGetKeys(from, &keys);
   for (uint32 i = 0; DISKLIB_SUCCEEDED(err) && keys != NULL && keys[i] != NULL;
        i++) {
      char *value = NULL;
      err = LOps(from)->dbGet(from, keys[i], &value);
      if (DISKLIB_SUCCEEDED(err) && value != NULL) {
         err = LOps(to)->dbSet(to, keys[i], value);
      }
      free(value);
   }
   for (uint32 i = 0; keys != NULL && keys[i] != NULL; i++) {
      free(keys[i]);
   }
   free(keys);
   return err;
}


DiskLibError
CombineLinks(DiskChain *chain, uint32 first, uint32 count,
             DiskLibProgressFunc func, void *funcData, DiskLibCompletionCB cb,
             void *cbData, Bool keepCid)
{
   // Compares by subtraction, as first + count could wrap. With 3 links, count 2 allows first up
   // to 1; count 3 allows only 0.
   if (count == 0 || chain->numLinks < count ||
       chain->numLinks - count < first) {
      return DISKLIBERR_INVAL;
   }
   DiskLink *top = LinkAt(chain, first);
   DiskLink *dest = LinkAt(chain, first + count - 1);
   // Neighbours are taken from the top down, so a value of an upper link passes through each link
   // and wins over those below. For first 0 and count 3 the pairs are (0, 1) and (1, 2).
   for (uint32 i = first; i + 1 < first + count; i++) {
      DiskLibError err = MoveKeysDown(LinkAt(chain, i), LinkAt(chain, i + 1));
      // Errors up to the getInfo below are returned directly and cb is not called; from then on
      // the result goes through cb.
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   DiskLinkInfo *info = NULL;
   DiskLibError err = LOps(top)->getInfo(top, &info);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // Kept for the end: dest takes over the content id of top, so that a link above the range, made
   // against top, still passes its parent check.
   uint32 cid = info->cid;
   uint32 createType = info->createType;
   LOps(top)->freeInfo(info);
   if (createType == DISK_CREATE_DORREK_SPARSE) {
      return Finish(DISKLIBERR_NOTSUPPORTED, cb, cbData);
   }

   Walk w = {};
   w.ov.fn = CombineRange;
   w.chain = chain;
   w.dest = dest;
   ProgressInit(&w.progress, chain->capacity, func, funcData);
   err = RunWalk(&w, top);
   if (DISKLIB_SUCCEEDED(err) && dest != top && !keepCid) {
      /* The tables the walk held back go out first: the new content id
       * must never name grains its tables do not reach. */
      err = LOps(dest)->setIOMode(dest, 2);
   }
   if (DISKLIB_SUCCEEDED(err) && dest != top && !keepCid) {
      err = LOps(dest)->getInfo(dest, &info);
      if (DISKLIB_SUCCEEDED(err)) {
         info->cid = cid;
         err = LOps(dest)->setInfo(dest, info);
         LOps(dest)->freeInfo(info);
      }
   }
   return Finish(err, cb, cbData);
}


DiskLibError
ChainCombine(DiskChain *chain, uint32 first, uint32 count,
             DiskLibProgressFunc func, void *funcData, DiskLibCompletionCB cb,
             void *cbData)
{
   return CombineLinks(chain, first, count, func, funcData, cb, cbData, FALSE);
}


DiskLibError
ChainClone(DiskChain *chain, DiskChain *dest, DiskLibProgressFunc func,
           void *funcData, DiskLibCompletionCB cb, void *cbData)
{
   Walk w = {};
   w.ov.fn = CloneRange;
   w.chain = chain;
   w.destChain = dest;
   ProgressInit(&w.progress, chain->capacity, func, funcData);
   return Finish(RunWalk(&w, chain->top->link), cb, cbData);
}


/* ---- Information and the database ---- */

DiskLibError
ChainGetInfo(DiskChain *chain, DiskChainInfo **out)
{
   DiskChainInfo *info = (DiskChainInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   info->links = (DiskLinkInfo **)calloc(chain->numLinks, sizeof *info->links);
   if (info->links == NULL) {
      PANIC_MEM_FAILURE();
   }
   *out = NULL;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      DiskLibError err = LOps(n->link)->getInfo(n->link,
                                                &info->links[info->numLinks]);
      if (DISKLIB_FAILED(err)) {
         diskChainOps.freeInfo(info);
         return err;
      }
      // Raised only after a link's information is in, so the freeInfo of a failure touches filled
      // entries alone.
      info->numLinks++;
   }
   *out = info;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ChainSetInfo(DiskChain *chain, DiskChainInfo *info)
{
   // Infos are matched to links by position from the top, and the shorter of the two ends the
   // loop. A failure leaves the links above already changed and the chain's own copies as they
   // were.
   uint32 i = 0;
   for (DiskChainNode *n = chain->top; n != NULL && i < info->numLinks;
        n = n->next, i++) {
      DiskLibError err = LOps(n->link)->setInfo(n->link, info->links[i]);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   // The new information may change the size or the base's parent hint, so both copies in the
   // chain are taken afresh.
   chain->capacity = info->links[0]->capacity;
   chain->complete = ComputeComplete(BaseNode(chain)->link);
   return DISKLIBERR_SUCCESS;
}


void
ChainFreeInfo(DiskChainInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (uint32 i = 0; i < info->numLinks; i++) {
      diskLinkOps.freeInfo(info->links[i]);
   }
   free(info->links);
   free(info);
}


DiskLibError
ChainDBGet(DiskChain *chain, const char *key, char **value,
           Bool requireComplete)
{
   *value = NULL;
   if (requireComplete && !chain->complete) {
      return DISKLIBERR_PARTIALCHAIN;
   }
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      char *v = NULL;
      // The link nearest the top wins. A link whose lookup fails counts as not having the key, and
      // a key found nowhere is success with *value NULL.
      if (DISKLIB_SUCCEEDED(LOps(n->link)->dbGet(n->link, key, &v)) &&
          v != NULL) {
         *value = v;
         break;
      }
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ChainDBSet(DiskChain *chain, const char *key, const char *value)
{
   if (!chain->complete) {
      return DISKLIBERR_PARTIALCHAIN;
   }
   return LOps(chain->top->link)->dbSet(chain->top->link, key, value);
}


DiskLibError
ChainDBGetKeys(DiskChain *chain, char ***out)
{
   std::vector<char *> all;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      char **keys = NULL;
      DiskLibError err = LOps(n->link)->dbGetKeys(n->link, &keys);
      for (uint32 i = 0; keys != NULL && keys[i] != NULL; i++) {
         // The strings change owner, so just the array is freed. A key that several links hold is
         // listed once for each.
         all.push_back(keys[i]);
      }
      free(keys);
      if (DISKLIB_FAILED(err)) {
         for (char *k : all) {
            free(k);
         }
         return err;
      }
   }
   char **keys = (char **)calloc(all.size() + 1, sizeof *keys);
   if (keys == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (size_t i = 0; i < all.size(); i++) {
      keys[i] = all[i];
   }
   *out = keys;
   return DISKLIBERR_SUCCESS;
}


/* ---- Upkeep ---- */

DiskLibError
ChainGetFragmentation(DiskChain *chain, uint32 *percent)
{
   uint64 fragmented = 0;
   uint64 total = 0;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      uint32 f = 0, t = 0;
      DiskLibError err = LOps(n->link)->getFragmentation(n->link, &f, &t);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      // Links weigh in by size: 10 of 100 and 0 of 300 give 1000 / 400 = 2 percent, not the
      // average of 10 and 0.
      fragmented += f;
      total += t;
   }
   *percent = total == 0 ? 0 : (uint32)(fragmented * 100 / total);
   return DISKLIBERR_SUCCESS;
}


struct Defrag {
   DiskChain *chain;
   DiskChainNode *node;     /* NULL before the first link */
   DiskLibProgress progress;
   DiskLibCompletionCB cb;
   void *cbData;
};


// Starts the pass and is also the completion callback of each link, which leads it on to the next
// one. The Defrag lives on the heap between the calls, and the call that ends the pass deletes it.
void
DefragNext(void *data, DiskLibError result)
{
   Defrag *d = (Defrag *)data;
   if (DISKLIB_SUCCEEDED(result)) {
      do {
         d->node = d->node == NULL ? d->chain->top : d->node->next;
      } while (d->node != NULL &&
               (d->node->link->flags &
                (DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY)) != 0);
      if (d->node != NULL) {
         DiskLink *l = d->node->link;
         DiskLibError err = LOps(l)->defragment(l, &d->progress, DefragNext, d);
         // The callback may already have run to the end and deleted d, so nothing of d may be
         // touched here.
         if (err == DISKLIBERR_ASYNC) {
            return;
         }
         result = err;
      }
   }
   // Copied out first, so that d is gone before cb runs, which may start new work on the chain.
   DiskLibCompletionCB cb = d->cb;
   void *cbData = d->cbData;
   delete d;
   if (cb != NULL) {
      cb(cbData, result);
   }
}


DiskLibError
ChainDefragment(DiskChain *chain, DiskLibProgressFunc func, void *funcData,
                DiskLibCompletionCB cb, void *cbData)
{
   uint64 total = 0;
   Bool any = FALSE;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      uint64 s = 0;
      // Sums the work ahead for the progress. When no link answers TRUE the call fails with
      // RDONLY, and cb is not called.
      if (LOps(n->link)->shrinkableSectors(FALSE, n->link, &s)) {
         any = TRUE;
         total += s;
      }
   }
   if (!any) {
      return DISKLIBERR_RDONLY;
   }
   Defrag *d = new Defrag;
   ProgressInit(&d->progress, total, func, funcData);
   d->cb = cb;
   d->cbData = cbData;
   d->chain = chain;
   d->node = NULL;
   DefragNext(d, DISKLIBERR_SUCCESS);
   return DISKLIBERR_ASYNC;
}


DiskLibError
ChainShrink(DiskChain *chain, DiskLibProgressFunc func, void *funcData,
            DiskLibCompletionCB cb, void *cbData, uint32 option)
{
   DiskLink *top = chain->top->link;
   return LOps(top)->shrink(top, func, funcData, cb, cbData, option);
}


DiskLibError
ChainRekey(DiskChain *chain, DiskDataKeyRing *keyRing,
           const KeySafeUserRing *userRing)
{
   // Only the top is rekeyed. Without a ring from the caller one is built of the data keys of the
   // parents, which needs a complete chain; otherwise built stays NULL, so a caller's ring is
   // never destroyed here.
   DiskDataKeyRing *built = NULL;

   if (keyRing == NULL) {
      if (!chain->complete) {
         return DISKLIBERR_PARTIALCHAIN;
      }
      built = DiskDataKeyRing_Create();
      for (DiskChainNode *n = chain->top->next; n != NULL; n = n->next) {
         DiskLinkInfo *info = NULL;
         if (DISKLIB_FAILED(LOps(n->link)->getInfo(n->link, &info))) {
            NOT_REACHED();
         }
         Bool missing = info->dataEncrypted && info->dataKey == NULL;
         if (info->dataKey != NULL) {
            DiskDataKeyRing_Add(built, info->keyId, info->dataKey);
         }
         LOps(n->link)->freeInfo(info);
         if (missing) {
            DiskDataKeyRing_Destroy(built);
            return DISKLIBERR_NOIO;
         }
      }
      keyRing = built;
   }
   DiskLink *top = chain->top->link;
   DiskLibError err = LOps(top)->rekey(top, keyRing, userRing);
   DiskDataKeyRing_Destroy(built);
   return err;
}


DiskLibError
ChainReencryptDescriptor(DiskChain *chain, const KeySafeUserRing *ring)
{
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      DiskLibError err = LOps(n->link)->reencryptDescriptor(n->link, ring);
      if (DISKLIB_FAILED(err)) {
         Log(CHNPFX "DiskChainReencryptDescriptor: link ReencryptDescriptor "
             "failed\n");
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}


void
ChainFreeCheckResult(DiskChainCheckResult *result)
{
   while (result != NULL) {
      DiskChainCheckResult *next = result->next;
      // The list is freed by the link's own operations, so results must be freed before the chain
      // is closed.
      LOps(result->link)->freeCheckResult(result->list);
      free(result);
      result = next;
   }
}


DiskLibError
ChainCheck(DiskChain *chain, Bool summary, DiskChainCheckResult **out)
{
   DiskChainCheckResult *head = NULL;
   DiskChainCheckResult **tail = &head;

   *out = NULL;
   uint32 depth = 0;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next, depth++) {
      DiskLinkCheckNode *list = NULL;
      DiskLibError err = LOps(n->link)->check(n->link, summary, &list);
      // Kept before err is looked at, so that the findings of a failing link are freed with the
      // others.
      if (list != NULL) {
         DiskChainCheckResult *r = (DiskChainCheckResult *)calloc(1, sizeof *r);
         if (r == NULL) {
            PANIC_MEM_FAILURE();
         }
         r->link = n->link;
         r->list = list;
         // depth counts links, not results: findings in the third link alone give one result with
         // depth 2.
         r->depth = depth;
         *tail = r;
         tail = &r->next;
      }
      if (DISKLIB_FAILED(err)) {
         ChainFreeCheckResult(head);
         return err;
      }
   }
   *out = head;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ChainRepair(DiskChain *, DiskChainCheckResult *result)
{
   for (DiskChainCheckResult *r = result; r != NULL; r = r->next) {
      DiskLibError err = LOps(r->link)->repair(r->link, r->list);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ChainDrain(DiskChain *chain)
{
   Bool any;
   // Work finished on one link can start work on another, so a new round follows until no link had
   // any.
   do {
      any = FALSE;
      for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
         if (LOps(n->link)->drain(n->link)) {
            any = TRUE;
         }
      }
   } while (any);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
ChainSetIOMode(DiskChain *chain, uint32 mode)
{
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      DiskLibError err = LOps(n->link)->setIOMode(n->link, mode);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}


void
ChainFlushPeriodic(DiskChain *chain)
{
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next) {
      LOps(n->link)->flushPeriodic(n->link);
   }
}


DiskLibError
ChainGetAllocatedGrains(DiskChain *chain, uint32 first, uint32 count,
                        uint32 grainSize, BitSet *present, uint64 *overhead)
{
   uint32 i = 0;
   *overhead = 0;
   for (DiskChainNode *n = chain->top; n != NULL; n = n->next, i++) {
      // i - first cannot wrap once i < first is ruled out, and the test avoids first + count.
      // first 1 and count 2 select links 1 and 2.
      if (i < first || i - first >= count) {
         continue;
      }
      uint64 o = 0;
      DiskLibError err = LOps(n->link)->spaceUsed(n->link, grainSize, present, &o);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      // The largest overhead counts, not the sum: 10, 40 and 20 give 40.
      if (o > *overhead) {
         *overhead = o;
      }
   }
   return DISKLIBERR_SUCCESS;
}

} // namespace


const DiskChainOps diskChainOps = {
   "chain",
   ChainOpen, ChainClose, ChainRWv, ChainRangeIO, ChainCreateCheck,
   ChainCreateSpace, ChainCreate, ChainGrow, ChainAttach, ChainCombine,
   ChainClone, ChainGetInfo, ChainSetInfo, ChainFreeInfo, ChainDBGet,
   ChainDBSet, ChainGetFragmentation, ChainDefragment, ChainShrink,
   ChainRekey, ChainReencryptDescriptor, ChainDBGetKeys, ChainCheck,
   ChainRepair, ChainFreeCheckResult, ChainDrain, ChainSetIOMode,
   ChainFlushPeriodic, ChainGetAllocatedGrains,
};


DiskLibError
DiskChainCombineKeepCid(DiskChain *chain, uint32 first, uint32 count,
                        DiskLibProgressFunc func, void *funcData,
                        DiskLibCompletionCB cb, void *cbData)
{
   // With keepCid dest keeps its own content id, and the mode change that goes before the new id
   // is left out too.
   return CombineLinks(chain, first, count, func, funcData, cb, cbData, TRUE);
}
