/* partitionTable.cpp --
 *    Fuzzes the partition-table reader over a disk image of outside
 *    origin: sector n reads the input's 512-byte block n modulo the
 *    block count, so every table pointer lands on fuzzed bytes. Hides
 *    every entry, lists them and guesses a geometry from sector 0.
 */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "partition.h"

namespace {

struct Input {
   const uint8_t *data;
   size_t blocks;
};

Bool
ReadInput(void *data, uint64 first, uint32 count, void *buffer)
{
   Input *in = (Input *)data;
   if (in->blocks == 0) {
      return FALSE;
   }
   for (uint32 i = 0; i < count; i++) {
      memcpy((uint8_t *)buffer + i * 512ULL,
             in->data + ((first + i) % in->blocks) * 512, 512);
   }
   return TRUE;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static int devNull = open("/dev/null", O_WRONLY);
   Input in = {data, size / 512};

   PartitionTable *t = Partition_Read(ReadInput, &in);
   if (t != NULL) {
      for (PartitionEntry *e = t->entries; e != NULL; e = e->next) {
         Partition_TypeName(e->partClass, e->type);
         Partition_Hide(t, e);
      }
      Partition_Print(devNull, size & 1, t->entries);
      Partition_Free(t);
   }
   if (size >= 512) {
      DiskGeometry g;
      Partition_GuessGeometry(data, size, &g);
   }
   return 0;
}
