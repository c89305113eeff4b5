/* MsgMgr.h --
 *    Watches one message node of a virtual machine and shows every event
 *    posted there through the message models; it keeps nothing per event.
 */
#ifndef CUI_MSGMGR_H
#define CUI_MSGMGR_H

#include <string>

#include "cui/Dlg.h"
#include "vmdbLayout/Context.h"

namespace cui {

class MsgMgr {
public:
   /* msgPath: the absolute message node path ("/vm/#1/msg/"). */
   MsgMgr(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &msgPath,
          DlgMgr *dlgMgr);

   /* Watches the events and shows those already there, in path order. */
   void Start();
   void SetDlgMgr(DlgMgr *dlgMgr) { dlgMgr_ = dlgMgr; }
   /* eventPath: the absolute path of an event element. */
   void OnEvent(const std::string &eventPath);
   /* "/vm/#5/" of "/vm/#5/msg/event/#2/"; "" outside /vm/. */
   static std::string GetVMPath(const std::string &eventPath);

private:
   void OnTypeChanged(VmdbChange *changes);

   vmdb::RefPtr<vmdb::Context> ctx_;
   DlgMgr *dlgMgr_;
};

} // namespace cui

#endif
