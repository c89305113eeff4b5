/* strMapIndex.cpp --
 *    Open addressing with linear probing over one word a slot: the node's
 *    offset with the top bits of its key's hash as a tag, so that a probe
 *    reads a key only when the tags agree. A map of a million nodes keeps
 *    8 MB less this way than with the whole hash beside each offset.
 *    Removal shifts the following run back, so no slot is ever a grave.
 */
#include <string.h>

#include "strMapIndex.h"
#include "vmdbHeap.h"

namespace {

/* The offset in the low bits (0: empty), the tag above. A block heap
 * gives 4-byte alignment only, so the table asks no more. */
typedef uint64 StrMapIndexSlot __attribute__((aligned(4)));

const unsigned TAG_SHIFT = 48;
const uint64 OFF_MASK = ((uint64)1 << TAG_SHIFT) - 1;

inline uintptr_t
SlotNode(StrMapIndexSlot slot)
{
   return (uintptr_t)(slot & OFF_MASK);
}

inline StrMapIndexSlot
MakeSlot(uint64 hash, uintptr_t node)
{
   return (hash & ~OFF_MASK) | (uint64)node;
}

const uint32 MIN_CAPACITY = 64;

/* Eight bytes a step, each step multiplied in and folded. */
uint64
Hash(const char *key)
{
   const uint64 k = 0x9e3779b97f4a7c15ull;
   size_t len = strlen(key);
   uint64 h = len * k;
   size_t i = 0;
   for (; i + 8 <= len; i += 8) {
      uint64 w;
      memcpy(&w, key + i, 8);
      h = (h ^ w) * k;
      h ^= h >> 29;
   }
   /* The last bytes, zero-filled above. Stored into w piecewise, they
    * would be read back before the stores could be forwarded. */
   uint64 w = 0;
   size_t rest = len - i;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
   if (rest != 0 && len >= 8) {
      memcpy(&w, key + len - 8, 8);
      w >>= 8 * (8 - rest);
      rest = 0;
   }
   for (size_t j = 0; j < rest; j++) {
      w |= (uint64)(uint8)key[i + j] << (8 * j);
   }
#else
   memcpy(&w, key + i, rest);
#endif
   h = (h ^ w) * k;
   return h ^ (h >> 32);
}

StrMapIndexSlot *
Slots(const StrMapIndex *index, const StrMap *map)
{
   return VmdbHeapAt<StrMapIndexSlot>(&map->allocator, index->slots);
}

const char *
KeyOf(const StrMap *map, uintptr_t nodeOff)
{
   const StrMapNode *n = VmdbHeapAt<const StrMapNode>(&map->allocator,
                                                      nodeOff);
   return StrMapNode_Key(n);
}

/* The hash of the key of a slot's node. */
uint64
SlotHash(const StrMap *map, StrMapIndexSlot slot)
{
   return Hash(KeyOf(map, SlotNode(slot)));
}

void
Place(StrMapIndexSlot *slots, uint32 capacity, uint64 hash, uintptr_t node)
{
   uint32 mask = capacity - 1;
   uint32 i = (uint32)hash & mask;
   while (slots[i] != 0) {
      i = (i + 1) & mask;
   }
   slots[i] = MakeSlot(hash, node);
}

/* The table at capacity slots (a larger power of two); false when
 * memory runs out. */
bool
GrowTo(StrMapIndex *index, StrMap *map, uint32 capacity)
{
   RelAllocator *a = &map->allocator;
   if (capacity == 0) {
      return false;
   }
   StrMapIndexSlot *fresh = static_cast<StrMapIndexSlot *>(
      a->calloc(a, capacity, sizeof *fresh));
   if (fresh == NULL) {
      return false;
   }
   StrMapIndexSlot *old = Slots(index, map);
   /* Every key is read from its node: ask for a few ahead, so the
    * reads overlap instead of waiting one after the other. */
   const uint32 ahead = 32;
   for (uint32 i = 0; i < index->capacity; i++) {
      if (i + ahead < index->capacity && old[i + ahead] != 0) {
         __builtin_prefetch(VmdbHeapAt<const StrMapNode>(&map->allocator,
                                    SlotNode(old[i + ahead])));
      }
      if (old[i] != 0) {
         Place(fresh, capacity, SlotHash(map, old[i]), SlotNode(old[i]));
      }
   }
   if (old != NULL) {
      a->free(a, old);
   }
   index->slots = VmdbHeapOff(a, fresh);
   index->capacity = capacity;
   return true;
}

/* Doubles the table (or makes the first); false when memory runs out. */
bool
Grow(StrMapIndex *index, StrMap *map)
{
   return GrowTo(index, map, index->capacity == 0 ? MIN_CAPACITY : index->capacity * 2);
}

/* Files node; false (nothing changed) when the index cannot grow. */
bool
Insert(StrMapIndex *index, StrMap *map, StrMapNode *node)
{
   /* At most half full keeps the runs short. */
   uintptr_t off = VmdbHeapOff(&map->allocator, node);
   if ((off & ~OFF_MASK) != 0) {
      /* No room for the tag: lookups search the map itself. */
      StrMapIndex_Free(index, map);
      index->off = 1;
      return true;
   }
   if ((index->count + 1) * 2 > index->capacity && !Grow(index, map)) {
      return false;
   }
   Place(Slots(index, map), index->capacity,
         Hash(StrMapNode_Key(node)), off);
   index->count++;
   return true;
}

/* Makes the index again from every node of map. */
void
Rebuild(StrMapIndex *index, StrMap *map)
{
   StrMapIndex_Free(index, map);
   for (StrMapNode *n = StrMap_First(map); n != NULL;
        n = StrMap_Next(map, n)) {
      if (!Insert(index, map, n)) {
         StrMapIndex_Free(index, map);
         index->off = 1;
      }
      if (index->off) {
         return;
      }
   }
}

} // namespace


