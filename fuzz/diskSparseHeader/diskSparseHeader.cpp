/* diskSparseHeader.cpp --
 *    Fuzzes the sparse header readers over a file of outside origin: the
 *    first input byte picks how the extent is opened (information only,
 *    where it is checked and repaired, read-only or read-write), the
 *    rest is the file. An opened extent is
 *    asked for its information and walked, and a few of its sectors are
 *    read (and written when it is open read-write), so its tables are
 *    used as the file gives them.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "descriptor.h"
#include "diskFuzzFile.h"
#include "fuzzCheck.h"
#include "sparse.h"

namespace {

char path[] = "/tmp/fuzz-sparse-XXXXXX";

void
Ignore(void *, DiskLibError)
{
}


/* Reads or writes n sectors at sector through the extent's transfer. */
void
Transfer(DiskExtent *e, uint64 sector, uint64 n, bool write, uint8 *buf)
{
   IOVectorEntry entry;
   IOVector v;
   DiskLibIOCompletion rec;
   IOVector_InitSingle(&v, &entry, sector, n, 512, buf, !write);
   DiskLibCompletion_Init(&rec, v.numBytes, Ignore, NULL, FALSE);
   diskExtentSparseOps.rwv(e, NULL, &v, &rec);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   DiskFuzzFile_InitPlain(path);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in;
   if (!DiskFuzzFile_Take(path, data, size, &in)) {
      return 0;
   }
   static const uint32 kFlags[] = {
      DISKLIB_FLAG_INFO_ONLY,
      DISKLIB_FLAG_READ_ONLY,
      DISKLIB_FLAG_READ_ONLY | DISKLIB_FLAG_BUFFERED,
      0,
   };
   uint32 flags = kFlags[in.selector % 4];
   uint64 firstSector = in.selector >> 2;

   AIOMgrHandle *h = NULL;
   if (AIOMgr_Open(&h, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple") ==
       AIOMGR_SUCCESS) {
      uint64 a, b, c;
      uint32 n, m;
      SparseExtent_ProbeHeader(h, 0, &a, &b, &c);
      SparseExtent_ProbeLegacy(h, &n, &m);
      AIOMgr_Close(h);
   }

   std::string rest = std::string("\"") + path + "\"";
   DiskExtent *e = NULL;
   if (diskExtentSparseOps.open(flags, 2, rest.c_str(), "",
                                sizeof(DiskExtentPriv), firstSector, 0, NULL,
                                &e) != DISKLIBERR_SUCCESS) {
      return 0;
   }
   ExtentInfo *info = NULL;
   uint64 capacity = 0;
   if (diskExtentSparseOps.getInfo(e, &info) == DISKLIBERR_SUCCESS) {
      capacity = info->capacity;
      ExtentInfo_Free(info);
   }
   /* The check and repair of the disk library's upkeep calls. */
   if (flags & DISKLIB_FLAG_INFO_ONLY) {
      DiskLibCheckResult *r = NULL;
      if (diskExtentSparseOps.check(e, TRUE, &r) == DISKLIBERR_SUCCESS &&
          r != NULL && !r->summary.unrepairable) {
         diskExtentSparseOps.repair(e, r);
         DiskLibCheckResult *again = NULL;
         diskExtentSparseOps.check(e, TRUE, &again);
         diskExtentSparseOps.freeCheck(again);
      }
      diskExtentSparseOps.freeCheck(r);
   }
   if ((flags & DISKLIB_FLAG_INFO_ONLY) == 0 && capacity > 0) {
      static uint8 buf[16 * 512];
      for (uint32 k = 0; k < 3; k++) {
         uint64 sector = ((uint64)in.selector * 2654435761u + k * 40503u) %
                         capacity;
         uint64 n = 1 + (sector + k) % 16;
         if (n > capacity - sector) {
            n = capacity - sector;
         }
         Transfer(e, sector, n, false, buf);
         if (flags == 0) {
            memset(buf, 0x5a, sizeof buf);
            Transfer(e, sector, n, true, buf);
         }
      }
   }
   BitSet *bits = BitSet_Alloc(1024);
   uint64 overhead;
   diskExtentSparseOps.spaceUsed(e, in.selector & 0x30, bits, &overhead);
   BitSet_Free(bits);
   uint64 sectors;
   diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors);
   LegacyDiskInfo *legacy = NULL;
   if (diskExtentSparseOps.getLegacyInfo(e, &legacy) == DISKLIBERR_SUCCESS) {
      DiskLib_FreeExtentDetails(legacy);
   }
   diskExtentSparseOps.close(e);
   return 0;
}
