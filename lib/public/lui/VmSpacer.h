/* VmSpacer.h --
 *    Fixed space beside a widget: an empty 2 x 2 table whose column and
 *    row spacings are its size.
 */
#ifndef LUI_VMSPACER_H
#define LUI_VMSPACER_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* A new spacer (not shown) requesting colSpacing x rowSpacing. */
GtkWidget *VmSpacer_New(guint colSpacing, guint rowSpacing);

G_END_DECLS

#endif
