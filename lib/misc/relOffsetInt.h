/* relOffsetInt.h --
 *    Offset <-> pointer conversion for records kept in a RelAllocator's
 *    memory: offset 0 stands for NULL.
 */
#ifndef RELOFFSETINT_H
#define RELOFFSETINT_H

#include "relAllocator.h"

template <class T>
inline T *
RelPtr(const RelAllocator *a, uintptr_t off)
{
   return off == 0 ? NULL : reinterpret_cast<T *>(a->base + off);
}

inline uintptr_t
RelOff(const RelAllocator *a, const void *p)
{
   return p == NULL ? 0 : (uintptr_t)p - a->base;
}

/* Calls the allocator's functions with the record they belong to. */
inline void *
RelAlloc(RelAllocator *a, size_t size)
{
   return a->alloc(a, size);
}

inline void *
RelCalloc(RelAllocator *a, size_t count, size_t size)
{
   return a->calloc(a, count, size);
}

inline void *
RelRealloc(RelAllocator *a, void *p, size_t size)
{
   return a->realloc(a, p, size);
}

inline void
RelFree(RelAllocator *a, void *p)
{
   a->free(a, p);
}

/*
 * RelFreeHeader --
 *    header: a record that begins with the allocator it was allocated
 *    from. Frees it through a copy, since the record goes away.
 */
inline void
RelFreeHeader(RelAllocator *header)
{
   RelAllocator a = *header;
   a.free(&a, header);
}

#endif
