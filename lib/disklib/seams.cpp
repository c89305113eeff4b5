/* seams.cpp --
 *    Points where tests answer for the host (large-file support, free
 *    space), stop the process inside a multi-step write or make one
 *    step of it fail.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diskLibInt.h"
#include "file.h"

namespace {

// Holds process-wide test hooks that stay idle until a setter arms them. Host queries go to a
// replacement function when one is set, DiskLibStopPoint kills the process at the named step, and
// DiskLibFailPoint returns an error for a named step.
Bool (*largeFileQuery)(const char *path);
int64 (*freeSpaceQuery)(const char *path);
char stopPoint[128];
struct FailPoint {
   char name[64];
   int err;
   uint32 skip;
};
FailPoint failPoints[4];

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
      // SIGKILL cannot be caught, so no exit handler or buffered write runs.
      kill(getpid(), SIGKILL);
   }
}


void
DiskLibSetFailPoint(const char *name, int err, uint32 skip)
{
   if (name == NULL) {
      memset(failPoints, 0, sizeof failPoints);
      return;
   }
   FailPoint *free = NULL;
   for (FailPoint &f : failPoints) {
      // The search goes on after a free slot, so a later slot with the same name wins and no name
      // is held twice.
      if (strcmp(f.name, name) == 0 || (free == NULL && f.name[0] == '\0')) {
         free = &f;
      }
   }
   if (free != NULL) {
      free->name[0] = '\0';
      // An err of 0 leaves the slot empty, which disarms the name.
      if (err != 0) {
         strncat(free->name, name, sizeof free->name - 1);
      }
      free->err = err;
      free->skip = skip;
   }
}


int
DiskLibFailPoint(const char *name)
{
   for (FailPoint &f : failPoints) {
      if (f.name[0] != '\0' && strcmp(f.name, name) == 0) {
         // With skip 2, two calls return 0, the third returns err and frees the slot, and the
         // fourth returns 0 again.
         if (f.skip > 0) {
            f.skip--;
            return 0;
         }
         f.name[0] = '\0';
         return f.err;
      }
   }
   return 0;
}
