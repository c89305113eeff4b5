/* vmhsInt.h --
 *    Inside the host services: the host-services object and the internal
 *    steps of start-up that other files of the module provide.
 */
#ifndef VMHS_INT_H
#define VMHS_INT_H

#include <string>
#include <vector>

#include "keyLocator.h"
#include "strMap.h"
#include "syncRecMutex.h"
#include "syncWaitQ.h"
#include "vmdb.h"
#include "vmdbCmdMod.h"
#include "vmdbPath.h"
#include "vmdbPipe.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"
#include "snapshot.h"
#include "vmhsCmd.h"

struct Dictionary;
struct VMHSChild;
struct VMHSExecWait;
struct VMHSSocketWatch;
struct VMHSLaunchCb;

struct KeySafeUserRing;
struct CryptoKey;

/* The change callback shape behind the trampoline: (data, changes). */
typedef void (*VMHSCbFn)(void *data, VmdbUpdate *changes);

struct VMHostServices {
   VmdbCtx *ctx;
   VmdbCmdMod *cmdMod;
   SyncWaitQ wakeQ;
   int waiterFd;            /* -1 when no waiter is watched */
   uint8 shuttingDown;
   char *hostId;
   char *hostPath;
   char *userPath;          /* "/user/" */
   char *appdataPath;       /* "/appdata/" */
   char *userName;
   VmdbPoll *poll;
   SyncRecMutex vmLock;
   SyncRecMutex projLock;
   SyncRecMutex hotfixLock;
   StrMap *vms;
   StrMap *projs;
   StrMap *hotfixes;
   VMHSLaunchFn launch;
   VMHSIdleFn idle;
   char **vmxArgs;
   uint32 flags;
   char *lastError;
   VMHSCmdCtx *cmdCtx;
   int32 numWorkers;
   SyncRecMutex workerLock;
   int32 maxWorkers;
   void *hotPlug;
   KeyLocatorState *klState;
   struct VMHSChild *children;   /* launched VM processes not yet reaped */
   struct VMHSSocketWatch *socketWatch;   /* the socket directories, once watched */

   /* What start-up has made, so that a failure frees exactly that. */
   uint8 vmLockInit, projLockInit, hotfixLockInit, workerLockInit, wakeQInit;
};

/* The callback function of every host-services context: calls the
 * registered VMHSCbFn with the context's data. */
void VMHSCbTrampoline(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);

/* Sets the last error from a format (4096 bytes at most), or clears it. */
void VMHSSetLastError(VMHostServices *hs, const char *fmt, ...)
   PRINTF_DECL(2, 3);
void VMHSClearLastError(VMHostServices *hs);
/* TRUE at once in single-user mode. */
Bool VMHSImpersonateConnectionUser(VMHostServices *hs, const char *path);
void VMHSUndoImpersonation(VMHostServices *hs);

/* Host setup: host id, host path, setup/ nodes, disk-library settings,
 * tips. 0 or the first failing code (-44 with the last error set). */
int VmhsHostSetup(VMHostServices *hs);
/* The two VM-process executable paths below the context's current
 * path (the host path). */
int VmhsHostSetupPopulateVmxFilePath(VmdbCtx *ctx, struct Dictionary *dict);
void VmhsHostSetupDiskLibDefaults(struct Dictionary *dict);
void VmhsHostSetupLoadTips(const char *locale);

/* The access policy from setup/secpolicyPath: 1 none configured, 0
 * installed, or a negative code. */
int VMHSInitSecPolicy(VMHostServices *hs);

/* Configuration files the start-up reads: the merged configuration
 * dictionary (caller frees; *errorText on -44), and the user's
 * preference, settings, configuration and hint files into the
 * database. */
int VMHSGetConfigDictionary(VMHostServices *hs, struct Dictionary **dict,
                            char **errorText);
int VMHSLoadUserFiles(VMHostServices *hs, char **errorText);

/* Start-up steps of the libraries that publish the host's devices,
 * information and limits and register the host commands; 0 or a code. */
int VmhsHostDev_Populate(VMHostServices *hs);
int VmhsHostDevRegisterHotPlug(VMHostServices *hs);
/* Releases what VmhsHostDevRegisterHotPlug kept in hs->hotPlug (NULL: none). */
void VmhsHostDevUnregisterHotPlug(void *hotPlug);
int VMHSHostInfo_Populate(VMHostServices *hs);
int VMHSCfgLimits_Populate(VMHostServices *hs);
int VMHSCb_RegisterCallbacks(VMHostServices *hs);
int VMHSUtilFile_RegisterCallbacks(VMHostServices *hs);
/* The launch hook used when the creator gives none. */
int VMHSLaunchVM(VMHostServices *hs, const char *vmPath, const char *cfgPath,
                 int flags);

