/* relHeap.cpp --
 *    First-fit heap of boundary-tagged blocks inside one region. Every
 *    stored word is a little-endian 32-bit offset from the region's start,
 *    so a copy of the region at another address is the same heap.
 */
#include <endian.h>
#include <string.h>

#include "relAllocator.h"
#include "vm_assert.h"

namespace {

const uint32 NONE = 0xFFFFFFFFu;
const uint32 HEAP_HEADER = 16;
const uint32 BLOCK_HEADER = 16;
const uint32 MIN_REGION = 33;

/* Heap header fields. */
const uint32 TOTAL_SIZE = 0;
const uint32 FIRST_FREE = 4;

/* Block header fields, relative to the block. */
const uint32 SIZE = 0;
const uint32 PREV_SIZE = 4;
const uint32 NEXT = 8;
const uint32 PREV = 12;

/* The region need not be aligned: every word goes through memcpy. */
inline uint32
Get(const void *region, uint32 off)
{
   uint32 v;
   memcpy(&v, static_cast<const char *>(region) + off, sizeof v);
   return le32toh(v);
}

inline void
Put(void *region, uint32 off, uint32 v)
{
   v = htole32(v);
   memcpy(static_cast<char *>(region) + off, &v, sizeof v);
}

/* A block is in use exactly when both its links are 0. */
inline bool
IsFree(const void *region, uint32 b)
{
   return Get(region, b + NEXT) != 0 || Get(region, b + PREV) != 0;
}

/*
 * Unlink --
 *    region, b: a free block. Joins its list neighbours and marks it in
 *    use.
 */
void
Unlink(void *region, uint32 b)
{
   uint32 next = Get(region, b + NEXT);
   uint32 prev = Get(region, b + PREV);
   if (prev == NONE) {
      Put(region, FIRST_FREE, next);
   } else {
      Put(region, prev + NEXT, next);
   }
   if (next != NONE) {
      Put(region, next + PREV, prev);
   }
   Put(region, b + NEXT, 0);
   Put(region, b + PREV, 0);
}

/*
 * PushFront --
 *    region, b: a block in use. Puts it at the front of the free list.
 */
void
PushFront(void *region, uint32 b)
{
   uint32 first = Get(region, FIRST_FREE);
   Put(region, b + PREV, NONE);
   Put(region, b + NEXT, first);
   if (first != NONE) {
      Put(region, first + PREV, b);
   }
   Put(region, FIRST_FREE, b);
}

/*
 * SetNextsPrevSize --
 *    region, b. Tells the block physically after b (when there is one)
 *    the size of b.
 */
void
SetNextsPrevSize(void *region, uint32 b)
{
   uint32 size = Get(region, b + SIZE);
   uint64 after = (uint64)b + size;
   if (after < Get(region, TOTAL_SIZE)) {
      Put(region, (uint32)after + PREV_SIZE, size);
   }
}

/*
 * MergeInto --
 *    region, b, b2: b2 lies physically right after b and is off the free
 *    list. b grows over b2.
 */
void
MergeInto(void *region, uint32 b, uint32 b2)
{
   Put(region, b + SIZE, Get(region, b + SIZE) + Get(region, b2 + SIZE));
   SetNextsPrevSize(region, b);
}

/*
 * BlockOf --
 *    region, ptr: a payload handed out by this heap. Returns its block.
 */
uint32
BlockOf(void *region, void *ptr)
{
   uintptr_t off = (uintptr_t)ptr - (uintptr_t)region;
   ASSERT(off >= HEAP_HEADER + BLOCK_HEADER &&
          off < Get(region, TOTAL_SIZE));
   uint32 b = (uint32)off - BLOCK_HEADER;
   ASSERT(!IsFree(region, b));
   return b;
}

} // namespace


int
RelHeap_Init(void *region, size_t size)
{
   if (size < MIN_REGION || size > 0xFFFFFFFFu) {
      return -1;
   }
   Put(region, TOTAL_SIZE, (uint32)size);
   Put(region, FIRST_FREE, HEAP_HEADER);
   uint32 b = HEAP_HEADER;
   Put(region, b + SIZE, (uint32)size - HEAP_HEADER);
   Put(region, b + PREV_SIZE, 0);
   Put(region, b + NEXT, NONE);
   Put(region, b + PREV, NONE);
   return 0;
}


void *
RelHeap_Alloc(void *region, size_t size)
{
   uint32 total = Get(region, TOTAL_SIZE);
   if (size > total) {
      return NULL;
   }
   /* 64-bit, so that a request near 4 GiB cannot round to a small one. */
   uint64 need = ((uint64)size + 3) & ~(uint64)3;

   /* Of the first two blocks that fit, the lower one keeps the heap
    * packed towards its start. */
   uint32 chosen = NONE;
   for (uint32 b = Get(region, FIRST_FREE); b != NONE;
        b = Get(region, b + NEXT)) {
      if ((uint64)Get(region, b + SIZE) - BLOCK_HEADER >= need) {
         if (chosen == NONE) {
            chosen = b;
         } else {
            if (b < chosen) {
               chosen = b;
            }
            break;
         }
      }
   }
   if (chosen == NONE) {
      return NULL;
   }

   uint32 blockSize = Get(region, chosen + SIZE);
   uint32 used = (uint32)need + BLOCK_HEADER;
   if (blockSize - used > BLOCK_HEADER) {
      /* The rest takes the chosen block's place in the free list. */
      uint32 rest = chosen + used;
      uint32 next = Get(region, chosen + NEXT);
      uint32 prev = Get(region, chosen + PREV);
      Put(region, chosen + SIZE, used);
      Put(region, rest + SIZE, blockSize - used);
      Put(region, rest + PREV_SIZE, used);
      Put(region, rest + NEXT, next);
      Put(region, rest + PREV, prev);
      if (prev == NONE) {
         Put(region, FIRST_FREE, rest);
      } else {
         Put(region, prev + NEXT, rest);
      }
      if (next != NONE) {
         Put(region, next + PREV, rest);
      }
      SetNextsPrevSize(region, rest);
      Put(region, chosen + NEXT, 0);
      Put(region, chosen + PREV, 0);
   } else {
      Unlink(region, chosen);
   }
   return static_cast<char *>(region) + chosen + BLOCK_HEADER;
}


void
RelHeap_Free(void *region, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   uint32 total = Get(region, TOTAL_SIZE);
   uint32 b = BlockOf(region, ptr);
   PushFront(region, b);

   uint64 next = (uint64)b + Get(region, b + SIZE);
   if (next < total && IsFree(region, (uint32)next)) {
      Unlink(region, (uint32)next);
      MergeInto(region, b, (uint32)next);
   }

   uint32 prevSize = Get(region, b + PREV_SIZE);
   if (prevSize != 0) {
      uint32 prev = b - prevSize;
      if (IsFree(region, prev)) {
         Unlink(region, b);
         MergeInto(region, prev, b);
      }
   }
}


void *
RelHeap_Realloc(void *region, void *ptr, size_t size)
{
   if (ptr == NULL) {
      return RelHeap_Alloc(region, size);
   }
   if (size == 0) {
      RelHeap_Free(region, ptr);
      return NULL;
   }
   uint32 b = BlockOf(region, ptr);
   size_t payload = Get(region, b + SIZE) - BLOCK_HEADER;
   if (size == payload) {
      return ptr;
   }
   void *p = RelHeap_Alloc(region, size);
   if (p == NULL) {
      return NULL;
   }
   memcpy(p, ptr, size < payload ? size : payload);
   RelHeap_Free(region, ptr);
   return p;
}
