/* physMem.cpp --
 *    The privileged open of the physical-memory device.
 */
#include <fcntl.h>
#include <unistd.h>

#include "physMem.h"
#include "sysIds.h"


int
PhysMem_OpenPrivileged(const char *path)
{
   Bool wasRoot = geteuid() == 0;
   int fd;

   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   fd = open(path, O_RDONLY);
   Sys_SetResUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1);
   return fd;
}
