/* vmhs.cpp --
 *    The host-services object: start-up, the release loop, shutdown and
 *    the small accessors.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "file.h"
#include "impersonate.h"
#include "log.h"
#include "msg.h"
#include "processConfig.h"
#include "str.h"
#include "undopoint.h"
#include "util.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

namespace {

// InitEx copies this into maxWorkers, so the limit belongs to each object.
const int32 kMaxWorkers = 10;
const char kUserDir[] = "~/.halvex";
const char kDiriPath[] = "/user/prefState/val/diri/";

/* The capabilities this host offers to user interfaces. */
const char *const kRemoteCaps[] = {
   "editSettings", "newVM", "newSN", "snapshot", "defaultCDROMRaw", "deleteVM",
};


// The result is a fresh allocation the caller frees. NULL comes back for a NULL input and also
// when memory runs out, so a caller that must tell the two apart checks its own input, as InitEx
// does with user.
char *
CopyOrNull(const char *s)
{
   return s != NULL ? strdup(s) : NULL;
}


// The list must end in NULL. A partly filled list from calloc also qualifies, since its first
// unfilled slot ends the walk; VMHS_SetVMXArgs relies on that when a strdup fails halfway.
void
FreeArgs(char **args)
{
   if (args != NULL) {
      for (char **a = args; *a != NULL; a++) {
         free(*a);
      }
      free(args);
   }
}


// Declared early because VMHSFree and the watch helpers pass its address to the poll object, while
// its own body calls them.
void VMHSReleaseLoop(void *data);


/* Frees what exists of the object. */
void
VMHSFree(VMHostServices *hs)
{
   // This runs both at shutdown and after a start-up that stopped halfway, so the later steps test
   // a flag or a pointer for what was really set up. The order matters: users of the context go
   // before the context, and the waiter leaves the queue before the queue is destroyed.
   VmhsHostDevUnregisterHotPlug(hs->hotPlug);
   VmdbCmdMod_Exit(hs->cmdMod);
   FreeArgs(hs->vmxArgs);
   VMHSCmd_Exit(hs->cmdCtx);
   StrMap_Destroy(hs->vms);
   StrMap_Destroy(hs->projs);
   StrMap_Destroy(hs->hotfixes);
   // Descriptor 0 is a valid waiter, so "none" is -1, which InitEx stores right after calloc. When
   // the release loop calls in here at shutdown it has already unwatched, and this block is
   // skipped.
   if (hs->waiterFd >= 0) {
      hs->poll->RemoveInput(hs->poll, VMDB_POLL_READ, VMHSReleaseLoop, hs);
      SyncWaitQ_Remove(&hs->wakeQ, hs->waiterFd);
   }
   // The poll pointer is still NULL if InitEx failed while creating the maps or the key locator
   // state.
   if (hs->poll != NULL) {
      VMHSChildrenExit(hs);
   }
   Vmdb_FreeCtx(hs->ctx);
   KeyLocator_DestroyState(hs->klState);
   free(hs->hostId);
   free(hs->hostPath);
   free(hs->userPath);
   free(hs->appdataPath);
   free(hs->userName);
   free(hs->lastError);
   // Each flag is set directly after its primitive was initialised, so a start that failed at
   // projLock destroys vmLock and leaves the others alone.
   if (hs->vmLockInit) {
      SyncRecMutex_Destroy(&hs->vmLock);
   }
   if (hs->projLockInit) {
      SyncRecMutex_Destroy(&hs->projLock);
   }
   if (hs->hotfixLockInit) {
      SyncRecMutex_Destroy(&hs->hotfixLock);
   }
   if (hs->workerLockInit) {
      SyncRecMutex_Destroy(&hs->workerLock);
   }
   if (hs->wakeQInit) {
      SyncWaitQ_Destroy(&hs->wakeQ);
   }
   // Drops the reference InitEx took. It comes this late because removing the waiter above still
   // needs the poll object.
   if (hs->poll != NULL) {
      hs->poll->Release(hs->poll);
   }
   free(hs);
}


