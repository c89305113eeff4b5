/* anvaraHandle.cpp --
 *    The handle table: blocks of 64 records numbered by slot, a free list
 *    that hands out the highest free number first, lookups by type and
 *    ancestry, references, record locks, deletion and destruction, event
 *    handlers, lock files and saving of a handle's object file; beside the
 *    records, the integers kept per number for reads without a lock.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <initializer_list>

#include "anvaraAsyncOp.h"
#include "anvaraFileInt.h"
#include "anvaraHandleInt.h"
#include "file.h"
#include "fileIO.h"
#include "syncRecMutex.h"
#include "vm_assert.h"
#include "vmdb.h"

namespace {

const uint32 BLOCK_SIZE = ANVARA_HANDLE_BLOCK;
/* The directory never moves, so a lookup reads it without the global
 * lock: 2^24 handles at most. */
const uint32 MAX_BLOCKS = ANVARA_HANDLE_MAX_BLOCKS;
const size_t ARENA_SIZE = 2u << 20;
/* Handlers collected on the stack when an event fires; more use the heap. */
const int INLINE_HANDLERS = 15;

struct HandleTable {
   AnvaraHandleRecord *blocks[MAX_BLOCKS]; /* atomic */
   uint32 numBlocks;
   uint32 capacity;                        /* atomic */
   uint32 live;
   AnvaraHandleRecord *freeList;
   char *arena; /* where the next block goes */
   size_t arenaLeft;
   char *keptArena;
   size_t keptArenaLeft;
};

HandleTable table;
SyncRecMutex globalLock;
pthread_once_t initOnce = PTHREAD_ONCE_INIT;
AnvaraError initResult;
bool initDone; /* atomic: spares every lookup the once call */

const AnvaraTypeOps noOps = {};


void
InitOnce()
{
   AnvaraHandleTypesBuild();
   if (!SyncRecMutex_Init(&globalLock, nullptr)) {
      initResult = ANVARA_OUT_OF_MEMORY;
      return;
   }
   initResult = ANVARA_OK;
   __atomic_store_n(&initDone, true, __ATOMIC_RELEASE);
}


void
GlobalLock()
{
   VERIFY(SyncRecMutex_Lock(&globalLock));
}


void
GlobalUnlock()
{
   SyncRecMutex_Unlock(&globalLock);
}


uint32
Flags(const AnvaraHandleRecord *rec)
{
   return __atomic_load_n(&rec->flags, __ATOMIC_ACQUIRE);
}


/*
 * Grow --
 *    Under the global lock: one more block, its records pushed on the
 *    free list in ascending order (number 0 never), so the highest comes
 *    out first.
 */
/* Blocks are carved from large pages where the system gives them:
 * reads of many handles in any order then miss the TLB far less. */
void *
Carve(char **arena, size_t *left, size_t bytes)
{
   if (*left < bytes) {
      void *fresh = aligned_alloc(ARENA_SIZE, ARENA_SIZE);
      if (fresh == nullptr) {
         PANIC_MEM_FAILURE();
      }
      madvise(fresh, ARENA_SIZE, MADV_HUGEPAGE);
      *arena = static_cast<char *>(fresh);
      *left = ARENA_SIZE;
   }
   void *block = *arena;
   *arena += bytes;
   *left -= bytes;
   memset(block, 0, bytes);
   return block;
}


void
Grow()
{
   if (table.numBlocks == MAX_BLOCKS) {
      PANIC_MEM_FAILURE();
   }
   AnvaraHandleRecord *block = static_cast<AnvaraHandleRecord *>(
      Carve(&table.arena, &table.arenaLeft, BLOCK_SIZE * sizeof(AnvaraHandleRecord)));
   AnvaraKeptInt *kept = static_cast<AnvaraKeptInt *>(
      Carve(&table.keptArena, &table.keptArenaLeft, BLOCK_SIZE * sizeof(AnvaraKeptInt)));
   uint32 base = table.numBlocks * BLOCK_SIZE;
   for (uint32 i = 0; i < BLOCK_SIZE; i++) {
      block[i].handle = (int32)(base + i);
      if (base + i != 0) {
         block[i].freeLink = table.freeList;
         table.freeList = &block[i];
      }
   }
   /* The block is in place before a lookup can see a number in it. */
   __atomic_store_n(&anvaraKept.blocks[table.numBlocks], kept, __ATOMIC_RELEASE);
   __atomic_store_n(&table.blocks[table.numBlocks], block, __ATOMIC_RELEASE);
   table.numBlocks++;
   __atomic_store_n(&table.capacity, table.capacity + BLOCK_SIZE, __ATOMIC_RELEASE);
   __atomic_store_n(&anvaraKept.capacity, table.capacity, __ATOMIC_RELEASE);
}


