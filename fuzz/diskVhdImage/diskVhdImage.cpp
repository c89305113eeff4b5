/* diskVhdImage.cpp --
 *    Fuzzes the VHD footer, dynamic header and block table readers: the
 *    first input byte picks where reads go, the rest is the image file.
 *    An image a probe accepts is opened through the disk library (type
 *    detection, the extent, the geometry stored at open), and a few runs
 *    of sectors are read, so block table entries and bitmaps are used as
 *    the file gives them.
 */
#include <stdint.h>
#include <string.h>

#include "diskFuzzFile.h"
#include "foreignImage.h"
#include "fuzzCheck.h"

namespace {

char path[] = "/tmp/fuzz-vhd-XXXXXX";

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

   AIOMgrHandle *h = NULL;
   Bool vhd = FALSE;
   if (AIOMgr_Open(&h, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple") ==
       AIOMGR_SUCCESS) {
      uint32 a, b;
      vhd = ForeignDynamicProbe(h, &a, &b) | ForeignFixedProbe(h, &a, &b);
      AIOMgr_Close(h);
   }
   if (!vhd) {
      return 0;
   }
   DiskHandle *disk = NULL;
   if (DiskLib_Open(path, DISKLIB_FLAG_READ_ONLY, NULL, &disk) !=
       DISKLIBERR_SUCCESS) {
      return 0;
   }
   DiskLibInfo *info = NULL;
   uint64 capacity = 0;
   if (DiskLib_GetInfo(disk, &info) == DISKLIBERR_SUCCESS) {
      capacity = info->capacity;
      DiskLib_FreeInfo(info);
   }
   static uint8 buf[16 * 512];
   for (uint32 k = 0; k < 4 && capacity > 0; k++) {
      /* Runs near block boundaries as often as anywhere else. */
      uint64 sector = k % 2 == 0
         ? ((uint64)in.selector * 2654435761u + k * 40503u) % capacity
         : ((in.selector + k) * (uint64)VHD_BLOCK_SECTORS - 3) % capacity;
      uint64 n = 1 + (sector + k) % 16;
      if (n > capacity - sector) {
         n = capacity - sector;
      }
      DiskLib_Read(disk, sector, n, buf, NULL, NULL);
   }
   DiskLib_Close(disk);
   return 0;
}