StrMapNode *
StrMapIndex_Find(StrMapIndex *index, const StrMap *map, const char *key)
{
   if (!index->off && index->count != StrMap_Count(map)) {
      Rebuild(index, const_cast<StrMap *>(map));
   }
   if (index->off) {
      return StrMap_Find(map, key);
   }
   if (index->count == 0 || key == NULL) {
      return NULL;
   }
   uint64 hash = Hash(key);
   const StrMapIndexSlot *slots = Slots(index, map);
   uint32 mask = index->capacity - 1;
   const uint64 tag = hash & ~OFF_MASK;
   for (uint32 i = (uint32)hash & mask; slots[i] != 0; i = (i + 1) & mask) {
      if ((slots[i] & ~OFF_MASK) == tag &&
          strcmp(KeyOf(map, SlotNode(slots[i])), key) == 0) {
         return VmdbHeapAt<StrMapNode>(&map->allocator, SlotNode(slots[i]));
      }
   }
   return NULL;
}


Bool
StrMapIndex_Add(StrMapIndex *index, StrMap *map, StrMapNode *node)
{
   if (index->off) {
      return TRUE;
   }
   if (index->count + 1 != StrMap_Count(map)) {
      StrMapIndex_Free(index, map);   /* out of step: the next lookup
                                        builds it again */
      return TRUE;
   }
   return Insert(index, map, node);
}


void
StrMapIndex_Reserve(StrMapIndex *index, StrMap *map, size_t more)
{
   if (index->off || index->count != StrMap_Count(map)) {
      return;
   }
   const uint64 want = 2 * ((uint64)index->count + more);
   uint64 capacity = index->capacity == 0 ? MIN_CAPACITY : index->capacity;
   while (capacity < want && capacity <= ((uint64)1 << 31)) {
      capacity *= 2;
   }
   if (capacity > index->capacity && capacity <= ((uint64)1 << 31)) {
      /* Out of memory leaves it as it is: the inserts grow it then. */
      GrowTo(index, map, (uint32)capacity);
   }
}


void
StrMapIndex_Remove(StrMapIndex *index, StrMap *map, StrMapNode *node)
{
   if (index->off || index->count == 0) {
      return;
   }
   if (index->count != StrMap_Count(map)) {
      StrMapIndex_Free(index, map);
      return;
   }
   StrMapIndexSlot *slots = Slots(index, map);
   uint32 mask = index->capacity - 1;
   uintptr_t off = VmdbHeapOff(&map->allocator, node);
   uint32 i = (uint32)Hash(StrMapNode_Key(node)) & mask;
   while (SlotNode(slots[i]) != off) {
      if (slots[i] == 0) {
         return;
      }
      i = (i + 1) & mask;
   }
   /* Move back every later entry of the run that may sit at i. */
   uint32 hole = i;
   for (uint32 j = (i + 1) & mask; slots[j] != 0; j = (j + 1) & mask) {
      uint32 home = (uint32)SlotHash(map, slots[j]) & mask;
      bool movable = hole <= j ? (home <= hole || home > j)
                               : (home <= hole && home > j);
      if (movable) {
         slots[hole] = slots[j];
         hole = j;
      }
   }
   slots[hole] = 0;
   index->count--;
}


void
StrMapIndex_Free(StrMapIndex *index, StrMap *map)
{
   RelAllocator *a = &map->allocator;
   StrMapIndexSlot *slots = Slots(index, map);
   if (slots != NULL) {
      a->free(a, slots);
   }
   memset(index, 0, sizeof *index);
}


void
StrMapIndex_AddMany(StrMapIndex *index, StrMap *map, StrMapNode *const *nodes,
                    size_t count)
{
   if (index->off) {
      return;
   }
   if (index->count + count != StrMap_Count(map)) {
      StrMapIndex_Free(index, map);
      return;
   }
   for (size_t i = 0; i < count && !index->off; i++) {
      if (!Insert(index, map, nodes[i])) {
         StrMapIndex_Free(index, map);
         return;
      }
   }
}
