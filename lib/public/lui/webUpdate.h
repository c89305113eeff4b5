/* webUpdate.h --
 *    The update check as the user sees it. One check runs at a time.
 *    Started by the program (not interactive) it runs only when due and
 *    shows something only when an update is offered: an Info dialog with
 *    the service's message; answering it opens the download address in
 *    the browser (lui::LaunchBrowser). A check that fails or is not due
 *    leaves one log line. Asked for by the user (interactive) it runs
 *    at once behind the "Web Update Check" progress dialog and always
 *    answers with a dialog.
 */
#ifndef LUI_WEBUPDATE_H
#define LUI_WEBUPDATE_H

#include <string>

#include "cui/webUpdate.h"
#include "lui/DlgMgr.h"

namespace lui {

class WebUpdate : public cui::WebUpdate {
public:
   /* Starts a check whose dialogs dlgMgr makes (none without one, and
    * none once its widget is gone); while one runs, a second call only
    * brings its progress dialog to the front. */
   static void Check(DlgMgr *dlgMgr, int productCode, bool interactive);
   /* Whether a check is running. */
   static bool IsRunning() { return sRunning != NULL; }

private:
   WebUpdate(DlgMgr *dlgMgr, int productCode, bool interactive);
   ~WebUpdate() override;

   void OnAbort(bool cancelled, const cui::Error &error);
   void OnDone(bool update, const std::string &info, const std::string &message,
               const std::string &url);
   int OnProgressResponse();
   void CloseProgress();
   static void *OnParentGone(void *data);

   static WebUpdate *sRunning;

   DlgMgr *dlgMgr_;
   Gtk::Widget *parent_;
   bool interactive_;
   bool cancelled_ = false;
   cui::DlgProgress *progress_ = NULL;
};

} // namespace lui

#endif
