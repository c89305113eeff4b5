/* vthreadUL.cpp --
 *    The thread table: entries, ids and names, id allocation, exit
 *    hooks, parents, watching and priority counters.
 */
#include <string.h>

#include <mutex>

#include "vthreadInt.h"
#include "vm_assert.h"

VThreadEntry vthreadTable[VTHREAD_MAX_THREADS];

/* Next id to allocate from; ids below VTHREAD_ALLOCSTART_ID are fixed. */
static VThreadID vthreadNextID = VTHREAD_ALLOCSTART_ID;
/* Creators may run on several threads: allocation takes this lock. */
static std::mutex vthreadAllocLock;


/*
 * VThread_Init --
 *    Enters the calling thread under the fixed id with its name (at most
 *    31 characters) and binds it.
 */
void
VThread_Init(VThreadID id, const char *name)
{
   VThreadEntry *e;

   ASSERT(id < VTHREAD_MAX_THREADS);
   e = &vthreadTable[id];
   e->inUse = TRUE;
   e->parent = -1;
   memset(e->name, 0, sizeof e->name);
   if (name != NULL) {
      strncpy(e->name, name, sizeof e->name - 1);
   }
   VThread_BindCurrentThread(id);
}


/*
 * VThread_CurID --
 *    The calling thread's id, 0 when it was never bound.
 */
VThreadID
VThread_CurID(void)
{
   return VThreadGetKeyedID();
}


/*
 * VThread_CurName --
 *    The calling thread's name from its entry.
 */
const char *
VThread_CurName(void)
{
   return vthreadTable[VThread_CurID()].name;
}


void
VThread_ReserveIDs(uint32 count)
{
   std::lock_guard<std::mutex> guard(vthreadAllocLock);

   ASSERT(!VThreadAnyBound());
   ASSERT(VTHREAD_ALLOCSTART_ID + count <= VTHREAD_MAX_THREADS);
   for (VThreadID id = VTHREAD_ALLOCSTART_ID; id < vthreadNextID; id++) {
      memset(&vthreadTable[id], 0, sizeof vthreadTable[id]);
   }
   for (VThreadID id = VTHREAD_ALLOCSTART_ID;
        id < VTHREAD_ALLOCSTART_ID + count; id++) {
      vthreadTable[id].inUse = TRUE;
   }
   vthreadNextID = VTHREAD_ALLOCSTART_ID + count;
}


VThreadID
VThreadAllocID(void)
{
   std::lock_guard<std::mutex> guard(vthreadAllocLock);

   for (VThreadID id = vthreadNextID; id < VTHREAD_MAX_THREADS; id++) {
      VThreadEntry *e = &vthreadTable[id];
      if (!e->inUse) {
         e->inUse = TRUE;
         e->parent = -1;
         return id;
      }
   }
   ASSERT_BUG(25687, FALSE);
   return VTHREAD_INVALID_ID;
}


void
VThreadFreeID(VThreadID id)
{
   std::lock_guard<std::mutex> guard(vthreadAllocLock);

   memset(&vthreadTable[id], 0, sizeof vthreadTable[id]);
}


/*
 * VThread_SetExitHook --
 *    One hook per thread: replacing a set hook by another is a bug.
 */
void
VThread_SetExitHook(void (*hook)(int))
{
   VThreadEntry *e = &vthreadTable[VThread_CurID()];

   if (e->exitHook != NULL && hook != NULL && hook != e->exitHook) {
      NOT_IMPLEMENTED();
   }
   e->exitHook = hook;
}


void
VThread_SetParent(VThreadID id, VThreadID parent)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
   vthreadTable[id].parent = parent == VTHREAD_INVALID_ID ? -1 : (int32)parent;
}


void
VThread_SetWatched(VThreadID id, Bool watched)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
   vthreadTable[id].watched = watched ? TRUE : FALSE;
}


pid_t
VThread_GetKernelTid(VThreadID id)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
   return (pid_t)vthreadTable[id].kernelTid;
}


void
VThread_SetKernelTid(VThreadID id, pid_t tid)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
   vthreadTable[id].kernelTid = (int32)tid;
}


/*
 * VThreadNiceOffset --
 *    No request in force: 0; otherwise the strongest level asked for.
 */
int32
VThreadNiceOffset(const int32 counters[3])
{
   if (counters[0] <= 0) {
      return 0;
   }
   if (counters[2] >= 1) {
      return -19;
   }
   if (counters[1] >= 1) {
      return -15;
   }
   return -10;
}


int32
VThread_AdjustPriority(VThreadID id, int32 delta0, int32 delta1, int32 delta2)
{
   VThreadEntry *e;
   int32 offset;

   ASSERT(id < VTHREAD_MAX_THREADS);
   e = &vthreadTable[id];
   e->priorityCounters[0] += delta0;
   e->priorityCounters[1] += delta1;
   e->priorityCounters[2] += delta2;
   offset = VThreadNiceOffset(e->priorityCounters);
   if (offset != e->niceOffset) {
      VThreadApplyNice(e, offset);
   }
   return e->priorityCounters[0];
}
