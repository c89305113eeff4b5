/* VmDlg.cpp --
 *    The dialog window: contents area and button row in a toplevel.
 */
#include "lui/VmDlg.h"

struct _VmDlg {
   GtkWindow window;
   GtkWidget *contents;   /* GtkAlignment */
   GtkWidget *buttons;    /* GtkHButtonBox */
};

struct _VmDlgClass {
   GtkWindowClass parentClass;
};

G_DEFINE_TYPE(VmDlg, VmDlg, GTK_TYPE_WINDOW)


static void
VmDlg_class_init(VmDlgClass *)
{
}


static void
VmDlg_init(VmDlg *dlg)
{
   GtkWidget *vbox = gtk_vbox_new(FALSE, 12);
   gtk_container_set_border_width(GTK_CONTAINER(vbox), 12);
   dlg->contents = gtk_alignment_new(0.0, 0.0, 1.0, 1.0);
   gtk_box_pack_start(GTK_BOX(vbox), dlg->contents, TRUE, TRUE, 0);
   dlg->buttons = gtk_hbutton_box_new();
   gtk_button_box_set_layout(GTK_BUTTON_BOX(dlg->buttons), GTK_BUTTONBOX_END);
   gtk_box_set_spacing(GTK_BOX(dlg->buttons), 6);
   gtk_box_pack_end(GTK_BOX(vbox), dlg->buttons, FALSE, TRUE, 0);
   gtk_container_add(GTK_CONTAINER(dlg), vbox);
   gtk_widget_show_all(vbox);
   gtk_window_set_type_hint(GTK_WINDOW(dlg), GDK_WINDOW_TYPE_HINT_DIALOG);
}


GtkWidget *
VmDlg_New(void)
{
   return GTK_WIDGET(g_object_new(VM_TYPE_DLG, "type", GTK_WINDOW_TOPLEVEL, NULL));
}


void
VmDlg_SetContents(VmDlg *dlg, GtkWidget *widget, guint padding)
{
   GtkWidget *old = gtk_bin_get_child(GTK_BIN(dlg->contents));
   if (old != NULL) {
      gtk_container_remove(GTK_CONTAINER(dlg->contents), old);
   }
   gtk_alignment_set_padding(GTK_ALIGNMENT(dlg->contents), padding, padding,
                             padding, padding);
   gtk_container_add(GTK_CONTAINER(dlg->contents), widget);
}


GtkWidget *
VmDlg_GetButtonBox(VmDlg *dlg)
{
   return dlg->buttons;
}


GType
VmDlg_GetType(void)
{
   return VmDlg_get_type();
}
