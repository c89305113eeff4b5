/* anvaraCallback.cpp --
 *    Callback handles: result sets appended by signals, completion once
 *    the expected signals are in (handed to the poll loop unless run
 *    inline), blocking waits on a pipe event, result reads and progress
 *    that never goes down.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraCallback.h"
#include "anvaraCallbackInt.h"
#include "vm_assert.h"

namespace {

/* A Callback handle looked up and locked. */
struct Locked {
   AnvaraHandleRecord *rec = nullptr;
   AnvaraCallbackRecord *cb = nullptr;
   bool completed = false;   /* event 2 is due after the unlock */

   explicit Locked(AnvaraHandle handle)
   {
      void *object = nullptr;
      rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_CALLBACK, &object);
      if (rec == nullptr) {
         return;
      }
      AnvaraHandleLock(rec);
      cb = static_cast<AnvaraCallbackRecord *>(rec->object);
      if (cb == nullptr) {
         AnvaraHandleUnlock(rec);
         rec = nullptr;
      }
   }

   ~Locked()
   {
      if (rec == nullptr) {
         return;
      }
      AnvaraHandle handle = rec->handle;
      if (completed) {
         /* Handlers run outside the lock; keep the record meanwhile. */
         AnvaraHandle_AddRef(handle);
      }
      AnvaraHandleUnlock(rec);
      if (completed) {
         AnvaraHandleRecord *again =
            AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_CALLBACK, nullptr);
         if (again != nullptr) {
            AnvaraHandleFireEvent(again, ANVARA_EVENT_CALLBACK_DONE, 0);
         }
         AnvaraHandle_Release(handle);
      }
   }

   bool ok() const { return cb != nullptr; }
};


AnvaraPropertyValue
Value(int32 type)
{
   AnvaraPropertyValue v;
   v.type = type;
   return v;
}

AnvaraPropertyValue
IntValue(int32 i)
{
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_INT);
   v.u.i = i;
   return v;
}

AnvaraPropertyValue
StringValue(const char *s)
{
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_STRING);
   v.u.s = const_cast<char *>(s);
   return v;
}

AnvaraPropertyValue
BoolValue(Bool b)
{
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_BOOL);
   v.u.b = b != FALSE;
   return v;
}

AnvaraPropertyValue
HandleValue(AnvaraHandle h)
{
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_HANDLE);
   v.u.h = h;
   return v;
}


void
FreeResults(AnvaraCallbackRecord *cb)
{
   AnvaraResultSet *r = cb->first;
   while (r != nullptr) {
      AnvaraResultSet *next = r->next;
      AnvaraPropertyListClear(&r->list);
      free(r);
      r = next;
   }
   cb->first = cb->last = cb->current = nullptr;
}


void
ResetLocked(AnvaraCallbackRecord *cb)
{
   FreeResults(cb);
   cb->groupOpen = 0;
   cb->expected = 1;
   cb->received = 0;
   cb->complete = 0;
   if (cb->eventCreated) {
      AnvaraEvent_Clear(&cb->event);
   }
}


bool
Due(const AnvaraCallbackRecord *cb)
{
   return !cb->groupOpen && cb->received >= cb->expected;
}


/* Marks complete and sets the wake-up event; event 2 follows the
 * unlock. */
void
CompleteLocked(Locked &l)
{
   l.cb->complete = 1;
   if (l.cb->eventCreated) {
      AnvaraEvent_Signal(&l.cb->event);
   }
   l.completed = true;
}


void
DeferredComplete(AnvaraHandle handle, AnvaraHandle, uintptr_t)
{
   Locked l(handle);
   /* A reset since the completion was handed over wins. */
   if (l.ok() && Due(l.cb)) {
      CompleteLocked(l);
   }
}


void
CheckComplete(Locked &l)
{
   if (!Due(l.cb)) {
      return;
   }
   if (AnvaraAsyncOps_RunsInline()) {
      CompleteLocked(l);
      return;
   }
   AnvaraHandle handle = l.rec->handle;
   AnvaraHandle_AddRef(handle);
   AnvaraAsyncOps_Defer(DeferredComplete, handle, 0, 0);
}


