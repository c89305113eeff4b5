/* vmhsInt.h --
 *    Inside the host services: the host-services object and the internal
 *    steps of start-up that other files of the module provide.
 */
#ifndef VMHS_INT_H
#define VMHS_INT_H

#include "keyLocator.h"
#include "strMap.h"
#include "syncRecMutex.h"
#include "syncWaitQ.h"
#include "vmdb.h"
#include "vmdbCmdMod.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"
#include "vmhsCmd.h"

struct Dictionary;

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

#endif
