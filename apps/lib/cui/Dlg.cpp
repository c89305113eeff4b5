/* Dlg.cpp --
 *    The dialog base: its response code and its single destroyed signal.
 */
#include "cui/Dlg.h"

namespace cui {

Dlg::~Dlg()
{
   EmitDestroyed();
   /* A response handler may delete its own dialog: disconnected now,
    * the slots are released once that emission is over. */
   response.clear();
}


void
Dlg::EmitDestroyed()
{
   destroyed.emit();
   destroyed.clear();
}


int
Dlg::Respond()
{
   if (response.empty()) {
      return 2;
   }
   return response.emit();
}

} // namespace cui
