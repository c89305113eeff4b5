/* hostinfo.cpp --
 *    Host queries: host name, processors, memory, the wall clock and the
 *    monotonic clock built on it, the kernel version and the user name.
 */
#include <errno.h>
#include <netdb.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vm_assert.h"

#define HOSTINFO_LOOKUP_BUF_SIZE 8192
#define HOSTINFO_RELEASE_SIZE    65
#define HOSTINFO_MEMINFO_SIZE    4096
#define HOSTINFO_PAGE_SIZE       4096ULL
#define HOSTINFO_MIN_PAGES       128

static std::atomic<char *> hostinfoHostName;
static std::atomic<int> hostinfoProcessors;

/* Bases of the monotonic clock; workers read it too, hence the lock. */
static std::mutex hostinfoClockLock;
static VmTimeType hostinfoRealBase;
static VmTimeType hostinfoVirtualBase;
static VmTimeType hostinfoLastValue;

/* The kernel version, parsed once. */
static std::once_flag hostinfoKernelOnce;
static int32 hostinfoKernelVersion[3];
static char hostinfoKernelRelease[HOSTINFO_RELEASE_SIZE];
static Bool hostinfoKernelSmp;


/*
 * Hostinfo_GetHostName --
 *    See hostinfo.h. Concurrent first calls race to publish their copy;
 *    a loser frees its own and returns the winner's.
 */
const char *
Hostinfo_GetHostName(void)
{
   char *cached = hostinfoHostName.load();
   struct utsname un;
   struct hostent he;
   struct hostent *result = NULL;
   char *buf;
   int herr;

   if (cached != NULL) {
      return cached;
   }
   if (uname(&un) != 0 || un.nodename[0] == '\0') {
      return NULL;
   }
   buf = static_cast<char *>(malloc(HOSTINFO_LOOKUP_BUF_SIZE));
   ASSERT_MEM_ALLOC(buf);
   if (gethostbyname_r(un.nodename, &he, buf, HOSTINFO_LOOKUP_BUF_SIZE,
                       &result, &herr) != 0 || result == NULL ||
       result->h_name == NULL) {
      free(buf);
      return NULL;
   }
   char *name = strdup(result->h_name);
   free(buf);
   ASSERT_MEM_ALLOC(name);

   char *expected = NULL;
   if (!hostinfoHostName.compare_exchange_strong(expected, name)) {
      free(name);
      return expected;
   }
   return name;
}


/*
 * HostinfoCountProcessorLines --
 *    See hostinfoInt.h.
 */
int
HostinfoCountProcessorLines(const char *path)
{
   FILE *f = fopen(path, "re");
   char line[1024];
   int count = 0;
   Bool lineStart = TRUE;

   if (f == NULL) {
      Msg_Post(MSG_ERROR, MSGID(msg.hostlinux.opencpuinfo)
               "Could not open /proc/cpuinfo.\n");
      return -1;
   }
   while (fgets(line, sizeof line, f) != NULL) {
      if (lineStart && strncmp(line, "processor", 9) == 0) {
         count++;
      }
      lineStart = strchr(line, '\n') != NULL;
   }
   fclose(f);
   if (count == 0) {
      Msg_Post(MSG_ERROR, MSGID(msg.hostlinux.readcpuinfo)
               "Could not determine the number of processors from "
               "/proc/cpuinfo.\n");
      return -1;
   }
   return count;
}


int
Hostinfo_CountProcessors(void)
{
   int count = hostinfoProcessors.load();

   if (count > 0) {
      return count;
   }
   count = HostinfoCountProcessorLines("/proc/cpuinfo");
   if (count > 0) {
      hostinfoProcessors.store(count);
   }
   return count;
}


/*
 * HostinfoMaxMemoryPages --
 *    See hostinfoInt.h.
 */
uint32
HostinfoMaxMemoryPages(uint64 totalBytes)
{
   const uint64 mib = 1024 * 1024;
   uint64 step = totalBytes > 134217727ULL ? 32 * mib : 8 * mib;
   uint64 rounded = (totalBytes + step - 1) / step * step;

   return (uint32)(rounded / HOSTINFO_PAGE_SIZE);
}


/*
 * HostinfoReadMeminfoFile --
 *    See hostinfoInt.h.
 */
Bool
HostinfoReadMeminfoFile(const char *path, const char *name,
                        unsigned long *value)
{
   char buf[HOSTINFO_MEMINFO_SIZE];
   FILE *f = fopen(path, "re");
   size_t n;
   const char *p;
   char *end;

   if (f == NULL) {
      Warning("HOSTINFO: Hostinfo_HasBigMem: Unable to open /proc/meminfo\n");
      return FALSE;
   }
   n = fread(buf, 1, sizeof buf - 1, f);
   fclose(f);
   buf[n] = '\0';

   p = strstr(buf, name);
   if (p == NULL) {
      return FALSE;
   }
   p += strlen(name);
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p < '0' || *p > '9') {
      return FALSE;
   }
   errno = 0;
   *value = strtoul(p, &end, 10);
   return errno == 0;
}


