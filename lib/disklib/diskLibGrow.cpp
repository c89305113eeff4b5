/* diskLibGrow.cpp --
 *    Growing a disk: a monolithicSparse disk through a larger copy that
 *    then takes its place, the other types by a longer or new extents
 *    written into the descriptor in one replace. The disk keeps its ids
 *    and database entries and gets the geometry of its new size, all
 *    before the grown disk takes the name, so a crash leaves the old disk
 *    or the whole grown one.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "chain.h"
#include "create.h"
#include "ddb.h"
#include "diskGeometry.h"
#include "diskLibMove.h"
#include "file.h"
#include "log.h"
#include "replaceFile.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Growing starts in DiskLib_Grow, which opens the disk, gathers its information, chain record,
// adapter type and database entries, and turns away requests it cannot serve before either worker
// runs. GrowByCopy clones into a temporary file and, once the clone has run, closes the source
// handle itself; GrowByExtents works through the open handle and leaves the closing to its caller.
// Both paths then use Restore, which opens a disk by name: the copy before it replaces the
// original, the extended disk after its chain has grown. Either way the first handle is closed
// before Restore opens its own.
typedef DiskLibEntries Entries;

/* "%.1f Gb", "%Ld Mb" or "%Ld Kb" of a size in sectors. */
std::string
SizeText(uint64 sectors)
{
   uint64 bytes = sectors * DISKLIB_SECTOR_SIZE;
   char text[64];
   // Units are binary and the two smaller ones truncate: 4194304 sectors are 2^31 bytes and give
   // "2.0 Gb", while one sector less than 1 GiB gives "1023 Mb".
   if (bytes >= (1ull << 30)) {
      Str_Sprintf(text, sizeof text, "%.1f Gb", (double)bytes / (1ull << 30));
   } else if (bytes >= (1ull << 20)) {
      Str_Sprintf(text, sizeof text, "%" PRId64 " Mb", (int64)(bytes >> 20));
   } else {
      Str_Sprintf(text, sizeof text, "%" PRId64 " Kb", (int64)(bytes >> 10));
   }
   return text;
}


// Changes only the database object it is given; GrowByExtents calls it before the chain's grow,
// which writes the descriptor out.
void
SetGeometry(DDB *ddb, const DiskGeometry &g)
{
   DDB_SetFormat(ddb, "geometry.cylinders", "%u", g.cylinders);
   DDB_SetFormat(ddb, "geometry.heads", "%u", g.heads);
   DDB_SetFormat(ddb, "geometry.sectors", "%u", g.sectors);
}


/* Step after the grow: the information and entries of the old disk and
 * the new geometry written into the disk at name. */
DiskLibError
Restore(const char *name, const KeySafeUserRing *ring, const DiskLibInfo *old,
        const Entries &entries, const DiskGeometry &geometry)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(name, 0, ring, &h);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Unable to grow disk '%s' : %s (%d).\n", name,
          DiskLib_ErrorText(err), (int)err);
      return err;
   }
   /* The ids and type of the old disk; the key id stays the one of the
    * disk's own data key. */
   DiskLibInfo *cur = NULL;
   // Starting from the disk's current record means that the fields not replaced below go back
   // through DiskLib_SetInfo as they were read.
   err = DiskLib_GetInfo(h, &cur);
   if (DISKLIB_SUCCEEDED(err)) {
      cur->createType = old->createType;
      cur->CID = old->CID;
      cur->parentCID = old->parentCID;
      if (old->parentFileNameHint != NULL) {
         // Each record owns its hint and DiskLib_FreeInfo frees it, so cur gets a copy; sharing
         // old's pointer would free the string twice.
         free(cur->parentFileNameHint);
         cur->parentFileNameHint = Util_StrdupOrPanic(
            -1, old->parentFileNameHint, __FILE__, __LINE__);
      }
      err = DiskLib_SetInfo(h, cur);
      DiskLib_FreeInfo(cur);
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Unable to set info '%s' : %s (%d).\n", name,
          DiskLib_ErrorText(err), (int)err);
   }
   // The test comes before the decrement, so the unsigned index never wraps inside the body: three
   // entries are written as 2, 1, 0 and an empty list writes nothing. The first failure ends the
   // loop.
   for (size_t i = entries.size(); DISKLIB_SUCCEEDED(err) && i-- > 0;) {
      err = DiskLib_DBSet(h, entries[i].first.c_str(), entries[i].second.c_str());
   }
   // The geometry has to follow the entries: they come from the old disk, and any geometry keys
   // among them would otherwise overwrite the new values.
   if (DISKLIB_SUCCEEDED(err)) {
      // A uint32 has at most 10 digits, so 16 bytes hold any value with its terminator.
      char text[16];
      const char *keys[] = {"geometry.cylinders", "geometry.heads",
                            "geometry.sectors"};
      const uint32 values[] = {geometry.cylinders, geometry.heads,
                               geometry.sectors};
      for (int i = 0; i < 3 && DISKLIB_SUCCEEDED(err); i++) {
         Str_Sprintf(text, sizeof text, "%u", values[i]);
         err = DiskLib_DBSet(h, keys[i], text);
      }
      if (DISKLIB_FAILED(err)) {
         Log(LGPFX "Unable to set geometry '%s' : %s (%d).\n", name,
             DiskLib_ErrorText(err), (int)err);
      }
   }
   // The handle is closed whatever happened above, but a close error is returned only when no
   // earlier step failed.
   DiskLibError closeErr = DiskLib_Close(h);
   return DISKLIB_SUCCEEDED(err) ? closeErr : err;
}


