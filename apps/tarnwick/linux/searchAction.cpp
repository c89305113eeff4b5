/* searchAction.cpp --
 *    The web-search item: a text entry with the search provider's icon.
 *    Its query, percent-encoded whole, goes into the search page's
 *    address, which the guest is asked to open.
 */
#include "pevrel/searchAction.h"

#include <stdlib.h>

#include <vector>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/toolitem.h>

#include "lui/VmSpacer.h"
#include "lui/pixbuf.h"
#include "pevrel/vm.h"
#include "preference.h"
#include "productLink.h"

namespace pevrel {

namespace {

/* Placeholders, to be set in the configuration. */
const char kUrlSetting[] = "tarnwick.search.url";
const char kUrlDefault[] = "https://www.example.com/custom";
const char kClientSetting[] = "tarnwick.search.client";
const char kClientDefault[] = "pevrel";

const char kTail[] =
   "&forid=1&ie=UTF-8&oe=UTF-8&cof=GALT:#008000;GL:1;DIV:336699;VLC:663399;AH:center;"
   "BGC:FFFFFF;LBGC:336699;ALC:0000FF;LC:0000FF;T:000000;GFNT:0000FF;GIMP:0000FF;FORID:1;";

std::string
Setting(const char *name, const char *fallback)
{
   char *value = Preference_GetString(fallback, name);
   std::string out = value != NULL ? value : fallback;
   free(value);
   return out;
}


/* The action an item of the search shows now: a UI manager may hand an
 * item made by one such action to another of the same name. */
SearchAction *
ActionOf(Gtk::ToolItem *item)
{
   GtkAction *action = gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj()));
   return action != NULL
             ? dynamic_cast<SearchAction *>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(action)))
             : NULL;
}


/* The entry of an item this action made, or NULL. */
Gtk::Entry *
EntryOf(Gtk::Widget *proxy)
{
   Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(proxy);
   Gtk::HBox *box = item != NULL ? dynamic_cast<Gtk::HBox *>(item->get_child()) : NULL;
   if (box == NULL) {
      return NULL;
   }
   for (Gtk::Widget *child : box->get_children()) {
      if (Gtk::Entry *entry = dynamic_cast<Gtk::Entry *>(child)) {
         return entry;
      }
   }
   return NULL;
}

} // namespace


SearchAction::SearchAction(const Glib::ustring &name, VM *vm_)
   : Glib::ObjectBase(typeid(SearchAction)),
     Gtk::Action(name, Gtk::StockID(), "", ""),
     vm(vm_)
{
   /* A UI manager keeps a proxy whose type is the item type: naming the
    * type of the items made here replaces another action's button. */
   GTK_ACTION_GET_CLASS(gobj())->toolbar_item_type = GTK_TYPE_TOOL_ITEM;
   signal_activate().connect(sigc::mem_fun(*this, &SearchAction::OnActionActivated));
   if (vm != NULL) {
      vm->canOpenUrlChanged.connect(sigc::mem_fun(*this, &SearchAction::UpdateSensitivity));
      /* The action may outlive the VM: its group stays with the UI
       * manager. */
      vm->closing.connect(sigc::mem_fun(*this, &SearchAction::OnVMClosing));
      UpdateSensitivity();
   }
}


SearchAction::~SearchAction()
{
}


Glib::RefPtr<SearchAction>
SearchAction::create(const Glib::ustring &name, VM *vm)
{
   return Glib::RefPtr<SearchAction>(new SearchAction(name, vm));
}


std::string
SearchAction::EncodeQuery(const std::string &text)
{
   /* Room for every byte escaped, and the 4 bytes the encoder keeps
    * free at the end. */
   std::vector<char> buf(3 * text.size() + 2);
   Url_EncodeNonAlnum(text.c_str(), buf.data(), buf.size());
   return std::string(buf.data());
}


std::string
SearchAction::BuildSearchUrl(const std::string &query)
{
   return Setting(kUrlSetting, kUrlDefault) + "?q=" + EncodeQuery(query) +
          "&sa=Search&client=" + Setting(kClientSetting, kClientDefault) + kTail;
}


void
SearchAction::UpdateSensitivity()
{
   set_sensitive(vm != NULL && vm->CanOpenUrl());
}


void
SearchAction::OnVMClosing()
{
   vm = NULL;
   set_sensitive(false);
}


Gtk::Widget *
SearchAction::create_tool_item_vfunc()
{
   Gtk::ToolItem *item = Gtk::manage(new Gtk::ToolItem);
   item->show();
   item->set_expand(true);
   /* Before the item's own handler, which would make the action's. */
   item->signal_create_menu_proxy().connect(
      [item] {
         SearchAction *action = ActionOf(item);
         return action != NULL && action->OnCreateMenuProxy(item);
      },
      false);

   Gtk::HBox *box = Gtk::manage(new Gtk::HBox(false, 0));
   box->show();
   item->add(*box);

   Gtk::Entry *entry = Gtk::manage(new Gtk::Entry);
   entry->show();
   box->pack_start(*entry, true, true, 0);
   entry->signal_key_press_event().connect(
      [item, entry](GdkEventKey *event) {
         SearchAction *action = ActionOf(item);
         return action != NULL && action->OnKeyPress(event, entry);
      },
      true);
   entry->signal_activate().connect([item, entry] {
      if (SearchAction *action = ActionOf(item)) {
         action->OnSearch(entry);
      }
   });

   lui::pixbuf::RasterFile icon("google.png");
   entry->set_icon_from_pixbuf(icon.GetPixbuf(), Gtk::ENTRY_ICON_PRIMARY);

   GtkWidget *spacer = VmSpacer_New(2, 0);
   gtk_widget_show(spacer);
   gtk_box_pack_start(GTK_BOX(box->gobj()), spacer, FALSE, FALSE, 0);
   return item;
}


bool
SearchAction::OnCreateMenuProxy(Gtk::ToolItem *item)
{
   gtk_tool_item_set_proxy_menu_item(item->gobj(), "dummy", NULL);
   return true;
}


bool
SearchAction::OnKeyPress(GdkEventKey *event, Gtk::Entry *entry)
{
   if ((event->keyval == GDK_Return || event->keyval == GDK_KP_Enter) &&
       event->state == GDK_SHIFT_MASK) {
      entry->activate();
      return true;
   }
   return false;
}


void
SearchAction::OnSearch(Gtk::Entry *entry)
{
   if (vm == NULL) {
      return;
   }
   vm->OpenUrlInGuest(BuildSearchUrl(entry->get_text()), cui::AbortSlot(), sigc::slot<void>());
}


/* Each item of the action, as the UI manager has them now. */
void
SearchAction::OnActionActivated()
{
   for (Gtk::Widget *proxy : get_proxies()) {
      if (Gtk::Entry *entry = EntryOf(proxy)) {
         OnActivate(entry);
      }
   }
}


void
SearchAction::OnActivate(Gtk::Entry *entry)
{
   if (entry->get_realized()) {
      entry->grab_focus();
   }
}

} // namespace pevrel
