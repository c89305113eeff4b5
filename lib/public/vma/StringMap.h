/* vma/StringMap.h --
 *    A hash map from text keys to fixed-size values, with an iterator.
 */
#ifndef VMA_STRINGMAP_H
#define VMA_STRINGMAP_H

namespace vma {

class StringRef;

namespace StringLib {

class _StringMapIterator;

/*
 * Values are valueSize bytes, copied in and out bytewise; keys are copied
 * when stored. The map must not change while an iterator walks it.
 */
class _StringMap {
public:
   virtual ~_StringMap() {}
   virtual void ToString(StringRef &out) const = 0;
   /* Stores value under key. Returns false for a new key; true when the
    * key existed: its old value is copied to oldValue (if not null) and
    * replaced. */
   virtual bool Put(const StringRef &key, const void *value, void *oldValue) = 0;
   /* Copies the value of key to value (required); false when absent. */
   virtual bool Get(const StringRef &key, void *value) const = 0;
   /* Removes key, copying its value to value (if not null); false when
    * absent. */
   virtual bool Remove(const StringRef &key, void *value) = 0;
   /* Frees every entry; the buckets stay. */
   virtual void Clear() = 0;
   /* A new iterator owned by the caller, before the first entry. */
   virtual _StringMapIterator *NewIterator() const = 0;
};

class _StringMapIterator {
public:
   virtual ~_StringMapIterator() {}
   virtual void ToString(StringRef &out) const = 0;
   /* The next entry: key borrowed from the entry, value copied out
    * (required). False at the end, and on every later call. */
   virtual bool Next(StringRef &key, void *value) = 0;
};

/* A new empty map; the caller deletes it. A bucket count below 1 is taken
 * as 1 and a load factor that is not positive as 0.75. */
_StringMap *NewStringMap(int valueSize, int bucketCount = 20, float loadFactor = 0.75f);

} // namespace StringLib
} // namespace vma

#endif
