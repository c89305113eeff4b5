/* hostinfo_test.cpp --
 *    Host queries against the system's own tools and against fixtures,
 *    the monotonic clock over a wall clock that jumps, and the reset of a
 *    forked child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "msg.h"

namespace {

/* The first line a shell command prints, without its end ("" if none). */
std::string
Tool(const std::string &command)
{
   FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
   char buf[4096] = "";
   if (p == nullptr) {
      return "";
   }
   if (fgets(buf, sizeof buf, p) == nullptr) {
      buf[0] = '\0';
   }
   pclose(p);
   std::string s = buf;
   if (!s.empty() && s.back() == '\n') {
      s.pop_back();
   }
   return s;
}

TEST(Hostinfo, MonotonicClockFreezesOnAStepBack)
{
   const VmTimeType hour = 3600ULL * 1000000;
   /* Later than any real reading another test may have taken. */
   const VmTimeType t = 4000000000ULL * 1000000;

   struct Step {
      VmTimeType wall, expected;
   } steps[] = {
      { t, t },
      { t + 10, t + 10 },
      { t + 10 - hour, t + 11 },         // set back an hour
      { t + 20 - hour, t + 21 },         // runs on from there
      { t + 20 - hour, t + 21 },         // a repeated reading is fine
      { t + 25 - 2 * hour, t + 22 },     // back again
      { t + 1000 - 2 * hour, t + 997 },
      { t + 5 * hour, t + 7 * hour - 3 },   // a step forward passes
   };
   for (const Step &s : steps) {
      EXPECT_EQ(HostinfoMonotonicStep(s.wall), s.expected) << s.wall - t;
   }
}

TEST(Hostinfo, TimeOfDayIsMicrosecondsSince1970)
{
   // time() reads the coarse clock, which may lag the precise one by a tick.
   auto realSeconds = [] {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      return (VmTimeType)ts.tv_sec;
   };
   VmTimeType now;
   VmTimeType before = realSeconds();

   Hostinfo_GetTimeOfDay(&now);
   EXPECT_GE(now / 1000000, before);
   EXPECT_LE(now / 1000000, realSeconds());
   EXPECT_GE(Hostinfo_GetMonotonicTimeUS(), 1u);
}

TEST(Hostinfo, AgreesWithTheSystemTools)
{
   std::string fqdn = Tool("hostname --fqdn");
   if (!fqdn.empty()) {
      const char *name = Hostinfo_GetHostName();
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name, fqdn);
      EXPECT_EQ(Hostinfo_GetHostName(), name);      // cached
   }

   EXPECT_EQ(std::to_string(Hostinfo_CountProcessors()),
             Tool("grep -c ^processor /proc/cpuinfo"));

   std::string release = Tool("uname -r");
   EXPECT_EQ(Hostinfo_GetKernelRelease(), release.substr(0, 64));
   int major = 0, minor = 0, patch = 0;
   sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &patch);
   EXPECT_EQ(Hostinfo_GetOSVersion(0), major);
   EXPECT_EQ(Hostinfo_GetOSVersion(1), minor);
   EXPECT_EQ(Hostinfo_GetOSVersion(2), patch);
   EXPECT_EQ(Hostinfo_GetOSVersion(3), 0);
   std::string version = Tool("uname -v");
   bool smp = std::regex_search(version, std::regex("^[^ ]+ SMP( |$)"));
   EXPECT_EQ(Hostinfo_IsSmpKernel() != 0, smp) << version;

   char *user = Hostinfo_GetUserName();
   ASSERT_NE(user, nullptr);
   EXPECT_EQ(user, Tool("id -un"));
   free(user);

   char *exe = Hostinfo_GetExecutablePath();
   EXPECT_EQ(exe, Tool("readlink /proc/" + std::to_string(getpid()) + "/exe"));
   free(exe);

   uint32 minimum, maximum, current;
   ASSERT_TRUE(Hostinfo_GetMemoryPages(&minimum, &maximum, &current));
   EXPECT_EQ(minimum, 128u);
   unsigned long totalKB = 0;
   ASSERT_TRUE(HostinfoReadMeminfo("MemTotal:", &totalKB));
   EXPECT_EQ(maximum, HostinfoMaxMemoryPages((uint64)totalKB * 1024));
   EXPECT_GT(current, 0u);
   EXPECT_LE(current, maximum);
}

TEST(Hostinfo, ProcessorsFromCpuinfo)
{
   TempDir tmp;
   std::string four = tmp / "four";
   std::string none = tmp / "none";
   WriteFile(four, "processor\t: 0\nmodel\t: x\n\nprocessor\t: 1\n"
                   "processor\t: 2\nflags\t: processor\nprocessor\t: 3\n");
   WriteFile(none, "model\t: x\n");

   ChildResult r = RunInChild([&] {
      Msg_SetWaitForEnter(FALSE);
      CHILD_CHECK(HostinfoCountProcessorLines(four.c_str()) == 4);
      CHILD_CHECK(HostinfoCountProcessorLines(none.c_str()) == -1);
      CHILD_CHECK(HostinfoCountProcessorLines((tmp / "gone").c_str()) == -1);
   }, tmp.path());
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.err.find("Could not determine the number of processors from "
                        "/proc/cpuinfo.\n"), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("Could not open /proc/cpuinfo.\n"), std::string::npos);
}

