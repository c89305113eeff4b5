/* autoDrawer_test.cpp --
 *    The auto-hiding drawer in a real window: the layout inactive and
 *    active, hiding after the pointer left, the strip that brings it
 *    back, pinning, a balloon on a button of over going with it, and a
 *    drawer destroyed while it waits to hide.
 */
#include "guiKit.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>

#include "view/ToolTip.h"
#include "view/autoDrawer.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const unsigned kOver = 0x2040e0;
const unsigned kUnder = 0x20c040;
const int kOverHeight = 40;

Gdk::Color
Colour(unsigned rgb)
{
   Gdk::Color c;
   c.set_rgb(((rgb >> 16) & 0xff) * 257, ((rgb >> 8) & 0xff) * 257, (rgb & 0xff) * 257);
   return c;
}


/* A 300 x 200 window at (50, 50) holding a drawer whose over is a blue
 * bar 40 pixels high and whose under is a green area; the pointer is
 * away from the window. */
class DrawerTest : public ::testing::Test {
protected:
   void SetUp() override {
      drawer_ = ViewAutoDrawer_New();
      d_ = VIEW_AUTO_DRAWER(drawer_);
      over_.modify_bg(Gtk::STATE_NORMAL, Colour(kOver));
      over_.set_size_request(-1, kOverHeight);
      under_.modify_bg(Gtk::STATE_NORMAL, Colour(kUnder));
      ViewAutoDrawer_SetOver(d_, GTK_WIDGET(over_.gobj()));
      ViewAutoDrawer_SetUnder(d_, GTK_WIDGET(under_.gobj()));
      ViewAutoDrawer_SetSlideDelay(d_, 300);
      ViewAutoDrawer_SetOverlap(d_, 1);
      ViewAutoDrawer_SetNoOverlap(d_, 0);
      gtk_container_add(GTK_CONTAINER(window_.gobj()), drawer_);
      window_.move(50, 50);
      window_.set_default_size(300, 200);
      window_.show_all();
      guikit::MovePointer(900, 700);
      ASSERT_TRUE(guikit::WaitFor([&] { return Over().width > 0 && Under().width > 0; }));
   }

   guikit::Rect Drawer() { return guikit::ScreenRect(drawer_); }
   guikit::Rect Over() { return guikit::ScreenRect(GTK_WIDGET(over_.gobj())); }
   guikit::Rect Under() { return guikit::ScreenRect(GTK_WIDGET(under_.gobj())); }
   /* Over lies above the drawer but for its last overlap rows. */
   bool Hidden(int overlap = 1) { return Over().y + Over().height == Drawer().y + overlap; }
   bool Shown() { return Over().y == Drawer().y; }
   /* A hide is waiting. */
   bool Pending() { return g_main_context_find_source_by_user_data(NULL, d_) != NULL; }

   /* The colour at the drawer's row y, in the middle. */
   unsigned At(int y) {
      guikit::Rect d = Drawer();
      guikit::Shot shot = guikit::Shot::Grab(d);
      return shot.Pixel(d.CentreX(), d.y + y);
   }

   Gtk::Window window_;
   GtkWidget *drawer_ = nullptr;
   ViewAutoDrawer *d_ = nullptr;
   Gtk::EventBox over_;
   Gtk::EventBox under_;
};


TEST_F(DrawerTest, InactiveItShowsOverAboveUnderAndHonoursThePacking)
{
   guikit::Rect d = Drawer();
   EXPECT_EQ(d.y, Over().y);
   EXPECT_EQ(kOverHeight, Over().height);
   EXPECT_EQ(Over().y + Over().height, Under().y);
   EXPECT_EQ(d.y + d.height, Under().y + Under().height);
   EXPECT_FALSE(Pending());
   EXPECT_TRUE(guikit::WaitFor([&] { return At(10) == kOver && At(kOverHeight + 10) == kUnder; }));

   /* The over widget's container, expanding without filling, takes half
    * of the room and centres over in it. */
   GtkWidget *box = gtk_widget_get_parent(GTK_WIDGET(over_.gobj()));
   ASSERT_EQ(drawer_, gtk_widget_get_parent(box));
   gtk_box_set_child_packing(GTK_BOX(drawer_), box, TRUE, FALSE, 0, GTK_PACK_START);
   ASSERT_TRUE(guikit::WaitFor([&] { return Over().y > d.y; }));
   EXPECT_EQ(kOverHeight, Over().height);
   EXPECT_GT(Under().y, d.y + kOverHeight);
}


