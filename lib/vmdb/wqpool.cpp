/* wqpool.cpp --
 *    The wait-queue pool of the VM database and the process-wide table of
 *    pool entries by id.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "intMap.h"
#include "log.h"
#include "vmdbHeap.h"
#include "syncMutex.h"
#include "vm_assert.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "wqpool.h"

namespace {

/* Ids stay below 2^31 so the table's signed-difference order holds. */
const uint32 WQ_ID_LIMIT = 0x7fffffffu;

/* Room for a prefix of SYNCWAITQ_PREFIX_SIZE characters and the rest of
 * an object name. */
const size_t NAME_SIZE = SYNCWAITQ_PREFIX_SIZE + 64;

struct WqTable {
   SyncMutex lock;
   IntMap *map;
   uint32 lastId;
};

WqTable *gTable;

RelAllocator *
Alloc(WqPoolView *view)
{
   return &view->allocator;
}

/*
 * Table --
 *    The table, made on first use; of two threads making it at once the
 *    loser destroys its copy.
 */
WqTable *
Table(void)
{
   WqTable *t = __atomic_load_n(&gTable, __ATOMIC_ACQUIRE);
   if (t != NULL) {
      return t;
   }
   WqTable *fresh = new WqTable();
   fresh->map = IntMap_Create();
   if (fresh->map == NULL || !SyncMutex_Init(&fresh->lock, NULL)) {
      NOT_IMPLEMENTED();
   }
   WqTable *expected = NULL;
   if (!__atomic_compare_exchange_n(&gTable, &expected, fresh, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      IntMap_Destroy(fresh->map);
      SyncMutex_Destroy(&fresh->lock);
      delete fresh;
      return expected;
   }
   return fresh;
}

void *
IdData(uint32 id)
{
   return reinterpret_cast<void *>((uintptr_t)id);
}

const char *
Prefix(WqPoolView *view)
{
   return VmdbHeapAt<const char>(Alloc(view), view->header->prefix);
}

/*
 * EntryView --
 *    A view of the pool an entry belongs to, made from the entry alone.
 */
void
EntryView(WqPoolEntry *entry, WqPoolView *view)
{
   view->allocator = entry->allocator;
   view->ownsRecord = 0;
   view->instance = entry->instance;
   view->header = VmdbHeapAt<WqPoolHeader>(&entry->allocator, entry->header);
}

/*
 * EntryDestroy --
 *    Takes the entry out of the table and off its poll object, closes its
 *    descriptor and queue, frees its waiters and the entry.
 */
void
EntryDestroy(WqPoolEntry *entry)
{
   RelAllocator *a = &entry->allocator;

   if (entry->inTable) {
      WqTable_Lock();
      WqTable_Remove(entry->id);
      WqTable_Unlock();
      entry->inTable = 0;
   }
   if (entry->poll != NULL) {
      entry->poll->RemoveInput(entry->poll, VMDB_POLL_READ,
                               WqPool_InputHandler, IdData(entry->id));
      entry->poll->Release(entry->poll);
      entry->poll = NULL;
   }
   if (entry->fd >= 0) {
      if (entry->counter) {
         close(entry->fd);
      } else {
         SyncWaitQ_Remove(&entry->wq, entry->fd);
      }
      entry->fd = -1;
   }
   WqPoolWaiter *w = entry->firstWaiter;
   while (w != NULL) {
      WqPoolWaiter *next = w->next;
      a->free(a, w);
      w = next;
   }
   SyncWaitQ_Destroy(&entry->wq);
   RelAllocator copy = *a;
   copy.free(&copy, entry);
}

/*
 * EntryCreate --
 *    view, poll, out entry. A new entry for (view's instance, poll) with
 *    its queue watched by poll. Returns 0, -7 or -1 (no wait queue);
 *    failures to watch the queue stop the program.
 */
int
EntryCreate(WqPoolView *view, VmdbPoll *poll, WqPoolEntry **out)
{
   RelAllocator *a = Alloc(view);
   WqPoolEntry *entry =
      static_cast<WqPoolEntry *>(a->calloc(a, 1, sizeof *entry));
   if (entry == NULL) {
      return VMDB_E_NOMEM;
   }
   entry->instance = view->instance;
   entry->fd = -1;

   const char *prefix = Prefix(view);
   if (prefix != NULL) {
      char name[NAME_SIZE];
      snprintf(name, sizeof name, "%s/wqppollWQ%d.%p", prefix,
               (int)view->instance, (void *)&entry->wq);
      if (!SyncWaitQ_Init(&entry->wq, name)) {
         a->free(a, entry);
         return VMDB_E_FAIL;
      }
      entry->fd = SyncWaitQ_Add(&entry->wq);
   } else {
      /*
       * Waker and waiter share the process: one event counter serves
       * every wake-up, where a queue would need a new pipe per wake-up
       * and a new watch per delivery.
       */
      entry->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (entry->fd < 0) {
         a->free(a, entry);
         return VMDB_E_FAIL;
      }
      entry->counter = 1;
      entry->armed = 1;
   }
   entry->poll = poll->AddRef(poll);
   if (entry->fd < 0) {
      NOT_IMPLEMENTED();
   }

   WqTable_Lock();
   if (!WqTable_Add(entry, &entry->id)) {
      NOT_IMPLEMENTED();
   }
   entry->inTable = 1;
   entry->refCount = 1;
   WqTable_Unlock();

   if (poll->AddInput(poll, VMDB_POLL_READ, WqPool_InputHandler,
                      IdData(entry->id), entry->fd) != 0) {
      NOT_IMPLEMENTED();
   }
   entry->allocator = *a;
   entry->header = VmdbHeapOff(a, view->header);
   *out = entry;
   return 0;
}

/*
 * EntryUnlink --
 *    Takes the entry off the header's list (pool mutex held).
 */
void
EntryUnlink(WqPoolView *view, WqPoolEntry *entry)
{
   RelAllocator *a = Alloc(view);
   uintptr_t off = VmdbHeapOff(a, entry);
   uintptr_t *link = &view->header->firstEntry;
   while (*link != 0 && *link != off) {
      link = &VmdbHeapAt<WqPoolEntry>(a, *link)->next;
   }
   if (*link == off) {
      *link = entry->next;
   }
   entry->next = 0;
}

/*
 * WaiterRemove --
 *    Unlinks and frees the waiter; an entry left without waiters leaves
 *    the pool and goes when its last reference does (pool mutex held).
 */
void
WaiterRemove(WqPoolView *view, WqPoolEntry *entry, WqPoolWaiter *w)
{
   RelAllocator *a = Alloc(view);

   if (w->prev != NULL) {
      w->prev->next = w->next;
   } else {
      entry->firstWaiter = w->next;
   }
   if (w->next != NULL) {
      w->next->prev = w->prev;
   }
   a->free(a, w);

   if (entry->firstWaiter == NULL) {
      EntryUnlink(view, entry);
      if (entry->inTable) {
         WqTable_Lock();
         WqTable_Remove(entry->id);
         entry->inTable = 0;
         WqTable_Unlock();
      }
      if (WqPoolEntry_Release(entry)) {
         EntryDestroy(entry);
      }
   }
}

void
HeaderFree(WqPoolView *view)
{
   RelAllocator *a = Alloc(view);
   WqPoolHeader *h = view->header;

   SyncRecMutex_Destroy(&h->mutex);
   VmdbHeapFreeOffset(a, h->prefix);
   a->free(a, h);
   view->header = NULL;
}

} // namespace


