/* anvaraVMDelete.cpp --
 *    Deleting a VM from the API (operation 31): host services drop the
 *    VM, then its object file, its scripts and its handle go and, on
 *    request, the VM's own files.
 */
#include <stdlib.h>

#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraVMInt.h"
#include "dictionary.h"
#include "vmhostsvcs.h"

namespace {

/* Power states and pending power operations that forbid a deletion. */
const uint32 BUSY_STATES = ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_ON_PENDING |
                           ANVARA_VMSTATE_ON | ANVARA_VMSTATE_SUSPEND_PENDING |
                           ANVARA_VMSTATE_RESET_PENDING;
/* The first configuration version the snapshot library deletes. */
const long SNAPSHOT_VERSION = 8;



/* The VM's handle record, locked, while op still names its record;
 * else op is finished with 3 and null returned. */
AnvaraHandleRecord *
LockRecordOf(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      if (rec->object != nullptr && rec->object == op->vm) {
         return rec;
      }
      AnvaraHandleUnlock(rec);
   }
   AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
   return nullptr;
}


void
DeleteStart(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = LockRecordOf(op);
   if (rec == nullptr) {
      return;
   }
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_EVENTS_OFF, __ATOMIC_ACQ_REL);
   vm->deleteOp = op;
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   bool managed = lib != nullptr && lib->hostServices != nullptr && rec->dbPath != nullptr &&
                  (vm->openOptions & ANVARA_VMOPEN_FILE_ONLY) == 0 &&
                  VMHS_UnmanageVM(lib->hostServices, rec->dbPath, TRUE) == 0;
   if (managed) {
      /* Released already: the handle's own destruction must not again. */
      vm->removed = TRUE;
   }
   /* The removal watch finishes once host services dropped the node;
    * without a watched node nothing would. */
   if (!managed || vm->unwatched) {
      AnvaraVMFinishDelete(op);
   }
   AnvaraHandleUnlock(rec);
}

} // namespace


void
AnvaraVMFinishDelete(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = LockRecordOf(op);
   if (rec == nullptr) {
      return;
   }
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   uint32 options = (uint32)op->words[0];
   AnvaraError err = ANVARA_OK;
   long version = 0;
   Dictionary *dict = Dictionary_Create();
   if (vm->configPath == nullptr ||
       !Dictionary_Load(dict, vm->configPath, DICT_LEVEL_TAG_DEFAULT)) {
      err = ANVARA_FAIL;
   } else {
      char *text = Dict_GetString(dict, "1", "%s", "config.version");
      version = text != nullptr ? strtol(text, nullptr, 10) : 1;
      free(text);
   }
   Dictionary_Free(dict);
   if (err == ANVARA_OK && rec->file != nullptr) {
      err = AnvaraFile_Delete(rec->file) == ANVARA_OK ? (AnvaraError)ANVARA_OK
                                                      : (AnvaraError)ANVARA_FAIL;
      if (err == ANVARA_OK) {
         AnvaraFile_Release(rec->file);
         rec->file = nullptr;
         rec->element = nullptr;
      }
   }
   if (err == ANVARA_OK && (options & ANVARA_VMDELETE_FILES) != 0) {
      if (version < SNAPSHOT_VERSION) {
         if (AnvaraVMDeleteLegacyFiles(rec->ctx, rec->dbPath,
                                       vm->configPath) < 0) {
            err = ANVARA_VMDB_ERROR;
         }
      } else if (AnvaraVMDeleteSnapshotFiles(vm->configPath) != 0) {
         err = ANVARA_INVALID_ARG;
      }
   }
   if (err == ANVARA_OK) {
      free(vm->configPath);
      vm->configPath = nullptr;
      AnvaraScriptList_DeleteAll(&vm->scripts);
      vm->deleteOp = nullptr;
      AnvaraHandle_Delete(rec->handle);
   } else {
      vm->deleteOp = nullptr;
   }
   AnvaraHandleUnlock(rec);
   AnvaraAsyncOp_Finish(err, op);
}


AnvaraError
AnvaraVM_Delete(AnvaraHandle handle, uint32 options, AnvaraHandle callback)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   AnvaraError err = ANVARA_INVALID_ARG;
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      AnvaraVMRecord *vm = AnvaraVMOf(rec);
      if (vm == nullptr || rec->isWorkingCopy) {
         err = ANVARA_INVALID_ARG;
      } else if ((vm->state & BUSY_STATES) != 0) {
         err = ANVARA_VM_IS_RUNNING;
      } else {
         AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(ANVARA_OP_DELETE_VM, DeleteStart,
                                                 AnvaraAsyncOp_SignalCallback, rec, callback);
         op->words[0] = options;
         AnvaraHandleUnlock(rec);
         AnvaraAsyncOp_Queue(op);
         return ANVARA_OK;
      }
      AnvaraHandleUnlock(rec);
   }
   AnvaraCallback_Signal(callback, handle, err);
   return err;
}
