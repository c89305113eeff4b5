/* UIGroup.h --
 *    A list of UI entries that an owner fills and refills, merged into
 *    and taken out of a UI manager as one piece.
 */
#ifndef VIEW_UIGROUP_H
#define VIEW_UIGROUP_H

#include <map>
#include <string>
#include <vector>

#include <gtkmm/uimanager.h>
#include <sigc++/sigc++.h>

namespace view {

class UIGroup : public sigc::trackable {
public:
   enum Type {
      AUTOMATIC,   /* whatever the place holds: menu item or tool item */
      MENU_ITEM,
      TOOL_ITEM,
      SEPARATOR,
   };

   struct Entry {
      /* A UI manager path such as "/menubar/Devices/Removable/"; the UI
       * manager takes the trailing "/". */
      std::string place;
      /* The item's name under its place; "" for an anonymous separator. */
      std::string name;
      /* The action the item shows; "" for a separator. */
      std::string action;
      Type type;
      /* At the top of the place (true) or after the siblings merged so far. */
      bool top;
   };

   UIGroup() {}
   /* Takes the entries out of every UI manager they are still merged into. */
   ~UIGroup();

   void Add(const std::string &place, const std::string &name, const std::string &action,
            Type type = AUTOMATIC, bool top = false);
   /* Forgets every entry; what is merged stays until Unmerge. */
   void Clear();
   const std::vector<Entry> &GetEntries() const { return entries_; }

   /* Adds the entries to ui under a merge id of its own; merging into a
    * UI manager the group is already merged into replaces that merge. */
   void Merge(const Glib::RefPtr<Gtk::UIManager> &ui);
   /* Removes what the last Merge into ui added; nothing when none. */
   void Unmerge(const Glib::RefPtr<Gtk::UIManager> &ui);

   /* Emitted by the owner once it has refilled the group. */
   sigc::signal<void> changed;

private:
   UIGroup(const UIGroup &) = delete;
   UIGroup &operator=(const UIGroup &) = delete;

   static void OnManagerGone(gpointer self, GObject *ui);
   void Forget(GtkUIManager *ui);

   std::vector<Entry> entries_;
   /* The merge id of each UI manager the group is merged into; the key
    * is weakly held and dropped when the manager goes. */
   std::map<GtkUIManager *, guint> merged_;
};

} // namespace view

#endif