void
AddResultLocked(AnvaraCallbackRecord *cb, AnvaraHandle result, AnvaraError error)
{
   AnvaraResultSet *set = static_cast<AnvaraResultSet *>(calloc(1, sizeof *set));
   if (set == nullptr) {
      PANIC_MEM_FAILURE();
   }
   AnvaraPropertyListInit(&set->list);
   AnvaraPropertyEntry *h =
      AnvaraPropertyListAppend(&set->list, ANVARA_PROP_RESULT_HANDLE, ANVARA_PROPTYPE_HANDLE);
   h->value.u.h = result;
   AnvaraHandle_AddRef(result);
   AnvaraPropertyEntry *e =
      AnvaraPropertyListAppend(&set->list, ANVARA_PROP_RESULT_ERROR, ANVARA_PROPTYPE_INT);
   e->value.u.i = (int32)error;
   if (cb->last != nullptr) {
      cb->last->next = set;
   } else {
      cb->first = set;
   }
   cb->last = set;
   if (cb->current == nullptr) {
      cb->current = set;
   }
}


AnvaraError
SetResult(AnvaraHandle callback, int32 id, const AnvaraPropertyValue &v)
{
   Locked l(callback);
   if (!l.ok()) {
      return ANVARA_INVALID_ARG;
   }
   if (l.cb->last == nullptr) {
      return ANVARA_ERROR_BAD_VM_INDEX;
   }
   AnvaraPropertyListSet(&l.cb->last->list, id, &v);
   return ANVARA_OK;
}


/* A result set, a value on it, one signal. */
AnvaraError
SignalWith(AnvaraHandle callback, AnvaraHandle result, AnvaraError error, int32 id,
           const AnvaraPropertyValue *v)
{
   Locked l(callback);
   if (!l.ok()) {
      return ANVARA_INVALID_ARG;
   }
   AddResultLocked(l.cb, result, error);
   if (v != nullptr) {
      AnvaraPropertyListSet(&l.cb->last->list, id, v);
   }
   l.cb->received++;
   CheckComplete(l);
   return ANVARA_OK;
}


/* The first entry of id in the current result set, as type. */
AnvaraError
ReadCurrent(AnvaraHandleRecord *rec, int32 id, int32 type, void *out,
            AnvaraPropertyValue *value)
{
   if (out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraCallbackRecord *cb = static_cast<AnvaraCallbackRecord *>(rec->object);
   if (cb == nullptr || cb->current == nullptr) {
      return ANVARA_ERROR_BAD_VM_INDEX;
   }
   AnvaraPropertyEntry *e;
   AnvaraError err = AnvaraPropertyListFind(&cb->current->list, id, type, 0, FALSE, &e);
   if (err == ANVARA_OK) {
      *value = AnvaraPropertyValueCopy(&e->value);
   }
   return err;
}


AnvaraError
OpReadString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadCurrent(rec, id, ANVARA_PROPTYPE_STRING, out, &v);
   if (err == ANVARA_OK) {
      *out = v.u.s;
   }
   return err;
}


AnvaraError
OpReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadCurrent(rec, id, ANVARA_PROPTYPE_INT, out, &v);
   if (err == ANVARA_OK) {
      *out = v.u.i;
   }
   return err;
}


AnvaraError
OpReadBool(AnvaraHandleRecord *rec, int32 id, Bool *out)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadCurrent(rec, id, ANVARA_PROPTYPE_BOOL, out, &v);
   if (err == ANVARA_OK) {
      *out = v.u.b;
   }
   return err;
}


AnvaraError
OpReadHandle(AnvaraHandleRecord *rec, int32 id, AnvaraHandle *out)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadCurrent(rec, id, ANVARA_PROPTYPE_HANDLE, out, &v);
   if (err == ANVARA_OK) {
      *out = v.u.h;
   }
   return err;
}


/* Disk information reports its sizes as int64. */
AnvaraError
OpReadInt64(AnvaraHandleRecord *rec, int32 id, int64 *out)
{
   AnvaraPropertyValue v;
   AnvaraError err = ReadCurrent(rec, id, ANVARA_PROPTYPE_INT64, out, &v);
   if (err == ANVARA_OK) {
      *out = v.u.i64;
   }
   return err;
}


