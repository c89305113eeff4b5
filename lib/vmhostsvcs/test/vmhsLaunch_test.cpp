/* vmhsLaunch_test.cpp --
 *    The forms of the VM process launch: the configuration file run as a
 *    script under SELinux (with a security context given by the test,
 *    this host has none), daemon mode with its own socket directory and
 *    a detached child, and the wait for the socket of a VM process that
 *    has not made it yet, which leaves the loop to everything else.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "vmhsPowerTestUtil.h"

namespace {

const char kContext[] = "system_u:system_r:vmx_t:s0";

std::string
Readlink(const std::string &path)
{
   char buf[4096];
   ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
   return n < 0 ? "" : std::string(buf, (size_t)n);
}


/* The session a process is in (field 6 of its stat line). */
long
SessionOf(int pid)
{
   std::string stat = VmdbReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t close = stat.rfind(')');
   if (close == std::string::npos) {
      return -1;
   }
   std::istringstream in(stat.substr(close + 2));
   std::string state;
   long ppid, pgrp, session = -1;
   in >> state >> ppid >> pgrp >> session;
   return session;
}


std::vector<std::string>
EnvironmentOf(int pid)
{
   std::string all = VmdbReadFile("/proc/" + std::to_string(pid) + "/environ");
   std::vector<std::string> out;
   size_t start = 0;
   for (size_t i = 0; i < all.size(); i++) {
      if (all[i] == '\0') {
         out.push_back(all.substr(start, i - start));
         start = i + 1;
      }
   }
   return out;
}


/* The process's state letter in /proc ('T' stopped), 0 when gone. */
char
ProcState(int pid)
{
   std::string stat = VmdbReadFile("/proc/" + std::to_string(pid) + "/stat");
   size_t end = stat.rfind(')');
   return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}


/* A timer of the test's on the loop: how often it ran and how deep in
 * nested loops. Run inside a loop turned by the launch, it kills the
 * test's children so that the launch ends instead of the test hanging. */
class LoopProbe {
public:
   LoopProbe() { id_ = g_timeout_add(5, Tick, this); }
   ~LoopProbe() { g_source_remove(id_); }
   int runs = 0;
   int maxDepth = 0;
private:
   static gboolean Tick(gpointer data) {
      LoopProbe *p = static_cast<LoopProbe *>(data);
      p->runs++;
      p->maxDepth = std::max(p->maxDepth, g_main_depth());
      if (g_main_depth() > 1) {
         std::istringstream kids(VmdbReadFile("/proc/self/task/" +
                                              std::to_string(getpid()) + "/children"));
         for (int pid; kids >> pid;) {
            kill(pid, SIGKILL);
         }
      }
      return TRUE;
   }
   guint id_ = 0;
};


class VmhsLaunchTest : public VmhsPowerTest {
protected:
   void TearDown() override {
      VmhsPowerTest::TearDown();
      VMHSSetOwnContextForTest(NULL);
   }
   std::string VmId() {
      char *host = VMHS_GetHostId(hs_);
      char *id = VmdbVmCfg_HashConfigFile(cfg_.c_str(), host);
      std::string text = id;
      free(id);
      free(host);
      return text;
   }
   /* Asks for the power-on of a VM process that stops before it makes
    * its socket; the command element once the process is stopped. */
   std::string PowerOnStoppedBeforeSocket(LoopProbe *probe, int *pid) {
      setenv("HALVEX_STANDIN_MODE", "stop-before-listen", 1);
      std::string elem = Cmd("powerOn", {});
      EXPECT_TRUE(VmdbTestLoopUntil([&] {
         *pid = Record()->vmxPid;
         return *pid > 0 && ProcState(*pid) == 'T';
      })) << StandinLog();
      /* The loop goes on with the rest meanwhile, not inside the launch. */
      int runs = probe->runs;
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return probe->runs > runs + 2; }));
      EXPECT_EQ(1, probe->maxDepth);
      EXPECT_EQ(VMHSVM_LAUNCHING, Record()->mountState);
      return elem;
   }
};


