/* hostDevSys.cpp --
 *    The C library behind the host device probes, and the switch to a
 *    test's table.
 */
#include "hostDevSys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "file.h"
#include "vm_assert.h"

// Gives the probes one pointer to a table of system calls. HostDevSys_Get returns the table in
// force at that moment, so a replacement must be set before the probe that is to use it.
static int
SysOpen(const char *path, int flags)
{
   return open(path, flags);
}

static int
SysIoctl(int fd, unsigned long request, void *arg)
{
   return ioctl(fd, request, arg);
}

static ssize_t
SysReadSmallFile(const char *path, char *buf, size_t size)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return -1;
   }
   // One byte is held back for the terminator, so size must be at least 1; with 256, at most 255
   // bytes are read.
   ssize_t n = read(fd, buf, size - 1);
   close(fd);
   if (n < 0) {
      return -1;
   }
   buf[n] = '\0';
   return n;
}

static const HostDevSys libcTable = {
   SysOpen, close, fstat, stat, SysIoctl,
   File_ListDirectory, SysReadSmallFile,
};

static const HostDevSys *current = &libcTable;

const HostDevSys *
HostDevSys_Get(void)
{
   return current;
}

void
HostDevSys_Set(const HostDevSys *table)
{
   // Only the pointer is kept, so a table must outlive its use; NULL brings back libcTable.
   current = table != NULL ? table : &libcTable;
}
