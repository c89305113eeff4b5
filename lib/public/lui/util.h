/* util.h --
 *    Small helpers of the GTK layer.
 */
#ifndef LUI_UTIL_H
#define LUI_UTIL_H

#include <string>

#include <gtkmm/actiongroup.h>

namespace lui {

/* text with every underscore doubled, so a label shows it as written. */
std::string EscapeMnemonics(const std::string &text);
/* Removes every action from group. */
void RemoveAllActions(const Glib::RefPtr<Gtk::ActionGroup> &group);

} // namespace lui

#endif
