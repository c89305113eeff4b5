/* dlgProgress_test.cpp --
 *    The progress panel in a window of its own under the kit's Xvfb: its
 *    title, its bar as the screen shows it, and its percent signal.
 */
#include <gtkmm/window.h>

#include "guiKit.h"
#include "pevrel/dlgProgress.h"
#include "xFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

// Puts a real panel in a shown top-level window for each test. The panel is owned by panel_
// although the window contains it; as panel_ is declared after window_, it is also destroyed first
// if TearDown has not already released it.
class DlgProgressTest : public ::testing::Test {
protected:
   void SetUp() override {
      // The title holds markup characters on purpose, so that a missing escape would show.
      panel_.reset(new pevrel::DlgProgress("Copying <files> & more"));
      panel_->show();
      window_.set_default_size(400, 120);
      window_.add(*panel_);
      window_.show();
      // The tests read pixels from the screen, which means nothing until the window is viewable.
      ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(window_); }));
   }
   void TearDown() override {
      // Does nothing after the deletion test, which has already released the pointer.
      panel_.reset();
      window_.hide();
      guikit::Pump();
   }
   GtkWidget *Bar() {
      return GTK_WIDGET(const_cast<Gtk::ProgressBar &>(panel_->GetBar()).gobj());
   }

   Gtk::Window window_;
   std::unique_ptr<pevrel::DlgProgress> panel_;
};


// Compares the label's two views: get_text gives what the user reads, get_label the markup behind
// it. "<&>" must read back unchanged while its markup holds "&lt;&amp;&gt;".
TEST_F(DlgProgressTest, TheTitleShowsLiterallyLargeAndBold)
{
   const Gtk::Label &title = panel_->GetTitleLabel();
   EXPECT_EQ("Copying <files> & more", title.get_text());
   EXPECT_EQ("<span size=\"x-large\"><b>Copying &lt;files&gt; &amp; more</b></span>",
             title.get_label());
   panel_->SetText("<&>");
   EXPECT_EQ("<&>", title.get_text());
   EXPECT_EQ("<span size=\"x-large\"><b>&lt;&amp;&gt;</b></span>", title.get_label());

   /* The layout: the title above, centred at the bottom of its space. */
   float x = 0, y = 0;
   title.get_alignment(x, y);
   EXPECT_EQ(0.5f, x);
   EXPECT_EQ(1.0f, y);
   EXPECT_EQ(10, panel_->get_spacing());
   EXPECT_FALSE(panel_->get_homogeneous());
   std::vector<Gtk::Widget *> children = panel_->get_children();
   // Fatal on a mismatch, since the lines below index both children.
   ASSERT_EQ(2u, children.size());
   EXPECT_EQ(&title, children[0]);
   EXPECT_EQ(&panel_->GetBar(), children[1]);
}


TEST_F(DlgProgressTest, EachPercentageMovesTheBarAndIsSignalledOnce)
{
   std::vector<unsigned> signalled;
   panel_->percent.connect([&](unsigned p) { signalled.push_back(p); });
   /* Before the first: empty, no text. */
   const Gtk::ProgressBar &bar = panel_->GetBar();
   EXPECT_EQ(0.0, bar.get_fraction());
   EXPECT_EQ("", bar.get_text());

   // 250 keeps its text and signal but fills the bar only to 1.0, and the second 100 shows that a
   // repeated value is signalled again.
   const struct {
      unsigned percent;
      const char *text;
      double fraction;
   } rows[] = {
      {0, "0%", 0.0}, {42, "42%", 0.42}, {250, "250%", 1.0}, {100, "100%", 1.0},
      {100, "100%", 1.0},
   };
   // The colour of the unfilled bar, taken from the 0 row. That row must stay first, as the later
   // ones compare against it.
   unsigned empty = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.text);
      panel_->SetPercent(row.percent);
      EXPECT_EQ(row.text, bar.get_text());
      EXPECT_DOUBLE_EQ(row.fraction, bar.get_fraction());
      ASSERT_FALSE(signalled.empty());
      EXPECT_EQ(row.percent, signalled.back());

      /* As the screen shows it: the bar's colour at a tenth and at nine
       * tenths of its width, away from the text in the middle. */
      unsigned left = 0, right = 0;
      // Retried because drawing lags behind SetPercent. Each turn grabs a new shot and samples it
      // at mid-height.
      EXPECT_TRUE(guikit::WaitFor([&] {
         guikit::Rect r = guikit::ScreenRect(Bar());
         guikit::Shot shot = guikit::Shot::Grab(r);
         int y = r.y + r.height / 2;
         left = shot.Pixel(r.x + r.width / 10, y);
         right = shot.Pixel(r.x + r.width * 9 / 10, y);
         if (row.percent == 0) {
            empty = left;
            return left == right;
         }
         bool leftFilled = left != empty;
         bool rightFilled = right != empty;
         // The left sample must be filled, and the right one exactly when the bar is full. At 42%
         // the fill passes the 10% point but not the 90% one, so right stays equal to empty.
         return leftFilled && rightFilled == (row.fraction == 1.0);
      })) << std::hex << left << " " << right << " empty " << empty << " "
          << guikit::SaveFailureShot(guikit::Shot::Grab(guikit::ScreenRect(Bar())));
   }
   EXPECT_EQ((std::vector<unsigned>{0, 42, 250, 100, 100}), signalled);
}


// Compares the widgets by pointer, so one that was replaced would fail the test as well as one
// added or removed.
TEST_F(DlgProgressTest, OfferingCancelChangesNothing)
{
   std::vector<GtkWidget *> before;
   XWidgets(GTK_WIDGET(window_.gobj()), before);
   for (bool enabled : {true, false}) {
      panel_->SetCancelable(enabled);
      guikit::Pump();
      std::vector<GtkWidget *> after;
      XWidgets(GTK_WIDGET(window_.gobj()), after);
      EXPECT_EQ(before, after);
      EXPECT_TRUE(XFind(window_, [](GtkWidget *w) { return GTK_IS_BUTTON(w); }).empty());
      EXPECT_TRUE(panel_->is_sensitive());
   }
}


TEST_F(DlgProgressTest, DeletingItTakesItOutAndSaysSo)
{
   bool destroyed = false;
   bool outAtDestroyed = false;
   // Looks at the window from inside the handler, which proves the order: the panel has already
   // left its parent when destroyed is emitted.
   panel_->destroyed.connect([&] {
      destroyed = true;
      outAtDestroyed = window_.get_child() == nullptr;
   });
   // Released first so that the fixture does not delete it again, then deleted through the base
   // class pointer.
   cui::DlgProgress *model = panel_.release();
   delete model;
   EXPECT_TRUE(destroyed);
   EXPECT_TRUE(outAtDestroyed);
}

} // namespace
