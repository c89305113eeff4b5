/* anvaraInitInt.h --
 *    Inside the API: the library state the host handle owns.
 */
#ifndef ANVARA_INIT_INT_H
#define ANVARA_INIT_INT_H

#include "anvaraHandleInt.h"
#include "vm_basic_types.h"

typedef struct VmdbPoll VmdbPoll;
typedef struct VmdbDb VmdbDb;
typedef struct VMHostServices VMHostServices;

/* Operations of an object attached to the host (a remote host's
 * connection): slot 0 opens a VM there, slot 1 releases the object, and
 * the VMs opened there carry the table from slot 2 on. */
typedef AnvaraError (*AnvaraRemoteOpenFn)(AnvaraHandleRecord *host, const char *objectPath,
                                          const char *configPath, uint32 options,
                                          AnvaraHandle callback);
struct AnvaraAttachedOps {
   AnvaraRemoteOpenFn openVM;
   void (*release)(void *object);
   const void *vmOps;
};

struct AnvaraLibraryState {
   AnvaraHandle host;
   uint8 flags;
   VmdbPoll *poll;              /* a reference held */
   VmdbDb *db;                  /* a reference held */
   VmdbCtx *ctx;                /* the API's own context */
   VMHostServices *hostServices;
   char *uiDirectory;           /* owned */
   void *attached;
   const AnvaraAttachedOps *attachedOps;
   /* Which steps ran, for undoing them. */
   Bool modulesUp;
   Bool diskLib;
   Bool mksUp;
};

/* The process-wide state, or null before initialisation. */
AnvaraLibraryState *AnvaraLibrary_GetState(void);
/* The Host type's operations. */
const AnvaraTypeOps *AnvaraHostTypeOps(void);

#endif