/* A new waiter of the wake-up queue, watched by the poll loop. */
int
WatchWakeUp(VMHostServices *hs)
{
   // Call this with no waiter outstanding: the old descriptor is overwritten here and could no
   // longer be removed.
   hs->waiterFd = SyncWaitQ_Add(&hs->wakeQ);
   if (hs->waiterFd < 0) {
      return VMDB_E_FAIL;
   }
   int ret = hs->poll->AddInput(hs->poll, VMDB_POLL_READ, VMHSReleaseLoop, hs,
                                hs->waiterFd);
   // Undo the queue entry and go back to -1, so that VMHSFree does not remove an input that was
   // never added.
   if (ret < 0) {
      SyncWaitQ_Remove(&hs->wakeQ, hs->waiterFd);
      hs->waiterFd = -1;
   }
   return ret;
}


// Needs a waiter in place. The input is taken off the poll before its descriptor is given up, so
// the poll does not keep watching a descriptor the queue has dropped.
void
UnwatchWakeUp(VMHostServices *hs)
{
   hs->poll->RemoveInput(hs->poll, VMDB_POLL_READ, VMHSReleaseLoop, hs);
   SyncWaitQ_Remove(&hs->wakeQ, hs->waiterFd);
   hs->waiterFd = -1;
}


/* Runs on the poll loop whenever the wake-up queue is signalled. */
void
VMHSReleaseLoop(void *data)
{
   VMHostServices *hs = (VMHostServices *)data;
   // The signalled waiter is swapped for a new one before the marked entries are released. A
   // wake-up that arrives during the release then lands on the new waiter and runs the loop again
   // instead of being lost.
   UnwatchWakeUp(hs);
   if (!hs->shuttingDown && WatchWakeUp(hs) < 0) {
      Warning("VMHS: cannot watch the release queue\n");
   }
   VMHSReleaseMarked(hs);
   // Shutdown ends here, not in VMHS_Exit: the object is freed on the poll loop, and nothing may
   // touch hs after this call.
   if (hs->shuttingDown) {
      VMHSFree(hs);
   }
}


/* Creates dir (and nothing above it) unless it is there. */
void
MakeVMDirectory(const char *dir)
{
   // A failure is logged and not returned, so a folder that cannot be made does not stop start-up.
   if (!File_IsDirectory(dir) && !File_CreateDirectory(dir)) {
      Warning("VMHS: Cannot create directory \"%s\": %s\n", dir,
              Err_ErrnoText(errno));
   }
}


/* The default folder of new virtual machines. */
int
PopulateDefaultVMPath(VMHostServices *hs)
{
   VmdbCtx *ctx = hs->ctx;
   char saved[VMDB_PATH_BUF_SIZE];
   // Both branches use relative paths and the first one moves the context, so the position is
   // saved here and restored at the end.
   Vmdb_GetCurrentPath(ctx, saved);
   int ret;

   if (hs->flags & VMHS_FLAG_SINGLE_USER) {
      ret = Vmdb_SetCurrentPath(ctx, kDiriPath);
      char kind[VMDB_PATH_BUF_SIZE] = "";
      if (ret >= 0) {
         ret = Vmdb_Get(ctx, "defaultVMPath", kind, sizeof kind);
      }
      // A kind other than "path" means no folder was chosen, and the default is computed afresh.
      // With HOME=/home/u it becomes /home/u/halvex; without HOME it is "/", for which no
      // directory is made.
      if (ret >= 0 && strcmp(kind, "path") != 0) {
         const char *home = getenv("HOME");
         char *dir = home != NULL ? Str_Asprintf(NULL, "%s/halvex", home)
                                  : strdup("/");
         if (dir == NULL) {
            ret = VMDB_E_NOMEM;
         } else {
            if (home != NULL) {
               MakeVMDirectory(dir);
            }
            ret = Vmdb_Set(ctx, "defaultVMPath", "default");
            if (ret >= 0) {
               ret = Vmdb_Set(ctx, "defaultVMPath/default", dir);
            }
            free(dir);
         }
      } else if (ret >= 0) {
         char *dir = NULL;
         // A chosen folder is left as it is in the database; it is just created on disk if need
         // be.
         ret = Vmdb_AllocGet(ctx, NULL, "defaultVMPath/path", &dir);
         if (ret >= 0 && dir != NULL && dir[0] != '\0') {
            MakeVMDirectory(dir);
         }
         free(dir);
      }
   } else {
      char *dir = NULL;
      // Relative to the host path, which Start makes current before calling. A stored value wins,
      // then the process configuration, and if neither has one an empty string is stored.
      ret = Vmdb_AllocGet(ctx, NULL, "settingsState/val/defaultVMPath", &dir);
      if (ret >= 0 && (dir == NULL || dir[0] == '\0')) {
         free(dir);
         dir = ProcessConfig_GetPathName(NULL, "defaultVMPath");
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "settingsState/val/defaultVMPath",
                        dir != NULL ? dir : "");
      }
      free(dir);
   }
   int restore = Vmdb_SetCurrentPath(ctx, saved);
   // The first error is the one reported; a failed restore shows up when all else succeeded.
   return ret < 0 ? ret : restore;
}