/* Whether rec answers a lookup of type; safe without the global lock,
 * as a record's type is published last when it is made and cleared when
 * it goes back to the free list. */
bool
Matches(AnvaraHandleRecord *rec, int type, void **object)
{
   uint32 recType = __atomic_load_n(&rec->type, __ATOMIC_ACQUIRE);
   uint32 flags = Flags(rec);
   if (recType == 0 || (flags & ANVARA_HFLAG_DESTROYED) != 0) {
      return false;
   }
   if ((flags & ANVARA_HFLAG_DELETED) != 0 && type != ANVARA_HANDLETYPE_DELETED) {
      return false;
   }
   if (type > ANVARA_HANDLETYPE_DELETED && !AnvaraType_IsA((int)recType, type)) {
      return false;
   }
   if (object != nullptr) {
      if (rec->object == nullptr) {
         return false;
      }
      *object = rec->object;
   }
   return true;
}


/* number is below the capacity the caller read. */
AnvaraHandleRecord *
RecordAt(uint32 number)
{
   AnvaraHandleRecord *block =
      __atomic_load_n(&table.blocks[number / BLOCK_SIZE], __ATOMIC_ACQUIRE);
   return &block[number % BLOCK_SIZE];
}


AnvaraKeptInt *
KeptAt(uint32 number)
{
   AnvaraKeptInt *block =
      __atomic_load_n(&anvaraKept.blocks[number / BLOCK_SIZE], __ATOMIC_ACQUIRE);
   return &block[number % BLOCK_SIZE];
}


} // namespace


AnvaraKeptTable anvaraKept;


/*
 * AnvaraHandleForgetKept --
 *    The entry is emptied before its version moves: a read that sees the
 *    new version sees no integer, and a keep that overlaps fails its
 *    second step and empties the entry again (AnvaraHandleKeep).
 */
void
AnvaraHandleForgetKept(AnvaraHandleRecord *rec)
{
   AnvaraKeptInt *kept = KeptAt((uint32)rec->handle);
   __atomic_store_n(&kept->id, 0, __ATOMIC_RELAXED);
   __atomic_fetch_add(&kept->version, 2u, __ATOMIC_RELEASE);
}


uint32
AnvaraHandleKeepBegin(AnvaraHandleRecord *rec)
{
   return __atomic_load_n(&KeptAt((uint32)rec->handle)->version, __ATOMIC_ACQUIRE);
}


