/* vmhsRegistry.cpp --
 *    The registry of managed virtual machines, projects and hot fixes:
 *    registering (write lock, record, first load), marking for release,
 *    the release itself on the poll loop, and the watchers and commands
 *    of each managed virtual machine.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>

#include "crypto.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"
#include "vmdbCnx.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

namespace {

void
FreeVM(VMHSVM *vm)
{
   if (vm == NULL) {
      return;
   }
   /* Whatever still waits for a launch learns that none will end. */
   VMHSVMCancelLaunch(vm);
   VMHSVMRunLaunchCallbacks(vm, FALSE, "The virtual machine is no longer managed");
   VMHSCmd_Exit(vm->cmdCtx);
   Vmdb_FreeCtx(vm->ctx);
   KeyLocator_DestroyState(vm->klState);
   StrMap_Destroy(vm->requests);
   free(vm->upgradeJob);
   free(vm->userName);
   free(vm->vmPath);
   free(vm->cfgPath);
   free(vm->cnxPath);
   free(vm->mountReqPath);
   free(vm->powerReqPath);
   free(vm->powerCmdPath);
   free(vm->powerSoftOption);
   free(vm->deferredPowerOn);
   free(vm->undoCmdPath);
   free(vm->snapshotCmd);
   free(vm->snapshotWatch);
   free(vm->lockReason);
   free(vm);
}


void
FreeProj(VMHSPROJ *p)
{
   if (p == NULL) {
      return;
   }
   VMHSCmd_Exit(p->cmdCtx);
   Vmdb_FreeCtx(p->ctx);
   free(p->userName);
   free(p->path);
   free(p->filePath);
   free(p->cnxPath);
   free(p->extra);
   if (p->unlockKey != NULL) {
      Crypto_Zero(p->unlockKey, strlen(p->unlockKey));
      free(p->unlockKey);
   }
   free(p);
}


void
FreeVMValue(uintptr_t value)
{
   FreeVM((VMHSVM *)value);
}


void
FreeProjValue(uintptr_t value)
{
   FreeProj((VMHSPROJ *)value);
}


char *
CopyOrNull(const char *s)
{
   return s != NULL ? strdup(s) : NULL;
}


/* A context of user on the host services' database whose callbacks go
 * through the trampoline with data, registered on the poll object. */
int
NewRecordCtx(VMHostServices *hs, const char *user, void *data, VmdbCtx **out)
{
   VmdbCtx *ctx = NULL;
   int ret = Vmdb_AllocCtxWithUser(Vmdb_GetDb(hs->ctx), user, &ctx);
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)VMHSCbTrampoline);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)data);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1);
   }
   if (ret >= 0) {
      ret = Vmdb_PollRegister(ctx, hs->poll);
   }
   if (ret < 0) {
      Vmdb_FreeCtx(ctx);
      return ret;
   }
   *out = ctx;
   return 0;
}


int
VMHSVMNew(VMHostServices *hs, const char *vmPath, const char *cfgPath,
          int32 mountOptions, int32 vmFlags, VMHSVM **out)
{
   VMHSVM *vm = (VMHSVM *)calloc(1, sizeof *vm);
   if (vm == NULL) {
      return VMDB_E_NOMEM;
   }
   vm->hs = hs;
   vm->mountOptions = mountOptions;
   vm->vmFlags = vmFlags;
   vm->cfgPath = strdup(cfgPath);
   vm->vmPath = strdup(vmPath);
   vm->userName = CopyOrNull(hs->userName);
   vm->requests = StrMap_Create();
   int ret = 0;
   if (vm->cfgPath == NULL || vm->vmPath == NULL || vm->requests == NULL ||
       (hs->userName != NULL && vm->userName == NULL) ||
       !KeyLocator_CreateState(VMHSKeyLocatorCallback, &vm->lockReason,
                               &vm->klState)) {
      ret = VMDB_E_NOMEM;
   } else {
      KeyLocator_EnableCache(vm->klState);
      ret = NewRecordCtx(hs, vm->userName, vm, &vm->ctx);
   }
   if (ret >= 0) {
      ret = VMHSCmd_Init(vm->ctx, hs, &vm->cmdCtx);
   }
   if (ret >= 0) {
      ret = VMHSVMCb_RegisterCallbacks(vm);
   }
   if (ret < 0) {
      FreeVM(vm);
      return ret;
   }
   *out = vm;
   return 0;
}


