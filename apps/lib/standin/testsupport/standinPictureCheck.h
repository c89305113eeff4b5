/* standinPictureCheck.h --
 *    What the tests of the stand-ins' test picture share: a window of the
 *    test's own on the kit's Xvfb to publish as the guest-screen widget
 *    does, its children, and the picture checked at the sample points the
 *    VM process stand-in's README gives. Header only; the test links the
 *    GUI kit and libX11.
 */
#ifndef STANDIN_PICTURE_CHECK_H
#define STANDIN_PICTURE_CHECK_H

#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "guiKit.h"
#include "standinPicture.h"

/* Last: Xlib's Bool is a macro (include this header after the others). */
#include <X11/Xlib.h>

/* The first letters of the names the tests draw, as the README's 5x7
 * font has them (a row a byte, bit 4 the leftmost dot). */
struct PictureGlyph {
   unsigned char rows[7];
};
const PictureGlyph kGlyphB = {{0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}};
const PictureGlyph kGlyphT = {{0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}};
const PictureGlyph kGlyphV = {{0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}};

class PictureScreen {
public:
   static constexpr int kW = 640, kH = 480;

   /* The test's own connection to the kit's display. */
   void OpenScreen() {
      dpy_ = XOpenDisplay(NULL);
      ASSERT_NE(nullptr, dpy_);
   }
   void CloseScreen() {
      if (dpy_ != nullptr) {
         XCloseDisplay(dpy_);
         dpy_ = nullptr;
      }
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
   unsigned long DefaultColormapId() {
      return DefaultColormap(dpy_, DefaultScreen(dpy_));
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
   /* Stripes, band, the reset block and every dot of the name's first
    * letter (2 pixels a dot on a 480-line screen). */
   void ExpectPicture(unsigned band, unsigned block, const PictureGlyph &first) {
      for (int i = 0; i < 8; i++) {
         EXPECT_TRUE(Shows((2 * i + 1) * kW / 16, kH / 2, standin::kPictureStripes[i])) << i;
      }
      EXPECT_TRUE(Shows(kW - 40, kH - 10, band));
      EXPECT_TRUE(Shows(kW - 40, 20, block));
      const int top = kH - kH / 8 + (kH / 8 - 14) / 2;
      /* The letter is drawn with the band, before the same sync. */
      guikit::Shot shot = guikit::Shot::Grab({0, 0, kW, kH});
      for (int r = 0; r < 7; r++) {
         for (int c = 0; c < 5; c++) {
            bool dot = (first.rows[r] & (0x10 >> c)) != 0;
            EXPECT_TRUE(guikit::HasColour(shot, 8 + 2 * c, top + 2 * r,
                                          dot ? standin::kPictureText : band))
               << "row " << r << " column " << c;
         }
      }
   }

   Display *dpy_ = nullptr;
};

#endif
