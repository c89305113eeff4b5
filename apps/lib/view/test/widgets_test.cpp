/* widgets_test.cpp --
 *    The balloon tooltip, the wrapping label and the content box in real
 *    windows.
 */
#include "guiKit.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/statusbar.h>
#include <gtkmm/window.h>

#include "view/ContentBox.h"
#include "view/ToolTip.h"
#include "view/WrapLabel.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

guikit::Rect
RectOf(Gtk::Widget &w)
{
   return guikit::ScreenRect(GTK_WIDGET(w.gobj()));
}

/* Pixels of an area darker than mid grey: the ink of text. */
int
Ink(const guikit::Rect &r)
{
   // The shot is read with screen coordinates, not offsets from its corner, so both loops start at
   // the rectangle's own x and y. An empty rectangle gives 0.
   guikit::Shot shot = guikit::Shot::Grab(r);
   int dark = 0;
   for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
         unsigned p = shot.Pixel(x, y);
         // The sum of the three channels is held against 384: 0x7f7f7f sums to 381 and counts,
         // 0x808080 sums to 384 and does not. A pure red, at 255, counts as dark too.
         if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 3 * 128) {
            ++dark;
         }
      }
   }
   return dark;
}


class WidgetTest : public ::testing::Test {
protected:
   // Returns once the window is mapped, which does not mean its contents are drawn, so tests that
   // read pixels wait for ink themselves. A failed wait ends only this helper, not the calling
   // test.
   void Show(Gtk::Widget &child, int width, int height) {
      window_.add(child);
      window_.move(100, 100);
      window_.set_default_size(width, height);
      window_.show_all();
      ASSERT_TRUE(guikit::WaitFor([&] { return window_.get_mapped(); }));
   }
   Gtk::Window window_;
};


TEST_F(WidgetTest, ATooltipShowsItsTextBelowItsWidgetAndGoesWhenDeleted)
{
   Gtk::VBox box;
   Gtk::Button button("Fullscreen");
   box.pack_start(button, false, false);
   Show(box, 400, 200);
   ASSERT_TRUE(guikit::WaitFor([&] { return RectOf(button).width > 0; }));

   view::ToolTip *tip = new view::ToolTip(button, "To release input, press Ctrl+Alt");
   int destroyed = 0;
   tip->destroyed.connect([&] { ++destroyed; });
   tip->show();
   Gtk::Label *label = dynamic_cast<Gtk::Label *>(tip->get_child());
   ASSERT_NE(nullptr, label);
   EXPECT_EQ("To release input, press Ctrl+Alt", label->get_text());
   // Ink in the label shows that the text was painted; a mapped balloon may still be blank.
   ASSERT_TRUE(guikit::WaitFor([&] { return tip->get_mapped() && Ink(RectOf(*label)) > 20; }))
      << guikit::SaveFailureShot(guikit::Shot::Screen());
   guikit::Rect b = RectOf(button);
   guikit::Rect t = RectOf(*tip);
   // The balloon's top must lie less than 20 pixels under the button: a button at y 100 with
   // height 30 allows 130 to 149. The two checks on x ask only that both overlap horizontally.
   EXPECT_GE(t.y, b.y + b.height);
   EXPECT_LT(t.y, b.y + b.height + 20);
   EXPECT_LT(t.x, b.x + b.width);
   EXPECT_GT(t.x + t.width, b.x);

   // The ink check after the delete reads this same area, so it must lie wholly over the test's
   // own window and not over whatever the screen shows beside it.
   ASSERT_TRUE(RectOf(window_).Contains(t));
   delete tip;
   EXPECT_EQ(1, destroyed);
   /* The balloon's area shows the empty window below it again. */
   guikit::Pump();
   EXPECT_TRUE(guikit::WaitFor([&] { return Ink(t) == 0; }))
      << guikit::SaveFailureShot(guikit::Shot::Grab(t));
}


