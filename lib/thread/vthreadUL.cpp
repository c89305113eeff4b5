/* vthreadUL.cpp --
 *    The thread table: fixed-id entry of a thread and its id and name.
 */
#include <string.h>

#include "vthreadInt.h"
#include "vm_assert.h"

VThreadEntry vthreadTable[VTHREAD_MAX_THREADS];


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
