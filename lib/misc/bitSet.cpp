/* bitSet.cpp --
 *    Dense bit set of a fixed size, rounded up to whole 32-bit words.
 */
#include <stdlib.h>
#include <string.h>

#include "bitmap.h"
#include "vm_assert.h"

namespace {

/* Words for numBits, or 0 with *ok FALSE when the rounded bit count does
 * not fit the 32-bit field. */
uint32
WordsFor(uint32 numBits, bool *ok)
{
   uint64 words = ((uint64)numBits + 31) / 32;
   *ok = words * 32 <= 0xFFFFFFFFu;
   return (uint32)words;
}

} // namespace


/*
 * BitSet_Alloc --
 *    numBits. Returns a zeroed set; the caller frees it with BitSet_Free.
 */
BitSet *
BitSet_Alloc(uint32 numBits)
{
   bool ok;
   uint32 words = WordsFor(numBits, &ok);
   /* Callers use the set without checking it, so running out of memory
    * must stop here rather than at their first write. */
   BitSet *set = ok ? static_cast<BitSet *>(calloc(1, sizeof(BitSet) + (size_t)words * 4))
                    : NULL;
   if (set == NULL) {
      PANIC_MEM_FAILURE();
   }
   set->numBits = words * 32;
   set->numWords = words;
   return set;
}


/*
 * BitSet_Resize --
 *    set (in/out), numBits. TRUE when the set has the new size (words added
 *    at the end are zero); FALSE when reallocation fails, the old set kept.
 */
Bool
BitSet_Resize(BitSet **set, uint32 numBits)
{
   bool ok;
   uint32 words = WordsFor(numBits, &ok);
   if (!ok) {
      return FALSE;
   }
   BitSet *old = *set;
   if (words == old->numWords) {
      return TRUE;
   }
   BitSet *n = static_cast<BitSet *>(realloc(old, sizeof(BitSet) + (size_t)words * 4));
   if (n == NULL) {
      return FALSE;
   }
   if (words > n->numWords) {
      memset(n->words + n->numWords, 0, (size_t)(words - n->numWords) * 4);
   }
   n->numBits = words * 32;
   n->numWords = words;
   *set = n;
   return TRUE;
}


/*
 * BitSet_Free --
 *    set: frees it.
 */
void
BitSet_Free(BitSet *set)
{
   free(set);
}
