/* vmdbPollGtk.cpp --
 *    The process's VmdbPoll on the GTK main loop: every watch is a GTK
 *    input source. It has no timers, lives for the whole process and is
 *    used on the main thread only.
 */
#include <stdlib.h>

#include <gtk/gtk.h>

#include "vmdbError.h"
#include "vmdbPoll.h"

namespace {

/* One per AddInput, at the front of the object's watch list. */
struct Watch {
   VmdbPollLink link;      /* first: the list links watches by it */
   uint32 condition;
   VmdbPollFn fn;
   void *data;
   guint tag;
};

VmdbPoll gPoll;
bool gReady;

VmdbPoll *
AddRef(VmdbPoll *poll)
{
   poll->refCount++;
   return poll;
}

void
Release(VmdbPoll *poll)
{
   poll->refCount--;
}

/* GTK's source and condition are not needed: the watch says it all. */
void
Dispatch(gpointer data, gint, GdkInputCondition)
{
   Watch *w = static_cast<Watch *>(data);
   /* The function may remove this very watch. */
   w->fn(w->data);
}

int
VmdbPollGtk_AddInput(VmdbPoll *poll, uint32 condition, VmdbPollFn fn, void *data, int fd)
{
   Watch *w = static_cast<Watch *>(calloc(1, sizeof *w));
   if (w == NULL) {
      return VMDB_E_NOMEM;
   }
   w->condition = condition;
   w->fn = fn;
   w->data = data;
   w->tag = gtk_input_add_full(fd, (GdkInputCondition)condition, Dispatch,
                               NULL, w, NULL);
   w->link.next = poll->watches.next;
   poll->watches.next = &w->link;
   return 0;
}

void
VmdbPollGtk_RemoveInput(VmdbPoll *poll, uint32 condition, VmdbPollFn fn, void *data)
{
   for (VmdbPollLink *prev = &poll->watches; prev->next != &poll->watches;
        prev = prev->next) {
      Watch *w = reinterpret_cast<Watch *>(prev->next);
      if (w->condition == condition && w->fn == fn && w->data == data) {
         prev->next = w->link.next;
         gtk_input_remove(w->tag);
         free(w);
         return;
      }
   }
}

} // namespace


/*
 * VmdbPollGtk_Get --
 *    A second call returns the object as it is: setting it up again would
 *    lose the watches and references it holds.
 */
VmdbPoll *
VmdbPollGtk_Get(void)
{
   if (!gReady) {
      gPoll.AddRef = AddRef;
      gPoll.Release = Release;
      gPoll.AddInput = VmdbPollGtk_AddInput;
      gPoll.RemoveInput = VmdbPollGtk_RemoveInput;
      gPoll.AddTimer = NULL;
      gPoll.RemoveTimer = NULL;
      gPoll.refCount = 1;
      gPoll.watches.next = &gPoll.watches;
      gReady = true;
   }
   return &gPoll;
}
