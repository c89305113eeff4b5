/* snapshotUtil.cpp --
 *    String lists, search paths and the lookup of files along a VM's
 *    search path.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "util.h"
#include "vm_assert.h"


// Lists are singly linked, each node owning its own copy of the string, so the newest entry comes
// first and freeing a list frees its strings. Search paths are text split at semicolons; an edit
// yields a newly allocated string for the caller to free. The VM's directory and search path in
// the record guide file lookups, and the same directory decides which files may be changed.
void
SnapshotStringListPrepend(SnapshotConfigList **list, const char *str)
{
   SnapshotConfigList *item = (SnapshotConfigList *)calloc(1, sizeof *item);

   ASSERT_MEM_ALLOC(item);
   item->str = Util_StrdupOrPanic(-1, str, __FILE__, __LINE__);
   item->next = *list;
   *list = item;
}


void
SnapshotStringListFree(SnapshotConfigList *list)
{
   while (list != NULL) {
      SnapshotConfigList *next = list->next;
      free(list->str);
      free(list);
      list = next;
   }
}


char *
SnapshotSearchPathPrepend(const char *list, const char *element)
{
   std::string out = element;
   std::string rest = list == NULL ? "" : list;
   Bool removed = FALSE;
   size_t start = 0;

   if (list == NULL) {
      return Util_StrdupOrPanic(-1, element, __FILE__, __LINE__);
   }
   while (start <= rest.size()) {
      size_t end = rest.find(';', start);
      if (end == std::string::npos) {
         end = rest.size();
      }
      std::string item = rest.substr(start, end - start);
      start = end + 1;
      // Only the first match is dropped: ".;/a;/b" with "/a" becomes "/a;.;/b", and a second "/a"
      // would stay.
      if (!removed && item == element) {
         removed = TRUE;
         continue;
      }
      out += ";" + item;
   }
   return Util_StrdupOrPanic(-1, out.c_str(), __FILE__, __LINE__);
}


Bool
SnapshotFindFile(SnapshotConfigInfo *info, const char *name, char **fullPath)
{
   char *found = NULL;
   Bool ok = File_FindFileInSearchPath(name, info->fileSearchPath,
                                       info->vmPath, &found);

   // With success and a place to put it, the string becomes the caller's; otherwise it is freed
   // and *fullPath keeps its old value.
   if (ok && fullPath != NULL) {
      *fullPath = found;
   } else {
      free(found);
   }
   return ok;
}


Bool
SnapshotMayChange(const SnapshotConfigInfo *info, const char *path)
{
   if (path == NULL || File_IsInsideDirectory(info->vmPath, path)) {
      return TRUE;
   }
   Warning("Not changing file %s because it's outside %s.\n", path, info->vmPath);
   return FALSE;
}