/* A FIFO, a device or a socket is no configuration: reading one may
 * never end, opening one may block, and its lock file would be left
 * beside it. Refused before anything is made or opened; a path that is
 * missing or a folder takes the usual way to its own error. */
int
RefuseIrregular(const char *full)
{
   struct stat st;
   if (stat(full, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      Log("VMHS: %s is not a regular file\n", full);
      return VMDB_E_VMXCORRUPT;
   }
   return 0;
}


/* Takes the write lock of a file for a registration: 0, or -44 with
 * the last error set from inUse when another holder has it. */
int
LockForRegistration(VMHostServices *hs, const char *full, const char *given,
                    const char *inUse)
{
   int r = FileLock_Lock(full, FALSE);
   if (r > 0) {
      return 0;
   }
   if (r == 0) {
      char *text = Msg_Format(inUse, given);
      VMHSSetLastError(hs, "%s", text != NULL ? text : "");
      free(text);
      return VMDB_E_MESSAGE;
   }
   return VMDB_E_FAIL;
}


void
LogManageFailure(VMHostServices *hs, const char *what, int ret)
{
   if (ret == VMDB_E_MESSAGE && hs->lastError != NULL) {
      Log("%s failed: %s\n", what, hs->lastError);
   } else {
      Log("%s failed: ret = %s\n", what, Vmdb_GetErrorText(ret));
   }
}


void
DoNothing(void *data, VmdbUpdate *changes)
{
   (void)data;
   (void)changes;
}


void
Disconnect(VMHostServices *hs, char **cnxPath, Bool mustWork)
{
   if (*cnxPath == NULL) {
      return;
   }
   int ret = Vmdb_Disconnect(Vmdb_GetDb(hs->ctx), *cnxPath);
   if (ret < 0) {
      if (mustWork) {
         NOT_REACHED();
      }
      Warning("Failed to remove connection: %s\n", Vmdb_GetErrorText(ret));
   }
   if (!mustWork) {
      Vmdb_Unset(hs->ctx, *cnxPath);
   }
   free(*cnxPath);
   *cnxPath = NULL;
}


/* What tells projects and hot fixes apart in their registry. */
struct ProjKind {
   const char *name;        /* of the log lines */
   int (*rootOf)(const char *path, const char *second, char *out);
   const char *inUse;
   StrMap *VMHostServices::*map;
   SyncRecMutex VMHostServices::*lock;
   int (*registerCallbacks)(VMHSPROJ *p);
   /* 0 or a code; *text (or NULL) the reason shown for it. */
   int (*load)(VMHSPROJ *p, char **text);
};

int
LoadHotFix(VMHSPROJ *p, char **text)
{
   *text = NULL;
   return VMHSHOTFIXLoadHotFix(p);
}

const ProjKind kProject = {
   "VMHS_ManageProj", VmdbVmCfg_GetProjPath,
   MSGID(msg.vmhs.projAlreadyInUse)
   "Failed to obtain a write lock on the package's configuration file:\n"
   "%s\n\nThis package may already be in use.\n",
   &VMHostServices::projs, &VMHostServices::projLock,
   VMHSPROJCb_RegisterCallbacks, VMHSPROJLoadProj,
};

const ProjKind kHotFix = {
   "VMHS_ManageHotFix", VmdbVmCfg_GetHotFixPath,
   MSGID(msg.vmhs.hotfixAlreadyInUse)
   "Failed to obtain a write lock on the hot fix's configuration file:\n"
   "%s\n\nThis hot fix may already be in use.\n",
   &VMHostServices::hotfixes, &VMHostServices::hotfixLock,
   VMHSHOTFIXCb_RegisterCallbacks, LoadHotFix,
};


int
ManageProj(VMHostServices *hs, const ProjKind &kind, const char *file,
           int32 flags, char *outPath)
{
   VMHSClearLastError(hs);
   if (file == NULL || file[0] == '\0') {
      return VMDB_E_INVALIDARG;
   }
   char *full = File_FullPath(file);
   ASSERT_MEM_ALLOC(full);
   char path[VMDB_PATH_BUF_SIZE];
   int ret = kind.rootOf(full, hs->hostId, path);
   StrMap *map = hs->*kind.map;
   SyncRecMutex *lock = &(hs->*kind.lock);
   if (ret >= 0 && outPath != NULL) {
      snprintf(outPath, VMDB_PATH_BUF_SIZE, "%s", path);
   }
   if (ret < 0) {
      free(full);
      return ret;
   }

   SyncRecMutex_Lock(lock);
   StrMapNode *node = StrMap_Find(map, path);
   if (node != NULL) {
      VMHSPROJ *p = (VMHSPROJ *)node->value;
      if (p->release) {
         Disconnect(hs, &p->cnxPath, TRUE);
      }
      ret = p->release ? 0 : 1;
      p->release = 0;
      SyncRecMutex_Unlock(lock);
      free(full);
      return ret;
   }
   SyncRecMutex_Unlock(lock);

   Bool locked = FALSE;
   ret = RefuseIrregular(full);
   if (ret >= 0 && (flags & 2)) {
      ret = LockForRegistration(hs, full, file, kind.inUse);
      locked = ret >= 0;
   }
   VMHSPROJ *p = NULL;
   if (ret >= 0) {
      p = (VMHSPROJ *)calloc(1, sizeof *p);
      ASSERT_MEM_ALLOC(p);
      p->hs = hs;
      p->flags = flags;
      p->fileLocked = locked;
      p->path = strdup(path);
      p->filePath = strdup(full);
      p->userName = CopyOrNull(hs->userName);
      ASSERT_MEM_ALLOC(p->path);
      ASSERT_MEM_ALLOC(p->filePath);
      ret = NewRecordCtx(hs, p->userName, p, &p->ctx);
      if (ret >= 0) {
         ret = VMHSCmd_Init(p->ctx, hs, &p->cmdCtx);
      }
      if (ret >= 0) {
         ret = kind.registerCallbacks(p);
      }
   }
   if (ret >= 0) {
      SyncRecMutex_Lock(lock);
      node = StrMap_Find(map, path);
      if (node != NULL) {
         VMHSPROJ *other = (VMHSPROJ *)node->value;
         ret = other->release ? 0 : 1;
         other->release = 0;
      } else if ((node = StrMap_Insert(map, path, (uintptr_t)p)) == NULL) {
         ret = VMDB_E_NOMEM;
      } else {
         char *text = NULL;
         ret = kind.load(p, &text);
         if (ret == VMDB_E_FILENOTFOUND && kind.map == &VMHostServices::projs) {
            free(text);
            text = Msg_Format(MSGID(msg.vmhs.projNotFound)
                              "The project file could not be found.\n");
            ret = VMDB_E_MESSAGE;
         }
         if (ret < 0 && text != NULL) {
            VMHSSetLastError(hs, "%s", text);
         }
         free(text);
         if (ret < 0) {
            StrMap_Remove(map, node);   /* frees the record */
            p = NULL;
         } else {
            p = NULL;   /* the map owns it */
            ret = 0;
         }
         node = NULL;
      }
      SyncRecMutex_Unlock(lock);
      if (node != NULL) {
         /* Somebody else's registration won; ours goes again. */
         if (locked) {
            FileLock_Unlock(full, FALSE);
         }
         FreeProj(p);
         free(full);
         return ret;
      }
   }
   if (ret < 0) {
      LogManageFailure(hs, kind.name, ret);
      FreeProj(p);
      if (locked) {
         FileLock_Unlock(full, FALSE);
      }
   }
   free(full);
   return ret;
}


int
UnmanageProj(VMHostServices *hs, const ProjKind &kind, const char *path)
{
   SyncRecMutex *lock = &(hs->*kind.lock);
   SyncRecMutex_Lock(lock);
   StrMapNode *node = path != NULL ? StrMap_Find(hs->*kind.map, path) : NULL;
   if (node != NULL) {
      ((VMHSPROJ *)node->value)->release = 1;
   }
   SyncRecMutex_Unlock(lock);
   if (node == NULL) {
      return 1;
   }
   SyncWaitQ_WakeUp(&hs->wakeQ);
   return 0;
}


void
ReleaseProjs(VMHostServices *hs, const ProjKind &kind)
{
   StrMap *map = hs->*kind.map;
   SyncRecMutex *lock = &(hs->*kind.lock);
   SyncRecMutex_Lock(lock);
   StrMapNode *node = StrMap_First(map);
   while (node != NULL) {
      StrMapNode *next = StrMap_Next(map, node);
      VMHSPROJ *p = (VMHSPROJ *)node->value;
      if (p->release) {
         if (p->fileLocked) {
            FileLock_Unlock(p->filePath, FALSE);
         }
         Disconnect(hs, &p->cnxPath, FALSE);
         Vmdb_Unset(hs->ctx, p->path);
         StrMap_Remove(map, node);
      }
      node = next;
   }
   SyncRecMutex_Unlock(lock);
}

} // namespace


