/* anvaraVMStandIns.cpp --
 *    The deletion of a current VM's own files, which goes to the
 *    snapshot library.
 */
#include <stdlib.h>

#include "anvaraVMInt.h"
#include "snapshot.h"

int
AnvaraVMDeleteSnapshotFiles(const char *configPath)
{
   char *parent = nullptr;
   SnapshotError err = Snapshot_DeleteVM(configPath, &parent);
   free(parent);
   return (int)err.type;
}
