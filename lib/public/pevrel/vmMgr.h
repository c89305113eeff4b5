/* vmMgr.h --
 *    pevrel::VMMgr: the program's inventory of open virtual machines. Its
 *    factory makes the application's VM object, and its checked open
 *    refuses the configurations this program does not run. Main thread
 *    only.
 */
#ifndef PEVREL_VMMGR_H
#define PEVREL_VMMGR_H

#include <string>

#include "cui/vmMgr.h"

namespace pevrel {

class VM;

/* The oldest configuration version the program opens. */
const int kMinCfgVersion = 7;

class VMMgr : public cui::VMMgr {
public:
   /* The placeholder until the VM client and the main window exist. */
   VMMgr() {}
   VMMgr(VMClient *client, cui::DlgMgr *dlgMgr) : cui::VMMgr(client, dlgMgr) {}

   /* A pevrel::VM on the manager's context, client and dialogs. */
   cui::VM *CreateVM(const std::string &vmPath, cui::Host *host) override;

   /* Opens cfgPath (cui::VMMgr::OpenVM) and checks it: a configuration
    * without a version, one older than kMinCfgVersion and a member of a
    * team are released again and refused. Throws cui::Error with the
    * reason; nothing stays open then. */
   VM *OpenVM(const std::string &cfgPath, int flags = 0, bool *created = NULL);
};

/* text as a widget may show it: bytes that are no UTF-8 are replaced. */
std::string ShowableText(const std::string &text);

} // namespace pevrel

#endif
