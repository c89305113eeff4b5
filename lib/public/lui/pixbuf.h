/* pixbuf.h --
 *    Image sources for the files of the image directory (lui/libDir.h).
 *    An image is read on first use and kept; a file that cannot be read
 *    logs its path once per process and gives GTK's missing-image
 *    picture instead, so a damaged installation still starts.
 */
#ifndef LUI_PIXBUF_H
#define LUI_PIXBUF_H

#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/enums.h>
#include <gtkmm/stockid.h>

namespace lui {
namespace pixbuf {

class Base {
public:
   virtual ~Base() {}

   /* The image at its natural size, read once and then cached. */
   Glib::RefPtr<Gdk::Pixbuf> GetPixbuf();
   /* Adds the image to the GTK layer's icon factory (lui/icons.h) as a
    * source of stockId for icons of the given size; with sizeWildcarded
    * it serves every size, scaled by GTK. A file GTK can read as it is
    * is read when the icon is first drawn. */
   void AddToIconFactory(const Gtk::StockID &stockId, Gtk::IconSize size,
                         bool sizeWildcarded);

   /* The file's full path. */
   const std::string &GetPath() const { return path_; }

protected:
   /* fileName is relative to the image directory. */
   explicit Base(const std::string &fileName);

   /* The image for an icon of size; the natural one by default. */
   virtual Glib::RefPtr<Gdk::Pixbuf> GetPixbufForIcon(Gtk::IconSize size);
   /* Whether that image is the file at its natural size. */
   virtual bool IconAtNaturalSize() const { return true; }
   /* Reads the file at width x height, or at its natural size when
    * both are -1; a null pointer when it cannot be read. */
   Glib::RefPtr<Gdk::Pixbuf> Load(int width, int height);
   /* GTK's missing-image picture at size. */
   static Glib::RefPtr<Gdk::Pixbuf> Missing(Gtk::IconSize size);

private:
   std::string path_;
   Glib::RefPtr<Gdk::Pixbuf> cached_;
};

/* A PNG (or any raster format gdk-pixbuf reads). */
class RasterFile : public Base {
public:
   explicit RasterFile(const std::string &fileName) : Base(fileName) {}
};

/* An SVG drawing, rendered at whatever size is asked. */
class SvgFile : public Base {
public:
   explicit SvgFile(const std::string &fileName) : Base(fileName) {}

   /* The drawing rendered at width x height (uncached). */
   Glib::RefPtr<Gdk::Pixbuf> GetPixbuf(int width, int height);
   using Base::GetPixbuf;

protected:
   /* Rendered at the icon size's own dimensions. */
   Glib::RefPtr<Gdk::Pixbuf> GetPixbufForIcon(Gtk::IconSize size) override;
   bool IconAtNaturalSize() const override { return false; }
};

/* Adds name.svg as SvgFile::AddToIconFactory does, from name.png where
 * that is there at the size icons of size are drawn at (the build's
 * rendering of the drawing): the same picture, without loading the SVG
 * renderer. */
void AddDrawingToIconFactory(const std::string &name, const Gtk::StockID &stockId,
                             Gtk::IconSize size, bool sizeWildcarded);

} // namespace pixbuf
} // namespace lui

#endif
