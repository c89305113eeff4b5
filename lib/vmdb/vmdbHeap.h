/* vmdbHeap.h --
 *    Links inside the database heap: objects are kept by their offset from
 *    the allocator's base, so the heap can move as a whole.
 */
#ifndef VMDB_HEAP_H
#define VMDB_HEAP_H

#include <stdint.h>

#include "relAllocator.h"

/* The object at offset off of the allocator's base (0 is NULL). */
template <class T>
static inline T *
VmdbHeapAt(const RelAllocator *a, uintptr_t off)
{
   return off == 0 ? NULL : reinterpret_cast<T *>(a->base + off);
}

/* The text at offset off (0 is NULL). */
static inline const char *
VmdbHeapStr(const RelAllocator *a, uintptr_t off)
{
   return VmdbHeapAt<const char>(a, off);
}

/* The offset of p (NULL is 0). */
static inline uintptr_t
VmdbHeapOff(const RelAllocator *a, const void *p)
{
   return p == NULL ? 0 : (uintptr_t)p - a->base;
}

#endif