void
VMHSRegistryInit(VMHostServices *hs)
{
   StrMap_SetValueFreeFn(hs->vms, FreeVMValue);
   StrMap_SetValueFreeFn(hs->projs, FreeProjValue);
   StrMap_SetValueFreeFn(hs->hotfixes, FreeProjValue);
}


VMHSVM *
VMHSFindVM(VMHostServices *hs, const char *vmPath)
{
   StrMapNode *node = vmPath != NULL ? StrMap_Find(hs->vms, vmPath) : NULL;
   return node != NULL ? (VMHSVM *)node->value : NULL;
}


int
VMHS_ManageVM(VMHostServices *hs, const char *cfgPath, int32 vmFlags,
              int32 mountOptions, char *outVmPath)
{
   VMHSClearLastError(hs);
   if (cfgPath == NULL || cfgPath[0] == '\0') {
      return VMDB_E_INVALIDARG;
   }
   char *full = File_FullPath(cfgPath);
   if (full == NULL) {
      return VMDB_E_NOMEM;
   }
   char vmPath[VMDB_PATH_BUF_SIZE];
   int ret = VmdbVmCfg_GetVmPath(full, hs->hostId, vmPath);
   if (ret < 0) {
      free(full);
      return ret;
   }
   if (outVmPath != NULL) {
      snprintf(outVmPath, VMDB_PATH_BUF_SIZE, "%s", vmPath);
   }

   static const char kInUse[] =
      MSGID(msg.vmhs.vmAlreadyInUse)
      "Failed to obtain a write lock on the virtual machine's "
      "configuration file:\n%s\n\nThis virtual machine may already be in "
      "use.\n";

   SyncRecMutex_Lock(&hs->vmLock);
   VMHSVM *vm = VMHSFindVM(hs, vmPath);
   if (vm != NULL) {
      /* Revived before the loop released it: the lock it let go of at
       * its unmanage is taken again, unless somebody else has it now. */
      if (vm->release && vm->lockLetGo) {
         ret = LockForRegistration(hs, full, cfgPath, kInUse);
         if (ret < 0) {
            SyncRecMutex_Unlock(&hs->vmLock);
            LogManageFailure(hs, "VMHS_ManageVM", ret);
            free(full);
            return ret;
         }
         vm->fileLocked = TRUE;
         vm->lockLetGo = FALSE;
      }
      if (vm->release) {
         Disconnect(hs, &vm->cnxPath, TRUE);
      }
      ret = vm->release ? 0 : 1;
      vm->release = 0;
      SyncRecMutex_Unlock(&hs->vmLock);
      free(full);
      return ret;
   }
   SyncRecMutex_Unlock(&hs->vmLock);

   const Bool single = (hs->flags & (VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON)) ==
                       VMHS_FLAG_SINGLE_USER;
   Bool locked = FALSE;
   ret = RefuseIrregular(full);
   if (ret >= 0 && single) {
      ret = LockForRegistration(hs, full, cfgPath, kInUse);
      locked = ret >= 0;
   }
   VMHSVM *fresh = NULL;
   if (ret >= 0) {
      ret = VMHSVMNew(hs, vmPath, full, mountOptions, vmFlags, &fresh);
   }
   bool inserted = false;
   if (ret >= 0) {
      fresh->fileLocked = locked;
      SyncRecMutex_Lock(&hs->vmLock);
      vm = VMHSFindVM(hs, vmPath);
      if (vm != NULL) {
         ret = vm->release ? 0 : 1;
         vm->release = 0;
         fresh->fileLocked = FALSE;
         if (locked && vm->lockLetGo) {
            /* Let go at its unmanage: it holds ours now. */
            vm->fileLocked = TRUE;
            vm->lockLetGo = FALSE;
         } else if (locked) {
            FileLock_Unlock(full, FALSE);
         }
         locked = FALSE;
         FreeVM(fresh);
         fresh = NULL;
      } else if (StrMap_Insert(hs->vms, vmPath, (uintptr_t)fresh) == NULL) {
         ret = VMDB_E_NOMEM;
      } else {
         inserted = true;
         vm = fresh;
         ret = Vmdb_SetCurrentPath(vm->ctx, vmPath);
         if (ret >= 0) {
            ret = Vmdb_Set(vm->ctx, "cfgStatus", "locked");
         }
         if (ret >= 0) {
            char *errorText = NULL;
            ret = VMHSVMLoadConfig(vm, NULL, &errorText);
            if (ret == VMDB_E_MESSAGE && errorText != NULL) {
               VMHSSetLastError(hs, "%s", errorText);
            }
            free(errorText);
            if (ret == VMDB_E_NOKEY) {
               ret = VMHSVMLoadConfigDefaults(vm);
               if (ret >= 0 && vm->lockReason != NULL) {
                  ret = Vmdb_Set(vm->ctx, "cfgStatus/locked/reason",
                                 vm->lockReason);
               }
            } else if (ret >= 0) {
               ret = Vmdb_Set(vm->ctx, "cfgStatus", "ok");
            }
         }
      }
      SyncRecMutex_Unlock(&hs->vmLock);
   }
   if (ret >= 0 && inserted && (vmFlags & 1)) {
      ret = hs->launch(hs, vmPath, full, vmFlags);
   }
   if (ret < 0) {
      LogManageFailure(hs, "VMHS_ManageVM", ret);
      if (inserted) {
         SyncRecMutex_Lock(&hs->vmLock);
         Vmdb_Unset(fresh->ctx, "cfgStatus");
         fresh->fileLocked = FALSE;
         StrMap_Remove(hs->vms, StrMap_Find(hs->vms, vmPath));
         SyncRecMutex_Unlock(&hs->vmLock);
      } else {
         FreeVM(fresh);
      }
      if (locked) {
         FileLock_Unlock(full, FALSE);
      }
   }
   free(full);
   return ret;
}


