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

/* Ends the process of the open VM at vmPath at once (VMHS_EndVMProcess):
 * 0, 1 when it has none or the VM is not open, or a code. */
int VMClient_EndVMProcess(VMClient *client, const char *vmPath);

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

/*
 * Other hosts: links to a host's server database through its daemon,
 * the host's hosts and virtual machines, and mounts of their subtrees
 * at the same paths here. A host spec is "[vmcnx://]host[:port][/path]".
 */

/* A host of a server ("/host2/#..." in its database). */
typedef struct VMClientHostEntry {
   struct VMClientHostEntry *next;
   char *hostPath;
   char *hostName;
} VMClientHostEntry;

/* A virtual machine of a server. */
typedef struct VMClientVMEntry {
   struct VMClientVMEntry *next;
   char *hostPath;
   char *hostName;
   char *vmPath;
   char *name;
   char *cfgPath;
   char *execState;          /* NULL when it came from a query */
} VMClientVMEntry;

/* cnxPath: VMDB_PATH_BUF_SIZE bytes, "" after a failure. NULL or ""
 * hostSpec: the local host; NULL or "" user: none. */
int VMClient_ConnectHost(VMClient *client, const char *hostSpec,
                         const char *user, const char *password,
                         char *cnxPath);
/* 1 when the connection is unknown. */
int VMClient_DisconnectHost(VMClient *client, const char *cnxPath);
/* 1 without SSL on the link, 0 with it, -6 for an unknown connection. */
int VMClient_HostWithoutSSL(VMClient *client, const char *cnxPath);
/* The normalised URL (wantURL) or the host spec as given into buffer. */
int VMClient_GetHostSpec(VMClient *client, const char *cnxPath, Bool wantURL,
                         char *buffer, size_t size);
/* New lists of copies, newest first; 1 and NULL for an unknown
 * connection. */
int VMClient_GetHosts(VMClient *client, const char *cnxPath,
                      VMClientHostEntry **list);
void VMClient_FreeHosts(VMClientHostEntry *list);
int VMClient_GetVMs(VMClient *client, const char *cnxPath,
                    VMClientVMEntry **list);
void VMClient_FreeVMs(VMClientVMEntry *list);
/* The connection a mounted host subtree / a VM of a host comes from
 * (VMDB_PATH_BUF_SIZE bytes): 0, or 1 when there is none. */
int VMClient_GetHostNodeConnection(VMClient *client, const char *hostPath,
                                   char *buffer);
int VMClient_GetVMConnection(VMClient *client, const char *vmPath,
                             char *buffer);
int VMClient_MountHost(VMClient *client, const char *cnxPath,
                       const char *hostPath);
int VMClient_UnmountHost(VMClient *client, const char *hostPath);
int VMClient_MountVM(VMClient *client, const char *cnxPath,
                     const char *vmPath);
/* vmPath: VMDB_PATH_BUF_SIZE bytes. */
int VMClient_FindVMByConfig(VMClient *client, const char *cnxPath,
                            const char *hostPath, const char *cfgPath,
                            char *vmPath);
/* *out: a new copy (caller frees). */
int VMClient_GetVMConfig(VMClient *client, const char *cnxPath,
                         const char *hostPath, const char *vmPath,
                         char **cfgPath);
int VMClient_GetVMName(VMClient *client, const char *cnxPath,
                       const char *hostPath, const char *vmPath, char **name);
/* 0 when the VM is among the connection's VMs, 1 when not. */
int VMCCbIsVMCOnnected(VMClient *client, const char *cnxPath,
                       const char *vmPath);

/*
 * Remote devices.
 */

/* Offers a drive of this host (deviceDesc: a RemoteDeviceDesc) to a
 * powered-on VM of another host under deviceName: -43 when the VM is
 * not powered on, -53 for a VM of this host. */
int VMClient_ConnectRemoteDevice(VMClient *client, const char *vmPath,
                                 const char *deviceName,
                                 const void *deviceDesc);
/* The end of a remote device's connection: logs the event and value. */
void RemoteDeviceDisconnect(void *data, uint32 event, uint32 value);

#ifdef __cplusplus
}
#endif

#endif
