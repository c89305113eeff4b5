/* MenuToggleAction.h --
 *    A toggle action that may carry a submenu. In a toolbar it is a
 *    toggle button with icon and short label and, with a submenu, an
 *    arrow beside it that pops the submenu; in a menu a check item with
 *    the submenu, which opening the submenu does not toggle.
 */
#ifndef VIEW_MENU_TOGGLE_ACTION_H
#define VIEW_MENU_TOGGLE_ACTION_H

#include <gtkmm/menu.h>
#include <gtkmm/toggleaction.h>

namespace view {

class MenuToggleAction : public Gtk::ToggleAction {
public:
   /* submenu: a managed menu (Gtk::manage) or NULL; the action takes it
    * and destroys it with itself. A menu is attached to one menu item at
    * a time: to the first menu item made while it is free. The initial state is set before anyone can listen: creating an
    * active action activates nothing. */
   static Glib::RefPtr<MenuToggleAction> create(const Glib::ustring &name,
                                                const Gtk::StockID &stockId,
                                                const Glib::ustring &label,
                                                const Glib::ustring &tooltip,
                                                bool active, Gtk::Menu *submenu);
   ~MenuToggleAction() override;

   /* NULL without one. */
   Gtk::Menu *GetSubmenu() const;

protected:
   MenuToggleAction(const Glib::ustring &name, const Gtk::StockID &stockId,
                    const Glib::ustring &label, const Glib::ustring &tooltip, bool active,
                    Gtk::Menu *submenu);

   Gtk::Widget *create_tool_item_vfunc() override;
   Gtk::Widget *create_menu_item_vfunc() override;

private:
   static MenuToggleAction *Of(gpointer action);
   static void OnMenuItemDestroy(GtkWidget *item, gpointer action);

   /* Referenced while the action lives. */
   GtkMenu *submenu_ = NULL;
};

} // namespace view

#endif
