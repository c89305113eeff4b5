/* anvaraInit.cpp --
 *    Set-up and shutdown of the API: the handle types, the libraries it
 *    needs, its own database context, in-process host services, the host
 *    handle every call starts from, and the asynchronous operations.
 */
#include <stdlib.h>
#include <string.h>

#include "anvara.h"
#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraPropertyList.h"
#include "anvaraSnapshot.h"
#include "cdromlib.h"
#include "commonState.h"
#include "diskLib.h"
#include "mksInterface.h"
#include "pollGtk.h"
#include "preference.h"
#include "ssl.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbPipeStreams.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

namespace {

AnvaraLibraryState *libState = nullptr;

char *
LibDirFromPreference(const char *defaultDir, const char *key)
{
   return Preference_GetString(defaultDir, key);
}


void
DestroyHostObject(void *object)
{
   AnvaraLibraryState *st = static_cast<AnvaraLibraryState *>(object);
   if (st->attached != nullptr && st->attachedOps != nullptr &&
       st->attachedOps->release != nullptr) {
      st->attachedOps->release(st->attached);
   }
   free(st->uiDirectory);
   if (libState == st) {
      libState = nullptr;
   }
   free(st);
}

const AnvaraTypeOps hostOps = {
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   DestroyHostObject, nullptr, nullptr, nullptr,
};

} // namespace


const AnvaraTypeOps *
AnvaraHostTypeOps(void)
{
   return &hostOps;
}


AnvaraLibraryState *
AnvaraLibrary_GetState(void)
{
   return libState;
}


AnvaraError
Anvara_Init(uint32 flags, AnvaraHandle *host)
{
   return Anvara_InitEx(flags, nullptr, nullptr, 0, host);
}


