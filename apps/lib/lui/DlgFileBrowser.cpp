/* DlgFileBrowser.cpp --
 *    The managed file chooser.
 */
#include "lui/DlgFileBrowser.h"

#include <gtkmm/stock.h>

namespace lui {

// Starts as cancelled, so a dialog that goes without a response does not count as answered. The
// accept button is added by the creator.
DlgFileBrowser::DlgFileBrowser(const std::string &title,
                               Gtk::FileChooserAction action)
   : Gtk::FileChooserDialog(title, action), cancelled_(true)
{
   add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
   signal_response().connect(sigc::mem_fun(*this, &DlgFileBrowser::OnResponse));
}


DlgFileBrowser::~DlgFileBrowser()
{
   EmitDestroyed();
}


std::string
DlgFileBrowser::GetFileName()
{
   return get_filename();
}


void
DlgFileBrowser::OnResponse(int id)
{
   // Cancel and closing the window both give other ids and so count as cancelled.
   cancelled_ = id != Gtk::RESPONSE_ACCEPT;
   Run();
}

} // namespace lui
