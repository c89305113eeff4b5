/* dlgProgress.cpp --
 *    The progress panel of the main window.
 */
#include "pevrel/dlgProgress.h"

#include <algorithm>

#include <glibmm/markup.h>

#include "cui/cui.h"

namespace pevrel {

DlgProgress::DlgProgress(const std::string &title)
   : Gtk::VBox(false, 10)
{
   title_.show();
   title_.set_alignment(0.5, 1.0);
   pack_start(title_, true, true, 0);
   SetText(title);
   /* No text until the first percentage. */
   bar_.show();
   pack_start(bar_, false, false, 0);
}


void
DlgProgress::SetCancelable(bool)
{
}


void
DlgProgress::SetText(const std::string &text)
{
   title_.set_markup("<span size=\"x-large\"><b>" + Glib::Markup::escape_text(text) +
                     "</b></span>");
}


void
DlgProgress::SetPercent(unsigned p)
{
   /* GTK refuses a fraction above 1 and would keep the old one. */
   bar_.set_fraction(std::min(p / 100.0, 1.0));
   bar_.set_text(cui::Format("%u%%", p));
   percent.emit(p);
}

} // namespace pevrel
