/* dlgProgress.h --
 *    pevrel::DlgProgress: the progress of a model's long operation as a
 *    panel inside the main window (the window's progress factory places
 *    it): the operation's title large and bold over a bar with the
 *    percentage. It offers no cancel. The model that asked for it owns it
 *    and deletes it; deleting it takes it out of the window. Main thread
 *    only.
 */
#ifndef PEVREL_DLGPROGRESS_H
#define PEVREL_DLGPROGRESS_H

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <sigc++/sigc++.h>

#include "cui/Dlg.h"

namespace pevrel {

class DlgProgress : public virtual cui::DlgProgress, public Gtk::VBox {
public:
   /* Its children are shown, the panel itself is not. */
   explicit DlgProgress(const std::string &title);

   /* Nothing: the panel has no cancel button. */
   void SetCancelable(bool cancelable) override;
   /* The title, shown literally. */
   void SetText(const std::string &text) override;
   /* The bar and its "<percent>%"; a percentage above 100 fills the bar
    * and shows its number as given. Emits percent, also for a value
    * shown already. */
   void SetPercent(unsigned percent) override;

   /* Each percentage set. */
   sigc::signal<void, unsigned> percent;

   /* For tests: what the panel shows. */
   const Gtk::Label &GetTitleLabel() const { return title_; }
   const Gtk::ProgressBar &GetBar() const { return bar_; }

private:
   DlgProgress(const DlgProgress &) = delete;
   DlgProgress &operator=(const DlgProgress &) = delete;

   Gtk::Label title_;
   Gtk::ProgressBar bar_;
};

} // namespace pevrel

#endif
