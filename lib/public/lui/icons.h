/* icons.h --
 *    The GTK layer's icon factory and icon theme, and the program's own
 *    stock icons: every stock id below has an image of the same name in
 *    the image directory (lui/libDir.h).
 */
#ifndef LUI_ICONS_H
#define LUI_ICONS_H

#include <string>

#include <gtkmm/iconfactory.h>
#include <gtkmm/icontheme.h>

#include "vm_basic_types.h"

namespace lui {

/* Keeps the application's icon factory (a reference). */
void SetIconFactory(const Glib::RefPtr<Gtk::IconFactory> &factory);
/* The kept icon factory; one is made on first use when none was set. */
Glib::RefPtr<Gtk::IconFactory> GetIconFactory();
/* Keeps the icon theme the GTK layer looks its icons up in. */
void SetIconTheme(const Glib::RefPtr<Gtk::IconTheme> &theme);
/* The kept icon theme (GTK's default one when none was set). */
Glib::RefPtr<Gtk::IconTheme> GetIconTheme();
/* Adds the icon factory to GTK's defaults, appends the image directory
 * to the icon theme's search path (once) and registers the stock icons
 * (kStockIds), each from its image at every size. */
void InitStockIcons();

/* The stock ids InitStockIcons registers, NULL-terminated. */
extern const char *const kStockIds[];

/* The stock id of a device type's icon, with "_disabled" appended when
 * disabled. An unknown type logs "Undefined icon for device type %u.\n"
 * and gives GTK's missing-image stock id. */
std::string GetDeviceStockID(uint32 type, bool disabled);

} // namespace lui

#endif