void
DestroyCallback(void *object)
{
   AnvaraCallbackRecord *cb = static_cast<AnvaraCallbackRecord *>(object);
   FreeResults(cb);
   if (cb->eventCreated) {
      AnvaraEvent_Destroy(&cb->event);
   }
   free(cb);
}


bool
EnsureEvent(AnvaraCallbackRecord *cb)
{
   if (!cb->eventCreated) {
      if (!AnvaraEvent_Init(&cb->event)) {
         return false;
      }
      cb->eventCreated = 1;
      /* Made after the completion: readable at once. */
      if (cb->complete) {
         AnvaraEvent_Signal(&cb->event);
      }
   }
   return true;
}


AnvaraError
CurrentError(const AnvaraCallbackRecord *cb)
{
   if (cb->current == nullptr) {
      return ANVARA_ERROR_BAD_VM_INDEX;
   }
   AnvaraPropertyEntry *e;
   AnvaraError err =
      AnvaraPropertyListFind(const_cast<AnvaraPropertyList *>(&cb->current->list),
                             ANVARA_PROP_RESULT_ERROR, ANVARA_PROPTYPE_INT, 0, FALSE, &e);
   return err != ANVARA_OK ? err : (AnvaraError)e->value.u.i;
}


/* Runs fn on the locked callback; 3 when invalid. */
template <typename Fn>
AnvaraError
With(AnvaraHandle callback, Fn fn)
{
   Locked l(callback);
   if (!l.ok()) {
      return ANVARA_INVALID_ARG;
   }
   return fn(l);
}

} // namespace


const AnvaraTypeOps anvaraCallbackOps = {
   OpReadString, nullptr, OpReadInt, nullptr, OpReadBool, nullptr, OpReadHandle, nullptr,
   OpReadInt64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, DestroyCallback,
   nullptr, nullptr, nullptr,
};


AnvaraError
AnvaraCallback_Create(AnvaraHandle *callback)
{
   if (callback == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *callback = 0;
   AnvaraCallbackRecord *cb =
      static_cast<AnvaraCallbackRecord *>(calloc(1, sizeof *cb));
   if (cb == nullptr) {
      PANIC_MEM_FAILURE();
   }
   cb->expected = 1;
   cb->event.readFd = cb->event.writeFd = -1;
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_CALLBACK, nullptr, nullptr, nullptr);
   if (rec == nullptr) {
      free(cb);
      return ANVARA_TOO_MANY_HANDLES;
   }
   cb->record = rec;
   rec->object = cb;
   *callback = rec->handle;
   return ANVARA_OK;
}


AnvaraError
AnvaraCallback_Signal(AnvaraHandle callback, AnvaraHandle result, AnvaraError error)
{
   return SignalWith(callback, result, error, 0, nullptr);
}


AnvaraError
AnvaraCallback_SignalInt(AnvaraHandle callback, AnvaraHandle result, AnvaraError error,
                         int32 id, int32 value)
{
   AnvaraPropertyValue v = IntValue(value);
   return SignalWith(callback, result, error, id, &v);
}