TEST(VmhsSELinuxPipeArg, TheLastFieldOfOurContextIsTheUser)
{
   struct Case {
      const char *context;
      const char *arg;
   } cases[] = {
      { "system_u:system_r:vmx_t:s0", "pipe=/t/vmx1;vm=1;user=s0;useSELinux=true" },
      { "user_u:role_r:type_t", "pipe=/t/vmx1;vm=1;user=type_t;useSELinux=true" },
      { "nofields", "pipe=/t/vmx1;vm=1;user=nofields;useSELinux=true" },
      { "a:b:", "pipe=/t/vmx1;vm=1;user=;useSELinux=true" },
   };
   for (const Case &c : cases) {
      VMHSSetOwnContextForTest(c.context);
      char *arg = VMHSGetSELinuxPipeArg("pipe=/t/vmx1;vm=1");
      EXPECT_STREQ(c.arg, arg) << c.context;
      free(arg);
   }
   VMHSSetOwnContextForTest(NULL);
}


TEST(VmhsSELinuxPipeArgDeathTest, StopsWithoutSELinux)
{
   if (access("/sys/fs/selinux/enforce", F_OK) == 0) {
      GTEST_SKIP() << "this host runs SELinux";
   }
   EXPECT_DEATH(free(VMHSGetSELinuxPipeArg("pipe=/t/vmx1;vm=1")),
                "security_sid_to_context failed: .*\nAre you running on SE Linux\\?");
}


TEST_F(VmhsLaunchTest, UnderSELinuxTheFileRunsOnlyWhenItNamesTheVmProcess)
{
   const std::string exe = HALVEX_VMX_PROGRAM;
   StartVm();
   hs_->flags |= VMHS_FLAG_SELINUX;
   VMHSSetOwnContextForTest(kContext);
   const std::string cannotStart =
      "error -46 The virtual machine could not start. Make sure Halvex Pevrel";
   struct Case {
      std::string firstLine;
      bool runs;
   } cases[] = {
      { "", false },
      { "#!/bin/sh", false },
      { "#!" + exe + "x", false },
      { "# " + exe, false },
      { "#!" + exe, true },
      { "#! \t" + exe, true },
   };
   for (const Case &c : cases) {
      WriteFile(cfg_, c.firstLine + "\n" + kVmhsTestVm);
      ASSERT_EQ(0, chmod(cfg_.c_str(), 0755));
      unlink((vmDir_ + "/halvex.log").c_str());
      std::string out = Power("powerOn");
      if (!c.runs) {
         EXPECT_EQ(0u, out.find(cannotStart)) << c.firstLine << ": " << out;
         EXPECT_EQ(0, Record()->vmxPid) << c.firstLine;
         EXPECT_EQ("", StandinLog()) << c.firstLine;
         continue;
      }
      ASSERT_EQ("done", out) << c.firstLine;
      EXPECT_EQ("poweredOn", Exec());
      /* The kernel puts the program named in the file in front. */
      std::string log = StandinLog();
      EXPECT_NE(std::string::npos, log.find("argv[0] = \"" + exe + "\"")) << log;
      EXPECT_NE(std::string::npos, log.find("argv[1] = \"" + cfg_ + "\"")) << log;
      EXPECT_NE(std::string::npos, log.find("argv[2] = \"-@\"")) << log;
      EXPECT_NE(std::string::npos,
                log.find(";vm=" + VmId() + ";user=s0;useSELinux=true\"")) << log;
      EXPECT_EQ(std::string::npos, log.find("argv[4]")) << log;
      ASSERT_EQ("done", Power("powerOff"));
      ASSERT_TRUE(UntilUnmounted());
   }
}