int
VMHS_UnmanageVM(VMHostServices *hs, const char *vmPath, Bool removeNode)
{
   SyncRecMutex_Lock(&hs->vmLock);
   VMHSVM *vm = VMHSFindVM(hs, vmPath);
   if (vm != NULL) {
      vm->release = 1;
      vm->removeNode = removeNode ? 1 : 0;
      /* The rest of the release waits for the poll loop; the file is
       * free at once, so that whatever the caller tells the user next
       * (a refusal, "closed") already holds for another program. */
      if ((hs->flags & VMHS_FLAG_SINGLE_USER) != 0 && vm->fileLocked) {
         FileLock_Unlock(vm->cfgPath, FALSE);
         vm->fileLocked = FALSE;
         vm->lockLetGo = TRUE;
      }
   }
   SyncRecMutex_Unlock(&hs->vmLock);
   if (vm == NULL) {
      return 1;
   }
   SyncWaitQ_WakeUp(&hs->wakeQ);
   return 0;
}


int
VMHS_ManageProj(VMHostServices *hs, const char *file, int32 flags,
                char *outPath)
{
   return ManageProj(hs, kProject, file, flags, outPath);
}


int
VMHS_ManageHotFix(VMHostServices *hs, const char *file, int32 flags,
                  char *outPath)
{
   return ManageProj(hs, kHotFix, file, flags, outPath);
}


