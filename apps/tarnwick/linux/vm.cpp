/* vm.cpp --
 *    The application's VM object.
 */
#include "pevrel/vm.h"

namespace pevrel {

VM::VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
       cui::DlgMgr *dlgMgr, cui::Host *host)
   : lui::VM(ctx, client, vmPath, dlgMgr, host),
     jobIndicator(this)
{
}


VM::~VM()
{
   /* Whoever shows the indicator lets go of it while it still exists. */
   closing.emit();
   closing.clear();
}

} // namespace pevrel
