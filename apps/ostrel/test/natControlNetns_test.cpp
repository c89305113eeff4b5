/* natControlNetns_test.cpp --
 *    The control sockets of a running daemon, from another process: the
 *    status command, QUIT and unknown words over the UNIX socket of the
 *    daemon with the stand-in device; in the namespaces of netns.sh, a
 *    report of a full ARP table (larger than the socket's buffer) and the
 *    addresses the optional TCP port listens on. The namespace tests need
 *    root, /dev/net/tun and ip; they are skipped without them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "natDevFake.h"
#include "natNetnsFixture.h"

using namespace nattest;

namespace {

std::string
ControlPath(pid_t pid)
{
   return "/var/run/ostrel." + std::to_string(pid);
}


/* A blocking client of the daemon's UNIX socket (10 s receive guard so a
 * fault shows as a failure, not a hang); -1 on failure. */
int
ConnectUnix(pid_t pid)
{
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sun;
   struct timeval tv = { 60, 0 };

   memset(&sun, 0, sizeof sun);
   sun.sun_family = AF_UNIX;
   strcpy(sun.sun_path, ControlPath(pid).c_str());
   if (fd < 0 || connect(fd, (struct sockaddr *)&sun, sizeof sun) != 0) {
      if (fd >= 0) {
         close(fd);
      }
      return -1;
   }
   setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   return fd;
}


bool
Send(int fd, const std::string &text)
{
   return write(fd, text.data(), text.size()) == (ssize_t)text.size();
}


/* Reads until the text read ends with end (or the peer ends, or the
 * guard runs out). */
std::string
ReadUntil(int fd, const std::string &end, bool *eof = NULL)
{
   std::string out;
   char buf[65536];

   if (eof != NULL) {
      *eof = false;
   }
   while (out.size() < end.size() ||
          out.compare(out.size() - end.size(), end.size(), end) != 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
         if (n == 0 && eof != NULL) {
            *eof = true;
         }
         break;
      }
      out.append(buf, (size_t)n);
   }
   return out;
}


/* Reads one whole status report. Two reports asked at once may arrive in
 * one read: what follows the first report's end is kept for the next call. */
std::string
ReadReport(int fd)
{
   static std::map<int, std::string> pending;
   std::string out;
   size_t end;

   out.swap(pending[fd]);
   for (;;) {
      size_t table = out.find("\r\n269-");
      end = table == std::string::npos ? std::string::npos
                                        : out.find("200 OK\r\n", table);
      if (end != std::string::npos) {
         break;
      }
      std::string more = ReadUntil(fd, "200 OK\r\n");
      if (more.empty()) {
         return out;
      }
      out += more;
   }
   end += 8;
   pending[fd] = out.substr(end);
   out.resize(end);
   return out;
}


/* The 211 lines' descriptors and peers, newest first. */
std::vector<std::string>
ConnectionLines(const std::string &report)
{
   std::vector<std::string> lines;
   std::regex line("211-fd [0-9]+, from ([^\r]*)\r\n");

   for (std::sregex_iterator it(report.begin(), report.end(), line), end;
        it != end; ++it) {
      lines.push_back((*it)[0]);
   }
   return lines;
}


const char kEmptyTables[] =
   "220-ARP table\r\n229-0 entries\r\n"
   "230-UDP NAT table\r\n239-0 entries\r\n"
   "240-ICMP ECHO NAT table\r\n249-0 entries\r\n"
   "250-TCP NAT table\r\n"
   "252-TCP segments sent to ketlan: 0\r\n"
   "253-TCP retransmissions: 0\r\n"
   "254-TCP idle connections evicted: 0\r\n"
   "259-0 entries\r\n"
   "260-TCP accept NAT table\r\n269-0 entries\r\n"
   "200 OK\r\n";


