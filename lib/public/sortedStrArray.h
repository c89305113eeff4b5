/* sortedStrArray.h --
 *    SortedStrArray: an array of (key string, value word) entries kept in
 *    strcmp order (equal keys in insertion order) and searched by
 *    bisection, in a RelAllocator's memory and linked by offsets from its
 *    base. It grows and shrinks by a fixed step.
 */
#ifndef SORTEDSTRARRAY_H
#define SORTEDSTRARRAY_H

#include "relAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REL_PACKED SortedStrArrayEntry {
   uintptr_t key;       /* offset of the array's own copy of the key */
   uintptr_t value;
} SortedStrArrayEntry;

typedef struct REL_PACKED SortedStrArrayRoot {
   uintptr_t entries;   /* offset of the entry array, 0 when none */
   int32 count;
   int32 capacity;      /* entries allocated */
   int32 growth;        /* entries added when full; the slack that shrinks */
} SortedStrArrayRoot;

typedef struct SortedStrArray SortedStrArray;
typedef void (*SortedStrArrayValueFreeFn)(uintptr_t value);
typedef void (*SortedStrArrayValueFreeFnWithArray)(SortedStrArray *array,
                                                   uintptr_t value);

/* The same ten words as a map header; a caller may lay it out (fill the
 * allocator, clear the rest, call SortedStrArray_InitRoot). */
struct REL_PACKED SortedStrArray {
   RelAllocator allocator;
   SortedStrArrayValueFreeFn valueFreeFn;
   SortedStrArrayValueFreeFnWithArray valueFreeFnWithArray;
   uintptr_t headerOwned;  /* 1: SortedStrArray_Destroy frees the header */
   SortedStrArrayRoot *root;
};

/* A new empty array on the process heap with room for capacity entries;
 * free it with SortedStrArray_Destroy. NULL when memory runs out. */
SortedStrArray *SortedStrArray_Create(int32 capacity, int32 growth);

/* The same in allocator's memory (the allocator is copied). */
SortedStrArray *SortedStrArray_CreateWithAllocator(
   const RelAllocator *allocator, int32 capacity, int32 growth);

/* Allocates the root record and capacity entries (none for 0) for a
 * caller-filled header. FALSE on failure (an owned header is freed). */
Bool SortedStrArray_InitRoot(SortedStrArray *array, int32 capacity,
                             int32 growth);

/* Removes every entry (value-free function on each) and frees the
 * array's memory, and the header when owned. NULL does nothing. */
void SortedStrArray_Destroy(SortedStrArray *array);

int32 SortedStrArray_Count(const SortedStrArray *array);
int32 SortedStrArray_Capacity(const SortedStrArray *array);
void SortedStrArray_SetGrowth(SortedStrArray *array, int32 growth);

/* Set one value-free form and clear the other; return the previous
 * function of the same form. */
SortedStrArrayValueFreeFn SortedStrArray_SetValueFreeFn(
   SortedStrArray *array, SortedStrArrayValueFreeFn fn);
SortedStrArrayValueFreeFnWithArray SortedStrArray_SetValueFreeFnWithArray(
   SortedStrArray *array, SortedStrArrayValueFreeFnWithArray fn);

/* The key (owned by the array) or the value at index; NULL or 0 when the
 * index is out of range. */
const char *SortedStrArray_GetKey(const SortedStrArray *array, int32 index);
uintptr_t SortedStrArray_GetValue(const SortedStrArray *array, int32 index);

/* Replaces the value at index (the old one is not freed). FALSE when out
 * of range. */
Bool SortedStrArray_SetValue(SortedStrArray *array, int32 index,
                             uintptr_t value);

/* Adds a copy of key with value after any equal keys, growing a full
 * array by the growth step first. FALSE when key is NULL, the array is
 * full with a growth step below 1, or memory runs out (array unchanged). */
Bool SortedStrArray_Insert(SortedStrArray *array, const char *key,
                           uintptr_t value);

/* TRUE and *index of an entry whose key equals key (with duplicates,
 * whichever the bisection meets first); FALSE leaves *index alone. */
Bool SortedStrArray_Find(const SortedStrArray *array, const char *key,
                         int32 *index);

/* Removes the entry at index (value-free function on its value) and
 * shrinks the array to its count when the slack reaches the growth
 * step. FALSE when out of range. */
Bool SortedStrArray_RemoveAt(SortedStrArray *array, int32 index);

/* The same for the entries from index from up to, not including, to.
 * FALSE unless 0 <= from < to <= count. */
Bool SortedStrArray_RemoveRange(SortedStrArray *array, int32 from, int32 to);

/* Removes every entry. */
void SortedStrArray_Clear(SortedStrArray *array);

#ifdef __cplusplus
}
#endif

#endif
