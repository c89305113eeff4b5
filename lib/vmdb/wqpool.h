/* wqpool.h --
 *    The wait-queue pool: one wait queue per pair of database instance and
 *    poll object, shared by every waiter of that pair, whose descriptor
 *    the poll object watches; a wake-up runs the function of each waiter
 *    that was signalled. The process-wide wait-queue table turns the ids
 *    handed to poll objects into pool entries.
 *
 *    Registering, unregistering and the input handler run on the poll
 *    loop's thread; any thread may signal.
 */
#ifndef WQPOOL_H
#define WQPOOL_H

#include "relAllocator.h"
#include "syncRecMutex.h"
#include "syncWaitQ.h"
#include "vmdbPoll.h"
#include "vm_basic_types.h"

/* The records below live in the allocator's memory and are not packed:
 * their mutexes, queues and atomic words need natural alignment. */

typedef struct WqPoolHeader {
   uintptr_t prefix;        /* heap copy of the name prefix, 0: anonymous */
   uintptr_t firstEntry;    /* WqPoolEntry */
   SyncRecMutex mutex;
   uint32 destroyRequested;
} WqPoolHeader;

typedef struct WqPoolWaiter WqPoolWaiter;

typedef struct WqPoolEntry {
   uintptr_t next;          /* next entry of the header's list */
   int32 instance;
   SyncWaitQ wq;
   VmdbPoll *poll;          /* one reference held */
   int fd;                  /* the watched descriptor, -1 when none: from
                               SyncWaitQ_Add, or the event counter */
   uint8 counter;           /* fd is an event counter (anonymous pool) */
   uint32 armed;            /* counter: the next signal writes (atomic) */
   WqPoolWaiter *firstWaiter;
   uint32 busy;             /* input handlers running */
   uint32 id;               /* in the wait-queue table */
   uint8 inTable;
   uint32 refCount;         /* atomic */
   RelAllocator allocator;
   uintptr_t header;        /* WqPoolHeader */
} WqPoolEntry;

struct WqPoolWaiter {
   uintptr_t entry;         /* WqPoolEntry */
   uint32 signalled;        /* atomic */
   WqPoolWaiter *next;
   WqPoolWaiter *prev;
   VmdbPollFn fn;
   void *data;
   uint8 removed;           /* unregistered while the handler ran */
};

/* A view of a pool, made by its user (usually on the stack). */
typedef struct WqPoolView {
   RelAllocator allocator;
   uint32 ownsRecord;       /* 1 only for a record made by WqPool_Create */
   int32 instance;          /* -1 for a record made by WqPool_Create */
   WqPoolHeader *header;
} WqPoolView;

/* Allocates the pool header (and a heap copy of prefix) and its mutex,
 * named "<prefix>/wqpoolMx<instance>.<address>" or anonymous; stores the
 * header in view. 0, -7 (nothing left), -1 (the mutex failed). */
int WqPool_InitHeader(WqPoolView *view, const char *prefix);

/* A pool record of its own (instance -1) on allocator. 0 or -7. */
int WqPool_Create(const RelAllocator *allocator, const char *prefix,
                  WqPoolView **record);

/* Frees the header now, or marks it to be freed by the input handler
 * that finds no entry left; frees a record that owns itself. */
void WqPool_Destroy(WqPoolView *view);

/* Adds a waiter that runs fn(data) when signalled, on poll's loop. 0,
 * -9 for a NULL view, poll object or function, -7, -1 (no wait queue). */
int WqPool_Register(WqPoolView *view, VmdbPoll *poll, VmdbPollFn fn,
                    void *data, WqPoolWaiter **waiter);

/* Removes the waiter (only marks it while its entry's handler runs).
 * 0, or -49 when the waiter belongs to another instance. */
int WqPool_Unregister(WqPoolView *view, WqPoolWaiter *waiter);

/* Marks the waiter signalled and wakes its entry's queue. 0, or -1 when
 * the wake-up failed. */
int WqPool_Signal(WqPoolView *view, WqPoolWaiter *waiter);

/* *poll := the waiter's poll object with one reference added. 0 / -49. */
int WqPool_GetPoll(WqPoolView *view, WqPoolWaiter *waiter, VmdbPoll **poll);

/* Entry references: atomic increment; atomic decrement, TRUE when the
 * count fell to 0 (the caller then destroys the entry). */
void WqPoolEntry_AddRef(WqPoolEntry *entry);
Bool WqPoolEntry_Release(WqPoolEntry *entry);

/*
 * The wait-queue table. Add, Remove and Lookup run under the table lock,
 * which is taken alone or innermost.
 */
void WqTable_Lock(void);
void WqTable_Unlock(void);
/* Gives entry the next free id (never 0, never one in use). FALSE when
 * the map insertion fails. */
Bool WqTable_Add(WqPoolEntry *entry, uint32 *id);
void WqTable_Remove(uint32 id);
WqPoolEntry *WqTable_Lookup(uint32 id);
/* Sets the last id issued (tests reach the wrap-around with it). */
void WqTableSetLastId(uint32 id);

/* The input handler the pool registers with poll objects (data: the
 * entry's id). */
void WqPool_InputHandler(void *data);

#endif