TEST(NatControlProcessTest, StatusQuitAndUnknownWordsOverTheUnixSocket)
{
   TempDir dir;
   WriteFile(dir.File("nat.conf"), "");
   Child d(ProgramFromEnv("OSTREL_TESTD", "ostrel_testd"),
           { "ostrel", "-c", dir.File("nat.conf"), "-m", dir.File("mac"),
             "fake0" });
   ASSERT_TRUE(d.WaitForStdout("Ignoring host MAC address")) << d.Stderr();

   /* The socket is the owner's alone. */
   struct stat st;
   ASSERT_EQ(0, stat(ControlPath(d.Pid()).c_str(), &st));
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 0777);

   int a = ConnectUnix(d.Pid());
   ASSERT_GE(a, 0);
   ASSERT_TRUE(Send(a, "S\r\n"));
   std::string report = ReadReport(a);
   std::vector<std::string> conns = ConnectionLines(report);
   ASSERT_EQ(1u, conns.size()) << report;
   EXPECT_NE(std::string::npos, conns[0].find(", from <zero>\r\n"));
   EXPECT_EQ("210-Control connections\r\n" + conns[0] + "219-1 entries\r\n" +
             kEmptyTables, report);

   /* An unknown word is answered and the connection stays; a second
    * client is listed first. */
   ASSERT_TRUE(Send(a, "status\r\n"));
   EXPECT_EQ("502 Unknown command\r\n", ReadUntil(a, "\r\n"));
   int b = ConnectUnix(d.Pid());
   ASSERT_GE(b, 0);
   ASSERT_TRUE(Send(b, "conns\n"));
   report = ReadReport(b);
   std::vector<std::string> both = ConnectionLines(report);
   ASSERT_EQ(2u, both.size()) << report;
   EXPECT_EQ(conns[0], both[1]);
   EXPECT_EQ("210-Control connections\r\n" + both[0] + both[1] +
             "219-2 entries\r\n" + kEmptyTables, report);

   /* QUIT: the reply, then the end. */
   bool eof;
   ASSERT_TRUE(Send(a, "QUIT\r\n"));
   EXPECT_EQ("200 OK\r\n", ReadUntil(a, "never", &eof));
   EXPECT_TRUE(eof);
   close(a);
   ASSERT_TRUE(Send(b, "s\n"));
   EXPECT_EQ(1u, ConnectionLines(ReadReport(b)).size());
   close(b);

   kill(d.Pid(), SIGTERM);
   EXPECT_EQ(0, ExitCode(d.Finish()));
   EXPECT_EQ("", d.Stderr());
   EXPECT_FALSE(FileExists(ControlPath(d.Pid())));
}


/* A TCP connection to addr:port made inside netns (the caller's own
 * namespace is restored); -1 with errno set on failure. */
int
NsConnect(const std::string &netns, const char *addr, unsigned port)
{
   int self = open("/proc/self/ns/net", O_RDONLY);
   int s = -1;
   int err = 0;

   if (self >= 0 && EnterNs(netns)) {
      struct sockaddr_in sin = Sin(addr, port);
      s = socket(AF_INET, SOCK_STREAM, 0);
      if (s >= 0 && connect(s, (struct sockaddr *)&sin, sizeof sin) != 0) {
         err = errno;
         close(s);
         s = -1;
      }
      struct timeval tv = { 60, 0 };
      if (s >= 0) {
         setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      }
   }
   if (self >= 0) {
      setns(self, CLONE_NEWNET);
      close(self);
   }
   errno = err;
   return s;
}


class NatControlNetnsTest : public NatNetnsFixture {
protected:
   NatControlNetnsTest()
      : NatNetnsFixture("oc", "command -v ip >/dev/null && "
                        "command -v ss >/dev/null",
                        "ip and ss")
   {
   }

   void TearDown() override
   {
      pid_t pid = daemon_ ? daemon_->Pid() : -1;

      NatNetnsFixture::TearDown();
      /* Only a daemon that did not end cleanly leaves its file. */
      if (pid > 0) {
         unlink(ControlPath(pid).c_str());
      }
   }

   void StopDaemon()
   {
      pid_t pid = daemon_->Pid();
      NatNetnsFixture::StopDaemon();
      EXPECT_FALSE(FileExists(ControlPath(pid)));
   }

