/* natNetnsFixture.cpp --
 *    Fixture of the tests that run the real daemon in the namespaces of
 *    netns.sh.
 */
#include "natNetnsFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nattest {

const char kGuestMAC[] = "02:4e:57:01:02:03";


std::string
InChild(const std::function<std::string()> &fn)
{
   int fds[2];
   std::string out;

   if (pipe(fds) != 0) {
      return "pipe failed";
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      std::string r = fn();
      (void)!write(fds[1], r.data(), r.size());
      _exit(0);
   }
   close(fds[1]);
   char buf[4096];
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      out.append(buf, (size_t)n);
   }
   close(fds[0]);
   waitpid(pid, NULL, 0);
   return out;
}


bool
EnterNs(const std::string &netns)
{
   int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY);
   bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;

   if (fd >= 0) {
      close(fd);
   }
   return ok;
}


int
PacketSocket(const char *ifname, unsigned proto, int flags)
{
   int s = socket(AF_PACKET, SOCK_RAW | flags, htons((uint16_t)proto));
   struct sockaddr_ll ll;

   if (s < 0) {
      return -1;
   }
   memset(&ll, 0, sizeof ll);
   ll.sll_family = AF_PACKET;
   ll.sll_protocol = htons((uint16_t)proto);
   ll.sll_ifindex = (int)if_nametoindex(ifname);
   if (ll.sll_ifindex == 0 ||
       bind(s, (struct sockaddr *)&ll, sizeof ll) != 0) {
      close(s);
      return -1;
   }
   return s;
}


NatNetnsFixture::NatNetnsFixture(const char *prefix, const char *needs,
                                 const char *needsText, const char *tap)
   : prefix_(prefix), needs_(needs), needsText_(needsText), tap_(tap)
{
}


void
NatNetnsFixture::SetUp()
{
   if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 ||
       Shell(needs_) != 0) {
      GTEST_SKIP() << "needs root, /dev/net/tun, " << needsText_;
   }
   script_ = std::string(TW_OSTREL_TEST_DIR) + "/netns.sh";
   name_ = prefix_ + std::to_string(getpid());
   conf_ = dir_.File("nat.conf");
   ASSERT_EQ(0, Script({ "up", name_ })) << err_;
   up_ = true;
   /* Daemons that detach stay this process's children. */
   prctl(PR_SET_CHILD_SUBREAPER, 1);
}


void
NatNetnsFixture::TearDown()
{
   if (daemon_) {
      kill(daemon_->Pid(), SIGTERM);
      daemon_->Finish();
      daemon_.reset();
   }
   for (auto &c : children_) {
      kill(c->Pid(), SIGTERM);
      c->Finish();
   }
   children_.clear();
   if (up_) {
      Script({ "down", name_ });
   }
   prctl(PR_SET_CHILD_SUBREAPER, 0);
}


int
NatNetnsFixture::Script(const std::vector<std::string> &args)
{
   RunResult r = RunScript(script_, args);
   out_ = r.out;
   err_ = r.err;
   return ExitCode(r.status);
}


int
NatNetnsFixture::In(const char *ns, const std::string &cmd)
{
   return Script({ "exec", name_, ns, "sh", "-c", cmd });
}


std::vector<std::string>
NatNetnsFixture::DaemonArgs(const std::vector<std::string> &opts)
{
   std::vector<std::string> argv = { "bash", script_, "exec", name_, "out" };

   argv.insert(argv.end(), wrapper_.begin(), wrapper_.end());
   argv.insert(argv.end(), { ProgramFromEnv("OSTREL_BIN", "ostrel"), "-c",
                             conf_, "-m", dir_.File("mac") });
   argv.insert(argv.end(), opts.begin(), opts.end());
   argv.push_back("tap:" + tap_ + "@" + Ns("g1"));
   return argv;
}


void
NatNetnsFixture::StartDaemon(const std::string &config, bool guest)
{
   WriteFile(conf_, config);
   daemon_.reset(new Child("/bin/bash", DaemonArgs()));
   ASSERT_TRUE(daemon_->WaitForStdout("Ignoring host MAC address"))
      << daemon_->Stderr();
   if (guest) {
      ASSERT_EQ(0, Script({ "guest", name_, tap_, kGuestMAC })) << err_;
   }
}


void
NatNetnsFixture::StopDaemon()
{
   kill(daemon_->Pid(), SIGTERM);
   EXPECT_EQ(0, ExitCode(daemon_->Finish()));
   EXPECT_EQ("", daemon_->Stderr());
   daemon_.reset();
}


Child *
NatNetnsFixture::Spawn(const std::vector<std::string> &argv)
{
   children_.emplace_back(new Child("/bin/bash", argv));
   return children_.back().get();
}


std::string
NatNetnsFixture::Sha(const std::string &path)
{
   RunResult r = nattest::Run("/usr/bin/sha256sum", { "sha256sum", path });
   return r.out.substr(0, 64);
}

}  // namespace nattest
