/* libDir.cpp --
 *    The library directory from the layered preferences.
 */
#include "lui/libDir.h"

#include <stdlib.h>

#include "preference.h"

namespace lui {

namespace {

const char kDefaultLibDir[] = "/usr/lib/halvex";

} // namespace


std::string
GetLibDir()
{
   char *value = Preference_GetPathName(kDefaultLibDir, "libdir");
   std::string dir = value != NULL && *value != '\0' ? value : kDefaultLibDir;
   free(value);
   while (dir.size() > 1 && dir[dir.size() - 1] == '/') {
      dir.erase(dir.size() - 1);
   }
   return dir;
}


std::string
GetLibPath(const std::string &relative)
{
   std::string dir = GetLibDir();
   size_t skip = 0;
   while (skip < relative.size() && relative[skip] == '/') {
      skip++;
   }
   return (dir == "/" ? "" : dir) + "/" + relative.substr(skip);
}


std::string
GetImageDir()
{
   return GetLibPath("share/pixmaps");
}

} // namespace lui