AnvaraError
Anvara_InitEx(uint32 flags, VmdbPoll *poll, VmdbDb *db, int32 numWorkers,
              AnvaraHandle *host)
{
   if (host == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (libState != nullptr) {
      AnvaraHandle_AddRef(libState->host);
      *host = libState->host;
      return ANVARA_OK;
   }

   AnvaraLibraryState *st =
      static_cast<AnvaraLibraryState *>(calloc(1, sizeof(AnvaraLibraryState)));
   if (st == nullptr) {
      PANIC_MEM_FAILURE();
   }
   /* A state not yet owned by a host handle is freed here on failure. */
   auto failEarly = [st](AnvaraError error) {
      if (st->ctx != nullptr) {
         Vmdb_FreeCtx(st->ctx);
      }
      if (st->db != nullptr) {
         Vmdb_ReleaseDb(st->db);
      }
      if (st->poll != nullptr) {
         st->poll->Release(st->poll);
      }
      if (st->diskLib) {
         DiskLib_Exit();
      }
      if ((st->flags & ANVARA_INIT_HOSTED) == 0 && st->modulesUp) {
         VmdbPipeStreams_Exit();
         SSLLayer_Exit();
         Preference_Exit();
      }
      free(st);
      return error;
   };

   if (AnvaraHandleTable_Init() != ANVARA_OK) {
      return failEarly(ANVARA_OUT_OF_MEMORY);
   }
   st->flags = (uint8)flags;
   bool hosted = (flags & ANVARA_INIT_HOSTED) != 0;
   if (!hosted) {
      /* A stand-alone client: a process-wide record made by someone else
       * is kept (replacing it would orphan its modules' state). */
      if (CommonState_Get() == nullptr) {
         CommonState_Create();
      }
      /* The blocking loop, so that the workers can run its passes. */
      Poll_InitDefault();
      if ((flags & ANVARA_INIT_NO_PREF_SAVE) != 0) {
         Preference_DisableAutoSave();
      }
      Preference_Init();
      SSLLayer_Init(LibDirFromPreference, "/usr/lib/halvex", "libdir");
      VmdbPipeStreams_Init();
      st->modulesUp = TRUE;
   }
   if (!DiskLib_Init()) {
      if (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
      return failEarly(ANVARA_OUT_OF_MEMORY);
   }
   st->diskLib = TRUE;

   if (!hosted) {
      poll = AnvaraPoll_CreateDefault();
   }
   if (poll == nullptr) {
      return failEarly(ANVARA_OUT_OF_MEMORY);
   }
   st->poll = hosted ? poll->AddRef(poll) : poll;

   if (db != nullptr) {
      Vmdb_AddRefDb(db);
   } else if (Vmdb_AllocDb(&db) < 0) {
      return failEarly(ANVARA_VMDB_ERROR);
   }
   st->db = db;
   if (Vmdb_AllocCtx(db, &st->ctx) < 0 ||
       Vmdb_SetCtxParam(st->ctx, VMDB_CTXPARAM_WAIT_FN,
                        reinterpret_cast<uintptr_t>(AnvaraVmdbWait)) < 0) {
      return failEarly(ANVARA_VMDB_ERROR);
   }
   Vmdb_PollRegister(st->ctx, st->poll);

   /* Host services clone VMs through the API (they do not link it). */
   VMHS_SetCloneFunction(AnvaraVM_Clone);
   if ((flags & ANVARA_INIT_NO_HOSTSVCS) == 0) {
      uint32 mode = (flags & ANVARA_INIT_NO_PREF_SAVE) != 0
                       ? VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON
                       : VMHS_FLAG_SINGLE_USER;
      if (VMHS_Init(db, st->poll, nullptr, mode, &st->hostServices, nullptr) < 0) {
         return failEarly(ANVARA_VMDB_ERROR);
      }
   }
   if (!hosted) {
      if (!MKSInterface_Init(db, st->poll)) {
         VMHS_Exit(st->hostServices);
         st->hostServices = nullptr;
         return failEarly(ANVARA_VMDB_ERROR);
      }
      st->mksUp = TRUE;
   }

   AnvaraHandle handle = 0;
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_HOST, nullptr,
                                                 nullptr, nullptr);
   if (rec == nullptr) {
      if (st->mksUp) {
         MKSInterface_Exit();
      }
      VMHS_Exit(st->hostServices);
      st->hostServices = nullptr;
      return failEarly(ANVARA_TOO_MANY_HANDLES);
   }
   rec->object = st;
   handle = rec->handle;
   st->host = handle;
   libState = st;
   AnvaraHandle_AddRef(handle);
   *host = handle;

   AnvaraError err = AnvaraAsyncOps_Init(numWorkers, hosted ? TRUE : FALSE);
   if (err != ANVARA_OK) {
      Anvara_Exit(handle);
      AnvaraHandle_Release(handle);
      *host = 0;
      return err;
   }
   CDROMGeneric_InitStub();
   CDROMGeneric_InitStub();
   return ANVARA_OK;
}


void
Anvara_Exit(AnvaraHandle host)
{
   /* Nothing waits on a VM process that may never answer. */
   AnvaraAsyncOps_CancelVMWaits(ANVARA_ERROR_CANCELLED);
   AnvaraAsyncOps_WaitIdle();

   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, &object);
   if (rec == nullptr) {
      return;
   }
   AnvaraLibraryState *st = static_cast<AnvaraLibraryState *>(object);
   bool hosted = (st->flags & ANVARA_INIT_HOSTED) != 0;
   AnvaraAsyncOps_Exit();
   if (st->hostServices != nullptr) {
      VMHS_Exit(st->hostServices);
      st->hostServices = nullptr;
   }
   Vmdb_FreeCtx(st->ctx);
   st->ctx = nullptr;
   Vmdb_ReleaseDb(st->db);
   st->db = nullptr;
   if (!hosted) {
      if (st->mksUp) {
         MKSInterface_Exit();
      }
   }
   /* Hosted, the reference taken on the caller's object goes too. */
   st->poll->Release(st->poll);
   st->poll = nullptr;
   DiskLib_Exit();
   if (libState == st) {
      libState = nullptr;
   }
   /* The host handle stays the caller's until released, without a state:
    * nothing finds it as a host any more. */
   AnvaraHandleLock(rec);
   rec->object = nullptr;
   AnvaraHandleUnlock(rec);
   DestroyHostObject(st);
   AnvaraHandle_Release(host);
   if (!hosted) {
      VmdbPipeStreams_Exit();
      SSLLayer_Exit();
      Preference_Exit();
   }
}


AnvaraHandle
Anvara_GetHostHandle(void)
{
   if (libState == nullptr) {
      return 0;
   }
   AnvaraHandle_AddRef(libState->host);
   return libState->host;
}


AnvaraError
Anvara_CreateHandle(int type, AnvaraHandle *handle)
{
   if (handle == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   switch (type) {
   case ANVARA_HANDLETYPE_CALLBACK:
      return AnvaraCallback_Create(handle);
   case ANVARA_HANDLETYPE_PROPERTY_LIST:
      return AnvaraPropertyList_Create(handle);
   default:
      return ANVARA_FAIL;
   }
}


void
Anvara_SetWorkingDirectory(const char *directory)
{
   if (libState == nullptr || directory == nullptr) {
      return;
   }
   free(libState->uiDirectory);
   libState->uiDirectory = strdup(directory);
   if (libState->uiDirectory == nullptr) {
      PANIC_MEM_FAILURE();
   }
}


const char *
Anvara_GetWorkingDirectory(void)
{
   return libState != nullptr ? libState->uiDirectory : nullptr;
}
