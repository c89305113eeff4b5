/* vmEditableVMDB.h --
 *    cui::VMEditableVMDB: the editable configuration of one virtual
 *    machine of the VM database. It owns a context of its own, placed on
 *    the given path, and knows the machine whose configuration tree its
 *    devices load from (the controllers list the machine's devices
 *    through it). Main thread only.
 */
#ifndef CUI_VM_EDITABLE_VMDB_H
#define CUI_VM_EDITABLE_VMDB_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/vmEditable.h"
#include "vmdbLayout/Context.h"

namespace cui {

class Host;
class VM;

class VMEditableVMDB : public VMEditable {
public:
   /* host and vm are not owned. A context path that is not empty becomes
    * the current path of the configuration's new context; cfgTreePath is
    * the configuration tree relative to it (for example "val/"). */
   VMEditableVMDB(Host *host, VM *vm, const std::string &contextPath,
                  const std::string &cfgTreePath);
   ~VMEditableVMDB() override;

   VM *GetVM() const { return vm_; }
   const vmdb::RefPtr<vmdb::Context> &GetContext() const { return ctx_; }
   const std::string &GetContextPath() const { return contextPath_; }
   const std::string &GetCfgTreePath() const { return cfgTreePath_; }

private:
   void OnGuestOSChanged() { guestChanged_ = true; }

   vmdb::RefPtr<vmdb::Context> ctx_;
   VM *vm_;
   std::string contextPath_;
   std::string cfgTreePath_;
   /* Decides whether the guest OS is written. */
   bool guestChanged_ = false;
   sigc::connection powerStateConnection_;
};

} // namespace cui

#endif