/*
 * The wait-queue table.
 */

void
WqTable_Lock(void)
{
   SyncMutex_Lock(&Table()->lock);
}


void
WqTable_Unlock(void)
{
   SyncMutex_Unlock(&Table()->lock);
}


Bool
WqTable_Add(WqPoolEntry *entry, uint32 *id)
{
   WqTable *t = Table();
   uint32 next = t->lastId;

   /* Every id in use blocks one step at most, so this ends. */
   do {
      next = next >= WQ_ID_LIMIT ? 1 : next + 1;
   } while (IntMap_Find(t->map, next) != NULL);
   if (IntMap_Insert(t->map, next, (uintptr_t)entry) == NULL) {
      return FALSE;
   }
   t->lastId = next;
   *id = next;
   return TRUE;
}


void
WqTable_Remove(uint32 id)
{
   WqTable *t = Table();
   IntMapNode *node = IntMap_Find(t->map, id);
   if (node != NULL) {
      IntMap_Remove(t->map, node);
   }
}


WqPoolEntry *
WqTable_Lookup(uint32 id)
{
   IntMapNode *node = IntMap_Find(Table()->map, id);
   return node == NULL ? NULL : reinterpret_cast<WqPoolEntry *>(node->value);
}


void
WqTableSetLastId(uint32 id)
{
   WqTable_Lock();
   Table()->lastId = id;
   WqTable_Unlock();
}


/*
 * Entry references.
 */

void
WqPoolEntry_AddRef(WqPoolEntry *entry)
{
   __atomic_add_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL);
}


