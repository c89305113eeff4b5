/* hostDevSys.cpp --
 *    The C library behind the host device probes, and the switch to a
 *    test's table.
 */
#include "hostDevSys.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "file.h"
#include "vm_assert.h"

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

static const char *scanPrefix;

static int
ScanFilter(const struct dirent *entry)
{
   return strncmp(entry->d_name, scanPrefix, strlen(scanPrefix)) == 0;
}

/* scandir's filter takes no context, so the prefix is a static (the probes
 * do not run on two threads at once). */
static int
SysScanDirPrefix(const char *path, const char *prefix, char ***names)
{
   struct dirent **entries;
   scanPrefix = prefix;
   int n = scandir(path, &entries, ScanFilter, alphasort);
   if (n < 0) {
      return -1;
   }
   char **out = (char **)malloc(sizeof *out * (n > 0 ? n : 1));
   if (out == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (int i = 0; i < n; i++) {
      out[i] = strdup(entries[i]->d_name);
      if (out[i] == NULL) {
         PANIC_MEM_FAILURE();
      }
      free(entries[i]);
   }
   free(entries);
   *names = out;
   return n;
}

static ssize_t
SysReadSmallFile(const char *path, char *buf, size_t size)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return -1;
   }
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
   File_ListDirectory, SysScanDirPrefix, SysReadSmallFile,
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
   current = table != NULL ? table : &libcTable;
}