/* monolithicSparse: a larger copy beside the disk, finished, then put in
 * its place. The source handle is closed. */
DiskLibError
GrowByCopy(const char *fileName, const KeySafeUserRing *ring, DiskHandle **h,
           const DiskLibInfo *info, const DiskChainInfo *ci, uint64 capacity,
           const Entries &entries, const DiskGeometry &geometry,
           uint32 adapter, DiskLibCreateProgressFunc progress, void *data)
{
   const char *ext = DiskLib_GetOptions()->tmpShrinkDefragExtension;
   // Only a suffix is added to the name, so the copy lies in the same directory as the disk it
   // will replace.
   std::string tmp = std::string(fileName) +
                     (ext != NULL && ext[0] != '\0' ? ext : ".dfgshkgrw-tmp");
   struct stat st;
   /* A copy a killed grow left behind. */
   if (lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      File_Unlink(tmp.c_str());
   }
   // Asked after a stale copy has been removed, so the space that copy held can count as free.
   int64 have = DiskLibFreeSpace(tmp.c_str());
   // The estimate is based on what the disk occupies now, not on the new capacity, because a
   // sparse copy takes room for stored data only. The margin is an option in sectors and is turned
   // into bytes here.
   uint64 need = DiskLib_GetOptions()->createSpaceSafetyMargin *
                    DISKLIB_SECTOR_SIZE + info->allocatedSize;
   // A negative answer means that the free space is unknown and counts as too little. It must be
   // tested before the cast, since -1 as a uint64 would pass any comparison. This return leaves *h
   // open, and DiskLib_Grow closes it.
   if (have < 0 || (uint64)have < need) {
      Log(LGPFX "Not enough space to grow '%s': %" PRId64 " bytes free, %"
          PRIu64 " needed.\n", fileName, have, need);
      return DISKLIBERR_NOSPACE;
   }

   DiskLibCreateParam p = {};
   DiskLibEncryptionParams enc = {};
   p.fileName = (char *)tmp.c_str();
   p.createType = DISK_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = adapter;
   p.capacity = capacity;
   // The copy keeps the grain size of the first extent, the same value DiskLib_Grow uses to round
   // a hosted sparse capacity.
   p.grainSize = ci->links[0]->extents[0]->grainSize;
   if (info->cipher != NULL) {
      enc.encrypt = TRUE;
      enc.cipher = info->cipher;
      enc.userRing = ring;
      p.encryption = &enc;
   }
   DiskLibError err = DiskLib_CloneToCapacity(*h, &p, progress, data, TRUE);
   // The source is closed before its name is taken over. Clearing *h tells DiskLib_Grow that there
   // is nothing left to close.
   DiskLib_Close(*h);
   *h = NULL;
   if (DISKLIB_SUCCEEDED(err)) {
      err = Restore(tmp.c_str(), ring, info, entries, geometry);
   }
   DiskLibStopPoint("grow.copied");
   if (DISKLIB_SUCCEEDED(err)) {
      err = DiskLibReplaceFile(fileName, tmp.c_str());
      if (DISKLIB_FAILED(err)) {
         Log("Failed to renamed temporary disk: %s (%d).\n",
             DiskLib_ErrorText(err), (int)err);
      }
   }
   // A clone that failed early may have left no file, hence the new lstat. On success the copy has
   // become the disk and must not be unlinked.
   if (DISKLIB_FAILED(err) && lstat(tmp.c_str(), &st) == 0 &&
       S_ISREG(st.st_mode)) {
      File_Unlink(tmp.c_str());
   }
   return err;
}


