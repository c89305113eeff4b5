/* lookupTable.cpp --
 *    The lookup table: numbered slots, each free or holding a value; a new
 *    value takes the lowest free slot.
 */

#include "lookupTable.h"

#include <string.h>

#include "panic.h"
#include "vm_assert.h"

namespace {

LookupEntry *
Slots(const LookupTable *t, const RelAllocator *a)
{
   return t->entries == 0 ? NULL
                          : reinterpret_cast<LookupEntry *>(a->base + t->entries);
}

/* Grows the array by a quarter plus one slot, the new slots free. */
void
Grow(LookupTable *t, RelAllocator *a)
{
   int64 want = (int64)t->capacity + t->capacity / 4 + 1;
   if (want > INT32_MAX) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   int32 newCap = (int32)want;
   LookupEntry *s = static_cast<LookupEntry *>(
      a->realloc(a, Slots(t, a), (size_t)newCap * sizeof *s));
   ASSERT_MEM_ALLOC(s);
   memset(s + t->capacity, 0, (size_t)(newCap - t->capacity) * sizeof *s);
   t->entries = (uintptr_t)s - a->base;
   t->capacity = newCap;
}

} // namespace


void
LookupTable_Init(LookupTable *table, int32 capacity, RelAllocator *allocator)
{
   if (capacity < 0) {
      capacity = 0;
   }
   table->count = 0;
   table->capacity = capacity;
   table->entries = 0;
   if (capacity > 0) {
      void *s = allocator->calloc(allocator, (size_t)capacity,
                                  sizeof(LookupEntry));
      ASSERT_MEM_ALLOC(s);
      table->entries = (uintptr_t)s - allocator->base;
   }
}


void
LookupTable_Destroy(LookupTable *table, RelAllocator *allocator)
{
   LookupEntry *s = Slots(table, allocator);
   if (s != NULL) {
      allocator->free(allocator, s);
   }
   table->count = 0;
   table->capacity = 0;
   table->entries = 0;
}


int32
LookupTable_Add(LookupTable *table, uintptr_t value, RelAllocator *allocator)
{
   LookupEntry *s = Slots(table, allocator);
   int32 slot = 0;
   while (slot < table->count && s[slot].inUse) {
      slot++;
   }
   if (slot == table->count) {
      if (table->count >= table->capacity) {
         Grow(table, allocator);
         s = Slots(table, allocator);
      }
      table->count++;
   }
   s[slot].value = value;
   s[slot].inUse = TRUE;
   return slot;
}


void
LookupTable_Set(LookupTable *table, int32 slot, uintptr_t value,
                RelAllocator *allocator)
{
   if (slot < 0) {
      return;
   }
   while (slot >= table->capacity) {
      Grow(table, allocator);
   }
   if (slot >= table->count) {
      table->count = slot + 1;
   }
   LookupEntry *s = Slots(table, allocator);
   s[slot].value = value;
   s[slot].inUse = TRUE;
}


void
LookupTable_Remove(LookupTable *table, int32 slot, RelAllocator *allocator)
{
   if (slot < 0 || slot >= table->count) {
      return;
   }
   LookupEntry *s = Slots(table, allocator);
   s[slot].value = 0;
   s[slot].inUse = FALSE;
}


LookupEntry *
LookupTable_Get(LookupTable *table, int32 slot, RelAllocator *allocator)
{
   if (slot < 0 || slot >= table->count) {
      return NULL;
   }
   return &Slots(table, allocator)[slot];
}


Bool
LookupTable_Contains(LookupTable *table, int32 slot, RelAllocator *allocator)
{
   return slot >= 0 && slot < table->count &&
          Slots(table, allocator)[slot].inUse;
}


int32
LookupTable_Count(const LookupTable *table)
{
   return table->count;
}


void
LookupTable_ResetIter(LookupTable *table)
{
   table->cursor = 0;
}


LookupEntry *
LookupTable_Next(LookupTable *table, int32 *slot, RelAllocator *allocator)
{
   LookupEntry *s = Slots(table, allocator);
   int32 i = table->cursor < 0 ? 0 : table->cursor;
   for (; i < table->count; i++) {
      if (s[i].inUse) {
         table->cursor = i + 1;
         *slot = i;
         return &s[i];
      }
   }
   table->cursor = i;
   *slot = -1;
   return NULL;
}
