/* vma/ThreadPool.h --
 *    A pool of worker threads that grows on demand between a minimum and
 *    a maximum and is reaped back periodically.
 */
#ifndef VMA_THREADPOOL_H
#define VMA_THREADPOOL_H

namespace vma {
namespace ThreadLib {

class ThreadPool {
public:
   typedef void (*Function)(void *argument);

   virtual ~ThreadPool() {}
   /* Starts minThreads threads (1 when 0) and the reap timer. Throws
    * RuntimeException* "Can't create minimum threads" (pool stopped). */
   virtual void Start(int minThreads, int maxThreads, int reapSeconds) = 0;
   /* Lets the threads end after the queued work; returns when all are
    * gone. Not from a work item or the reap timer. */
   virtual void Stop() = 0;
   /* Queues function(argument) and gets a thread to run it. */
   virtual void Schedule(Function function, void *argument) = 0;
};

/* A new, unstarted pool; the caller owns it. */
ThreadPool *NewThreadPool();

} // namespace ThreadLib
} // namespace vma

#endif
