/* searchAction.h --
 *    pevrel::SearchAction: the toolbar action behind the web-search
 *    entry. A confirmed query opens its search page inside the running
 *    guest (the VM's "OpenUrl" guest command), never on the host; the
 *    action is sensitive while the guest says it can open addresses.
 *    Main thread only.
 */
#ifndef PEVREL_SEARCH_ACTION_H
#define PEVREL_SEARCH_ACTION_H

#include <string>

#include <gdk/gdk.h>
#include <glibmm/ustring.h>
#include <gtkmm/action.h>

namespace Gtk {
class Entry;
class ToolItem;
}

namespace pevrel {

class VM;

class SearchAction : public Gtk::Action {
public:
   /* An action for vm (not owned), or for no VM (vm NULL): that one
    * sends nothing. */
   static Glib::RefPtr<SearchAction> create(const Glib::ustring &name, VM *vm);
   ~SearchAction() override;

   /* The bytes of text, every one but A-Z, a-z and 0-9 as "%xx". */
   static std::string EncodeQuery(const std::string &text);
   /* The search page of query: the settings "tarnwick.search.url" and
    * "tarnwick.search.client" with the query's keys. */
   static std::string BuildSearchUrl(const std::string &query);

   /* Runs the search for the entry's text. */
   void OnSearch(Gtk::Entry *entry);
   /* Shift+Return and Shift+keypad Enter, exactly, search too. */
   bool OnKeyPress(GdkEventKey *event, Gtk::Entry *entry);
   /* The accelerator: the focus into the entry, when it is realized. */
   void OnActivate(Gtk::Entry *entry);
   /* Keeps the item out of a toolbar's overflow menu. */
   bool OnCreateMenuProxy(Gtk::ToolItem *item);

protected:
   SearchAction(const Glib::ustring &name, VM *vm);

   Gtk::Widget *create_tool_item_vfunc() override;

private:
   void UpdateSensitivity();
   void OnVMClosing();
   void OnActionActivated();

   VM *vm;
};

} // namespace pevrel

#endif
