/* bitmap.cpp --
 *    Sparse bitmap: a 9/9/9/5-bit radix tree whose all-zero and all-one
 *    regions collapse into marker slots.
 */
#include <stdlib.h>

#include "bitmap.h"
#include "vm_assert.h"

/*
 * Every node has two counters and 512 slots. In the top and middle nodes a
 * slot is a marker (0 or ALL_ONES) or the address of the next node; in a
 * leaf it is a 32-bit word of bits. Slots are pointer-sized so that the
 * same record serves all three levels.
 */
struct BitmapNode {
   uint16 count[2];           /* slots equal to 0, slots equal to ALL_ONES */
   uintptr_t slot[512];
};

namespace {

const uintptr_t ALL_ONES = 0xFFFFFFFFu;
const size_t NODE_BYTES = 2052;         /* 4 bytes of counters, 2048 of slots */
const int LEVELS = 3;

inline bool
IsMarker(uintptr_t v)
{
   return v == 0 || v == ALL_ONES;
}

inline int
MarkerKind(uintptr_t v)
{
   return v == ALL_ONES;
}

inline unsigned
SlotOf(uint32 index, int level)
{
   return (index >> (23 - 9 * level)) & 511;
}

/*
 * NewNode --
 *    marker: the value of every slot. Returns a node whose counter for
 *    that marker is 512.
 */
BitmapNode *
NewNode(uintptr_t marker)
{
   BitmapNode *n = static_cast<BitmapNode *>(malloc(sizeof *n));
   if (n == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (int i = 0; i < 512; i++) {
      n->slot[i] = marker;
   }
   n->count[MarkerKind(marker)] = 512;
   n->count[!MarkerKind(marker)] = 0;
   return n;
}

void
FreeTree(BitmapNode *n, int level)
{
   if (level < LEVELS - 1) {
      for (int i = 0; i < 512; i++) {
         if (!IsMarker(n->slot[i])) {
            FreeTree(reinterpret_cast<BitmapNode *>(n->slot[i]), level + 1);
         }
      }
   }
   free(n);
}

size_t
CountNodes(const BitmapNode *n, int level)
{
   size_t total = 1;
   if (level < LEVELS - 1) {
      for (int i = 0; i < 512; i++) {
         if (!IsMarker(n->slot[i])) {
            total += CountNodes(reinterpret_cast<const BitmapNode *>(n->slot[i]),
                                level + 1);
         }
      }
   }
   return total;
}

} // namespace


/*
 * Bitmap_Create --
 *    Returns a top node with every slot 0.
 */
Bitmap
Bitmap_Create(void)
{
   return NewNode(0);
}


/*
 * Bitmap_Destroy --
 *    bitmap: address of the bitmap; frees all its nodes, sets it to NULL.
 */
void
Bitmap_Destroy(Bitmap *bitmap)
{
   if (*bitmap != NULL) {
      FreeTree(*bitmap, 0);
      *bitmap = NULL;
   }
}


/*
 * Bitmap_Test --
 *    bitmap, index. Returns the bit; a marker on the way answers at once.
 */
Bool
Bitmap_Test(Bitmap bitmap, uint32 index)
{
   const BitmapNode *n = bitmap;
   for (int level = 0; level < LEVELS - 1; level++) {
      uintptr_t v = n->slot[SlotOf(index, level)];
      if (IsMarker(v)) {
         return MarkerKind(v);
      }
      n = reinterpret_cast<const BitmapNode *>(v);
   }
   return (n->slot[SlotOf(index, 2)] >> (index & 31)) & 1;
}


/*
 * Bitmap_Set --
 *    bitmap, index, value. Sets the bit and returns its previous value.
 *    Markers of the other value are expanded on the way down; a node that
 *    becomes uniform is folded back into its parent (never the top node).
 */
Bool
Bitmap_Set(Bitmap bitmap, uint32 index, Bool value)
{
   const uintptr_t want = value ? ALL_ONES : 0;
   BitmapNode *path[LEVELS];
   BitmapNode *n = bitmap;

   for (int level = 0; level < LEVELS - 1; level++) {
      path[level] = n;
      uintptr_t *s = &n->slot[SlotOf(index, level)];
      if (*s == want) {
         return value ? TRUE : FALSE;
      }
      if (IsMarker(*s)) {
         uintptr_t other = *s;
         BitmapNode *child = NewNode(other);
         *s = reinterpret_cast<uintptr_t>(child);
         n->count[MarkerKind(other)]--;
      }
      n = reinterpret_cast<BitmapNode *>(*s);
   }
   path[LEVELS - 1] = n;

   uintptr_t *w = &n->slot[SlotOf(index, 2)];
   uint32 bit = 1u << (index & 31);
   Bool old = (*w & bit) != 0;
   if (old == (value ? TRUE : FALSE)) {
      return old;
   }
   if (IsMarker(*w)) {
      n->count[MarkerKind(*w)]--;
   }
   *w = (uint32)(*w ^ bit);
   if (!IsMarker(*w)) {
      return old;
   }

   /* The word became uniform: fold full nodes upward. */
   int kind = MarkerKind(*w);
   for (int level = LEVELS - 1; level >= 0; level--) {
      BitmapNode *node = path[level];
      if (level == 0) {
         ASSERT_BUG(22264, node->count[kind] <= 511);
      }
      node->count[kind]++;
      if (level == 0 || node->count[kind] < 512) {
         break;
      }
      free(node);
      path[level - 1]->slot[SlotOf(index, level - 1)] = kind ? ALL_ONES : 0;
   }
   return old;
}


/*
 * Bitmap_FindNext --
 *    bitmap, index, value. Returns the smallest index above the given one
 *    whose bit equals value, or the given index when there is none.
 *    Uniform regions of the pattern being skipped are passed in one step.
 */
uint32
Bitmap_FindNext(Bitmap bitmap, uint32 index, Bool value)
{
   const uint32 skip = value ? 0 : 0xFFFFFFFFu;
   uint64 pos = (uint64)index + 1;

   while (pos <= 0xFFFFFFFFu) {
      uint32 j = (uint32)pos;
      const BitmapNode *n = bitmap;
      int level = 0;
      uint32 word;
      for (;;) {
         uintptr_t v = n->slot[SlotOf(j, level)];
         if (level == LEVELS - 1) {
            word = (uint32)v;
            break;
         }
         if (IsMarker(v)) {
            word = (uint32)v;
            break;
         }
         n = reinterpret_cast<const BitmapNode *>(v);
         level++;
      }

      if (level < LEVELS - 1 && word == skip) {
         /* A whole uniform region of the skipped pattern. */
         uint64 span = (uint64)1 << (23 - 9 * level);
         pos = (pos & ~(span - 1)) + span;
         continue;
      }

      uint32 below = (1u << (j & 31)) - 1;
      word = value ? (word & ~below) : (word | below);
      if (word != skip) {
         return (j & ~31u) + (uint32)__builtin_ctz(word ^ skip);
      }
      pos = (pos & ~(uint64)31) + 32;
   }
   return index;
}


/*
 * Bitmap_MemSize --
 *    bitmap. Returns 2052 bytes for each of its nodes.
 */
size_t
Bitmap_MemSize(Bitmap bitmap)
{
   return CountNodes(bitmap, 0) * NODE_BYTES;
}
