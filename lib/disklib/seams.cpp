/* seams.cpp --
 *    Points where tests answer for the host (large-file support, free
 *    space) or stop the process inside a multi-step write.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diskLibInt.h"
#include "file.h"

namespace {

Bool (*largeFileQuery)(const char *path);
int64 (*freeSpaceQuery)(const char *path);
char stopPoint[128];

} // namespace


Bool
DiskLibSupportsLargeFiles(const char *path)
{
   return largeFileQuery != NULL ? largeFileQuery(path)
                                 : File_SupportsLargeFiles(path);
}


void
DiskLibSetLargeFileQuery(Bool (*query)(const char *path))
{
   largeFileQuery = query;
}


int64
DiskLibFreeSpace(const char *path)
{
   return freeSpaceQuery != NULL ? freeSpaceQuery(path)
                                 : File_GetFreeSpace(path);
}


void
DiskLibSetFreeSpaceQuery(int64 (*query)(const char *path))
{
   freeSpaceQuery = query;
}


void
DiskLibSetStopPoint(const char *name)
{
   stopPoint[0] = '\0';
   if (name != NULL) {
      strncat(stopPoint, name, sizeof stopPoint - 1);
   }
}


void
DiskLibStopPoint(const char *name)
{
   if (stopPoint[0] != '\0' && strcmp(stopPoint, name) == 0) {
      kill(getpid(), SIGKILL);
   }
}
