/* images_test.cpp --
 *    The program's images and stock icons on the screen: a gallery of
 *    every stock id and theme icon at three sizes, compared with the same
 *    artwork rendered by gdk-pixbuf and with the missing-image icon; the
 *    image sources' cache and their missing-file road; the device icons.
 */
#include "guiKit.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/table.h>
#include <gtkmm/window.h>

#include "commonState.h"
#include "log.h"
#include "lui/icons.h"
#include "lui/libDir.h"
#include "lui/pixbuf.h"
#include "pollGtk.h"
#include "preference.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const unsigned kBackground = 0xd8e0c0;

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}


size_t
Count(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}


/* The build tree as the library directory, through the user's own
 * configuration file, and a log in the temporary home. */
class Images : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      std::string home = guikit::Environment::Get()->GetHome();
      mkdir((home + "/.halvex").c_str(), 0700);
      std::ofstream(home + "/.halvex/config")
         << "libdir = \"" << getenv("TW_BINARY_DIR") << "\"\n";
      state_ = CommonState_Create();
      Poll_InitGtk();
      ASSERT_TRUE(Preference_Init());
      logPath_ = home + "/images.log";
      Log_InitEx(logPath_.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0", TRUE, FALSE, 0, 0,
                 0, FALSE, 0);
      lui::SetIconFactory(Gtk::IconFactory::create());
      lui::SetIconTheme(Gtk::IconTheme::get_default());
      lui::InitStockIcons();
   }

   static std::string logPath_;
   static CommonState *state_;
};

std::string Images::logPath_;
CommonState *Images::state_;


std::string
ImagePath(const std::string &name)
{
   return std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/" + name;
}


struct Cell {
   std::string id;
   bool theme;              /* looked up in the icon theme, not a stock id */
   Gtk::IconSize size;
   Gtk::Image *image;
};


TEST_F(Images, TheGalleryShowsEveryIconAtThreeSizesAndNoneIsMissing)
{
   EXPECT_EQ(lui::GetLibDir(), getenv("TW_BINARY_DIR"));
   lui::pixbuf::AddDrawingToIconFactory("pevrel-pin", Gtk::StockID("tarnwick-pin"),
                                        Gtk::ICON_SIZE_DIALOG, true);

   std::vector<std::pair<std::string, bool> > ids;
   for (const char *const *id = lui::kStockIds; *id != NULL; id++) {
      ids.push_back({*id, false});
   }
   ids.push_back({"tarnwick-pin", false});
   ids.push_back({"tarnwick-spinner", true});
   ids.push_back({"tarnwick-spinner-rest", true});
   const Gtk::IconSize sizes[] = {Gtk::ICON_SIZE_MENU, Gtk::ICON_SIZE_LARGE_TOOLBAR,
                                  Gtk::ICON_SIZE_DIALOG};

   Gtk::Window window;
   window.set_title("gallery");
   Gtk::EventBox box;
   box.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("#d8e0c0"));
   const int columns = 15;
   Gtk::Table table(3 * ((ids.size() + columns - 1) / columns), columns);
   table.set_spacings(4);
   std::vector<Cell> cells;
   for (size_t i = 0; i < ids.size(); i++) {
      for (int s = 0; s < 3; s++) {
         Gtk::Image *image;
         if (ids[i].second) {
            int px = 0, py = 0;
            gtk_icon_size_lookup((GtkIconSize)(int)sizes[s], &px, &py);
            image = Gtk::manage(new Gtk::Image(
               lui::GetIconTheme()->load_icon(ids[i].first, px, Gtk::IconLookupFlags(0))));
         } else {
            image = Gtk::manage(new Gtk::Image(Gtk::StockID(ids[i].first), sizes[s]));
         }
         int col = (int)(i % columns);
         int row = (int)(i / columns) * 3 + s;
         table.attach(*image, col, col + 1, row, row + 1);
         cells.push_back({ids[i].first, ids[i].second, sizes[s], image});
      }
   }
   box.add(table);
   window.add(box);
   window.show_all();
   ASSERT_TRUE(guikit::WaitFor([&] {
      return window.get_realized() &&
             guikit::Shot::Grab(guikit::ScreenRect(GTK_WIDGET(box.gobj())))
                   .Pixel(guikit::ScreenRect(GTK_WIDGET(box.gobj())).x + 1,
                          guikit::ScreenRect(GTK_WIDGET(box.gobj())).y + 1) == kBackground;
   }));
   guikit::Shot shot = guikit::Shot::Screen();

   for (const Cell &c : cells) {
      SCOPED_TRACE(c.id + " at size " + std::to_string((int)c.size));
      int px = 0, py = 0;
      gtk_icon_size_lookup((GtkIconSize)(int)c.size, &px, &py);
      /* What gdk-pixbuf makes of the same artwork at that size. */
      GError *error = NULL;
      GdkPixbuf *file =
         c.id == "tarnwick-pin"
            ? gdk_pixbuf_new_from_file_at_size(ImagePath("pevrel-pin.svg").c_str(), 48, 48, &error)
            : gdk_pixbuf_new_from_file(ImagePath(c.id + ".png").c_str(), &error);
      ASSERT_NE(nullptr, file) << (error != NULL ? error->message : "");
      GdkPixbuf *ref = gdk_pixbuf_scale_simple(file, px, py, GDK_INTERP_BILINEAR);
      g_object_unref(file);
      GdkPixbuf *missing = guikit::MissingImage((GtkIconSize)(int)c.size);

      guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(c.image->gobj()));
      int x = r.x + (r.width - px) / 2;
      int y = r.y + (r.height - py) / 2;
      EXPECT_TRUE(guikit::ShowsImage(shot, x, y, ref, kBackground));
      int mx = r.x + (r.width - gdk_pixbuf_get_width(missing)) / 2;
      int my = r.y + (r.height - gdk_pixbuf_get_height(missing)) / 2;
      EXPECT_TRUE(guikit::DiffersFrom(shot, mx, my, missing, kBackground));
      g_object_unref(ref);
      g_object_unref(missing);
   }
}


