/* Dlg.cpp --
 *    A dialog in the program's dialog window and its row of buttons.
 */
#include "lui/Dlg.h"

#include <ctype.h>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/image.h>
#include <gtkmm/stock.h>

namespace lui {

namespace {

// Ties a button text to a stock item. Where mnemonic is set, it replaces the stock label and only
// the stock icon is used.
struct KnownLabel {
   const char *lower;
   Gtk::BuiltinStockID stock;
   const char *mnemonic;   /* NULL: the stock item's own label */
};

// The keys must be in lower case, since NewButton lowers a label before comparing it with them.
const KnownLabel kKnown[] = {
   {"ok", Gtk::Stock::OK, NULL},
   {"cancel", Gtk::Stock::CANCEL, NULL},
   {"yes", Gtk::Stock::YES, NULL},
   {"no", Gtk::Stock::NO, NULL},
   {"close", Gtk::Stock::CLOSE, NULL},
   {"help", Gtk::Stock::HELP, NULL},
   {"apply", Gtk::Stock::APPLY, NULL},
   {"retry", Gtk::Stock::REFRESH, "_Retry"},
   {"abort", Gtk::Stock::STOP, "_Abort"},
};


// Works byte by byte. The cast matters because tolower is undefined for negative char values other
// than EOF.
std::string
Lower(const std::string &text)
{
   std::string s = text;
   for (char &c : s) {
      c = (char)tolower((unsigned char)c);
   }
   return s;
}


// Matches the whole label without regard to case, so "OK" and "ok" both give the stock button,
// while "OK now" is shown as plain text.
Gtk::Button *
NewButton(const std::string &label)
{
   std::string lower = Lower(label);
   for (const KnownLabel &k : kKnown) {
      if (lower != k.lower) {
         continue;
      }
      if (k.mnemonic == NULL) {
         return Gtk::manage(new Gtk::Button(Gtk::StockID(k.stock)));
      }
      Gtk::Button *b = Gtk::manage(new Gtk::Button(k.mnemonic, true));
      b->set_image(*Gtk::manage(new Gtk::Image(Gtk::StockID(k.stock),
                                               Gtk::ICON_SIZE_BUTTON)));
      return b;
   }
   /* A text of the model's: shown as it is, underscores included. */
   return Gtk::manage(new Gtk::Button(label, false));
}

} // namespace


// -1 in cancel_ and pressed_ means no such button; an empty title leaves the window's title as
// VmDlg_New made it.
Dlg::Dlg(const std::string &title)
   : window_(VmDlg_New()), cancel_(-1), pressed_(-1)
{
   Gtk::Window &w = GetWindow();
   if (!title.empty()) {
      w.set_title(title);
   }
   // The false connects this ahead of the window's default handler, so Escape is caught before the
   // focused widget can use it.
   w.signal_key_press_event().connect(sigc::mem_fun(*this, &Dlg::OnKeyPress), false);
   w.signal_delete_event().connect(sigc::mem_fun(*this, &Dlg::OnDelete));
}


Dlg::~Dlg()
{
   /* Listeners hear of it while the dialog is still whole. */
   EmitDestroyed();
   // The window goes after the signal, so a listener that calls GetWindow still gets a live one.
   gtk_widget_destroy(window_);
}


// wrap returns the C++ object already tied to the C window, so repeated calls reach the same
// wrapper.
Gtk::Window &
Dlg::GetWindow()
{
   return *Glib::wrap(GTK_WINDOW(window_));
}


void
Dlg::SetContents(Gtk::Widget &widget, guint padding)
{
   // DlgMgr shows just the window itself, so the contents must be made visible here.
   widget.show_all();
   VmDlg_SetContents(VM_DLG(window_), widget.gobj(), padding);
}


// Replaces the whole row of buttons. Both indexes are positions in labels, and one out of range,
// such as -1, means there is no such button.
void
Dlg::SetButtons(const std::vector<std::string> &labels, int32 cancelIndex,
                int32 defaultIndex)
{
   for (Gtk::Button *b : buttons_) {
      gtk_widget_destroy(GTK_WIDGET(b->gobj()));
   }
   buttons_.clear();
   GtkWidget *box = VmDlg_GetButtonBox(VM_DLG(window_));
   for (size_t i = 0; i < labels.size(); i++) {
      Gtk::Button *b = NewButton(labels[i]);
      gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(b->gobj()));
      // A secondary child sits apart from the other buttons, at the opposite end of the row.
      if (Lower(labels[i]) == "help") {
         gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(box),
                                            GTK_WIDGET(b->gobj()), TRUE);
      }
      // The position in labels is bound to the click, so OnButton learns which button was pressed.
      b->signal_clicked().connect(
         sigc::bind(sigc::mem_fun(*this, &Dlg::OnButton), (int32)i));
      b->show();
      buttons_.push_back(b);
   }
   cancel_ = cancelIndex;
   Gtk::Button *def = GetButton(defaultIndex);
   if (def != NULL) {
      // GTK requires a widget to be able to be the default before it is made the window's default.
      def->set_can_default(true);
      GetWindow().set_default(*def);
      def->grab_focus();
   }
}


// Returns null for an index outside the current row, so callers with an unchecked index must test
// the result.
Gtk::Button *
Dlg::GetButton(int32 index)
{
   if (index < 0 || (size_t)index >= buttons_.size()) {
      return NULL;
   }
   return buttons_[index];
}


void
Dlg::OnButton(int32 index)
{
   // Recorded before Run, so that whatever Run reaches can already see which button was pressed.
   pressed_ = index;
   Run();
}


// Escape and the window's close both come here and act as a click on the cancel button, so they
// take the same path through OnButton. Without a cancel button they do nothing.
void
Dlg::PressCancel()
{
   Gtk::Button *cancel = GetButton(cancel_);
   /* Not while the dialog waits for its model, nor while its Cancel is
    * turned off. */
   if (cancel != NULL && cancel->is_sensitive()) {
      cancel->clicked();
   }
}


// Returning true ends the handling of Escape; other keys go on to the focused widget.
bool
Dlg::OnKeyPress(GdkEventKey *event)
{
   if (event->keyval != GDK_Escape) {
      return false;
   }
   PressCancel();
   return true;
}


bool
Dlg::OnDelete(GdkEventAny *)
{
   PressCancel();
   return true;   /* the model decides whether the window goes */
}

} // namespace lui
