/* vmhsStartSteps.cpp --
 *    Steps of the host services' start-up whose libraries are not part of
 *    this build yet: the host device lists (but for the virtual networks)
 *    and their hot-plug watch. Each does nothing and succeeds until its
 *    library takes its place here.
 */
#include "vmhsHostInfo.h"
#include "vmhsInt.h"


/* For now only the virtual networks and adapters of the device lists. */
int
VmhsHostDev_Populate(VMHostServices *hs)
{
   return VmhsHostDevPopulateKetlanState(hs->ctx, hs->hostPath);
}


int
VmhsHostDevRegisterHotPlug(VMHostServices *hs)
{
   (void)hs;
   return 0;
}
