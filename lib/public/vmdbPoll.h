/* vmdbPoll.h --
 *    VmdbPoll: the table of operations through which the VM database has
 *    descriptors watched by the program's poll loop, and the program's
 *    poll object on the GTK main loop.
 */
#ifndef VMDB_POLL_H
#define VMDB_POLL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Watch conditions; they equal GTK's read and write input conditions. */
#define VMDB_POLL_READ  1
#define VMDB_POLL_WRITE 2

/* A watched function, called with its data when its descriptor is ready;
 * it stays registered until removed. */
typedef void (*VmdbPollFn)(void *data);

typedef struct VmdbPollLink {
   struct VmdbPollLink *next;
} VmdbPollLink;

typedef struct VmdbPoll VmdbPoll;

struct VmdbPoll {
   /* One more reference; returns the object. */
   VmdbPoll *(*AddRef)(VmdbPoll *poll);
   /* One reference less. */
   void (*Release)(VmdbPoll *poll);
   /* Watches fd for condition; 0 or a negative VMDB code. */
   int (*AddInput)(VmdbPoll *poll, uint32 condition, VmdbPollFn fn,
                   void *data, int fd);
   /* Removes the newest watch registered with these three values;
    * nothing when there is none. */
   void (*RemoveInput)(VmdbPoll *poll, uint32 condition, VmdbPollFn fn,
                       void *data);
   /* Optional (NULL when the object has no timers). */
   int (*AddTimer)(VmdbPoll *poll, VmdbPollFn fn, void *data, uint32 usecs);
   void (*RemoveTimer)(VmdbPoll *poll, VmdbPollFn fn, void *data);
   /* The object's own fields. */
   uint32 refCount;
   VmdbPollLink watches;   /* circular list; empty when it points to itself */
};

/* The process's poll object on the GTK main loop (GTK input sources, no
 * timers; used on the main thread only; library vmdbPollGtk). Set up by
 * the first call; never freed. */
VmdbPoll *VmdbPollGtk_Get(void);

#ifdef __cplusplus
}
#endif

#endif