Bool
HostinfoReadMeminfo(const char *name, unsigned long *value)
{
   return HostinfoReadMeminfoFile("/proc/meminfo", name, value);
}


Bool
Hostinfo_GetMemoryPages(uint32 *minimum, uint32 *maximum, uint32 *current)
{
   struct sysinfo si;
   uint64 unit;

   if (sysinfo(&si) != 0) {
      return FALSE;
   }
   unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   *minimum = HOSTINFO_MIN_PAGES;
   *maximum = HostinfoMaxMemoryPages((uint64)si.totalram * unit);
   if (current != NULL) {
      unsigned long cachedKB = 0;

      if (!HostinfoReadMeminfo("Cached:", &cachedKB)) {
         cachedKB = 0;
      }
      *current = (uint32)(cachedKB / 4 +
                          (uint64)si.freeram * unit / HOSTINFO_PAGE_SIZE);
   }
   return TRUE;
}


/*
 * Hostinfo_GetTimeOfDay --
 *    Wall-clock microseconds since 1970 into *time.
 */
void
Hostinfo_GetTimeOfDay(VmTimeType *time)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   *time = (VmTimeType)tv.tv_sec * 1000000 + (VmTimeType)tv.tv_usec;
}


/*
 * HostinfoMonotonicStep --
 *    The next monotonic value for the wall-clock reading now: passes steps
 *    forward through; on a step back freezes one past the last value and
 *    runs on from there.
 */
VmTimeType
HostinfoMonotonicStep(VmTimeType now)
{
   std::lock_guard<std::mutex> guard(hostinfoClockLock);
   VmTimeType value = now - hostinfoRealBase + hostinfoVirtualBase;

   if ((int64)value < (int64)hostinfoLastValue) {
      hostinfoRealBase = now;
      hostinfoVirtualBase = hostinfoLastValue + 1;
      value = hostinfoLastValue + 1;
   }
   hostinfoLastValue = value;
   return value;
}


/*
 * Hostinfo_GetMonotonicTimeUS --
 *    Microseconds that never go backwards.
 */
VmTimeType
Hostinfo_GetMonotonicTimeUS(void)
{
   struct timeval tv;

   if (gettimeofday(&tv, NULL) != 0) {
      Panic("gettimeofday failed!\n");
   }
   return HostinfoMonotonicStep((VmTimeType)tv.tv_sec * 1000000 +
                                (VmTimeType)tv.tv_usec);
}


/*
 * HostinfoParseKernelVersionText --
 *    See hostinfoInt.h.
 */
Bool
HostinfoParseKernelVersionText(const char *release, const char *version,
                               int32 components[3], Bool *smp)
{
   char rest[HOSTINFO_RELEASE_SIZE];
   char first[HOSTINFO_RELEASE_SIZE];
   char second[HOSTINFO_RELEASE_SIZE];
   int major = 0;
   int minor = 0;
   int patch = 0;

   *smp = FALSE;
   if (sscanf(release, "%d.%d.%d%64s", &major, &minor, &patch, rest) < 1) {
      return FALSE;
   }
   components[0] = major;
   components[1] = minor;
   components[2] = patch;
   if (sscanf(version, "%64s %64s ", first, second) == 2 &&
       strcmp(second, "SMP") == 0) {
      *smp = TRUE;
   }
   return TRUE;
}


static void
HostinfoParseKernelVersion(void)
{
   struct utsname un;

   if (uname(&un) != 0) {
      Warning("HOSTINFO: Unable to get host OS version (uname): %s\n",
              strerror(errno));
      NOT_IMPLEMENTED();
   }
   Str_Strncat(hostinfoKernelRelease, sizeof hostinfoKernelRelease,
               un.release, sizeof hostinfoKernelRelease - 1);
   if (!HostinfoParseKernelVersionText(hostinfoKernelRelease, un.version,
                                       hostinfoKernelVersion,
                                       &hostinfoKernelSmp)) {
      Warning("HOSTINFO: Unable to parse host OS version string: %s\n",
              hostinfoKernelRelease);
      NOT_IMPLEMENTED();
   }
}


int
Hostinfo_GetOSVersion(int index)
{
   std::call_once(hostinfoKernelOnce, HostinfoParseKernelVersion);
   return index >= 0 && index < 3 ? hostinfoKernelVersion[index] : 0;
}


Bool
Hostinfo_IsSmpKernel(void)
{
   std::call_once(hostinfoKernelOnce, HostinfoParseKernelVersion);
   return hostinfoKernelSmp;
}


const char *
Hostinfo_GetKernelRelease(void)
{
   std::call_once(hostinfoKernelOnce, HostinfoParseKernelVersion);
   return hostinfoKernelRelease;
}


char *
Hostinfo_GetUserName(void)
{
   char buf[HOSTINFO_LOOKUP_BUF_SIZE];
   struct passwd pw;
   struct passwd *result = NULL;
   const char *name = NULL;

   if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 &&
       result != NULL && result->pw_name != NULL) {
      name = result->pw_name;
   } else {
      name = getenv("USER");
   }
   if (name == NULL) {
      return NULL;
   }
   char *copy = strdup(name);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}