TEST_F(VmhsLaunchTest, DaemonDirectoryIsOnlyOneOfOurOwnWithMode0700)
{
   VmdbTempDir tmp;
   const std::string uid = std::to_string(geteuid());
   const std::string plain = tmp.path() + "/vmhsdaemon-" + uid;
   const std::string first = plain + "-0";
   const std::string second = plain + "-1";
   setenv("TMPDIR", tmp.path().c_str(), 1);
   struct Case {
      const char *what;
      std::function<void()> make;
      std::string expect;
      bool asRoot = false;   /* the directory is given to another user */
   } cases[] = {
      { "none yet", [] {}, plain },
      { "ours, 0700", [&] { mkdir(plain.c_str(), 0700); }, plain },
      { "ours, 0700 with set-group-id and sticky bits",
        [&] { mkdir(plain.c_str(), 0700); chmod(plain.c_str(), 03700); }, plain },
      { "ours, 0755", [&] { mkdir(plain.c_str(), 0755); chmod(plain.c_str(), 0755); },
        first },
      { "another user's",
        [&] { mkdir(plain.c_str(), 0700); ASSERT_EQ(0, chown(plain.c_str(), 4242, -1)); },
        first, true },
      { "a link to ours",
        [&] { mkdir((tmp.path() + "/real").c_str(), 0700);
              symlink((tmp.path() + "/real").c_str(), plain.c_str()); }, first },
      { "a file", [&] { WriteFile(plain, "x"); }, first },
      { "two of mode 0755",
        [&] { mkdir(plain.c_str(), 0755); chmod(plain.c_str(), 0755);
              mkdir(first.c_str(), 0755); chmod(first.c_str(), 0755); }, second },
   };
   for (const Case &c : cases) {
      if (c.asRoot && geteuid() != 0) {
         continue;
      }
      for (const std::string &p : {plain, first, second}) {
         unlink(p.c_str());
         rmdir(p.c_str());
      }
      rmdir((tmp.path() + "/real").c_str());
      c.make();
      char *dir = GetSafeTmpDirDaemon();
      ASSERT_NE(nullptr, dir) << c.what;
      EXPECT_EQ(c.expect, dir) << c.what;
      struct stat st;
      ASSERT_EQ(0, lstat(dir, &st)) << c.what;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_EQ(geteuid(), st.st_uid) << c.what;
      free(dir);
   }
   setenv("TMPDIR", tmp_->path().c_str(), 1);
}


TEST_F(VmhsLaunchTest, DaemonModeStartsADetachedChildAsTheEffectiveUser)
{
   StartVm(0, VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON);
   PowerOn();
   const int pid = Record()->vmxPid;
   ASSERT_GT(pid, 0);
   std::string dir = tmp_->path() + "/vmhsdaemon-" + std::to_string(geteuid());
   EXPECT_NE(std::string::npos,
             StandinLog().find("\"pipe=" + dir + "/vmx" + VmId() + ";vm=")) << StandinLog();
   EXPECT_EQ(pid, SessionOf(pid));
   for (int fd = 0; fd <= 2; fd++) {
      EXPECT_EQ("/dev/null", Readlink("/proc/" + std::to_string(pid) + "/fd/" +
                                      std::to_string(fd))) << fd;
   }
   struct passwd *pw = getpwuid(geteuid());
   ASSERT_NE(nullptr, pw);
   std::vector<std::string> env = EnvironmentOf(pid);
   for (const std::string &want : {std::string("USER=") + pw->pw_name,
                                   std::string("HOME=") + pw->pw_dir,
                                   std::string("SHELL=") + pw->pw_shell}) {
      EXPECT_EQ(1, std::count(env.begin(), env.end(), want)) << want;
   }
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
}


TEST_F(VmhsLaunchTest, SocketPathTooLongFailsBeforeAnyChild)
{
   /* The daemon's directory is looked for on every launch, so a long
    * temporary directory pushes the socket path past 107 characters. */
   std::string deep = tmp_->path() + "/" + std::string(100, 'd');
   ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
   StartVm(0, VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON);
   setenv("TMPDIR", deep.c_str(), 1);
   std::string out = Power("powerOn");
   setenv("TMPDIR", tmp_->path().c_str(), 1);
   EXPECT_EQ(0u, out.find("error -45 Halvex Pevrel cannot connect to the virtual machine.")) << out;
   EXPECT_EQ(0, Record()->vmxPid);
   EXPECT_EQ("", StandinLog());
   EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState);
}


TEST_F(VmhsLaunchTest, AReleasePathThatIsNoProgramFailsBeforeAnyChild)
{
   StartVm();
   for (const char *path : {"relative/halvex-vmx", "/nonexistent/halvex-vmx", "/tmp"}) {
      Set(HostPath() + "setup/vmxFilePath/release", path);
      std::string out = Power("powerOn");
      EXPECT_EQ(0u, out.find("error -46 The virtual machine could not start.")) << path;
      EXPECT_EQ(0, Record()->vmxPid) << path;
   }
}

/* What the VM process that has no socket yet does next, and how the
 * power-on ends then. */
struct NoSocketCase {
   const char *name;
   int signal;
   const char *outcome;   /* the command's, up to its text's first words */
   int32 mountState;
};

void
PrintTo(const NoSocketCase &c, std::ostream *os)
{
   *os << c.name;
}

class VmhsNoSocketTest : public VmhsLaunchTest,
                         public ::testing::WithParamInterface<NoSocketCase> {};

