/* UIGroup.cpp --
 *    UI entries merged into a UI manager under one merge id.
 */
#include "view/UIGroup.h"

namespace view {

namespace {

GtkUIManagerItemType
ItemType(UIGroup::Type type)
{
   switch (type) {
   case UIGroup::MENU_ITEM:
      return GTK_UI_MANAGER_MENUITEM;
   case UIGroup::TOOL_ITEM:
      return GTK_UI_MANAGER_TOOLITEM;
   case UIGroup::SEPARATOR:
      return GTK_UI_MANAGER_SEPARATOR;
   // AUTOMATIC leaves the kind of entry to GTK, which picks it from the place the entry goes to.
   case UIGroup::AUTOMATIC:
      break;
   }
   return GTK_UI_MANAGER_AUTO;
}

// The pointer is into s and holds only while s lives unchanged.
const char *
OrNull(const std::string &s)
{
   return s.empty() ? NULL : s.c_str();
}

} // namespace


UIGroup::~UIGroup()
{
   // Forget erases the entry just handled, which is what ends the loop.
   while (!merged_.empty()) {
      GtkUIManager *ui = merged_.begin()->first;
      gtk_ui_manager_remove_ui(ui, merged_.begin()->second);
      Forget(ui);
   }
}


void
UIGroup::Add(const std::string &place, const std::string &name, const std::string &action,
             Type type, bool top)
{
   // Managers merged earlier keep what they have until the next Merge.
   entries_.push_back(Entry{place, name, action, type, top});
}


void
UIGroup::Clear()
{
   entries_.clear();
}


void
UIGroup::Merge(const Glib::RefPtr<Gtk::UIManager> &ui)
{
   // Merging again replaces the earlier entries; with no entries left it only takes them out.
   Unmerge(ui);
   if (entries_.empty()) {
      return;
   }
   GtkUIManager *manager = ui->gobj();
   // One id for all entries lets a single remove_ui take them out together.
   guint id = gtk_ui_manager_new_merge_id(manager);
   for (const Entry &e : entries_) {
      gtk_ui_manager_add_ui(manager, id, e.place.c_str(), OrNull(e.name),
                            OrNull(e.action), ItemType(e.type), e.top);
   }
   merged_[manager] = id;
   // The map holds no reference, so a manager may die first; OnManagerGone then drops its key.
   g_object_weak_ref(G_OBJECT(manager), OnManagerGone, this);
}


void
UIGroup::Unmerge(const Glib::RefPtr<Gtk::UIManager> &ui)
{
   auto it = merged_.find(ui->gobj());
   if (it == merged_.end()) {
      return;
   }
   gtk_ui_manager_remove_ui(it->first, it->second);
   Forget(it->first);
}


void
UIGroup::Forget(GtkUIManager *ui)
{
   // Without this, a manager outliving the group would call back into freed memory.
   g_object_weak_unref(G_OBJECT(ui), OnManagerGone, this);
   merged_.erase(ui);
}


void
UIGroup::OnManagerGone(gpointer self, GObject *ui)
{
   static_cast<UIGroup *>(self)->merged_.erase(reinterpret_cast<GtkUIManager *>(ui));
}

} // namespace view
