/* sortedStrArray.cpp --
 *    Sorted (key, value) array in RelAllocator memory: bisection search,
 *    insertion after equal keys, growth and shrink by a fixed step.
 */
#include <string.h>

#include "relOffsetInt.h"
#include "sortedStrArray.h"

namespace {

inline SortedStrArrayEntry *
Entries(const SortedStrArray *array)
{
   return RelPtr<SortedStrArrayEntry>(&array->allocator,
                                      array->root->entries);
}

inline const char *
KeyAt(const SortedStrArray *array, const SortedStrArrayEntry *e, int32 i)
{
   return RelPtr<const char>(&array->allocator, e[i].key);
}

inline bool
InRange(const SortedStrArray *array, int32 index)
{
   return index >= 0 && index < array->root->count;
}

void
FreeValue(SortedStrArray *array, uintptr_t value)
{
   if (array->valueFreeFn != NULL) {
      array->valueFreeFn(value);
   } else if (array->valueFreeFnWithArray != NULL) {
      array->valueFreeFnWithArray(array, value);
   }
}

/*
 * Shrink --
 *    array. Once the unused entries reach the growth step, the entry
 *    array is cut to exactly the count.
 */
void
Shrink(SortedStrArray *array)
{
   SortedStrArrayRoot *r = array->root;
   RelAllocator *a = &array->allocator;
   if (r->capacity - r->count < r->growth) {
      return;
   }
   SortedStrArrayEntry *e = Entries(array);
   if (r->count == 0) {
      RelFree(a, e);
      r->entries = 0;
   } else {
      void *p = RelRealloc(a, e, (size_t)r->count * sizeof *e);
      if (p == NULL) {
         return;  /* the larger array is still good */
      }
      r->entries = RelOff(a, p);
   }
   r->capacity = r->count;
}

} // namespace


SortedStrArray *
SortedStrArray_Create(int32 capacity, int32 growth)
{
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   return SortedStrArray_CreateWithAllocator(&a, capacity, growth);
}


SortedStrArray *
SortedStrArray_CreateWithAllocator(const RelAllocator *allocator,
                                   int32 capacity, int32 growth)
{
   RelAllocator a = *allocator;
   SortedStrArray *array =
      static_cast<SortedStrArray *>(RelCalloc(&a, 1, sizeof *array));
   if (array == NULL) {
      return NULL;
   }
   array->allocator = a;
   array->valueFreeFn = NULL;
   array->valueFreeFnWithArray = NULL;
   array->headerOwned = 1;
   array->root = NULL;
   return SortedStrArray_InitRoot(array, capacity, growth) ? array : NULL;
}


Bool
SortedStrArray_InitRoot(SortedStrArray *array, int32 capacity, int32 growth)
{
   RelAllocator *a = &array->allocator;
   SortedStrArrayRoot *r = NULL;
   SortedStrArrayEntry *e = NULL;

   if (capacity >= 0) {
      r = static_cast<SortedStrArrayRoot *>(RelCalloc(a, 1, sizeof *r));
   }
   if (r != NULL && capacity > 0) {
      e = static_cast<SortedStrArrayEntry *>(RelCalloc(a, capacity,
                                                       sizeof *e));
      if (e == NULL) {
         RelFree(a, r);
         r = NULL;
      }
   }
   if (r == NULL) {
      array->root = NULL;
      if (array->headerOwned) {
         RelFreeHeader(a);
      }
      return FALSE;
   }
   r->entries = RelOff(a, e);
   r->count = 0;
   r->capacity = capacity;
   r->growth = growth;
   array->root = r;
   return TRUE;
}


void
SortedStrArray_Destroy(SortedStrArray *array)
{
   if (array == NULL) {
      return;
   }
   RelAllocator *a = &array->allocator;
   if (array->root != NULL) {
      SortedStrArray_Clear(array);
      RelFree(a, Entries(array));
      RelFree(a, array->root);
      array->root = NULL;
   }
   if (array->headerOwned) {
      RelFreeHeader(a);
   }
}


int32
SortedStrArray_Count(const SortedStrArray *array)
{
   return array->root->count;
}


int32
SortedStrArray_Capacity(const SortedStrArray *array)
{
   return array->root->capacity;
}


void
SortedStrArray_SetGrowth(SortedStrArray *array, int32 growth)
{
   array->root->growth = growth;
}


