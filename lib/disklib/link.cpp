/* link.cpp --
 *    The link: opens a descriptor and its extents, splits I/O over them,
 *    guards access, gives the disk a new content id on its first write,
 *    answers the database calls, creates and grows disks, and walks its
 *    extents for the chain's maintenance operations.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blockListExtent.h"
#include "file.h"
#include "link.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Forms the layer between a disk chain and the extents that store its sectors. LinkOpen builds a
// DiskLink from a descriptor, lays the extents end to end and selects an operation table. LinkRWv
// checks a request, stores a new content id ahead of the first write and routes the pieces to the
// extents, which call back through LinkUpRange; LinkDirectRWv then moves data without repeating
// those checks. Creation, growth and maintenance walk the same extent list. Descriptor changes
// made here set rewriteNeeded and are stored by DescriptorWrite.
#define LNKPFX "DISKLIB-LINK  : "

namespace {

// Value of parentCid in a link that has no parent.
const uint32 kRootParentCid = 0xFFFFFFFF;
// Number of vector entries IOVectorWork keeps inside itself, and so on the stack of
// ForEachExtentPiece.
const uint32 kInlineEntries = 128;

const DiskExtentOps *
Ops(DiskExtent *e)
{
   return (const DiskExtentOps *)e->hdr.ops;
}


DiskExtent *
Next(DiskExtent *e)
{
   return DiskExtent_Priv(e)->next;
}


// NULL stays NULL, and running out of memory panics, so callers need no check. The copy is
// released with free.
char *
Dup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *d = strdup(s);
   if (d == NULL) {
      PANIC_MEM_FAILURE();
   }
   return d;
}


// lstat does not follow symbolic links, so a link is not regular here and RemoveCreated leaves it
// alone.
Bool
IsRegularFile(const char *path)
{
   struct stat st;
   return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}


// Because lstat looks at the name itself, a symbolic link whose target is missing still counts as
// existing.
Bool
Exists(const char *path)
{
   struct stat st;
   return lstat(path, &st) == 0;
}


// Without a callback there is no progress object; callers pass the NULL on, and freeing it does
// nothing.
DiskLibProgress *
NewProgress(uint64 total, DiskLibProgressFunc func, void *data)
{
   if (func == NULL) {
      return NULL;
   }
   DiskLibProgress *p = (DiskLibProgress *)calloc(1, sizeof *p);
   if (p == NULL) {
      PANIC_MEM_FAILURE();
   }
   // Both values are kept at 1 or more. A total of 5000 gives a step of 5, while a total of 300
   // would give 0 and is raised to 1.
   p->total = total > 0 ? total : 1;
   p->step = p->total / 1000 > 0 ? p->total / 1000 : 1;
   p->func = func;
   p->data = data;
   return p;
}


/* TRUE when a create must find no file at this extent's name. */
Bool
MustBeNew(const DiskLibExtentCreateParam *x)
{
   // LinkCreate and LinkGrow use this answer to refuse existing names, and RemoveCreated uses it
   // to choose what to delete. The two uses must agree, or a file that was there before could be
   // deleted.
   switch (x->type) {
   case DISKEXT_FLAT:
      return x->create;
   case DISKEXT_ZERO:
      return FALSE;
   case DISKEXT_DORREK:
   case DISKEXT_DORREKSPARSE:
      return !x->allocate;
   default:
      return TRUE;
   }
}


/* Deletes the regular files among the first count extents. */
void
RemoveCreated(const DiskLibExtentCreateParam *x, uint32 count, Bool logFailure)
{
   for (uint32 i = 0; i < count; i++) {
      // The order matters: unlink runs for each file that qualifies, and logFailure only decides
      // whether a failure is logged.
      if (MustBeNew(&x[i]) && IsRegularFile(x[i].backingFile) &&
          unlink(x[i].backingFile) != 0 && logFailure) {
         Log("Failed to unlink '%s': (%d)\n", x[i].backingFile, errno);
      }
   }
}


/* ---- Slots ---- */

DiskLibError LinkOpen(const char *path, uint32 flags, uint32 privSize,
                      const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
                      DiskLink **out);


DiskLibError
LinkClose(DiskLink *link)
{
   DiskLibError err = DISKLIBERR_SUCCESS;

   // Pending descriptor changes are stored while the extents are still open, because
   // DescriptorWrite is given the list.
   if ((link->flags & DISKLIB_FLAG_READ_ONLY) == 0) {
      err = DescriptorWrite(link->descriptor, link->extents);
   }
   // Runs even if the descriptor could not be written, so the files are closed either way. An
   // error from closing replaces the one from writing.
   DiskLibError closeErr = DescriptorCloseExtents(link->extents);
   if (DISKLIB_FAILED(closeErr)) {
      err = closeErr;
   }
   DiskDataKey_Release(link->dataKey);
   DescriptorFree(link->descriptor);
   // The private area of the upper layer is part of this allocation and goes with it.
   free(link);
   return err;
}


/* The extent holding link sector s, or NULL. */
DiskExtent *
ExtentAt(DiskLink *link, uint64 s)
{
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      DiskExtentPriv *p = DiskExtent_Priv(e);
      // Subtracting only after the first test avoids unsigned wrap, and comparing the offset
      // avoids adding start and length. With extents of 100 and 200 sectors, sector 100 fails 100
      // < 100 in the first and is offset 0 of the second.
      if (s >= p->firstSector && s - p->firstSector < p->length) {
         return e;
      }
   }
   return NULL;
}


/* The hook extents call, iov already in the link's sectors. */
DiskLibError
LinkUpRange(DiskLink *link, DiskChain *chain, IOVector *iov,
            DiskLibIOCompletion *rec, void *tag, uint32 rangeKind)
{
   return DiskChain_Ops(chain)->rangeIO(chain, link, iov, rec, rangeKind, tag);
}


// The operation-table form of the hook, taking the extent explicitly; it only reorders the
// arguments.
DiskLibError
LinkUpHook(DiskLink *link, DiskChain *chain, DiskExtent *extent,
           IOVector *iov, DiskLibIOCompletion *rec, void *tag,
           uint32 rangeKind)
{
   return DiskExtent_UpHook(link, chain, extent, iov, rec, tag, rangeKind);
}


/*
 * ForEachExtentPiece --
 *    Cuts iov where the extents it covers end and hands each piece, in
 *    the extent's own sectors, to issue; a piece refused at once is
 *    reported through rec, as are sectors no extent holds.
 */