/* The other types: a longer flat extent or new numbered ones. */
DiskLibError
GrowByExtents(const char *fileName, DiskHandle *h, const DiskLibInfo *info,
              const DiskChainInfo *ci, uint64 capacity,
              const DiskGeometry &geometry, uint32 adapter,
              DiskLibCreateProgressFunc progress, void *data)
{
   const DiskLinkInfo *top = ci->links[0];
   const DiskLibOptions *o = DiskLib_GetOptions();
   std::vector<DiskLibExtentCreateParam> list;
   // Owns the file name strings; the entries in list only borrow them, so they are freed after the
   // chain's grow has returned.
   std::vector<char *> names;
   Bool inPlace = info->createType == DISK_CREATE_MONOLITHIC_FLAT;

   if (inPlace) {
      DiskLibExtentCreateParam x = {};
      names.push_back(Util_StrdupOrPanic(-1, top->extents[0]->fileName,
                                         __FILE__, __LINE__));
      x.backingFile = names.back();
      x.perm = DISKEXT_ACCESS_RW;
      x.type = DISKEXT_FLAT;
      // The length is the whole new size and the offset is the old one. Growing 2048 sectors to
      // 5000 gives length 5000 and offset 2048.
      x.length = capacity;
      x.allocate = TRUE;
      x.create = FALSE;
      x.backingFileOffset = info->capacity;
      list.push_back(x);
   } else {
      Bool sparse = info->createType == DISK_CREATE_2GB_SPARSE;
      uint64 size = sparse ? o->twoGBSparseExtentSize : o->twoGBFlatExtentSize;
      // Numbering goes on from the extents already present: a disk with three gets its first new
      // file as number 4.
      uint32 number = top->extentCount;
      // The existing last extent is not lengthened; new ones cover the added range and the last
      // takes the remainder. With an extent size of 4, going from 10 to 25 sectors adds extents of
      // 4, 4, 4 and 3.
      for (uint64 at = info->capacity; at < capacity; at += size) {
         DiskLibExtentCreateParam x = {};
         names.push_back(DiskLibExtentName(fileName, sparse ? "s" : "f",
                                           ++number));
         x.backingFile = names.back();
         x.perm = DISKEXT_ACCESS_RW;
         x.length = capacity - at < size ? capacity - at : size;
         if (sparse) {
            x.type = DISKEXT_SPARSE;
            x.grainSize = top->extents[0]->grainSize;
            x.legacyType = DISKLIB_SPARSE_NEW;
         } else {
            x.type = DISKEXT_FLAT;
            x.allocate = TRUE;
            x.create = TRUE;
         }
         list.push_back(x);
      }
   }

   DiskLibCreateParam space = {};
   space.numExtents = (uint32)list.size();
   space.extents = list.data();
   // The list has at least one entry here, because DiskLib_Grow lets only a capacity above the
   // current one through. The space check gets a changed copy so that list keeps the full length
   // for the grow.
   DiskLibExtentCreateParam added = list[0];
   if (inPlace) {
      /* Only the added sectors take new space. */
      added.length = capacity - info->capacity;
      space.extents = &added;
   }
   DiskLibError err = DiskLibCheckCreateSpace(&space);
   if (DISKLIB_SUCCEEDED(err)) {
      /* The new geometry goes into the descriptor the grow writes. */
      DiskLink *link = DiskLibHandleChain(h)->top->link;
      // Must come before the grow call, or the descriptor written there would still carry the old
      // geometry.
      SetGeometry(link->descriptor->ddb, geometry);
      err = diskChainOps.grow(DiskLibHandleChain(h), list.data(),
                              (uint32)list.size(), adapter, inPlace, progress,
                              data);
   }
   for (char *n : names) {
      free(n);
   }
   return err;
}

} // namespace


