/* util.cpp --
 *    Small helpers of the GTK layer.
 */
#include "lui/util.h"

#include <vector>

namespace lui {

std::string
EscapeMnemonics(const std::string &text)
{
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      out += c;
      // GTK reads a single underscore as a mnemonic mark and a double one as a literal: "a_b"
      // becomes "a__b".
      if (c == '_') {
         out += '_';
      }
   }
   return out;
}


void
RemoveAllActions(const Glib::RefPtr<Gtk::ActionGroup> &group)
{
   // The loop walks this separate vector, so removing actions does not disturb it.
   std::vector<Glib::RefPtr<Gtk::Action> > actions = group->get_actions();
   for (const Glib::RefPtr<Gtk::Action> &action : actions) {
      group->remove(action);
   }
}

} // namespace lui
