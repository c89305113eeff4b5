/* bitmap.h --
 *    Bitmap: a sparse bitmap over the whole 32-bit index space whose
 *    uniform regions cost no memory. BitSet: a dense bit set of fixed size.
 */
#ifndef BITMAP_H
#define BITMAP_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pointer to the top node of a three-level radix tree. */
typedef struct BitmapNode *Bitmap;

/* Returns a new bitmap with every bit 0; free it with Bitmap_Destroy.
 * Stops the process when memory runs out. */
Bitmap Bitmap_Create(void);

/* Frees every node of *bitmap and sets *bitmap to NULL. */
void Bitmap_Destroy(Bitmap *bitmap);

/* Returns the bit at index. */
Bool Bitmap_Test(Bitmap bitmap, uint32 index);

/* Sets the bit at index to value (0 or 1) and returns its previous value.
 * Stops the process when memory runs out. */
Bool Bitmap_Set(Bitmap bitmap, uint32 index, Bool value);

/* Returns the smallest index greater than index whose bit equals value,
 * or index itself when there is none up to 0xFFFFFFFF. */
uint32 Bitmap_FindNext(Bitmap bitmap, uint32 index, Bool value);

/* Returns the bytes held by the bitmap's nodes, counted as 2052 per node. */
size_t Bitmap_MemSize(Bitmap bitmap);


/* One heap block: bit i is bit i % 32 of words[i / 32]. */
typedef struct BitSet {
   uint32 numBits;      /* a multiple of 32 */
   uint32 numWords;
   uint32 words[];
} BitSet;

/* Returns a zeroed set of numBits rounded up to a multiple of 32; free it
 * with BitSet_Free. Stops the process when memory runs out. */
BitSet *BitSet_Alloc(uint32 numBits);

/* Resizes *set to numBits rounded up to a multiple of 32; words added at
 * the end are zero. Returns TRUE (and may move *set), or FALSE when
 * memory runs out, leaving the old set in place. */
Bool BitSet_Resize(BitSet **set, uint32 numBits);

/* Frees a set from BitSet_Alloc or BitSet_Resize (NULL is fine). */
void BitSet_Free(BitSet *set);

#ifdef __cplusplus
}
#endif

#endif