template <typename Issue>
void __attribute__((noinline))
ForEachExtentPiece(DiskLink *link, const IOVector *iov,
                   DiskLibIOCompletion *rec, Issue issue)
{
   // The cutting happens on this working copy, so the caller's vector is not changed.
   IOVectorWork<kInlineEntries> work(iov);
   IOVector &req = work.v;
   // One pass is enough because LinkOpen numbers the extents in list order without gaps: what is
   // left after a cut starts in the next extent.
   for (DiskExtent *e = link->extents; e != NULL && req.numSectors > 0;
        e = Next(e)) {
      DiskExtentPriv *p = DiskExtent_Priv(e);
      if (req.startSector < p->firstSector ||
          req.startSector - p->firstSector >= p->length) {
         continue;
      }
      // With extents of 100 and 200 sectors, a request for 30 at sector 90 gives a piece of 10
      // from the first extent; the remaining 20 start at sector 0 of the second.
      uint64 n = p->firstSector + p->length - req.startSector;
      if (n > req.numSectors) {
         n = req.numSectors;
      }
      if (n == req.numSectors) {
         /* The rest lies in this extent: it goes as it is. */
         req.startSector -= p->firstSector;
         DiskLibError r = issue(e, &req);
         if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
            IOCompletion_Finish(rec, req.numBytes, r);
         }
         // Marks the request as used up, so the out-of-range report below is not made for it as
         // well.
         req.numSectors = 0;
         break;
      }
      // Cut takes the first n sectors off req, leaving its start at the next extent. Only the
      // piece is rebased to extent sectors; req stays in link sectors.
      IOVector *piece = work.Cut(n);
      piece->startSector -= p->firstSector;
      DiskLibError r = issue(e, piece);
      if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
         IOCompletion_Finish(rec, piece->numBytes, r);
      }
      // The piece is freed as soon as issue returns, even if the transfer is still running, so an
      // extent must duplicate whatever it needs later, as FlatRWv does.
      IOVector_Free(piece);
   }
   if (req.numSectors > 0) {
      // Sectors past the last extent are reported too; otherwise the record would wait for bytes
      // nobody delivers.
      IOCompletion_Finish(rec, req.numBytes, DISKLIBERR_OUTOFRANGE);
   }
}


/* Sectors past the extent's end belong to the next one. */
DiskLibError __attribute__((noinline))
DirectPieces(DiskLink *link, IOVector *iov, DiskLibIOCompletion *rec)
{
   // Being out of line, this keeps the large inline entry array of IOVectorWork out of
   // LinkDirectRWv's frame.
   ForEachExtentPiece(link, iov, rec, [&](DiskExtent *x, IOVector *piece) {
      return Ops(x)->rwv(x, link, piece, rec);
   });
   return DISKLIBERR_ASYNC;
}


/* A range inside one extent goes on as a tail call: no frame stays under
 * the transfer. */
DiskLibError
LinkDirectRWv(DiskLink *link, IOVector *iov, DiskLibIOCompletion *rec)
{
   DiskExtent *e = ExtentAt(link, iov->startSector);
   if (e == NULL) {
      // Returned to the caller directly; the record is not touched on this path.
      return DISKLIBERR_OUTOFRANGE;
   }
   DiskExtentPriv *p = DiskExtent_Priv(e);
   if (iov->numSectors <= p->firstSector + p->length - iov->startSector) {
      // Rebases the caller's vector in place, so its start sector is no longer a link sector after
      // this call.
      iov->startSector -= p->firstSector;
      return Ops(e)->rwv(e, link, iov, rec);
   }
   return DirectPieces(link, iov, rec);
}


