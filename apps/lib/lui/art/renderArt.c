/* renderArt.c --
 *    Build tool: renders one of the program's drawings to a PNG at the
 *    drawing's own size; "disabled" gives the greyed, faded form.
 *    Usage: renderArt in.svg out.png [disabled]
 */
#include <stdio.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

int
main(int argc, char **argv)
{
   GError *error = NULL;
   GdkPixbuf *pix;

   if (argc < 3 || argc > 4) {
      fprintf(stderr, "usage: %s in.svg out.png [disabled]\n", argv[0]);
      return 2;
   }
   pix = gdk_pixbuf_new_from_file(argv[1], &error);
   if (pix == NULL) {
      fprintf(stderr, "%s: %s\n", argv[1], error->message);
      g_error_free(error);
      return 1;
   }
   if (argc == 4 && strcmp(argv[3], "disabled") == 0) {
      GdkPixbuf *grey = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
      int w = gdk_pixbuf_get_width(grey);
      int h = gdk_pixbuf_get_height(grey);
      int stride = gdk_pixbuf_get_rowstride(grey);
      guchar *px = gdk_pixbuf_get_pixels(grey);
      gdk_pixbuf_saturate_and_pixelate(grey, grey, 0.0f, FALSE);
      for (int y = 0; y < h; y++) {
         for (int x = 0; x < w; x++) {
            guchar *p = px + y * stride + x * 4;
            for (int c = 0; c < 3; c++) {
               p[c] = (guchar)(p[c] + (255 - p[c]) / 3);
            }
            p[3] = (guchar)(p[3] / 2);
         }
      }
      g_object_unref(pix);
      pix = grey;
   }
   if (!gdk_pixbuf_save(pix, argv[2], "png", &error, NULL)) {
      fprintf(stderr, "%s: %s\n", argv[2], error->message);
      g_error_free(error);
      g_object_unref(pix);
      return 1;
   }
   g_object_unref(pix);
   return 0;
}
