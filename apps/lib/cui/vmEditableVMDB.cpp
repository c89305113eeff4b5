/* vmEditableVMDB.cpp --
 *    The editable configuration of a machine of the VM database: its own
 *    context on the machine's configuration state and the machine its
 *    devices come from.
 */
#include "cui/vmEditableVMDB.h"

#include "cui/cui.h"

namespace cui {

VMEditableVMDB::VMEditableVMDB(Host *host, VM *vm, const std::string &contextPath,
                               const std::string &cfgTreePath)
   : VMEditable(host),
     ctx_(NewContext()),
     vm_(vm),
     contextPath_(contextPath),
     cfgTreePath_(cfgTreePath)
{
   if (!contextPath_.empty()) {
      ctx_->SetCurrentPath(contextPath_);
   }
   guestOSChanged.connect(sigc::mem_fun(*this, &VMEditableVMDB::OnGuestOSChanged));
}

VMEditableVMDB::~VMEditableVMDB()
{
   powerStateConnection_.disconnect();
   ctx_ = vmdb::RefPtr<vmdb::Context>();
}

} // namespace cui
