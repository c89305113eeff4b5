/* MenuToggleAction.cpp --
 *    The toolbar item of a menu-toggle action and the check item that
 *    carries its submenu.
 */
#include "view/MenuToggleAction.h"

#include <gtkmm/arrow.h>
#include <gtkmm/box.h>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/toolitem.h>

namespace view {

namespace {

/* A label with mnemonics as a toolbar shows it: single underscores go,
 * doubled ones show as one. */
Glib::ustring
ElideUnderscores(const Glib::ustring &label)
{
   Glib::ustring out;
   for (Glib::ustring::const_iterator it = label.begin(); it != label.end(); ++it) {
      if (*it == '_') {
         Glib::ustring::const_iterator next = it;
         if (++next == label.end() || *next != '_') {
            continue;
         }
         it = next;
      }
      out += *it;
   }
   return out;
}


/* A toggle button with the action's icon and short label, laid out as
 * the toolbar's style says, and an arrow that pops the submenu. */
class ToolItem : public Gtk::ToolItem {
public:
   explicit ToolItem(MenuToggleAction &action);

private:
   void Layout();
   void SyncImage();
   void SyncLabel() { label_.set_text(ElideUnderscores(action_->get_short_label())); }
   void SyncActive();
   void OnButtonToggled();
   void OnArrowToggled();
   void Position(int &x, int &y, bool &pushIn);

