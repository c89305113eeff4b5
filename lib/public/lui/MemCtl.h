/* MemCtl.h --
 *    lui::MemCtl: the memory-size control of the settings pages. A
 *    slider over a trough with coloured marks (yellow: the guest's
 *    recommended minimum, green: the recommended size, blue: the maximum
 *    recommended size) and a spin button in MB, with the three
 *    recommendations written out beside swatches of their colours. The
 *    size is always a multiple of 4 MB: what is typed or dragged snaps to
 *    the nearest one inside the range. Main thread only.
 */
#ifndef LUI_MEMCTL_H
#define LUI_MEMCTL_H

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinbutton.h>
#include <sigc++/sigc++.h>

namespace lui {

/* The marks' colours, 0xRRGGBB. */
enum : unsigned {
   MEMCTL_MIN_COLOUR = 0xe8c000,
   MEMCTL_RECOMMENDED_COLOUR = 0x00a000,
   MEMCTL_MAX_COLOUR = 0x2050e0,
};

class MemCtl : public Gtk::VBox {
public:
   /* The slider drawn with its marks. */
   class Slider : public Gtk::HScale {
   public:
      explicit Slider(Gtk::Adjustment &adjustment);
      /* 0 or less: no mark. */
      void SetMarks(int minMb, int recommendedMb, int maxMb);
      /* The x of a size's mark, relative to the widget's allocation. */
      int MarkX(int mb);
      /* The y of the marks' tips, relative to the widget's allocation. */
      int MarkY();

   protected:
      bool on_expose_event(GdkEventExpose *event) override;

   private:
      int marks_[3] = {0, 0, 0};
   };

   MemCtl();
   ~MemCtl() override;

   /* The sizes the control offers, in MB: minMb rounded up and maxMb
    * down to multiples of 4 (the range is at least 4 MB). The shown size
    * moves into it without a changed signal. */
   void SetRange(int minMb, int maxMb);
   int GetMin() const { return min_; }
   int GetMax() const { return max_; }
   /* The guest's recommendations in MB; 0 or less is none: no mark, and
    * "Unlimited" for the maximum. */
   void SetRecommendations(int minMb, int recommendedMb, int maxMb);
   /* Shows a size without a changed signal (kept as it is when it lies
    * inside the range, even off the 4 MB steps). */
   void SetValue(int mb);
   int GetValue() const { return value_; }

   /* The size the user chose, once per change. */
   sigc::signal<void, int> changed;

   /* The nearest multiple of 4 (halves upward). */
   static int Snap(int mb);
   /* "%dMB", or "Unlimited" for 0 or less. */
   static std::string FormatSize(int mb);

   Slider &GetSlider() { return slider_; }
   Gtk::SpinButton &GetSpinButton() { return spin_; }

private:
   void OnAdjusted();

   Gtk::Adjustment adjustment_;
   Slider slider_;
   Gtk::SpinButton spin_;
   Gtk::Label minValue_;
   Gtk::Label recommendedValue_;
   Gtk::Label maxValue_;
   int min_ = 4;
   int max_ = 4;
   int value_ = 4;
   bool setting_ = false;
};

} // namespace lui

#endif
