/* hostinfoModulePath.cpp --
 *    The running program's own path, which the SSL layer searches for its
 *    libraries.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "sysIds.h"
#include "vm_assert.h"


char *
Hostinfo_GetModulePath(void)
{
   char path[4096];
   uid_t euid = geteuid();
   ssize_t n;
   int err;

   /* /proc/self/exe of a set-uid program is only readable as root. */
   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   n = readlink("/proc/self/exe", path, sizeof path - 1);
   err = errno;
   Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);

   if (n < 0) {
      Warning("Hostinfo_GetModulePath: readlink failed: %d\n", err);
      return NULL;
   }
   path[n] = '\0';

   char *copy = strdup(path);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}
