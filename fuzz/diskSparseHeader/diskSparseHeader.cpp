/* diskSparseHeader.cpp --
 *    Fuzzes the sparse header readers over a file of outside origin: the
 *    first input byte picks how the extent is opened (information only,
 *    read-only or read-write), the rest is the file. An opened extent is
 *    asked for its information and walked.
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

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   DiskFuzzFile_Init(path);
   DiskLibOptions_SetString(&DiskLib_GetOptions()->unbufAioMgr, "Simple");
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   FuzzInput in = FuzzSplit(data, size);
   DiskFuzzFile_Write(path, in.text, in.size);
   static const uint32 kFlags[] = {
      DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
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
   if (diskExtentSparseOps.getInfo(e, &info) == DISKLIBERR_SUCCESS) {
      ExtentInfo_Free(info);
   }
   BitSet *bits = BitSet_Alloc(1024);
   uint64 overhead;
   diskExtentSparseOps.spaceUsed(e, in.selector & 0x30, bits, &overhead);
   BitSet_Free(bits);
   uint64 sectors;
   diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors);
   LegacyDiskInfo *legacy = NULL;
   if (diskExtentSparseOps.getLegacyInfo(e, &legacy) == DISKLIBERR_SUCCESS) {
      LegacyDiskInfo_Free(legacy);
   }
   diskExtentSparseOps.close(e);
   return 0;
}
