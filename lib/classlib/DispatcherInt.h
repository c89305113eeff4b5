/* DispatcherInt.h --
 *    Inside the dispatcher, the thread pool and the timer service.
 */
#ifndef VMA_DISPATCHERINT_H
#define VMA_DISPATCHERINT_H

#include "vma/Dispatcher.h"
#include "vma/Throwable.h"

namespace vma {
namespace IO {

/* Logs prefix, the exception's message, a line break when asked, and its
 * recorded frames as one message at level. */
void LogException(int level, const char *prefix, const Throwable *e,
                  bool newline);

/* Lets a test run a dispatcher again after a shutdown in the same
 * process. */
void ResetShutdownForTest();

} // namespace IO

namespace ThreadLib {

/* (minIdle + 1) / 2 threads, never taking the pool below minThreads;
 * 0 when none stayed idle or the pool is at its minimum. */
int ReapCount(int minIdle, int threadCount, int minThreads);

/* Start with the reap period in milliseconds, so tests need not wait
 * for whole seconds. */
void StartPoolMillis(ThreadPool *pool, int minThreads, int maxThreads,
                     int reapMillis);
/* Threads started and not yet ended. */
int PoolThreadCount(ThreadPool *pool);

} // namespace ThreadLib
} // namespace vma

#endif
