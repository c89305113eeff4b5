/* StringMap.cpp --
 *    A chained hash map from text keys to fixed-size values.
 */
#include "StringMapImpl.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "vm_assert.h"
#include "vma/Convert.h"

namespace vma {
namespace StringLib {

namespace {

// Stores fixed-size values under text keys in an array of buckets, each a chain of entries. Put,
// Get and Remove all start with Find, which hashes the key and returns the link that points to the
// matching entry, or the null link ending the chain, so that an entry can be unlinked without a
// second walk. Put grows the array when one more entry would pass the threshold, which is the
// bucket count times the load factor. Iterators walk the live buckets and take no snapshot.
int
ThresholdOf(int buckets, float loadFactor)
{
   return (int)(buckets * loadFactor);
}

bool
KeyMatches(const StringRef &a, const StringRef &b)
{
   return a.Length() == b.Length() &&
          (a.Length() == 0 || memcmp(a.Chars(), b.Chars(), a.Length()) == 0);
}

} // namespace


StringMapImpl::StringMapImpl(int valueSize, int bucketCount, float loadFactor)
   : valueSize(valueSize < 0 ? 0 : valueSize),
     buckets(nullptr),
     bucketCount(bucketCount < 1 ? 1 : bucketCount),
     count(0),
     loadFactor(loadFactor > 0.0f ? loadFactor : 0.75f),
     threshold(0)
{
   buckets = new Entry *[this->bucketCount]();
   threshold = ThresholdOf(this->bucketCount, this->loadFactor);
}


StringMapImpl::~StringMapImpl()
{
   Clear();
   delete[] buckets;
}


void
StringMapImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "StringMapImpl", out);
}


StringMapImpl::Entry **
StringMapImpl::Find(const StringRef &key) const
{
   // StrHash is never negative, so the remainder is a valid bucket index.
   int b = StrHash(key.Chars(), key.Length()) % bucketCount;
   Entry **link = &buckets[b];

   while (*link != nullptr && !KeyMatches((*link)->key, key)) {
      link = &(*link)->next;
   }
   return link;
}


void
StringMapImpl::Grow()
{
   // With 16 buckets, 12 entries and a load factor of 0.75, 26 / 0.75 gives 34 buckets and a new
   // threshold of 25.
   int newCount = (int)((2 * (count + 1)) / loadFactor);
   if (newCount <= bucketCount) {
      newCount = bucketCount + 1;
   }
   Entry **newBuckets = new Entry *[newCount]();

   for (int b = 0; b < bucketCount; b++) {
      Entry *entry = buckets[b];
      while (entry != nullptr) {
         Entry *after = entry->next;
         int nb = StrHash(entry->key.Chars(), entry->key.Length()) % newCount;
         entry->next = newBuckets[nb];
         newBuckets[nb] = entry;
         entry = after;
      }
   }
   delete[] buckets;
   buckets = newBuckets;
   bucketCount = newCount;
   threshold = ThresholdOf(bucketCount, loadFactor);
}


void
StringMapImpl::FreeEntry(Entry *entry)
{
   // The entry was built by placement new in a malloc block, so it needs an explicit destructor
   // call and free, not delete.
   entry->~Entry();
   free(entry);
}


// Returns true if the key was present, in which case its value is replaced in place and the old
// one copied to oldValue when that is not null. A new key is copied, so the caller's text need not
// outlive the call.
bool
StringMapImpl::Put(const StringRef &key, const void *value, void *oldValue)
{
   Entry **link = Find(key);

   if (*link != nullptr) {
      if (oldValue != nullptr && valueSize > 0) {
         memcpy(oldValue, (*link)->Value(), valueSize);
      }
      if (valueSize > 0) {
         memcpy((*link)->Value(), value, valueSize);
      }
      return true;
   }

   if (count + 1 > threshold) {
      Grow();
   }
   void *block = malloc(sizeof(Entry) + valueSize);
   ASSERT_MEM_ALLOC(block);
   Entry *entry = new (block) Entry;
   if (key.Length() > 0) {
      entry->key.Set(StringRef::COPY, key.Chars(), key.Length());
   }
   if (valueSize > 0) {
      memcpy(entry->Value(), value, valueSize);
   }
   // Grow may have changed bucketCount and the chains, so the bucket is worked out again and link
   // is no longer used.
   int b = StrHash(key.Chars(), key.Length()) % bucketCount;
   entry->next = buckets[b];
   buckets[b] = entry;
   count++;
   return false;
}


bool
StringMapImpl::Get(const StringRef &key, void *value) const
{
   Entry *entry = *Find(key);

   if (entry == nullptr) {
      return false;
   }
   if (valueSize > 0) {
      memcpy(value, entry->Value(), valueSize);
   }
   return true;
}


bool
StringMapImpl::Remove(const StringRef &key, void *value)
{
   Entry **link = Find(key);
   Entry *entry = *link;

   if (entry == nullptr) {
      return false;
   }
   if (value != nullptr && valueSize > 0) {
      memcpy(value, entry->Value(), valueSize);
   }
   *link = entry->next;
   FreeEntry(entry);
   count--;
   return true;
}


void
StringMapImpl::Clear()
{
   for (int b = 0; b < bucketCount; b++) {
      Entry *entry = buckets[b];
      while (entry != nullptr) {
         Entry *after = entry->next;
         FreeEntry(entry);
         entry = after;
      }
      buckets[b] = nullptr;
   }
   count = 0;
}


_StringMapIterator *
StringMapImpl::NewIterator() const
{
   return new StringMapIteratorImpl(this);
}


StringMapIteratorImpl::StringMapIteratorImpl(const StringMapImpl *map)
   : valid(true), map(map), bucket(0), next(nullptr)
{
   next = map->bucketCount > 0 ? map->buckets[0] : nullptr;
}


void
StringMapIteratorImpl::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "StringMapIteratorImpl", out);
}


bool
StringMapIteratorImpl::Next(StringRef &key, void *value)
{
   if (!valid) {
      return false;
   }
   while (next == nullptr) {
      if (++bucket >= map->bucketCount) {
         valid = false;
         return false;
      }
      next = map->buckets[bucket];
   }
   StringMapImpl::Entry *entry = next;
   // The key is borrowed from the entry and lasts only as long as the entry stays in the map.
   key.Set(StringRef::BORROWED, entry->key.Chars(), entry->key.Length());
   if (map->valueSize > 0) {
      memcpy(value, entry->Value(), map->valueSize);
   }
   // Read ahead, so the entry just returned may be removed before the next call, but the one after
   // it may not.
   next = entry->next;
   return true;
}


_StringMap *
NewStringMap(int valueSize, int bucketCount, float loadFactor)
{
   return new StringMapImpl(valueSize, bucketCount, loadFactor);
}

} // namespace StringLib
} // namespace vma
