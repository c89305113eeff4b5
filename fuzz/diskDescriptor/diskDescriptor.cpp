/* diskDescriptor.cpp --
 *    Fuzzes the descriptor reader over a text of outside origin, then
 *    writes the record back and reads that text again.
 */
#include <stdint.h>
#include <stdlib.h>

#include "descriptor.h"

namespace {

DiskDescriptor *
Read(const char *text, size_t size, uint64 descOffset)
{
   DiskDescriptor *d = Descriptor_Alloc("/fuzz/disk.hvdk", descOffset, 4096);
   DescriptorLineSource src;
   DescriptorLineSource_InitBuffer(&src, text, size);
   if (DescriptorParseLines(&src, d, NULL) != DISKLIBERR_SUCCESS) {
      DescriptorFree(d);
      return NULL;
   }
   return d;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DiskDescriptor *d = Read((const char *)data, size, size & 1 ? 512 : 0);
   if (d == NULL) {
      return 0;
   }
   ByteBuf out;
   ByteBuf_Init(&out);
   /* A record that reads must write back to a text that reads again. */
   if (DescriptorFormat(d, &out) == DISKLIBERR_SUCCESS) {
      DiskDescriptor *again = Read((const char *)ByteBuf_Get(&out),
                                   ByteBuf_GetSize(&out), d->descOffset);
      if (again == NULL) {
         abort();
      }
      DescriptorFree(again);
   }
   ByteBuf_Destroy(&out);
   DescriptorFree(d);
   return 0;
}