TEST_F(DrawerTest, ActiveItHidesAfterTheDelayAndTheStripBringsItBack)
{
   gint64 start = g_get_monotonic_time();
   ViewAutoDrawer_SetActive(d_, TRUE);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
   EXPECT_GE(g_get_monotonic_time() - start, 300 * 1000);
   guikit::Rect d = Drawer();
   EXPECT_EQ(d.y, Under().y);
   EXPECT_EQ(d.height, Under().height);
   EXPECT_TRUE(guikit::WaitFor([&] { return At(0) == kOver && At(1) == kUnder; }))
      << guikit::SaveFailureShot(guikit::Shot::Grab(d));

   /* The pointer on the strip: over comes back on top of under. */
   guikit::MovePointer(d.CentreX(), d.y);
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(); }));
   EXPECT_EQ(d.y, Under().y);
   EXPECT_TRUE(guikit::WaitFor([&] { return At(kOverHeight - 1) == kOver && At(kOverHeight) == kUnder; }));
   /* Moving within it keeps it. */
   guikit::MovePointer(d.CentreX(), d.y + 20);
   guikit::Pump();
   EXPECT_FALSE(Pending());

   /* Away again: it hides again, after the delay. */
   start = g_get_monotonic_time();
   guikit::MovePointer(900, 700);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
   EXPECT_GE(g_get_monotonic_time() - start, 300 * 1000);

   /* Rows of under that over never covers. */
   ViewAutoDrawer_SetNoOverlap(d_, 10);
   ASSERT_TRUE(guikit::WaitFor([&] { return Under().y == d.y + 10; }));
   EXPECT_EQ(d.height - 10, Under().height);

   /* Inactive: back above under. */
   ViewAutoDrawer_SetActive(d_, FALSE);
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown() && Under().y == d.y + kOverHeight; }));
   EXPECT_FALSE(Pending());
}


/* A balloon shown while over is hidden stays below its button as over
 * slides in and out: left where it was put, it would lie on the button
 * once over shows, taking the clicks meant for it. */
TEST_F(DrawerTest, ABalloonOnAButtonOfOverGoesWithIt)
{
   Gtk::Button button("Restore");
   over_.add(button);
   button.show();
   ViewAutoDrawer_SetActive(d_, TRUE);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
   view::ToolTip *tip = new view::ToolTip(button, "hint");
   tip->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return tip->get_mapped(); }));
   GtkWidget *b = GTK_WIDGET(button.gobj());
   GtkWidget *t = GTK_WIDGET(tip->gobj());
   auto below = [&] {
      guikit::Rect r = guikit::ScreenRect(b);
      guikit::Rect q = guikit::ScreenRect(t);
      return r.height > 0 && q.y >= r.y + r.height && q.y < r.y + r.height + 20;
   };
   EXPECT_TRUE(guikit::WaitFor(below));

   guikit::Rect d = Drawer();
   guikit::MovePointer(d.CentreX(), d.y);
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(); }));
   EXPECT_TRUE(guikit::WaitFor(below)) << guikit::SaveFailureShot(guikit::Shot::Screen());

   guikit::MovePointer(900, 700);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
   EXPECT_TRUE(guikit::WaitFor(below));
   delete tip;
}


