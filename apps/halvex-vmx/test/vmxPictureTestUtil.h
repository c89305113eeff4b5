/* vmxPictureTestUtil.h --
 *    The picture tests' fixture: the stand-in linked as the host links
 *    it, a window of the test's own on the kit's Xvfb published as the
 *    guest-screen widget publishes it, and checks of the screen.
 */
#ifndef VMX_PICTURE_TEST_UTIL_H
#define VMX_PICTURE_TEST_UTIL_H

#include "standinControlClient.h"
#include "vmxTestUtil.h"

/* Last: it brings Xlib, whose Bool is a macro. */
#include "standinPictureCheck.h"

namespace {

using standin::kPictureResets;
using standin::kPictureRunning;
using standin::kPictureStripes;
using standin::kPictureSuspended;
using standin::kPictureText;

const int kW = PictureScreen::kW, kH = PictureScreen::kH;

class VmxPictureTest : public VmxTest, public PictureScreen {
protected:
   void SetUp() override {
      VmxTest::SetUp();
      /* A configuration that loads, so the name is the VM's. */
      FILE *f = fopen(cfg_.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs("config.version = \"8\"\nvirtualHW.version = \"4\"\n"
            "displayName = \"test\"\n", f);
      fclose(f);
      OpenScreen();
   }
   void TearDown() override {
      VmxTest::TearDown();
      CloseScreen();
   }

   /* What the guest-screen widget publishes, in one commit. */
   void Publish(Window w) {
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_EQ(0, Set("mks/view/display", DisplayString(dpy_)));
      ASSERT_EQ(0, Set("mks/view/val", std::to_string(w)));
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   }
   void Power(const std::string &state, std::map<std::string, std::string> params = {}) {
      std::string req = Request("vmx/execState", state, params);
      ASSERT_TRUE(Until(req + "status", "done")) << state;
   }
   /* The picture of the VM named "test". */
   void ExpectPicture(unsigned band, unsigned block) {
      PictureScreen::ExpectPicture(band, block, kGlyphT);
   }
};

} // namespace

#endif