Bool
WqPoolEntry_Release(WqPoolEntry *entry)
{
   return __atomic_sub_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL) == 0;
}


/*
 * The pool.
 */

int
WqPool_InitHeader(WqPoolView *view, const char *prefix)
{
   RelAllocator *a = Alloc(view);
   WqPoolHeader *h = static_cast<WqPoolHeader *>(a->calloc(a, 1, sizeof *h));
   if (h == NULL) {
      return VMDB_E_NOMEM;
   }
   Bool ok;
   if (prefix != NULL) {
      char *copy = VmdbHeapStrdup(a, prefix);
      if (copy == NULL) {
         a->free(a, h);
         return VMDB_E_NOMEM;
      }
      h->prefix = VmdbHeapOff(a, copy);
      char name[NAME_SIZE];
      snprintf(name, sizeof name, "%s/wqpoolMx%d.%p", prefix,
               (int)view->instance, (void *)&h->mutex);
      ok = SyncRecMutex_Init(&h->mutex, name);
   } else {
      ok = SyncRecMutex_Init(&h->mutex, NULL);
   }
   if (!ok) {
      VmdbHeapFreeOffset(a, h->prefix);
      a->free(a, h);
      return VMDB_E_FAIL;
   }
   view->header = h;
   return 0;
}


int
WqPool_Create(const RelAllocator *allocator, const char *prefix,
              WqPoolView **record)
{
   RelAllocator a = *allocator;
   WqPoolView *view = static_cast<WqPoolView *>(a.calloc(&a, 1, sizeof *view));
   if (view == NULL) {
      return VMDB_E_NOMEM;
   }
   view->allocator = a;
   view->ownsRecord = 1;
   view->instance = -1;
   int ret = WqPool_InitHeader(view, prefix);
   if (ret != 0) {
      a.free(&a, view);
      return ret;
   }
   *record = view;
   return 0;
}


void
WqPool_Destroy(WqPoolView *view)
{
   if (view == NULL) {
      return;
   }
   WqPoolHeader *h = view->header;
   if (h != NULL) {
      SyncRecMutex_Lock(&h->mutex);
      Bool empty = h->firstEntry == 0;
      if (!empty) {
         h->destroyRequested = 1;
      }
      SyncRecMutex_Unlock(&h->mutex);
      if (empty) {
         HeaderFree(view);
      }
   }
   if (view->ownsRecord) {
      RelAllocator a = view->allocator;
      a.free(&a, view);
   }
}


int
WqPool_Register(WqPoolView *view, VmdbPoll *poll, VmdbPollFn fn, void *data,
                WqPoolWaiter **waiter)
{
   if (view == NULL || view->header == NULL || poll == NULL || fn == NULL) {
      return VMDB_E_BADPOINTER;
   }
   RelAllocator *a = Alloc(view);
   WqPoolHeader *h = view->header;
   int ret = 0;

   SyncRecMutex_Lock(&h->mutex);

   WqPoolEntry *entry = VmdbHeapAt<WqPoolEntry>(a, h->firstEntry);
   while (entry != NULL &&
          (entry->instance != view->instance || entry->poll != poll)) {
      entry = VmdbHeapAt<WqPoolEntry>(a, entry->next);
   }
   if (entry == NULL) {
      ret = EntryCreate(view, poll, &entry);
      if (ret != 0) {
         goto out;
      }
      entry->next = h->firstEntry;
      h->firstEntry = VmdbHeapOff(a, entry);
   }

   {
      WqPoolWaiter *w =
         static_cast<WqPoolWaiter *>(a->calloc(a, 1, sizeof *w));
      if (w == NULL) {
         if (entry->firstWaiter == NULL) {
            EntryUnlink(view, entry);
            if (WqPoolEntry_Release(entry)) {
               EntryDestroy(entry);
            }
         }
         ret = VMDB_E_NOMEM;
         goto out;
      }
      w->entry = VmdbHeapOff(a, entry);
      w->fn = fn;
      w->data = data;
      w->next = entry->firstWaiter;
      if (w->next != NULL) {
         w->next->prev = w;
      }
      entry->firstWaiter = w;
      *waiter = w;
   }

out:
   SyncRecMutex_Unlock(&h->mutex);
   return ret;
}


int
WqPool_Unregister(WqPoolView *view, WqPoolWaiter *waiter)
{
   RelAllocator *a = Alloc(view);
   WqPoolHeader *h = view->header;
   int ret = 0;

   SyncRecMutex_Lock(&h->mutex);
   WqPoolEntry *entry = VmdbHeapAt<WqPoolEntry>(a, waiter->entry);
   if (entry->instance != view->instance) {
      ret = VMDB_E_WRONGPROCESS;
   } else if (entry->busy > 0) {
      /* The running handler's walk may be on this waiter. */
      waiter->removed = 1;
   } else {
      WaiterRemove(view, entry, waiter);
   }
   SyncRecMutex_Unlock(&h->mutex);
   return ret;
}


