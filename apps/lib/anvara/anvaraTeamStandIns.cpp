/* anvaraTeamStandIns.cpp --
 *    What teams call of their power operations, which are not here yet:
 *    the LAN settings pushed after a commit complete at once, and the
 *    power state is the members' state bits alone. The power code
 *    replaces both.
 */
#include "anvaraCallback.h"
#include "anvaraTeamInt.h"
#include "anvaraVM.h"

AnvaraError
AnvaraVMTeamSendNetworkToRunning(AnvaraHandleRecord *, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraCallback_BeginGroup(callback);
   return AnvaraCallback_EndGroup(callback);
}


int32
AnvaraVMTeamPowerState(AnvaraHandleRecord *rec)
{
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   int32 state = 0;
   for (int32 i = 0; team != nullptr && i < team->memberCount; i++) {
      int32 flags = 0;
      if (team->members[i]->vm != 0 &&
          AnvaraHandle_GetProperties(team->members[i]->vm, ANVARA_PROP_VM_STATE, &flags, 0) ==
             ANVARA_OK) {
         state |= flags;
      }
   }
   return state;
}