int
VMHS_UnmanageProj(VMHostServices *hs, const char *path)
{
   return UnmanageProj(hs, kProject, path);
}


int
VMHS_UnmanageHotFix(VMHostServices *hs, const char *path)
{
   return UnmanageProj(hs, kHotFix, path);
}


void
VMHSMarkAllForRelease(VMHostServices *hs)
{
   for (StrMapNode *n = StrMap_First(hs->vms); n != NULL;
        n = StrMap_Next(hs->vms, n)) {
      ((VMHSVM *)n->value)->release = 1;
   }
   for (StrMap *map : {hs->projs, hs->hotfixes}) {
      for (StrMapNode *n = StrMap_First(map); n != NULL;
           n = StrMap_Next(map, n)) {
         ((VMHSPROJ *)n->value)->release = 1;
      }
   }
}


void
VMHSReleaseMarked(VMHostServices *hs)
{
   const Bool single = (hs->flags & VMHS_FLAG_SINGLE_USER) != 0;
   SyncRecMutex_Lock(&hs->vmLock);
   StrMapNode *node = StrMap_First(hs->vms);
   while (node != NULL) {
      StrMapNode *next = StrMap_Next(hs->vms, node);
      VMHSVM *vm = (VMHSVM *)node->value;
      if (vm->release) {
         if (single && vm->fileLocked) {
            FileLock_Unlock(vm->cfgPath, FALSE);
         }
         Disconnect(hs, &vm->cnxPath, FALSE);
         if (vm->removeNode) {
            Vmdb_Unset(hs->ctx, vm->vmPath);
         } else {
            char path[VMDB_PATH_BUF_SIZE];
            snprintf(path, sizeof path, "%scfgStatus", vm->vmPath);
            Vmdb_Set(hs->ctx, path, "unmanaged");
         }
         StrMap_Remove(hs->vms, node);
      }
      node = next;
   }
   SyncRecMutex_Unlock(&hs->vmLock);
   ReleaseProjs(hs, kProject);
   ReleaseProjs(hs, kHotFix);
}