int
WqPool_Signal(WqPoolView *view, WqPoolWaiter *waiter)
{
   WqPoolEntry *entry = VmdbHeapAt<WqPoolEntry>(Alloc(view), waiter->entry);
   __atomic_store_n(&waiter->signalled, 1, __ATOMIC_SEQ_CST);
   if (!entry->counter) {
      return SyncWaitQ_WakeUp(&entry->wq) ? 0 : VMDB_E_FAIL;
   }
   /* Only the first signal after the handler re-armed needs to write. */
   if (__atomic_exchange_n(&entry->armed, 0, __ATOMIC_SEQ_CST) == 0) {
      return 0;
   }
   uint64 one = 1;
   ssize_t r;
   do {
      r = write(entry->fd, &one, sizeof one);
   } while (r < 0 && errno == EINTR);
   /* EAGAIN: the counter is full, so it is readable anyway. */
   return r == (ssize_t)sizeof one || (r < 0 && errno == EAGAIN)
             ? 0
             : VMDB_E_FAIL;
}


int
WqPool_GetPoll(WqPoolView *view, WqPoolWaiter *waiter, VmdbPoll **poll)
{
   WqPoolEntry *entry = VmdbHeapAt<WqPoolEntry>(Alloc(view), waiter->entry);
   if (entry->instance != view->instance) {
      return VMDB_E_WRONGPROCESS;
   }
   *poll = entry->poll->AddRef(entry->poll);
   return 0;
}


/*
 * WqPool_InputHandler --
 *    data: the entry's id. The entry's descriptor became readable: watch
 *    a fresh descriptor first (a wake-up from now on reaches it), then
 *    run every signalled waiter. A waiter unregistered meanwhile is only
 *    marked and goes when the last running handler of the entry ends.
 */
void
WqPool_InputHandler(void *data)
{
   uint32 id = (uint32)reinterpret_cast<uintptr_t>(data);

   WqTable_Lock();
   WqPoolEntry *entry = WqTable_Lookup(id);
   if (entry != NULL) {
      WqPoolEntry_AddRef(entry);
   }
   WqTable_Unlock();
   if (entry == NULL) {
      return;
   }

   WqPoolView view;
   EntryView(entry, &view);
   WqPoolHeader *h = view.header;

   SyncRecMutex_Lock(&h->mutex);
   entry->busy++;
   SyncRecMutex_Unlock(&h->mutex);

   if (entry->counter) {
      /* Drained before re-arming, and re-armed before the flags are
       * read: a signal either is seen below or writes again. */
      uint64 count;
      ssize_t r;
      do {
         r = read(entry->fd, &count, sizeof count);
      } while (r < 0 && errno == EINTR);
      __atomic_store_n(&entry->armed, 1, __ATOMIC_SEQ_CST);
   } else {
      VmdbPoll *poll = entry->poll;
      poll->RemoveInput(poll, VMDB_POLL_READ, WqPool_InputHandler, data);
      SyncWaitQ_Remove(&entry->wq, entry->fd);
      entry->fd = SyncWaitQ_Add(&entry->wq);
      if (entry->fd < 0 ||
          poll->AddInput(poll, VMDB_POLL_READ, WqPool_InputHandler, data,
                         entry->fd) != 0) {
         NOT_IMPLEMENTED();
      }
   }

   for (WqPoolWaiter *w = entry->firstWaiter; w != NULL; w = w->next) {
      if (!w->removed &&
          __atomic_exchange_n(&w->signalled, 0, __ATOMIC_SEQ_CST) != 0) {
         w->fn(w->data);
      }
   }

   Bool destroyPool = FALSE;
   SyncRecMutex_Lock(&h->mutex);
   if (--entry->busy == 0) {
      WqPoolWaiter *w = entry->firstWaiter;
      while (w != NULL) {
         WqPoolWaiter *next = w->next;
         if (w->removed) {
            WaiterRemove(&view, entry, w);
         }
         w = next;
      }
      destroyPool = h->destroyRequested != 0;
   }
   SyncRecMutex_Unlock(&h->mutex);

   if (WqPoolEntry_Release(entry)) {
      EntryDestroy(entry);
   }
   if (destroyPool) {
      WqPool_Destroy(&view);
   }
}
