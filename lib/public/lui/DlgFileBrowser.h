/* DlgFileBrowser.h --
 *    A file chooser that a dialog manager keeps. It comes with a Cancel
 *    button; the caller adds the accepting one (response -3). Any other
 *    answer, closing the window included, counts as cancelled. It is a
 *    dialog manager too: what it creates is transient for it and goes
 *    when it is deleted.
 */
#ifndef LUI_DLGFILEBROWSER_H
#define LUI_DLGFILEBROWSER_H

#include <string>

#include <gtkmm/filechooserdialog.h>

#include "lui/DlgMgr.h"
#include "lui/ManageableDlg.h"

namespace lui {

class DlgFileBrowser : public cui::DlgFileBrowser,
                       public ManageableDlg,
                       public Gtk::FileChooserDialog,
                       public DlgMgr {
public:
   DlgFileBrowser(const std::string &title, Gtk::FileChooserAction action);
   ~DlgFileBrowser() override;

   Gtk::Window &GetWindow() override { return *this; }
   std::string GetFileName() override;
   bool IsCancelled() override { return cancelled_; }
   Gtk::Widget *GetParentWidget() override { return this; }

private:
   void OnResponse(int id);

   bool cancelled_;
};

} // namespace lui

#endif
