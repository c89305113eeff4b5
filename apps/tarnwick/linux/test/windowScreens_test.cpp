/* windowScreens_test.cpp --
 *    The main window on a display of two screens side by side: whether it
 *    covers both, and the hard input release in full screen on one.
 */
#include "fullscreenBed.h"
#include "testDisplays.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(tarnwick::WithTwoScreens()));

using tarnwick::FullscreenTest;


TEST_F(FullscreenTest, TheWindowSpansAllScreensOnlyWhenItOverlapsEach)
{
   MakeWindow();
   EXPECT_FALSE(window_->SpansAllScreens());
   window_->show();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));

   /* The screens: 800x600 at 0,0 and at 800,0. */
   const struct {
      const char *what;
      guikit::Rect rect;
      bool spans;
   } rows[] = {
      {"on the first", {100, 100, 400, 300}, false},
      {"on the second", {900, 100, 400, 300}, false},
      {"across both", {600, 100, 400, 300}, true},
      {"up to the edge of the first", {400, 100, 400, 300}, false},
      {"one pixel into the second", {401, 100, 400, 300}, true},
      {"below both", {600, 700, 400, 300}, false},
      {"left of both", {-500, 100, 400, 300}, false},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.what);
      window_->set_size_request(row.rect.width, row.rect.height);
      window_->move(row.rect.x, row.rect.y);
      window_->resize(row.rect.width, row.rect.height);
      ASSERT_TRUE(RectIs(row.rect)) << Str(Rect());
      EXPECT_EQ(row.spans, window_->SpansAllScreens());
   }
}


TEST_F(FullscreenTest, AHardReleaseKeepsFullScreenOnOneOfTwoScreens)
{
   ShowPoweredOn();
   window_->move(100, 50);
   ASSERT_TRUE(guikit::WaitFor([&] { return Rect().x == 100 && Rect().y == 50; }));
   window_->SetFullscreen(true);
   ASSERT_TRUE(LaidOut(true));
   /* The first screen, the one the window was on. */
   EXPECT_TRUE(RectIs({0, 0, 800, 600})) << Str(Rect());
   EXPECT_FALSE(window_->SpansAllScreens());
   ASSERT_TRUE(GrabStateIs(cui::MKS::GRABBED));

   Say("set mks/grabState/val ungrabbedHard");
   ASSERT_TRUE(GrabStateIs(cui::MKS::UNGRABBED_HARD));
   EXPECT_TRUE(window_->IsFullscreen());

   /* Back by hand, to where it was. */
   window_->SetFullscreen(false);
   ASSERT_TRUE(LaidOut(false));
   EXPECT_EQ(100, Rect().x);
   EXPECT_EQ(50, Rect().y);
}

} // namespace
