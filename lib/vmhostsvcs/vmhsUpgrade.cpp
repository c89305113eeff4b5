/* vmhsUpgrade.cpp --
 *    Work in a VM's vmx/ tree that only its VM process can do, asked for
 *    while none runs: an upgrade job, and an incoming migration. Both
 *    launch the VM process; once its tree is mounted the job's run flag
 *    is written again, and the migration command, kept meanwhile in a
 *    stash below /appdata/, is copied back into the mounted tree.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

const char kMustRun[] = "Virtual machine must be running in order to be migrated.";

/* path joined with rel; the program stops when that cannot be. */
std::string
Join(const char *path, const char *rel)
{
   char out[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(path, rel, out) < 0) {
      NOT_IMPLEMENTED();
   }
   std::string s = out;
   if (s.back() != '/') {
      s += '/';
   }
   return s;
}


std::string
GetStr(VmdbCtx *ctx, const std::string &path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
}


/* A change that asks for a job: its run flag set to TRUE. */
bool
AsksForJob(VmdbCtx *ctx, const VmdbUpdate *u)
{
   Bool run = FALSE;
   return u->action == VMDB_ACTION_SET && Vmdb_GetBool(ctx, u->path, &run) >= 0 && run;
}


std::string
StashOf(VMHSVM *vm, const std::string &opPath)
{
   /* "/appdata/" + "Halvex/vmhs" + "/vm/#<id>/vmx/.../op/" */
   return std::string(vm->hs->appdataPath) + "Halvex/vmhs" + opPath;
}


void
MigrateLaunchDone(VMHSVM *vm, Bool success, const char *text, void *data)
{
   std::string opPath = (const char *)data;
   free(data);
   VmdbCtx *ctx = vm->ctx;
   std::string elem = Join(opPath.c_str(), "..");
   std::string stash = StashOf(vm, opPath);
   if (!success) {
      VMHSCmdSetErrorAt(ctx, elem.c_str(), TRUE, VMDB_E_FAIL,
                        "Failed to launch virtual machine process.  %s.",
                        text != NULL ? text : "");
      Vmdb_Unset(ctx, Join(stash.c_str(), "..").c_str());
      return;
   }
   /* The stash is read through a clone: this context's own transaction
    * unsets the place it is copied to. */
   VmdbCtx *reader = NULL;
   if (Vmdb_CloneCtx(ctx, VMDB_CLONE_PATH, &reader) < 0 ||
       Vmdb_BeginTransaction(ctx) < 0 ||
       Vmdb_Unset(ctx, opPath.c_str()) < 0 ||
       Vmdb_CopyTree(reader, ctx, stash.c_str(), opPath.c_str()) < 0) {
      NOT_IMPLEMENTED();
   }
   Vmdb_FreeCtx(reader);
   int ret = Vmdb_EndTransaction(ctx, TRUE);
   if (ret < 0) {
      VMHSCmdSetErrorAt(ctx, elem.c_str(), TRUE, ret,
                        "Failed to launch virtual machine process.  Error %d: %s.",
                        ret, Vmdb_GetErrorText(ret));
   }
   Vmdb_Unset(ctx, Join(stash.c_str(), "..").c_str());
}

} // namespace


int
VMHSVMLaunchForUpgrade(VMHSVM *vm, const char *jobPath)
{
   VMHostServices *hs = vm->hs;
   free(vm->upgradeJob);
   vm->upgradeJob = strdup(jobPath);
   if (vm->upgradeJob == NULL) {
      return VMDB_E_NOMEM;
   }
   VMHSVMHoldCallbacks(vm, TRUE);
   vm->mountState = VMHSVM_LAUNCHING;
   VMHSClearLastError(hs);
   int ret = hs->launch(hs, vm->vmPath, vm->cfgPath, vm->vmFlags);
   if (ret < 0) {
      VMHSVMUpgradeLaunchFailed(vm, ret);
   }
   return ret;
}


void
VMHSVMUpgradeLaunchFailed(VMHSVM *vm, int ret)
{
   if (vm->mountState == VMHSVM_LAUNCHING) {
      VMHSVMHoldCallbacks(vm, FALSE);
      vm->mountState = VMHSVM_UNMOUNTED;
   }
   /* A failed mount request has finished the job already. */
   if (vm->upgradeJob != NULL) {
      VMHSJobFinish(vm->ctx, vm->upgradeJob, ret, NULL);
      free(vm->upgradeJob);
      vm->upgradeJob = NULL;
   }
   VMHSVMRunLaunchCallbacks(vm, FALSE, Vmdb_GetErrorText(ret));
}