AnvaraError
AnvaraCallback_SignalString(AnvaraHandle callback, AnvaraHandle result, AnvaraError error,
                            int32 id, const char *value)
{
   if (value == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyValue v = StringValue(value);
   return SignalWith(callback, result, error, id, &v);
}


AnvaraError
AnvaraCallback_SignalBool(AnvaraHandle callback, AnvaraHandle result, AnvaraError error,
                          int32 id, Bool value)
{
   AnvaraPropertyValue v = BoolValue(value);
   return SignalWith(callback, result, error, id, &v);
}


AnvaraError
AnvaraCallback_SignalHandle(AnvaraHandle callback, AnvaraHandle result, AnvaraError error,
                            int32 id, AnvaraHandle value)
{
   AnvaraPropertyValue v = HandleValue(value);
   return SignalWith(callback, result, error, id, &v);
}


AnvaraError
AnvaraCallback_AddResult(AnvaraHandle callback, AnvaraHandle result, AnvaraError error)
{
   return With(callback, [&](Locked &l) {
      AddResultLocked(l.cb, result, error);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SetResultInt(AnvaraHandle callback, int32 id, int32 value)
{
   return SetResult(callback, id, IntValue(value));
}


AnvaraError
AnvaraCallback_SetResultString(AnvaraHandle callback, int32 id, const char *value)
{
   if (value == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return SetResult(callback, id, StringValue(value));
}


AnvaraError
AnvaraCallback_SetResultBool(AnvaraHandle callback, int32 id, Bool value)
{
   return SetResult(callback, id, BoolValue(value));
}


AnvaraError
AnvaraCallback_SetResultHandle(AnvaraHandle callback, int32 id, AnvaraHandle value)
{
   return SetResult(callback, id, HandleValue(value));
}


AnvaraError
AnvaraCallback_SetResultInt64(AnvaraHandle callback, int32 id, int64 value)
{
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_INT64);
   v.u.i64 = value;
   return SetResult(callback, id, v);
}


AnvaraError
AnvaraCallback_SetResultBlob(AnvaraHandle callback, int32 id, const void *data, int32 size)
{
   if (size < 0 || (size > 0 && data == nullptr)) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyValue v = Value(ANVARA_PROPTYPE_BLOB);
   v.u.blob.data = static_cast<uint8 *>(const_cast<void *>(data));
   v.u.blob.size = size;
   return SetResult(callback, id, v);
}


AnvaraError
AnvaraCallback_AddResultString(AnvaraHandle callback, int32 id, const char *value)
{
   if (value == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(callback, [&](Locked &l) {
      if (l.cb->last == nullptr) {
         return (AnvaraError)ANVARA_ERROR_BAD_VM_INDEX;
      }
      AnvaraPropertyValue v = StringValue(value);
      AnvaraPropertyListAppend(&l.cb->last->list, id, ANVARA_PROPTYPE_STRING)->value =
         AnvaraPropertyValueCopy(&v);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SignalOne(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      l.cb->received++;
      CheckComplete(l);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SignalAll(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      l.cb->groupOpen = 0;
      if (l.cb->received < l.cb->expected) {
         l.cb->received = l.cb->expected;
      }
      CheckComplete(l);
      return (AnvaraError)ANVARA_OK;
   });
}


void
AnvaraCallbackSignalAborted(AnvaraHandle callback, AnvaraHandle result, AnvaraError error)
{
   With(callback, [&](Locked &l) {
      AddResultLocked(l.cb, result, error);
      l.cb->groupOpen = 0;
      l.cb->received++;
      if (l.cb->received < l.cb->expected) {
         l.cb->received = l.cb->expected;
      }
      CheckComplete(l);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_BeginGroup(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      ResetLocked(l.cb);
      l.cb->groupOpen = 1;
      l.cb->expected = 0;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_AddExpected(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      l.cb->expected++;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_EndGroup(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      l.cb->groupOpen = 0;
      CheckComplete(l);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_Reset(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      ResetLocked(l.cb);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_ResetIfComplete(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      if (l.cb->complete) {
         ResetLocked(l.cb);
      }
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_IsComplete(AnvaraHandle callback, Bool *complete)
{
   if (complete == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(callback, [&](Locked &l) {
      *complete = l.cb->complete != 0;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_Wait(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) {
      if (!EnsureEvent(l.cb)) {
         return (AnvaraError)ANVARA_FAIL;
      }
      while (!l.cb->complete) {
         AnvaraEvent_Clear(&l.cb->event);
         AnvaraHandleUnlock(l.rec);
         AnvaraEvent_Wait(&l.cb->event);
         AnvaraHandleLock(l.rec);
      }
      /* Leave the descriptor readable for other waiters and pollers. */
      AnvaraEvent_Signal(&l.cb->event);
      return CurrentError(l.cb);
   });
}


int
AnvaraCallback_GetEventFd(AnvaraHandle callback)
{
   int fd = -1;
   With(callback, [&](Locked &l) {
      if (EnsureEvent(l.cb)) {
         fd = AnvaraEvent_GetFd(&l.cb->event);
      }
      return (AnvaraError)ANVARA_OK;
   });
   return fd;
}


AnvaraError
AnvaraCallback_GetNumResults(AnvaraHandle callback, int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(callback, [&](Locked &l) {
      *count = l.cb->received;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SelectResult(AnvaraHandle callback, int32 index)
{
   return With(callback, [&](Locked &l) {
      AnvaraResultSet *r = l.cb->first;
      for (int32 i = 0; r != nullptr && i < index; i++) {
         r = r->next;
      }
      if (index < 0 || r == nullptr) {
         return (AnvaraError)ANVARA_ERROR_BAD_VM_INDEX;
      }
      l.cb->current = r;
      return (AnvaraError)ANVARA_OK;
   });
}


int32
AnvaraCallback_GetCurrentResultIndex(AnvaraHandle callback)
{
   int32 index = -1;
   With(callback, [&](Locked &l) {
      int32 i = 0;
      for (AnvaraResultSet *r = l.cb->first; r != nullptr; r = r->next, i++) {
         if (r == l.cb->current) {
            index = i;
            break;
         }
      }
      return (AnvaraError)ANVARA_OK;
   });
   return index;
}


AnvaraError
AnvaraCallback_GetError(AnvaraHandle callback)
{
   return With(callback, [](Locked &l) { return CurrentError(l.cb); });
}


uintptr_t
AnvaraCallback_GetClientData(AnvaraHandle callback)
{
   uintptr_t data = 0;
   With(callback, [&](Locked &l) {
      data = l.cb->clientData;
      return (AnvaraError)ANVARA_OK;
   });
   return data;
}


AnvaraError
AnvaraCallback_SetClientData(AnvaraHandle callback, uintptr_t data)
{
   return With(callback, [&](Locked &l) {
      l.cb->clientData = data;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SetProgressTotal(AnvaraHandle callback, int32 total)
{
   return With(callback, [&](Locked &l) {
      l.cb->workTotal = total;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_SetProgressDone(AnvaraHandle callback, int32 done)
{
   return With(callback, [&](Locked &l) {
      l.cb->workDone = done;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_GetProgress(AnvaraHandle callback, int32 *percent)
{
   if (percent == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(callback, [&](Locked &l) {
      AnvaraCallbackRecord *cb = l.cb;
      int32 value = 0;
      if (cb->complete) {
         value = 100;
      } else if (cb->workTotal != 0 && cb->workDone < cb->workTotal) {
         value = (int32)((double)cb->workDone * 100.0 / (double)cb->workTotal);
      }
      if (value < cb->lastPercent) {
         value = cb->lastPercent;
      }
      cb->lastPercent = value;
      *percent = value;
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraCallback_MoveResultProperty(AnvaraHandle from, int32 id, AnvaraHandle to)
{
   /* Two callbacks are always locked in the order of their numbers. */
   bool fromFirst = from <= to;
   Locked first(fromFirst ? from : to);
   Locked second(fromFirst ? to : from);
   Locked &src = fromFirst ? first : second;
   Locked &dst = fromFirst ? second : first;
   if (!src.ok() || !dst.ok() || src.cb->last == nullptr || dst.cb->last == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraPropertyListMove(&src.cb->last->list, id, &dst.cb->last->list);
   return ANVARA_OK;
}


int32
AnvaraCallback_CountResultValues(AnvaraHandle callback, int32 id)
{
   int32 count = 0;
   With(callback, [&](Locked &l) {
      if (l.cb->last != nullptr) {
         count = AnvaraPropertyListCount(&l.cb->last->list, id);
      }
      return (AnvaraError)ANVARA_OK;
   });
   return count;
}


AnvaraError
AnvaraCallback_GetResultStringAt(AnvaraHandle callback, int32 id, int32 index, char **value)
{
   if (value == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(callback, [&](Locked &l) {
      if (l.cb->last == nullptr) {
         return (AnvaraError)ANVARA_ERROR_BAD_VM_INDEX;
      }
      AnvaraPropertyEntry *e;
      AnvaraError err = AnvaraPropertyListFind(&l.cb->last->list, id,
                                               ANVARA_PROPTYPE_STRING, index, FALSE, &e);
      if (err == ANVARA_OK) {
         *value = AnvaraPropertyValueCopy(&e->value).u.s;
      }
      return err;
   });
}
