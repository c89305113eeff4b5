/* diskEncryptedDescriptor.cpp --
 *    Fuzzes the encrypted package reader over a file of outside origin:
 *    the whole file, and the descriptor area a sparse header names.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "descriptor.h"
#include "diskFuzzFile.h"

namespace {

// One path serves the whole process: it is set up once, then rewritten by each run.
char path[] = "/tmp/fuzz-encdesc-XXXXXX";

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   DiskFuzzFile_Init(path);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   DiskFuzzFile_Write(path, data, size);
   int kind;
   uint64 offset, length;
   if (DescriptorDetermineType(path, DISKLIB_FLAG_READ_ONLY, &kind, &offset,
                               &length) != DISKLIBERR_SUCCESS) {
      return 0;
   }
   // Other kinds are still offered to the encrypted reader, as one area over the whole file: 300
   // input bytes give offset 0 and length 300.
   if (kind != DESC_KIND_ENCRYPTED) {
      offset = 0;
      length = size;
   }
   DescriptorSummary summary;
   KeySafe *safe = NULL;
   uint8 *cipher = NULL;
   size_t cipherLength = 0;
   // Success must give both a safe and a cipher text no longer than the area. A failure must leave
   // all three outputs at their initial NULL and 0, so those initial values are part of the check.
   if (ReadEncryptedDescriptorFromFile(path, DISKLIB_FLAG_READ_ONLY, offset,
                                       length, &summary, &safe, &cipher,
                                       &cipherLength) == DISKLIBERR_SUCCESS) {
      if (safe == NULL || cipher == NULL || cipherLength > length) {
         abort();
      }
   } else if (safe != NULL || cipher != NULL || cipherLength != 0) {
      abort();
   }
   // Both outcomes end here; after a refusal the two pointers are NULL.
   KeySafe_Destroy(safe);
   free(cipher);
   return 0;
}