void
AnvaraHandleKeep(AnvaraHandleRecord *rec, uint32 begun, int32 id, int32 valueType,
                 int32 value, uint64 generation)
{
   /* A deleted or closed record answers no read, kept or not. */
   if ((begun & 1) != 0 || rec->file == nullptr ||
       (Flags(rec) & (ANVARA_HFLAG_DELETED | ANVARA_HFLAG_DESTROYED)) != 0) {
      return;
   }
   AnvaraKeptInt *kept = KeptAt((uint32)rec->handle);
   /* Dropped since the caller began: what it read may be old. */
   if (!__atomic_compare_exchange_n(&kept->version, &begun, begun + 1, false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      return;
   }
   __atomic_thread_fence(__ATOMIC_RELEASE);
   __atomic_store_n(&kept->id, id, __ATOMIC_RELAXED);
   __atomic_store_n(&kept->valueType, valueType, __ATOMIC_RELAXED);
   __atomic_store_n(&kept->value, value, __ATOMIC_RELAXED);
   __atomic_store_n(&kept->fileGeneration, AnvaraFileGenerationWord(rec->file),
                    __ATOMIC_RELAXED);
   __atomic_store_n(&kept->generation, generation, __ATOMIC_RELAXED);
   uint32 writing = begun + 1;
   if (!__atomic_compare_exchange_n(&kept->version, &writing, begun + 2, false,
                                    __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
      /* Dropped while it was written. */
      __atomic_store_n(&kept->id, 0, __ATOMIC_RELAXED);
      __atomic_fetch_add(&kept->version, 1u, __ATOMIC_RELEASE);
   }
}




Bool
AnvaraHandleTryAddRef(AnvaraHandleRecord *rec)
{
   uint32 n = __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE);
   while (n != 0) {
      if (__atomic_compare_exchange_n(&rec->refCount, &n, n + 1, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         return true;
      }
   }
   return false;
}


namespace {


bool
InitLock(AnvaraHandleLockObj *lock)
{
   pthread_mutexattr_t attr;
   bool ok = pthread_mutexattr_init(&attr) == 0;
   ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
   ok = ok && pthread_mutex_init(&lock->mutex, &attr) == 0;
   pthread_mutexattr_destroy(&attr);
   return ok;
}


void Destroy(AnvaraHandleRecord *rec);


void
DeferredDestroy(AnvaraHandle, AnvaraHandle, uintptr_t data)
{
   Destroy(reinterpret_cast<AnvaraHandleRecord *>(data));
}


/* Drops one reference of a record the caller knows. */
void
ReleaseRecord(AnvaraHandleRecord *rec)
{
   uint32 n = __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE);
   do {
      if (n == 0) {
         return;
      }
   } while (!__atomic_compare_exchange_n(&rec->refCount, &n, n - 1, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
   if (n == 1 && __atomic_load_n(&rec->lockDepth, __ATOMIC_ACQUIRE) == 0) {
      Destroy(rec);
   }
}


/* Cuts the link of a working copy to its source on both sides; returns
 * the source, whose reference the caller now holds, or null. */
AnvaraHandleRecord *
CutSourceLink(AnvaraHandleRecord *rec)
{
   AnvaraHandleRecord *source = rec->isWorkingCopy ? rec->source : nullptr;
   if (source != nullptr) {
      rec->source = nullptr;
      AnvaraHandleLock(source);
      if (source->workingCopy == rec) {
         source->workingCopy = nullptr;
      }
      AnvaraHandleUnlock(source);
   }
   return source;
}


/* The same for the link of a source to its working copy. */
AnvaraHandleRecord *
CutCopyLink(AnvaraHandleRecord *rec)
{
   AnvaraHandleRecord *copy = rec->workingCopy;
   if (copy != nullptr) {
      rec->workingCopy = nullptr;
      AnvaraHandleLock(copy);
      if (copy->source == rec) {
         copy->source = nullptr;
      }
      AnvaraHandleUnlock(copy);
   }
   return copy;
}


/*
 * Destroy --
 *    Runs once per life of a record, when its references and its lock
 *    depth are both gone; the record goes back to the free list.
 */
void
Destroy(AnvaraHandleRecord *rec)
{
   uint32 was = __atomic_fetch_and(&rec->flags, ~(uint32)ANVARA_HFLAG_DESTROY_ON_POLL,
                                   __ATOMIC_ACQ_REL);
   if ((was & ANVARA_HFLAG_DESTROY_ON_POLL) != 0 &&
       (was & ANVARA_HFLAG_DESTROYED) == 0) {
      AnvaraAsyncOps_Defer(DeferredDestroy, 0, 0, reinterpret_cast<uintptr_t>(rec));
      return;
   }
   uint32 old = __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_DESTROYED,
                                  __ATOMIC_ACQ_REL);
   if ((old & ANVARA_HFLAG_DESTROYED) != 0) {
      return;
   }

   AnvaraHandle repair = rec->repairHandle;
   rec->repairHandle = 0;
   AnvaraHandle_Release(repair);
   if (rec->object != nullptr && rec->ops->destroyObject != nullptr) {
      rec->ops->destroyObject(rec->object);
   }
   rec->object = nullptr;

   /* Clearing the bindings drops the kept integer: a read without the
    * lock takes the locked way, which finds the record gone. */
   AnvaraObjectFile *file = rec->file;
   rec->file = nullptr;
   rec->element = nullptr;
   AnvaraFile_Release(file);
   AnvaraHandle commitCb = rec->commitCallback;
   AnvaraHandle callerCb = rec->callerCallback;
   rec->commitCallback = 0;
   rec->callerCallback = 0;
   AnvaraHandle commitResult = rec->commitResult;
   rec->commitResult = 0;
   AnvaraHandle_Release(commitCb);
   AnvaraHandle_Release(callerCb);
   AnvaraHandle_Release(commitResult);

   if ((Flags(rec) & ANVARA_HFLAG_OWNS_LOCK) != 0) {
      pthread_mutex_destroy(&rec->lock->mutex);
      Vmdb_FreeCtx(rec->ctx);
   }
   rec->lock = nullptr;
   rec->ctx = nullptr;

   free(rec->dbPath);
   free(rec->requestPath);
   free(rec->intCache);
   rec->dbPath = nullptr;
   rec->requestPath = nullptr;
   rec->intCache = nullptr;
   rec->cacheElement = nullptr;
   rec->propertyIndex = nullptr;
   rec->propertyIndexFor = nullptr;
   while (rec->handlers != nullptr) {
      AnvaraEventHandler *next = rec->handlers->next;
      free(rec->handlers);
      rec->handlers = next;
   }

   /* Both links hold a reference; a link that is still there when one
    * side goes is cut from both sides here. */
   AnvaraHandleRecord *source = CutSourceLink(rec);
   if (source != nullptr) {
      ReleaseRecord(source);
   }
   AnvaraHandleRecord *copy = CutCopyLink(rec);
   if (copy != nullptr) {
      AnvaraHandle_Delete(copy->handle);
      ReleaseRecord(copy);
   }

   GlobalLock();
   __atomic_store_n(&rec->type, 0u, __ATOMIC_RELEASE);
   rec->owner = nullptr;
   rec->freeLink = table.freeList;
   table.freeList = rec;
   if (table.live > 0) {
      table.live--;
   }
   GlobalUnlock();
}


const AnvaraTypeDesc *
DescOf(const AnvaraHandleRecord *rec)
{
   return AnvaraType_GetDesc((int)rec->type);
}

} // namespace


AnvaraError
AnvaraHandleTable_Init(void)
{
   if (__atomic_load_n(&initDone, __ATOMIC_ACQUIRE)) {
      return ANVARA_OK;
   }
   pthread_once(&initOnce, InitOnce);
   return initResult;
}


uint32
AnvaraHandleTable_LiveCount(void)
{
   if (AnvaraHandleTable_Init() != ANVARA_OK) {
      return 0;
   }
   GlobalLock();
   uint32 n = table.live;
   GlobalUnlock();
   return n;
}


void
AnvaraHandleRebindFile(AnvaraObjectFile *file,
                       const std::function<AnvaraFileNode *(AnvaraFileNode *)> &map)
{
   if (file == nullptr || AnvaraHandleTable_Init() != ANVARA_OK) {
      return;
   }
   GlobalLock();
   for (uint32 n = 1; n < table.capacity; n++) {
      AnvaraHandleRecord *rec = RecordAt(n);
      if (__atomic_load_n(&rec->type, __ATOMIC_ACQUIRE) == 0 ||
          (Flags(rec) & ANVARA_HFLAG_DESTROYED) != 0 || rec->file != file ||
          rec->element == nullptr) {
         continue;
      }
      rec->element = map(rec->element);
   }
   GlobalUnlock();
}


uint32
AnvaraHandleTable_Capacity(void)
{
   if (AnvaraHandleTable_Init() != ANVARA_OK) {
      return 0;
   }
   GlobalLock();
   uint32 n = table.capacity;
   GlobalUnlock();
   return n;
}


AnvaraHandleRecord *
AnvaraHandle_Create(int type, AnvaraObjectFile *file, AnvaraHandleRecord *owner,
                    AnvaraHandle *slot)
{
   /* Type 0 marks a free record. */
   if (AnvaraHandleTable_Init() != ANVARA_OK || type <= 0 ||
       type >= ANVARA_HANDLETYPE_COUNT) {
      return nullptr;
   }
   const AnvaraTypeDesc *desc = AnvaraType_GetDesc(type);

   GlobalLock();
   if (table.freeList == nullptr) {
      Grow();
   }
   AnvaraHandleRecord *rec = table.freeList;
   table.freeList = rec->freeLink;
   int32 number = rec->handle;
   *rec = AnvaraHandleRecord();
   rec->handle = number;
   /* Nothing of the number's last life is read without the lock. */
   AnvaraHandleForgetKept(rec);
   if (owner == nullptr && !InitLock(&rec->ownLock)) {
      rec->freeLink = table.freeList;
      table.freeList = rec;
      GlobalUnlock();
      return nullptr;
   }
   rec->refCount = 1;
   rec->ops = desc->ops != nullptr ? desc->ops : &noOps;
   rec->properties = desc->properties;
   rec->file = file;
   AnvaraFile_AddRef(file);
   if (owner != nullptr) {
      rec->lock = owner->lock;
      rec->owner = owner;
   } else {
      rec->lock = &rec->ownLock;
      rec->flags = ANVARA_HFLAG_OWNS_LOCK;
   }
   __atomic_store_n(&rec->type, (uint32)type, __ATOMIC_RELEASE);
   table.live++;
   GlobalUnlock();

   if (slot != nullptr) {
      if (owner != nullptr) {
         AnvaraHandleLock(owner);
         *slot = number;
         AnvaraHandleUnlock(owner);
      } else {
         *slot = number;
      }
   }
   return rec;
}


AnvaraHandleRecord *
AnvaraHandleLookup(AnvaraHandle handle, int type, void **object)
{
   if (handle <= 0 || AnvaraHandleTable_Init() != ANVARA_OK) {
      return nullptr;
   }
   if ((uint32)handle >= __atomic_load_n(&table.capacity, __ATOMIC_ACQUIRE)) {
      return nullptr;
   }
   AnvaraHandleRecord *rec = RecordAt((uint32)handle);
   return Matches(rec, type, object) ? rec : nullptr;
}


AnvaraHandleRecord *
AnvaraHandleLookupLocked(AnvaraHandle handle, int type, void **object)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, type, nullptr);
   if (rec == nullptr || !AnvaraHandleTryAddRef(rec)) {
      return nullptr;
   }
   AnvaraHandleLock(rec);
   /* The lock held keeps the record when this drops the last reference:
    * the unlock destroys it then. */
   ReleaseRecord(rec);
   if (!Matches(rec, type, object)) {
      AnvaraHandleUnlock(rec);
      return nullptr;
   }
   return rec;
}