TEST_P(VmhsNoSocketTest, TheLoopServesTheRestUntilTheProcessGoesOnOrEnds)
{
   const NoSocketCase &c = GetParam();
   StartVm();
   LoopProbe probe;
   int pid = 0;
   std::string elem = PowerOnStoppedBeforeSocket(&probe, &pid);
   ASSERT_GT(pid, 0);
   EXPECT_NE("done", Peek(elem + "status"));
   ASSERT_EQ(0, kill(pid, c.signal));
   std::string out = Outcome(elem);
   EXPECT_EQ(0u, out.find(c.outcome)) << out << "\n" << StandinLog();
   EXPECT_EQ(c.mountState, Record()->mountState);
   EXPECT_EQ(1, probe.maxDepth);
   if (c.mountState == VMHSVM_UNMOUNTED) {
      EXPECT_EQ(0, Record()->vmxPid);
      EXPECT_EQ(0, ProcState(pid)) << "reaped";
      /* The next power-on is not held by the last one. */
      unsetenv("HALVEX_STANDIN_MODE");
      PowerOn();
   } else {
      EXPECT_EQ("poweredOn", Exec());
   }
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
}

INSTANTIATE_TEST_SUITE_P(
   Launch, VmhsNoSocketTest,
   ::testing::Values(
      NoSocketCase{"GoesOn", SIGCONT, "done", VMHSVM_MOUNTED},
      NoSocketCase{"Ends", SIGKILL,
                   "error -46 The virtual machine could not start. Make sure "
                   "Halvex Pevrel is installed", VMHSVM_UNMOUNTED}),
   [](const ::testing::TestParamInfo<NoSocketCase> &info) { return info.param.name; });


/* The record goes while its process has no socket: the wait goes with
 * it and the process, left to run, is reaped when it ends. */
TEST_F(VmhsLaunchTest, UnmanagingWhileTheVmProcessHasNoSocketLeavesItReaped)
{
   StartVm();
   LoopProbe probe;
   int pid = 0;
   PowerOnStoppedBeforeSocket(&probe, &pid);
   ASSERT_GT(pid, 0);
   ASSERT_EQ(0, VMHS_UnmanageVM(hs_, vm_.c_str(), TRUE));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return VMHSFindVM(hs_, vm_.c_str()) == nullptr; }));
   ASSERT_EQ(0, kill(pid, SIGCONT));
   ASSERT_EQ(0, kill(pid, SIGKILL));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return ProcState(pid) == 0; })) << "reaped";
}

} // namespace


namespace {

/* Two VM processes wait for their sockets at once, on the one watch of
 * the socket directory: each power-on ends when its own process comes
 * up, whichever comes first, and the other goes on waiting. */
TEST_F(VmhsLaunchTest, TwoProcessesWithoutSocketsAreEachConnectedWhenTheirOwnComesUp)
{
   StartVm();
   const std::string firstVm = vm_;
   const std::string otherDir = HomePath("vms2");
   ASSERT_EQ(0, mkdir(otherDir.c_str(), 0755));
   WriteFile(otherDir + "/box.hvx", kVmhsTestVm);
   std::string otherVm;
   ASSERT_EQ(0, Manage(otherDir + "/box.hvx", &otherVm));

   LoopProbe probe;
   int firstPid = 0, otherPid = 0;
   std::string first = PowerOnStoppedBeforeSocket(&probe, &firstPid);
   vm_ = otherVm;
   std::string other = PowerOnStoppedBeforeSocket(&probe, &otherPid);
   ASSERT_GT(firstPid, 0);
   ASSERT_GT(otherPid, 0);

   ASSERT_EQ(0, kill(otherPid, SIGCONT));
   EXPECT_EQ("done", Outcome(other)) << StandinLog();
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   vm_ = firstVm;
   EXPECT_EQ(VMHSVM_LAUNCHING, Record()->mountState);
   EXPECT_TRUE(Peek(first + "status").empty() || Peek(first + "status") == "inProgress");

   ASSERT_EQ(0, kill(firstPid, SIGCONT));
   EXPECT_EQ("done", Outcome(first)) << StandinLog();
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   EXPECT_EQ(1, probe.maxDepth);

   for (const std::string &vm : {firstVm, otherVm}) {
      vm_ = vm;
      ASSERT_EQ("done", Power("powerOff"));
      ASSERT_TRUE(UntilUnmounted());
   }
}

} // namespace