   /* The report over a TCP connection made in netns; "" when the
    * connection is refused. */
   std::string TcpReport(const char *ns, const char *addr, unsigned port,
                         unsigned *localPort)
   {
      int s = NsConnect(Ns(ns), addr, port);
      if (s < 0) {
         return "";
      }
      *localPort = LocalPort(s);
      std::string report = Send(s, "S\r\n") ? ReadReport(s) : "send failed";
      close(s);
      return report;
   }

};


/*
 * SendArpRequests --
 *    In the guest's namespace: count broadcast ARP requests for the
 *    gateway 10.254.0.1, each from its own address of 10.254.0.0/16.
 *    0, or 1 when the socket cannot be set up.
 */
int
SendArpRequests(const std::string &netns, unsigned count)
{
   if (!EnterNs(netns)) {
      return 1;
   }
   int s = PacketSocket("og0", ETH_P_ARP);
   if (s < 0) {
      return 1;
   }
   Bytes guest = Mac(kGuestMAC);
   for (unsigned i = 0; i < count; i++) {
      Bytes spa = { 10, 254, (uint8_t)(1 + i / 250), (uint8_t)(1 + i % 250) };
      Bytes frame = Cat({ Mac("ff:ff:ff:ff:ff:ff"), guest, Be16(0x0806),
                          ArpPacket(1, guest, spa, Bytes(6, 0),
                                    Ip("10.254.0.1")) });
      (void)!send(s, frame.data(), frame.size(), 0);
      if (i % 64 == 63) {
         /* Lets the daemon keep up with the interface's queue. */
         usleep(1000);
      }
   }
   close(s);
   return 0;
}


/* What is wrong with a report of ARP entries of the guest's MAC and
 * otherwise empty tables; "" when nothing is. */
std::string
CheckFullArpReport(const std::string &report)
{
   std::vector<std::string> lines;
   size_t at = 0;
   size_t end;

   while ((end = report.find("\r\n", at)) != std::string::npos) {
      lines.push_back(report.substr(at, end - at));
      at = end + 2;
   }
   if (at != report.size()) {
      return "text after the last line";
   }
   const std::vector<std::string> head = { "210-Control connections", "",
                                           "219-1 entries", "220-ARP table" };
   const std::regex conn("211-fd [0-9]+, from <zero>");
   const std::regex arp("221-10\\.254\\.[0-9]+\\.[0-9]+ => 02:4E:57:01:02:03, "
                        "[0-9]+\\.[0-9]{2} sec valid");
   const std::vector<std::string> tail = {
      "230-UDP NAT table", "239-0 entries", "240-ICMP ECHO NAT table",
      "249-0 entries", "250-TCP NAT table", "", "", "", "259-0 entries",
      "260-TCP accept NAT table", "269-0 entries", "200 OK" };
   if (lines.size() < head.size() + 1 + tail.size()) {
      return "too short";
   }
   for (size_t i = 0; i < head.size(); i++) {
      if (i == 1 ? !std::regex_match(lines[i], conn) : lines[i] != head[i]) {
         return "line " + std::to_string(i) + ": " + lines[i];
      }
   }
   size_t n = lines.size() - head.size() - 1 - tail.size();
   std::vector<std::string> seen;
   for (size_t i = head.size(); i < head.size() + n; i++) {
      if (!std::regex_match(lines[i], arp)) {
         return "line " + std::to_string(i) + ": " + lines[i];
      }
      seen.push_back(lines[i].substr(0, lines[i].find(' ')));
   }
   std::sort(seen.begin(), seen.end());
   if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
      return "an address twice";
   }
   if (lines[head.size() + n] != "229-" + std::to_string(n) + " entries") {
      return "count line " + lines[head.size() + n] + " for " + std::to_string(n);
   }
   for (size_t i = 0; i < tail.size(); i++) {
      const std::string &l = lines[head.size() + n + 1 + i];
      if (tail[i].empty() ? l.compare(0, 4, i == 5   ? "252-"
                                         : i == 6 ? "253-"
                                                  : "254-") != 0
                          : l != tail[i]) {
         return "tail line " + std::to_string(i) + ": " + l;
      }
   }
   return "";
}


