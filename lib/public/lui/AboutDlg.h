/* AboutDlg.h --
 *    The About window: the product, its version, and facts about this
 *    host and run that a support request needs. Close (and the window's
 *    close) deletes it.
 */
#ifndef LUI_ABOUTDLG_H
#define LUI_ABOUTDLG_H

#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/dialog.h>
#include <gtkmm/table.h>

#include "lui/ManageableDlg.h"

namespace lui {

class AboutDlg : public ManageableDlg, public Gtk::Dialog {
public:
   /* image may be null. */
   AboutDlg(const std::string &product, const std::string &version,
            const Glib::RefPtr<Gdk::Pixbuf> &image);
   ~AboutDlg() override;

   Gtk::Window &GetWindow() override { return *this; }

   /* Appends a row to the additional information: a bold label and a
    * selectable value. */
   void AddRow(const std::string &label, const std::string &value);

private:
   static void AddRowTo(Gtk::Table &table, const std::string &label,
                        const std::string &value);
   void OnResponse(int id);

   Gtk::Table *extra_;
};

} // namespace lui

#endif