/* The resolver of the host services' key-locator states. */
Bool VMHSKeyLocatorCallback(KeyLocatorState *state, void *resolverData,
                            const KeyLocatorIndirect *indirect,
                            uint8 **buffer, size_t *length);

/* Mount states of a managed VM. */
enum {
   VMHSVM_UNMOUNTED = 0,
   VMHSVM_LAUNCHING = 1,
   VMHSVM_MOUNT_REQUESTED = 2,
   VMHSVM_MOUNTED = 3,
   VMHSVM_UNMOUNTING = 4,
};

/* One managed virtual machine. */
typedef struct VMHSVM {
   uint8 release;
   uint8 removeNode;
   int32 mountState;
   int32 mountOptions;
   VMHostServices *hs;
   VmdbCtx *ctx;
   char *userName;
   char *vmPath;            /* "/vm/#<id>/", the map key */
   char *cfgPath;
   char *cnxPath;           /* while the VM process is connected */
   char *mountReqPath;
   VMHSCmdCtx *cmdCtx;
   int32 vmFlags;
   char *powerReqPath;
   char *powerSoftOption;
   char *undoCmdPath;
   char *upgradeJob;        /* the job a launch serves, "<vm>vmx/upgradeJob/#n/" */
   struct VMHSLaunchCb *launchCallbacks;
   uint8 callbacksHeld;
   KeyLocatorState *klState;
   char *lockReason;        /* "passphrase", "ldap", "script" or "role" */
   void *snapshotOp;
   char *snapshotCmd;       /* the one snapshot command in progress */
   char *snapshotWatch;     /* the status node it waits on */
   int snapshotWatcher;     /* what that wait is for */
   uint8 fileLocked;        /* this record took the file's write lock */
   uint8 lockLetGo;         /* ... and let go of it at its unmanage */
   StrMap *requests;        /* request element -> command element */
   int vmxPid;              /* the launched VM process, 0 when none */
   char *powerCmdPath;      /* the command of the pending power request */
   uint8 vmxEnded;          /* the process ended before its link was seen to break */
   char *deferredPowerOn;   /* a power-on that waits for the last process to go */
   struct VMHSExecWait *launchWait;   /* the socket of the process started */
   int32 launchFlags;       /* the flags of the launch that waits */
   /* The configuration file as this record last read or wrote it: a
    * save refuses a file another process changed since. */
   uint8 cfgSeenKnown;
   uint64 cfgSeenDev;
   uint64 cfgSeenIno;
   uint64 cfgSeenSize;
   int64 cfgSeenMtimeNs;
   uint8 cfgSeenHash[20];
} VMHSVM;

/* One managed project or hot fix. */
typedef struct VMHSPROJ {
   uint8 release;
   int32 flags;
   VMHostServices *hs;
   VmdbCtx *ctx;
   char *userName;
   char *path;              /* "/proj/#<id>/" or "/hotfix/#<id>/" */
   char *filePath;
   char *cnxPath;
   char *extra;
   VMHSCmdCtx *cmdCtx;
   char *unlockKey;         /* hot fixes only */
   uint8 fileLocked;
} VMHSPROJ;
typedef VMHSPROJ VMHSHOTFIX;

/* Projects and hot fixes: loading (0 or a code; a project's -44 and -6
 * come with *text, caller frees), their watchers and commands, and the
 * createProj utility command. */
int VMHSPROJLoadProj(VMHSPROJ *p, char **text);
int VMHSPROJCb_RegisterCallbacks(VMHSPROJ *p);
void VMHSCbUtilProjCreateProj(VmdbCtx *ctx, const char *cmdPath);
int VMHSHOTFIXLoadHotFix(VMHSHOTFIX *h);
int VMHSHOTFIXCb_RegisterCallbacks(VMHSHOTFIX *h);
void VMHS_UnlockHotFix(void *data, VmdbUpdate *changes);
/* Gives a managed hot fix its unlock key (exported key text, copied;
 * NULL removes it): 0, or 1 for an unknown hot fix. Nothing in the
 * program knows where such keys come from; tests hand them over. */
