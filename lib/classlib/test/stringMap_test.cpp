/* stringMap_test.cpp --
 *    Growth, replacement, removal and iteration of the string map.
 */
#include <map>
#include <string>

#include "StringMapImpl.h"
#include "vma/StringMap.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::StringLib;
using vmatest::Str;

namespace {

std::string
Key(int i)
{
   return "key" + std::to_string(i);
}

void
PutInt(_StringMap *map, const std::string &key, int value)
{
   map->Put(StringRef(StringRef::BORROWED, key.data(), (int)key.size()), &value,
            nullptr);
}

} // namespace

TEST(VmaStringMap, GrowsWhenThresholdPassed)
{
   StringMapImpl *map = dynamic_cast<StringMapImpl *>(NewStringMap(4, 20, 0.75f));
   EXPECT_EQ(map->GetThreshold(), 15);
   for (int i = 0; i < 15; i++) {
      PutInt(map, Key(i), i);
   }
   EXPECT_EQ(map->GetBucketCount(), 20);
   PutInt(map, Key(15), 15);
   EXPECT_EQ(map->GetBucketCount(), 42);
   EXPECT_EQ(map->GetThreshold(), 31);
   EXPECT_EQ(map->GetCount(), 16);
   for (int i = 0; i < 16; i++) {
      int v = -1;
      std::string k = Key(i);
      ASSERT_TRUE(map->Get(StringRef(k.c_str()), &v));
      EXPECT_EQ(v, i);
   }

   /* After Clear the buckets stay: 31 new keys fit before growing. */
   map->Clear();
   EXPECT_EQ(map->GetCount(), 0);
   for (int i = 0; i < 31; i++) {
      PutInt(map, Key(100 + i), i);
   }
   EXPECT_EQ(map->GetBucketCount(), 42);
   PutInt(map, Key(200), 0);
   EXPECT_EQ(map->GetBucketCount(), (int)(2 * 32 / 0.75f));
   delete map;
}

TEST(VmaStringMap, PutGetRemove)
{
   _StringMap *map = NewStringMap(sizeof(int));
   int v = 1, old = 0;
   StringRef key(StringRef::BORROWED, "alphaXX", 5);   /* only "alpha" counts */

   EXPECT_FALSE(map->Put(key, &v, &old));
   v = 2;
   EXPECT_TRUE(map->Put(StringRef("alpha"), &v, &old));
   EXPECT_EQ(old, 1);
   EXPECT_EQ(dynamic_cast<StringMapImpl *>(map)->GetCount(), 1);

   int got = 0;
   EXPECT_TRUE(map->Get(StringRef("alpha"), &got));
   EXPECT_EQ(got, 2);
   EXPECT_FALSE(map->Get(StringRef("alph"), &got));
   EXPECT_FALSE(map->Get(StringRef("alphaX"), &got));

   /* The empty key is a key like any other. */
   v = 7;
   EXPECT_FALSE(map->Put(StringRef(), &v, nullptr));
   EXPECT_TRUE(map->Get(StringRef(""), &got));
   EXPECT_EQ(got, 7);

   /* Keys are copied: changing the caller's text changes nothing. */
   char text[] = "mutable";
   v = 3;
   map->Put(StringRef(text), &v, nullptr);
   text[0] = 'X';
   EXPECT_TRUE(map->Get(StringRef("mutable"), &got));

   EXPECT_FALSE(map->Remove(StringRef("missing"), &got));
   got = 0;
   EXPECT_TRUE(map->Remove(StringRef("alpha"), &got));
   EXPECT_EQ(got, 2);
   EXPECT_FALSE(map->Get(StringRef("alpha"), &got));
   EXPECT_TRUE(map->Remove(StringRef("mutable"), nullptr));
   EXPECT_EQ(dynamic_cast<StringMapImpl *>(map)->GetCount(), 1);

   StringRef id;
   map->ToString(id);
   EXPECT_EQ(Str(id).rfind("StringMapImpl@", 0), 0u);
   delete map;   /* frees the remaining entry */

   /* No buckets or no load factor at creation still gives a usable map. */
   _StringMap *odd = NewStringMap(sizeof(int), 0, 0.0f);
   for (int i = 0; i < 40; i++) {
      PutInt(odd, Key(i), i);
   }
   EXPECT_TRUE(odd->Get(StringRef("key39"), &got));
   EXPECT_EQ(got, 39);
   delete odd;
}

TEST(VmaStringMap, IteratorVisitsBucketsInOrder)
{
   /* One bucket: iteration is the chain, newest first. */
   _StringMap *one = NewStringMap(sizeof(int), 1, 100.0f);
   for (int i = 0; i < 4; i++) {
      PutInt(one, Key(i), i);
   }
   _StringMapIterator *it = one->NewIterator();
   StringRef key;
   int v;
   std::string order;
   while (it->Next(key, &v)) {
      order += Str(key) + "=" + std::to_string(v) + ",";
   }
   EXPECT_EQ(order, "key3=3,key2=2,key1=1,key0=0,");
   EXPECT_FALSE(it->Next(key, &v));
   StringRef id;
   it->ToString(id);
   EXPECT_EQ(Str(id).rfind("StringMapIteratorImpl@", 0), 0u);
   delete it;
   delete one;

   /* Many buckets: every entry exactly once, in bucket order. */
   StringMapImpl *map = dynamic_cast<StringMapImpl *>(NewStringMap(sizeof(int), 7, 0.75f));
   std::map<std::string, int> expected;
   for (int i = 0; i < 50; i++) {
      PutInt(map, Key(i), i * 3);
      expected[Key(i)] = i * 3;
   }
   it = map->NewIterator();
   std::map<std::string, int> seen;
   int lastBucket = -1;
   while (it->Next(key, &v)) {
      EXPECT_TRUE(seen.emplace(Str(key), v).second);
      int bucket = StrHash(key.Chars(), key.Length()) % map->GetBucketCount();
      EXPECT_GE(bucket, lastBucket);
      lastBucket = bucket;
   }
   EXPECT_EQ(seen, expected);
   delete it;

   /* An empty map's iterator ends at once. */
   map->Clear();
   it = map->NewIterator();
   EXPECT_FALSE(it->Next(key, &v));
   delete it;
   delete map;
}
