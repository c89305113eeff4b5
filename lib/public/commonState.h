/* commonState.h --
 *    The process-wide record of per-module state pointers. Created first
 *    during start-up, destroyed last during shutdown.
 */
#ifndef COMMONSTATE_H
#define COMMONSTATE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMMONSTATE_NUM_SLOTS 10

/* Slot owners; 4, 5, 7, 8 and 9 are unused in this program. */
typedef enum CommonStateSlot {
   COMMONSTATE_POLL = 0,     /* poll interface */
   COMMONSTATE_IPC = 1,      /* IPC transport */
   COMMONSTATE_VMXFER = 2,   /* IPC message transfer */
   COMMONSTATE_MSG = 3,      /* messages */
   COMMONSTATE_PREF = 6,     /* preferences */
} CommonStateSlot;

typedef struct CommonState {
   void *slots[COMMONSTATE_NUM_SLOTS];
} CommonState;

/* Allocates a record with ten NULL slots and installs it as the process's
 * common state; returns it. Allocation failure panics. */
CommonState *CommonState_Create(void);

/* Installs a record another component created, or a fresh one (as
 * CommonState_Create) when record is NULL; returns the installed record.
 * The record stays owned by whoever made it. */
CommonState *CommonState_Set(CommonState *record);

/* Frees the installed record and clears the pointer. The modules must
 * have released their slots before. */
void CommonState_Destroy(void);

/* The installed record, or NULL when there is none. */
CommonState *CommonState_Get(void);

/* The pointer in a slot; NULL when there is no common state. */
void *CommonState_GetSlot(CommonStateSlot slot);

/* Stores a pointer in a slot of the installed record (which must
 * exist). */
void CommonState_SetSlot(CommonStateSlot slot, void *value);

#ifdef __cplusplus
}
#endif

#endif
