/* AboutDlg.cpp --
 *    The About window.
 */
#include "lui/AboutDlg.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <glibmm/markup.h>
#include <glibmm/miscutils.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stock.h>

#include "log.h"

namespace lui {

namespace {

// Builds one titled block of the window and hands its empty table back through the reference, for
// AddRowTo to fill. The widgets are managed, so they go with the container the frame is packed
// into.
Gtk::Frame *
Section(const std::string &title, Gtk::Table *&table)
{
   Gtk::Frame *frame = Gtk::manage(new Gtk::Frame);
   Gtk::Label *head = Gtk::manage(new Gtk::Label);
   // set_markup parses its text, so a title with & or < must be escaped or the markup would not
   // parse.
   head->set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
   frame->set_label_widget(*head);
   frame->set_shadow_type(Gtk::SHADOW_NONE);
   table = Gtk::manage(new Gtk::Table(1, 2));
   table->set_border_width(6);
   table->set_row_spacings(4);
   table->set_col_spacings(12);
   frame->add(*table);
   return frame;
}


// Gives physical memory in whole megabytes, rounded down, or "0 MB" when sysconf reports no usable
// value for either figure.
std::string
MemoryText()
{
   long pages = sysconf(_SC_PHYS_PAGES);
   long size = sysconf(_SC_PAGESIZE);
   // Widened before multiplying, because the byte count can exceed a 32-bit long: 2097152 pages of
   // 4096 bytes make 8192 MB.
   long long mb = pages > 0 && size > 0 ? (long long)pages * size / (1024 * 1024) : 0;
   char buf[32];
   snprintf(buf, sizeof buf, "%d MB", (int)mb);
   return buf;
}


// An empty result leaves the row's value blank; a failed uname does not stop the window from
// opening.
std::string
HostOsText()
{
   struct utsname u;
   if (uname(&u) != 0) {
      return "";
   }
   return std::string(u.sysname) + " " + u.release;
}

} // namespace


// extra_ is null until the second Section call sets it, so rows can go into that table only from
// then on.
AboutDlg::AboutDlg(const std::string &product, const std::string &version,
                   const Glib::RefPtr<Gdk::Pixbuf> &image)
   : Gtk::Dialog("About " + product), extra_(NULL)
{
   set_border_width(6);
   set_resizable(false);
   get_vbox()->set_spacing(12);
   if (image) {
      get_vbox()->pack_start(*Gtk::manage(new Gtk::Image(image)), false, false);
   }

   Gtk::Table *info = NULL;
   get_vbox()->pack_start(*Section("Product Information", info), false, false);
   AddRowTo(*info, "Product:", product);
   AddRowTo(*info, "Version:", version);

   get_vbox()->pack_start(*Section("Additional Information", extra_), false, false);
   const char *log = Log_GetFileName();
   AddRowTo(*extra_, "Hostname:", Glib::get_host_name());
   AddRowTo(*extra_, "Memory:", MemoryText());
   AddRowTo(*extra_, "Host OS version:", HostOsText());
   // The log file name can be null, which must not reach a std::string, so it becomes an empty
   // value.
   AddRowTo(*extra_, "Current UI log file:", log != NULL ? log : "");

   add_button(Gtk::Stock::CLOSE, Gtk::RESPONSE_CLOSE);
   set_default_response(Gtk::RESPONSE_CLOSE);
   signal_response().connect(sigc::mem_fun(*this, &AboutDlg::OnResponse));
   get_vbox()->show_all();
}


// Listeners are told first, while the members and the GTK base still exist.
AboutDlg::~AboutDlg()
{
   EmitDestroyed();
}


void
AboutDlg::AddRow(const std::string &label, const std::string &value)
{
   AddRowTo(*extra_, label, value);
   // The constructor's show_all has already run, so labels added later must be shown here.
   extra_->show_all();
}


// Appends a row with a bold name on the left and its value on the right. The table grows by one
// row for each call except the first.
void
AboutDlg::AddRowTo(Gtk::Table &table, const std::string &label, const std::string &value)
{
   // The row count is also the index of the next row: with one row filled, row is 1, the table
   // grows to 2 and the labels attach between 1 and 2.
   guint row = table.property_n_rows();
   /* A new table has one empty row to fill first. */
   if (table.get_children().empty()) {
      row = 0;
   } else {
      table.resize(row + 1, 2);
   }
   Gtk::Label *name = Gtk::manage(new Gtk::Label);
   name->set_markup("<b>" + Glib::Markup::escape_text(label) + "</b>");
   name->set_alignment(0.0, 0.0);
   // The value is plain text, not markup, so unlike the name it needs no escaping.
   Gtk::Label *text = Gtk::manage(new Gtk::Label(value));
   text->set_alignment(0.0, 0.0);
   text->set_selectable(true);
   table.attach(*name, 0, 1, row, row + 1, Gtk::FILL, Gtk::FILL);
   table.attach(*text, 1, 2, row, row + 1, Gtk::EXPAND | Gtk::FILL, Gtk::FILL);
}


void
AboutDlg::OnResponse(int)
{
   /* Close and the window's close: the answer path deletes it. */
   Run();
}

} // namespace lui
