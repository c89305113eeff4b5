/* vmuserSecPolicy.h --
 *    The per-user VM rights policy of the VM database, for a host whose
 *    database several users share. Each user holds a session (its id, in
 *    decimal, is the user name of the user's contexts) with host rights,
 *    and for every registered VM rights that come from what the user may
 *    do with the VM's configuration file. Accesses are decided from fixed
 *    tables of protected path prefixes.
 *
 *    One instance, the publisher, owns the truth: it is told the VMs and
 *    sessions, computes the rights, writes them under /access/vmuser/ and
 *    serves the session commands there. Replicas watch /access/vmuser/ of
 *    their own database and mirror it, deciding locally with the same
 *    rights. The state lives in a RelAllocator's heap, so a second policy
 *    object can be attached to it.
 *
 *    Contexts without a user are the process's own and are granted
 *    everything; any other user that names no session is refused. A
 *    connection whose peer has no user must therefore bind its context to
 *    the empty name, never to none.
 *
 *    Every entry point taking a policy answers NULL, FALSE, -1 (ids) or
 *    VMDB_E_INVALIDARG (codes) when the object is not a per-user policy.
 */
#ifndef VMUSER_SEC_POLICY_H
#define VMUSER_SEC_POLICY_H

#include "relAllocator.h"
#include "ringList.h"
#include "vmdb.h"
#include "vmdbPoll.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host rights of a session. */
#define VMUSP_HOST_USER   1   /* ordinary user */
#define VMUSP_HOST_CREATE 2   /* may create VMs */
#define VMUSP_HOST_ADMIN  4   /* host administrator */

/* VM rights of a session for one VM. */
#define VMUSP_VM_READ   1     /* the configuration file opens for reading */
#define VMUSP_VM_STAT   2     /* its status can be read */
#define VMUSP_VM_WRITE  4     /* it opens for writing */

/* Called with (session id, data) when a session opens or closes. */
typedef void (*VmuSPSessionFn)(int32 sessionId, void *data);

/* Verifies user's password; TRUE only when it is right. */
typedef Bool (*VmuSPPasswordFn)(const char *user, const char *password);


/*
 * Life cycle.
 */

/* A new policy on db with its own context (no user) and a new state in
 * allocator's heap (NULL: the process heap); fifoPrefix names the FIFO of
 * the state's mutex (NULL: private to the process). Reference count 0:
 * the first holder takes one with VmuSP_AddRef. The context does not keep
 * db alive. NULL on failure. */
VmdbSecPolicy *VmuSP_Create(VmdbDb *db, const RelAllocator *allocator,
                            const char *fifoPrefix);

/* A new policy object on db over the existing state at stateOffset of
 * allocator's heap (see VmuSP_GetStateOffset). NULL on failure. */
VmdbSecPolicy *VmuSP_Attach(VmdbDb *db, const RelAllocator *allocator,
                            uintptr_t stateOffset);

/* The offset of the policy's state in its allocator's heap, 0 for none. */
uintptr_t VmuSP_GetStateOffset(VmdbSecPolicy *policy);

/* The five operations of the policy's table. Release of the last
 * reference of an object frees it and its context; the last reference of
 * the state frees the state with every table, VM and session. */
VmdbSecPolicy *VmuSP_AddRef(VmdbSecPolicy *policy);
void VmuSP_Release(VmdbSecPolicy *policy);
/* on TRUE takes the state's recursive mutex, on FALSE gives one level
 * back. FALSE when that failed. */
Bool VmuSP_Lock(VmdbSecPolicy *policy, Bool on);
/* 0 when user (a session id in decimal; NULL: the process itself) may do
 * action (0 read, 1 write, 2 unset) on path with value; -37 otherwise.
 * The cache words are not used. */
int VmuSP_CheckAccess(VmdbSecPolicy *policy, const char *user,
                      const char *path, int action, const char *value,
                      uintptr_t *userCache, uintptr_t *pathCache);
/* The same for every change of one commit; an administrator's command
 * whose user field names another session is judged as that session.
 * 0 or -37. */
int VmuSP_CheckChanges(VmdbSecPolicy *policy, const char *user,
                       uintptr_t *userCache, VmdbUpdate *changes);

/* Publisher (TRUE, the default) or replica. */
void VmuSP_SetPublisher(VmdbSecPolicy *policy, Bool publisher);
/* Stores the host base path (for example "/host2/#h/"), builds the rule
 * tables and, on the publisher, writes hostId. Until then every user is
 * refused. */
void VmuSP_SetHostId(VmdbSecPolicy *policy, const char *hostId);
/* The management-server user (NULL clears); the publisher writes
 * qobuser. */
void VmuSP_SetQobUser(VmdbSecPolicy *policy, const char *user);
/* Whether that user counts as host administrator (FALSE at creation). */
void VmuSP_EnableQobUser(VmdbSecPolicy *policy, Bool enabled);
/* The file whose writability for a user gives the create right (NULL:
 * everybody may create). */
