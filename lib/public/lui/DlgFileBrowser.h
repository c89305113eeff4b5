/* DlgFileBrowser.h --
 *    A file chooser that a dialog manager keeps. It comes with a Cancel
 *    button; the caller adds the accepting one (response -3). Any other
 *    answer, closing the window included, counts as cancelled.
 */
#ifndef LUI_DLGFILEBROWSER_H
#define LUI_DLGFILEBROWSER_H

#include <string>

#include <gtkmm/filechooserdialog.h>

#include "lui/ManageableDlg.h"

namespace lui {

class DlgFileBrowser : public cui::DlgFileBrowser,
                       public ManageableDlg,
                       public Gtk::FileChooserDialog {
public:
   DlgFileBrowser(const std::string &title, Gtk::FileChooserAction action);
   ~DlgFileBrowser() override;

   Gtk::Window &GetWindow() override { return *this; }
   std::string GetFileName() override;
   bool IsCancelled() override { return cancelled_; }

private:
   void OnResponse(int id);

   bool cancelled_;
};

} // namespace lui

#endif
