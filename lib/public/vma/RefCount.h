/* vma/RefCount.h --
 *    A reference count guarded by a mutex, embedded by value in the
 *    objects it counts.
 */
#ifndef VMA_REFCOUNT_H
#define VMA_REFCOUNT_H

namespace vma {

namespace ThreadLib {
class Mutex;
}

class RefCount {
public:
   /* The count starts at 1. */
   RefCount();
   ~RefCount();
   RefCount(const RefCount &) = delete;
   RefCount &operator=(const RefCount &) = delete;

   /* Adds one; throws RuntimeException* "RefCount::Inc" when the count is
    * already 0 (the object is being destroyed). */
   void Inc();
   /* Takes one away and returns true exactly when the count reached 0: the
    * owner then deletes the counted object. Throws RuntimeException*
    * "RefCount::Dec" when the count is already 0. */
   bool Dec();

private:
   ThreadLib::Mutex *mutex;
   int count;
};

} // namespace vma

#endif
