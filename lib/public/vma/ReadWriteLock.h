/* vma/ReadWriteLock.h --
 *    A readers-writer lock built from a mutex and a condition. New
 *    readers get in while a writer waits.
 */
#ifndef VMA_READWRITELOCK_H
#define VMA_READWRITELOCK_H

namespace vma {
namespace ThreadLib {

class Condition;
class Mutex;

class ReadWriteLock {
public:
   ReadWriteLock();
   ~ReadWriteLock();
   ReadWriteLock(const ReadWriteLock &) = delete;
   ReadWriteLock &operator=(const ReadWriteLock &) = delete;

   /* Waits while a writer holds the lock, then counts one reader. */
   void LockRead();
   /* One reader less; aborts the process when no reader holds the lock. */
   void UnlockRead();
   /* Waits until there is neither reader nor writer, then holds the lock. */
   void LockWrite();
   /* Releases the writer; aborts the process when no writer holds it. */
   void UnlockWrite();

private:
   Mutex *mutex;
   Condition *condition;
   int readers;
   bool writer;
};

} // namespace ThreadLib
} // namespace vma

#endif
