/* anvara.h --
 *    Set-up and shutdown of the management API, the generic handle
 *    constructor, the default poll object, the search for VM
 *    configuration files, path normalisation, the program launcher and
 *    the platform hooks.
 */
#ifndef ANVARA_H
#define ANVARA_H

#include "anvaraHandle.h"
#include "vm_basic_types.h"

typedef struct VmdbPoll VmdbPoll;
typedef struct VmdbDb VmdbDb;

/* Init flags. */
#define ANVARA_INIT_HOSTED         1  /* the embedding program set up its
                                         modules and passes its poll object */
#define ANVARA_INIT_NO_HOSTSVCS    2  /* no host services in the process */
#define ANVARA_INIT_NO_PREF_SAVE   4  /* no preference auto-save; host
                                         services without per-user state */

/* Guest-OS id that matches every guest. */
#define ANVARA_GUEST_ANY 0x5000

#ifdef __cplusplus
extern "C" {
#endif

/* Anvara_InitEx(flags, NULL, NULL, 0, host). */
AnvaraError Anvara_Init(uint32 flags, AnvaraHandle *host);

/* Brings the API up once per process. Hosted (flag 1) it runs on the
 * given poll object and starts no workers; otherwise it sets up the
 * module state, the blocking poll loop, the preferences, the SSL layer
 * and the pipe streams itself and starts workers (0 gives one). db may
 * be NULL (a new database). *host receives the host handle with a
 * reference of its own. Already initialised: the same handle and 0.
 * 3 null out pointer; 2 handle types, disk library or poll object; 4
 * database, context, host services or console interface; 1002 no host
 * handle; else the error of the asynchronous operations' set-up. */
AnvaraError Anvara_InitEx(uint32 flags, VmdbPoll *poll, VmdbDb *db,
                          int32 numWorkers, AnvaraHandle *host);

/* Waits until no operation is queued or running, then undoes the set-up
 * in reverse. */
void Anvara_Exit(AnvaraHandle host);

/* The host handle with a new reference; 0 before initialisation. */
AnvaraHandle Anvara_GetHostHandle(void);

/* Type 8: a Callback handle; type 10: a PropertyList handle; any other
 * type 1. 3 for a null out pointer. */
AnvaraError Anvara_CreateHandle(int type, AnvaraHandle *handle);

/* Remembers a copy of the directory in which a VM launch looks for the
 * UI program. Ignored before initialisation and for NULL. */
void Anvara_SetWorkingDirectory(const char *directory);
/* The remembered directory (owned by the API) or NULL. */
const char *Anvara_GetWorkingDirectory(void);

/* Searches the tree below directory for VM configuration files of the
 * guest-OS id (ANVARA_GUEST_ANY: any) whose capability mask shares a bit
 * with mask (0: any); mode must be 0. Each match is one result set with
 * property 63006 = its path, then one with the walk's result. Invalid
 * arguments signal 3. Symbolic links to directories are not followed. */
AnvaraError AnvaraHost_FindVMs(AnvaraHandle host, int32 mode,
                               const char *directory, int32 guestOS,
                               int32 mask, AnvaraHandle callback, ...);

/* The id of a guest-OS key (case ignored), or 0; the capability mask of
 * an id, or 0. */
int32 AnvaraGuestOS_IdOfKey(const char *key);
int32 AnvaraGuestOS_MaskOfId(int32 id);

/* Collapses "//" left to right and drops one final "/" of a path of two
 * characters or more; in place. NULL is ignored. */
void AnvaraPathCanonicalize(char *path);

/* A new poll object on the poll interface (class set of the API), one
 * reference; no timers. */
VmdbPoll *AnvaraPoll_CreateDefault(void);

/* Starts path with argv (execv, no shell). Waiting: returns once the
 * child has ended. Not waiting: the program runs as the child of an
 * intermediate process that is reaped at once, so nothing is left to
 * reap. Quiet: standard output and error go to "/dev/null". The
 * disposition of SIGCHLD is never changed. TRUE when started. */
Bool AnvaraSpawnProgram(const char *path, char *const argv[], Bool wait,
                        Bool quiet);

/* Platform hooks of this platform. */
AnvaraError AnvaraPlatformPowerOnHook(AnvaraHandle vm);
AnvaraError AnvaraPlatformVMCloseHook(AnvaraHandle vm);
/* Answers a question with its default choice. */
AnvaraError AnvaraPlatformAnswerMessage(AnvaraHandle host, int32 launchType,
                                        int32 platformId, const char *text,
                                        const char *const *choices,
                                        int32 defaultChoice, Bool *answered,
                                        int32 *answer);

#ifdef __cplusplus
}
#endif

#endif
