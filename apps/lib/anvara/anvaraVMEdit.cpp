/* anvaraVMEdit.cpp --
 *    Changing a VM's configuration: the working copy of a VM is also one
 *    setCfgState command, added inside the copy's transaction; property
 *    writes become its inputs, the commit hands it to host services, and
 *    its status continues the commit.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "anvaraClientMetaDataInt.h"
#include "anvaraVMInt.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbPath.h"

namespace {

const uint32 CLONE_USER_CALLBACKS_PATH = 7;
const char STATUS_WATCH[] = "../../status";




/*
 * OnCfgCommandStatus --
 *    The command's status: "done" continues the commit, "error" ends it
 *    with 4; other texts are waited past.
 */
void
OnCfgCommandStatus(AnvaraVMRecord *vm, VmdbUpdate *changes)
{
   AnvaraHandleRecord *copy = vm->record;
   for (VmdbUpdate *c = changes; c != nullptr; c = c->next) {
      char status[64];
      if (c->action != VMDB_ACTION_SET || copy->ctx == nullptr ||
          copy->requestPath == nullptr ||
          Vmdb_SetCurrentPath(copy->ctx, copy->requestPath) < 0 ||
          Vmdb_Get(copy->ctx, STATUS_WATCH, status, sizeof status) < 0) {
         continue;
      }
      bool done = strcasecmp(status, "done") == 0;
      if (done || strcasecmp(status, "error") == 0) {
         AnvaraVMDropCfgCommand(copy);
         AnvaraHandleCommitStep(copy, done ? (AnvaraError)ANVARA_OK
                                           : (AnvaraError)ANVARA_VMDB_ERROR);
         return;
      }
   }
}


VmdbCbFunction
StatusCallback()
{
   return reinterpret_cast<VmdbCbFunction>(
      static_cast<AnvaraVMWatchFn>(OnCfgCommandStatus));
}


/*
 * AddCfgCommand --
 *    In the copy's transaction: a new element of the VM's command array
 *    with op "setCfgState", its "op/setCfgState" node as request path
 *    and current path, the status watch and the generation the edit
 *    started from.
 */
AnvaraError
AddCfgCommand(AnvaraHandleRecord *copy, AnvaraVMRecord *vm)
{
   VmdbCtx *ctx = copy->ctx;
   if (Vmdb_SetCurrentPath(ctx, copy->dbPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   /* The generation is read outside the transaction. */
   VmdbCtx *reader = nullptr;
   if (Vmdb_CloneCtx(ctx, CLONE_USER_CALLBACKS_PATH, &reader) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   int ret = Vmdb_GetInt(reader, "vmx/cfgState/val/generationNo", &vm->generation);
   Vmdb_FreeCtx(reader);
   char element[VMDB_PATH_BUF_SIZE];
   char request[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "cmd/##", element);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, element);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "op", "setCfgState");
   }
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(ctx, "op/setCfgState", request);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, request);
   }
   if (ret >= 0) {
      free(copy->requestPath);
      copy->requestPath = AnvaraVMStrdup(request);
      ret = Vmdb_RegisterCallback(ctx, STATUS_WATCH, VMDB_CBMASK_LIST, StatusCallback());
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "in/val/generationNo", vm->generation);
   }
   return ret < 0 ? (AnvaraError)ANVARA_VMDB_ERROR : (AnvaraError)ANVARA_OK;
}

} // namespace


void
AnvaraVMDropCfgCommand(AnvaraHandleRecord *rec)
{
   if (rec->ctx == nullptr || rec->requestPath == nullptr) {
      return;
   }
   char element[VMDB_PATH_BUF_SIZE];
   if (Vmdb_SetCurrentPath(rec->ctx, rec->requestPath) >= 0) {
      Vmdb_UnregisterCallback(rec->ctx, STATUS_WATCH, StatusCallback());
   }
   /* The whole element goes, here only: host services leave a command
    * its issuer made. */
   if (VmdbPath_Join(rec->requestPath, "../..", element) >= 0) {
      Vmdb_LocalArrayUnset(rec->ctx, element, TRUE);
   }
   free(rec->requestPath);
   rec->requestPath = nullptr;
}