AnvaraHandleRecord *
AnvaraHandleLookupSource(AnvaraHandle handle, int type, void **object)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, type, nullptr);
   if (rec == nullptr) {
      return nullptr;
   }
   if (rec->isWorkingCopy && rec->source != nullptr) {
      rec = rec->source;
   }
   if (object != nullptr) {
      if (rec->object == nullptr) {
         return nullptr;
      }
      *object = rec->object;
   }
   return rec;
}


/* The depth only changes under the lock, so a load and a store do; other
 * threads only read it. */
void
AnvaraHandleLock(AnvaraHandleRecord *rec)
{
   VERIFY(pthread_mutex_lock(&rec->lock->mutex) == 0);
   __atomic_store_n(&rec->lockDepth, __atomic_load_n(&rec->lockDepth, __ATOMIC_RELAXED) + 1,
                    __ATOMIC_RELEASE);
}


void
AnvaraHandleUnlock(AnvaraHandleRecord *rec)
{
   uint32 depth = __atomic_load_n(&rec->lockDepth, __ATOMIC_RELAXED) - 1;
   __atomic_store_n(&rec->lockDepth, depth, __ATOMIC_RELEASE);
   pthread_mutex_unlock(&rec->lock->mutex);
   /* Another thread may have taken the lock since and dropped the last
    * reference under it: its unlock destroys the record then. */
   if (depth == 0 && __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE) == 0 &&
       __atomic_load_n(&rec->lockDepth, __ATOMIC_ACQUIRE) == 0) {
      Destroy(rec);
   }
}


