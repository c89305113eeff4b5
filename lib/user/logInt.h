/* logInt.h --
 *    What the panic core and the tests need of the log beyond log.h.
 */
#ifndef LOGINT_H
#define LOGINT_H

#include "vm_basic_types.h"

/*
 * Takes the log's lock for the rest of the process on behalf of a
 * panicking thread, waiting a second at most. When the lock cannot be
 * had, the calling thread's later log calls are skipped rather than
 * blocked. Returns TRUE when the lock is held.
 */
Bool LogPanicBegin(void);

/* Logs text only when the log's lock is free right now. */
void LogWriteIfFree(const char *text);

/* Replaces the wall clock (microseconds) behind time stamps and
 * throttling; NULL restores the real one. */
void LogSetClock(VmTimeType (*clock)(void));

#endif
