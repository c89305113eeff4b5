/* snapshotFileNames.cpp --
 *    How snapshot-related file names are formed and looked up: string
 *    lists, extensions, paths in a VM's directories, memory-file names,
 *    search paths, and the disk format a clone of a disk gets.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Forms and takes apart the names the snapshot library uses, and picks the format for a disk's
// clone. The search-path functions share one splitter, so they agree on what an item is, empty
// ones included. Functions returning a new string leave it to the caller to free, while the strip
// functions cut the caller's buffer in place. The clone format depends on whether the destination
// takes large files, a question this pointer redirects when it is not NULL.
Bool (*largeFileQuery)(const char *path);

std::vector<std::string>
SplitSearchPath(const char *path)
{
   std::vector<std::string> items;
   std::string rest = path == NULL ? "" : path;
   size_t start = 0;

   // The test is <= so that the end of the string still yields an item: "a;" gives "a" and "", and
   // a NULL or empty path gives one empty item.
   while (start <= rest.size()) {
      size_t end = rest.find(';', start);
      if (end == std::string::npos) {
         end = rest.size();
      }
      items.push_back(rest.substr(start, end - start));
      start = end + 1;
   }
   return items;
}

Bool
FitsInOneFile(uint64 capacity, const char *destination)
{
   // A capacity equal to the limit still fits; the file system is asked only above it.
   return capacity <= 0x400000 || SnapshotSupportsLargeFiles(destination);
}

} // namespace


Bool
SnapshotStringListContains(const SnapshotConfigList *list, const char *str)
{
   for (; list != NULL; list = list->next) {
      if (list->str != NULL && strcmp(list->str, str) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
SnapshotStringListRemove(SnapshotConfigList **list, const char *str)
{
   // at points to the link and not to the entry, so removing the head needs no case of its own.
   for (SnapshotConfigList **at = list; *at != NULL; at = &(*at)->next) {
      if ((*at)->str != NULL && strcmp((*at)->str, str) == 0) {
         SnapshotConfigList *gone = *at;
         *at = gone->next;
         free(gone->str);
         free(gone);
         return TRUE;
      }
   }
   return FALSE;
}


void
SnapshotStripConfigExtension(char *name)
{
   // Only the last extension counts: "vm.cfg" becomes "vm", but "vm.cfg.bak" stays as it is.
   char *dot = strrchr(name, '.');

   if (dot != NULL && (strcmp(dot, ".cfg") == 0 || strcmp(dot, ".hvx") == 0)) {
      *dot = '\0';
   }
}


char *
SnapshotStripDiskExtension(char *name)
{
   // Cuts at the first match, dropping what follows it too: "a.hvdk.bak" becomes "a". Putting a
   // '.' back at the returned place restores the name.
   char *at = strstr(name, ".hvdk");

   if (at != NULL) {
      *at = '\0';
   }
   return at;
}


char *
SnapshotMakeFilePath(const char *workingDir, const char *vmDir,
                     const char *fileName)
{
   char *joined;

   // With vmDir "/vms/a" and file "x.hvsn", a working directory "snap" gives "/vms/a/snap/x.hvsn",
   // "/snap" gives "/snap/x.hvsn", and "." gives "/vms/a/x.hvsn".
   if (workingDir != NULL && *workingDir != '\0' &&
       strcmp(workingDir, ".") != 0) {
      joined = workingDir[0] == '/'
                  ? Str_Asprintf(NULL, "%s%s%s", workingDir, "/", fileName)
                  : Str_Asprintf(NULL, "%s%s%s%s%s", vmDir, "/", workingDir,
                                 "/", fileName);
   } else {
      joined = Str_Asprintf(NULL, "%s%s%s", vmDir, "/", fileName);
   }
   ASSERT_MEM_ALLOC(joined);
   char *full = File_FullPath(joined);
   ASSERT_MEM_ALLOC(full);
   free(joined);
   return full;
}


char *
SnapshotGetMemoryFileName(const char *checkpointName)
{
   // The 2 is the number of extensions that follow and must change with them.
   return File_ReplaceExtension(checkpointName, ".hmem", 2, ".hvsn", ".hvss");
}


Bool
SnapshotSearchPathContains(const char *list, const char *element)
{
   size_t len = strlen(element);

   for (const std::string &item : SplitSearchPath(list)) {
      // Whole items are compared, so "/a" is not found in "/ab;/c".
      if (item.size() == len && item == element) {
         return TRUE;
      }
   }
   return FALSE;
}


// With dir "/vms/a", ".;snap;/iso" becomes "/vms/a;/vms/a/snap;/iso". Order and number of items
// are kept, and an empty item becomes "/vms/a/".
char *
SnapshotAbsoluteSearchPath(const char *searchPath, const char *dir)
{
   std::string out;
   bool first = true;

   for (const std::string &item : SplitSearchPath(searchPath)) {
      std::string abs;
      if (!item.empty() && item[0] == '/') {
         abs = item;
      } else if (item == ".") {
         abs = dir;
      } else {
         abs = std::string(dir) + "/" + item;
      }
      out += (first ? "" : ";") + abs;
      first = false;
   }
   return SNAPSHOT_STRDUP(out.c_str());
}


Bool
SnapshotSupportsLargeFiles(const char *path)
{
   return largeFileQuery != NULL ? largeFileQuery(path)
                                 : File_SupportsLargeFiles(path);
}


void
SnapshotSetLargeFileQuery(Bool (*query)(const char *path))
{
   largeFileQuery = query;
}


DiskLibError
SnapshotCloneCreateParam(DiskHandle *source, const char *destination,
                         DiskLibCreateParam *param)
{
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(source, &info);

   // Cleared before the error test, so the caller sees a zeroed request on failure and zero in the
   // fields not set below.
   memset(param, 0, sizeof *param);
   if (DISKLIB_FAILED(err)) {
      return err;
   }

   uint32 type;
   Bool fits = FitsInOneFile(info->capacity, destination);
   // A single-file disk stays single only if it fits at the destination; otherwise it becomes the
   // 2 GB type of its kind, sparse or flat.
   switch (info->createType) {
   case DISKLIB_CREATE_MONOLITHIC_SPARSE:
      type = fits ? DISKLIB_CREATE_MONOLITHIC_SPARSE : DISKLIB_CREATE_2GB_SPARSE;
      break;
   case DISKLIB_CREATE_MONOLITHIC_FLAT:
      type = fits ? DISKLIB_CREATE_MONOLITHIC_FLAT : DISKLIB_CREATE_2GB_FLAT;
      break;
   // Legacy types become legacy sparse whatever their size; fits plays no part.
   case DISKLIB_CREATE_LEGACY_SPARSE:
   case DISKLIB_CREATE_LEGACY_PLAIN:
   case DISKLIB_CREATE_LEGACY_SAFE_RAW:
      type = DISKLIB_CREATE_LEGACY_SPARSE;
      break;
   case DISKLIB_CREATE_2GB_FLAT:
      type = DISKLIB_CREATE_2GB_FLAT;
      break;
   // Takes in 2 GB sparse sources as well as types not named above.
   default:
      type = DISKLIB_CREATE_2GB_SPARSE;
      break;
   }

   param->createType = type;
   // Only the pointer is stored, so destination must live as long as param is used.
   param->fileName = (char *)destination;
   param->capacity = info->capacity;
   // Tests the chosen type and not the source's, so a flat disk gets no grain size.
   if (type == DISKLIB_CREATE_MONOLITHIC_SPARSE ||
       type == DISKLIB_CREATE_2GB_SPARSE ||
       type == DISKLIB_CREATE_LEGACY_SPARSE) {
      param->grainSize = 128;
   }
   if (type == DISKLIB_CREATE_2GB_SPARSE) {
      Log("SnapshotClone: cloned \"%s\" as a 2 GB sparse disk\n", destination);
   } else if (type == DISKLIB_CREATE_2GB_FLAT) {
      Log("SnapshotClone: cloned \"%s\" as a 2 GB plain disk\n", destination);
   }
   // The last use of info is above; the early return on failure comes before there is an info to
   // free.
   DiskLib_FreeInfo(info);
   return err;
}
