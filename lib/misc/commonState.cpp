/* commonState.cpp --
 *    The process-wide record through which the poll interface, the IPC
 *    layers, the messages and the preferences find their state.
 */
#include <stdlib.h>

#include <atomic>

#include "commonState.h"
#include "vm_assert.h"

namespace {

// Publishes one record through an atomic pointer: create or set installs it, the slot calls load
// it afresh, and destroy detaches and frees it.
std::atomic<CommonState *> current(nullptr);

} // namespace


CommonState *
CommonState_Create(void)
{
   CommonState *record = (CommonState *)calloc(1, sizeof *record);
   if (record == NULL) {
      PANIC_MEM_FAILURE();
   }
   current.store(record);
   return record;
}


CommonState *
CommonState_Set(CommonState *record)
{
   if (record == NULL) {
      return CommonState_Create();
   }
   // Destroy passes the current record to free(), so one given here must come from malloc or
   // calloc.
   current.store(record);
   return record;
}


void
CommonState_Destroy(void)
{
   // Swapping in NULL first makes a repeated call harmless; what the slots point to is not freed.
   free(current.exchange(nullptr));
}


CommonState *
CommonState_Get(void)
{
   return current.load();
}


void *
CommonState_GetSlot(CommonStateSlot slot)
{
   CommonState *record = current.load();
   ASSERT((unsigned)slot < COMMONSTATE_NUM_SLOTS);
   // Reading before a record exists yields NULL, whereas storing requires one.
   return record != NULL ? record->slots[slot] : NULL;
}


void
CommonState_SetSlot(CommonStateSlot slot, void *value)
{
   CommonState *record = current.load();
   ASSERT(record != NULL);
   ASSERT((unsigned)slot < COMMONSTATE_NUM_SLOTS);
   record->slots[slot] = value;
}
