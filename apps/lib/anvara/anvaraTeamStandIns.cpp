/* anvaraTeamStandIns.cpp --
 *    What teams call of code that is not here yet: the message to a
 *    running VM that carries the LAN settings. Until VM messages exist
 *    the send completes at once with success; the message code replaces
 *    it.
 */
#include "anvaraCallback.h"
#include "anvaraTeamInt.h"

AnvaraError
AnvaraVMTeamSendLanMessage(AnvaraHandle vm, uint32, const std::string &, AnvaraHandle callback)
{
   return AnvaraCallback_Signal(callback, vm, ANVARA_OK);
}
