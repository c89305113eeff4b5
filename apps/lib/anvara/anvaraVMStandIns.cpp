/* anvaraVMStandIns.cpp --
 *    What the VM handles call of code that is not here yet: the message
 *    watches. Each gives the fallback its caller is written for; the code
 *    that provides the real one replaces it. The deletion of a current
 *    VM's own files goes to the snapshot library.
 */
#include <stdlib.h>

#include "anvaraVMInt.h"
#include "snapshot.h"

void
AnvaraVMOnMessagePosted(AnvaraVMRecord *, VmdbUpdate *)
{
}


void
AnvaraVMOnMessagesChanged(AnvaraVMRecord *, VmdbUpdate *)
{
}


int
AnvaraVMDeleteSnapshotFiles(const char *configPath)
{
   char *parent = nullptr;
   SnapshotError err = Snapshot_DeleteVM(configPath, &parent);
   free(parent);
   return (int)err.type;
}
