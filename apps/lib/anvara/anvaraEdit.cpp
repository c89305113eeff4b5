/* anvaraEdit.cpp --
 *    Working copies: beginning an edit on a private copy of a handle's
 *    object file, cancelling it, and the asynchronous commit that runs
 *    the type's hooks and copies the document back into the source.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraCallback.h"
#include "anvaraHandleInt.h"
#include "vmdb.h"

namespace {

const uint32 CLONE_ALL = 15;

bool
Editable(const AnvaraHandleRecord *rec)
{
   const AnvaraTypeDesc *desc = AnvaraType_GetDesc((int)rec->type);
   return desc != nullptr && (desc->flags & ANVARA_TYPEFLAG_EDITABLE) != 0;
}


void
AddRecordRef(AnvaraHandleRecord *rec)
{
   __atomic_add_fetch(&rec->refCount, 1, __ATOMIC_ACQ_REL);
}


/* Links copy to source, a reference held on either side. */
void
Link(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   copy->source = source;
   AddRecordRef(source);
   source->workingCopy = copy;
   AddRecordRef(copy);
}


/* Drops the source's link to copy and the reference it held; the caller
 * holds the source's lock. */
void
UnlinkFromSource(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   if (source != nullptr && source->workingCopy == copy) {
      source->workingCopy = nullptr;
      AnvaraHandle_Release(copy->handle);
   }
}


/* Drops the copy's link to its source and the reference it held. */
void
UnlinkSource(AnvaraHandleRecord *copy)
{
   AnvaraHandleRecord *source = copy->source;
   copy->source = nullptr;
   if (source != nullptr) {
      AnvaraHandle_Release(source->handle);
   }
}


void
OnCommitCallback(AnvaraHandle callback, int32, AnvaraHandle, void *clientData)
{
   AnvaraHandle copyHandle = (AnvaraHandle)(intptr_t)clientData;
   /* The commit holds a reference on the copy until it ends. */
   AnvaraHandleRecord *copy =
      AnvaraHandleLookup(copyHandle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (copy == nullptr) {
      return;
   }
   AnvaraHandleLock(copy);
   bool ours = copy->commitCallback == callback && copy->editState >= 2;
   AnvaraHandleUnlock(copy);
   if (ours) {
      AnvaraHandleCommitStep(copy, ANVARA_OK);
   }
}


/* Ends the commit of copy (locked) with error. */
void
Finish(AnvaraHandleRecord *copy, AnvaraError error)
{
   AnvaraHandleRecord *source = copy->source;
   copy->state &= ~(uint32)ANVARA_HSTATE_COMMITTING;
   copy->editState = 0;
   AnvaraHandleFireEvent(copy, ANVARA_EVENT_PROPERTIES_CHANGED, 0);
   if (source != nullptr) {
      AnvaraHandleLock(source);
      source->state &= ~(uint32)ANVARA_HSTATE_COMMITTING;
      source->editState = 0;
      UnlinkFromSource(source, copy);
      AnvaraHandleUnlock(source);
      AnvaraHandleFireEvent(source, ANVARA_EVENT_PROPERTIES_CHANGED, 0);
   }
   AnvaraHandle callback = copy->callerCallback;
   copy->callerCallback = 0;
   AnvaraCallback_SignalHandle(callback, source != nullptr ? source->handle : 0, error,
                               ANVARA_PROP_COMMIT_HANDLE, copy->commitResult);
   AnvaraHandle_Release(callback);
   UnlinkSource(copy);
   AnvaraHandle result = copy->commitResult;
   copy->commitResult = 0;
   AnvaraHandle_Release(result);
   /* The commit's own reference; the lock held keeps the record. */
   AnvaraHandle_Release(copy->handle);
}


/* State 3: the document goes back into the source, whose file is
 * written. */
AnvaraError
CopyBack(AnvaraHandleRecord *copy)
{
   AnvaraHandleRecord *source = copy->source;
   if (source == nullptr) {
      return ANVARA_HANDLE_NOT_WORKING_COPY;
   }
   AnvaraHandleLock(source);
   AnvaraError err = AnvaraFile_CopyContents(source->file, copy->file);
   if (err == ANVARA_OK && source->ops->beforeCopyBack != nullptr) {
      AnvaraHandle result = 0;
      err = source->ops->beforeCopyBack(source, &result);
      AnvaraHandle_Release(copy->commitResult);
      copy->commitResult = result;
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_Save(source->file);
   }
   AnvaraHandleUnlock(source);
   return err;
}


AnvaraError
SignalNow(AnvaraHandle callback, AnvaraError error)
{
   AnvaraCallback_Signal(callback, 0, error);
   return error;
}

} // namespace


