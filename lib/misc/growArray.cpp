/* growArray.cpp --
 *    Array of fixed-size elements over a ByteBuf; counts and indexes are
 *    scaled by the element size.
 */
#include <stdint.h>
#include <stdlib.h>

#include "growArray.h"


Bool
GrowArray_Init(GrowArray *a, size_t count, size_t elemSize)
{
   ByteBuf_Init(&a->buf);
   a->elemSize = elemSize;
   return GrowArray_SetCount(a, count);
}


void
GrowArray_Destroy(GrowArray *a)
{
   ByteBuf_Destroy(&a->buf);
}


size_t
GrowArray_Count(const GrowArray *a)
{
   return ByteBuf_GetSize(&a->buf) / a->elemSize;
}


size_t
GrowArray_AllocCount(const GrowArray *a)
{
   return ByteBuf_GetAllocated(&a->buf) / a->elemSize;
}


/*
 * GrowArray_AddressOf --
 *    a: the array; i: an index.
 *    Returns the element's address, NULL when i is not below the count.
 */
void *
GrowArray_AddressOf(const GrowArray *a, size_t i)
{
   if (i >= GrowArray_Count(a)) {
      return NULL;
   }
   return (char *)ByteBuf_Get(&a->buf) + i * a->elemSize;
}


/*
 * GrowArray_SetCount --
 *    a: the array; count: the new number of elements (new ones not
 *    cleared). Returns FALSE, nothing changed, when growing fails.
 */
Bool
GrowArray_SetCount(GrowArray *a, size_t count)
{
   size_t bytes;

   /* A count whose byte size wraps would otherwise pass as a small one. */
   if (a->elemSize != 0 && count > SIZE_MAX / a->elemSize) {
      return FALSE;
   }
   bytes = count * a->elemSize;
   if (ByteBuf_GetAllocated(&a->buf) < bytes && !ByteBuf_Grow(&a->buf, bytes)) {
      return FALSE;
   }
   ByteBuf_SetSize(&a->buf, bytes);
   return TRUE;
}


Bool
GrowArray_Trim(GrowArray *a)
{
   return ByteBuf_Trim(&a->buf);
}


/*
 * GrowArray_Sort --
 *    a: the array; compare: qsort's comparison over elements.
 */
void
GrowArray_Sort(GrowArray *a, int (*compare)(const void *, const void *))
{
   size_t count = GrowArray_Count(a);

   if (count > 1) {
      qsort(ByteBuf_Get(&a->buf), count, a->elemSize, compare);
   }
}


Bool
GrowArray_Copy(const GrowArray *src, GrowArray *dst)
{
   return ByteBuf_Copy(&src->buf, &dst->buf);
}