int VMHSHotFixSetUnlockKey(VMHostServices *hs, const char *hotFixPath,
                           const char *keyText);

/* The maps free their records. */
void VMHSRegistryInit(VMHostServices *hs);
/* Frees every record marked for release; called by the release loop. */
void VMHSReleaseMarked(VMHostServices *hs);
/* Marks every record for release (shutdown). */
void VMHSMarkAllForRelease(VMHostServices *hs);
/* The record of a VM path, or NULL; the caller holds the VM mutex. */
VMHSVM *VMHSFindVM(VMHostServices *hs, const char *vmPath);

/* The watchers and commands of a managed VM. */
int VMHSVMCb_RegisterCallbacks(VMHSVM *vm);
void VMHSVMCbAnswerMsg(VmdbCtx *ctx, const char *cmdPath);
/* Fails the command with -3. */
void VMHSCbNotImplemented(VmdbCtx *ctx, const char *cmdPath);
/* The largest VM memory in MB for a host's memory for VMs and the least
 * share of it (percent) a VM must get. */
int32 VMHSUtilVmMaxMb(int32 hostMemForVms, int32 minVmMemPct);

/* Configuration state of a managed VM. */
int VMHSVMLoadConfig(VMHSVM *vm, struct KeySafeUserRing *ring,
                     char **errorText);
int VMHSVMLoadConfigDefaults(VMHSVM *vm);
int VMHSVMLoadVmuser(VmdbCtx *ctx, const char *vmPath);
void VMHSVMCbSetCfgState(VmdbCtx *ctx, const char *cmdPath, void *vm);
void VMHSVMCbReloadCfgState(VmdbCtx *ctx, const char *cmdPath, void *vm);
void VMHSVMCbCfgStateNew(void *vm, VmdbUpdate *changes);

/* Requests, commands and jobs finished from outside the framework. */
int VMHSReqFinish(VmdbCtx *ctx, const char *reqPath, int code,
                  const char *text);
int VMHSCmdFinish(VmdbCtx *ctx, const char *cmdPath, int code,
                  const char *text);
int VMHSCmdFinishNoText(VmdbCtx *ctx, const char *cmdPath, int code);
int VMHSJobFinish(VmdbCtx *ctx, const char *jobPath, int code,
                  const char *text);
/* The error status of the command element cmdElem, in a transaction of
 * its own when own is set (-21 when one is open), the element removed
 * locally when it was made for a peer; 0 or a code. */
int VMHSCmdSetErrorAt(VmdbCtx *ctx, const char *cmdElem, Bool own, int code,
                      const char *fmt, ...) PRINTF_DECL(5, 6);
/* The operation node element/op/<op>/ of a command element. */
int VMHSCmdOperationOf(VmdbCtx *ctx, const char *cmdElem, char *opPath);
/* 0 poweredOff, 1 poweredOn, 2 suspended; 0 when it cannot be read. */
int VMHSVMGetExecState(VmdbCtx *ctx, const char *vmPath);
/* The busy marker of a command element; 0 or a code. */
int VMHSSetBusy(VmdbCtx *ctx, const char *vmPath, const char *cmdElem,
                Bool set);
/* 0 and the first busy element's absolute path, 1 when there is none. */
int VMHSGetFirstBusy(VmdbCtx *ctx, const char *vmPath, char *out);
void VMHSVMCbReqStatus(void *vm, VmdbUpdate *changes);
/* Remembers which command a request of this VM serves: the database
 * does not carry a removed value, so a request that goes without a
 * status is matched to its command here. */
void VMHSVMTrackRequest(VMHSVM *vm, const char *reqPath, const char *cmdElem);
/* Forgets it: its command is finished by other means. */
void VMHSVMUntrackRequest(VMHSVM *vm, const char *reqPath);
void VMHSVMCbReqUnset(void *vm, VmdbUpdate *changes);

/* Key locators. resolverData of a state: a char ** that receives the
 * kind of input a declined locator needs (or NULL). */
int VMHSLoadKeyLocatorCache(VmdbCtx *ctx, const char *vmPath,
                            KeyLocatorState **state);
int VMHSSaveKeyLocatorCache(VmdbCtx *ctx, VMHSVM *vm);
int VMHSFindDiskKey(VmdbCtx *ctx, const char *diskPath, const char *vmPath,
                    struct CryptoKey **key, struct KeySafeUserRing **ring);