DiskLibError
DiskLib_Grow(const char *fileName, const KeySafeUserRing *ring,
             uint64 capacity, DiskLibCreateProgressFunc progress, void *data)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (fileName == NULL) {
      return DISKLIBERR_INVAL;
   }
   // Declared and initialised before the first goto, since C++ forbids jumping past an
   // initialisation, and the cleanup at done tests or frees these values on every path.
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskChainInfo *ci = NULL;
   Entries entries;
   DiskGeometry geometry = {};
   uint32 adapter = 0;
   char *typeName = NULL;

   DiskLibError err = DiskLib_Open(fileName, 0, ring, &h);
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Unable to open disk '%s' : %s (%d).\n", fileName,
          DiskLib_ErrorText(err), (int)err);
      goto done;
   }
   err = DiskLib_GetInfo(h, &info);
   if (DISKLIB_SUCCEEDED(err)) {
      err = diskChainOps.getInfo(DiskLibHandleChain(h), &ci);
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Unable to get information for '%s' : %s (%d).\n", fileName,
          DiskLib_ErrorText(err), (int)err);
      goto done;
   }
   {
      char *a = NULL;
      err = DiskLib_DBGet(h, "adapterType", &a);
      adapter = a != NULL ? DiskLib_AdapterTypeFromName(a) : 0;
      free(a);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // Read while the handle is open; Restore needs the entries after it has been closed.
      err = DiskLibReadEntries(h, &entries);
   }
   if (DISKLIB_FAILED(err)) {
      goto done;
   }

   typeName = DiskLib_CreateTypeName(info->createType);
   Log(LGPFX "Growing disk '%s' : createType = %s\n", fileName,
       typeName != NULL ? typeName : "");
   Log(LGPFX "Growing disk '%s' : capacity = %" PRId64 " sectors - %s\n",
       fileName, (int64)info->capacity, SizeText(info->capacity).c_str());
   Log(LGPFX "Growing disk '%s' : new capacity = %" PRId64 " sectors - %s\n",
       fileName, (int64)capacity, SizeText(capacity).c_str());

   // Compares the size as requested, before any rounding, so an equal size is refused even if
   // rounding would have raised it.
   if (capacity <= info->capacity) {
      Log(LGPFX "capacity needs to be bigger than : %" PRId64 " (%" PRId64
          ")\n.", (int64)info->capacity, (int64)capacity);
      err = DISKLIBERR_INVAL;
      goto done;
   }
   if (DiskLibCreateType_Has(info->createType, DISKLIB_CT_HOSTED_SPARSE)) {
      uint64 g = ci->links[0]->extentCount > 0
                    ? ci->links[0]->extents[0]->grainSize : 0;
      // Rounds up to whole grains: with a grain of 128, 1000 sectors become 1024. The geometry and
      // the grow below use the rounded size. A grain of 0 skips the division.
      if (g > 0) {
         capacity = (capacity + g - 1) / g * g;
      }
   }
   // Only a single link without a parent can grow; a parentCID other than 0xFFFFFFFF means that
   // this disk is itself a child.
   if (!DiskLibCreateType_Has(info->createType, DISKLIB_CT_CAN_GROW) ||
       ci->numLinks != 1 || info->parentCID != 0xFFFFFFFF) {
      Log(LGPFX "Grow operation not implemented for createType = %s\n",
          typeName != NULL ? typeName : "");
      err = DISKLIBERR_INVAL;
      goto done;
   }
   /* Known before anything changes: a size without a geometry. */
   if (adapter < DISK_ADAPTER_IDE || adapter > DISK_ADAPTER_LEGACYULVEST ||
       !DiskGeometry_Compute(adapter, capacity, &geometry)) {
      Log(LGPFX "Invalid disk size of %" PRId64 " sectors specified\n",
          (int64)capacity);
      err = DISKLIBERR_INVAL;
      goto done;
   }

   if (info->createType == DISK_CREATE_MONOLITHIC_SPARSE) {
      err = GrowByCopy(fileName, ring, &h, info, ci, capacity, entries,
                       geometry, adapter, progress, data);
   } else {
      err = GrowByExtents(fileName, h, info, ci, capacity, geometry, adapter,
                          progress, data);
      DiskLibError closeErr = DiskLib_Close(h);
      h = NULL;
      // A failed close counts as a failed grow and keeps Restore from running.
      if (DISKLIB_SUCCEEDED(err)) {
         err = closeErr;
      }
      DiskLibStopPoint("grow.extended");
      if (DISKLIB_SUCCEEDED(err)) {
         err = Restore(fileName, ring, info, entries, geometry);
      }
   }

done:
   // Still set only when a path left before closing the handle; both workers' normal paths have
   // cleared it by now.
   if (h != NULL) {
      DiskLib_Close(h);
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to grow disk '%s' : %s (%d).\n", fileName,
          DiskLib_ErrorText(err), (int)err);
   }
   free(typeName);
   if (ci != NULL) {
      diskChainOps.freeInfo(ci);
   }
   DiskLib_FreeInfo(info);
   return err;
}