TEST_F(Images, RasterImagesShowAtTheirNaturalSize)
{
   for (const char *name : {"halvex-pevrel.png", "pevrel-splash.png", "google.png"}) {
      SCOPED_TRACE(name);
      Glib::RefPtr<Gdk::Pixbuf> pix = lui::pixbuf::RasterFile(name).GetPixbuf();
      GdkPixbuf *ref = gdk_pixbuf_new_from_file(ImagePath(name).c_str(), NULL);
      ASSERT_NE(nullptr, ref);
      EXPECT_EQ(gdk_pixbuf_get_width(ref), pix->get_width());
      EXPECT_EQ(gdk_pixbuf_get_height(ref), pix->get_height());

      Gtk::Window window;
      Gtk::EventBox box;
      box.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("#d8e0c0"));
      Gtk::Image image(pix);
      box.add(image);
      window.add(box);
      window.show_all();
      guikit::Rect r;
      ASSERT_TRUE(guikit::WaitFor([&] {
         r = guikit::ScreenRect(GTK_WIDGET(image.gobj()));
         return r.width > 0 && guikit::Shot::Grab(r).GetPixbuf() != nullptr;
      }));
      guikit::Pump();
      guikit::Shot shot = guikit::Shot::Grab(r);
      EXPECT_TRUE(guikit::ShowsImage(shot, r.x, r.y, ref, kBackground, 1.0));
      g_object_unref(ref);
   }
}


TEST_F(Images, TheThemeSearchesTheImageDirectoryOnce)
{
   lui::InitStockIcons();
   std::vector<Glib::ustring> path = lui::GetIconTheme()->get_search_path();
   EXPECT_EQ(1, std::count(path.begin(), path.end(), Glib::ustring(lui::GetImageDir())));
   EXPECT_EQ(std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps", lui::GetImageDir());
   EXPECT_TRUE(lui::GetIconTheme()->has_icon("tarnwick-spinner"));
}


/* A library directory of the test's own, so files can go away. */
class ImageFiles : public Images {
protected:
   void SetUp() override {
      dir_ = guikit::Environment::Get()->GetHome() + "/lib" + std::to_string(++serial_);
      mkdir(dir_.c_str(), 0700);
      mkdir((dir_ + "/share").c_str(), 0700);
      mkdir((dir_ + "/share/pixmaps").c_str(), 0700);
      Preference_SetString(dir_.c_str(), "libdir");
   }
   void TearDown() override {
      Preference_SetString(getenv("TW_BINARY_DIR"), "libdir");
   }
   std::string Pixmap(const std::string &name) const { return dir_ + "/share/pixmaps/" + name; }

   std::string dir_;
   static int serial_;
};

int ImageFiles::serial_ = 0;


TEST_F(ImageFiles, AnImageIsReadOnceAndThenCached)
{
   GdkPixbuf *red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5, 3);
   gdk_pixbuf_fill(red, 0xff0000ffu);
   ASSERT_TRUE(gdk_pixbuf_save(red, Pixmap("red.png").c_str(), "png", NULL, NULL));
   g_object_unref(red);

   lui::pixbuf::RasterFile file("red.png");
   EXPECT_EQ(Pixmap("red.png"), file.GetPath());
   Glib::RefPtr<Gdk::Pixbuf> first = file.GetPixbuf();
   ASSERT_EQ(5, first->get_width());
   ASSERT_EQ(0, unlink(Pixmap("red.png").c_str()));
   Glib::RefPtr<Gdk::Pixbuf> second = file.GetPixbuf();
   EXPECT_EQ(first->gobj(), second->gobj());
   EXPECT_EQ(std::string::npos, ReadFile(logPath_).find(Pixmap("red.png")));
}