TEST_F(WidgetTest, ATooltipGoesWithItsWidget)
{
   Gtk::VBox box;
   Gtk::Button *button = new Gtk::Button("Fullscreen");
   box.pack_start(*button, false, false);
   Show(box, 200, 100);
   view::ToolTip *tip = new view::ToolTip(*button, "hint");
   int destroyed = 0;
   tip->destroyed.connect([&] { ++destroyed; });
   tip->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return tip->get_mapped(); }));
   // This ends the tooltip as well, so tip must not be used or deleted from here on.
   delete button;
   EXPECT_EQ(1, destroyed);

   /* A tooltip never shown goes with its widget, too, also when the
    * toolkit destroys that widget. */
   Gtk::Button *other = Gtk::manage(new Gtk::Button("other"));
   box.pack_start(*other, false, false);
   view::ToolTip *unshown = new view::ToolTip(*other, "hint");
   unshown->destroyed.connect([&] { ++destroyed; });
   // The C call destroys the GTK widget without a delete of the C++ object. The count runs on from
   // the first tooltip, hence 2.
   gtk_widget_destroy(GTK_WIDGET(other->gobj()));
   EXPECT_EQ(2, destroyed);
}


const char kLong[] =
   "The virtual machine needs more memory than the host can give it without "
   "swapping. Close other programs or lower the memory of the virtual machine, "
   "then power it on again; the setting takes effect at the next power-on.";


TEST_F(WidgetTest, AWrapLabelIsTallerWhenNarrowAndShowsAllOfItsText)
{
   Gtk::VBox box;
   view::WrapLabel label(kLong);
   box.pack_start(label, false, true);
   Show(box, 600, 20);
   int heights[2] = {0, 0};
   const int widths[2] = {600, 200};
   for (int i = 0; i < 2; ++i) {
      window_.resize(widths[i], 20);
      // A resize takes effect later in the main loop, so this waits until the new width has
      // arrived and the laid-out text fits the allocation both ways. The requested height of 20 is
      // less than the text needs, so the label's own request decides the real one.
      ASSERT_TRUE(guikit::WaitFor([&] {
         Gtk::Allocation a = label.get_allocation();
         int w = 0;
         int h = 0;
         label.get_layout()->get_pixel_size(w, h);
         return a.get_width() == widths[i] && h > 0 && h <= a.get_height() &&
                w <= a.get_width();
      })) << widths[i];
      heights[i] = label.get_allocation().get_height();
      EXPECT_EQ(kLong, label.get_text());
      /* Every line lies inside what the label was given. */
      EXPECT_EQ(0, label.get_layout()->get_unknown_glyphs_count());
      // At least one line at 600 pixels and at least two at 200.
      EXPECT_GT(label.get_layout()->get_line_count(), i);
   }
   EXPECT_GT(heights[1], heights[0]);
   /* Wide again: it shrinks back to the height it had. */
   window_.resize(600, 20);
   EXPECT_TRUE(guikit::WaitFor([&] { return label.get_allocation().get_height() == heights[0]; }));
}


TEST_F(WidgetTest, AWrapLabelTakesMarkup)
{
   Gtk::VBox box;
   view::WrapLabel bold("<b>MMMM WWWW</b>", true);
   view::WrapLabel plain("<b>MMMM WWWW</b>");
   Gtk::Label reference("MMMM WWWW");
   box.pack_start(bold, false, true);
   box.pack_start(plain, false, true);
   box.pack_start(reference, false, true);
   Show(box, 300, 20);
   EXPECT_EQ("MMMM WWWW", bold.get_text());
   EXPECT_EQ("<b>MMMM WWWW</b>", plain.get_text());
   ASSERT_TRUE(guikit::WaitFor([&] { return Ink(RectOf(reference)) > 20; }));
   // Bold strokes must give over a tenth more ink than the same text in a normal label: with 200
   // dark pixels there, bold needs at least 221.
   EXPECT_GT(Ink(RectOf(bold)), Ink(RectOf(reference)) * 11 / 10)
      << guikit::SaveFailureShot(guikit::Shot::Grab(RectOf(box)));
}


TEST_F(WidgetTest, AContentBoxHoldsTheStatusBarsJobFrame)
{
   // The bar is declared first and so destroyed last: the label and the frame leave their parents
   // while those still exist.
   Gtk::Statusbar bar;
   view::ContentBox *content = Gtk::manage(new view::ContentBox);
   bar.pack_start(*content, false, true, 0);
   Gtk::Frame frame;
   Gtk::Label job("Saving snapshot");
   frame.add(job);
   frame.show_all();
   content->add(frame);
   Show(bar, 300, 20);
   ASSERT_TRUE(guikit::WaitFor([&] { return job.get_mapped(); }));
   EXPECT_EQ(content, frame.get_parent());
   EXPECT_TRUE(RectOf(*content).Contains(RectOf(frame)));
   EXPECT_EQ(frame.size_request().width, content->size_request().width);
   EXPECT_GT(Ink(RectOf(job)), 10);
}

} // namespace
