/* demo_test.cpp --
 *    scripts/demo as a user without a display runs it, on this build tree
 *    (--no-build): it ends with 0, names the main window and its
 *    screenshot, which shows the stand-in's picture inside that window;
 *    the demo disk checks clean, nothing of the demo is left running, and
 *    a second run on the same folder resumes the suspended VM. A demo
 *    that fails ends non-zero, names its log and leaves nothing running.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "demoRun.h"
#include "diskLib.h"
#include "msg.h"
#include "standinPicture.h"

namespace {

using demo::ChildrenLeft;
using demo::DemoRun;
using demo::Field;
using demo::ReadFile;
using demo::Result;


/* One picture read back. */
class Png {
public:
   explicit Png(const std::string &path) : pix_(gdk_pixbuf_new_from_file(path.c_str(), NULL)) {}
   ~Png() {
      if (pix_ != NULL) {
         g_object_unref(pix_);
      }
   }
   bool Loaded() const { return pix_ != NULL; }
   int Width() const { return gdk_pixbuf_get_width(pix_); }
   int Height() const { return gdk_pixbuf_get_height(pix_); }
   unsigned Pixel(int x, int y) const {
      if (x < 0 || y < 0 || x >= Width() || y >= Height()) {
         return 0xff000000u;
      }
      const guchar *p = gdk_pixbuf_get_pixels(pix_) + y * gdk_pixbuf_get_rowstride(pix_) +
                        x * gdk_pixbuf_get_n_channels(pix_);
      return (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
   }

private:
   Png(const Png &) = delete;
   Png &operator=(const Png &) = delete;
   GdkPixbuf *pix_;
};


struct Area {
   int x = 0, y = 0, width = 0, height = 0;
};


bool
ParseArea(const std::string &text, Area *a)
{
   char end;
   return sscanf(text.c_str(), "%dx%d%d%d%c", &a->width, &a->height, &a->x, &a->y, &end) == 4 &&
          a->width > 0 && a->height > 0;
}


class Demo : public ::testing::Test {
protected:
   static constexpr int kW = 640, kH = 480;

   void SetUp() override {
      ASSERT_TRUE(DemoRun::BecomeSubreaper());
      const char *home = getenv("HOME");
      ASSERT_NE(nullptr, home);
      dir_ = std::string(home) + "/demo";
   }
   /* Whatever a failed check left goes with the test. */
   void TearDown() override { DemoRun::KillLeftovers(); }

   /* scripts/demo on this build tree, without a display, to its end. */
   Result RunDemo(const std::vector<std::string> &env = {},
                  const char *build = getenv("TW_BINARY_DIR")) {
      DemoRun run;
      EXPECT_TRUE(run.Start(dir_, env, false, build));
      return run.Wait();
   }

   std::string VmLog() { return ReadFile(dir_ + "/vm/halvex.log"); }

   /* The screenshot shows the stand-in's picture of a running VM, whole,
    * inside the main window's area. */
   void ExpectPicture(const Result &r) {
      Area area;
      ASSERT_TRUE(ParseArea(Field(r.out, "Main window area"), &area)) << r.out;
      std::string path = Field(r.out, "Screenshot");
      EXPECT_EQ(dir_ + "/screenshot.png", path);
      Png png(path);
      ASSERT_TRUE(png.Loaded()) << path;

      /* The picture's top left: the first corner in the window from which
       * the white stripe runs down and the eight stripes show at their
       * sample points. */
      const unsigned *stripes = standin::kPictureStripes;
      auto samples = [&](int x, int y) {
         /* The white stripe runs down from the corner. */
         for (int k = 0; k <= kH / 2; k++) {
            if (png.Pixel(x, y + k) != stripes[0] || png.Pixel(x - 1, y + k) == stripes[0]) {
               return false;
            }
         }
         for (int i = 0; i < 8; i++) {
            if (png.Pixel(x + (2 * i + 1) * kW / 16, y + kH / 2) != stripes[i]) {
               return false;
            }
         }
         return true;
      };
      int x0 = -1, y0 = -1;
      for (int y = area.y; y < area.y + area.height && x0 < 0; y++) {
         for (int x = area.x; x < area.x + area.width && x0 < 0; x++) {
            if (png.Pixel(x, y) == stripes[0] && png.Pixel(x - 1, y) != stripes[0] &&
                png.Pixel(x, y - 1) != stripes[0] && samples(x, y)) {
               x0 = x;
               y0 = y;
            }
         }
      }
      ASSERT_GE(x0, 0) << "no picture inside the window at " << Field(r.out, "Main window area");
      /* Each sample point lies inside the window. */
      EXPECT_LE(x0 + 15 * kW / 16, area.x + area.width);
      EXPECT_LE(y0 + kH / 2, area.y + area.height);
      /* The running band below the stripes, the first reset colour in
       * the top right corner. */
      EXPECT_EQ(standin::kPictureRunning, png.Pixel(x0 + kW / 2, y0 + kH - kH / 8 + 1));
      EXPECT_EQ(standin::kPictureResets[0], png.Pixel(x0 + kW - kW / 16, y0 + kH / 16));
   }