TEST_F(ImageFiles, AMissingOrUnreadableImageIsLoggedOnceAndShowsTheMissingPicture)
{
   std::ofstream(Pixmap("broken.png")) << "not an image";
   GdkPixbuf *missing = guikit::MissingImage(GTK_ICON_SIZE_DIALOG);
   for (const char *name : {"absent.png", "broken.png", "absent.svg"}) {
      SCOPED_TRACE(name);
      for (int round = 0; round < 2; round++) {
         Glib::RefPtr<Gdk::Pixbuf> pix = std::string(name).find(".svg") != std::string::npos
                                            ? lui::pixbuf::SvgFile(name).GetPixbuf()
                                            : lui::pixbuf::RasterFile(name).GetPixbuf();
         ASSERT_TRUE(pix);
         ASSERT_EQ(gdk_pixbuf_get_width(missing), pix->get_width());
         ASSERT_EQ(gdk_pixbuf_get_height(missing), pix->get_height());
         EXPECT_EQ(0, memcmp(gdk_pixbuf_get_pixels(missing), pix->get_pixels(),
                             (size_t)pix->get_rowstride() * (pix->get_height() - 1)));
      }
      EXPECT_EQ(1u, Count(ReadFile(logPath_), "Cannot load image \"" + Pixmap(name) + "\"")) << ReadFile(logPath_);
   }
   g_object_unref(missing);

   /* An SVG asked at a size comes at that size, even when missing. */
   EXPECT_EQ(20, lui::pixbuf::SvgFile("absent.svg").GetPixbuf(20, 20)->get_width());
}


/* The dialog-size icon GTK makes of a stock id. */
GdkPixbuf *
RenderStock(const char *id)
{
   return gtk_icon_set_render_icon(gtk_icon_factory_lookup_default(id),
                                   gtk_widget_get_default_style(),
                                   gtk_widget_get_default_direction(), GTK_STATE_NORMAL,
                                   GTK_ICON_SIZE_DIALOG, NULL, NULL);
}


bool
SamePixels(GdkPixbuf *a, GdkPixbuf *b)
{
   const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
   if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b) ||
       gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b)) {
      return false;
   }
   for (int y = 0; y < h; y++) {
      if (memcmp(gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                 gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b),
                 (size_t)w * gdk_pixbuf_get_n_channels(a)) != 0) {
         return false;
      }
   }
   return true;
}


/* A drawing's PNG that is absent, of another size or unreadable leaves
 * the drawing itself to be shown. */
TEST_F(ImageFiles, ADrawingWithoutItsRenderingAtTheIconSizeShowsTheDrawing)
{
   std::ofstream(Pixmap("pin.svg")) << ReadFile(ImagePath("pevrel-pin.svg"));
   GdkPixbuf *svg = gdk_pixbuf_new_from_file_at_size(Pixmap("pin.svg").c_str(), 48, 48, NULL);
   ASSERT_NE(nullptr, svg);
   GdkPixbuf *small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 3);
   gdk_pixbuf_fill(small, 0xff0000ffu);
   const struct {
      const char *what;
      std::function<void()> make;
   } cases[] = {
      {"absent", [&] { unlink(Pixmap("pin.png").c_str()); }},
      {"another size", [&] { gdk_pixbuf_save(small, Pixmap("pin.png").c_str(), "png", NULL, NULL); }},
      {"unreadable", [&] { std::ofstream(Pixmap("pin.png")) << "not an image"; }},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      c.make();
      const std::string id = "test-pin-" + std::to_string(++n);
      lui::pixbuf::AddDrawingToIconFactory("pin", Gtk::StockID(id), Gtk::ICON_SIZE_DIALOG, true);
      GdkPixbuf *shown = RenderStock(id.c_str());
      ASSERT_NE(nullptr, shown);
      EXPECT_TRUE(SamePixels(svg, shown));
      g_object_unref(shown);
   }
   g_object_unref(small);
   g_object_unref(svg);
}


TEST_F(Images, DeviceTypesHaveTheirIconsAndUnknownOnesTheMissingOne)
{
   const struct {
      uint32 type;
      const char *id;
   } cases[] = {
      {6, "diri_dev_scsi"},       {7, "diri_dev_floppy"}, {8, "diri_dev_nic"},
      {9, "diri_dev_serial"},     {10, "diri_dev_parallel"}, {11, "diri_dev_usb"},
      {12, "diri_dev_sound"},     {15, "diri_dev_hd"},    {16, "diri_dev_cd"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.id, lui::GetDeviceStockID(c.type, false));
      EXPECT_EQ(std::string(c.id) + "_disabled", lui::GetDeviceStockID(c.type, true));
      /* Each is a registered stock id, as every form has an image. */
      for (bool disabled : {false, true}) {
         EXPECT_NE(nullptr, gtk_icon_factory_lookup_default(
                               lui::GetDeviceStockID(c.type, disabled).c_str()));
      }
   }
   for (uint32 unknown : {0u, 13u, 14u, 17u, 4294967295u}) {
      EXPECT_EQ(GTK_STOCK_MISSING_IMAGE, lui::GetDeviceStockID(unknown, true));
      EXPECT_NE(std::string::npos,
                ReadFile(logPath_).find("Undefined icon for device type " +
                                        std::to_string(unknown) + ".\n"));
   }
}

} // namespace