SortedStrArrayValueFreeFn
SortedStrArray_SetValueFreeFn(SortedStrArray *array,
                              SortedStrArrayValueFreeFn fn)
{
   SortedStrArrayValueFreeFn old = array->valueFreeFn;
   array->valueFreeFn = fn;
   array->valueFreeFnWithArray = NULL;
   return old;
}


SortedStrArrayValueFreeFnWithArray
SortedStrArray_SetValueFreeFnWithArray(SortedStrArray *array,
                                       SortedStrArrayValueFreeFnWithArray fn)
{
   SortedStrArrayValueFreeFnWithArray old = array->valueFreeFnWithArray;
   array->valueFreeFnWithArray = fn;
   array->valueFreeFn = NULL;
   return old;
}


const char *
SortedStrArray_GetKey(const SortedStrArray *array, int32 index)
{
   return InRange(array, index) ? KeyAt(array, Entries(array), index) : NULL;
}


uintptr_t
SortedStrArray_GetValue(const SortedStrArray *array, int32 index)
{
   return InRange(array, index) ? Entries(array)[index].value : 0;
}


Bool
SortedStrArray_SetValue(SortedStrArray *array, int32 index, uintptr_t value)
{
   if (!InRange(array, index)) {
      return FALSE;
   }
   Entries(array)[index].value = value;
   return TRUE;
}


Bool
SortedStrArray_Insert(SortedStrArray *array, const char *key,
                      uintptr_t value)
{
   SortedStrArrayRoot *r = array->root;
   RelAllocator *a = &array->allocator;
   if (key == NULL) {
      return FALSE;
   }

   size_t len = strlen(key) + 1;
   char *copy = static_cast<char *>(RelAlloc(a, len));
   if (copy == NULL) {
      return FALSE;
   }
   memcpy(copy, key, len);

   if (r->count == r->capacity) {
      /* A step below 1 could not make room. */
      int32 capacity;
      if (r->growth < 1 ||
          __builtin_add_overflow(r->capacity, r->growth, &capacity)) {
         RelFree(a, copy);
         return FALSE;
      }
      void *p = RelRealloc(a, Entries(array),
                           (size_t)capacity * sizeof(SortedStrArrayEntry));
      if (p == NULL) {
         RelFree(a, copy);
         return FALSE;
      }
      r->entries = RelOff(a, p);
      r->capacity = capacity;
   }

   SortedStrArrayEntry *e = Entries(array);
   int32 low = 0;
   int32 high = r->count - 1;
   while (low <= high) {
      int32 mid = low + (high - low) / 2;
      if (strcmp(key, KeyAt(array, e, mid)) < 0) {
         high = mid - 1;
      } else {
         low = mid + 1;
      }
   }
   memmove(e + low + 1, e + low, (size_t)(r->count - low) * sizeof *e);
   e[low].key = RelOff(a, copy);
   e[low].value = value;
   r->count++;
   return TRUE;
}


Bool
SortedStrArray_Find(const SortedStrArray *array, const char *key,
                    int32 *index)
{
   const SortedStrArrayEntry *e = Entries(array);
   int32 low = 0;
   int32 high = array->root->count - 1;
   while (low <= high) {
      int32 mid = low + (high - low) / 2;
      int c = strcmp(key, KeyAt(array, e, mid));
      if (c == 0) {
         if (index != NULL) {
            *index = mid;
         }
         return TRUE;
      }
      if (c < 0) {
         high = mid - 1;
      } else {
         low = mid + 1;
      }
   }
   return FALSE;
}


Bool
SortedStrArray_RemoveAt(SortedStrArray *array, int32 index)
{
   if (!InRange(array, index)) {
      return FALSE;
   }
   return SortedStrArray_RemoveRange(array, index, index + 1);
}


Bool
SortedStrArray_RemoveRange(SortedStrArray *array, int32 from, int32 to)
{
   SortedStrArrayRoot *r = array->root;
   RelAllocator *a = &array->allocator;
   if (from < 0 || from >= to || to > r->count) {
      return FALSE;
   }
   SortedStrArrayEntry *e = Entries(array);
   for (int32 i = from; i < to; i++) {
      FreeValue(array, e[i].value);
      RelFree(a, RelPtr<char>(a, e[i].key));
   }
   /* A value-free function may not touch the array, so e is still good. */
   memmove(e + from, e + to, (size_t)(r->count - to) * sizeof *e);
   r->count -= to - from;
   Shrink(array);
   return TRUE;
}


void
SortedStrArray_Clear(SortedStrArray *array)
{
   if (array->root->count > 0) {
      SortedStrArray_RemoveRange(array, 0, array->root->count);
   }
}
