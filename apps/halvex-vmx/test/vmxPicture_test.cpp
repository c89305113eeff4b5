/* vmxPicture_test.cpp --
 *    The stand-in's test picture under the kit's Xvfb: drawn as a child
 *    of the window the test publishes, at the colours and places its
 *    README gives; reset steps the corner block alone, suspend shows the
 *    suspended band and the window goes with the process; a new window,
 *    and a parent destroyed under it; the guest's own power-off.
 */
#include "guiKit.h"
#include "standinControlClient.h"
#include "standinPicture.h"
#include "vmxTestUtil.h"

/* Last: Xlib's Bool is a macro. */
#include <X11/Xlib.h>

namespace {

using standin::kPictureResets;
using standin::kPictureRunning;
using standin::kPictureStripes;
using standin::kPictureSuspended;
using standin::kPictureText;

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const int kW = 640, kH = 480;

class VmxPictureTest : public VmxTest {
protected:
   void SetUp() override {
      VmxTest::SetUp();
      /* A configuration that loads, so the name is the VM's. */
      FILE *f = fopen(cfg_.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs("config.version = \"8\"\nvirtualHW.version = \"4\"\n"
            "displayName = \"test\"\n", f);
      fclose(f);
      dpy_ = XOpenDisplay(NULL);
      ASSERT_NE(nullptr, dpy_);
   }
   void TearDown() override {
      VmxTest::TearDown();
      XCloseDisplay(dpy_);
   }

   /* A top-level window of the test at the root's origin. */
   Window NewWindow() {
      XSetWindowAttributes a;
      a.override_redirect = True;
      a.background_pixel = 0x808080;
      Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kW, kH, 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
      XMapRaised(dpy_, w);
      XSync(dpy_, False);
      return w;
   }
   /* What the guest-screen widget publishes, in one commit. */
   void Publish(Window w) {
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_EQ(0, Set("mks/view/display", DisplayString(dpy_)));
      ASSERT_EQ(0, Set("mks/view/val", std::to_string(w)));
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   }
   std::vector<Window> Children(Window w) {
      Window root, parent, *kids = nullptr;
      unsigned n = 0;
      std::vector<Window> out;
      if (XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
         out.assign(kids, kids + n);
         XFree(kids);
      }
      return out;
   }
   void Power(const std::string &state, std::map<std::string, std::string> params = {}) {
      std::string req = Request("vmx/execState", state, params);
      ASSERT_TRUE(Until(req + "status", "done")) << state;
   }
   /* Waits until the screen shows colour at (x, y). */
   ::testing::AssertionResult Shows(int x, int y, unsigned colour) {
      for (int i = 0; i < 3000; i++) {
         if (guikit::Shot::Grab({0, 0, kW, kH}).Pixel(x, y) == colour) {
            break;
         }
         /* Let the stand-in's commits and drawing arrive. */
         g_main_context_iteration(NULL, TRUE);
      }
      return guikit::HasColour(guikit::Shot::Grab({0, 0, kW, kH}), x, y, colour);
   }
   /* Stripes, band, the reset block and the first letter of "test". */
   void ExpectPicture(unsigned band, unsigned block) {
      for (int i = 0; i < 8; i++) {
         EXPECT_TRUE(Shows((2 * i + 1) * kW / 16, kH / 2, kPictureStripes[i])) << i;
      }
      EXPECT_TRUE(Shows(kW - 40, kH - 10, band));
      EXPECT_TRUE(Shows(kW - 40, 20, block));
      /* "T": a full top row, then only its stem (2 pixels a dot). */
      int top = kH - kH / 8 + (kH / 8 - 14) / 2;
      EXPECT_TRUE(Shows(10, top, kPictureText));
      EXPECT_TRUE(Shows(8, top + 2, band));
      EXPECT_TRUE(Shows(12, top + 2, kPictureText));
   }

   Display *dpy_ = nullptr;
};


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
