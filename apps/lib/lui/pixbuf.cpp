/* pixbuf.cpp --
 *    Image files of the image directory, read once, with the
 *    missing-image picture for a file that cannot be read.
 */
#include "lui/pixbuf.h"

#include <unistd.h>

#include <mutex>
#include <set>

#include <gtk/gtk.h>

#include "log.h"
#include "lui/icons.h"
#include "lui/libDir.h"

namespace lui {
namespace pixbuf {

namespace {

/* Each unreadable file is named in the log once, however often it is
 * asked for. */
void
LogUnreadable(const std::string &path, const char *why)
{
   static std::mutex lock;
   static std::set<std::string> *logged = new std::set<std::string>;
   std::lock_guard<std::mutex> hold(lock);
   if (logged->insert(path).second) {
      Log("Cannot load image \"%s\": %s\n", path.c_str(), why);
   }
}

} // namespace


Base::Base(const std::string &fileName)
   : path_(GetImageDir() + "/" + fileName)
{
}


Glib::RefPtr<Gdk::Pixbuf>
Base::Load(int width, int height)
{
   GError *error = NULL;
   GdkPixbuf *pix = width < 0 && height < 0
                       ? gdk_pixbuf_new_from_file(path_.c_str(), &error)
                       : gdk_pixbuf_new_from_file_at_size(path_.c_str(), width,
                                                          height, &error);
   if (pix == NULL) {
      LogUnreadable(path_, error != NULL ? error->message : "unknown error");
      if (error != NULL) {
         g_error_free(error);
      }
      return Glib::RefPtr<Gdk::Pixbuf>();
   }
   return Glib::wrap(pix);
}


Glib::RefPtr<Gdk::Pixbuf>
Base::Missing(Gtk::IconSize size)
{
   GtkIconSet *set = gtk_icon_factory_lookup_default(GTK_STOCK_MISSING_IMAGE);
   GdkPixbuf *pix = NULL;
   if (set != NULL) {
      pix = gtk_icon_set_render_icon(set, gtk_widget_get_default_style(),
                                     gtk_widget_get_default_direction(),
                                     GTK_STATE_NORMAL, (GtkIconSize)(int)size,
                                     NULL, NULL);
   }
   if (pix == NULL) {
      pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
      gdk_pixbuf_fill(pix, 0);
   }
   return Glib::wrap(pix);
}


Glib::RefPtr<Gdk::Pixbuf>
Base::GetPixbuf()
{
   if (!cached_) {
      cached_ = Load(-1, -1);
      if (!cached_) {
         cached_ = Missing(Gtk::ICON_SIZE_DIALOG);
      }
   }
   return cached_;
}


Glib::RefPtr<Gdk::Pixbuf>
Base::GetPixbufForIcon(Gtk::IconSize)
{
   return GetPixbuf();
}


void
Base::AddToIconFactory(const Gtk::StockID &stockId, Gtk::IconSize size,
                       bool sizeWildcarded)
{
   GtkIconFactory *factory = GetIconFactory()->gobj();
   const char *id = stockId.get_c_str();
   GtkIconSet *set = gtk_icon_factory_lookup(factory, id);
   bool fresh = set == NULL;
   if (fresh) {
      set = gtk_icon_set_new();
   }
   GtkIconSource *source = gtk_icon_source_new();
   /* A file read at its natural size is read by GTK when the icon is
    * first drawn, the same picture; one that is not there goes the
    * GetPixbuf road now, so it is logged and the missing picture shows. */
   if (!cached_ && IconAtNaturalSize() && g_path_is_absolute(path_.c_str()) &&
       access(path_.c_str(), R_OK) == 0) {
      gtk_icon_source_set_filename(source, path_.c_str());
   } else {
      gtk_icon_source_set_pixbuf(source, GetPixbufForIcon(size)->gobj());
   }
   gtk_icon_source_set_size(source, (GtkIconSize)(int)size);
   gtk_icon_source_set_size_wildcarded(source, sizeWildcarded);
   gtk_icon_set_add_source(set, source);
   gtk_icon_source_free(source);
   if (fresh) {
      gtk_icon_factory_add(factory, id, set);
      gtk_icon_set_unref(set);
   }
}


Glib::RefPtr<Gdk::Pixbuf>
SvgFile::GetPixbuf(int width, int height)
{
   Glib::RefPtr<Gdk::Pixbuf> pix = Load(width, height);
   if (!pix) {
      pix = Missing(Gtk::ICON_SIZE_DIALOG);
      if (width > 0 && height > 0) {
         pix = pix->scale_simple(width, height, Gdk::INTERP_BILINEAR);
      }
   }
   return pix;
}


Glib::RefPtr<Gdk::Pixbuf>
SvgFile::GetPixbufForIcon(Gtk::IconSize size)
{
   int width = 0;
   int height = 0;
   if (!gtk_icon_size_lookup((GtkIconSize)(int)size, &width, &height)) {
      return GetPixbuf();
   }
   return GetPixbuf(width, height);
}


void
AddDrawingToIconFactory(const std::string &name, const Gtk::StockID &stockId,
                        Gtk::IconSize size, bool sizeWildcarded)
{
   RasterFile png(name + ".png");
   int width = 0, height = 0, pngWidth = 0, pngHeight = 0;
   if (gtk_icon_size_lookup((GtkIconSize)(int)size, &width, &height) &&
       gdk_pixbuf_get_file_info(png.GetPath().c_str(), &pngWidth, &pngHeight) != NULL &&
       pngWidth == width && pngHeight == height) {
      png.AddToIconFactory(stockId, size, sizeWildcarded);
   } else {
      SvgFile(name + ".svg").AddToIconFactory(stockId, size, sizeWildcarded);
   }
}

} // namespace pixbuf
} // namespace lui
