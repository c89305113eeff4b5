/* vmdbLoopUtil.h --
 *    Turning the default GLib main context in tests.
 */
#ifndef VMDB_LOOP_UTIL_H
#define VMDB_LOOP_UTIL_H

#include <glib.h>

/* Runs the default main context until done() holds; a guard source ends
 * a loop that would otherwise never finish (20 s). FALSE on the guard. */
template <class F>
bool
VmdbTestLoopUntil(F done)
{
   bool expired = false;
   guint guard = g_timeout_add_seconds(
      20,
      [](gpointer p) -> gboolean {
         *static_cast<bool *>(p) = true;
         return FALSE;
      },
      &expired);
   while (!done() && !expired) {
      g_main_context_iteration(NULL, TRUE);
   }
   if (!expired) {
      g_source_remove(guard);
   }
   return !expired;
}

#endif