void VmuSP_SetCreateRightsFile(VmdbSecPolicy *policy, const char *path);
void VmuSP_SetNewSessionCallback(VmdbSecPolicy *policy, VmuSPSessionFn fn,
                                 void *data);
void VmuSP_SetDeleteSessionCallback(VmdbSecPolicy *policy, VmuSPSessionFn fn,
                                    void *data);

/* Attaches the policy's context to poll and registers the publisher's
 * command handler or the replica's watches; a failure stops the
 * process. */
void VmuSP_RegisterPoll(VmdbSecPolicy *policy, VmdbPoll *poll);
/* Removes those registrations and detaches the context. */
void VmuSP_UnregisterPoll(VmdbSecPolicy *policy);
/* A replica's start: loads qobuser and every VM and session of
 * /access/vmuser/. A database failure stops the process. */
void VmuSP_LoadRules(VmdbSecPolicy *policy);


/*
 * The VM registry and the sessions.
 */

/* Registers a VM: its position is the lowest free slot of the VM table.
 * regIndex may be NULL. Every open session gets its rights for it. 0. */
int VmuSP_AddVm(VmdbSecPolicy *policy, const char *cfgPath,
                const char *vmPath, const char *regIndex,
                const char *listIndex);
/* Unregisters the VM of cfgPath; an unknown path changes nothing. */
void VmuSP_RemoveVm(VmdbSecPolicy *policy, const char *cfgPath);

/* Opens a session for user (local TRUE: a user of this process, FALSE:
 * one created by command) and returns its id. */
int32 VmuSP_NewSession(VmdbSecPolicy *policy, const char *user, Bool local);
/* Closes the session; an unknown id does nothing. */
void VmuSP_DeleteSession(VmdbSecPolicy *policy, int32 sessionId);

/* A copy (malloc, free with free) of the user name of the session whose
 * id is the decimal text sessionId; NULL when there is none. */
char *VmuSP_GetUsername(VmdbSecPolicy *policy, const char *sessionId);
/* TRUE when user's host rights are those of an administrator. */
Bool VmuSP_IsHostAdmin(VmdbSecPolicy *policy, const char *user);
/* A copy (malloc) of the private user of the VM of cfgPath, or NULL. */
char *VmuSP_GetVmPrivateUser(VmdbSecPolicy *policy, const char *cfgPath);
/* Sets (user NULL: clears) the private user of the VM of cfgPath; for a
 * VM not registered yet it is kept until the VM registers. TRUE. */
Bool VmuSP_SetVmPrivateUser(VmdbSecPolicy *policy, const char *cfgPath,
                            const char *user);

/* An element of the lists below (malloc'd, as is the list head). */
typedef struct VmuSPSessionItem {
   RingList link;
   int32 sessionId;
} VmuSPSessionItem;

typedef struct VmuSPVmItem {
   RingList link;
   char *cfgPath;
} VmuSPVmItem;

/* The sessions that may read the VM of cfgPath and do not get
 * administrator treatment on it, host administrators first; NULL for an
 * unknown VM. Free with VmuSP_FreeSessionList. */
RingList *VmuSP_GetVmUsers(VmdbSecPolicy *policy, const char *cfgPath);
/* The configuration paths of the VMs that the session may read. Free
 * with VmuSP_FreeVmList. NULL for an unknown session. */
RingList *VmuSP_GetUserVms(VmdbSecPolicy *policy, int32 sessionId);
void VmuSP_FreeSessionList(RingList *list);
void VmuSP_FreeVmList(RingList *list);

/* A replica's request to the publisher for a session of user: waits up
 * to 300 s for the answer. The session id, or -1. */
int32 VmuSP_RequestSession(VmdbSecPolicy *policy, const char *user,
                           const char *password);
/* A replica's request to close a session; does not wait. TRUE when the
 * request was committed. */
Bool VmuSP_RequestDestroySession(VmdbSecPolicy *policy, int32 sessionId);


/*
 * Rights.
 */

/* 4 for the enabled management-server user and for accounts with user
 * id 0, else 1. */
uint32 VmuSP_GetHostRights(VmdbSecPolicy *policy, const char *user);
/* 2 when user may create VMs (no create-rights file, or it opens for
 * writing as user), else 0. */
uint32 VmuSPCreateRights(VmdbSecPolicy *policy, const char *user);
/* user's VM rights for the configuration file cfgPath; *getsAdmin (may
 * be NULL) is set TRUE. */
uint32 VmuSPGetVmRights(VmdbSecPolicy *policy, const char *user,
                        const char *cfgPath, Bool *getsAdmin);

/* Replaces the verifier of createSession passwords (NULL: the host's
 * accounts, which needs root) and returns the previous one. */
VmuSPPasswordFn VmuSP_SetPasswordVerifier(VmuSPPasswordFn fn);

#ifdef __cplusplus
}
#endif

#endif