const char *
AnvaraHandleGetFilePath(AnvaraHandleRecord *rec)
{
   if (rec->isWorkingCopy && rec->source != nullptr) {
      rec = rec->source;
   }
   return AnvaraFile_GetPath(rec->file);
}


int
AnvaraHandleCountEventHandlers(AnvaraHandleRecord *rec, int32 event)
{
   int count = 0;
   AnvaraHandleLock(rec);
   if ((Flags(rec) & ANVARA_HFLAG_EVENTS_OFF) == 0) {
      for (AnvaraEventHandler *h = rec->handlers; h != nullptr; h = h->next) {
         count += h->event == event;
      }
   }
   AnvaraHandleUnlock(rec);
   return count;
}


namespace {

/* Calls the handlers of event, newest first, outside the record's lock;
 * none when the record is deleted or its events are off. */
void
CallHandlers(AnvaraHandleRecord *rec, int32 event, AnvaraHandle argument)
{
   struct Call {
      AnvaraEventProc proc;
      void *clientData;
   };
   Call inlineCalls[INLINE_HANDLERS];
   Call *calls = inlineCalls;
   int count = 0;

   AnvaraHandleLock(rec);
   AnvaraHandle handle = rec->handle;
   if ((Flags(rec) & (ANVARA_HFLAG_DELETED | ANVARA_HFLAG_EVENTS_OFF)) == 0) {
      int matching = 0;
      for (AnvaraEventHandler *h = rec->handlers; h != nullptr; h = h->next) {
         matching += h->event == event;
      }
      if (matching > INLINE_HANDLERS) {
         calls = static_cast<Call *>(malloc(matching * sizeof *calls));
         if (calls == nullptr) {
            PANIC_MEM_FAILURE();
         }
      }
      for (AnvaraEventHandler *h = rec->handlers; h != nullptr; h = h->next) {
         if (h->event == event) {
            calls[count++] = { h->proc, h->clientData };
         }
      }
   }
   AnvaraHandleUnlock(rec);

   for (int i = 0; i < count; i++) {
      calls[i].proc(handle, event, argument, calls[i].clientData);
   }
   if (calls != inlineCalls) {
      free(calls);
   }
}


void
DeliverEvent(AnvaraHandle handle, AnvaraHandle argument, uintptr_t event)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec != nullptr) {
      CallHandlers(rec, (int32)event, argument);
   }
}

} // namespace


