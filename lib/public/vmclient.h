/* vmclient.h --
 *    The VM client: the one object through which the user interface
 *    reaches virtual machines and the host services. Creating it starts
 *    the host services on the same database; it manages and unmounts
 *    virtual machines, registers projects and hot fixes, and attaches
 *    and detaches the guest screen ("mks/" below a VM path).
 *
 *    Every entry point runs on the thread that serves the client's poll
 *    object. Results are 0 (or positive) on success and negative VMDB
 *    codes (vmdbError.h) on failure; the client's last error then holds
 *    a readable text when there is one.
 */
#ifndef VMCLIENT_H
#define VMCLIENT_H

#include "vmdb.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VMClient VMClient;

/* Flags of VMClient_AllocVMClient. */
#define VMCLIENT_FLAG_HS_SELINUX  0x4   /* host services with flags 3 */
#define VMCLIENT_FLAG_COMPAT_U    0x10  /* the compatibility client gets -U */
#define VMCLIENT_FLAG_MKS_M       0x20  /* the console helper gets -M */
#define VMCLIENT_FLAG_MKS_COMPAT  0x80000000u  /* start halvex-mksCompat */

/* VM flags of VMClient_ManageVM. */
#define VMCLIENT_VM_LAUNCH      0x1
#define VMCLIENT_VM_OWN_CONSOLE 0x80000000   /* attach "mks/" ourselves */

/* Called with its data when the link of a console helper breaks. */
typedef void (*VMClientMKSDisconnectFn)(void *data);

/*
 * The object.
 */

/* Creates the client on ctx (which needs a WAIT_FN) and poll: -9
 * without either, -40 without a wait function, -7, or a step's code.
 * On failure *errorText is a new text (caller frees) and nothing is
 * left behind. */
int VMClient_AllocVMClient(VmdbCtx *ctx, VmdbPoll *poll, uint32 flags,
                           char **errorText, VMClient **client);
/* Disconnects every host, stops the host services and frees the client.
 * NULL is ignored. */
void VMClient_FreeVMClient(VMClient *client);

/* The last error (owned by the client, valid until the next operation),
 * or NULL. */
const char *VMClient_GetLastError(VMClient *client);
/* The host-services base path into buffer (VMDB_PATH_BUF_SIZE bytes);
 * -9 when the host services are not set up. */
int VMClient_GetHostPath(VMClient *client, char *buffer);
void VMClient_SetIdleCallback(VMClient *client, VMHSIdleFn fn);
void VMClient_SetLocale(VMClient *client, const char *locale);
/* NULL-terminated, at most 100 entries: -6 for more. */
int VMClient_SetVMXArgs(VMClient *client, const char *const *args);
/* A copy of path replaces the console helper's path. */
void VMClient_SetRemoteMKSPath(VMClient *client, const char *path);

/*
 * Virtual machines of the in-process host services.
 */

/* vmPath: VMDB_PATH_BUF_SIZE bytes. Managing one configuration twice
 * gives the same path and keeps one entry. */
int VMClient_ManageVM(VMClient *client, const char *cfgPath, int32 flags,
                      int32 option, char *vmPath);
/* 1 when the VM is not open. */
int VMClient_UnmountVM(VMClient *client, const char *vmPath,
                       Bool releaseFlag);
/* Closes the VM and waits until its "cfgStatus" is "unmanaged"; -6 for
 * an empty path. */
int VMClient_UnmanageVM(VMClient *client, const char *vmPath);
/* Opens an "unmanaged" VM again; 0 and nothing done for another state;
 * -6 for an empty path or "cfgPath". */
int VMClient_RemanageVM(VMClient *client, const char *vmPath);
/* 1 when the VM is not open. */
int VMClient_UnlockVM(VMClient *client, const char *vmPath,
                      const char *passphrase);
int VMClient_GetManagedVMPath(VMClient *client, const char *cfgPath,
                              char *vmPath);
/* 1 when the VM's "host" differs from the client's host path, 0 when
 * equal, or a code. */
int VMClient_IsForeignVM(VMClient *client, const char *vmPath);

/*
 * Projects and hot fixes.
 */

int VMClient_ManageProject(VMClient *client, const char *projectFile,
                           int32 flags, char *projectPath);
int VMClient_UnmanageProject(VMClient *client, const char *projectPath);
int VMClient_ManageHotFix(VMClient *client, const char *hotFixFile,
                          int32 flags, char *hotFixPath);
int VMClient_UnmanageHotFix(VMClient *client, const char *hotFixPath);
/* -1 for a registered hot fix (no operation exists), else 1. */
int VMClient_HotFixOp(VMClient *client, const char *hotFixPath,
                      const char *arg);
/* TRUE when no local authentication daemon can be started. */
Bool VMClient_LocalAuthdUnavailable(VMClient *client);

/*
 * The guest screen.
 */

/* Makes "mks/" of the VM available: at once for a VM of the in-process
 * host services, by claiming "vmx/localMksOwner" for a VM of a
 * connection to the local host, else through a console helper. The
 * callback runs when a helper's link breaks. */
int VMClient_AttachMKS(VMClient *client, const char *vmPath,
                       VMClientMKSDisconnectFn disconnectCallback,
                       void *callbackData);
/* Detaches an attached VM; 0 when there is nothing to detach. */
int VMClient_DetachMKS(VMClient *client, const char *vmPath);
/* Hands a new "mks" service connection to the running helper of a
 * remote attachment; 0 for any other attachment. */
int VMClient_ReconnectMKS(VMClient *client, const char *host, int32 port,
                          const char *cfgPath, const char *user,
                          const char *password, const char *vmPath);

#ifdef __cplusplus
}
#endif

#endif
