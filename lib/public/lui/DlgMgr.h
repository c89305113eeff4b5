/* DlgMgr.h --
 *    The GTK dialog factory: every operation makes a separate dialog of
 *    its kind, adopts it (transient for the manager's parent widget,
 *    centred on it) and returns its model part. Destroying the manager
 *    deletes every dialog it still keeps.
 */
#ifndef LUI_DLGMGR_H
#define LUI_DLGMGR_H

#include <list>
#include <string>

#include <gtkmm/widget.h>

#include "cui/Dlg.h"
#include "cui/cui.h"
#include "lui/ManageableDlg.h"

namespace lui {

/* fmt with one "%s" for reason: where the format ends the sentence
 * right after it, the reason's own full stop is left out, so that the
 * message has one. */
std::string FormatReason(const std::string &fmt, const std::string &reason);


class DlgMgr : public cui::DlgMgr {
public:
   DlgMgr() : tracking_(false), visible_(0) {}
   ~DlgMgr() override;

   cui::DlgInfo *CreateInfoDlg(const std::string &text,
                               const std::string &title) override;
   cui::DlgWarning *CreateWarningDlg(const std::string &text,
                                     const std::string &title) override;
   /* The title is not shown. */
   cui::DlgError *CreateErrorDlg(const std::string &text,
                                 const std::string &title) override;
   cui::DlgHint *CreateHintDlg(const std::string &text,
                               const std::string &title) override;
   cui::DlgQuestion *CreateQuestionDlg(const std::string &text,
                                       const std::vector<std::string> &choices,
                                       int32 cancelIndex, int32 defaultIndex,
                                       const std::string &title) override;
   cui::DlgSQuestion *CreateSQuestionDlg(const std::string &text,
                                         const std::vector<std::string> &choices,
                                         int32 cancelIndex, int32 defaultIndex,
                                         const std::string &title) override;
   /* OK answers through the model; Cancel deletes the dialog unanswered. */
   cui::DlgPassword *CreatePasswordDlg(const std::string &text) override;
   cui::DlgProgress *CreateProgressDlg(const std::string &text) override;
   cui::DlgTip *CreateTipDlg(const std::string &text,
                             const std::vector<std::string> &choices,
                             int32 cancelIndex, int32 defaultIndex,
                             const std::string &title) override;
   /* An open chooser; the proposed file name is not used. */
   cui::DlgFileBrowser *CreateFileBrowserDlg(const std::string &title,
                                             const std::string &folder,
                                             const std::string &fileName,
                                             const std::vector<cui::FileFilter> &filters,
                                             int32 selectedFilter) override;

   /* Told +1 when a dialog is adopted, -1 when a kept one goes. */
   virtual void OnDlgCountChanged(int32 delta);
   /* The widget dialogs are transient for. */
   virtual Gtk::Widget *GetParentWidget() = 0;

   /* Adopts dlg: transient for the parent's window and centred on it,
    * shown at once when the manager is visible, forgotten when it is
    * destroyed. */
   void Manage(ManageableDlg *dlg);
   /* From now on the manager is visible while its parent widget is:
    * every kept dialog is shown and hidden with it. */
   void TrackVisibility();
   unsigned GetDlgCount() const { return (unsigned)dlgs_.size(); }
   /* Brings a kept dialog's window to the front. */
   void Present(ManageableDlg *dlg);
   /* An error handler that, unless the failure was a cancellation, opens
    * an error dialog with format (one %s) filled with the error's text
    * (FormatReason). */
   cui::AbortSlot MakeErrorReporter(const std::string &format);

private:
   DlgMgr(const DlgMgr &) = delete;
   DlgMgr &operator=(const DlgMgr &) = delete;

   bool IsVisible() const { return !tracking_ || visible_ >= 1; }
   void OnDlgDestroyed(ManageableDlg *dlg);
   void OnParentShown(int32 delta);
   void ReportError(bool cancelled, const cui::Error &error,
                    const std::string &format);

   std::list<ManageableDlg *> dlgs_;
   bool tracking_;
   int32 visible_;
   std::list<sigc::connection> connections_;
};

} // namespace lui

#endif