AnvaraError
AnvaraHandleFireEvent(AnvaraHandleRecord *rec, int32 event, AnvaraHandle argument)
{
   if (event == ANVARA_EVENT_SYNCHRONOUS || AnvaraAsyncOps_RunsInline()) {
      CallHandlers(rec, event, argument);
      return ANVARA_OK;
   }
   AnvaraHandleLock(rec);
   bool wanted = (Flags(rec) & (ANVARA_HFLAG_DELETED | ANVARA_HFLAG_EVENTS_OFF)) == 0;
   bool any = false;
   for (AnvaraEventHandler *h = rec->handlers; wanted && h != nullptr && !any; h = h->next) {
      any = h->event == event;
   }
   AnvaraHandle handle = rec->handle;
   if (any) {
      /* The delivery holds both handles until it has run. */
      __atomic_add_fetch(&rec->refCount, 1, __ATOMIC_ACQ_REL);
      AnvaraHandle_AddRef(argument);
   }
   AnvaraHandleUnlock(rec);
   if (any) {
      AnvaraAsyncOps_Defer(DeliverEvent, handle, argument, (uintptr_t)event);
   }
   return ANVARA_OK;
}


/*
 * Public operations.
 */

void
AnvaraHandle_AddRef(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec == nullptr) {
      return;
   }
   __atomic_add_fetch(&rec->refCount, 1, __ATOMIC_ACQ_REL);
   AnvaraHandleUnlock(rec);
}


void
AnvaraHandle_Release(AnvaraHandle handle)
{
   if (handle == 0) {
      return;
   }
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec != nullptr) {
      ReleaseRecord(rec);
   }
}


void
Anvara_ReleaseHandle(AnvaraHandle handle)
{
   AnvaraHandle_Release(handle);
}


AnvaraError
AnvaraHandle_Delete(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_HANDLE;
   }
   AnvaraHandleLock(rec);
   if (rec->object != nullptr && rec->ops->destroyObject != nullptr) {
      rec->ops->destroyObject(rec->object);
   }
   rec->object = nullptr;
   __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_DELETED, __ATOMIC_ACQ_REL);
   AnvaraHandleForgetKept(rec);
   rec->owner = nullptr;

   /* Each cut link drops the reference it held on either side. */
   for (AnvaraHandleRecord *other : { CutCopyLink(rec), CutSourceLink(rec) }) {
      if (other != nullptr) {
         ReleaseRecord(other);
         ReleaseRecord(rec);
      }
   }
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


