/* lookupTable.h --
 *    LookupTable: a growable array of slots addressed by small integers,
 *    each free or holding a value word. A new value takes the lowest free
 *    slot, so slot numbers can name things outside the table. The array
 *    lives in a RelAllocator's memory, linked by an offset from its base.
 *    The table holds no lock: its owner serialises every use.
 */
#ifndef LOOKUPTABLE_H
#define LOOKUPTABLE_H

#include "relAllocator.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REL_PACKED LookupEntry {
   uintptr_t value;     /* 0 in a free slot */
   uint8 inUse;
} LookupEntry;

/* Start from a zeroed header. */
typedef struct REL_PACKED LookupTable {
   int32 count;         /* one past the highest slot ever taken */
   int32 capacity;
   int32 cursor;        /* next slot LookupTable_Next examines */
   uintptr_t entries;   /* offset of the slot array */
} LookupTable;

/* Count 0 and capacity free slots. Exhausted memory stops the process
 * ("MEM_ALLOC"), as it does in every call below that grows the array. */
void LookupTable_Init(LookupTable *table, int32 capacity,
                      RelAllocator *allocator);

/* Frees the array and zeroes count, capacity and the array offset. */
void LookupTable_Destroy(LookupTable *table, RelAllocator *allocator);

/* Stores value in the lowest free slot below count, else in slot count
 * (count grows by one, the array by a quarter plus one when full).
 * Returns the slot. */
int32 LookupTable_Add(LookupTable *table, uintptr_t value,
                      RelAllocator *allocator);

/* Stores value in slot, raising count to slot + 1 and growing the array
 * as needed. A negative slot does nothing. */
void LookupTable_Set(LookupTable *table, int32 slot, uintptr_t value,
                     RelAllocator *allocator);

/* Frees the slot (value 0); count does not change. A slot at or above
 * count does nothing. */
void LookupTable_Remove(LookupTable *table, int32 slot,
                        RelAllocator *allocator);

/* The slot's entry, or NULL for a slot outside 0 to count - 1. */
LookupEntry *LookupTable_Get(LookupTable *table, int32 slot,
                             RelAllocator *allocator);

/* TRUE when 0 <= slot < count and the slot is in use. */
Bool LookupTable_Contains(LookupTable *table, int32 slot,
                          RelAllocator *allocator);

int32 LookupTable_Count(const LookupTable *table);

/* Iteration: the cursor goes back to slot 0. */
void LookupTable_ResetIter(LookupTable *table);

/* The next slot in use at or after the cursor, its number in *slot; the
 * cursor moves past it. At the end NULL with *slot -1. */
LookupEntry *LookupTable_Next(LookupTable *table, int32 *slot,
                              RelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
