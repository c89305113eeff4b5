/* Callback.cpp --
 *    anvara::Callback: a Callback handle's completion as sigc signals.
 */
#include <stdint.h>

#include <memory>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraxx/Callback.h"
#include "log.h"
#include "panic.h"

namespace anvara {

#define PROP_RESULT_ERROR 63000

Callback::Callback()
{
   AnvaraHandle handle = 0;
   AnvaraError err = Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &handle);
   if (err != ANVARA_OK) {
      throw Error(err);
   }
   err = AnvaraCallback_SetClientData(handle, reinterpret_cast<uintptr_t>(this));
   if (err == ANVARA_OK) {
      err = AnvaraHandle_AddEventHandler(handle, ANVARA_EVENT_CALLBACK_DONE, OnSignalled,
                                         nullptr);
   }
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(handle);
      throw Error(err);
   }
   handle_ = handle;
}


Callback::~Callback()
{
   AnvaraHandle_Release(handle_);
}


int32
Callback::GetIntResult(int32 index, int32 id) const
{
   AnvaraError err = AnvaraCallback_SelectResult(handle_, index);
   if (err != ANVARA_OK) {
      throw Error(err);
   }
   int32 resultError = 0;
   int32 value = 0;
   err = AnvaraHandle_GetProperties(handle_, PROP_RESULT_ERROR, &resultError, id, &value, 0);
   if (err != ANVARA_OK) {
      throw Error(err);
   }
   if (resultError != ANVARA_OK) {
      throw Error((AnvaraError)resultError);
   }
   return value;
}


void
Callback::OnSignalled(AnvaraHandle handle, int32, AnvaraHandle, void *)
{
   Callback *self = reinterpret_cast<Callback *>(AnvaraCallback_GetClientData(handle));
   if (self == nullptr) {
      Warning("anvara callback %d unexpectedly signalled more than once\n", handle);
      return;
   }
   if (AnvaraCallback_SetClientData(handle, 0) != ANVARA_OK) {
      Panic("NOT_IMPLEMENTED %s:%d\n", "apps/lib/anvaraxx/callback", 96);
   }
   std::unique_ptr<Callback> owned(self);
   int32 count = 0;
   AnvaraCallback_GetNumResults(handle, &count);
   for (int32 i = 0; i < count; i++) {
      AnvaraError err = AnvaraCallback_SelectResult(handle, i);
      if (err == ANVARA_OK) {
         err = AnvaraCallback_GetError(handle);
      }
      if (err != ANVARA_OK) {
         self->error.emit(Error(err));
         return;
      }
   }
   self->done.emit(*self);
}

} // namespace anvara
