/* growArray.h --
 *    Array of fixed-size elements kept in a ByteBuf. Every operation is
 *    the ByteBuf one scaled by the element size. Exhaustion is reported as
 *    FALSE; nothing here stops the process.
 */
#ifndef GROWARRAY_H
#define GROWARRAY_H

#include <stddef.h>
#include "vm_basic_types.h"
#include "byteBuf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GrowArray {
   ByteBuf buf;
   size_t elemSize;   /* bytes per element, never 0 once initialised */
} GrowArray;

/* Initialises the array for elements of elemSize bytes and sets the count
 * (new elements not cleared). Returns GrowArray_SetCount's result. */
Bool GrowArray_Init(GrowArray *a, size_t count, size_t elemSize);
/* Frees the elements. */
void GrowArray_Destroy(GrowArray *a);
/* Number of elements. */
size_t GrowArray_Count(const GrowArray *a);
/* Number of elements the allocation holds. */
size_t GrowArray_AllocCount(const GrowArray *a);
/* Address of element i, NULL when i >= count. */
void *GrowArray_AddressOf(const GrowArray *a, size_t i);
/* Sets the count, growing the allocation as ByteBuf_Grow does; new
 * elements are not cleared. FALSE (nothing changed) when growing fails. */
Bool GrowArray_SetCount(GrowArray *a, size_t count);
/* Reallocates to the elements in use. */
Bool GrowArray_Trim(GrowArray *a);
/* qsort over the elements with the caller's comparison. */
void GrowArray_Sort(GrowArray *a, int (*compare)(const void *, const void *));
/* ByteBuf_Copy of the elements; the element size is not copied (the
 * caller initialises dst's). */
Bool GrowArray_Copy(const GrowArray *src, GrowArray *dst);

#ifdef __cplusplus
}
#endif

#endif