int
PublishHostState(VMHostServices *hs)
{
   // Comparing with 0 turns the masked flag bit into a plain truth value, whichever bit it is.
   int ret = Vmdb_SetBool(hs->ctx, "/appdata/Halvex/VMHS/singleUser",
                          (hs->flags & VMHS_FLAG_SINGLE_USER) != 0);
   // The capability is appended to hostPath without a separator, so hostPath has to end in a
   // slash: "/h/" and "newVM" give "/h/remoteCaps/newVM".
   for (const char *cap : kRemoteCaps) {
      if (ret < 0) {
         break;
      }
      char path[VMDB_PATH_BUF_SIZE];
      /* Absolute: the command registration leaves the context elsewhere. */
      snprintf(path, sizeof path, "%sremoteCaps/%s", hs->hostPath, cap);
      /* A capability the host tree does not declare is left out. */
      if (Vmdb_CheckSchemaPath(hs->ctx, path) != 0) {
         Log("VMHS: no capability node remoteCaps/%s\n", cap);
         continue;
      }
      ret = Vmdb_SetBool(hs->ctx, path, TRUE);
   }
   return ret;
}


/* The steps of start-up after the object exists; the first failing
 * step's code. */
int
Start(VMHostServices *hs, VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch)
{
   // On failure the object is left half built and InitEx passes it to VMHSFree, so no step here
   // cleans up after an earlier one.
   const Bool daemon = (hs->flags & VMHS_FLAG_DAEMON) != 0;
   // Only a warning: start-up continues without the user directory.
   if (!daemon && !Util_EnsureDirectory(kUserDir, 0755)) {
      char *dir = Util_ExpandString(kUserDir);
      Warning("Cannot create or access directory \"%s\". It is needed to "
              "store user preferences and other information.\n",
              dir != NULL ? dir : kUserDir);
      free(dir);
   }

   int ret = VMHSDeclareSchema(db, NULL, hs->flags & VMHS_OPTION_NO_PROJ);
   if (ret < 0) {
      return ret;
   }

   hs->userPath = strdup("/user/");
   hs->appdataPath = strdup("/appdata/");
   if (hs->userPath == NULL || hs->appdataPath == NULL) {
      return VMDB_E_NOMEM;
   }
   ret = Vmdb_AllocCtxWithUser(db, hs->userName, &hs->ctx);
   // The callback function and its context are set before the poll registration, so a change
   // delivered through the poll finds both the trampoline and the object.
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(hs->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)VMHSCbTrampoline);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(hs->ctx, VMDB_CTXPARAM_CALLBACK_CTX,
                             (uintptr_t)hs);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(hs->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1);
   }
   if (ret >= 0) {
      ret = Vmdb_PollRegister(hs->ctx, poll);
   }
   if (ret < 0) {
      return ret;
   }

   hs->launch = launch != NULL ? launch : VMHSLaunchVM;

   ret = VmhsHostSetup(hs);
   if (ret >= 0) {
      // Makes relative database paths resolve under the host node, as the multi-user branch of
      // PopulateDefaultVMPath expects.
      ret = Vmdb_SetCurrentPath(hs->ctx, hs->hostPath);
   }
   if (ret >= 0 && !daemon) {
      ret = VMHSInitSecPolicy(hs);
      if (ret >= 0) {
         ret = VmhsHostDev_Populate(hs);
      }
      if (ret >= 0) {
         ret = VMHSHostInfo_Populate(hs);
      }
      if (ret >= 0) {
         ret = VMHSCfgLimits_Populate(hs);
      }
      if (ret >= 0) {
         ret = VmhsHostDevRegisterHotPlug(hs);
      }
      if (ret >= 0) {
         char *errorText = NULL;
         ret = VMHSLoadUserFiles(hs, &errorText);
         // With this code the text explains the failure. It moves into lastError, where InitEx
         // picks it up for its caller; clearing the local pointer keeps the free below from
         // releasing it too.
         if (ret == VMDB_E_MESSAGE) {
            free(hs->lastError);
            hs->lastError = errorText;
            errorText = NULL;
         }
         free(errorText);
      }
      if (ret >= 0) {
         ret = PopulateDefaultVMPath(hs);
      }
   }
   if (ret < 0) {
      return ret;
   }

   if (!SyncRecMutex_Init(&hs->vmLock, NULL)) {
      return VMDB_E_FAIL;
   }
   hs->vmLockInit = 1;
   if (!SyncRecMutex_Init(&hs->projLock, NULL)) {
      return VMDB_E_FAIL;
   }
   hs->projLockInit = 1;
   if (!SyncRecMutex_Init(&hs->hotfixLock, NULL)) {
      return VMDB_E_FAIL;
   }
   hs->hotfixLockInit = 1;
   if (!SyncWaitQ_Init(&hs->wakeQ, NULL)) {
      return VMDB_E_FAIL;
   }
   hs->wakeQInit = 1;
   // The release loop can be called from here on, which is why the locks and the queue are set up
   // first.
   ret = WatchWakeUp(hs);
   if (ret >= 0) {
      ret = VMHSCmd_Init(hs->ctx, hs, &hs->cmdCtx);
   }
   if (ret >= 0) {
      ret = VMHSCb_RegisterCallbacks(hs);
   }
   if (ret >= 0 && !daemon) {
      ret = VMHSUtilFile_RegisterCallbacks(hs);
   }
   if (ret >= 0) {
      ret = PublishHostState(hs);
   }
   if (ret >= 0) {
      ret = VmdbCmdMod_Init(hs->ctx, poll, &hs->cmdMod);
      // A command module that is already there counts as success.
      if (ret == VMDB_E_EXISTS) {
         ret = 0;
      }
   }
   return ret;
}

} // namespace