int
AnvaraHandle_GetType(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   return rec != nullptr ? (int)rec->type : 0;
}


Bool
AnvaraHandle_IsValid(AnvaraHandle handle)
{
   return AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr) != nullptr;
}


Bool
AnvaraHandle_IsDeleted(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   return rec == nullptr || (Flags(rec) & ANVARA_HFLAG_DELETED) != 0;
}


uint32
AnvaraHandle_GetRefCount(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   return rec != nullptr ? __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE) : 0;
}


void
AnvaraHandle_SetMark(AnvaraHandle handle, Bool on)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec == nullptr) {
      return;
   }
   if (on) {
      __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_MARK, __ATOMIC_ACQ_REL);
   } else {
      __atomic_fetch_and(&rec->flags, ~(uint32)ANVARA_HFLAG_MARK, __ATOMIC_ACQ_REL);
   }
}


Bool
AnvaraHandle_IsMarked(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   return rec == nullptr || (Flags(rec) & ANVARA_HFLAG_MARK) != 0;
}


Bool
AnvaraHandle_IsNew(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return FALSE;
   }
   Bool isNew = rec->file == nullptr || AnvaraFile_GetPath(rec->file) == nullptr;
   AnvaraHandleUnlock(rec);
   return isNew;
}


AnvaraError
AnvaraHandle_GetStateFlags(AnvaraHandle handle, uint32 *state)
{
   if (state == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      *state = rec->state;
      AnvaraHandleUnlock(rec);
   }
   return ANVARA_OK;
}


