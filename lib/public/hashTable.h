/* hashTable.h --
 *    HashTable: a chained hash table with a fixed power-of-two number of
 *    buckets. Keys are strings compared without regard to case, or plain
 *    words (pointers or integers) compared for identity. Keys are never
 *    copied: a string key must stay valid while its entry exists.
 */
#ifndef HASHTABLE_H
#define HASHTABLE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashTable HashTable;

/* Called with an entry's value when the entry goes away. */
typedef void (*HashFreeEntryFn)(void *value);

/* A new empty table of numBuckets buckets (a power of two, 1 or more,
 * else the process stops) with string or word keys and an optional
 * value-free function. Free it with Hash_Free. */
HashTable *Hash_Alloc(uint32 numBuckets, HashFreeEntryFn freeFn,
                      Bool keyIsString);
HashTable *Hash_AllocStringKeys(uint32 numBuckets, HashFreeEntryFn freeFn);
HashTable *Hash_AllocIntKeys(uint32 numBuckets, HashFreeEntryFn freeFn);

/* Adds key with value at the front of its bucket. FALSE (nothing
 * changed) when the key is present already. */
Bool Hash_Insert(HashTable *table, const void *key, void *value);

/* TRUE, and *value when value is not NULL, when key is present. */
Bool Hash_Lookup(const HashTable *table, const void *key, void **value);

/* Removes key's entry, freeing its value first. TRUE when there was one. */
Bool Hash_Delete(HashTable *table, const void *key);

/* Removes every entry (freeing each value), bucket 0 first, each bucket
 * front to back. The table stays usable. */
void Hash_Clear(HashTable *table);

/* Hash_Clear, then frees the table. NULL does nothing. */
void Hash_Free(HashTable *table);

/* *array gets a new array (the caller frees it with free) of the values
 * in bucket order, each bucket front (newest) to back, and *count their
 * number; an empty table gives NULL and 0. */
void Hash_ToArray(const HashTable *table, void ***array, size_t *count);

#ifdef __cplusplus
}
#endif

#endif
