/* hash_test.cpp --
 *    Hash table: bucket functions for string and word keys, newest-first
 *    buckets, case-insensitive keys, clearing order, fatal texts.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "hashTable.h"

namespace {

// Checks which bucket a key lands in by flattening the table: the array from Hash_ToArray runs
// bucket by bucket, newest entry first, so the order of the values reveals both the bucket
// function and the chaining. Values are small integers carried in void pointers, made by V and
// turned back by Values. The freeing test records the values passed to its callback in gFreed and
// compares their order in the same way.
std::vector<uintptr_t>
Values(const HashTable *t)
{
   void **array = NULL;
   // A wrong count to start with: the loop is right only if Hash_ToArray sets n, for an empty
   // table too.
   size_t n = 99;
   Hash_ToArray(t, &array, &n);
   std::vector<uintptr_t> out;
   for (size_t i = 0; i < n; i++) {
      out.push_back((uintptr_t)array[i]);
   }
   // The array belongs to the caller; for an empty table it is null and free does nothing.
   free(array);
   return out;
}

inline void *
V(uintptr_t v)
{
   return reinterpret_cast<void *>(v);
}

TEST(HashTable, StringKeysLandInTheirBuckets)
{
   /* Buckets in a 512-bucket table, worked out by hand from the folding
    * rule, listed in insertion order. */
   struct {
      const char *key;
      uint32 bucket512;
      uint32 bucket32;
   } keys[] = {
      {"memsize", 48, 0},
      {"a", 38, 2},
      {"#", 98, 2},
      {"ab", 132, 3},
      {"config.version", 230, 19},
      {"ethernet0.present", 301, 28},
      {"displayName", 387, 12},
      {"\xe9t\xe9", 427, 23},          /* bytes above 127 count as negative */
      {"scsi0:0.fileName", 493, 31},
      {"b", 70, 1},
   };
   const size_t n = sizeof keys / sizeof keys[0];

   for (uint32 buckets : {512u, 32u}) {
      HashTable *t = Hash_AllocStringKeys(buckets, NULL);
      for (uintptr_t i = 0; i < n; i++) {
         ASSERT_TRUE(Hash_Insert(t, keys[i].key, V(i)));
      }
      /* Expected: by bucket, and within a bucket newest first. */
      std::vector<std::pair<uint32, intptr_t>> order;
      for (uintptr_t i = 0; i < n; i++) {
         uint32 b = buckets == 512 ? keys[i].bucket512 : keys[i].bucket32;
         // Negating the index makes the ascending sort put newer keys first. With 32 buckets "a"
         // (1) and "#" (2) share bucket 2, so (2, -2) sorts before (2, -1) and value 2 is expected
         // before 1.
         order.emplace_back(b, -(intptr_t)i);
      }
      std::sort(order.begin(), order.end());
      std::vector<uintptr_t> want;
      for (auto &o : order) {
         want.push_back((uintptr_t)-o.second);
      }
      EXPECT_EQ(Values(t), want) << buckets;
      Hash_Free(t);
   }
}

TEST(HashTable, KeysDifferingInCaseAreOneKey)
{
   HashTable *t = Hash_AllocStringKeys(512, NULL);
   EXPECT_TRUE(Hash_Insert(t, "Config.Version", V(1)));
   // A refused insertion leaves the stored value alone: the lookup below still gives 1, not 2.
   EXPECT_FALSE(Hash_Insert(t, "config.VERSION", V(2)));
   void *v = NULL;
   EXPECT_TRUE(Hash_Lookup(t, "CONFIG.version", &v));
   EXPECT_EQ(v, V(1));
   EXPECT_TRUE(Hash_Lookup(t, "config.version", NULL));
   EXPECT_FALSE(Hash_Lookup(t, "config.versio", &v));
   EXPECT_TRUE(Hash_Delete(t, "CONFIG.VERSION"));
   EXPECT_FALSE(Hash_Lookup(t, "Config.Version", NULL));
   EXPECT_FALSE(Hash_Delete(t, "Config.Version"));
   Hash_Free(t);
}

