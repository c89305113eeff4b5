/* openReference.cpp --
 *    The floor of opening a window with a guest picture in it: a plain
 *    gtkmm program that opens one window of the given size and draws one
 *    picture (vertical stripes over a band across the bottom, in the
 *    given colours) until it is killed.
 *
 *    openReference <width> <height> <band> <stripe>... (colours 0xRRGGBB)
 */
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <gtkmm.h>

namespace {

class Picture : public Gtk::DrawingArea {
public:
   Picture(unsigned band, const std::vector<unsigned> &stripes)
      : band_(band), stripes_(stripes) {}

protected:
   bool on_expose_event(GdkEventExpose *) override
   {
      Cairo::RefPtr<Cairo::Context> cr = get_window()->create_cairo_context();
      const Gtk::Allocation a = get_allocation();
      const double w = a.get_width(), h = a.get_height();
      const double bandTop = h * 7 / 8;
      const double sw = w / stripes_.size();
      for (size_t i = 0; i < stripes_.size(); i++) {
         Fill(cr, stripes_[i], i * sw, 0, sw + 1, bandTop);
      }
      Fill(cr, band_, 0, bandTop, w, h - bandTop);
      return true;
   }

private:
   static void Fill(const Cairo::RefPtr<Cairo::Context> &cr, unsigned rgb, double x,
                    double y, double w, double h)
   {
      cr->set_source_rgb(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
      cr->rectangle(x, y, w, h);
      cr->fill();
   }

   unsigned band_;
   std::vector<unsigned> stripes_;
};

} // namespace


int
main(int argc, char **argv)
{
   Gtk::Main kit(argc, argv);
   if (argc < 5) {
      fprintf(stderr, "usage: %s <width> <height> <band> <stripe>...\n", argv[0]);
      return 2;
   }
   const int width = atoi(argv[1]), height = atoi(argv[2]);
   if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
      fprintf(stderr, "%s: bad size %sx%s\n", argv[0], argv[1], argv[2]);
      return 2;
   }
   std::vector<unsigned> stripes;
   for (int i = 4; i < argc; i++) {
      stripes.push_back((unsigned)strtoul(argv[i], NULL, 0));
   }
   Gtk::Window window;
   window.set_title("Open reference");
   window.set_default_size(width, height);
   Picture picture((unsigned)strtoul(argv[3], NULL, 0), stripes);
   window.add(picture);
   window.show_all();
   kit.run(window);
   return 0;
}
