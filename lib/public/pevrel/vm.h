/* vm.h --
 *    pevrel::VM: the application's object for the open virtual machine,
 *    on its GTK side. It owns the background-job indicator the main
 *    window packs into its status bar.
 */
#ifndef PEVREL_VM_H
#define PEVREL_VM_H

#include <string>

#include "lui/VM.h"
#include "lui/VMBackgroundJobMgr.h"

namespace pevrel {

class VM : public lui::VM {
public:
   /* What the VM manager's factory hands over (see lui::VM, which may
    * throw). */
   VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
      cui::DlgMgr *dlgMgr, cui::Host *host);
   /* Emits closing before its members go. */
   ~VM() override;

   /* The VM's background jobs, shown in the window's status bar. */
   lui::VMBackgroundJobMgr jobIndicator;
};

} // namespace pevrel

#endif
