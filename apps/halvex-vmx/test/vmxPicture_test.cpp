/* vmxPicture_test.cpp --
 *    The stand-in's test picture under the kit's Xvfb: drawn as a child
 *    of the window the test publishes, at the colours and places its
 *    README gives; reset steps the corner block alone, suspend shows the
 *    suspended band and the window goes with the process; a new window,
 *    and a parent destroyed under it; the guest's own power-off.
 */
#include "vmxPictureTestUtil.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

TEST_F(VmxPictureTest, FollowsPowerOnResetAndSuspendAndResumes)
{
   Run();
   Window w = NewWindow();
   Publish(w);
   Power("poweredOn");
   EXPECT_EQ("640", Get("mks/windowSize/width"));
   EXPECT_EQ("480", Get("mks/windowSize/height"));
   ASSERT_TRUE(Until("mks/colormap", std::to_string(DefaultColormap(dpy_, DefaultScreen(dpy_)))));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   ExpectPicture(kPictureRunning, kPictureResets[0]);

   /* Its window takes no keys: the program's accelerators work over it. */
   XWindowAttributes at;
   ASSERT_TRUE(XGetWindowAttributes(dpy_, Children(w)[0], &at));
   EXPECT_EQ(0, at.all_event_masks & (KeyPressMask | KeyReleaseMask));
   EXPECT_EQ(kW, at.width);

   Power("poweredOff", {{"param/reset", "1"}});
   ExpectPicture(kPictureRunning, kPictureResets[1]);

   Power("suspended");
   EXPECT_TRUE(guikit::HasColour(guikit::Shot::Grab({0, 0, kW, kH}), kW - 40, kH - 10,
                                 kPictureSuspended));
   ExpectPicture(kPictureSuspended, kPictureResets[1]);
   Vmdb_DisconnectAll(db_);
   EXPECT_EQ(0, WaitExit());
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Children(w).empty(); }));

   /* The next run resumes what this one suspended and draws anew. */
   Run();
   EXPECT_NE(std::string::npos, LogText().find("standin: resuming from"));
   Publish(w);
   Power("poweredOn");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   ExpectPicture(kPictureRunning, kPictureResets[0]);
}


TEST_F(VmxPictureTest, ResolutionJobSizesWindowAndPicture)
{
   Run();
   Window w = NewWindow();
   Publish(w);
   Power("poweredOn");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   ASSERT_EQ(0, Set("guest/resolutionSetJob/#1/in/width", "320"));
   ASSERT_EQ(0, Set("guest/resolutionSetJob/#1/in/height", "240"));
   ASSERT_EQ(0, Set("guest/resolutionSetJob/#1/run", "1"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   ASSERT_TRUE(Until("guest/resolutionSetJob/#1/status", "done"));
   EXPECT_EQ("320", Get("mks/windowSize/width"));
   EXPECT_EQ("240", Get("mks/windowSize/height"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      XWindowAttributes at;
      std::vector<Window> c = Children(w);
      return c.size() == 1 && XGetWindowAttributes(dpy_, c[0], &at) && at.width == 320;
   }));
   /* The last stripe now ends at 320; the test's own grey lies beyond. */
   EXPECT_TRUE(Shows(300, 120, kPictureStripes[7]));
   EXPECT_TRUE(Shows(300, 235, kPictureRunning));
}


TEST_F(VmxPictureTest, ParentDestroyedThenNewWindowDrawn)
{
   Run();
   Window first = NewWindow();
   Publish(first);
   Power("poweredOn");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(first).size() == 1; }));
   XDestroyWindow(dpy_, first);
   XSync(dpy_, False);
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return LogText().find("went with its parent") != std::string::npos;
   })) << LogText();
   Window second = NewWindow();
   Publish(second);
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(second).size() == 1; }));
   ExpectPicture(kPictureRunning, kPictureResets[0]);
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));
}


TEST_F(VmxPictureTest, GuestPowerOffEndsThePicture)
{
   std::string control = dir_ / "control";
   Run({{"HALVEX_STANDIN_CONTROL", control}});
   Window w = NewWindow();
   Publish(w);
   Power("poweredOn");
   EXPECT_EQ("1", Get("vmx/snapshot/powerOffActionEnabled"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   EXPECT_TRUE(StandinControl_Ok(control, "guest poweroff"));
   EXPECT_TRUE(Until("vmx/execState/val", "poweredOff"));
   EXPECT_EQ("0", Get("mks/present"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Children(w).empty(); }));
   Vmdb_DisconnectAll(db_);
   EXPECT_EQ(0, WaitExit());
}

} // namespace
