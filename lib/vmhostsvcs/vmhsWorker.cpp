/* vmhsWorker.cpp --
 *    Command workers: threads that run the handlers registered to run in
 *    a worker, at most a fixed number at once.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "impersonate.h"
#include "log.h"
#include "vm_assert.h"
#include "vmhsCmd.h"
#include "vmhsInt.h"

namespace {

const size_t kWorkerStackSize = 1048576;

typedef struct VMHSWorkerArgs {
   VmdbCtx *ctx;
   char *cmdPath;
   int32 *numWorkers;
   SyncRecMutex *lock;
   VMHSCmdHandler handler;
   char *user;
} VMHSWorkerArgs;


void *
VMHSWorkerMain(void *data)
{
   VMHSWorkerArgs *args = (VMHSWorkerArgs *)data;
   Warning("VMHSWorkerMain started : thread id = %d: Path: %s\n",
           (int)getpid(), args->cmdPath);
   Bool impersonated = FALSE;
   if (args->user != NULL) {
      impersonated = Impersonate_AsUser(args->user, 0);
   }
   Vmdb_SetCurrentPath(args->ctx, args->cmdPath);
   args->handler(args->ctx, args->cmdPath);
   if (impersonated) {
      Impersonate_Undo();
   }

   /* Freed before the count drops: shutdown waits for the count and then
    * frees what the workers share. */
   Vmdb_FreeCtx(args->ctx);
   free(args->cmdPath);
   free(args->user);
   int32 *numWorkers = args->numWorkers;
   SyncRecMutex *lock = args->lock;
   free(args);
   Warning("VMHSWorkerMain done : thread id = %d\n", (int)getpid());

   SyncRecMutex_Lock(lock);
   (*numWorkers)--;
   SyncRecMutex_Unlock(lock);
   return NULL;
}


Bool
VMHSWorkerCreateThread(VMHostServices *hs, VMHSWorkerArgs *args)
{
   (void)hs;
   pthread_attr_t attr;
   if (pthread_attr_init(&attr) != 0) {
      Warning("Failed to initialize pthread_attr object.\n");
      return FALSE;
   }
   if (pthread_attr_setstacksize(&attr, kWorkerStackSize) != 0) {
      Warning("Failed to set stack size to %d KB.\n", (int)kWorkerStackSize);
   }
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
   pthread_t thread;
   Bool ok = pthread_create(&thread, &attr, VMHSWorkerMain, args) == 0;
   if (!ok) {
      Warning("Failed to create pthread.\n");
   }
   pthread_attr_destroy(&attr);
   return ok;
}

} // namespace


int
VMHSWorker_Start(VMHostServices *hs, const char *cmdPath, char *user,
                 VMHSCmdHandler handler)
{
   VMHSWorkerArgs *args = (VMHSWorkerArgs *)calloc(1, sizeof *args);
   ASSERT_MEM_ALLOC(args);

   SyncRecMutex_Lock(&hs->workerLock);
   int ret = Vmdb_CloneCtx(hs->ctx, VMDB_CLONE_USER, &args->ctx);
   if (ret < 0) {
      SyncRecMutex_Unlock(&hs->workerLock);
      free(args);
      return ret;
   }
   if (hs->shuttingDown || hs->numWorkers >= hs->maxWorkers) {
      SyncRecMutex_Unlock(&hs->workerLock);
      Vmdb_FreeCtx(args->ctx);
      free(args);
      return VMDB_E_BADSTATE;
   }
   args->cmdPath = strdup(cmdPath);
   ASSERT_MEM_ALLOC(args->cmdPath);
   args->numWorkers = &hs->numWorkers;
   args->lock = &hs->workerLock;
   args->handler = handler;
   args->user = user;
   if (!VMHSWorkerCreateThread(hs, args)) {
      SyncRecMutex_Unlock(&hs->workerLock);
      Vmdb_FreeCtx(args->ctx);
      free(args->cmdPath);
      free(args);
      return VMDB_E_FAIL;
   }
   hs->numWorkers++;
   SyncRecMutex_Unlock(&hs->workerLock);
   return 0;
}


void
VMHSSetMaxWorkers(VMHostServices *hs, int32 count)
{
   SyncRecMutex_Lock(&hs->workerLock);
   hs->maxWorkers = count;
   SyncRecMutex_Unlock(&hs->workerLock);
}