int
VMHSVMCb_RegisterCallbacks(VMHSVM *vm)
{
   const Bool single = (vm->hs->flags & VMHS_FLAG_SINGLE_USER) != 0;
   const Bool impersonate = !single;
   VmdbCtx *ctx = vm->ctx;
   VMHSCmdCtx *cmd = vm->cmdCtx;
   struct Watch {
      const char *path;
      uint32 mask;
      VMHSCbFn fn;
      Bool singleOnly;
   };
   const uint32 kHeldList = VMDB_CBMASK_LIST | VMDB_CBMASK_HELD;
   const Watch kStateWatches[] = {
      { "vmx/guestTools/installState/new", kHeldList, DoNothing, FALSE },
      { "vmx/execState/new", kHeldList, VMHSVMCbExecStateNew, FALSE },
      { "vmx/cfgState/new", kHeldList, VMHSVMCbCfgStateNew, FALSE },
      { "vmx/rawCfgState/new", kHeldList, VMHSVMCbCfgStateNew, FALSE },
      { "vmx/remDev/#/connectState/new", kHeldList, DoNothing, FALSE },
      { "vmx/chkptState/new", kHeldList, VMHSVMCbChkptStateNew, FALSE },
      { "vmx/upgradeJob/#/run", kHeldList, VMHSVMCbUpgradeJobRun, FALSE },
      { "vmx/migrateState/cmd/##/op", kHeldList, VMHSVMCbMigrateCmd, FALSE },
   };
   const Watch kReqWatches[] = {
      { "vmx/execState/req/#/status", VMDB_CBMASK_LIST, VMHSVMCbReqStatus, TRUE },
      { "vmx/execState/req/#/param/cmdPath", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, TRUE },
      { "vmx/execState/req/#", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, TRUE },
      { "vmx/cfgState/req/#/status", VMDB_CBMASK_LIST, VMHSVMCbReqStatus, FALSE },
      { "vmx/cfgState/req/#/param/cmdPath", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
      { "vmx/cfgState/req/#", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
      { "vmx/rawCfgState/req/#/status", VMDB_CBMASK_LIST, VMHSVMCbReqStatus, FALSE },
      { "vmx/rawCfgState/req/#/param/cmdPath", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
      { "vmx/rawCfgState/req/#", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
      { "vmx/chkptState/req/#/status", VMDB_CBMASK_LIST, VMHSVMCbReqStatus, FALSE },
      { "vmx/chkptState/req/#/param/cmdPath", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
      { "vmx/chkptState/req/#", VMDB_CBMASK_LIST, VMHSVMCbReqUnset, FALSE },
   };
   char path[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   for (const Watch &w : kStateWatches) {
      if (ret >= 0) {
         ret = Vmdb_RegisterCallback(ctx, w.path, w.mask, (VmdbCbFunction)w.fn);
      }
   }
   if (ret >= 0) {
      snprintf(path, sizeof path, "%scmd/##/op/", vm->vmPath);
      ret = VMHSCmd_SetCurrentPath(cmd, path);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCb(cmd, "answerMsg", VMHSVMCbAnswerMsg, FALSE, FALSE);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCbWithArg(cmd, "setCfgState", VMHSVMCbSetCfgState,
                                      impersonate, vm);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCbWithArg(cmd, "reloadCfgState",
                                      VMHSVMCbReloadCfgState, impersonate, vm);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCbWithArg(cmd, "setRawCfgState",
                                      VMHSVMCbSetCfgState, impersonate, vm);
   }
   for (const char *op : { "powerOn", "powerOff", "reset", "suspend", "resume" }) {
      if (ret >= 0 && single) {
         ret = VMHSCmd_RegisterCbWithArg(cmd, op, VMHSVMCbPower, FALSE, vm);
      }
   }
   for (const char *op : { "beginCreateSnapshot", "cancelCreateSnapshot",
                           "createSnapshot", "revertToSnapshot", "removeSnapshot",
                           "snapshotSetInfo", "snapshotConsolidate", "snapshotFork" }) {
      if (ret >= 0) {
         ret = VMHSCmd_RegisterCbWithArg(cmd, op, VMHSVMCbSnapshot, FALSE, vm);
      }
   }
   if (ret >= 0) {
      ret = VMHSSnapshot_RegisterCallbacks(vm);
   }
   for (const Watch &w : kReqWatches) {
      if (ret >= 0 && (single || !w.singleOnly)) {
         ret = Vmdb_RegisterCallback(ctx, w.path, w.mask, (VmdbCbFunction)w.fn);
      }
   }
   if (ret >= 0) {
      snprintf(path, sizeof path, "%suser/cmd/##/op/", vm->vmPath);
      ret = VMHSCmd_SetCurrentPath(cmd, path);
   }
   if (ret >= 0) {
      /* A local command has no issuing user to impersonate, and in
       * single-user mode there is nobody else to be. */
      ret = VMHSCmd_RegisterCb(cmd, "set", VMHSCbNotImplemented, impersonate,
                               FALSE);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCb(cmd, "unset", VMHSCbNotImplemented, FALSE, FALSE);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCb(cmd, "check", VMHSCbNotImplemented, FALSE, FALSE);
   }
   if (ret < 0) {
      Log("VMHSVMCb_RegisterCallbacks failed: ret = %s\n",
          Vmdb_GetErrorText(ret));
   }
   return ret;
}


void
VMHSCbNotImplemented(VmdbCtx *ctx, const char *cmdPath)
{
   VMHSCmd_SetError(ctx, cmdPath, VMDB_E_NOTIMPL, "%s",
                    Vmdb_GetErrorText(VMDB_E_NOTIMPL));
}


void
VMHSVMCbAnswerMsg(VmdbCtx *ctx, const char *cmdPath)
{
   char *choice = NULL, *data = NULL, *suppress = NULL, *password = NULL;
   char msgPath[VMDB_PATH_BUF_SIZE] = "";
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/choice", &choice);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/data", &data);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/suppress", &suppress);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/password", &password);
      /* The secret stays in the message only. */
      Vmdb_Unset(ctx, "in/password");
   }
   if (ret >= 0) {
      ret = Vmdb_Get(ctx, "in/msgPath", msgPath, sizeof msgPath);
   }
   if (ret >= 0 && msgPath[0] == '\0') {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, msgPath);
   }
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      if (ret >= 0) {
         const struct {
            const char *node;
            const char *value;
         } inputs[] = {
            { "input/choice", choice },
            { "input/suppress", suppress },
            { "input/data", data },
            { "input/password", password },
         };
         for (const auto &in : inputs) {
            if (ret >= 0) {
               ret = Vmdb_Set(ctx, in.node, in.value != NULL ? in.value : "");
            }
         }
         /* A message of a VM process that went away fails here. */
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         if (ret >= 0) {
            ret = end;
         }
      }
   }
   free(choice);
   free(data);
   free(suppress);
   if (password != NULL) {
      Crypto_Zero(password, strlen(password));
      free(password);
   }
   if (ret < 0) {
      Log("Cmd %s failed: %s\n", cmdPath, Vmdb_GetErrorText(ret));
      VMHSCmd_SetError(ctx, cmdPath, ret, "%s", Vmdb_GetErrorText(ret));
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
}
