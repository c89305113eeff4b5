/* hostinfoProcess.cpp --
 *    Queries about this process (its executable, its memory use) and the
 *    reset of a forked child before it runs another program.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "logInt.h"
#include "sysIds.h"
#include "vm_assert.h"

#define HOSTINFO_PATH_SIZE   4096
#define HOSTINFO_STATM_SIZE  64
#define HOSTINFO_MAX_SIGNAL  64


/*
 * Hostinfo_GetExecutablePath --
 *    See hostinfo.h.
 */
char *
Hostinfo_GetExecutablePath(void)
{
   char path[HOSTINFO_PATH_SIZE];
   uid_t euid = geteuid();
   ssize_t n;
   int err;

   /* /proc/self/exe of a set-uid program is only readable as root. */
   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   n = readlink("/proc/self/exe", path, sizeof path - 1);
   err = errno;
   Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);

   if (n < 0) {
      Warning("HOSTINFO: GetModulePath: readlink failed: %s\n", strerror(err));
      n = 0;
   }
   path[n] = '\0';

   char *copy = strdup(path);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}


/*
 * Hostinfo_LogProcessMemory --
 *    Logs the seven page counts of /proc/self/statm. They are read as
 *    longs: a 64-bit address space (a sanitizer's shadow, say) passes the
 *    int range.
 */
void
Hostinfo_LogProcessMemory(void)
{
   char buf[HOSTINFO_STATM_SIZE + 1];
   long v[7] = { 0 };
   FILE *f = fopen("/proc/self/statm", "re");
   size_t n = 0;

   if (f != NULL) {
      n = fread(buf, 1, HOSTINFO_STATM_SIZE, f);
      fclose(f);
   }
   buf[n] = '\0';
   sscanf(buf, "%ld %ld %ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3],
          &v[4], &v[5], &v[6]);
   Log("RUSAGE size=%ld resident=%ld share=%ld trs=%ld lrs=%ld drs=%ld "
       "dt=%ld\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}


/*
 * HostinfoCloseDescriptors --
 *    Closes every descriptor above 2.
 */
static void
HostinfoCloseDescriptors(void)
{
#ifdef SYS_close_range
   if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
      return;
   }
#endif
   for (long fd = sysconf(_SC_OPEN_MAX); fd >= 3; fd--) {
      close((int)fd);
   }
}


/*
 * Hostinfo_ResetProcessState --
 *    See hostinfo.h. Lowering the I/O privilege level cannot be refused in
 *    effect: where the kernel has no such call (ENOSYS) or forbids it
 *    (EPERM) the child goes on, after a log line written while the log's
 *    descriptor is still open (and only if the log is free: another
 *    thread of the parent may have held it at the fork).
 */
int
Hostinfo_ResetProcessState(void)
{
   struct sigaction sa;
   struct rlimit rlim;
   Bool wasRoot;
   int ioplErr = 0;
   int result;

   memset(&sa, 0, sizeof sa);
   sa.sa_handler = SIG_DFL;
   sigfillset(&sa.sa_mask);
   sa.sa_flags = SA_RESTART;
   for (int sig = 1; sig <= HOSTINFO_MAX_SIGNAL; sig++) {
      sigaction(sig, &sa, NULL);
   }

   wasRoot = geteuid() == 0;
   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   if (iopl(0) != 0) {
      ioplErr = errno;
   }
   result = Sys_SetResUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1);

   if (ioplErr != 0) {
      if (ioplErr != ENOSYS && ioplErr != EPERM) {
         NOT_IMPLEMENTED();
      }
      char line[128];
      snprintf(line, sizeof line,
               "HOSTINFO: iopl(0) failed (%s); the child goes on\n",
               strerror(ioplErr));
      LogWriteIfFree(line);
   }

   HostinfoCloseDescriptors();

   if (getrlimit(RLIMIT_AS, &rlim) == 0) {
      rlim.rlim_cur = rlim.rlim_max;
      setrlimit(RLIMIT_AS, &rlim);
   }
   return result;
}
