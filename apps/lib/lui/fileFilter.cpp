/* fileFilter.cpp --
 *    The table of file-chooser filters.
 */
#include "lui/fileFilter.h"

namespace lui {

namespace {

struct FilterRow {
   int id;
   const char *name;
   const char *patterns[3];   /* NULL-terminated */
};

const FilterRow kFilters[] = {
   {0, "All Files", {"*", NULL}},
   {2, "Virtual Machines", {"*.hvx", NULL}},
   {7, "ISO Images (*.iso)", {"*.iso", NULL}},
   {8, "Floppy Images (*.flp, *.img)", {"*.flp", "*.img", NULL}},
};

} // namespace


Gtk::FileFilter *
NewFileFilter(int id)
{
   for (const FilterRow &row : kFilters) {
      if (row.id != id) {
         continue;
      }
      Gtk::FileFilter *filter = Gtk::manage(new Gtk::FileFilter);
      filter->set_name(row.name);
      for (const char *const *p = row.patterns; *p != NULL; p++) {
         filter->add_pattern(*p);
      }
      return filter;
   }
   return NULL;
}

} // namespace lui
