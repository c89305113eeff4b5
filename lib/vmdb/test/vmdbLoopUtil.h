/* vmdbLoopUtil.h --
 *    Turning the default GLib main context in tests: a WAIT_FN that turns
 *    it once and a loop until a condition holds.
 */
#ifndef VMDB_LOOP_UTIL_H
#define VMDB_LOOP_UTIL_H

#include <stdint.h>

#include <glib.h>

/* A WAIT_FN: one turn of the loop, charged to the time-out. */
static inline void
VmdbTestLoopWait(int32_t *timeout)
{
   gint64 t0 = g_get_monotonic_time();
   g_main_context_iteration(NULL, TRUE);
   gint64 ms = (g_get_monotonic_time() - t0 + 999) / 1000;
   *timeout = *timeout > ms ? *timeout - (int32_t)ms : 0;
}

/* Runs the default main context until done() holds; a guard source ends
 * a loop that would otherwise never finish (60 s). FALSE on the guard. */
template <class F>
bool
VmdbTestLoopUntil(F done)
{
   bool expired = false;
   guint guard = g_timeout_add_seconds(
      60,
      [](gpointer p) -> gboolean {
         *static_cast<bool *>(p) = true;
         return FALSE;
      },
      &expired);
   /* A tick turns the loop even when nothing of ours is ready, so a
    * condition that another process fulfils (a line on a pipe, a file)
    * is seen soon after, not at the guard. */
   guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return TRUE; },
                              NULL);
   while (!done() && !expired) {
      g_main_context_iteration(NULL, TRUE);
   }
   g_source_remove(tick);
   if (!expired) {
      g_source_remove(guard);
   }
   return !expired;
}

#endif