// Start installs this as the context's callback function with the object as cbCtx. It casts fn
// back to its real type, so every function registered for this context must have the VMHSCbFn
// signature.
void
VMHSCbTrampoline(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   if (fn != NULL) {
      ((VMHSCbFn)fn)(cbCtx, changes);
   }
}


void
VMHSSetLastError(VMHostServices *hs, const char *fmt, ...)
{
   char text[4096];
   va_list args;
   va_start(args, fmt);
   // The text is formatted before the old one is freed, so an argument may point into the current
   // lastError. Messages longer than 4095 characters are cut.
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   free(hs->lastError);
   hs->lastError = strdup(text);
}


void
VMHSClearLastError(VMHostServices *hs)
{
   free(hs->lastError);
   hs->lastError = NULL;
}


// In single-user mode there is no identity to switch to and the call succeeds at once. On FALSE no
// switch took place, and the caller should not go on with the user's work.
Bool
VMHSImpersonateConnectionUser(VMHostServices *hs, const char *path)
{
   if (hs->flags & VMHS_FLAG_SINGLE_USER) {
      return TRUE;
   }
   if (!Impersonate_AsConnectionUser((void *)path, 0, 0)) {
      Warning("VMHS: Couldnt impersonate for: %s\n", path);
      return FALSE;
   }
   return TRUE;
}


