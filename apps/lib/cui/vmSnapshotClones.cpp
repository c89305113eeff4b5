/* vmSnapshotClones.cpp --
 *    Whether any snapshot of the VM has linked clones: deleting or
 *    reverting it would leave them without their base.
 */
#include "cui/snapshotTree.h"
#include "cui/vm.h"

namespace cui {

bool
VM::HasSnapshotClones()
{
   if (snapshotTree_ == NULL) {
      return false;
   }
   for (SnapshotTree::FlatIterator it = snapshotTree_->GetFlat(); it.IsValid(); ++it) {
      if ((*it)->HasClones()) {
         return true;
      }
   }
   return false;
}

} // namespace cui