AnvaraHandle
AnvaraHandleWatchCommit(AnvaraHandleRecord *copy)
{
   if (copy->commitCallback != 0) {
      AnvaraCallback_Reset(copy->commitCallback);
      return copy->commitCallback;
   }
   AnvaraHandle callback = 0;
   if (AnvaraCallback_Create(&callback) != ANVARA_OK) {
      return 0;
   }
   AnvaraHandle_AddEventHandler(callback, ANVARA_EVENT_CALLBACK_DONE, OnCommitCallback,
                                (void *)(intptr_t)copy->handle);
   copy->commitCallback = callback;
   return callback;
}


void
AnvaraHandleCommitStep(AnvaraHandleRecord *copy, AnvaraError error)
{
   AnvaraHandleLock(copy);
   for (;;) {
      if (error != ANVARA_OK) {
         Finish(copy, error);
         break;
      }
      if (copy->editState == 2) {
         copy->editState = 3;
         if (copy->runPreCommit && copy->ops->preCommit != nullptr) {
            Bool async = FALSE;
            error = copy->ops->preCommit(copy, 1, &async);
            if (error == ANVARA_OK && async) {
               break;
            }
         }
      } else if (copy->editState == 3) {
         error = CopyBack(copy);
         if (error == ANVARA_OK) {
            copy->editState = 4;
            if (copy->ops->commit != nullptr) {
               error = copy->ops->commit(copy);
               if (error == ANVARA_OK) {
                  break;
               }
            }
         }
      } else if (copy->editState == 4) {
         if (copy->ops->endEdit != nullptr) {
            copy->ops->endEdit(copy);
         }
         Finish(copy, ANVARA_OK);
         break;
      } else {
         break;
      }
   }
   AnvaraHandleUnlock(copy);
}


AnvaraHandle
AnvaraHandle_GetParent(AnvaraHandle handle)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return 0;
   }
   AnvaraHandle parent = 0;
   AnvaraHandleLock(rec);
   if (rec->isWorkingCopy && rec->source != nullptr) {
      parent = rec->source->handle;
      AnvaraHandle_AddRef(parent);
   }
   AnvaraHandleUnlock(rec);
   return parent;
}