AnvaraError
AnvaraVM_Reload(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   free(vm->configPath);
   vm->configPath = nullptr;
   AnvaraError err = AnvaraVMLoadObjectFile(rec, vm);
   if (err == ANVARA_OK) {
      err = AnvaraVM_SyncDevices(rec->handle);
   }
   return err;
}


AnvaraError
AnvaraVMBeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   AnvaraVMRecord *src = AnvaraVMOf(source);
   if (src == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraVMRecord *vm = nullptr;
   AnvaraVMRecord *fresh = static_cast<AnvaraVMRecord *>(calloc(1, sizeof *fresh));
   if (fresh == nullptr) {
      PANIC_MEM_FAILURE();
   }
   vm = fresh;
   vm->record = copy;
   vm->openOptions = src->openOptions;
   vm->state = src->state;
   vm->links = src->links;
   vm->launchType = src->launchType;
   vm->allowHeadless = src->allowHeadless;
   vm->channel = src->channel;
   vm->upgradeMessageId = AnvaraVMStrdup(src->upgradeMessageId);
   vm->upgradeMessageText = AnvaraVMStrdup(src->upgradeMessageText);
   copy->object = vm;
   copy->scriptList = &vm->scripts;

   AnvaraError err = AnvaraScriptList_Copy(&src->scripts, &vm->scripts);
   if (err == ANVARA_OK && copy->ctx != nullptr &&
       Vmdb_SetCtxParam(copy->ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)copy->handle) < 0) {
      err = ANVARA_VMDB_ERROR;
   }
   if (err == ANVARA_OK) {
      err = AnvaraVMLoadObjectFile(copy, vm);
   }
   if (err == ANVARA_OK && src->metadata != 0) {
      err = AnvaraHandle_SetEditCopy(src->metadata, vm->metadata);
   }
   if (err == ANVARA_OK && copy->ctx != nullptr && copy->dbPath != nullptr) {
      err = AddCfgCommand(copy, vm);
   }
   if (err != ANVARA_OK) {
      return err;
   }
   vm->deviceCount = src->deviceCount;
   if (src->deviceCount > 0) {
      vm->devices =
         static_cast<AnvaraHandle *>(calloc((size_t)src->deviceCount, sizeof *vm->devices));
      if (vm->devices == nullptr) {
         PANIC_MEM_FAILURE();
      }
   }
   for (int32 i = 0; i < src->deviceCount; i++) {
      /* A device that cannot be edited is left out of the copy. */
      if (src->devices[i] != 0 &&
          AnvaraHandle_BeginEdit(src->devices[i], 0, &vm->devices[i]) != ANVARA_OK) {
         vm->devices[i] = 0;
      }
   }
   return ANVARA_OK;
}


void
AnvaraVMEndEdit(AnvaraHandleRecord *copy)
{
   AnvaraVMRecord *vm = AnvaraVMOf(copy);
   if (vm == nullptr) {
      return;
   }
   for (int32 i = 0; i < vm->deviceCount; i++) {
      AnvaraHandle device = vm->devices[i];
      vm->devices[i] = 0;
      if (device != 0) {
         AnvaraHandle_CancelEdit(device);
         AnvaraHandle_Release(device);
      }
   }
   free(vm->devices);
   vm->devices = nullptr;
   vm->deviceCount = 0;
   if (vm->metadata != 0) {
      AnvaraHandle md = vm->metadata;
      vm->metadata = 0;
      AnvaraHandle_CancelEdit(md);
      AnvaraHandle_Release(md);
   }
   AnvaraScriptList_CloseAll(&vm->scripts);
   if (copy->ctx != nullptr && !Vmdb_NotInTransaction(copy->ctx)) {
      Vmdb_EndTransaction(copy->ctx, FALSE);
   }
}


AnvaraError
AnvaraVMPreCommit(AnvaraHandleRecord *copy, int32 commit, Bool *async)
{
   AnvaraHandleLock(copy);
   AnvaraError err = ANVARA_OK;
   if (AnvaraVMOf(copy) == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (commit && copy->ctx != nullptr) {
      /* With a command the commit goes on when its status comes. */
      if (Vmdb_EndTransaction(copy->ctx, TRUE) < 0) {
         err = ANVARA_VMDB_ERROR;
      } else if (copy->requestPath != nullptr) {
         *async = TRUE;
      }
   }
   /* Without a context no command runs: the commit goes on at once. */
   AnvaraHandleUnlock(copy);
   return err;
}