TEST(HashTable, WordKeysIgnoreBitsFromTwiceTheBitCount)
{
   // 512 buckets take 9 bits: bits 0-8 are XORed with bits 9-17 and the rest is dropped. So 0x200
   // (bit 9) folds to 1, and bit 18 of 0x40001 has no effect.
   HashTable *t = Hash_AllocIntKeys(512, NULL);
   /* 1, 0x40001 and 0x200 all go to bucket 1; 0 to bucket 0, 2 to 2. */
   uintptr_t keys[] = {1, 2, 0x40001, 0, 0x200};
   for (uintptr_t k : keys) {
      ASSERT_TRUE(Hash_Insert(t, V(k), V(k + 1000)));
   }
   EXPECT_FALSE(Hash_Insert(t, V(0x40001), V(5)));
   EXPECT_EQ(Values(t), (std::vector<uintptr_t>{1000, 0x200 + 1000,
                                                0x40001 + 1000, 1001, 1002}));
   void *v;
   ASSERT_TRUE(Hash_Lookup(t, V(0x40001), &v));
   EXPECT_EQ(v, V(0x40001 + 1000));
   // 0x40000 folds to bucket 0, where key 0 sits; the whole word is compared, so sharing a bucket
   // is no match.
   EXPECT_FALSE(Hash_Lookup(t, V(0x40000), &v));
   Hash_Free(t);
}

TEST(HashTable, OneBucketHoldsEverythingNewestFirst)
{
   // With a single bucket no key bits are left to choose by, so the order is purely that of
   // insertion, reversed.
   HashTable *t = Hash_AllocStringKeys(1, NULL);
   Hash_Insert(t, "x", V(1));
   Hash_Insert(t, "y", V(2));
   Hash_Insert(t, "z", V(3));
   EXPECT_EQ(Values(t), (std::vector<uintptr_t>{3, 2, 1}));
   Hash_Free(t);

   t = Hash_AllocIntKeys(1, NULL);
   Hash_Insert(t, V(7), V(7));
   Hash_Insert(t, V(0xFFFF), V(8));
   EXPECT_EQ(Values(t), (std::vector<uintptr_t>{8, 7}));
   Hash_Free(t);
}

// Outlives a single test, so a test clears it before relying on its contents.
std::vector<uintptr_t> gFreed;

void
FreeValue(void *v)
{
   gFreed.push_back((uintptr_t)v);
}

TEST(HashTable, ValuesAreFreedOnDeleteAndClearInBucketOrder)
{
   gFreed.clear();
   HashTable *t = Hash_AllocIntKeys(4, FreeValue);
   /* 4 buckets, 2 bits: bucket = (k & 3) ^ ((k & 12) >> 2). */
   uintptr_t keys[] = {1, 5, 2, 4, 16};   /* buckets 1, 0, 2, 1, 0 */
   for (uintptr_t k : keys) {
      Hash_Insert(t, V(k), V(k * 10));
   }
   EXPECT_TRUE(Hash_Delete(t, V(2)));
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{20}));
   Hash_Clear(t);
   // The 20 comes from the delete. Clearing then goes up the buckets, newest first: 16 and 5 from
   // bucket 0, 4 and 1 from bucket 1.
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{20, 160, 50, 40, 10}));
   EXPECT_EQ(Values(t), (std::vector<uintptr_t>{}));

   /* Still usable; Free clears first. */
   Hash_Insert(t, V(3), V(30));
   Hash_Free(t);
   EXPECT_EQ(gFreed.back(), 30u);
   Hash_Free(NULL);
}

TEST(HashTable, EmptyTableGivesNoArray)
{
   HashTable *t = Hash_AllocStringKeys(32, NULL);
   // Neither start value is a valid result, so both outputs must be written even when there is
   // nothing to return.
   void **array = reinterpret_cast<void **>(1);
   size_t n = 5;
   Hash_ToArray(t, &array, &n);
   EXPECT_EQ(array, nullptr);
   EXPECT_EQ(n, 0u);
   Hash_Free(t);
}

TEST(HashTableDeathTest, BucketCountMustBeAPowerOfTwo)
{
   EXPECT_DEATH(Hash_AllocStringKeys(3, NULL),
                "Hash_Alloc only takes powers of 2 \n");
   // Zero needs a test of its own: the usual n & (n - 1) check gives 0 for it, as for a power of
   // two.
   EXPECT_DEATH(Hash_AllocIntKeys(0, NULL), "Hash_Alloc only takes powers of 2");
   EXPECT_DEATH(Hash_Alloc(513, NULL, TRUE), "powers of 2");
}

} // namespace