unsigned
ArpCount(const std::string &report)
{
   size_t at = report.find("\r\n229-");
   return at == std::string::npos ? 0 : (unsigned)atoi(report.c_str() + at + 6);
}


TEST_F(NatControlNetnsTest, ReportLargerThanTheSocketBufferArrivesWhole)
{
   StartDaemon("[host]\nip = 10.254.0.1/16\n", false);
   ASSERT_EQ(0, Script({ "guest", name_, "og0", kGuestMAC, "10.254.254.2/16",
                         "10.254.0.1" })) << err_;

   int c = ConnectUnix(daemon_->Pid());
   ASSERT_GE(c, 0);
   int sndbuf = 0;
   socklen_t len = sizeof sndbuf;
   ASSERT_EQ(0, getsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len));

   /* Frames the interface's queue dropped are sent again until the table
    * holds them; the deadline only bounds a daemon that stopped. */
   std::string report;
   time_t deadline = time(NULL) + 120;
   while (ArpCount(report) < 4000 && time(NULL) < deadline) {
      pid_t pid = fork();
      if (pid == 0) {
         _exit(SendArpRequests(Ns("g1"), 4096));
      }
      int status;
      waitpid(pid, &status, 0);
      ASSERT_EQ(0, ExitCode(status));
      ASSERT_TRUE(Send(c, "S\n"));
      report = ReadReport(c);
   }
   ASSERT_GE(ArpCount(report), 4000u);
   ASSERT_GT(report.size(), (size_t)sndbuf);

   /* Two reports asked at once (one with CR LF) come back one after the
    * other, each whole and in order. */
   ASSERT_TRUE(Send(c, "s\r\nCONNS\n"));
   for (int i = 0; i < 2; i++) {
      report = ReadReport(c);
      EXPECT_GT(report.size(), (size_t)sndbuf);
      EXPECT_EQ("", CheckFullArpReport(report)) << report.size() << " bytes";
   }
   close(c);
   StopDaemon();
}


TEST_F(NatControlNetnsTest, TcpPortListensOnlyWhereConfigured)
{
   unsigned local = 0;
   std::string r;

   /* No external address: loopback only. */
   StartDaemon("[host]\nconfigport = 7070\n", false);
   r = TcpReport("out", "127.0.0.1", 7070, &local);
   EXPECT_EQ(1u, ConnectionLines(r).size()) << r;
   EXPECT_NE(std::string::npos,
             r.find(", from 127.0.0.1/" + std::to_string(local) + "\r\n219-1 entries"))
      << r;
   EXPECT_EQ("", TcpReport("srv", "198.51.100.1", 7070, &local));
   EXPECT_EQ(ECONNREFUSED, errno);
   StopDaemon();

   /* With one: that address only. */
   StartDaemon("[host]\nextIP = 198.51.100.1\nconfigport = 7070\n", false);
   r = TcpReport("srv", "198.51.100.1", 7070, &local);
   EXPECT_NE(std::string::npos,
             r.find(", from 198.51.100.2/" + std::to_string(local) + "\r\n219-1 entries"))
      << r;
   EXPECT_EQ("", TcpReport("out", "127.0.0.1", 7070, &local));
   EXPECT_EQ(ECONNREFUSED, errno);
   StopDaemon();

   /* Out of range: no TCP listener at all; the UNIX socket still works. */
   StartDaemon("[host]\nconfigport = 70000\n", false);
   RunResult ss = nattest::Run("/bin/bash", { "bash", script_, "exec", name_,
                                              "out", "ss", "-Htln" });
   EXPECT_EQ("", ss.out);
   int c = ConnectUnix(daemon_->Pid());
   ASSERT_GE(c, 0);
   ASSERT_TRUE(Send(c, "S\n"));
   EXPECT_EQ(1u, ConnectionLines(ReadReport(c)).size());
   close(c);
   StopDaemon();
}

}  // namespace