/* Every extent the sectors [start, start + n) touch allows the access. */
Bool
AccessAllowed(DiskLink *link, uint64 start, uint64 n, Bool write)
{
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      DiskExtentPriv *p = DiskExtent_Priv(e);
      // Skips extents outside the half-open range. For 30 sectors at 90, an extent covering 100 to
      // 299 is examined, since 100 < 120 and 300 > 90.
      if (p->firstSector >= start + n || p->firstSector + p->length <= start) {
         continue;
      }
      // NOACCESS blocks reads as well, RDONLY only writes. One forbidding extent refuses the whole
      // request, before any part of it is issued.
      if (p->access == DISKEXT_ACCESS_NOACCESS ||
          (write && p->access == DISKEXT_ACCESS_RDONLY)) {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * LinkRWv --
 *    Hands the request on to the extents it covers, each piece in the
 *    extent's own sectors. Errors go through rec; always ASYNC.
 */
DiskLibError
LinkRWv(DiskLink *link, DiskChain *chain, IOVector *iov,
        DiskLibIOCompletion *rec, void *tag, Bool updateCid)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   Bool write = !iov->read;

   // The tests run from general to specific, and the first that fails decides the error. Nothing
   // has been issued at this point, so the whole request can still be refused.
   if ((link->flags & DISKLIB_FLAG_INFO_ONLY) != 0) {
      err = DISKLIBERR_NOIO;
   } else if (write && (link->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
      err = DISKLIBERR_RDONLY;
   } else if (iov->startSector >= link->capacity ||
              iov->numSectors > link->capacity ||
              iov->startSector + iov->numSectors > link->capacity) {
      // Start and length are each held against the capacity before their sum is, so huge values
      // are refused without relying on a sum that could wrap.
      err = DISKLIBERR_OUTOFRANGE;
   }
   // Done once per open link: contentChanged is set after the id is stored, and later writes skip
   // this step. Callers passing updateCid as FALSE leave the id as it is.
   if (DISKLIB_SUCCEEDED(err) && write && updateCid && !link->contentChanged) {
      /* A child must see that its parent changed: no data is written
       * before the new id is stored. */
      DiskDescriptor *d = link->descriptor;
      uint32 oldCid = d->cid;
      d->cid = DiskLib_GenerateContentId();
      d->rewriteNeeded = TRUE;
      err = DescriptorWrite(d, link->extents);
      if (DISKLIB_FAILED(err)) {
         // Puts the old id back so that memory matches the stored descriptor. contentChanged stays
         // unset, so the next write tries again.
         d->cid = oldCid;
         d->rewriteNeeded = FALSE;
      } else {
         link->contentChanged = TRUE;
      }
   }
   if (DISKLIB_SUCCEEDED(err) && !DiskLib_GetOptions()->ignorePermissions &&
       !AccessAllowed(link, iov->startSector, iov->numSectors, write)) {
      err = DISKLIBERR_PERMISSIONS;
   }
   if (DISKLIB_FAILED(err)) {
      Log(LNKPFX "RWv failed : %s (%d).\n", DiskLib_ErrorText(err), (int)err);
      // Finishes no more bytes than the record still waits for, even when the refused request is
      // longer than that.
      IOCompletion_Finish(rec, rec->bytesLeft < iov->numBytes
                                       ? rec->bytesLeft : iov->numBytes, err);
      return DISKLIBERR_ASYNC;
   }
   // No extent would report anything for an empty request, so the record is finished here with 0
   // bytes.
   if (iov->numSectors == 0) {
      IOCompletion_Finish(rec, 0, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }

   DiskExtent *e = ExtentAt(link, iov->startSector);
   // p is NULL when no extent holds the start; the general path below then reports the range
   // through the record.
   DiskExtentPriv *p = e != NULL ? DiskExtent_Priv(e) : NULL;
   if (p != NULL &&
       iov->numSectors <= p->firstSector + p->length - iov->startSector) {
      /* Inside one extent, the usual case: handed on from here, with no
       * frame between this one and the extent's. */
      IOVector piece = *iov;
      // The copy shares the caller's entries. Clearing this field leaves ownership of any
      // allocated array with iov alone.
      piece.allocEntries = NULL;
      piece.startSector -= p->firstSector;
      DiskLibError r = Ops(e)->routeRWv(e, link, chain, &piece, rec, tag);
      // Extents may refuse at once, for example a write to a read-only image. That result is moved
      // into the record because this function returns ASYNC in any case.
      if (r != DISKLIBERR_ASYNC && r != DISKLIBERR_SUCCESS) {
         IOCompletion_Finish(rec, piece.numBytes, r);
      }
      return DISKLIBERR_ASYNC;
   }
   ForEachExtentPiece(link, iov, rec, [&](DiskExtent *x, IOVector *piece) {
      return Ops(x)->routeRWv(x, link, chain, piece, rec, tag);
   });
   return DISKLIBERR_ASYNC;
}


// Validates a create request up front. LinkCreate does not repeat these tests, so it relies on
// parameters that have passed here.
DiskLibError
LinkCreateCheck(const DiskLibCreateParam *p)
{
   if (p->numExtents < 1) {
      Log(LNKPFX "Invalid # of custom extents\n");
      return DISKLIBERR_INVAL;
   }
   if (p->extents == NULL) {
      Log(LNKPFX "Invalid custom extent descriptor list\n");
      return DISKLIBERR_INVAL;
   }
   for (uint32 i = 0; i < p->numExtents; i++) {
      const DiskLibExtentCreateParam *x = &p->extents[i];
      if (x->backingFile == NULL) {
         Log(LNKPFX "Invalid backing file for extent %d\n", (int)i);
         return DISKLIBERR_INVAL;
      }
      if (x->perm < DISKEXT_ACCESS_RDONLY || x->perm > DISKEXT_ACCESS_NOACCESS) {
         Log(LNKPFX "Invalid permission for extent %d (%d)\n", (int)i,
             (int)x->perm);
         return DISKLIBERR_INVAL;
      }
      if (x->length == 0) {
         Log(LNKPFX "Invalid length for extent %d\n", (int)i);
         return DISKLIBERR_INVAL;
      }
      // Must precede the table lookup below, which is only meant for kinds that have operations.
      if (!DiskExtent_HasOps(x->type)) {
         /* Kinds without a table cannot be made here. */
         Log(LNKPFX "Invalid/ambiguous descriptor specified (%d)\n",
             (int)x->type);
         return DISKLIBERR_INVAL;
      }
      DiskLibError err = DiskExtent_OpsForKind(x->type)->validateCreate(x);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   const DiskLibExtentCreateParam *x0 = &p->extents[0];
   // Without a descriptor file the first extent has to carry the descriptor. That works for an RDM
   // extent and for a sparse one that reserves more than one unit for it or has the legacy layout.
   if (p->descriptorFile == NULL) {
      Bool ok = x0->type == DISKEXT_RDM ||
                (x0->type == DISKEXT_SPARSE &&
                 (x0->embeddedDescSize > 1 ||
                  x0->legacyType == DISKLIB_SPARSE_LEGACY));
      if (!ok) {
         Log(LNKPFX "Invalid/ambiguous descriptor specified (%d, %d)\n",
             (int)x0->type, (int)x0->legacyType);
         return DISKLIBERR_INVAL;
      }
   }
   // Extent 0 may embed a descriptor only if there is no separate file, so the loop starts at 1 in
   // that case. No later extent may embed one.
   for (uint32 i = p->descriptorFile == NULL ? 1 : 0; i < p->numExtents; i++) {
      const DiskLibExtentCreateParam *x = &p->extents[i];
      if (x->type == DISKEXT_SPARSE && x->embeddedDescSize != 0) {
         Log(LNKPFX "Invalid/ambiguous descriptor specified (%d)\n", 0);
         return DISKLIBERR_INVAL;
      }
   }
   // Each extent is compared with the one before it, which forces all of them to be legacy sparse
   // or none. Extent 0 only sets the state to compare with.
   Bool legacy = FALSE;
   for (uint32 i = 0; i < p->numExtents; i++) {
      const DiskLibExtentCreateParam *x = &p->extents[i];
      Bool isLegacy = x->type == DISKEXT_SPARSE &&
                      x->legacyType != DISKLIB_SPARSE_NEW;
      if (i > 0 && isLegacy && !legacy) {
         Log(LNKPFX "Inconsistent legacy usage\n");
         return DISKLIBERR_INVAL;
      }
      if (i > 0 && !isLegacy && legacy) {
         Log(LNKPFX "Inconsistent legacy usage (%d, %d)\n", (int)x->type,
             (int)x->legacyType);
         return DISKLIBERR_INVAL;
      }
      legacy = isLegacy;
   }
   return DISKLIBERR_SUCCESS;
}


// Collects the files a create would make. A refusal by one extent clears *canProceed, but the loop
// goes on so that the list still covers the remaining extents.
DiskLibError
LinkCreateSpace(const DiskLibCreateParam *p, DiskLibFileList *files,
                Bool *canProceed)
{
   *canProceed = TRUE;
   if (p->descriptorFile != NULL) {
      DiskLibFileList_Add(files, p->descriptorFile, 1);
   }
   for (uint32 i = 0; i < p->numExtents; i++) {
      Bool ok = TRUE;
      DiskExtent_OpsForKind(p->extents[i].type)->planCreate(&p->extents[i],
                                                            files, &ok);
      if (!ok) {
         *canProceed = FALSE;
      }
   }
   return DISKLIBERR_SUCCESS;
}


/* Creates extents[0..count) from sector start; *made counts the ones
 * made (or tried) so far. */
DiskLibError
CreateExtents(const DiskLibExtentCreateParam *x, uint32 count, uint64 start,
              DiskDataKey *key, DiskLibProgress *progress, uint32 *made)
{
   DiskLibError err = DISKLIBERR_SUCCESS;

   // The counter also advances after a failing create, so the extent that failed is included: if
   // the second of three fails, *made ends at 2.
   for (*made = 0; *made < count && DISKLIB_SUCCEEDED(err); (*made)++) {
      err = DiskExtent_OpsForKind(x[*made].type)->create(&x[*made], key, start,
                                                        progress);
      // Each extent is told its first sector on the disk: lengths 100 and 200 from start 0 give 0
      // and 100.
      start += x[*made].length;
   }
   return err;
}


DiskLibError
LinkCreate(const DiskLibCreateParam *p, DiskLibProgressFunc func, void *data)
{
   DiskDataKey *key = NULL;
   DiskLibProgress *progress = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   uint32 made = 0;

   // All names are checked before anything is made, so a conflict on the last extent leaves no
   // files behind.
   for (uint32 i = 0; i < p->numExtents; i++) {
      if (MustBeNew(&p->extents[i]) && Exists(p->extents[i].backingFile)) {
         Log(LNKPFX "File '%s' already exists.\n", p->extents[i].backingFile);
         return DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST);
      }
   }
   if (p->descriptorFile != NULL && Exists(p->descriptorFile)) {
      Log(LNKPFX "File '%s' already exists.\n", p->descriptorFile);
      return DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST);
   }
   // The key must exist before the extents, which are created with it. It stays NULL for an
   // unencrypted disk.
   if (p->encryption != NULL && p->encryption->encrypt) {
      err = DiskDataKey_Generate(p->encryption->cipher, &key);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   uint64 total = 0;
   for (uint32 i = 0; i < p->numExtents; i++) {
      total += p->extents[i].length;
   }
   progress = NewProgress(total, func, data);
   err = CreateExtents(p->extents, p->numExtents, 0, key, progress, &made);
   if (DISKLIB_SUCCEEDED(err)) {
      // The descriptor comes last, so it is written only once all the extents it names have been
      // made.
      err = DescriptorCreateText(p->descriptorFile, p->extents, p->numExtents,
                                 key, p->encryption);
   }
   if (DISKLIB_FAILED(err)) {
      // made includes the extent that failed, so a partly written file is removed too. If only the
      // descriptor failed, made covers all extents.
      RemoveCreated(p->extents, made, FALSE);
   }
   DiskDataKey_Release(key);
   free(progress);
   return err;
}


DiskLibError LinkGetInfo(DiskLink *link, DiskLinkInfo **out);
void LinkFreeInfo(DiskLinkInfo *info);


/* The descriptor line of a new extent: the kind's create string cut
 * after its kind word. */
DescriptorExtent
NewExtentLine(const DiskLibExtentCreateParam *x, const char *dir)
{
   DescriptorExtent e = {};
   e.kind = x->type;
   e.access = x->perm;
   e.size = x->length;
   char *text = DiskExtent_OpsForKind(x->type)->createString(x, dir, NULL);
   // Keeps the text behind the first space, because kind, access and size are held in fields of
   // their own. Without text or a space, rest stays NULL.
   const char *sp = text != NULL ? strchr(text, ' ') : NULL;
   if (sp != NULL) {
      e.rest = Dup(sp + 1);
      size_t n = strlen(e.rest);
      // Strips trailing line ends and blanks, since the result becomes part of a line the
      // descriptor writes itself.
      while (n > 0 && (e.rest[n - 1] == '\n' || e.rest[n - 1] == ' ')) {
         e.rest[--n] = '\0';
      }
   }
   free(text);
   return e;
}


/*
 * LinkGrow --
 *    Adds extents after the link's, or with inPlace lengthens its one
 *    flat extent to extents[0].length (the new part written from
 *    extents[0].backingFileOffset on). The descriptor keeps everything
 *    else it holds and is replaced whole, only once the new files are
 *    made; a crash leaves the old disk or the grown one. The link itself
 *    keeps its old capacity until it is opened again.
 */
DiskLibError
LinkGrow(DiskLink *link, const DiskLibExtentCreateParam *extents,
         uint32 count, uint32, Bool inPlace, DiskLibProgressFunc func,
         void *data)
{
   DiskDescriptor *d = link->descriptor;
   // Growing in place works only for a disk made of a single flat extent, and only to a larger
   // size.
   if (count == 0 || extents == NULL ||
       (inPlace && (count != 1 || d->extentCount != 1 ||
                    d->extents[0].kind != DISKEXT_FLAT ||
                    extents[0].type != DISKEXT_FLAT ||
                    extents[0].length <= link->capacity))) {
      return DISKLIBERR_INVAL;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   // A private copy, because growing in place changes the length and create fields and the
   // caller's array is const.
   DiskLibExtentCreateParam *list =
      (DiskLibExtentCreateParam *)calloc(count, sizeof *list);
   if (list == NULL) {
      PANIC_MEM_FAILURE();
   }
   uint64 work = 0;
   for (uint32 i = 0; i < count; i++) {
      list[i] = extents[i];
      if (inPlace) {
         /* Only the added sectors are made. */
         list[i].length = extents[i].length - link->capacity;
         list[i].create = FALSE;
      } else if (MustBeNew(&list[i]) && Exists(list[i].backingFile)) {
         Log(LNKPFX "'%s' already exists. Aborting the process.\n",
             list[i].backingFile);
         // The loop continues so that each conflicting name is logged; the error then prevents any
         // extent from being made.
         err = DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST);
      }
      work += list[i].length;
   }
   DiskLibProgress *progress = NewProgress(work, func, data);
   uint32 made = 0;
   if (DISKLIB_SUCCEEDED(err)) {
      // New extents continue at the old capacity and use the data key of the disk, so old and new
      // sectors share one key.
      err = CreateExtents(list, count, link->capacity, link->dataKey, progress,
                          &made);
      if (DISKLIB_FAILED(err)) {
         // made counts the extent that failed, so made - 1 is its index; it is at least 0 because
         // count is not 0.
         Log(LNKPFX "Failed to create '%s'\n.", list[made - 1].backingFile);
         if (!inPlace) {
            RemoveCreated(list, made - 1, TRUE);
         }
      }
   }
   DiskLibStopPoint("link.growCreated");
   if (DISKLIB_SUCCEEDED(err)) {
      // Saved so that the record in memory can be put back if the descriptor cannot be written.
      uint32 oldCount = d->extentCount;
      uint64 oldSize = d->extents[0].size;
      if (inPlace) {
         d->extents[0].size = extents[0].length;
      } else {
         char *dir = NULL;
         File_GetPathName(d->path, &dir, NULL);
         for (uint32 i = 0; i < count; i++) {
            // The text in e.rest is handed to the descriptor along with the entry, so it is not
            // freed here.
            DescriptorExtent e = NewExtentLine(&list[i], dir);
            Descriptor_AddExtent(d, &e);
         }
         free(dir);
      }
      d->rewriteNeeded = TRUE;
      // This is the step that makes the growth count: until it succeeds, the stored descriptor
      // still describes the old disk.
      err = DescriptorWrite(d, link->extents);
      if (DISKLIB_FAILED(err)) {
         /* The file still lists the old extents; so does the record. */
         for (uint32 i = oldCount; i < d->extentCount; i++) {
            free(d->extents[i].rest);
         }
         d->extentCount = oldCount;
         d->extents[0].size = oldSize;
         d->rewriteNeeded = FALSE;
         if (!inPlace) {
            // No descriptor names the new files, so they are deleted. After growing in place the
            // file is the disk itself and must stay.
            RemoveCreated(list, count, TRUE);
         }
      } else {
         DiskLibStopPoint("link.growRenamed");
      }
   }
   free(list);
   free(progress);
   return err;
}


void
LinkLogName(DiskLink *link)
{
   // Prints no prefix and no line end, so the name can be placed inside a longer log line.
   Log("%s", link->descriptor->path);
}


Bool
LinkIsParent(DiskLink *parent, DiskLink *child)
{
   if (parent->capacity != child->capacity) {
      Log(LNKPFX "Attach: the capacity of each link is different (%" PRId64
          " != %" PRId64 ").\n", (int64)parent->capacity,
          (int64)child->capacity);
      return FALSE;
   }
   DiskLinkInfo *info = NULL;
   // The id is taken from LinkGetInfo and not from the descriptor, because for one legacy type it
   // is stored in the first extent.
   if (DISKLIB_FAILED(LinkGetInfo(parent, &info))) {
      Log(LNKPFX "Attach: failed to get parent CID\n");
      return FALSE;
   }
   uint32 parentCid = info->cid;
   LinkFreeInfo(info);
   // A child marked as root names no parent, so there is nothing to match and the attach is
   // refused.
   if (child->descriptor->parentCid == kRootParentCid) {
      Log(LNKPFX "Attach: can't attach 2 root links.\n");
      return FALSE;
   }
   if (child->descriptor->parentCid == parentCid) {
      return TRUE;
   }
   Log(LNKPFX "Attach: Content ID mismatch (%08x != %08x).\n",
       child->descriptor->parentCid, parent->descriptor->cid);
   return FALSE;
}


// The result is a separate record with its own strings and key reference, so it can outlive
// changes to the link. Release it with LinkFreeInfo.
DiskLibError
LinkGetInfo(DiskLink *link, DiskLinkInfo **out)
{
   DiskDescriptor *d = link->descriptor;
   DiskLinkInfo *info = (DiskLinkInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   *out = NULL;
   // The extra slot avoids a zero-size request, for which calloc may return NULL.
   info->extents = (ExtentInfo **)calloc(d->extentCount + 1,
                                         sizeof *info->extents);
   if (info->extents == NULL) {
      PANIC_MEM_FAILURE();
   }
   uint32 i = 0;
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e), i++) {
      ExtentInfo *ei = NULL;
      DiskLibError err = Ops(e)->getInfo(e, &ei);
      if (DISKLIB_FAILED(err)) {
         LinkFreeInfo(info);
         return err;
      }
      // The length and access given to the extent in this link take precedence over what the
      // extent reports about itself.
      ei->capacity = DiskExtent_Priv(e)->length;
      ei->access = DiskExtent_Priv(e)->access;
      info->extents[i] = ei;
      // Raised one at a time, so that LinkFreeInfo releases exactly the entries filled when a
      // later extent fails.
      info->extentCount = i + 1;
      info->allocated += ei->hostSize;
   }
   info->descriptorPath = Dup(d->path);
   info->capacity = link->capacity;
   info->createType = d->createType;
   // An empty hint is treated like a missing one and stays NULL in the result.
   if (d->parentFileNameHint != NULL && d->parentFileNameHint[0] != '\0') {
      info->parentFileNameHint = Dup(d->parentFileNameHint);
   }
   info->cid = d->createType == DISK_CREATE_DORREK_LEGACY &&
                     info->extentCount > 0
                  ? info->extents[0]->contentId : d->cid;
   info->parentCid = d->parentCid;
   info->keyId = d->keyId;
   // The record takes its own reference, which LinkFreeInfo drops.
   info->dataKey = link->dataKey != NULL ? DiskDataKey_Retain(link->dataKey)
                                         : NULL;
   info->dataEncrypted = d->keySafe != NULL;
   info->descriptorEncrypted = d->kind == DESC_KIND_ENCRYPTED;
   info->afterGrainSize = info->extentCount > 0 ? info->extents[0]->reserved : 0;
   *out = info;
   return DISKLIBERR_SUCCESS;
}


// Accepts NULL and records that are only partly filled; unfilled fields are NULL or 0 from calloc.
void
LinkFreeInfo(DiskLinkInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (uint32 i = 0; i < info->extentCount; i++) {
      ExtentInfo_Free(info->extents[i]);
   }
   free(info->extents);
   free(info->descriptorPath);
   free(info->parentFileNameHint);
   DiskDataKey_Release(info->dataKey);
   free(info);
}


DiskLibError
LinkSetInfo(DiskLink *link, const DiskLinkInfo *info)
{
   DiskDescriptor *d = link->descriptor;
   uint32 i = 0;

   for (DiskExtent *e = link->extents; e != NULL && i < info->extentCount;
        e = Next(e), i++) {
      ExtentInfo *ei = info->extents[i];
      // Written through the pointer, so the caller's extent records change although info itself is
      // const.
      ei->contentId = info->cid;
      (void)Ops(e)->setInfo(e, ei);
      if (i < d->extentCount) {
         // setInfo may have changed the file name, so the descriptor text is built again
         // afterwards. A NULL result keeps the old text.
         char *rest = Ops(e)->descriptorString(e);
         if (rest != NULL) {
            free(d->extents[i].rest);
            d->extents[i].rest = rest;
         }
      }
   }
   // The old hint is freed before the new one is copied, so info must hold its own string, as
   // records from LinkGetInfo do.
   free(d->parentFileNameHint);
   d->parentFileNameHint = Dup(info->parentFileNameHint);
   d->createType = info->createType;
   d->cid = info->cid;
   d->parentCid = info->parentCid;
   d->keyId = info->keyId;
   d->rewriteNeeded = TRUE;
   return DescriptorWrite(d, link->extents);
}


DiskLibError
LinkDBGet(DiskLink *link, const char *key, char **value)
{
   *value = DDB_Get(link->descriptor->ddb, key);
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LinkDBSet(DiskLink *link, const char *key, const char *value)
{
   if ((link->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   // The value goes in through "%s", so percent signs in it are stored literally. Each call stores
   // the descriptor before returning.
   DDB_SetFormat(link->descriptor->ddb, key, "%s", value);
   link->descriptor->rewriteNeeded = TRUE;
   return DescriptorWrite(link->descriptor, link->extents);
}


DiskLibError
LinkGetFragmentation(DiskLink *link, uint32 *fragmented, uint32 *allocated)
{
   *fragmented = *allocated = 0;
   // Sums both counts over the extents. If one fails, the outputs hold the sums of those before
   // it.
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      uint32 f = 0;
      uint32 a = 0;
      DiskLibError err = Ops(e)->getFragmentation(e, &f, &a);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      *fragmented += f;
      *allocated += a;
   }
   return DISKLIBERR_SUCCESS;
}


/* The sum of the extents' capacities; a failing GetInfo is returned. */
DiskLibError
ExtentTotal(DiskLink *link, uint64 *total)
{
   *total = 0;
   // Adds up what the extents report, not the link's own capacity; the sum sizes the completion
   // records for defragment and shrink.
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      ExtentInfo *ei = NULL;
      DiskLibError err = Ops(e)->getInfo(e, &ei);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      *total += ei->capacity;
      ExtentInfo_Free(ei);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LinkDefragment(DiskLink *link, DiskLibProgress *progress,
               DiskLibCompletionCB cb, void *data)
{
   uint64 total = 0;

   // A link that may not be written has nothing to defragment, so this counts as success and is
   // reported through the callback.
   if ((link->flags & (DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY)) != 0) {
      cb(data, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }
   DiskLibError err = ExtentTotal(link, &total);
   // With no sectors there is no work that could finish a record, so the callback is called
   // directly, with success or with the error found.
   if (DISKLIB_FAILED(err) || total == 0) {
      cb(data, err);
      return DISKLIBERR_ASYNC;
   }
   DiskLibIOCompletion *rec = (DiskLibIOCompletion *)malloc(sizeof *rec);
   if (rec == NULL) {
      PANIC_MEM_FAILURE();
   }
   // One record covers all extents and expects their total size in bytes. It is allocated by
   // itself and initialized with TRUE, unlike the one in LinkShrink, which sits inside a context
   // and gets FALSE.
   DiskLibCompletion_Init(rec, total * DISKLIB_SECTOR_SIZE, cb, data, TRUE);
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      Ops(e)->defragment(e, rec, progress);
   }
   return DISKLIBERR_ASYNC;
}


Bool LinkShrinkableSectors(Bool flag, DiskLink *link, uint64 *sectors);

// Lives from LinkShrink until ShrinkDone and keeps the caller's callback together with the
// progress object.
struct ShrinkContext {
   DiskLibCompletionCB cb;
   void *data;
   DiskLibProgress *progress;
   // Embedded in the context, so it must not be freed on its own.
   DiskLibIOCompletion rec;
};


void
ShrinkDone(void *data, DiskLibError result)
{
   ShrinkContext *ctx = (ShrinkContext *)data;
   // The callback is copied out because the context is freed before it is called; no context
   // memory is in use while the caller's code runs.
   DiskLibCompletionCB cb = ctx->cb;
   void *cbData = ctx->data;
   free(ctx->progress);
   free(ctx);
   cb(cbData, result);
}


DiskLibError
LinkShrink(DiskLink *link, DiskLibProgressFunc func, void *funcData,
           DiskLibCompletionCB cb, void *data, uint32 option)
{
   DiskDescriptor *d = link->descriptor;
   uint64 total = 0;

   // This refusal and the read-only one below are returned directly, without calling cb. From
   // there on the outcome arrives through cb and the function returns ASYNC.
   if (d->kind == DESC_KIND_LEGACY_SPARSE && d->parentCid != kRootParentCid) {
      return DISKLIBERR_CANTSHRINK;
   }
   if ((link->flags & (DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY)) != 0) {
      return DISKLIBERR_RDONLY;
   }
   DiskLibError err = ExtentTotal(link, &total);
   if (DISKLIB_FAILED(err) || total == 0) {
      cb(data, err);
      return DISKLIBERR_ASYNC;
   }
   uint64 work = 0;
   // TRUE skips the flag test in that function. The count only scales the progress display, while
   // completion is measured by total.
   LinkShrinkableSectors(TRUE, link, &work);
   ShrinkContext *ctx = (ShrinkContext *)calloc(1, sizeof *ctx);
   if (ctx == NULL) {
      PANIC_MEM_FAILURE();
   }
   ctx->cb = cb;
   ctx->data = data;
   ctx->progress = NewProgress(work, func, funcData);
   DiskLibCompletion_Init(&ctx->rec, total * DISKLIB_SECTOR_SIZE, ShrinkDone,
                          ctx, FALSE);
   Bool hasParent = d->parentCid != kRootParentCid;
   // Held in a local because the context may be gone once the last extent has reported its bytes.
   DiskLibProgress *progress = ctx->progress;
   for (DiskExtent *e = link->extents; e != NULL;) {
      // Read before shrink is called: the last completion can run ShrinkDone and the caller's
      // callback, after which neither the context nor the extent should be touched.
      DiskExtent *next = Next(e);
      ExtentInfo *ei = NULL;
      uint64 bytes = DISKLIB_SUCCEEDED(Ops(e)->getInfo(e, &ei))
                        ? ei->capacity * DISKLIB_SECTOR_SIZE : 0;
      ExtentInfo_Free(ei);
      DiskLibError r = Ops(e)->shrink(e, &ctx->rec, progress, hasParent,
                                      option);
      /* A refusal at once (a mode the extent does not take) still
       * reaches the caller, through the record. */
      if (r != DISKLIBERR_ASYNC) {
         // Any result other than ASYNC, success included, accounts for the extent's full size, so
         // the record can reach its total.
         IOCompletion_Finish(&ctx->rec, bytes, r);
      }
      e = next;
   }
   return DISKLIBERR_ASYNC;
}


DiskLibError
LinkRekey(DiskLink *link, DiskDataKeyRing *ring, const KeySafeUserRing *userRing)
{
   DiskDescriptor *d = link->descriptor;
   KeySafe *safe = NULL;

   if ((link->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   if (d->keySafe == NULL) {
      return DISKLIBERR_NOTENCRYPTED;
   }
   // The new keySafe is sealed around the existing data key, so the key must have been unlocked at
   // open.
   if (link->dataKey == NULL) {
      return DISKLIBERR_NEEDKEY;
   }
   // The disk's own key joins the ring before sealing, so that the new keySafe contains it. The
   // data is not encrypted again.
   DiskDataKeyRing_Add(ring, d->keyId, link->dataKey);
   DiskLibError err = DiskDataKeyRing_Seal(userRing, ring, &safe);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // The old keySafe is dropped only after the new one was sealed; a failed seal leaves the link
   // as it was.
   KeySafe_Destroy(d->keySafe);
   d->keySafe = safe;
   d->rewriteNeeded = TRUE;
   return DescriptorWrite(d, link->extents);
}


DiskLibError
LinkReencryptDescriptor(DiskLink *link, const KeySafeUserRing *ring)
{
   return DescriptorReencrypt(link->descriptor, ring, link->extents);
}


Bool
LinkShrinkableSectors(Bool flag, DiskLink *link, uint64 *sectors)
{
   *sectors = 0;
   // With flag TRUE the sectors are counted even for a link that cannot be shrunk; otherwise such
   // a link gives FALSE and a count of 0.
   if (!flag &&
       (link->flags & (DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY)) != 0) {
      return FALSE;
   }
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      uint64 n = 0;
      Ops(e)->shrinkableSectors(flag, e, &n);
      *sectors += n;
   }
   return TRUE;
}


DiskLibError
LinkDBGetKeys(DiskLink *link, char ***keys)
{
   *keys = DDB_GetKeys(link->descriptor->ddb);
   return DISKLIBERR_SUCCESS;
}


void
LinkFreeCheckResult(DiskLinkCheckNode *list)
{
   while (list != NULL) {
      DiskLinkCheckNode *next = list->next;
      // Each node carries its operation table, so results can be freed without the extents. Nodes
      // without findings pass NULL here, which freeCheck has to accept.
      list->ops->freeCheck(list->result);
      free(list);
      list = next;
   }
}


DiskLibError
LinkCheck(DiskLink *link, Bool option, DiskLinkCheckNode **out)
{
   DiskLinkCheckNode *head = NULL;
   // Points at the link to fill next, so nodes are appended in extent order. LinkRepair depends on
   // that order.
   DiskLinkCheckNode **tail = &head;
   Bool any = FALSE;

   *out = NULL;
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      DiskLinkCheckNode *n = (DiskLinkCheckNode *)calloc(1, sizeof *n);
      if (n == NULL) {
         PANIC_MEM_FAILURE();
      }
      n->ops = Ops(e);
      DiskLibError err = Ops(e)->check(e, option, &n->result);
      *tail = n;
      tail = &n->next;
      // The node is already in the list when the error is tested, so freeing from head releases it
      // as well.
      if (DISKLIB_FAILED(err)) {
         LinkFreeCheckResult(head);
         return err;
      }
      any = any || n->result != NULL;
   }
   // If no extent produced a result the caller gets NULL, not a list of empty nodes.
   if (any) {
      *out = head;
   } else {
      LinkFreeCheckResult(head);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LinkRepair(DiskLink *link, DiskLinkCheckNode *list)
{
   if ((link->flags & DISKLIB_FLAG_READ_ONLY) != 0) {
      return DISKLIBERR_RDONLY;
   }
   DiskExtent *e = link->extents;
   // Nodes and extents are matched by position only, so the list must come from LinkCheck on this
   // same link with its extents unchanged.
   for (; list != NULL && e != NULL; list = list->next, e = Next(e)) {
      // Extents without findings are passed over; the first failing repair ends the walk and is
      // returned.
      if (list->result != NULL) {
         DiskLibError err = Ops(e)->repair(e, list->result);
         if (DISKLIB_FAILED(err)) {
            return err;
         }
      }
   }
   return DISKLIBERR_SUCCESS;
}


Bool
LinkDrain(DiskLink *link)
{
   Bool any = FALSE;
   Bool pass;
   // Repeats until a full pass finds every extent idle, since a completion handled in one pass may
   // queue more work. Each pass polls all extents, even after one reported activity.
   do {
      pass = FALSE;
      for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
         if (Ops(e)->poll(e)) {
            pass = TRUE;
         }
      }
      any = any || pass;
   } while (pass);
   return any;
}


DiskLibError
LinkSetIOMode(DiskLink *link, uint32 mode)
{
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      // The first refusal stops the walk; the extents before it have already been given the new
      // mode.
      DiskLibError err = Ops(e)->setIOMode(e, mode);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}


void
LinkFlushPeriodic(DiskLink *link)
{
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      Ops(e)->flushPeriodic(e);
   }
}


DiskLibError
LinkSpaceUsed(DiskLink *link, uint32 sectorsPerBit, BitSet *present,
              uint64 *overhead)
{
   uint64 sum = 0;
   for (DiskExtent *e = link->extents; e != NULL; e = Next(e)) {
      uint64 n = 0;
      // Every extent receives the same present set, while the overhead is added up here. *overhead
      // is written only if all succeed, and may be NULL.
      DiskLibError err = Ops(e)->spaceUsed(e, sectorsPerBit, present, &n);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      sum += n;
   }
   if (overhead != NULL) {
      *overhead = sum;
   }
   return DISKLIBERR_SUCCESS;
}


/* Block-list links answer the database from the block list's "ddb."
 * properties; nothing may be set. */
const char kDDBPrefix[] = "ddb.";


DiskLibError
BlockListDBGet(DiskLink *link, const char *key, char **value)
{
   *value = NULL;
   // A link without a block list answers with success and a NULL value, as if the key were not
   // set.
   if (link->blockListKeys != NULL) {
      // Keys come in without the prefix: "uuid" is looked up as "ddb.uuid".
      char *name = Str_Asprintf(NULL, "%s%s", kDDBPrefix, key);
      if (name == NULL) {
         PANIC_MEM_FAILURE();
      }
      *value = BlockList_GetProperty((BlockList *)link->blockListKeys, name);
      free(name);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
BlockListDBSet(DiskLink *, const char *, const char *)
{
   return DISKLIBERR_RDONLY;
}


DiskLibError
BlockListDBGetKeys(DiskLink *link, char ***keys)
{
   *keys = NULL;
   if (link->blockListKeys == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   char **names = BlockList_GetPropertyNames((BlockList *)link->blockListKeys);
   size_t prefix = sizeof kDDBPrefix - 1;
   uint32 n = 0;
   // Filters the array in place. n never exceeds i, so kept names move only into slots already
   // visited: "size", "ddb.uuid", "ddb.geo" becomes "uuid", "geo".
   for (uint32 i = 0; names[i] != NULL; i++) {
      if (strncmp(names[i], kDDBPrefix, prefix) == 0) {
         // Source and target overlap, hence memmove. For "ddb.uuid" it moves 8 - 4 + 1 = 5 bytes,
         // the last being the terminator.
         memmove(names[i], names[i] + prefix, strlen(names[i]) - prefix + 1);
         names[n++] = names[i];
      } else {
         free(names[i]);
      }
   }
   names[n] = NULL;
   // With nothing left the array is freed and the caller gets NULL, the same answer as for a link
   // without a block list.
   if (n == 0) {
      free(names);
      names = NULL;
   }
   *keys = names;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LinkOpen(const char *path, uint32 flags, uint32 privSize,
         const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
         DiskLink **out)
{
   struct stat st;
   DiskDescriptor *desc = NULL;
   DiskExtent *first = NULL;
   DiskDataKey *key = NULL;
   const char *extra = "";
   DiskLibError err;

   *out = NULL;
   // Installed before any extent is opened, so the hook is in place when the first request is
   // routed.
   DiskLink_Register();
   // Character devices are refused before the descriptor code tries to open them.
   if (stat(path, &st) == 0 && S_ISCHR(st.st_mode)) {
      err = DISKLIBERR_INVAL;
      extra = " Target fileName is a character device.";
   } else {
      err = DescriptorOpen(path, &desc, flags, ring, keyRing, &key, &first);
   }
   if (DISKLIB_FAILED(err)) {
      DiskDataKey_Release(key);
      Log(LNKPFX "\"%s\" : failed to open (%s).  %s\n", path,
          DiskLib_ErrorText(err), extra);
      return err;
   }
   // Link and private area share one zeroed block, which is why LinkClose needs a single free.
   size_t size = sizeof(DiskLink) + privSize;
   DiskLink *link = (DiskLink *)calloc(1, size);
   if (link == NULL) {
      PANIC_MEM_FAILURE();
   }
   link->hdr.level = DISKOBJ_LINK;
   link->hdr.size = (uint32)size;
   link->hdr.ops = desc->kind == DESC_KIND_BLKLST ? &diskLinkBlockListOps
                                                  : &diskLinkOps;
   // The private area starts with a pointer back to the link, written only if the area is large
   // enough to hold one.
   if (privSize >= sizeof(void *)) {
      link->hdr.priv = link + 1;
      *(DiskLink **)link->hdr.priv = link;
   }
   // From here the link owns descriptor, key and extents, and LinkClose releases them.
   link->descriptor = desc;
   link->flags = flags;
   link->dataKey = key;
   link->extents = first;
   if (desc->kind == DESC_KIND_BLKLST) {
      // Taken from the first extent and not freed in LinkClose, so it is used only while the
      // extents are open.
      link->blockListKeys = BlockListExtent_GetBlockList(first);
   }
   // Places the extents end to end: lengths 100 and 200 get first sectors 0 and 100 and give a
   // capacity of 300. The range tests in this file rely on this layout.
   for (DiskExtent *e = first; e != NULL; e = Next(e)) {
      DiskExtent_Priv(e)->firstSector = link->capacity;
      link->capacity += DiskExtent_Priv(e)->length;
   }
   if ((flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
      // Sizes are rounded up. 2048 sectors are shown as 1024 Kb, while 2049 sectors switch to Mb
      // and are shown as 2.
      Bool kb = link->capacity < 2049;
      Log(LNKPFX "Opened '%s' (%#x): %s, %" PRId64 " sectors / %" PRId64
          " %s.\n", path, flags,
          Descriptor_CreateTypeName(desc->createType) != NULL
             ? Descriptor_CreateTypeName(desc->createType) : "",
          (int64)link->capacity,
          (int64)(kb ? (link->capacity + 1) / 2 : (link->capacity + 2047) / 2048),
          kb ? "Kb" : "Mb");
   }
   *out = link;
   return DISKLIBERR_SUCCESS;
}

} // namespace


void
DiskLink_Register(void)
{
   // LinkOpen repeats this on each open, which simply stores the same function again.
   DiskExtent_SetUpHook(LinkUpRange);
}


// Filled by position, so the order must follow the members of DiskLinkOps.
const DiskLinkOps diskLinkOps = {
   "link",
   LinkOpen, LinkClose, LinkUpHook, LinkRWv, LinkDirectRWv, LinkCreateCheck,
   LinkCreateSpace, LinkCreate, LinkGrow, LinkLogName, LinkIsParent,
   LinkGetInfo, LinkSetInfo, LinkFreeInfo, LinkDBGet, LinkDBSet,
   LinkGetFragmentation, LinkDefragment, LinkShrink, LinkRekey,
   LinkReencryptDescriptor, LinkShrinkableSectors, LinkDBGetKeys, LinkCheck,
   LinkRepair, LinkFreeCheckResult, LinkDrain, LinkSetIOMode,
   LinkFlushPeriodic, LinkSpaceUsed,
};

// Differs from the table above in the three database calls and in the last slot. That slot is NULL
// because space usage is not offered for block-list links, so callers must test it before calling.
const DiskLinkOps diskLinkBlockListOps = {
   "link",
   LinkOpen, LinkClose, LinkUpHook, LinkRWv, LinkDirectRWv, LinkCreateCheck,
   LinkCreateSpace, LinkCreate, LinkGrow, LinkLogName, LinkIsParent,
   LinkGetInfo, LinkSetInfo, LinkFreeInfo, BlockListDBGet, BlockListDBSet,
   LinkGetFragmentation, LinkDefragment, LinkShrink, LinkRekey,
   LinkReencryptDescriptor, LinkShrinkableSectors, BlockListDBGetKeys,
   LinkCheck, LinkRepair, LinkFreeCheckResult, LinkDrain, LinkSetIOMode,
   LinkFlushPeriodic, NULL,
};
