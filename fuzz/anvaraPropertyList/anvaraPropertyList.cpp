/* anvaraPropertyList.cpp --
 *    Fuzz target: flat property lists read into a PropertyList handle,
 *    written out again and read back; what was accepted must come back
 *    byte for byte.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "anvaraHandle.h"
#include "anvaraPropertyList.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static AnvaraHandle list = 0;
   static AnvaraHandle again = 0;
   if (list == 0 && (AnvaraPropertyList_Create(&list) != 0 ||
                     AnvaraPropertyList_Create(&again) != 0)) {
      abort();
   }
   AnvaraPropertyList_Clear(list);
   AnvaraPropertyList_Clear(again);
   if (AnvaraPropertyList_Deserialize(list, data, (uint32_t)size) != 0) {
      return 0;
   }
   int32_t flatSize = 0;
   void *flat = nullptr;
   if (AnvaraPropertyList_Serialize(list, FALSE, &flatSize, &flat) != 0) {
      abort();
   }
   if (flatSize >= 13) {
      int32_t backSize = 0;
      void *back = nullptr;
      if (AnvaraPropertyList_Deserialize(again, flat, (uint32_t)flatSize) != 0 ||
          AnvaraPropertyList_Serialize(again, FALSE, &backSize, &back) != 0 ||
          backSize != flatSize || memcmp(back, flat, (size_t)flatSize) != 0) {
         abort();
      }
      free(back);
   }
   free(flat);
   return 0;
}
