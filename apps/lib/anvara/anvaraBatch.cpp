/* anvaraBatch.cpp --
 *    Batch handles on batch object files: the "Batch" group with the
 *    client metadata and the "BatchEntryList" of "BatchEntry" groups,
 *    each naming an action and its target (a VM or a team) by URL.
 *    Batches are stored here, never run.
 */
#include <stdlib.h>

#include <initializer_list>

#include "anvaraBatch.h"
#include "anvaraBatchInt.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraTeam.h"
#include "anvaraVM.h"
#include "vm_assert.h"

namespace {

const char KIND[] = "Batch";
const char ENTRY_LIST[] = "BatchEntryList";
const char ENTRY[] = "BatchEntry";
const char ACTION_URL[] = "ActionURL";
const char TARGET_URL[] = "ActionTargetURL";

struct BatchRecord {
   AnvaraFileNode *entryList;
   AnvaraHandle metadata;     /* a reference held */
};


BatchRecord *
BatchOf(AnvaraHandleRecord *rec)
{
   return static_cast<BatchRecord *>(rec->object);
}


BatchRecord *
NewBatch(AnvaraHandleRecord *rec)
{
   BatchRecord *batch = static_cast<BatchRecord *>(calloc(1, sizeof *batch));
   if (batch == nullptr) {
      PANIC_MEM_FAILURE();
   }
   rec->object = batch;
   return batch;
}


/* Finds the groups of the record's document and binds the client
 * metadata to them. */
AnvaraError
Load(AnvaraHandleRecord *rec)
{
   BatchRecord *batch = BatchOf(rec);
   AnvaraFileNode *group = rec->element;
   AnvaraError err = AnvaraFile_GetGroup(rec->file, nullptr, KIND, 0, &group);
   rec->element = group;
   if (err != ANVARA_OK) {
      return err;
   }
   err = batch->metadata != 0
            ? AnvaraClientMetaData_Rebind(batch->metadata, rec->file, rec->element)
            : AnvaraClientMetaData_Open(rec->file, rec->element, rec, &batch->metadata);
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(rec->file, rec->element, ENTRY_LIST, 0, &batch->entryList);
   }
   return err;
}


/* The "Batch" group with new client metadata and an empty entry list. */
AnvaraError
BuildNew(AnvaraHandleRecord *rec, BatchRecord *batch)
{
   AnvaraFileNode *group = rec->element;
   AnvaraError err = AnvaraFile_AddGroup(rec->file, nullptr, KIND, -1, &group);
   rec->element = group;
   if (err == ANVARA_OK) {
      err = AnvaraClientMetaData_Create(rec->file, rec->element, rec, &batch->metadata);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_AddGroup(rec->file, rec->element, ENTRY_LIST, -1, &batch->entryList);
   }
   return err;
}


/* A batch handle on file (the caller's reference on it is taken over),
 * built new or loaded from the file. */
AnvaraError
MakeBatch(AnvaraObjectFile *file, bool fresh, AnvaraHandle *out)
{
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_BATCH, file, nullptr,
                                                 nullptr);
   AnvaraFile_Release(file);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraHandleLock(rec);
   BatchRecord *batch = NewBatch(rec);
   AnvaraError err = fresh ? BuildNew(rec, batch) : Load(rec);
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}


bool
ValidHost(AnvaraHandle host)
{
   void *state = nullptr;
   return AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, &state) != nullptr;
}


/* The locked batch record of handle for fn; 3 when it is no batch, 7004
 * when a working copy is asked for and it is none. */
