/* anvaraVMStandIns.cpp --
 *    What the VM handles call of code that is not here yet: the
 *    background connection and the probe for a running VM process, the
 *    execution-state and message watches, and
 *    the deletion of a VM's own files. Each gives the fallback its caller
 *    is written for; the code that provides the real one replaces it.
 */
#include "anvaraVMInt.h"

AnvaraError
AnvaraVMStartConnect(AnvaraVMRecord *, Bool)
{
   /* Cannot start: the open finishes at once. */
   return ANVARA_FAIL;
}


Bool
AnvaraVMDiscovery_IsRunning(const char *)
{
   return FALSE;
}


void
AnvaraVMOnExecState(AnvaraVMRecord *, VmdbUpdate *)
{
}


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
