/* testBlockHeap.h --
 *    A block heap in a region of the test's own, with its mutex.
 */
#ifndef TESTBLOCKHEAP_H
#define TESTBLOCKHEAP_H

#include <string.h>

#include <vector>

#include "relAllocator.h"
#include "syncMutex.h"

class TestBlockHeap {
public:
   explicit TestBlockHeap(size_t n) : mem(n / 8 + 1), size(n)
   {
      ready = SyncMutex_Init(&mutex, NULL) != FALSE;
   }
   ~TestBlockHeap()
   {
      if (ready) {
         SyncMutex_Destroy(&mutex);
      }
   }
   TestBlockHeap(const TestBlockHeap &) = delete;
   TestBlockHeap &operator=(const TestBlockHeap &) = delete;

   char *Base() { return reinterpret_cast<char *>(mem.data()); }

   /* Fills a with the heap: the region formatted first, or (format
    * false) taken as it is, e.g. a copy of another heap's. */
   bool Init(RelAllocator *a, bool format = true)
   {
      return ready && RelAllocator_InitHeap(a, Base(), format ? size : 0, &mutex);
   }

private:
   std::vector<uint64> mem;
   size_t size;
   SyncMutex mutex;
   bool ready;
};

#endif