template <typename F>
AnvaraError
WithBatch(AnvaraHandle handle, bool workingCopy, F fn)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_BATCH, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_INVALID_ARG;
   BatchRecord *batch = BatchOf(rec);
   if (batch == nullptr || rec->file == nullptr || batch->entryList == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (workingCopy && !rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else {
      err = fn(rec, batch);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


/* A string property of another handle; *value is a new string. */
AnvaraError
ReadURL(AnvaraHandle handle, int32 id, char **value)
{
   *value = nullptr;
   AnvaraError err = AnvaraHandle_GetProperties(handle, id, value, 0);
   if (err == ANVARA_OK && *value == nullptr) {
      err = ANVARA_NOT_FOUND;
   }
   return err;
}


/* Type operations. */

AnvaraError
BeforeCopyBack(AnvaraHandleRecord *source, AnvaraHandle *)
{
   return source->object != nullptr ? Load(source) : (AnvaraError)ANVARA_INVALID_ARG;
}


AnvaraError
BeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   if (source->object == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   BatchRecord *batch = NewBatch(copy);
   AnvaraError err = Load(copy);
   /* The copy's metadata changes with the copy and goes back with its
    * document. */
   if (err == ANVARA_OK) {
      err = AnvaraHandle_SetEditCopy(0, batch->metadata);
   }
   return err;
}


void
DestroyObject(void *object)
{
   BatchRecord *batch = static_cast<BatchRecord *>(object);
   AnvaraHandle_Delete(batch->metadata);
   AnvaraHandle_Release(batch->metadata);
   free(batch);
}


AnvaraError
GetClientMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   BatchRecord *batch = BatchOf(rec);
   if (batch == nullptr || out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandle_AddRef(batch->metadata);
   *out = batch->metadata;
   return ANVARA_OK;
}

} // namespace


const AnvaraTypeOps anvaraBatchOps = [] {
   AnvaraTypeOps ops = {};
   ops.beforeCopyBack = BeforeCopyBack;
   ops.beginEdit = BeginEdit;
   ops.destroyObject = DestroyObject;
   ops.getClientMetadata = GetClientMetadata;
   return ops;
}();


AnvaraError
AnvaraBatch_Create(AnvaraHandle host, const char *path, AnvaraHandle *out)
{
   if (out == nullptr || !ValidHost(host)) {
      return ANVARA_INVALID_ARG;
   }
   *out = 0;
   AnvaraObjectFile *file = nullptr;
   AnvaraError err = AnvaraFile_Create(nullptr, path, ANVARA_FILE_TYPE_BATCH, &file);
   return err == ANVARA_OK ? MakeBatch(file, true, out) : err;
}


AnvaraError
AnvaraBatch_Open(AnvaraHandle host, const char *path, AnvaraHandle *out)
{
   if (path == nullptr || out == nullptr || !ValidHost(host)) {
      return ANVARA_INVALID_ARG;
   }
   *out = 0;
   if (AnvaraHandle_FindByPath(path, 0, ANVARA_HANDLETYPE_BATCH, out)) {
      return ANVARA_OK;
   }
   AnvaraObjectFile *file = nullptr;
   AnvaraError err = AnvaraFile_OpenOfType(nullptr, path, ANVARA_FILE_TYPE_BATCH, &file);
   return err == ANVARA_OK ? MakeBatch(file, false, out) : err;
}


AnvaraError
AnvaraBatch_Delete(AnvaraHandle handle)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_BATCH, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = rec->file != nullptr ? AnvaraFile_Delete(rec->file)
                                          : (AnvaraError)ANVARA_INVALID_ARG;
   if (err == ANVARA_OK) {
      AnvaraFile_Release(rec->file);
      rec->file = nullptr;
      rec->element = nullptr;
      BatchOf(rec)->entryList = nullptr;
   }
   AnvaraHandleUnlock(rec);
   if (err == ANVARA_OK) {
      AnvaraHandle_Release(handle);
   }
   return err;
}


AnvaraError
AnvaraBatch_GetNumEntries(AnvaraHandle handle, int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return WithBatch(handle, false, [&](AnvaraHandleRecord *rec, BatchRecord *batch) {
      *count = AnvaraFile_CountElements(rec->file, batch->entryList, ENTRY);
      return (AnvaraError)ANVARA_OK;
   });
}


/*
 * AnvaraBatch_AddEntry --
 *    Both URLs are read before the entry is added, so that a failure
 *    leaves the batch as it was.
 */
AnvaraError
AnvaraBatch_AddEntry(AnvaraHandle handle, int32 index, AnvaraHandle action,
                     AnvaraHandle target)
{
   int targetType = AnvaraHandle_GetType(target);
   bool typeOk = targetType == ANVARA_HANDLETYPE_VM || targetType == ANVARA_HANDLETYPE_VMTEAM;
   return WithBatch(handle, true, [&](AnvaraHandleRecord *rec, BatchRecord *batch) {
      if (!typeOk || AnvaraHandle_GetType(action) == 0 || AnvaraHandle_IsNew(action) ||
          AnvaraHandle_IsNew(target)) {
         return (AnvaraError)ANVARA_INVALID_ARG;
      }
      char *actionURL = nullptr, *targetURL = nullptr;
      AnvaraError err = ReadURL(action, ANVARA_PROP_BATCH_ACTION_URL, &actionURL);
      if (err == ANVARA_OK) {
         int32 id = targetType == ANVARA_HANDLETYPE_VM ? ANVARA_PROP_VM_URL
                                                       : ANVARA_PROP_TEAM_URL;
         err = ReadURL(target, id, &targetURL);
      }
      int32 count = AnvaraFile_CountElements(rec->file, batch->entryList, ENTRY);
      if (err == ANVARA_OK && (index < -1 || index >= count)) {
         err = index == -1 ? (AnvaraError)ANVARA_OK : (AnvaraError)ANVARA_NOT_FOUND;
      }
      AnvaraFileNode *entry = nullptr;
      if (err == ANVARA_OK) {
         err = AnvaraFile_AddGroup(rec->file, batch->entryList, ENTRY, index, &entry);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetString(rec->file, entry, ACTION_URL, -1, actionURL);
         if (err == ANVARA_OK) {
            err = AnvaraFile_SetString(rec->file, entry, TARGET_URL, -1, targetURL);
         }
         if (err != ANVARA_OK) {
            AnvaraFile_RemoveElement(rec->file, batch->entryList, ENTRY,
                                     index == -1 ? count : index);
         }
      }
      free(actionURL);
      free(targetURL);
      return err;
   });
}


AnvaraError
AnvaraBatch_GetEntry(AnvaraHandle handle, int32 index, AnvaraHandle *action,
                     int32 *targetType, AnvaraHandle *target)
{
   if (action == nullptr || targetType == nullptr || target == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *action = 0;
   *targetType = 0;
   *target = 0;
   return WithBatch(handle, false, [&](AnvaraHandleRecord *rec, BatchRecord *batch) {
      AnvaraFileNode *entry = nullptr;
      AnvaraError err = AnvaraFile_GetGroup(rec->file, batch->entryList, ENTRY, index, &entry);
      char *url = nullptr;
      for (const char *name : { ACTION_URL, TARGET_URL }) {
         if (err == ANVARA_OK) {
            err = AnvaraFile_GetString(rec->file, entry, name, 0, &url);
            free(url);
            url = nullptr;
         }
      }
      return err;
   });
}


AnvaraError
AnvaraBatch_RemoveEntry(AnvaraHandle handle, int32 index)
{
   return WithBatch(handle, true, [&](AnvaraHandleRecord *rec, BatchRecord *batch) {
      if (index < 0 || index >= AnvaraFile_CountElements(rec->file, batch->entryList, ENTRY)) {
         return (AnvaraError)ANVARA_NOT_FOUND;
      }
      return AnvaraFile_RemoveElement(rec->file, batch->entryList, ENTRY, index);
   });
}


AnvaraError
AnvaraBatch_RemoveAllEntries(AnvaraHandle handle)
{
   return WithBatch(handle, true, [&](AnvaraHandleRecord *rec, BatchRecord *batch) {
      return AnvaraFile_RemoveAllElements(rec->file, batch->entryList, ENTRY);
   });
}