AnvaraError
AnvaraHandle_GetVmdbInfo(AnvaraHandle handle, VmdbCtx **ctx, char **path,
                         char **requestPath)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (ctx != nullptr) {
      *ctx = rec->ctx;
      __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_CTX_HANDED_OUT,
                        __ATOMIC_ACQ_REL);
   }
   if (path != nullptr) {
      *path = rec->dbPath != nullptr ? strdup(rec->dbPath) : nullptr;
   }
   if (requestPath != nullptr) {
      *requestPath = rec->requestPath != nullptr ? strdup(rec->requestPath) : nullptr;
   }
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraHandle_GetClientMetaData(AnvaraHandle handle, AnvaraHandle *metadata)
{
   if (metadata == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_HANDLE;
   }
   AnvaraError err = rec->ops->getClientMetadata != nullptr
                        ? rec->ops->getClientMetadata(rec, metadata)
                        : (AnvaraError)ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraHandle_SaveAs(AnvaraHandle handle, const char *path)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_OK;
   }
   if (path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err;
   if ((DescOf(rec)->flags & ANVARA_TYPEFLAG_EDITABLE) == 0 || rec->file == nullptr) {
      err = ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   } else {
      err = AnvaraFile_SetPath(rec->file, path);
      if (err == ANVARA_OK) {
         if (rec->ops->beforeSave != nullptr) {
            rec->ops->beforeSave(rec);
         }
         err = AnvaraFile_Save(rec->file);
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}


static AnvaraError
LockOrUnlockFile(AnvaraHandle handle, int mode, bool lock)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(
      handle, lock ? ANVARA_HANDLETYPE_NONE : ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec == nullptr) {
      return ANVARA_INVALID_HANDLE;
   }
   if (mode != ANVARA_FILE_LOCK_EXCLUSIVE && mode != ANVARA_FILE_LOCK_SHARED) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_OK;
   if (rec->file != nullptr) {
      Bool exclusive = mode == ANVARA_FILE_LOCK_EXCLUSIVE;
      err = lock ? AnvaraFile_Lock(rec->file, exclusive)
                 : AnvaraFile_Unlock(rec->file, exclusive);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraHandle_LockFile(AnvaraHandle handle, int mode)
{
   return LockOrUnlockFile(handle, mode, true);
}


AnvaraError
AnvaraHandle_UnlockFile(AnvaraHandle handle, int mode)
{
   return LockOrUnlockFile(handle, mode, false);
}


Bool
AnvaraHandle_IsFileLocked(AnvaraHandle handle, int mode)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr ||
       (mode != ANVARA_FILE_LOCK_EXCLUSIVE && mode != ANVARA_FILE_LOCK_SHARED)) {
      return FALSE;
   }
   AnvaraHandleLock(rec);
   Bool locked = rec->file != nullptr &&
                 AnvaraFile_IsLocked(rec->file, mode == ANVARA_FILE_LOCK_EXCLUSIVE);
   AnvaraHandleUnlock(rec);
   return locked;
}


Bool
AnvaraHandle_FindByPath(const char *path, int mode, int type, AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   if (path == nullptr || out == nullptr || mode < 0 || mode > 2 || type <= 0 ||
       AnvaraHandleTable_Init() != ANVARA_OK) {
      return FALSE;
   }
   AnvaraHandleRecord *found = nullptr;
   GlobalLock();
   for (uint32 n = 1; n < table.capacity && found == nullptr; n++) {
      AnvaraHandleRecord *rec = RecordAt(n);
      if ((int)rec->type != type ||
          (Flags(rec) & (ANVARA_HFLAG_DELETED | ANVARA_HFLAG_DESTROYED)) != 0 ||
          rec->isWorkingCopy || rec->file == nullptr ||
          __atomic_load_n(&rec->refCount, __ATOMIC_ACQUIRE) == 0) {
         continue;
      }
      if (mode == 0) {
         const char *filePath = AnvaraFile_GetPath(rec->file);
         if (filePath != nullptr && File_IsSameFile(filePath, path) &&
             AnvaraHandleTryAddRef(rec)) {
            found = rec;
         }
      } else if (mode == 1) {
         if (rec->dbPath != nullptr && strcmp(rec->dbPath, path) == 0 &&
             AnvaraHandleTryAddRef(rec)) {
            found = rec;
         }
      } else if (AnvaraHandleTryAddRef(rec)) {
         /* The property read takes the record's lock: never under the
          * global one. */
         GlobalUnlock();
         char *cfg = nullptr;
         bool same = AnvaraHandle_GetFilePathProperty(rec->handle, 60003, &cfg) ==
                        ANVARA_OK &&
                     cfg != nullptr && strcmp(cfg, path) == 0;
         free(cfg);
         if (same) {
            found = rec;
         } else {
            ReleaseRecord(rec);
         }
         GlobalLock();
      }
   }
   GlobalUnlock();
   if (found == nullptr) {
      return FALSE;
   }
   if (mode == 0) {
      AnvaraHandleLock(found);
      const char *filePath = AnvaraFile_GetPath(found->file);
      bool gone = filePath == nullptr ||
                  FileIO_Access(filePath, FILEIO_ACCESS_EXISTS) != FILEIO_SUCCESS;
      AnvaraHandleUnlock(found);
      if (gone) {
         AnvaraHandle_Delete(found->handle);
         ReleaseRecord(found);
         return FALSE;
      }
   }
   *out = found->handle;
   return TRUE;
}


AnvaraError
AnvaraHandle_AddEventHandler(AnvaraHandle handle, int32 event, AnvaraEventProc proc,
                             void *clientData)
{
   if (proc == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_OK;
   }
   AnvaraEventHandler *node = static_cast<AnvaraEventHandler *>(malloc(sizeof *node));
   if (node == nullptr) {
      PANIC_MEM_FAILURE();
   }
   node->event = event;
   node->proc = proc;
   node->clientData = clientData;
   AnvaraHandleLock(rec);
   node->next = rec->handlers;
   rec->handlers = node;
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraHandle_RemoveEventHandler(AnvaraHandle handle, int32 event, AnvaraEventProc proc,
                                void *clientData)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookupLocked(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec == nullptr) {
      return ANVARA_OK;
   }
   AnvaraError err = ANVARA_NOT_FOUND;
   for (AnvaraEventHandler **link = &rec->handlers; *link != nullptr;
        link = &(*link)->next) {
      AnvaraEventHandler *h = *link;
      if (h->event == event && h->proc == proc && h->clientData == clientData) {
         *link = h->next;
         free(h);
         err = ANVARA_OK;
         break;
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}
