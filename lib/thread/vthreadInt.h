/* vthreadInt.h --
 *    The thread table's entries, shared by the table and its POSIX side.
 */
#ifndef VTHREADINT_H
#define VTHREADINT_H

#include <pthread.h>
#include "vthread.h"

typedef struct VThreadEntry {
   char name[VTHREAD_NAME_SIZE];
   uint8 inUse;
   uint8 watched;
   uint8 allocated;
   int32 parent;
   int32 exitCount;
   void (*exitHook)(int);
   uint8 exited;
   int32 priorityCounters[3];
   int32 niceOffset;
   int32 kernelTid;
   pthread_t pthreadId;
} VThreadEntry;

/* Each thread writes only its own entry, so the table has no lock. */
extern VThreadEntry vthreadTable[VTHREAD_MAX_THREADS];

/* The id stored for the calling thread, 0 when none. */
VThreadID VThreadGetKeyedID(void);
/* TRUE once any thread has been bound. */
Bool VThreadAnyBound(void);

/* Takes the first free id from the next id up (none free is an
 * assertion) and marks it in use; the next id stays where it is. */
VThreadID VThreadAllocID(void);
/* Clears an entry so its id is free again. */
void VThreadFreeID(VThreadID id);

/* The nice offset the three priority counters ask for. */
int32 VThreadNiceOffset(const int32 counters[3]);
/* Applies the entry's nice offset to its kernel thread at the process's
 * base priority (root raised); logs a failure. */
Bool VThreadApplyNice(VThreadEntry *e, int32 offset);

#endif