AnvaraError
AnvaraHandle_BeginEdit(AnvaraHandle handle, int32, AnvaraHandle *out)
{
   if (out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = 0;
   AnvaraHandleRecord *source = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (source == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(source);
   AnvaraError err = ANVARA_OK;
   AnvaraObjectFile *file = nullptr;
   AnvaraHandleRecord *copy = nullptr;
   bool inTransaction = false;
   if (source->isWorkingCopy) {
      err = ANVARA_HANDLE_IS_WORKING_COPY;
   } else if (source->workingCopy != nullptr || source->editState != 0) {
      err = ANVARA_HANDLE_WORKING_COPY_EXISTS;
   } else if ((err = AnvaraFile_CheckAccess(source->file, 2)) != ANVARA_OK) {
   } else if (!Editable(source) || source->file == nullptr) {
      err = ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   } else if ((err = AnvaraFile_Create(nullptr, nullptr, AnvaraFile_GetType(source->file),
                                       &file)) == ANVARA_OK &&
              (err = AnvaraFile_CopyContents(file, source->file)) == ANVARA_OK) {
      AnvaraHandleRecord *owner =
         source->owner != nullptr ? source->owner->workingCopy : nullptr;
      copy = AnvaraHandle_Create((int)source->type, file, owner, nullptr);
      if (copy == nullptr) {
         err = ANVARA_TOO_MANY_HANDLES;
      }
   }
   if (copy != nullptr) {
      /* A type may have replaced its table (backings do): the copy keeps
       * the source's. */
      copy->ops = source->ops;
      copy->properties = source->properties;
      if (source->ctx != nullptr) {
         if (source->owner == nullptr) {
            if (Vmdb_CloneCtx(source->ctx, CLONE_ALL, &copy->ctx) != 0) {
               copy->ctx = nullptr;
               err = ANVARA_VMDB_ERROR;
            } else if (Vmdb_BeginTransaction(copy->ctx) != 0) {
               err = ANVARA_VMDB_ERROR;
            } else {
               inTransaction = true;
            }
         }
         if (err == ANVARA_OK && source->dbPath != nullptr) {
            copy->dbPath = strdup(source->dbPath);
         }
      }
   }
   if (err == ANVARA_OK && copy != nullptr) {
      Link(source, copy);
      copy->isWorkingCopy = 1;
      copy->editState = 1;
      if (source->ops->beginEdit != nullptr) {
         err = source->ops->beginEdit(source, copy);
      }
      if (err != ANVARA_OK) {
         UnlinkFromSource(source, copy);
         UnlinkSource(copy);
      }
   }
   if (err == ANVARA_OK && copy != nullptr) {
      *out = copy->handle;
   } else if (copy != nullptr) {
      if (inTransaction) {
         Vmdb_EndTransaction(copy->ctx, FALSE);
      }
      AnvaraHandle_Release(copy->handle);
   }
   AnvaraFile_Release(file);
   AnvaraHandleUnlock(source);
   return err;
}


AnvaraError
AnvaraHandle_SetEditCopy(AnvaraHandle sourceHandle, AnvaraHandle handle)
{
   AnvaraHandleRecord *source = nullptr;
   if (sourceHandle != 0) {
      source = AnvaraHandleLookup(sourceHandle, ANVARA_HANDLETYPE_NONE, nullptr);
      if (source == nullptr) {
         return ANVARA_INVALID_ARG;
      }
   }
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr || rec == source) {
      return ANVARA_INVALID_ARG;
   }
   if (source != nullptr) {
      AnvaraHandleLock(source);
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_OK;
   if (source != nullptr && source->workingCopy != nullptr) {
      err = ANVARA_HANDLE_WORKING_COPY_EXISTS;
   } else if (rec->source != nullptr) {
      /* Relinking would lose the reference on the first source. */
      err = ANVARA_HANDLE_IS_WORKING_COPY;
   } else {
      rec->isWorkingCopy = 1;
      rec->editState = 1;
      if (source != nullptr) {
         Link(source, rec);
      }
   }
   AnvaraHandleUnlock(rec);
   if (source != nullptr) {
      AnvaraHandleUnlock(source);
   }
   return err;
}


AnvaraError
AnvaraHandle_CancelEdit(AnvaraHandle handle)
{
   AnvaraHandleRecord *copy = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (copy == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(copy);
   /* A running commit owns the copy until it ends. */
   if (!copy->isWorkingCopy || (copy->state & ANVARA_HSTATE_COMMITTING) != 0) {
      AnvaraHandleUnlock(copy);
      return ANVARA_HANDLE_NOT_WORKING_COPY;
   }
   AnvaraError err = ANVARA_OK;
   if (copy->ctx != nullptr && copy->owner == nullptr && copy->editState == 1 &&
       Vmdb_EndTransaction(copy->ctx, FALSE) != 0) {
      err = ANVARA_VMDB_ERROR;
   }
   AnvaraHandleRecord *source = copy->source;
   if (source != nullptr) {
      AnvaraHandleLock(source);
      UnlinkFromSource(source, copy);
      AnvaraHandleUnlock(source);
   }
   UnlinkSource(copy);
   copy->editState = 0;
   if (copy->ops->endEdit != nullptr) {
      copy->ops->endEdit(copy);
   }
   AnvaraHandle_Delete(copy->handle);
   AnvaraHandleUnlock(copy);
   return err;
}


AnvaraError
AnvaraHandle_CommitEdit(AnvaraHandle handle, int32, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraHandleRecord *copy = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_NONE, nullptr);
   if (copy == nullptr) {
      return SignalNow(callback, ANVARA_INVALID_ARG);
   }
   AnvaraHandleLock(copy);
   AnvaraError err = ANVARA_OK;
   if (!copy->isWorkingCopy || copy->editState != 1 || copy->source == nullptr) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else if ((err = AnvaraFile_CheckAccess(copy->source->file, 2)) != ANVARA_OK) {
   } else if (!Editable(copy)) {
      err = ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   }
   if (err != ANVARA_OK) {
      AnvaraHandleUnlock(copy);
      return SignalNow(callback, err);
   }
   AnvaraHandle_AddRef(callback);
   AnvaraHandle previous = copy->callerCallback;
   copy->callerCallback = callback;
   AnvaraHandle_Release(previous);
   AnvaraHandleRecord *source = copy->source;
   copy->state |= ANVARA_HSTATE_COMMITTING;
   AnvaraHandleLock(source);
   source->state |= ANVARA_HSTATE_COMMITTING;
   AnvaraHandleUnlock(source);
   copy->editState = 2;
   copy->runPreCommit = 1;
   /* Held until the commit ends, however long its steps wait. */
   AddRecordRef(copy);
   AnvaraHandleCommitStep(copy, ANVARA_OK);
   AnvaraHandleUnlock(copy);
   return ANVARA_OK;
}
