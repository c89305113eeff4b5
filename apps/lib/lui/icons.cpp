/* icons.cpp --
 *    The icon factory and theme the GTK layer keeps, and the program's
 *    stock icons.
 */
#include "lui/icons.h"

#include <gtk/gtk.h>

#include "log.h"
#include "lui/libDir.h"
#include "lui/pixbuf.h"

namespace lui {

namespace {

/* Kept for the life of the process: never released, so nothing is
 * unreferenced after the toolkit has gone. */
GtkIconFactory *gFactory = NULL;
GtkIconTheme *gTheme = NULL;
bool gFactoryAdded = false;

struct DeviceIcon {
   uint32 type;
   const char *stockId;
};

const DeviceIcon kDeviceIcons[] = {
   {6, "diri_dev_scsi"},
   {7, "diri_dev_floppy"},
   {8, "diri_dev_nic"},
   {9, "diri_dev_serial"},
   {10, "diri_dev_parallel"},
   {11, "diri_dev_usb"},
   {12, "diri_dev_sound"},
   {15, "diri_dev_hd"},
   {16, "diri_dev_cd"},
};


template <class T>
void
Keep(T *&slot, T *object)
{
   if (object != NULL) {
      g_object_ref(object);
   }
   if (slot != NULL) {
      g_object_unref(slot);
   }
   slot = object;
}

} // namespace


const char *const kStockIds[] = {
   "diri_dev_scsi", "diri_dev_scsi_disabled",
   "diri_dev_floppy", "diri_dev_floppy_disabled",
   "diri_dev_nic", "diri_dev_nic_disabled",
   "diri_dev_serial", "diri_dev_serial_disabled",
   "diri_dev_parallel", "diri_dev_parallel_disabled",
   "diri_dev_usb", "diri_dev_usb_disabled",
   "diri_dev_sound", "diri_dev_sound_disabled",
   "diri_dev_hd", "diri_dev_hd_disabled",
   "diri_dev_cd", "diri_dev_cd_disabled",
   "diri_vm_settings",
   "diri_power-off_enabled",
   "diri_power-reset",
   "diri-wm-iconify",
   "diri-wm-maximize",
   "diri-wm-close",
   "stock_about",
   NULL,
};


void
SetIconFactory(const Glib::RefPtr<Gtk::IconFactory> &factory)
{
   if (factory && factory->gobj() != gFactory) {
      gFactoryAdded = false;
   }
   Keep(gFactory, factory ? factory->gobj() : NULL);
}


Glib::RefPtr<Gtk::IconFactory>
GetIconFactory()
{
   if (gFactory == NULL) {
      gFactory = gtk_icon_factory_new();
   }
   return Glib::wrap(gFactory, true);
}


void
SetIconTheme(const Glib::RefPtr<Gtk::IconTheme> &theme)
{
   Keep(gTheme, theme ? theme->gobj() : NULL);
}


Glib::RefPtr<Gtk::IconTheme>
GetIconTheme()
{
   if (gTheme == NULL) {
      Keep(gTheme, gtk_icon_theme_get_default());
   }
   return Glib::wrap(gTheme, true);
}


void
InitStockIcons()
{
   Glib::RefPtr<Gtk::IconFactory> factory = GetIconFactory();
   if (!gFactoryAdded) {
      factory->add_default();
      gFactoryAdded = true;
   }

   /* The theme keeps a list, and a second entry of one directory would
    * only slow every look-up. */
   std::string dir = GetImageDir();
   Glib::RefPtr<Gtk::IconTheme> theme = GetIconTheme();
   std::vector<Glib::ustring> path = theme->get_search_path();
   bool present = false;
   for (const Glib::ustring &p : path) {
      present = present || p == dir;
   }
   if (!present) {
      theme->append_search_path(dir);
   }

   for (const char *const *id = kStockIds; *id != NULL; id++) {
      pixbuf::RasterFile(std::string(*id) + ".png")
         .AddToIconFactory(Gtk::StockID(*id), Gtk::ICON_SIZE_DIALOG, true);
   }
}


std::string
GetDeviceStockID(uint32 type, bool disabled)
{
   for (const DeviceIcon &d : kDeviceIcons) {
      if (d.type == type) {
         return std::string(d.stockId) + (disabled ? "_disabled" : "");
      }
   }
   Log("Undefined icon for device type %u.\n", type);
   return GTK_STOCK_MISSING_IMAGE;
}

} // namespace lui
