/* hash.cpp --
 *    Chained hash table over ring lists: power-of-two buckets, string keys
 *    folded case-insensitively or word keys, newest entry first.
 */
#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include "hashTable.h"
#include "ringList.h"
#include "vm_assert.h"

// Maps string or word keys to values; lookup, insertion and deletion reach their entry through
// BucketOf and FindEntry, which compares keys along one bucket's ring. The table keeps the
// caller's key pointer, not a copy, so a string key must stay alive and unchanged while its entry
// exists. Deleting or clearing hands the value to freeEntryFn, if one is set, and leaves the key
// alone. The bucket count is fixed at allocation, so rings grow longer as entries are added. No
// lock is taken here; callers must serialise changes themselves.
struct HashTable {
   uint32 numBuckets;
   // Base-2 logarithm of numBuckets, 4 for 16 buckets; BucketOf shifts by it.
   uint32 numBits;
   Bool keyIsString;
   HashFreeEntryFn freeEntryFn;
   RingList *buckets;
};

namespace {

struct HashEntry {
   RingList link;
   const void *key;
   void *value;
};

inline HashEntry *
EntryOf(RingList *link)
{
   return RINGLIST_CONTAINER(link, HashEntry, link);
}

inline uint32
Rotl32(uint32 v, unsigned n)
{
   return (v << n) | (v >> (32 - n));
}

/*
 * BucketOf --
 *    table, key. Returns the key's bucket.
 */
uint32
BucketOf(const HashTable *table, const void *key)
{
   uint32 b = table->numBits;
   // With one bucket the shift is 0 and the folding loop below would leave h unchanged for ever.
   if (b == 0) {
      return 0;
   }
   uint32 m = table->numBuckets - 1;

   if (!table->keyIsString) {
      uintptr_t k = (uintptr_t)key;
      // XORs the two lowest groups of b bits; higher bits have no effect. With 16 buckets, 0x1234
      // gives 4 ^ 3 = 7, and so does 0x5634.
      return (uint32)((k & m) ^ ((k & ((uintptr_t)m << b)) >> b));
   }

   /* The locale's lower-case table, indexed by the byte as a signed char
    * (glibc's table covers -128 to 255). */
   const int32_t *lower = *__ctype_tolower_loc();
   uint32 h = 0;
   for (const char *s = static_cast<const char *>(key);; s++) {
      // Folding case here must match strcasecmp in KeysEqual, or equal keys could land in
      // different buckets.
      int32_t c = lower[(int)(signed char)*s];
      if (c == 0) {
         break;
      }
      h = Rotl32(h ^ (uint32)c, 5);
   }
   // Folds the high bits down until h is a valid index. With 16 buckets, 0x123 becomes 0x12 ^ 3 =
   // 0x11, then 1 ^ 1 = 0.
   while (h > m) {
      h = (h >> b) ^ (h & m);
   }
   return h;
}

inline bool
KeysEqual(const HashTable *table, const void *a, const void *b)
{
   if (table->keyIsString) {
      return strcasecmp(static_cast<const char *>(a),
                        static_cast<const char *>(b)) == 0;
   }
   return a == b;
}

/*
 * FindEntry --
 *    table, key. The first entry of the key's bucket that matches, or
 *    NULL.
 */
HashEntry *
FindEntry(const HashTable *table, const void *key)
{
   RingList *head = &table->buckets[BucketOf(table, key)];
   // The bucket head is a sentinel without an entry, so an empty ring ends the loop at once.
   for (RingList *l = head->next; l != head; l = l->next) {
      HashEntry *e = EntryOf(l);
      if (KeysEqual(table, e->key, key)) {
         return e;
      }
   }
   return NULL;
}

} // namespace