Bool VMHSImportDiskKey(const char *keyText, struct CryptoKey **key,
                       struct KeySafeUserRing **ring);

/* Launch and mounts of the VM process. The executable to start for a
 * VM: 0, -1 for an empty path, or a code. */
int VMHSGetVMX(VMHostServices *hs, const char *vmPath, Bool *debug, char **exe);
int VMHSVMLaunchFailed(VMHostServices *hs, const char *vmPath, int code,
                       const char *text);
void VMHSVMHoldCallbacks(VMHSVM *vm, Bool hold);
/* The end of a launch's wait for the VM process's socket: 0 with a
 * pipe holding one reference for the callee, or -7, -45, -46 (no
 * pipe); pid is 0 once the process has been found ended. */
typedef void (*VMHSExecDoneFn)(void *data, int ret, int pid, VmdbPipe *pipe);
/* Starts the VM process of cfgPath from exe: 0 with *pid and *wait,
 * done then called once from the poll loop when the process's socket
 * takes the connection or the process has ended; or -7, -45, -46 and
 * done never called. */
int VMHSVMExecVMX(VMHostServices *hs, const char *exe, const char *cfgPath,
                  int *pid, VMHSExecDoneFn done, void *data,
                  struct VMHSExecWait **wait);
/* Gives up a wait (done never called); the process is reaped when it
 * ends. */
void VMHSVMExecCancel(struct VMHSExecWait *wait);
/* Gives up the wait for the VM process's socket (the record goes). */
void VMHSVMCancelLaunch(VMHSVM *vm);
/* The pipe argument with ";user=<last field of our security
 * context>;useSELinux=true" (caller frees); stops the program when the
 * context cannot be had. */
char *VMHSGetSELinuxPipeArg(const char *pipeArg);
/* Tests: the security context to use instead of ours (NULL: ours). */
void VMHSSetOwnContextForTest(const char *context);
/* The private temporary directory in daemon mode (caller frees), or
 * NULL. */
char *GetSafeTmpDirDaemon(void);
/* USER, HOME and SHELL of the effective user put into env (entries
 * "NAME=value"); env unchanged after a warning when the user is not
 * found. */
void VMHSSetUserEnv(std::vector<std::string> *env);
/* Reaps the VM process once it has ended (never blocks). */
void VMHSVMReap(VMHSVM *vm);
/* Stops watching the launched processes that have not ended and the
 * socket directories (the host services are freed). */
void VMHSChildrenExit(VMHostServices *hs);

/* Launch-completion callbacks: called once, in the order added, when the
 * launch under way ends; success once the mount is in place. */
typedef void (*VMHSLaunchCbFn)(VMHSVM *vm, Bool success, const char *text,
                               void *data);
/* 0, or -43 when the VM is past launching (mount requested or later). */
int VMHSVMAddLaunchCallback(VMHSVM *vm, VMHSLaunchCbFn fn, void *data);
/* Removes every callback, then calls each. */
void VMHSVMRunLaunchCallbacks(VMHSVM *vm, Bool success, const char *text);

/* Reaches the VM's database through the host's authentication daemon
 * instead of starting a process: 0 and a pipe holding one reference for
 * the caller, -44 (last error: the connection's text) or -7. */
int VMHSConnectVMX(VMHostServices *hs, const char *cfgPath, VmdbPipe **pipe);
/* Upgrade jobs and incoming migrations of a VM without VM process. */
void VMHSVMCbUpgradeJobRun(void *vm, VmdbUpdate *changes);
int VMHSVMLaunchForUpgrade(VMHSVM *vm, const char *jobPath);
/* A launch for an upgrade job failed with ret: the job and whoever
 * waits for the launch learn it. */
void VMHSVMUpgradeLaunchFailed(VMHSVM *vm, int ret);
void VMHSVMCbMigrateCmd(void *vm, VmdbUpdate *changes);
/* Power commands and the execution-state watcher. */
void VMHSVMCbPower(VmdbCtx *ctx, const char *cmdPath, void *vm);
void VMHSVMCbExecStateNew(void *vm, VmdbUpdate *changes);
void VMHSVMCbPowerReqStatus(void *vm, VmdbUpdate *changes);
/* Serves the power-on that waited for the last VM process to go, once
 * the VM is unmounted. */
void VMHSVMRunDeferredPowerOn(VMHSVM *vm);