void
VMHSUndoImpersonation(VMHostServices *hs)
{
   (void)hs;
   Impersonate_Undo();
}


// Starts without a user name, so the database context is allocated with a NULL user.
int
VMHS_Init(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch, uint32 flags,
          VMHostServices **hs, char **errorText)
{
   return VMHS_InitEx(db, poll, launch, NULL, flags, hs, errorText);
}


int
VMHS_InitEx(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch,
            const char *user, uint32 flags, VMHostServices **out,
            char **errorText)
{
   *out = NULL;
   if (errorText != NULL) {
      *errorText = NULL;
   }
   Undopoint_SetLoadConfig(TRUE);
   /* In a process of their own nobody answers at a terminal: a message
    * (a damaged file's, say) is logged and the work goes on. */
   if (flags & VMHS_FLAG_DAEMON) {
      Msg_SetWaitForEnter(FALSE);
   }

   VMHostServices *hs = (VMHostServices *)calloc(1, sizeof *hs);
   if (hs == NULL) {
      return VMDB_E_NOMEM;
   }
   // Must come before the first path to VMHSFree, as calloc's 0 would pass for a live descriptor.
   hs->waiterFd = -1;
   hs->vms = StrMap_Create();
   hs->userName = CopyOrNull(user);
   hs->projs = StrMap_Create();
   hs->hotfixes = StrMap_Create();
   int ret = 0;
   // A NULL userName is an error only if a user was given.
   if (hs->vms == NULL || (user != NULL && hs->userName == NULL) ||
       hs->projs == NULL || hs->hotfixes == NULL ||
       !KeyLocator_CreateState(VMHSKeyLocatorCallback, NULL, &hs->klState)) {
      ret = VMDB_E_NOMEM;
   } else {
      VMHSRegistryInit(hs);
      KeyLocator_EnableCache(hs->klState);
      // The object keeps its own reference, released at the end of VMHSFree. Flags and worker
      // fields are filled in before Start, which reads the flags.
      hs->poll = poll->AddRef(poll);
      hs->flags = flags;
      hs->maxWorkers = kMaxWorkers;
      hs->numWorkers = 0;
      if (!SyncRecMutex_Init(&hs->workerLock, NULL)) {
         ret = VMDB_E_FAIL;
      } else {
         hs->workerLockInit = 1;
         ret = Start(hs, db, poll, launch);
      }
   }
   if (ret < 0) {
      // The caller gets its own copy to free, because lastError goes with the object. For other
      // codes errorText stays NULL and the code alone tells the failure.
      if (ret == VMDB_E_MESSAGE && errorText != NULL && hs->lastError != NULL) {
         *errorText = strdup(hs->lastError);
      }
      VMHSFree(hs);
      return ret;
   }
   *out = hs;
   return 0;
}


// Shuts down in two stages: this call marks everything, raises the flag and waits for the workers,
// then the release loop frees the object. The poll loop must therefore still run afterwards, and
// the caller must treat hs as gone.
void
VMHS_Exit(VMHostServices *hs)
{
   if (hs == NULL) {
      return;
   }
   SyncRecMutex_Lock(&hs->vmLock);
   VMHSMarkAllForRelease(hs);
   SyncRecMutex_Lock(&hs->workerLock);
   // Set before the wake-up, so the loop run it causes sees the flag. Woken earlier, that run
   // could set up a new watch and leave the object unfreed.
   hs->shuttingDown = 1;
   SyncRecMutex_Unlock(&hs->workerLock);
   SyncWaitQ_WakeUp(&hs->wakeQ);
   for (;;) {
      SyncRecMutex_Lock(&hs->workerLock);
      // Leaves the loop with workerLock held, which the unlock below the loop balances. Otherwise
      // the lock is dropped during the one-second sleep so that workers can update the count.
      if (hs->numWorkers == 0) {
         break;
      }
      SyncRecMutex_Unlock(&hs->workerLock);
      sleep(1);
   }
   /* The worker mutex lives on until the object goes: a command
    * dispatched before the release loop runs must still find it. */
   SyncRecMutex_Unlock(&hs->workerLock);
   SyncRecMutex_Unlock(&hs->vmLock);
}