TEST(Hostinfo, MemoryRoundingAndMeminfo)
{
   const uint64 mib = 1024 * 1024;
   struct Case {
      uint64 bytes;
      uint32 pages;
   } cases[] = {
      { 2048 * mib, 524288 },
      { 100 * mib, 104 * 256 },          // 8 MiB steps
      { 128 * mib - 1, 128 * 256 },
      { 128 * mib, 128 * 256 },          // 32 MiB steps from here
      { 129 * mib, 160 * 256 },
      { 0, 0 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(HostinfoMaxMemoryPages(c.bytes), c.pages) << c.bytes;
   }

   TempDir tmp;
   std::string path = tmp / "meminfo";
   WriteFile(path, "MemTotal:       1000 kB\nCached:    \t  2048 kB\n"
                   "Bad:  x kB\n");
   unsigned long v = 0;
   EXPECT_TRUE(HostinfoReadMeminfoFile(path.c_str(), "Cached:", &v));
   EXPECT_EQ(v, 2048u);
   EXPECT_FALSE(HostinfoReadMeminfoFile(path.c_str(), "Absent:", &v));
   EXPECT_FALSE(HostinfoReadMeminfoFile(path.c_str(), "Bad:", &v));
   EXPECT_FALSE(HostinfoReadMeminfoFile((tmp / "gone").c_str(), "Cached:", &v));
}

TEST(Hostinfo, KernelVersionTexts)
{
   struct Case {
      const char *release, *version;
      bool ok;
      int32 major, minor, patch;
      bool smp;
   } cases[] = {
      { "2.6.9-11.ELsmp", "#1 SMP Tue Jun 14", true, 2, 6, 9, true },
      { "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian", true, 6, 1, 0, true },
      { "3.10", "#1 PREEMPT Mon", true, 3, 10, 0, false },
      { "4", "SMP", true, 4, 0, 0, false },
      { "abc", "#1 SMP", false, 0, 0, 0, false },
   };
   for (const Case &c : cases) {
      int32 v[3] = { -1, -1, -1 };
      Bool smp = TRUE;
      EXPECT_EQ(HostinfoParseKernelVersionText(c.release, c.version, v, &smp) != 0,
                c.ok) << c.release;
      if (c.ok) {
         EXPECT_EQ(v[0], c.major) << c.release;
         EXPECT_EQ(v[1], c.minor) << c.release;
         EXPECT_EQ(v[2], c.patch) << c.release;
         EXPECT_EQ(smp != 0, c.smp) << c.release;
      }
   }
}

TEST(Hostinfo, LogProcessMemory)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";
   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Hostinfo_LogProcessMemory();
   }, tmp.path());
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(std::regex_search(ReadFile(logName),
                                 std::regex("RUSAGE size=[1-9][0-9]* resident=[0-9]+ "
                                            "share=[0-9]+ trs=[0-9]+ lrs=0 "
                                            "drs=[0-9]+ dt=0\n")))
      << ReadFile(logName);
}

TEST(Hostinfo, ResetChildHasOnlyStandardDescriptorsAndDefaultHandlers)
{
   TempDir tmp;
   std::string logName = tmp / "x.log";
   std::string report = tmp / "report";

   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      int p[2];
      CHILD_CHECK(pipe(p) == 0);
      CHILD_CHECK(dup2(p[0], 200) == 200);
      signal(SIGUSR1, [](int) {});
      signal(SIGPIPE, SIG_IGN);
      struct rlimit rl;
      getrlimit(RLIMIT_AS, &rl);
      if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > (1ULL << 40)) {
         rl.rlim_cur = 1ULL << 40;
         setrlimit(RLIMIT_AS, &rl);
      }
      int reportFd = open(report.c_str(), O_WRONLY | O_CREAT, 0600);
      CHILD_CHECK(reportFd >= 3);

      CHILD_CHECK(Hostinfo_ResetProcessState() == 0);

      /* The report descriptor went too: say what we found on stderr. */
      int open = 0;
      for (int fd = 3; fd < 4096; fd++) {
         if (fcntl(fd, F_GETFD) != -1) {
            open++;
         }
      }
      CHILD_CHECK(open == 0);
      for (int sig = 1; sig < 32; sig++) {
         struct sigaction sa;
         CHILD_CHECK(sigaction(sig, NULL, &sa) == 0);
         CHILD_CHECK(sa.sa_handler == SIG_DFL);
      }
      getrlimit(RLIMIT_AS, &rl);
      CHILD_CHECK(rl.rlim_cur == rl.rlim_max);
      execl("/bin/sh", "sh", "-c", "exit 0", (char *)NULL);
      _exit(4);
   }, tmp.path());
   ASSERT_EQ(r.status, 0) << r.err;

   /* Where the kernel refuses iopl the child said so and went on. */
   std::string text = ReadFile(logName);
   if (iopl(0) != 0) {
      EXPECT_TRUE(std::regex_search(text, std::regex(
                     "HOSTINFO: iopl\\(0\\) failed \\((Function not implemented|"
                     "Operation not permitted)\\); the child goes on\n")))
         << text;
   }
}

}  // namespace