/* The snapshot tree and most-recently-used list of a VM in its
 * "snapshot/" subtree: 0, -44 (message: the snapshot error, when asked)
 * when the snapshot configuration cannot be read, or a code; a failure
 * leaves the previous publication. */
int VMHSSnapshotPublishTree(VmdbCtx *ctx, const char *vmPath, char **message);
int VMHSSnapshotPublishMRU(VmdbCtx *ctx, const char *vmPath, char **message,
                           int32 size, const int32 *uids);
/* The tree of a VM whose configuration version is 8 or more; 0 for
 * older ones. */
int VMHSVMLoadSnapshot(VmdbCtx *ctx, VMHSVM *vm, char **message);
Bool VMHSSnapshotIsNewFormat(VmdbCtx *ctx, const char *vmPath);
Bool VMHSSnapshotHasCurrent(VmdbCtx *ctx, const char *vmPath);

/* Snapshot commands of a managed VM: a configuration older than
 * version 8 keeps one snapshot as an undo point, asked for through its
 * checkpoint state. */
void VMHSVMCbSnapshot(VmdbCtx *ctx, const char *cmdPath, void *vm);
void VMHSVMCbChkptStateNew(void *vm, VmdbUpdate *changes);
void VMHSVMCbVmxChkptState(VMHSVM *vm, const char *reqPath);
void VMHSVMCbRevertPowerOnStatus(void *vm, VmdbUpdate *changes);
/* 0, -3 for more than one deletion or creation, -1 when the undo-point
 * library fails. */
int VMHSVMModifyCheckpoints(VMHSVM *vm, const int32 *deletes, int deleteCount,
                            int createCount, const char *reqPath);
/* Progress of undo-point work on a VM, with its localized text; the
 * request it reports to is the VM's undoCmdPath. */
typedef struct VMHSUndopointProgress {
   VMHSVM *vm;
   char *text;
} VMHSUndopointProgress;
Bool VMHSVMUndopointProgressFunc(void *data, int percent);
/* The undo points under vmx/chkptState/val and the capabilities they
 * give, at the VM path of ctx; 0 or a code (nothing published when the
 * configuration cannot be read). */
int VMHSVMLoadUndopoints(VmdbCtx *ctx, VMHSVM *vm);
struct UndopointQuery;
int VMHSVMGetUndopointList(VMHSVM *vm, int32 **numbers, size_t *count,
                           struct UndopointQuery *query);
/* 0 when undo point number and every later one are valid (the VM is
 * then back at it), else -1; *online: it was taken while the guest ran. */
int VMHSVMCheckUndopoint(VMHSVM *vm, int32 number, const char *reqPath,
                         Bool *online);
void VMHSSnapshotDispatch(VmdbCtx *ctx, const char *opPath, VMHSVM *vm);
/* Completes the pending snapshot command (message NULL: the code's
 * text) and drops its busy marker and watch. */
void VMHSSnapshotEndCmd(VmdbCtx *ctx, VMHSVM *vm, int ret, const char *message);
/* A library result as a command result: -44 with *message (caller frees)
 * made of the formatted prefix and the error's text, -48 for a
 * cancellation, 0 for success; ret when it is already negative. */
int VMHSSnapshotMapError(SnapshotError err, int ret, char **message,
                         const char *prefixFmt, ...) PRINTF_DECL(4, 5);
/* "1.00 MB" and the like; a new string. */
char *VMHSSnapshotSizeText(uint64 bytes);
/* The VM process of the VM has gone: a command waiting on it ends or,
 * for a revert, goes on. */
void VMHSSnapshotVMXGone(VMHSVM *vm);

/* Maintenance commands of a VM's snapshots and files (getScreenshot,
 * checkMissingFiles, supplyMissingFile, snapshotSetMRU,
 * poweredOffConsolidate, snapshotClone) on its cmd/##/op/; 0 or the
 * first failing code. */
int VMHSSnapshot_RegisterCallbacks(VMHSVM *vm);
/* The snapshot library's progress callback for a command: data is a
 * context whose current path is the operation path. FALSE once the
 * command's cancel is set. */
Bool VMHSSnapshotProgress(void *data, uint32 percent);
/* The defragmentation of a disk of the VM that the command's in/vmPath
 * names, when that VM has the snapshot format: the command is then
 * completed and TRUE returned; FALSE leaves the command untouched. */
Bool VMHSSnapshotDefragment(VmdbCtx *ctx, const char *cmdPath);

#endif
