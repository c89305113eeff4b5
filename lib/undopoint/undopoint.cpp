/* undopoint.cpp --
 *    The undo-point library's process-wide switches.
 */
#include "undopoint.h"

#include <atomic>

namespace {

std::atomic<bool> loadConfig{false};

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