void
VMHSVMCbUpgradeJobRun(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   if (vm->mountState == VMHSVM_MOUNTED || changes == NULL) {
      return;
   }
   VmdbCtx *ctx = vm->ctx;
   VmdbUpdate *first = changes;
   while (first != NULL && !AsksForJob(ctx, first)) {
      first = first->next;
   }
   if (first == NULL) {
      return;
   }

   std::string job = Join(first->path, "..");
   if (vm->mountState == VMHSVM_UNMOUNTED) {
      VMHSVMLaunchForUpgrade(vm, job.c_str());
   } else {
      VMHSJobFinish(ctx, job.c_str(), VMDB_E_BADSTATE, Vmdb_GetErrorText(VMDB_E_BADSTATE));
   }
   /* One launch serves one job. The others asked for meanwhile may come
    * in notifications of their own, held until the VM is mounted, so
    * they are looked for among the jobs themselves. */
   char elem[VMDB_PATH_BUF_SIZE];
   snprintf(elem, sizeof elem, "%svmx/upgradeJob/#", vm->vmPath);
   while (vm->mountState != VMHSVM_MOUNTED &&
          Vmdb_GetNextSibling(ctx, elem, elem) == 0) {
      /* The sibling comes relative to the context's path; the job's
       * path is absolute. */
      char abs[VMDB_PATH_BUF_SIZE];
      std::string other = Vmdb_GetAbsPath(ctx, elem, abs) >= 0 ? abs : elem;
      if (other.back() != '/') {
         other += '/';
      }
      Bool run = FALSE;
      if (other != job && Vmdb_GetBool(ctx, (other + "run").c_str(), &run) >= 0 && run) {
         VMHSJobFinish(ctx, other.c_str(), VMDB_E_BADSTATE,
                       Vmdb_GetErrorText(VMDB_E_BADSTATE));
      }
   }
}


void
VMHSVMCbMigrateCmd(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   VMHostServices *hs = vm->hs;
   if (vm->mountState == VMHSVM_MOUNTED || changes == NULL ||
       changes->action != VMDB_ACTION_SET) {
      return;
   }
   VmdbCtx *ctx = vm->ctx;
   std::string opNode = changes->path;
   std::string elem = Join(opNode.c_str(), "..");
   std::string op = GetStr(ctx, opNode);
   if (op != "from") {
      VMHSCmdSetErrorAt(ctx, elem.c_str(), TRUE, VMDB_E_FAIL, "%s", kMustRun);
      return;
   }
   std::string opPath = elem + "op/";
   if (Vmdb_BeginTransaction(ctx) < 0 ||
       Vmdb_CopyTree(ctx, ctx, opPath.c_str(), StashOf(vm, opPath).c_str()) < 0) {
      NOT_IMPLEMENTED();
   }
   int ret = Vmdb_EndTransaction(ctx, TRUE);
   if (ret >= 0) {
      char *copy = strdup(opPath.c_str());
      ASSERT_MEM_ALLOC(copy);
      ret = VMHSVMAddLaunchCallback(vm, MigrateLaunchDone, copy);
      if (ret < 0) {
         free(copy);
      }
   }
   if (ret < 0) {
      VMHSCmdSetErrorAt(ctx, elem.c_str(), TRUE, ret,
                        "Failed to launch virtual machine process.  Error %d: %s.",
                        ret, Vmdb_GetErrorText(ret));
      return;
   }
   VMHSVMHoldCallbacks(vm, TRUE);
   vm->mountState = VMHSVM_LAUNCHING;
   VMHSClearLastError(hs);
   ret = hs->launch(hs, vm->vmPath, vm->cfgPath, vm->vmFlags);
   if (ret < 0) {
      const char *text = ret == VMDB_E_MESSAGE && hs->lastError != NULL
                            ? hs->lastError : Vmdb_GetErrorText(ret);
      if (VMHSVMLaunchFailed(hs, vm->vmPath, ret, text) != 0) {
         NOT_REACHED();
      }
   }
}
