/* webUpdate.cpp --
 *    The update check's dialogs: the progress of a check the user asked
 *    for, and what a check found.
 */
#include "lui/webUpdate.h"

#include <gtkmm/window.h>

#include "cui/prefs.h"
#include "log.h"
#include "lui/ManageableDlg.h"
#include "lui/help.h"

namespace lui {

namespace {

const char kProgressTitle[] = "Web Update Check";

/* The window dialogs of mgr are transient for, NULL without one. */
Gtk::Window *
WindowOf(DlgMgr *mgr)
{
   Gtk::Widget *parent = mgr != NULL ? mgr->GetParentWidget() : NULL;
   return parent != NULL ? dynamic_cast<Gtk::Window *>(parent->get_toplevel()) : NULL;
}

/* Answering the offer opens the download address. The dialog goes with
 * its manager, so the manager outlives this call. */
int
OnOfferAnswered(DlgMgr *mgr, std::string url)
{
   if (!url.empty()) {
      LaunchBrowser(WindowOf(mgr), url, false);
   }
   return 2;
}

} // namespace


WebUpdate *WebUpdate::sRunning = NULL;


WebUpdate::WebUpdate(DlgMgr *dlgMgr, int productCode, bool interactive)
   : cui::WebUpdate(productCode),
     dlgMgr_(dlgMgr),
     parent_(dlgMgr != NULL ? dlgMgr->GetParentWidget() : NULL),
     interactive_(interactive)
{
   /* The manager goes with its widget: no dialog is made after that. */
   if (parent_ != NULL) {
      parent_->add_destroy_notify_callback(this, &WebUpdate::OnParentGone);
   }
}


WebUpdate::~WebUpdate()
{
   CloseProgress();
   if (parent_ != NULL) {
      parent_->remove_destroy_notify_callback(this);
   }
   if (sRunning == this) {
      sRunning = NULL;
   }
}


void *
WebUpdate::OnParentGone(void *data)
{
   WebUpdate *self = static_cast<WebUpdate *>(data);
   self->parent_ = NULL;
   self->dlgMgr_ = NULL;
   self->progress_ = NULL;
   return NULL;
}


void
WebUpdate::Check(DlgMgr *dlgMgr, int productCode, bool interactive)
{
   if (sRunning != NULL) {
      ManageableDlg *shown = dynamic_cast<ManageableDlg *>(sRunning->progress_);
      if (shown != NULL && sRunning->dlgMgr_ != NULL) {
         sRunning->dlgMgr_->Present(shown);
      }
      return;
   }
   WebUpdate *check = new WebUpdate(dlgMgr, productCode, interactive);
   sRunning = check;
   if (interactive && dlgMgr != NULL) {
      check->progress_ = dlgMgr->CreateProgressDlg(kProgressTitle);
      check->progress_->destroyed.connect([check] { check->progress_ = NULL; });
      check->progress_->response.connect(sigc::mem_fun(*check, &WebUpdate::OnProgressResponse));
   }
   /* The user's own check runs whenever asked. The object may be gone
    * when this returns. */
   check->cui::WebUpdate::Check(interactive, sigc::mem_fun(*check, &WebUpdate::OnAbort),
                                sigc::mem_fun(*check, &WebUpdate::OnDone));
}


/* Cancel: the fetch cannot be stopped, but its outcome is not shown. */
int
WebUpdate::OnProgressResponse()
{
   cancelled_ = true;
   progress_ = NULL;
   return 2;
}


void
WebUpdate::CloseProgress()
{
   cui::DlgProgress *progress = progress_;
   progress_ = NULL;
   delete progress;
}


void
WebUpdate::OnAbort(bool cancelled, const cui::Error &error)
{
   CloseProgress();
   if (!interactive_ || cancelled_ || dlgMgr_ == NULL) {
      Log("Web update check: %s\n", error.what());
      return;
   }
   if (!cancelled) {
      dlgMgr_->CreateErrorDlg(error.what(), "");
   }
}


void
WebUpdate::OnDone(bool update, const std::string &, const std::string &message,
                  const std::string &url)
{
   CloseProgress();
   if (cancelled_ || dlgMgr_ == NULL) {
      return;
   }
   if (update) {
      std::string text = !message.empty()
                            ? message
                            : cui::Prefs::GetWebUpdateStatusText(cui::Prefs::CHECK_DONE_UPDATES);
      cui::DlgInfo *dlg = dlgMgr_->CreateInfoDlg(text, kProgressTitle);
      dlg->response.connect(sigc::bind(&OnOfferAnswered, dlgMgr_, url));
   } else if (interactive_) {
      dlgMgr_->CreateInfoDlg(cui::Prefs::GetWebUpdateStatusText(cui::Prefs::CHECK_DONE_NONE),
                             kProgressTitle);
   }
}

} // namespace lui
