/* vthread.h --
 *    The thread table: a small id (0-63) and a name for every thread the
 *    program enters. The main thread is entered as 2.
 */
#ifndef VTHREAD_H
#define VTHREAD_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 VThreadID;

#define VTHREAD_MAX_THREADS 64
#define VTHREAD_NAME_SIZE   32
#define VTHREAD_UI_ID       2

/* Enters the calling thread under a fixed id with the name (cut to 31
 * characters) and binds it. */
void VThread_Init(VThreadID id, const char *name);
/* Records the entry's id for the calling thread, its pthread and kernel
 * thread ids and the process priority. */
void VThread_BindCurrentThread(VThreadID id);
/* The calling thread's id; 0 for a thread never bound. */
VThreadID VThread_CurID(void);
/* The calling thread's name (owned by the table; "" when unnamed). */
const char *VThread_CurName(void);

#ifdef __cplusplus
}
#endif

#endif
