/* MemCtl.cpp --
 *    The memory-size control: one adjustment shared by the marked slider
 *    and the spin button, snapped to 4 MB steps whichever of them moved.
 */
#include "lui/MemCtl.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include <gtkmm/alignment.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/table.h>

#include "view/WrapLabel.h"

namespace lui {

namespace {

const char kHint[] = "Specify the amount of memory allocated to this virtual machine. "
                     "The memory size must be a multiple of 4 MB.";
const int kStep = 4;
const int kMarkHeight = 7;

void
SetColour(const Cairo::RefPtr<Cairo::Context> &cr, unsigned colour)
{
   cr->set_source_rgb(((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                      (colour & 0xff) / 255.0);
}


/* A square of a mark's colour beside its recommendation. */
class Swatch : public Gtk::DrawingArea {
public:
   explicit Swatch(unsigned colour) : colour_(colour) { set_size_request(12, 12); }

protected:
   bool on_expose_event(GdkEventExpose *) override {
      Cairo::RefPtr<Cairo::Context> cr = get_window()->create_cairo_context();
      SetColour(cr, colour_);
      cr->rectangle(0, 0, get_allocation().get_width(), get_allocation().get_height());
      cr->fill();
      return true;
   }

private:
   unsigned colour_;
};


int
RoundUp(int mb)
{
   return mb <= 0 ? 0 : (mb + kStep - 1) / kStep * kStep;
}


int
RoundDown(int mb)
{
   return mb <= 0 ? 0 : mb / kStep * kStep;
}

} // namespace


MemCtl::Slider::Slider(Gtk::Adjustment &adjustment)
   : Gtk::HScale(adjustment)
{
   set_draw_value(false);
   /* Room for the marks under the trough. */
   set_size_request(-1, 36);
}


void
MemCtl::Slider::SetMarks(int minMb, int recommendedMb, int maxMb)
{
   marks_[0] = minMb;
   marks_[1] = recommendedMb;
   marks_[2] = maxMb;
   queue_draw();
}


/* Where the middle of the slider stands at that size. */
int
MemCtl::Slider::MarkX(int mb)
{
   GdkRectangle trough;
   gtk_range_get_range_rect(GTK_RANGE(gobj()), &trough);
   gint sliderLength = 0, border = 0;
   gtk_widget_style_get(GTK_WIDGET(gobj()), "slider-length", &sliderLength, "trough-border",
                        &border, NULL);
   Gtk::Adjustment *adj = get_adjustment();
   double span = adj->get_upper() - adj->get_lower();
   double at = span > 0 ? (mb - adj->get_lower()) / span : 0;
   int run = trough.width - 2 * border - sliderLength;
   return trough.x + border + sliderLength / 2 + (int)lround(at * std::max(run, 0));
}


int
MemCtl::Slider::MarkY()
{
   GdkRectangle trough;
   gtk_range_get_range_rect(GTK_RANGE(gobj()), &trough);
   return trough.y + trough.height + 1;
}


bool
MemCtl::Slider::on_expose_event(GdkEventExpose *event)
{
   bool handled = Gtk::HScale::on_expose_event(event);
   Cairo::RefPtr<Cairo::Context> cr = get_window()->create_cairo_context();
   gdk_cairo_region(cr->cobj(), event->region);
   cr->clip();
   /* The widget draws in its parent's window. */
   Gtk::Allocation a = get_allocation();
   Gtk::Adjustment *adj = get_adjustment();
   const unsigned colours[] = {MEMCTL_MIN_COLOUR, MEMCTL_RECOMMENDED_COLOUR, MEMCTL_MAX_COLOUR};
   for (int i = 0; i < 3; i++) {
      if (marks_[i] <= 0 || marks_[i] < adj->get_lower() || marks_[i] > adj->get_upper()) {
         continue;
      }
      double x = a.get_x() + MarkX(marks_[i]) + 0.5;
      double y = a.get_y() + MarkY();
      cr->move_to(x, y);
      cr->line_to(x - kMarkHeight + 1, y + kMarkHeight);
      cr->line_to(x + kMarkHeight - 1, y + kMarkHeight);
      cr->close_path();
      SetColour(cr, colours[i]);
      cr->fill();
   }
   return handled;
}


MemCtl::MemCtl()
   : Gtk::VBox(false, 6),
     adjustment_(4, 4, 4, kStep, 64, 0),
     slider_(adjustment_),
     spin_(adjustment_, 0, 0)
{
   view::WrapLabel *hint = Gtk::manage(new view::WrapLabel(kHint));
   hint->set_alignment(0, 0.5);
   pack_start(*hint, false, false, 0);

   Gtk::HBox *size = Gtk::manage(new Gtk::HBox(false, 6));
   Gtk::Label *sizeLabel = Gtk::manage(new Gtk::Label("Memory for this virtual machine:"));
   sizeLabel->set_alignment(0, 0.5);
   size->pack_start(*sizeLabel, true, true, 0);
   spin_.set_numeric(true);
   spin_.set_snap_to_ticks(true);
   spin_.set_width_chars(6);
   size->pack_start(spin_, false, false, 0);
   size->pack_start(*Gtk::manage(new Gtk::Label("MB")), false, false, 0);
   pack_start(*size, false, false, 0);

   pack_start(slider_, false, false, 0);

   Gtk::Table *table = Gtk::manage(new Gtk::Table(3, 3, false));
   table->set_col_spacings(6);
   table->set_row_spacings(6);
   const struct {
      unsigned colour;
      const char *markup;
      Gtk::Label *value;
   } rows[] = {
      {MEMCTL_MIN_COLOUR, "Guest OS recommended minimum:", &minValue_},
      {MEMCTL_RECOMMENDED_COLOUR, "Recommended memory:", &recommendedValue_},
      {MEMCTL_MAX_COLOUR,
       "Maximum recommended memory:\n<small>(Memory swapping may occur beyond this size)</small>",
       &maxValue_},
   };
   guint row = 0;
   for (const auto &r : rows) {
      Swatch *swatch = Gtk::manage(new Swatch(r.colour));
      Gtk::Alignment *top = Gtk::manage(new Gtk::Alignment(0.5, 0, 0, 0));
      top->add(*swatch);
      table->attach(*top, 0, 1, row, row + 1, Gtk::FILL, Gtk::FILL);
      Gtk::Label *label = Gtk::manage(new Gtk::Label());
      label->set_markup(r.markup);
      label->set_alignment(0, 0);
      table->attach(*label, 1, 2, row, row + 1, Gtk::FILL | Gtk::EXPAND, Gtk::FILL);
      r.value->set_alignment(1, 0);
      table->attach(*r.value, 2, 3, row, row + 1, Gtk::FILL, Gtk::FILL);
      row++;
   }
   pack_start(*table, false, false, 0);

   adjustment_.signal_value_changed().connect(sigc::mem_fun(*this, &MemCtl::OnAdjusted));
   SetRecommendations(0, 0, 0);
}


MemCtl::~MemCtl()
{
}


int
MemCtl::Snap(int mb)
{
   return mb <= 0 ? 0 : (mb + kStep / 2) / kStep * kStep;
}


std::string
MemCtl::FormatSize(int mb)
{
   if (mb <= 0) {
      return "Unlimited";
   }
   char text[32];
   snprintf(text, sizeof text, "%dMB", mb);
   return text;
}


void
MemCtl::SetRange(int minMb, int maxMb)
{
   min_ = std::max(kStep, RoundUp(minMb));
   max_ = std::max(min_, RoundDown(maxMb));
   value_ = std::min(std::max(value_, min_), max_);
   setting_ = true;
   adjustment_.set_lower(min_);
   adjustment_.set_upper(max_);
   adjustment_.set_value(value_);
   setting_ = false;
   slider_.queue_draw();
}


void
MemCtl::SetRecommendations(int minMb, int recommendedMb, int maxMb)
{
   minValue_.set_text(minMb > 0 ? FormatSize(minMb) : "");
   recommendedValue_.set_text(recommendedMb > 0 ? FormatSize(recommendedMb) : "");
   maxValue_.set_text(FormatSize(maxMb));
   slider_.SetMarks(minMb, recommendedMb, maxMb);
}


void
MemCtl::SetValue(int mb)
{
   value_ = std::min(std::max(mb, min_), max_);
   setting_ = true;
   adjustment_.set_value(value_);
   setting_ = false;
}


void
MemCtl::OnAdjusted()
{
   if (setting_) {
      return;
   }
   int mb = std::min(std::max(Snap((int)lround(adjustment_.get_value())), min_), max_);
   if (mb != adjustment_.get_value()) {
      setting_ = true;
      adjustment_.set_value(mb);
      setting_ = false;
   }
   if (mb != value_) {
      value_ = mb;
      changed.emit(mb);
   }
}

} // namespace lui