   Glib::RefPtr<MenuToggleAction> action_;
   Gtk::HBox box_;
   Gtk::ToggleButton button_;
   Gtk::HBox across_;
   Gtk::VBox down_;
   Gtk::Image image_;
   Gtk::Label label_;
   Gtk::ToggleButton arrowButton_;
   Gtk::Arrow arrow_;
};


ToolItem::ToolItem(MenuToggleAction &action)
   : action_(&action),
     arrow_(Gtk::ARROW_DOWN, Gtk::SHADOW_NONE)
{
   action.reference();
   button_.set_relief(Gtk::RELIEF_NONE);
   button_.set_focus_on_click(false);
   arrowButton_.set_relief(Gtk::RELIEF_NONE);
   arrowButton_.set_focus_on_click(false);
   arrowButton_.add(arrow_);
   box_.pack_start(button_, true, true);
   box_.pack_start(arrowButton_, false, false);
   add(box_);
   box_.show();
   button_.show();
   image_.show();
   label_.show();
   across_.set_spacing(4);
   across_.show();
   down_.show();
   arrow_.show();
   /* A window's show_all leaves an item without submenu arrowless. */
   arrowButton_.set_no_show_all(true);
   arrowButton_.set_visible(action.GetSubmenu() != NULL);

   SyncImage();
   SyncLabel();
   SyncActive();
   Layout();

   button_.signal_toggled().connect(sigc::mem_fun(*this, &ToolItem::OnButtonToggled));
   arrowButton_.signal_toggled().connect(sigc::mem_fun(*this, &ToolItem::OnArrowToggled));
   action.signal_toggled().connect(sigc::mem_fun(*this, &ToolItem::SyncActive));
   action.property_short_label().signal_changed().connect(
      sigc::mem_fun(*this, &ToolItem::SyncLabel));
   action.property_stock_id().signal_changed().connect(
      sigc::mem_fun(*this, &ToolItem::SyncImage));
   signal_toolbar_reconfigured().connect(sigc::mem_fun(*this, &ToolItem::Layout));
   property_is_important().signal_changed().connect(sigc::mem_fun(*this, &ToolItem::Layout));
   if (Gtk::Menu *menu = action.GetSubmenu()) {
      menu->signal_deactivate().connect(
         sigc::bind(sigc::mem_fun(arrowButton_, &Gtk::ToggleButton::set_active), false));
   }
}


void
ToolItem::Layout()
{
   Gtk::ToolbarStyle style = get_toolbar_style();
   bool showImage = style != Gtk::TOOLBAR_TEXT;
   bool showLabel = style == Gtk::TOOLBAR_TEXT || style == Gtk::TOOLBAR_BOTH ||
                    (style == Gtk::TOOLBAR_BOTH_HORIZ && get_is_important());
   Gtk::Box &box = style == Gtk::TOOLBAR_BOTH ? static_cast<Gtk::Box &>(down_)
                                               : static_cast<Gtk::Box &>(across_);
   for (Gtk::Widget *w : {static_cast<Gtk::Widget *>(&image_),
                          static_cast<Gtk::Widget *>(&label_)}) {
      if (Gtk::Container *parent = w->get_parent()) {
         parent->remove(*w);
      }
   }
   if (button_.get_child() != &box) {
      button_.remove();
      button_.add(box);
   }
   if (showImage) {
      box.pack_start(image_, true, true);
   }
   if (showLabel) {
      box.pack_start(label_, false, false);
   }
   SyncImage();
}


void
ToolItem::SyncImage()
{
   image_.set(Gtk::StockID(action_->property_stock_id().get_value()), get_icon_size());
}


void
ToolItem::SyncActive()
{
   if (button_.get_active() != action_->get_active()) {
      button_.set_active(action_->get_active());
   }
}


void
ToolItem::OnButtonToggled()
{
   if (button_.get_active() != action_->get_active()) {
      action_->activate();
   }
   /* An action that did not change (insensitive) puts the button back. */
   SyncActive();
}


void
ToolItem::OnArrowToggled()
{
   Gtk::Menu *menu = action_->GetSubmenu();
   if (!arrowButton_.get_active() || menu == NULL) {
      return;
   }
   menu->popup(sigc::mem_fun(*this, &ToolItem::Position), 1, gtk_get_current_event_time());
   if (!menu->get_visible()) {
      arrowButton_.set_active(false);
   }
}


/* Below the item, its left edges lined up. */
void
ToolItem::Position(int &x, int &y, bool &pushIn)
{
   int ox = 0;
   int oy = 0;
   get_window()->get_origin(ox, oy);
   Gtk::Allocation a = get_allocation();
   x = ox + a.get_x();
   y = oy + a.get_y() + a.get_height();
   pushIn = true;
}

/* The check item that carries the submenu. GTK activates a menu item
 * when the pointer enters it to open its submenu; that must toggle
 * nothing (the submenu holds the choices). A change of the action's own
 * state still reaches the item: its activation then finds the two apart. */
class SubmenuCheckItem : public Gtk::CheckMenuItem {
protected:
   void on_activate() override {
      GtkAction *action = gtk_activatable_get_related_action(GTK_ACTIVATABLE(gobj()));
      if (get_submenu() != NULL && GTK_IS_TOGGLE_ACTION(action) &&
          (gtk_toggle_action_get_active(GTK_TOGGLE_ACTION(action)) != FALSE) == get_active()) {
         g_signal_stop_emission_by_name(gobj(), "activate");
         return;
      }
      Gtk::CheckMenuItem::on_activate();
   }
};

} // namespace


MenuToggleAction::MenuToggleAction(const Glib::ustring &name, const Gtk::StockID &stockId,
                                   const Glib::ustring &label, const Glib::ustring &tooltip,
                                   bool active, Gtk::Menu *submenu)
   : Glib::ObjectBase(typeid(MenuToggleAction)),
     Gtk::ToggleAction(name, stockId, label, tooltip, active)
{
   /* The UI manager replaces a proxy whose type is not the class's; ours
    * is a plain tool item. */
   GTK_ACTION_GET_CLASS(gobj())->toolbar_item_type = GTK_TYPE_TOOL_ITEM;
   if (submenu != NULL) {
      submenu_ = submenu->gobj();
      g_object_ref(submenu_);
   }
}


MenuToggleAction::~MenuToggleAction()
{
   if (submenu_ != NULL) {
      gtk_widget_destroy(GTK_WIDGET(submenu_));
      g_object_unref(submenu_);
   }
}


Glib::RefPtr<MenuToggleAction>
MenuToggleAction::create(const Glib::ustring &name, const Gtk::StockID &stockId,
                         const Glib::ustring &label, const Glib::ustring &tooltip, bool active,
                         Gtk::Menu *submenu)
{
   return Glib::RefPtr<MenuToggleAction>(
      new MenuToggleAction(name, stockId, label, tooltip, active, submenu));
}


Gtk::Menu *
MenuToggleAction::GetSubmenu() const
{
   return submenu_ ? Glib::wrap(submenu_) : NULL;
}


MenuToggleAction *
MenuToggleAction::Of(gpointer action)
{
   return dynamic_cast<MenuToggleAction *>(
      Glib::ObjectBase::_get_current_wrapper(static_cast<GObject *>(action)));
}


Gtk::Widget *
MenuToggleAction::create_tool_item_vfunc()
{
   return Gtk::manage(new ToolItem(*this));
}


Gtk::Widget *
MenuToggleAction::create_menu_item_vfunc()
{
   Gtk::CheckMenuItem *item = Gtk::manage(new SubmenuCheckItem);
   if (submenu_ != NULL) {
      GtkMenuItem *c = GTK_MENU_ITEM(item->gobj());
      if (gtk_menu_get_attach_widget(submenu_) == NULL) {
         gtk_menu_item_set_submenu(c, GTK_WIDGET(submenu_));
      }
      /* Goes with the action. */
      g_signal_connect_object(c, "destroy", G_CALLBACK(OnMenuItemDestroy), gobj(),
                              GConnectFlags(0));
   }
   return item;
}


/* A menu item destroys its submenu with itself; the action's menu is
 * taken off first. */
void
MenuToggleAction::OnMenuItemDestroy(GtkWidget *item, gpointer action)
{
   MenuToggleAction *self = Of(action);
   if (self != NULL &&
       gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) == GTK_WIDGET(self->submenu_)) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), NULL);
   }
}

} // namespace view
