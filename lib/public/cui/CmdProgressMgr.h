/* CmdProgressMgr.h --
 *    A progress dialog per long-running command while it runs: the
 *    percentage, Cancel while the server allows it, and the dialog gone
 *    when the command ends. Several commands may be tracked at once.
 *    Main thread only.
 */
#ifndef CUI_CMDPROGRESSMGR_H
#define CUI_CMDPROGRESSMGR_H

#include <list>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/Dlg.h"
#include "vmdbLayout/rpc.h"

namespace cui {

class CmdProgressMgr : public sigc::trackable {
public:
   explicit CmdProgressMgr(DlgMgr *dlgMgr) : dlgMgr_(dlgMgr) {}

   /* Dialogs of commands tracked from now on come from dlgMgr; those
    * open stay where they are. */
   void SetDlgMgr(DlgMgr *dlgMgr) { dlgMgr_ = dlgMgr; }
   /* Call after connecting the caller's own handlers, just before
    * Submit. */
   void Track(vmdbLayout::rpc::Cmd cmd, const std::string &text);

private:
   struct Entry : public sigc::trackable {
      Entry() : dlg(NULL) {}
      void OnDlgDestroyed();

      DlgProgress *dlg;   /* NULL once the dialog is gone */
      sigc::connection destroyedCnx;
   };
   typedef std::list<Entry> Entries;

   void OnProgress(vmdbLayout::rpc::Cmd cmd, int percent, Entries::iterator pos);
   void OnFinish(Entries::iterator pos);

   DlgMgr *dlgMgr_;
   Entries entries_;
};

} // namespace cui

#endif