   std::string dir_;
};


TEST_F(Demo, WithoutADisplayShowsTheVMAndASecondRunResumesIt)
{
   Result first = RunDemo();
   ASSERT_EQ(0, first.status) << first.out << first.err << ReadFile(dir_ + "/tarnwick.out");
   EXPECT_EQ("Demo VM", Field(first.out, "Main window"));
   EXPECT_EQ(dir_ + "/tarnwick.log", Field(first.out, "Program log"));
   ExpectPicture(first);
   EXPECT_TRUE(ChildrenLeft().empty());

   /* Powered on fresh, suspended by the quit. */
   std::string log = VmLog();
   EXPECT_EQ(std::string::npos, log.find("standin: resuming from")) << log;
   EXPECT_NE(std::string::npos, log.find("standin: suspended to")) << log;
   std::string program = ReadFile(dir_ + "/tarnwick.log");
   EXPECT_NE(std::string::npos, program.find("Using log file")) << program;
   /* Nothing asked for that the build does not ship, no toolkit
    * complaint about the home, and the demo's steps in its own log. */
   EXPECT_EQ(std::string::npos, program.find("Cannot load message dictionary")) << program;
   std::string out = ReadFile(dir_ + "/tarnwick.out");
   EXPECT_EQ(std::string::npos, out.find("Gtk-WARNING")) << out;
   std::string steps = ReadFile(dir_ + "/demo.log");
   EXPECT_NE(std::string::npos, steps.find("scripts/demo: the VM is powered on")) << steps;
   EXPECT_NE(std::string::npos, steps.find("scripts/demo: screenshot ")) << steps;
   /* The floppy drive holds an image file of the VM's folder, as the
    * CD-ROM does. */
   std::string cfg = ReadFile(dir_ + "/vm/demo.hvx");
   EXPECT_NE(std::string::npos, cfg.find("floppy0.fileName = \"demo.flp\"")) << cfg;
   EXPECT_EQ(1474560u, ReadFile(dir_ + "/vm/demo.flp").size());

   /* The disk the maker made through the disk library checks clean. */
   Msg_SetWaitForEnter(FALSE);
   ASSERT_TRUE(DiskLib_Init());
   DiskLibDiskCheck *check = NULL;
   ASSERT_FALSE(DISKLIB_FAILED(DiskLib_Check((dir_ + "/vm/demo.hvdk").c_str(), NULL, &check)));
   ASSERT_NE(nullptr, check);
   EXPECT_EQ(0, check->summary.errorsFound);
   DiskLib_FreeCheckResult(check);
   DiskLib_Exit();

   Result second = RunDemo();
   ASSERT_EQ(0, second.status) << second.out << second.err << ReadFile(dir_ + "/tarnwick.out");
   std::string again = VmLog().substr(log.size());
   EXPECT_NE(std::string::npos, again.find("standin: resuming from")) << again;
   /* The suspended state's entry went before its file. */
   EXPECT_EQ(std::string::npos, again.find("Unable to find")) << again;
   EXPECT_EQ("Demo VM", Field(second.out, "Main window"));
   ExpectPicture(second);
   EXPECT_TRUE(ChildrenLeft().empty());
}


TEST_F(Demo, AFailureEndsNonZeroNamesItsLogAndLeavesNothingRunning)
{
   /* Not built: said at once. */
   std::string empty = dir_ + "-build";
   mkdir(empty.c_str(), 0700);
   Result unbuilt = RunDemo({}, empty.c_str());
   EXPECT_NE(0, unbuilt.status);
   EXPECT_NE(std::string::npos, unbuilt.err.find("is not built")) << unbuilt.err;

   /* A VM process that refuses the power-on: the demo ends on the
    * refusal, not at its limit (which only bounds a hang); the program,
    * its VM process and Xvfb are ended. */
   Result refused = RunDemo({"HALVEX_STANDIN_MODE=fail-poweron",
                             "HALVEX_STANDIN_ERROR=msg.demo:refused here"});
   EXPECT_NE(0, refused.status);
   EXPECT_NE(std::string::npos, refused.err.find("refused the power-on")) << refused.err;
   EXPECT_NE(std::string::npos, refused.err.find("see " + dir_ + "/tarnwick.log")) << refused.err;
   EXPECT_TRUE(ChildrenLeft().empty());
   EXPECT_NE(std::string::npos, VmLog().find("standin: refusing the power-on")) << VmLog();
}

} // namespace