HashTable *
Hash_Alloc(uint32 numBuckets, HashFreeEntryFn freeFn, Bool keyIsString)
{
   // BucketOf masks with numBuckets - 1, which needs a power of two: 12 & 11 is 8, so 12 is
   // refused. Zero needs its own test.
   if (numBuckets == 0 || (numBuckets & (numBuckets - 1)) != 0) {
      Panic("Hash_Alloc only takes powers of 2 \n");
   }
   HashTable *table = static_cast<HashTable *>(malloc(sizeof *table));
   ASSERT_MEM_ALLOC(table);
   table->numBuckets = numBuckets;
   table->numBits = (uint32)__builtin_ctz(numBuckets);
   table->keyIsString = keyIsString;
   table->freeEntryFn = freeFn;
   table->buckets =
      static_cast<RingList *>(malloc(numBuckets * sizeof *table->buckets));
   ASSERT_MEM_ALLOC(table->buckets);
   for (uint32 i = 0; i < numBuckets; i++) {
      RingList_Init(&table->buckets[i]);
   }
   return table;
}


HashTable *
Hash_AllocStringKeys(uint32 numBuckets, HashFreeEntryFn freeFn)
{
   return Hash_Alloc(numBuckets, freeFn, TRUE);
}


HashTable *
Hash_AllocIntKeys(uint32 numBuckets, HashFreeEntryFn freeFn)
{
   return Hash_Alloc(numBuckets, freeFn, FALSE);
}


Bool
Hash_Insert(HashTable *table, const void *key, void *value)
{
   // A duplicate key leaves the old value in place, and the caller keeps ownership of the new one.
   if (FindEntry(table, key) != NULL) {
      return FALSE;
   }
   HashEntry *e = static_cast<HashEntry *>(malloc(sizeof *e));
   ASSERT_MEM_ALLOC(e);
   RingList_Init(&e->link);
   e->key = key;
   e->value = value;
   RingList_LinkFirst(&table->buckets[BucketOf(table, key)], &e->link);
   return TRUE;
}


Bool
Hash_Lookup(const HashTable *table, const void *key, void **value)
{
   HashEntry *e = FindEntry(table, key);
   if (e == NULL) {
      return FALSE;
   }
   // A caller that passes NULL just tests for the key; on a miss *value is left untouched.
   if (value != NULL) {
      *value = e->value;
   }
   return TRUE;
}


Bool
Hash_Delete(HashTable *table, const void *key)
{
   HashEntry *e = FindEntry(table, key);
   if (e == NULL) {
      return FALSE;
   }
   // The key argument is not read from here on, so it may lie inside the value being freed. The
   // entry is still linked during the callback, which therefore must not delete the same key.
   if (table->freeEntryFn != NULL) {
      table->freeEntryFn(e->value);
   }
   RingList_Unlink(&e->link);
   free(e);
   return TRUE;
}


void
Hash_Clear(HashTable *table)
{
   for (uint32 i = 0; i < table->numBuckets; i++) {
      RingList *head = &table->buckets[i];
      RingList *l;
      RingList *next;
      // The entry is freed in the body, so the next link has to be fetched beforehand.
      RINGLIST_FOR_EACH_SAFE(l, next, head) {
         HashEntry *e = EntryOf(l);
         if (table->freeEntryFn != NULL) {
            table->freeEntryFn(e->value);
         }
         free(e);
      }
      // Entries were freed without unlinking, so the head must be reset before the table is used
      // again.
      RingList_Init(head);
   }
}


void
Hash_Free(HashTable *table)
{
   if (table == NULL) {
      return;
   }
   Hash_Clear(table);
   free(table->buckets);
   free(table);
}


// Counts first, then fills an array of exactly that size, in bucket order rather than insertion
// order. The array is the caller's to free; the values still belong to the table.
void
Hash_ToArray(const HashTable *table, void ***array, size_t *count)
{
   size_t n = 0;
   for (uint32 i = 0; i < table->numBuckets; i++) {
      const RingList *head = &table->buckets[i];
      for (const RingList *l = head->next; l != head; l = l->next) {
         n++;
      }
   }
   *count = n;
   if (n == 0) {
      *array = NULL;
      return;
   }
   void **out = static_cast<void **>(malloc(n * sizeof *out));
   ASSERT_MEM_ALLOC(out);
   size_t k = 0;
   for (uint32 i = 0; i < table->numBuckets; i++) {
      RingList *head = &table->buckets[i];
      for (RingList *l = head->next; l != head; l = l->next) {
         out[k++] = EntryOf(l)->value;
      }
   }
   *array = out;
}
