/* pollGtk.cpp --
 *    The poll interface on the GTK main loop: every registration becomes a
 *    GLib timeout (timers, main-loop callbacks) or an input watch
 *    (descriptors) on the default main context.
 */
#include <stdlib.h>

#include <glib.h>

#include "commonState.h"
#include "hostinfo.h"
#include "pollGtk.h"
#include "pollGtkInt.h"
#include "pollInt.h"
#include "syncRecMutex.h"
#include "vm_assert.h"

namespace {

struct PollEntry {
   PollEntry *next;
   PollEntry *prev;
   int32 generation;
   PollFlags flags;
   PollerFunction f;
   void *clientData;
   uint64 dueTime;
   PollClassSet classSet;
   PollEventType type;
   int32 info;
   uint32 condition;
   guint source;
};

struct PollState {
   PollStateHeader header;  /* the GTK table */
   SyncRecMutex lock;
   Bool lockReady;
   PollEntry *head;        /* newest first */
};

PollState *
GetState(void)
{
   return (PollState *)CommonState_GetSlot(COMMONSTATE_POLL);
}

void
Lock(PollState *state)
{
   if (state->lockReady) {
      SyncRecMutex_Lock(&state->lock);
   }
}

void
Unlock(PollState *state)
{
   if (state->lockReady) {
      SyncRecMutex_Unlock(&state->lock);
   }
}

void
Unlink(PollState *state, PollEntry *e)
{
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      state->head = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   }
}

/*
 * FindCurrent --
 *    The registration carried by the GLib source now being dispatched, or
 *    NULL when it was removed meanwhile (by another thread, say). Looking
 *    it up by source id never touches a freed record. Lock held.
 */
PollEntry *
FindCurrent(PollState *state)
{
   GSource *src = g_main_current_source();
   guint id;

   if (src == NULL) {
      return NULL;
   }
   id = g_source_get_id(src);
   for (PollEntry *e = state->head; e != NULL; e = e->next) {
      if (e->source == id) {
         return e;
      }
   }
   return NULL;
}

/*
 * TimerFire --
 *    GLib timeout callback of timers and main-loop registrations. A
 *    periodic one stays and its timeout repeats; a one-shot one is gone
 *    before its function runs, so the function may register it anew.
 */
gboolean
TimerFire(gpointer)
{
   PollState *state = GetState();
   PollerFunction f;
   void *clientData;
   gboolean keep;

   Lock(state);
   PollEntry *e = FindCurrent(state);
   if (e == NULL) {
      Unlock(state);
      return FALSE;
   }
   f = e->f;
   clientData = e->clientData;
   keep = (e->flags & POLL_FLAG_PERIODIC) != 0;
   if (!keep) {
      Unlink(state, e);
      free(e);
   }
   Unlock(state);

   f(clientData);
   return keep;
}

/*
 * DeviceFire --
 *    GLib input callback. A one-shot watch is taken away (returning FALSE
 *    drops its GLib source) before the function runs.
 */
gboolean
DeviceFire(GIOChannel *, GIOCondition, gpointer)
{
   PollState *state = GetState();
   PollerFunction f;
   void *clientData;
   gboolean keep;

   Lock(state);
   PollEntry *e = FindCurrent(state);
   if (e == NULL) {
      Unlock(state);
      return FALSE;
   }
   f = e->f;
   clientData = e->clientData;
   keep = (e->flags & POLL_FLAG_PERIODIC) != 0;
   if (!keep) {
      Unlink(state, e);
      free(e);
   }
   Unlock(state);

   f(clientData);
   return keep;
}


int PollGtkAddCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                       void *clientData, PollEventType type, int32 info);
Bool PollGtkRemoveCallback(PollClassSet classSet, PollFlags flags,
                           PollerFunction f, void *clientData);
void PollGtkLoop(Bool loop, Bool *exit, PollClassSet classSet, int32 timeoutUs);
void PollGtkPass(PollClassSet classSet, int32 timeoutUs);

const PollImpl pollGtkImpl = {
   PollGtkAddCallback,
   PollGtkRemoveCallback,
   PollGtkLoop,
   PollGtkPass,
};

} // namespace


void
Poll_InitGtk(void)
{
   PollState *state;

   ASSERT(CommonState_Get() != NULL);
   if (GetState() != NULL) {
      /* Already set up: a second state would orphan live registrations. */
      return;
   }
   state = (PollState *)calloc(1, sizeof *state);
   if (state == NULL) {
      PANIC_MEM_FAILURE();
   }
   state->header.impl = &pollGtkImpl;
   state->lockReady = SyncRecMutex_Init(&state->lock, NULL);
   CommonState_SetSlot(COMMONSTATE_POLL, state);

   Lock(state);
   while (state->head != NULL) {
      PollEntry *e = state->head;
      Unlink(state, e);
      free(e);
   }
   Unlock(state);
}


