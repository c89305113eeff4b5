/* vmhostsvcs.h --
 *    The host services: the schema they declare on the database they
 *    serve, and the host-services object that runs inside the program on
 *    that database and its poll object: start-up, host setup, the access
 *    policy, the release loop and shutdown, and the small accessors.
 *
 *    Every entry point runs on the thread that serves the poll object
 *    (the GTK main thread) unless it says otherwise. Results are 0 or a
 *    negative VMDB code (vmdbError.h).
 */
#ifndef VMHOSTSVCS_H
#define VMHOSTSVCS_H

#include "vmdb.h"
#include "vmdbDeclSchema.h"
#include "vmdbPoll.h"
#include "snapshot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option word bit: neither the project nor the hot-fix tree is declared
 * (nor the user's configuration directory made). */
#define VMHS_OPTION_NO_PROJ 4

/* One declaration run from root (NULL for "/") at protection 1: the user
 * and host trees, the access and VM trees, the project and hot-fix trees
 * unless flags holds VMHS_OPTION_NO_PROJ, and the access and VM trees
 * again below appdata/Halvex/vmhs/. Returns 0, or the first negative
 * result (-1 when the run does not end where it began). */
int VMHSDeclareSchema(VmdbDb *db, const char *root, uint32 flags);
/* The same trees into a run already begun; no depth check. */
void VMHSDeclareSchemaTrees(VmdbDeclSchemaState *st, uint32 flags);


/* Flags of VMHS_InitEx. */
#define VMHS_FLAG_SINGLE_USER 1
#define VMHS_FLAG_SELINUX     2
#define VMHS_FLAG_DAEMON      4   /* equals VMHS_OPTION_NO_PROJ */

/* Longest extra VM-process argument list of VMHS_SetVMXArgs. */
#define VMHS_MAX_VMX_ARGS 100

typedef struct VMHostServices VMHostServices;

/* Starts the VM process of a managed VM (VM path, configuration path,
 * the VM flags); 0 or a VMDB code. */
typedef int (*VMHSLaunchFn)(VMHostServices *hs, const char *vmPath,
                            const char *cfgPath, int flags);
/* Called while the host services wait (runs pending GUI events). */
typedef void (*VMHSIdleFn)(void);

/* The management API's clone of a VM from one of its snapshots: 0, 1 with
 * the snapshot library's error in *err, or an API error of the clone's
 * fix-up. Host services do not link the API, so it installs itself. */
typedef int (*VMHSCloneFn)(const char *cfgPath, int32 uid, Bool linked,
                           const char *newCfgPath, const char *displayName,
                           SnapshotProgressFunc progress, void *progressData,
                           SnapshotError *err);

/* Process-wide; NULL until installed (snapshotClone then gives -3). */
void VMHS_SetCloneFunction(VMHSCloneFn fn);
VMHSCloneFn VMHS_GetCloneFunction(void);

/* VMHS_InitEx without a user name. */
int VMHS_Init(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch, uint32 flags,
              VMHostServices **hs, char **errorText);

/* Creates and starts the host services on db and poll for user (may be
 * NULL) with the VMHS_FLAG_* flags. 0 and *hs, or a negative code with
 * *hs NULL and nothing left running; for -44 *errorText (may be NULL)
 * receives a copy of the reason (caller frees), else NULL. With
 * VMHS_FLAG_DAEMON the process's messages stop waiting for Enter. */
int VMHS_InitEx(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch,
                const char *user, uint32 flags, VMHostServices **hs,
                char **errorText);

/* Stops the host services: no worker starts any more, running workers
 * are waited for (polling once a second), and the object is freed by the
 * release loop on a later turn of the poll loop. NULL is ignored. */
void VMHS_Exit(VMHostServices *hs);

/* Copies the host path (at most 254 characters) into buffer
 * (VMDB_PATH_BUF_SIZE bytes); -9 when hs or its host path is missing. */
int VMHS_GetHostPath(VMHostServices *hs, char *buffer);
/* A copy (caller frees) of the host id, or NULL. */
char *VMHS_GetHostId(VMHostServices *hs);
/* The last error text (owned by hs; may be NULL). */
const char *VMHS_GetLastError(VMHostServices *hs);
/* The database root "/vm/#<id>/" of a configuration file on this host
 * into vmPath (VMDB_PATH_BUF_SIZE bytes); -6 without a path. */
int VMHS_GetVMPath(VMHostServices *hs, const char *cfgPath, char *vmPath);

void VMHS_SetIdleCallback(VMHostServices *hs, VMHSIdleFn fn);
/* Replaces the extra VM-process argument list by copies of the
 * NULL-terminated list; NULL or an empty list clears it; -6 (and no list
 * kept) for more than VMHS_MAX_VMX_ARGS entries. */
int VMHS_SetVMXArgs(VMHostServices *hs, const char *const *args);
/* The message catalogue of module "halvex" and the tips for locale. */
void VMHS_SetLocale(VMHostServices *hs, const char *locale);
/* Run host setup, host information and the host device lists again on
 * the host-services context. */
int VMHS_HostSetup(VMHostServices *hs);
int VMHS_PopulateHostInfo(VMHostServices *hs);
int VMHS_PopulateHostDevices(VMHostServices *hs);
/* Registers the VM of a configuration file (made absolute): its write
 * lock in single-user mode, its record, commands and watchers, and its
 * configuration loaded into "/vm/#<id>/" (vmPath, VMDB_PATH_BUF_SIZE
 * bytes, may be NULL). 0 new or revived from a pending release, 1
 * already managed, or a code: -6 without a path, -44 (last error set)
 * when another holder has the lock. An encrypted configuration without
 * its key registers with cfgStatus "locked". Bit 0 of vmFlags launches
 * the VM process. */
int VMHS_ManageVM(VMHostServices *hs, const char *cfgPath, int32 vmFlags,
                  int32 mountOptions, char *vmPath);
/* Ends the VM's process at once (SIGKILL, for one that stopped
 * answering): its link then breaks as after a crash and the VM is
 * powered off. 0, 1 when the VM has no process, -2 for an unknown VM. */
int VMHS_EndVMProcess(VMHostServices *hs, const char *vmPath);
/* Marks the VM for release on the next turn of the release loop, which
 * unsets its node (removeNode) or writes cfgStatus "unmanaged", and
 * releases its lock. 1 when the VM is unknown. */
int VMHS_UnmanageVM(VMHostServices *hs, const char *vmPath, Bool removeNode);
/* Mounts the subtrees of list (NULL-terminated) of the VM process's
 * database, reached through the connection at cnxPath, under the VM's
 * node; "vmxMounted" turns "1" when they are in place. -2 for an unknown
 * VM, -43 when a mount is already asked for or in place. */
int VMHS_MountVMXDb(VMHostServices *hs, const char *vmPath, const char *cnxPath,
                    const char *const *list);
/* The same for projects and hot fixes: the file's lock is taken only
 * with bit 1 of flags; a released node is always unset. */
int VMHS_ManageProj(VMHostServices *hs, const char *file, int32 flags,
                    char *projPath);
int VMHS_ManageHotFix(VMHostServices *hs, const char *file, int32 flags,
                      char *hotFixPath);
int VMHS_UnmanageProj(VMHostServices *hs, const char *projPath);
int VMHS_UnmanageHotFix(VMHostServices *hs, const char *hotFixPath);
/* Loads the configuration of a managed VM whose VM process is not
 * mounted again; -6 for an unknown VM. */
int VMHS_ReloadVMConfig(VMHostServices *hs, const char *cfgPath);
/* Opens a locked (encrypted) VM with passphrase: 0, 1 when the VM is
 * unknown or not locked, -7, or the load's code (last error set). */
int VMHS_UnlockVM(VMHostServices *hs, const char *vmPath,
                  const char *passphrase);

/* Progress of VMHS_CreateVM: (data, percent of the whole creation). */
typedef void (*VMHSCreateVMProgressFn)(void *data, int percent);
/* Creates a VM's configuration file from the inputs below path (which
 * ends in "/"): "in/file" (absolute), "in/cfgVal/", "in/createDir" and,
 * when bit value 2 of "in/flags" is set, one disk per element of
 * "in/disks/#". progress (may be NULL) gets progressData and the percent
 * across the disks. 0, -6 for missing inputs or a path too long once
 * encoded, -5 when the file exists, or the failing step's code; a failure
 * leaves neither the file nor the disks made before the failing one. Any
 * thread, on ctx. */
int VMHS_CreateVM(VmdbCtx *ctx, const char *path,
                  VMHSCreateVMProgressFn progress, void *progressData);

/* Not implemented by this build: always -1. */
int VMHS_HotFixOp(VMHostServices *hs, const char *hotFixPath,
                  const char *arg);

#ifdef __cplusplus
}
#endif

#endif
