/* diskLegacyDescriptor.cpp --
 *    Fuzzes type detection and the "#vm|" reader over a file of outside
 *    origin. Extents are opened read-only for information only, and the
 *    device query answers without touching a device.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "descriptor.h"
#include "diskFuzzFile.h"

namespace {

char path[] = "/tmp/fuzz-legacy-XXXXXX";

DiskLibError
Facts(const char *, DescriptorDeviceFacts *facts)
{
   memset(facts, 0, sizeof *facts);
   facts->capacity = 1000;
   return DISKLIBERR_SUCCESS;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   DiskFuzzFile_Init(path);
   DescriptorSetDeviceFacts(Facts);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DiskFuzzFile_Write(path, data, size);
   const uint32 flags = DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY;
   int kind;
   uint64 offset, length;
   if (DescriptorDetermineType(path, flags, &kind, &offset, &length) !=
          DISKLIBERR_SUCCESS || kind != DESC_KIND_LEGACY) {
      return 0;
   }
   DiskDescriptor *d = Descriptor_Alloc(path, 0, 0);
   DiskExtent *first = NULL;
   if (DescriptorReadLegacy(d, flags, &first) == DISKLIBERR_SUCCESS) {
      DescriptorCloseExtents(first);
   }
   DescriptorFree(d);
   return 0;
}
