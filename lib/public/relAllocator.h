/* relAllocator.h --
 *    Allocators for the offset-addressed containers: four functions plus
 *    the base address that stored offsets are relative to (offset 0 is
 *    NULL). RelHeap is a first-fit heap of boundary-tagged blocks inside
 *    one caller-supplied region, which may be copied or mapped elsewhere.
 */
#ifndef RELALLOCATOR_H
#define RELALLOCATOR_H

#include "syncMutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Records that the containers keep in allocator memory are byte-aligned:
 * a block heap's payloads are only 4-byte aligned, and x86-64 reads
 * unaligned words at no cost.
 */
#define REL_PACKED __attribute__((packed))

typedef struct RelAllocator RelAllocator;

/* Each function gets the allocator, or any record that begins with one. */
typedef void *(*RelAllocFn)(RelAllocator *allocator, size_t size);
typedef void *(*RelCallocFn)(RelAllocator *allocator, size_t count,
                             size_t size);
typedef void *(*RelReallocFn)(RelAllocator *allocator, void *ptr,
                              size_t size);
typedef void (*RelFreeFn)(RelAllocator *allocator, void *ptr);

struct REL_PACKED RelAllocator {
   RelAllocFn alloc;
   RelCallocFn calloc;
   RelReallocFn realloc;
   RelFreeFn free;
   uintptr_t base;      /* 0 for the process heap; the region's start */
   void *context;       /* NULL; for a block heap its SyncMutex */
};

/* Fills allocator with the process heap (base 0, so offsets equal
 * addresses). Its functions stop the process when memory runs out.
 * Returns TRUE. */
Bool RelAllocator_InitDefault(RelAllocator *allocator);

/* Fills allocator with the block heap in region (base = region), every
 * operation holding mutex. A non-zero size formats the region first
 * (RelHeap_Init); size 0 takes the region as it is, e.g. a copy of a
 * heap. Allocation failures stop the process. Returns FALSE only when
 * formatting fails. */
Bool RelAllocator_InitHeap(RelAllocator *allocator, void *region,
                           size_t size, SyncMutex *mutex);

/* Formats size bytes at region as an empty heap: 0, or -1 (nothing
 * written) when size is 32 or less or does not fit in 32 bits. */
int RelHeap_Init(void *region, size_t size);

/* Returns a payload of at least size bytes inside the region (4-byte
 * aligned when the region is), or NULL when no free block is large
 * enough. */
void *RelHeap_Alloc(void *region, size_t size);

/* ptr NULL: RelHeap_Alloc. size 0: frees ptr, NULL. size equal to the
 * payload: ptr. Otherwise moves the contents to a new block and frees
 * ptr; NULL when there is no room (ptr stays valid). */
void *RelHeap_Realloc(void *region, void *ptr, size_t size);

/* Returns the block of ptr to the heap, merging it with free neighbours.
 * NULL does nothing. */
void RelHeap_Free(void *region, void *ptr);

#ifdef __cplusplus
}
#endif

#endif
