/* StringMapImpl.h --
 *    The string map behind NewStringMap (internal to the class library).
 */
#ifndef VMA_STRINGMAPIMPL_H
#define VMA_STRINGMAPIMPL_H

#include "vma/StringMap.h"
#include "vma/StringRef.h"

namespace vma {
namespace StringLib {

// Declares the hash map and its iterator. The map owns its bucket array and the entries chained
// from it, and keeps each value as valueSize raw bytes right behind its entry, so values are
// copied bytewise and no constructor or destructor runs for them. The iterator is a friend that
// reads the map's buckets directly, so the map must outlive it.
class StringMapImpl : public virtual _StringMap {
public:
   StringMapImpl(int valueSize, int bucketCount, float loadFactor);
   ~StringMapImpl() override;

   void ToString(StringRef &out) const override;
   bool Put(const StringRef &key, const void *value, void *oldValue) override;
   bool Get(const StringRef &key, void *value) const override;
   bool Remove(const StringRef &key, void *value) override;
   void Clear() override;
   _StringMapIterator *NewIterator() const override;

   int GetCount() const { return count; }
   int GetBucketCount() const { return bucketCount; }
   int GetThreshold() const { return threshold; }

   /* One heap block: the entry, then valueSize bytes of value. */
   struct Entry {
      StringRef key;
      Entry *next;
      // The block must be allocated with valueSize extra bytes, as this + 1 is the first byte past
      // the entry.
      unsigned char *Value() { return reinterpret_cast<unsigned char *>(this + 1); }
   };

private:
   friend class StringMapIteratorImpl;

   Entry **Find(const StringRef &key) const;
   void Grow();
   static void FreeEntry(Entry *entry);

   int valueSize;
   Entry **buckets;
   int bucketCount;
   int count;
   float loadFactor;
   int threshold;
};

class StringMapIteratorImpl : public virtual _StringMapIterator {
public:
   explicit StringMapIteratorImpl(const StringMapImpl *map);

   void ToString(StringRef &out) const override;
   bool Next(StringRef &key, void *value) override;

private:
   bool valid;
   const StringMapImpl *map;
   int bucket;
   StringMapImpl::Entry *next;
};

} // namespace StringLib
} // namespace vma

#endif
