/* Dlg.cpp --
 *    The dialog base: its response code and its single destroyed signal.
 */
#include "cui/Dlg.h"

namespace cui {

Dlg::~Dlg()
{
   EmitDestroyed();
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
