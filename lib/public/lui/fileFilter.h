/* fileFilter.h --
 *    The program's file-chooser filters, by id.
 */
#ifndef LUI_FILEFILTER_H
#define LUI_FILEFILTER_H

#include <gtkmm/filefilter.h>

namespace lui {

/* A new filter for id (0 all files, 2 virtual machines, 7 ISO images,
 * 8 floppy images), or NULL for any other id. The filter is managed:
 * the chooser it is added to owns it. */
Gtk::FileFilter *NewFileFilter(int id);

} // namespace lui

#endif