int
VMHS_GetHostPath(VMHostServices *hs, char *buffer)
{
   if (hs == NULL || hs->hostPath == NULL || buffer == NULL) {
      return VMDB_E_BADPOINTER;
   }
   // The buffer must have room for VMDB_PATH_MAX + 1 bytes, the terminator included.
   snprintf(buffer, VMDB_PATH_MAX + 1, "%s", hs->hostPath);
   return 0;
}


// The caller frees the returned copy. NULL means no object, no id yet, or no memory.
char *
VMHS_GetHostId(VMHostServices *hs)
{
   return hs != NULL ? CopyOrNull(hs->hostId) : NULL;
}


// The string still belongs to the object and is valid until the next set or clear of the error, or
// until the object is freed.
const char *
VMHS_GetLastError(VMHostServices *hs)
{
   return hs != NULL ? hs->lastError : NULL;
}


int
VMHS_GetVMPath(VMHostServices *hs, const char *cfgPath, char *vmPath)
{
   if (cfgPath == NULL) {
      return VMDB_E_INVALIDARG;
   }
   return VmdbVmCfg_GetVmPath(cfgPath, hs->hostId, vmPath);
}


// One function for the whole process, shared by all host objects and NULL until set. It is read
// and written without a lock.
static VMHSCloneFn gCloneFn;


void
VMHS_SetCloneFunction(VMHSCloneFn fn)
{
   gCloneFn = fn;
}


VMHSCloneFn
VMHS_GetCloneFunction(void)
{
   return gCloneFn;
}


void
VMHS_SetIdleCallback(VMHostServices *hs, VMHSIdleFn fn)
{
   hs->idle = fn;
}


int
VMHS_SetVMXArgs(VMHostServices *hs, const char *const *args)
{
   // The old list goes first, so after an error the object has no arguments rather than the
   // previous ones. Passing NULL or an empty list is the way to clear them.
   FreeArgs(hs->vmxArgs);
   hs->vmxArgs = NULL;
   size_t n = 0;
   while (args != NULL && args[n] != NULL) {
      n++;
   }
   if (n > VMHS_MAX_VMX_ARGS) {
      return VMDB_E_INVALIDARG;
   }
   if (n == 0) {
      return 0;
   }
   // The extra zeroed slot is the terminator: two arguments take three slots. The strings are
   // copied, so the caller keeps its own.
   char **copy = (char **)calloc(n + 1, sizeof *copy);
   if (copy == NULL) {
      return VMDB_E_NOMEM;
   }
   for (size_t i = 0; i < n; i++) {
      copy[i] = strdup(args[i]);
      if (copy[i] == NULL) {
         FreeArgs(copy);
         return VMDB_E_NOMEM;
      }
   }
   hs->vmxArgs = copy;
   return 0;
}


void
VMHS_SetLocale(VMHostServices *hs, const char *locale)
{
   (void)hs;
   Msg_SetLocale(locale, "halvex");
   VmhsHostSetupLoadTips(locale);
}


int
VMHS_HostSetup(VMHostServices *hs)
{
   return VmhsHostSetup(hs);
}


int
VMHS_PopulateHostInfo(VMHostServices *hs)
{
   return VMHSHostInfo_Populate(hs);
}


int
VMHS_PopulateHostDevices(VMHostServices *hs)
{
   return VmhsHostDev_Populate(hs);
}


int
VMHS_HotFixOp(VMHostServices *hs, const char *hotFixPath, const char *arg)
{
   (void)hs;
   (void)hotFixPath;
   (void)arg;
   return VMDB_E_FAIL;
}
