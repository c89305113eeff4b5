/* anvaraVMStandIns.cpp --
 *    What the VM handles call of code that is not here yet: the message
 *    watches and the deletion of a VM's files through the snapshot
 *    library. Each gives the fallback its caller is written for; the code
 *    that provides the real one replaces it.
 */
#include "anvaraVMInt.h"

void
AnvaraVMOnMessagePosted(AnvaraVMRecord *, VmdbUpdate *)
{
}


void
AnvaraVMOnMessagesChanged(AnvaraVMRecord *, VmdbUpdate *)
{
}


int
AnvaraVMDeleteSnapshotFiles(const char *)
{
   /* No VM deletion in the snapshot library yet. */
   return -1;
}