void
Poll_Exit(void)
{
   PollState *state = CommonState_Get() != NULL ? GetState() : NULL;
   if (state == NULL) {
      return;
   }
   Lock(state);
   while (state->head != NULL) {
      PollEntry *e = state->head;
      Unlink(state, e);
      if (e->source != 0) {
         g_source_remove(e->source);
      }
      free(e);
   }
   Unlock(state);
   CommonState_SetSlot(COMMONSTATE_POLL, NULL);
   if (state->lockReady) {
      SyncRecMutex_Destroy(&state->lock);
   }
   free(state);
}


namespace {

int
PollGtkAddCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                   void *clientData, PollEventType type, int32 info)
{
   PollState *state = GetState();
   PollEntry *e;

   ASSERT_BUG(5315, state != NULL);
   Lock(state);

   e = (PollEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   e->generation = 1;
   e->next = state->head;
   if (state->head != NULL) {
      state->head->prev = e;
   }
   state->head = e;
   e->flags = flags;
   e->f = f;
   e->clientData = clientData;
   e->classSet = classSet;
   e->type = type;

   switch (type) {
   case POLL_REALTIME:
      ASSERT_BUG(2430, info >= 0);
      e->info = (flags & POLL_FLAG_PERIODIC) ? info : 0;
      e->dueTime = Hostinfo_GetMonotonicTimeUS() + (uint64)info;
      ASSERT_BUG(1319, (int64)e->dueTime > 0);
      e->source = g_timeout_add_full(G_PRIORITY_DEFAULT, PollGtkIntervalMs(info),
                                     TimerFire, e, NULL);
      break;
   case POLL_DEVICE: {
      GIOChannel *channel;

      e->info = info;
      e->condition = PollGtkInputCondition(flags);
      channel = g_io_channel_unix_new(info);
      e->source = g_io_add_watch_full(channel, G_PRIORITY_DEFAULT,
                                      PollGtkIOCondition(e->condition),
                                      DeviceFire, e, NULL);
      g_io_channel_unref(channel);   /* the watch holds its own reference */
      break;
   }
   case POLL_MAIN_LOOP:
      e->info = 0;
      e->source = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, TimerFire, e, NULL);
      break;
   default:
      NOT_IMPLEMENTED();
   }

   Unlock(state);
   return 0;
}


Bool
PollGtkRemoveCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                      void *clientData)
{
   PollState *state = GetState();

   ASSERT_BUG(5315, state != NULL);
   Lock(state);
   for (PollEntry *e = state->head; e != NULL; e = e->next) {
      if (e->classSet != classSet || e->flags != flags || e->f != f ||
          e->clientData != clientData) {
         continue;
      }
      switch (e->type) {
      case POLL_REALTIME:
      case POLL_MAIN_LOOP:
      case POLL_DEVICE:
         g_source_remove(e->source);
         break;
      default:
         NOT_IMPLEMENTED();
      }
      Unlink(state, e);
      free(e);
      Unlock(state);
      return TRUE;
   }
   Unlock(state);
   return FALSE;
}


/* The GTK main loop has no blocking loop of its own. */
void
PollGtkLoop(Bool, Bool *, PollClassSet, int32)
{
   NOT_IMPLEMENTED();
}


gboolean
PassLimitReached(gpointer)
{
   return G_SOURCE_REMOVE;
}


/*
 * PollGtkPass --
 *    One iteration of the default GLib context, woken by a timeout source
 *    at the limit. When another thread owns the context (it runs the
 *    main loop, and with it our registrations) this thread only waits a
 *    little, never past the limit.
 */
void
PollGtkPass(PollClassSet, int32 timeoutUs)
{
   GMainContext *ctx = g_main_context_default();

   if (!g_main_context_acquire(ctx)) {
      int32 nap = 10000;
      if (timeoutUs >= 0 && timeoutUs < nap) {
         nap = timeoutUs;
      }
      g_usleep(nap);
      return;
   }
   if (timeoutUs == 0) {
      g_main_context_iteration(ctx, FALSE);
   } else {
      GSource *limit = NULL;
      if (timeoutUs > 0) {
         limit = g_timeout_source_new((guint)((timeoutUs + 999) / 1000));
         g_source_set_callback(limit, PassLimitReached, NULL, NULL);
         g_source_attach(limit, ctx);
      }
      g_main_context_iteration(ctx, TRUE);
      if (limit != NULL) {
         g_source_destroy(limit);
         g_source_unref(limit);
      }
   }
   g_main_context_release(ctx);
}

} // namespace
