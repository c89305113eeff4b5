/* vmBusy.cpp --
 *    Following the VM once the main window takes it: its messages, and
 *    the busy status shown as a progress dialog whose Cancel is tied, by
 *    a transaction that read status/, to the operation the user saw.
 */
#include "cui/vm.h"

#include "cui/Guarded.h"
#include "log.h"
#include "vmPrivate.h"

namespace cui {

void
VM::StartMonitoring()
{
   msgMgr_.Start();
   mksMsgMgr_.Start();
   Watch("status/", true, sigc::mem_fun(*this, &VM::OnStatusChanged), "cui::VM::OnStatusChanged");
}


void
VM::SetDlgMgr(DlgMgr *dlgMgr)
{
   dlgMgr_ = dlgMgr;
   msgMgr_.SetDlgMgr(dlgMgr);
   mksMsgMgr_.SetDlgMgr(dlgMgr);
   cmdProgressMgr_.SetDlgMgr(dlgMgr);
}


void
VM::OnStatusChanged()
{
   try {
      if (IsBusy(BUSY_STATUS)) {
         if (busyDlg_ == NULL) {
            std::string text = ctx_["status/busy/text/"];
            busyDlg_ = dlgMgr_->CreateProgressDlg(text);
            busyDlg_->destroyed.connect(sigc::mem_fun(*this, &VM::OnBusyDlgDestroyed));
            busyDlg_->response.connect(sigc::mem_fun(*this, &VM::OnBusyDlgResponse));
            statusCtx_->BeginTransaction();
            busyStarted.emit();
         } else {
            busyDlg_->SetText(ctx_["status/busy/text/"]);
         }
         /* A fresh transaction that has read status/: a Cancel commits
          * only while status/ is still what the dialog shows. */
         statusCtx_->EndTransaction(false);
         statusCtx_->BeginTransaction();
         static_cast<std::string>(statusCtx_["status/"]);
         busyDlg_->SetCancelEnabled(ctx_["status/busy/allowCancel/"]);
         busyDlg_->SetPercent(ctx_["status/busy/progress/"]);
      } else if (busyDlg_ != NULL) {
         delete busyDlg_;
      }
   } catch (const std::exception &e) {
      Log("VM::OnStatusChanged: error updating status: %s.\n", e.what());
   }
}


void
VM::OnBusyDlgDestroyed()
{
   busyDlg_ = NULL;
   statusCtx_->EndTransaction(false);
}


int
VM::OnBusyDlgResponse()
{
   statusCtx_["status/busy/cancel/"] = Value(true);
   statusCtx_->EndTransaction(true, sigc::mem_fun(*this, &VM::OnBusyCancelError));
   return 1;
}


void
VM::OnBusyCancelError(const vmdb::Error &error)
{
   if (error.GetCode() == VMDB_E_STALE) {
      dlgMgr_->CreateWarningDlg(
         Localize("@&!*@*@(msg.cui.VM.ProgressReplied.notCancelled)"
                  "The operation completed before you cancelled it."),
         "");
   } else {
      dlgMgr_->CreateErrorDlg(
         Format(Localize("@&!*@*@(msg.cui.ProgressReplied.failed)"
                         "Failed to reply to the progress dialog: %s").c_str(),
                error.what()),
         "");
   }
}

} // namespace cui
