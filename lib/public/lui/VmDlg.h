/* VmDlg.h --
 *    The program's dialog window: a toplevel window holding a contents
 *    area above a row of buttons.
 */
#ifndef LUI_VMDLG_H
#define LUI_VMDLG_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _VmDlg VmDlg;
typedef struct _VmDlgClass VmDlgClass;

#define VM_TYPE_DLG (VmDlg_GetType())
#define VM_DLG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_DLG, VmDlg))
#define VM_IS_DLG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_DLG))

GType VmDlg_GetType(void);
/* A new toplevel dialog window, not shown; its contents area is empty
 * and its button row has no buttons. */
GtkWidget *VmDlg_New(void);
/* Puts widget into the contents area (expanding, filling), with padding
 * on every side; a widget there before is removed. */
void VmDlg_SetContents(VmDlg *dlg, GtkWidget *widget, guint padding);
/* The button row (a GtkHButtonBox, ends aligned). */
GtkWidget *VmDlg_GetButtonBox(VmDlg *dlg);

G_END_DECLS

#endif
