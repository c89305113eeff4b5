/* CmdProgressMgr.cpp --
 *    The command progress tracker.
 */
#include "cui/CmdProgressMgr.h"

namespace cui {

namespace {

/* Bound to the command, not to the tracker: a dialog that outlives its
 * tracker still cancels. The dialog stays insensitive while the command
 * winds down. */
int
CancelCmd(vmdbLayout::rpc::Cmd cmd)
{
   cmd->Cancel();
   return 1;
}

} // namespace


void
CmdProgressMgr::Entry::OnDlgDestroyed()
{
   dlg = NULL;
   destroyedCnx.disconnect();
}


void
CmdProgressMgr::Track(vmdbLayout::rpc::Cmd cmd, const std::string &text)
{
   DlgProgress *dlg = dlgMgr_->CreateProgressDlg(text);
   Entries::iterator pos = entries_.emplace(entries_.end());
   pos->dlg = dlg;
   pos->destroyedCnx =
      dlg->destroyed.connect(sigc::mem_fun(*pos, &Entry::OnDlgDestroyed));
   dlg->SetCancelEnabled(false);
   dlg->response.connect(sigc::bind(sigc::ptr_fun(&CancelCmd), cmd));
   cmd->progress.connect(sigc::bind(sigc::mem_fun(*this, &CmdProgressMgr::OnProgress), pos));
   cmd->done.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, &CmdProgressMgr::OnFinish), pos)));
   cmd->error.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, &CmdProgressMgr::OnFinish), pos)));
}


void
CmdProgressMgr::OnProgress(vmdbLayout::rpc::Cmd cmd, int percent,
                           Entries::iterator pos)
{
   if (pos->dlg == NULL) {
      return;
   }
   /* -1: the server has not said how far it is. */
   if (percent >= 0) {
      pos->dlg->SetPercent((unsigned)percent);
   }
   pos->dlg->SetCancelEnabled(cmd->AllowCancel());
}


void
CmdProgressMgr::OnFinish(Entries::iterator pos)
{
   if (pos->dlg != NULL) {
      delete pos->dlg;   /* its destroyed handler clears the entry */
   }
   entries_.erase(pos);
}

} // namespace cui
