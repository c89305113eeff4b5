/* relAllocator.cpp --
 *    The two allocators of the offset-addressed containers: the process
 *    heap (base 0) and a block heap in a region, under its mutex.
 */
#include <stdlib.h>
#include <string.h>

#include "relAllocator.h"
#include "vm_assert.h"

namespace {

// Fills a RelAllocator with one of two function sets, so code that allocates through the record
// need not know where the memory lives. The heap set finds its region in base and its mutex in
// context, and holds the mutex around each RelHeap call. In both sets a failed allocation ends in
// Panic instead of returning NULL.
NORETURN void
OutOfMemory(size_t size)
{
   Panic("Out of memory trying to allocate %zu bytes.", size);
}

void *
DefaultAlloc(RelAllocator *, size_t size)
{
   void *p = malloc(size);
   if (p == NULL) {
      OutOfMemory(size);
   }
   return p;
}

void *
DefaultCalloc(RelAllocator *, size_t count, size_t size)
{
   void *p = calloc(count, size);
   if (p == NULL) {
      OutOfMemory(count * size);
   }
   return p;
}

void *
DefaultRealloc(RelAllocator *, void *ptr, size_t size)
{
   void *p = realloc(ptr, size);
   // For size 0, realloc may free the block and return NULL, which is no failure.
   if (p == NULL && size != 0) {
      OutOfMemory(size);
   }
   return p;
}

void
DefaultFree(RelAllocator *, void *ptr)
{
   free(ptr);
}

/* Holds a block heap's mutex for the length of one heap operation. */
class HeapLock {
public:
   explicit HeapLock(RelAllocator *a)
      : mutex(static_cast<SyncMutex *>(a->context))
   {
      VERIFY(SyncMutex_Lock(mutex));
   }
   ~HeapLock() { SyncMutex_Unlock(mutex); }
   HeapLock(const HeapLock &) = delete;
   HeapLock &operator=(const HeapLock &) = delete;

private:
   SyncMutex *mutex;
};

inline void *
Region(RelAllocator *a)
{
   return reinterpret_cast<void *>(a->base);
}

void *
HeapAlloc(RelAllocator *a, size_t size)
{
   void *p;
   {
      // The inner scope releases the mutex before OutOfMemory, which never returns, can run.
      HeapLock lock(a);
      p = RelHeap_Alloc(Region(a), size);
   }
   if (p == NULL) {
      OutOfMemory(size);
   }
   return p;
}

void *
HeapCalloc(RelAllocator *a, size_t count, size_t size)
{
   size_t bytes;
   // With a 64-bit size_t, 2^61 elements of 8 bytes would wrap to 0 and yield a tiny block.
   if (__builtin_mul_overflow(count, size, &bytes)) {
      OutOfMemory((size_t)-1);
   }
   void *p = HeapAlloc(a, bytes);
   // RelHeap_Alloc leaves old contents in a reused block.
   memset(p, 0, bytes);
   return p;
}

void *
HeapRealloc(RelAllocator *a, void *ptr, size_t size)
{
   void *p;
   {
      HeapLock lock(a);
      p = RelHeap_Realloc(Region(a), ptr, size);
   }
   if (p == NULL && size != 0) {
      OutOfMemory(size);
   }
   return p;
}

void
HeapFree(RelAllocator *a, void *ptr)
{
   HeapLock lock(a);
   RelHeap_Free(Region(a), ptr);
}

} // namespace


Bool
RelAllocator_InitDefault(RelAllocator *allocator)
{
   allocator->alloc = DefaultAlloc;
   allocator->calloc = DefaultCalloc;
   allocator->realloc = DefaultRealloc;
   allocator->free = DefaultFree;
   // With base 0, an offset is the address itself.
   allocator->base = 0;
   allocator->context = NULL;
   return TRUE;
}


Bool
RelAllocator_InitHeap(RelAllocator *allocator, void *region, size_t size,
                      SyncMutex *mutex)
{
   ASSERT(mutex != NULL);
   // Size 0 adopts the heap already in the region, whose free list RelHeap_Init would reset.
   // Otherwise a size below 33 or above 0xFFFFFFFF fails, leaving the allocator untouched.
   if (size != 0 && RelHeap_Init(region, size) != 0) {
      return FALSE;
   }
   allocator->alloc = HeapAlloc;
   allocator->calloc = HeapCalloc;
   allocator->realloc = HeapRealloc;
   allocator->free = HeapFree;
   allocator->base = (uintptr_t)region;
   allocator->context = mutex;
   return TRUE;
}
