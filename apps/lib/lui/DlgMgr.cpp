/* DlgMgr.cpp --
 *    The GTK dialog factory and the list of dialogs it keeps.
 */
#include "lui/DlgMgr.h"

#include <gtkmm/filefilter.h>
#include <gtkmm/stock.h>

#include "dlgsInt.h"
#include "lui/DlgFileBrowser.h"

namespace lui {

// The parent's signals are cut off first, so no show or hide can reach this object while its
// dialogs are being deleted.
DlgMgr::~DlgMgr()
{
   for (sigc::connection &c : connections_) {
      c.disconnect();
   }
   // Each delete runs OnDlgDestroyed, which shortens dlgs_. That ends the loop, and it is why the
   // list is not walked with an iterator.
   while (!dlgs_.empty()) {
      delete dlgs_.front();   /* its destroyed signal drops it */
   }
}


// A hook told of +1 when a dialog is added and -1 when one goes; here it does nothing.
void
DlgMgr::OnDlgCountChanged(int32)
{
}


// Takes a new dialog into the list, places it over the parent's window and shows it if dialogs may
// be visible now. A dialog must be added once only, since each call connects another destroyed
// handler and counts it again.
void
DlgMgr::Manage(ManageableDlg *dlg)
{
   dlgs_.push_back(dlg);
   dlg->destroyed.connect(
      sigc::bind(sigc::mem_fun(*this, &DlgMgr::OnDlgDestroyed), dlg));
   Gtk::Window &window = dlg->GetWindow();
   Gtk::Widget *parent = GetParentWidget();
   // get_toplevel returns the topmost widget even when that is not a window, so the cast may give
   // null and the dialog then gets no transient parent.
   Gtk::Window *top = parent != NULL ? dynamic_cast<Gtk::Window *>(parent->get_toplevel())
                                     : NULL;
   // A window must not be made transient for itself.
   if (top != NULL && top != &window) {
      window.set_transient_for(*top);
   }
   window.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
   OnDlgCountChanged(1);
   // Otherwise the dialog stays hidden in the list until OnParentShown finds dialogs visible
   // again.
   if (IsVisible()) {
      window.show();
   }
}


// Runs while the dialog is being destroyed, so the pointer serves only to find the list entry and
// is not followed.
void
DlgMgr::OnDlgDestroyed(ManageableDlg *dlg)
{
   dlgs_.remove(dlg);
   OnDlgCountChanged(-1);
}


// Ties the dialogs' visibility to the parent widget's. Without a parent nothing is connected and
// tracking_ is left alone.
void
DlgMgr::TrackVisibility()
{
   Gtk::Widget *parent = GetParentWidget();
   if (parent == NULL) {
      return;
   }
   tracking_ = true;
   // Starts from the parent's present state, because the signals below report only later changes.
   visible_ = parent->is_visible() ? 1 : 0;
   connections_.push_back(parent->signal_show().connect(
      sigc::bind(sigc::mem_fun(*this, &DlgMgr::OnParentShown), 1)));
   connections_.push_back(parent->signal_hide().connect(
      sigc::bind(sigc::mem_fun(*this, &DlgMgr::OnParentShown), -1)));
   // A delta of 0 leaves the count alone but applies the current state to dialogs already in the
   // list.
   OnParentShown(0);
}


// Adjusts the count, then shows or hides every managed window to match. A parent that starts
// visible gives 1; hiding it makes 0, and showing it again makes 1.
void
DlgMgr::OnParentShown(int32 delta)
{
   visible_ += delta;
   for (ManageableDlg *dlg : dlgs_) {
      if (IsVisible()) {
         dlg->GetWindow().show();
      } else {
         dlg->GetWindow().hide();
      }
   }
}


void
DlgMgr::Present(ManageableDlg *dlg)
{
   dlg->GetWindow().present();
}


// Puts the reason into the format without doubling the full stop. With "Failed: %s." and "Disk
// full.", the %s is at 8 and a dot follows at 10, so the reason loses its own dot and the result
// is "Failed: Disk full.".
std::string
FormatReason(const std::string &fmt, const std::string &reason)
{
   std::string text = reason;
   size_t at = fmt.find("%s");
   if (at != std::string::npos && fmt.compare(at + 2, 1, ".") == 0 && !text.empty() &&
       text.back() == '.') {
      text.pop_back();
   }
   return cui::Format(fmt.c_str(), text.c_str());
}


// A cancelled operation is no error to the user, so it opens no dialog.
void
DlgMgr::ReportError(bool cancelled, const cui::Error &error,
                    const std::string &format)
{
   if (!cancelled) {
      CreateErrorDlg(FormatReason(format, error.what()), "");
   }
}


cui::AbortSlot
DlgMgr::MakeErrorReporter(const std::string &format)
{
   // bind supplies the format as the last argument, leaving a slot that takes just the cancelled
   // flag and the error.
   return sigc::bind(sigc::mem_fun(*this, &DlgMgr::ReportError), format);
}


// Like the creators below, builds the dialog, passes it to Manage and returns it. The pointer is
// good until the dialog is deleted, which ~DlgMgr does for those still in the list.
cui::DlgInfo *
DlgMgr::CreateInfoDlg(const std::string &text, const std::string &title)
{
   DlgInfo *dlg = new DlgInfo(text, title);
   Manage(dlg);
   return dlg;
}


cui::DlgWarning *
DlgMgr::CreateWarningDlg(const std::string &text, const std::string &title)
{
   DlgWarning *dlg = new DlgWarning(text, title);
   Manage(dlg);
   return dlg;
}


// The title argument is ignored, as DlgError sets a fixed one.
cui::DlgError *
DlgMgr::CreateErrorDlg(const std::string &text, const std::string &)
{
   DlgError *dlg = new DlgError(text);
   Manage(dlg);
   return dlg;
}


cui::DlgHint *
DlgMgr::CreateHintDlg(const std::string &text, const std::string &title)
{
   DlgHint *dlg = new DlgHint(text, title);
   Manage(dlg);
   return dlg;
}


// cancelIndex and defaultIndex are positions in choices, and an empty title becomes "Question".
cui::DlgQuestion *
DlgMgr::CreateQuestionDlg(const std::string &text,
                          const std::vector<std::string> &choices,
                          int32 cancelIndex, int32 defaultIndex,
                          const std::string &title)
{
   DlgQuestion *dlg = new DlgQuestion(text, choices, cancelIndex, defaultIndex, title);
   Manage(dlg);
   return dlg;
}


cui::DlgSQuestion *
DlgMgr::CreateSQuestionDlg(const std::string &text,
                           const std::vector<std::string> &choices,
                           int32 cancelIndex, int32 defaultIndex,
                           const std::string &title)
{
   DlgSQuestion *dlg = new DlgSQuestion(text, choices, cancelIndex, defaultIndex, title);
   Manage(dlg);
   return dlg;
}


cui::DlgPassword *
DlgMgr::CreatePasswordDlg(const std::string &text)
{
   DlgPassword *dlg = new DlgPassword(text);
   Manage(dlg);
   return dlg;
}


cui::DlgProgress *
DlgMgr::CreateProgressDlg(const std::string &text)
{
   DlgProgress *dlg = new DlgProgress(text);
   Manage(dlg);
   return dlg;
}


cui::DlgTip *
DlgMgr::CreateTipDlg(const std::string &text,
                     const std::vector<std::string> &choices,
                     int32 cancelIndex, int32 defaultIndex,
                     const std::string &title)
{
   DlgTip *dlg = new DlgTip(text, choices, cancelIndex, defaultIndex, title);
   Manage(dlg);
   return dlg;
}


cui::DlgFileBrowser *
DlgMgr::CreateFileBrowserDlg(const std::string &title, const std::string &folder,
                             const std::string &,
                             const std::vector<cui::FileFilter> &filters,
                             int32 selectedFilter)
{
   DlgFileBrowser *dlg = new DlgFileBrowser(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
   // The dialog's constructor adds Cancel alone. The id here must be RESPONSE_ACCEPT, the one
   // OnResponse takes as a chosen file.
   dlg->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   dlg->set_default_response(Gtk::RESPONSE_ACCEPT);
   Gtk::FileFilter *all = Gtk::manage(new Gtk::FileFilter);
   all->set_name("All Files");
   all->add_pattern("*");
   dlg->add_filter(*all);
   // "All Files" stays selected when selectedFilter matches no entry, for example -1 or an empty
   // filter list.
   Gtk::FileFilter *selected = all;
   for (size_t i = 0; i < filters.size(); i++) {
      Gtk::FileFilter *f = Gtk::manage(new Gtk::FileFilter);
      f->set_name(cui::Localize(filters[i].name.c_str()));
      for (const std::string &p : filters[i].patterns) {
         f->add_pattern(p);
      }
      dlg->add_filter(*f);
      if ((int32)i == selectedFilter) {
         selected = f;
      }
   }
   dlg->set_filter(*selected);
   if (!folder.empty()) {
      dlg->set_current_folder(folder);
   }
   // Comes last because Manage may show the window, which should by then have its filters and
   // folder.
   Manage(dlg);
   return dlg;
}

} // namespace lui
