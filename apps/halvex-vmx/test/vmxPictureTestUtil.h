/* vmxPictureTestUtil.h --
 *    The picture tests' fixture: the stand-in linked as the host links
 *    it, a window of the test's own on the kit's Xvfb published as the
 *    guest-screen widget publishes it, and checks of the screen.
 */
#ifndef VMX_PICTURE_TEST_UTIL_H
#define VMX_PICTURE_TEST_UTIL_H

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

} // namespace

#endif
