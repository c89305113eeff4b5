/* VmSpacer.cpp --
 *    Fixed space made of an empty table's spacings.
 */
#include "lui/VmSpacer.h"

GtkWidget *
VmSpacer_New(guint colSpacing, guint rowSpacing)
{
   GtkWidget *table = gtk_table_new(2, 2, FALSE);
   gtk_table_set_col_spacings(GTK_TABLE(table), colSpacing);
   gtk_table_set_row_spacings(GTK_TABLE(table), rowSpacing);
   return table;
}