TEST_F(DrawerTest, PinnedItNeverHidesAndPinningAHiddenDrawerShowsIt)
{
   ViewAutoDrawer_SetActive(d_, TRUE);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
   ViewAutoDrawer_SetPinned(d_, TRUE);
   ASSERT_TRUE(guikit::WaitFor([&] { return Shown(); }));
   EXPECT_FALSE(Pending());
   /* The pointer passes through and leaves: nothing is scheduled. */
   guikit::Rect d = Drawer();
   guikit::MovePointer(d.CentreX(), d.y + 5);
   guikit::Pump();
   guikit::MovePointer(900, 700);
   guikit::Pump();
   EXPECT_FALSE(Pending());
   EXPECT_TRUE(Shown());
   gboolean pinned = FALSE;
   g_object_get(d_, "pinned", &pinned, NULL);
   EXPECT_TRUE(pinned);

   /* Unpinned it hides again; as a property, too. */
   g_object_set(d_, "pinned", FALSE, NULL);
   ASSERT_TRUE(guikit::WaitFor([&] { return Hidden(); }));
}


/* The drawer held as a box object of the C++ toolkit, as a window holds
 * it as a member. */
class BoxDrawer : public Gtk::Box {
public:
   BoxDrawer() : Gtk::Box(GTK_BOX(ViewAutoDrawer_New())) {}
};


TEST(Drawer, HeldAsABoxObjectItPacksLikeABox)
{
   bool finalized = false;
   {
      Gtk::Window window;
      BoxDrawer drawer;
      g_object_weak_ref(G_OBJECT(drawer.gobj()), [](gpointer flag, GObject *) {
         *static_cast<bool *>(flag) = true;
      }, &finalized);
      Gtk::EventBox over;
      over.set_size_request(-1, 30);
      Gtk::EventBox under;
      ViewAutoDrawer_SetOver(VIEW_AUTO_DRAWER(drawer.gobj()), GTK_WIDGET(over.gobj()));
      ViewAutoDrawer_SetUnder(VIEW_AUTO_DRAWER(drawer.gobj()), GTK_WIDGET(under.gobj()));
      window.add(drawer);
      window.set_default_size(200, 200);
      window.show_all();
      ASSERT_TRUE(guikit::WaitFor([&] { return under.get_mapped(); }));
      EXPECT_EQ(30, over.get_allocation().get_height());
      gtk_box_set_child_packing(drawer.gobj(), GTK_WIDGET(over.get_parent()->gobj()), TRUE, TRUE, 0,
                                GTK_PACK_START);
      ASSERT_TRUE(guikit::WaitFor([&] { return over.get_allocation().get_height() > 30; }));
   }
   EXPECT_TRUE(finalized);
}


TEST(Drawer, DestroyedWhileItWaitsToHideItLeavesNoTimerBehind)
{
   Gtk::Window window;
   GtkWidget *drawer = ViewAutoDrawer_New();
   Gtk::EventBox *over = Gtk::manage(new Gtk::EventBox);
   over->set_size_request(-1, 30);
   ViewAutoDrawer_SetOver(VIEW_AUTO_DRAWER(drawer), GTK_WIDGET(over->gobj()));
   ViewAutoDrawer_SetUnder(VIEW_AUTO_DRAWER(drawer), gtk_label_new("under"));
   ViewAutoDrawer_SetSlideDelay(VIEW_AUTO_DRAWER(drawer), 300);
   gtk_container_add(GTK_CONTAINER(window.gobj()), drawer);
   window.set_default_size(200, 100);
   window.show_all();
   guikit::MovePointer(900, 700);
   ASSERT_TRUE(guikit::WaitFor([&] { return gtk_widget_get_mapped(drawer); }));
   bool finalized = false;
   g_object_weak_ref(G_OBJECT(drawer), [](gpointer flag, GObject *) {
      *static_cast<bool *>(flag) = true;
   }, &finalized);

   ViewAutoDrawer_SetActive(VIEW_AUTO_DRAWER(drawer), TRUE);
   ASSERT_NE(nullptr, g_main_context_find_source_by_user_data(NULL, drawer));
   gtk_widget_destroy(drawer);
   EXPECT_TRUE(finalized);
   EXPECT_EQ(nullptr, g_main_context_find_source_by_user_data(NULL, drawer));
}

} // namespace
