/* undopoint.cpp --
 *    The undo-point library's process-wide switches.
 */
#include "undopoint.h"
#include "undopointInt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> loadConfig{false};
char stopPoint[64];

} // namespace


void
Undopoint_SetLoadConfig(Bool load)
{
   loadConfig.store(load != FALSE);
}


Bool
Undopoint_GetLoadConfig(void)
{
   return loadConfig.load() ? TRUE : FALSE;
}


void
UndopointSetStopPoint(const char *name)
{
   // Emptying the buffer first turns strncat into a bounded copy of at most 63 characters plus the
   // terminator. A NULL name just disarms the stop point.
   stopPoint[0] = '\0';
   if (name != NULL) {
      strncat(stopPoint, name, sizeof stopPoint - 1);
   }
}


void
UndopointStopPoint(const char *name)
{
   if (stopPoint[0] != '\0' && strcmp(stopPoint, name) == 0) {
      // SIGKILL cannot be caught, so no cleanup runs.
      kill(getpid(), SIGKILL);
   }
}
