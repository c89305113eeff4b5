/* libDir.h --
 *    The program's library directory: the images, the licence text and
 *    the help pages it ships. The setting "libdir" of the layered
 *    preferences names it (default "/usr/lib/halvex"), so a user's
 *    configuration can point the program at a build tree.
 */
#ifndef LUI_LIBDIR_H
#define LUI_LIBDIR_H

#include <string>

namespace lui {

/* The library directory, read afresh from the preferences. */
std::string GetLibDir();
/* relative joined to the library directory with one "/". */
std::string GetLibPath(const std::string &relative);
/* The image directory, share/pixmaps under the library directory. */
std::string GetImageDir();

} // namespace lui

#endif
