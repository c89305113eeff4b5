/* vmDelete.cpp --
 *    Deleting the VM: the host asks, refuses while the VM runs, sends the
 *    delete command and releases this model through the VM inventory.
 */
#include "cui/vm.h"

#include "cui/host.h"

namespace cui {

void
VM::Delete(const AbortSlot &onAbort)
{
   host_->DeleteVM(GetCfgPath(), dlgMgr_, onAbort, DoneSlot(), Host::CloseVMSlot());
}

} // namespace cui
