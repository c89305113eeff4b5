/* diskKeyRing.cpp --
 *    Fuzzes the import of a data-key ring text (read from a disk's
 *    descriptor once its key safe opens), and exports what it kept.
 */
#include <stdint.h>
#include <stdlib.h>

#include "diskEncryption.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DiskDataKeyRing *ring = DiskDataKeyRing_Create();
   if (DiskDataKeyRing_Import(ring, (const char *)data, size) > 0) {
      char *text = NULL;
      size_t length = 0;
      if (DiskDataKeyRing_Export(ring, &text, &length) == 0) {
         free(text);
      }
   }
   DiskDataKeyRing_Destroy(ring);
   return 0;
}
