/* natControl_test.cpp --
 *    The control sockets inside one process: NatBuf, the exact report of
 *    empty and small tables, the line protocol through a real UNIX
 *    socket, replies larger than the socket takes at once, peers as the
 *    211 line shows them, the caps, and the listeners' set-up.
 */
#include "natDevFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "natControl.h"
#include "natICMP.h"
#include "natTCP.h"
#include "natUDP.h"

using namespace nattest;

namespace {

std::string
Text(const NatBuf &buf)
{
   return std::string((const char *)buf.data, buf.len);
}


TEST(NatBufTest, AppendInsertConsumeTruncate)
{
   NatBuf b;

   NatBuf_Init(&b);
   ASSERT_EQ(0, NatBuf_Append(&b, -1, "world", 5));
   ASSERT_EQ(0, NatBuf_Append(&b, 0, "hello ", 6));
   ASSERT_EQ(0, NatBuf_Append(&b, 100, "!", 1));     /* beyond: appends */
   ASSERT_EQ(0, NatBuf_Append(&b, 5, ",", 1));
   EXPECT_EQ("hello, world!", Text(b));
   EXPECT_EQ(b.len, b.cap);                          /* no reserve */

   NatBuf_Truncate(&b, b.data + 100);                /* longer: kept */
   EXPECT_EQ(13u, b.len);
   NatBuf_Truncate(&b, b.data + 5);
   EXPECT_EQ("hello", Text(b));
   NatBuf_Consume(&b, 2);
   EXPECT_EQ("llo", Text(b));
   NatBuf_Consume(&b, 50);
   EXPECT_EQ(0u, b.len);

   /* A length that cannot be held: emptied and failed; later appends do
    * nothing until the buffer is cleared. */
   ASSERT_EQ(0, NatBuf_Append(&b, -1, "x", 1));
   EXPECT_EQ(-1, NatBuf_Append(&b, -1, "y", SIZE_MAX));
   EXPECT_TRUE(b.failed);
   EXPECT_EQ(NULL, b.data);
   EXPECT_EQ(0u, b.len);
   EXPECT_EQ(-1, NatBuf_Append(&b, -1, "z", 1));
   EXPECT_EQ(0u, b.len);
   NatBuf_Clear(&b);
   EXPECT_FALSE(b.failed);
   EXPECT_EQ(0, NatBuf_Append(&b, -1, "z", 1));
   NatBuf_Free(&b);
   EXPECT_EQ(NULL, b.data);
}


TEST(NatBufTest, SpliceFillsTheGapAndGrowsTheArea)
{
   struct Case {
      const char *area;
      size_t w, r;
      const char *insert;
      const char *written;   /* the area before the new write cursor */
      const char *rest;      /* from the new read cursor on */
   } cases[] = {
      /* Fits in the gap: the rest of the gap stays for the caller. */
      { "PORT 1,2,3,4,0,21\r\nNEXT", 5, 19, "A,B\r\n", "PORT A,B\r\n", "NEXT" },
      /* Exactly the gap. */
      { "abcXYZdef", 3, 6, "123", "abc123", "def" },
      /* Longer than the gap: the rest is inserted, the unread bytes move
       * up and both cursors end behind the insertion. */
      { "227 (x)\r\nrest", 5, 6, "1,2,3,4,5,6", "227 (1,2,3,4,5,6", ")\r\nrest" },
      /* No gap at all. */
      { "ab", 1, 1, "--", "a--", "b" },
   };

   for (const Case &c : cases) {
      size_t len = strlen(c.area);
      uint8 *area = (uint8 *)malloc(len);
      memcpy(area, c.area, len);
      size_t w = c.w, r = c.r;
      NatBuf b;
      NatBuf_Init(&b);
      NatBuf_AppendString(&b, c.insert);

      EXPECT_EQ(0, NatBuf_Splice(&area, &len, &w, &r, &b)) << c.area;
      ASSERT_LE(w, r);
      ASSERT_LE(r, len);
      EXPECT_EQ(c.written, std::string((const char *)area, w)) << c.area;
      EXPECT_EQ(c.rest, std::string((const char *)area + r, len - r)) << c.area;
      EXPECT_EQ(0u, b.len);
      EXPECT_EQ(NULL, b.data);
      free(area);
   }
}


/*
 * The daemon's tables on the fixture's settable clock, a UNIX control
 * listener in the test's directory, and loop turns that keep the clock
 * where the test put it.
 */
class NatControlTest : public NatDevFixture {
protected:
   void SetUp() override
   {
      NatDevFixture::SetUp();
      OpenFake();
      natExtIP = inet_addr("127.0.0.1");
      natUDPTimeout = 30;
      sockPath_ = dir_.File("ctl");
      listener_ = NatCtl_OpenUnixSocketAt(sockPath_.c_str());
      ASSERT_NE(nullptr, listener_);
   }

   void TearDown() override
   {
      for (int fd : clients_) {
         close(fd);
      }
      for (SkBuff *skb : packets_) {
         SkBuff_Free(skb);
      }
      natCtlDumpAcceptListeners = NULL;
      natTCPSegmentsSent = 0;
      natTCPRetransmissions = 0;
      NatTCP_FreeAll();
      NatUDP_FreeAll();
      NatICMP_FreeEchoes();
      NatDevFixture::TearDown();
      natExtIP = 0;
   }

   /* One loop turn without touching the clock. True when something was
    * served. */
   static bool Turn(int timeoutMs = 100)
   {
      int polled = NatPoll_BuildSet();
      bool ready = NatPoll_AnyReady();
      int n = poll(natPollFds, (nfds_t)polled, ready ? 0 : timeoutMs);

      if (n >= 0) {
         NatPoll_Dispatch(n, polled);
      }
      NatPoll_ReapClosed();
      return ready || n > 0;
   }

   /* A client of the listener (bound to bindPath when given), accepted by
    * the daemon; non-blocking. */
   int Connect(const std::string &bindPath = "", bool abstractName = false)
   {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un sun;
      int before = natCtlConnectionCount;

      if (!bindPath.empty()) {
         memset(&sun, 0, sizeof sun);
         sun.sun_family = AF_UNIX;
         memcpy(sun.sun_path + (abstractName ? 1 : 0), bindPath.data(),
                bindPath.size());
         EXPECT_EQ(0, bind(fd, (struct sockaddr *)&sun,
                           (socklen_t)(2 + bindPath.size() + 1)));
      }
      memset(&sun, 0, sizeof sun);
      sun.sun_family = AF_UNIX;
      strcpy(sun.sun_path, sockPath_.c_str());
      EXPECT_EQ(0, connect(fd, (struct sockaddr *)&sun, sizeof sun));
      fcntl(fd, F_SETFL, O_NONBLOCK);
      clients_.push_back(fd);
      for (int i = 0; i < 50 && natCtlConnectionCount == before; i++) {
         Turn();
      }
      EXPECT_EQ(before + 1, natCtlConnectionCount);
      return fd;
   }

   /* Writes input, optionally ends the client's side, then collects what
    * comes back until the daemon closes or nothing more is coming. */
   std::string Exchange(int fd, const std::string &input, bool endInput,
                        bool *eof = NULL, size_t chunk = 65536)
   {
      std::string out;
      std::vector<char> buf(chunk);
      int idle = 0;

      EXPECT_EQ((ssize_t)input.size(), write(fd, input.data(), input.size()));
      if (endInput) {
         shutdown(fd, SHUT_WR);
      }
      if (eof != NULL) {
         *eof = false;
      }
      /* Until the daemon had nothing to do for a few turns. */
      while (idle < 3) {
         bool served = Turn(20);
         ssize_t n = read(fd, buf.data(), buf.size());
         if (n > 0) {
            out.append(buf.data(), (size_t)n);
            idle = 0;
         } else if (n == 0) {
            if (eof != NULL) {
               *eof = true;
            }
            break;
         } else {
            /* A reset here would mean input left unread at a close. */
            EXPECT_EQ(EAGAIN, errno);
            idle = served ? 0 : idle + 1;
         }
      }
      return out;
   }

   NatCtlConnection *Newest() { return natCtlConnections; }

   static uint32 A(const char *text) { return inet_addr(text); }

   static std::string Fd(int fd) { return std::to_string(fd); }

   /* A packet as IP output hands it over; we keep one reference. */
   SkBuff *Packet()
   {
      SkBuff *skb = SkBuff_Alloc(128 + 20);
      SkBuff_Reserve(skb, 128);
      uint8 *p = SkBuff_Put(skb, 20);
      memset(p, 0, 20);
      p[0] = 0x45;
      packets_.push_back(skb);
      return skb;
   }

   std::string sockPath_;
   NatCtlListener *listener_ = nullptr;
   std::vector<int> clients_;
   std::vector<SkBuff *> packets_;
};


const char kEmptyTablesAfterConnections[] =
   "220-ARP table\r\n"
   "229-0 entries\r\n"
   "230-UDP NAT table\r\n"
   "239-0 entries\r\n"
   "240-ICMP ECHO NAT table\r\n"
   "249-0 entries\r\n"
   "250-TCP NAT table\r\n"
   "252-TCP segments sent to ketlan: 0\r\n"
   "253-TCP retransmissions: 0\r\n"
   "254-TCP idle connections evicted: 0\r\n"
   "259-0 entries\r\n"
   "260-TCP accept NAT table\r\n"
   "269-0 entries\r\n"
   "200 OK\r\n";


TEST_F(NatControlTest, EmptyTablesReportOverTheSocket)
{
   int c = Connect();
   std::string conns = "210-Control connections\r\n211-fd " +
                       Fd(Newest()->poll.fd) + ", from <zero>\r\n"
                       "219-1 entries\r\n";
   bool eof;

   /* CR LF is a line and an empty line: one reply. */
   EXPECT_EQ(conns + kEmptyTablesAfterConnections,
             Exchange(c, "s\r\n", false, &eof));
   EXPECT_FALSE(eof);
   EXPECT_EQ(POLLIN, NatPoll_GetEvents(&Newest()->poll));
   EXPECT_EQ(conns + kEmptyTablesAfterConnections + conns +
             kEmptyTablesAfterConnections, Exchange(c, "CoNnS\nconns\r", false));
}


TEST_F(NatControlTest, LineProtocol)
{
   const std::string longLine(NAT_CTL_MAX_LINE, 'a');
   struct Case {
      std::string input;
      bool endInput;
      std::string reply;
   } cases[] = {
      { "QUIT\r\n", false, "200 OK\r\n" },
      { "qUiT\n", false, "200 OK\r\n" },
      /* Unknown words are answered and the connection stays. */
      { "bogus\r\nS \nS\t\n s\nquit\n", false,
        "502 Unknown command\r\n502 Unknown command\r\n"
        "502 Unknown command\r\n502 Unknown command\r\n200 OK\r\n" },
      { std::string("S\0x\nQUIT\n", 9), false, "502 Unknown command\r\n200 OK\r\n" },
      /* Empty lines get nothing; the end of input closes. */
      { "\r\n\n\r\r", true, "" },
      { "hello", true, "" },
      /* The longest line is still a line; one byte more is answered at
       * once and its rest dropped up to its end. */
      { longLine + "\n", true, "502 Unknown command\r\n" },
      { longLine + "bb" + std::string(3000, 'c') + "\nquit\n", false,
        "500 Not enough memory\r\n200 OK\r\n" },
   };

   for (const Case &c : cases) {
      int fd = Connect();
      bool eof;

      EXPECT_EQ(c.reply, Exchange(fd, c.input, c.endInput, &eof))
         << c.input.substr(0, 40);
      EXPECT_TRUE(eof) << c.input.substr(0, 40);
      EXPECT_EQ(0, natCtlConnectionCount) << c.input.substr(0, 40);
   }
}


TEST_F(NatControlTest, SmallTablesReport)
{
   const int64 t0 = 1000000;
   const Bytes guest5 = Mac("02:4e:57:01:02:05");

   /* ARP: an expired entry, one without a validity timer, one valid, one
    * in discovery with a packet waiting. */
   NatARP_Set(A("10.254.254.4"), guest.data());
   AdvanceTo(t0 + 300);
   natArpExpireTimeout = 0;
   NatARP_Set(A("10.254.254.5"), guest5.data());
   natArpExpireTimeout = 300;
   NatARP_Set(A("10.254.254.2"), guest.data());
   NatARP_Enqueue(NatARP_Get(A("10.254.254.3")), Packet());
   AdvanceTo(t0 + 301);                  /* the second request goes out */
   NatTimer_Now.usec = 750000;

   /* UDP: a NAT entry used 12 s ago, a forwarding, a long idle NAT entry. */
   NatUdpEntry *u1 = NatUDP_Create(A("10.254.254.2"), htons(40000), htons(9000));
   ASSERT_NE(nullptr, u1);
   u1->lastUsed -= 12;
   ASSERT_EQ(0, NatUDP_CreateForward(A("10.254.254.3"), htons(7000),
                                     A("127.0.0.1"), 0));
   NatUdpEntry *u2 = NatUDP_Find(A("10.254.254.3"), htons(7000));
   ASSERT_NE(nullptr, u2);
   NatUdpEntry *u3 = NatUDP_Create(A("10.254.254.2"), htons(40001), htons(9000));
   ASSERT_NE(nullptr, u3);
   u3->lastUsed -= 100;

   /* ICMP: two echoes, due 20 s from now. */
   ASSERT_NE(nullptr, NatICMP_CreateEcho(A("10.254.254.2"), A("198.51.100.2"),
                                         htons(0x1234), htons(1)));
   ASSERT_NE(nullptr, NatICMP_CreateEcho(A("10.254.254.3"), A("198.51.100.9"),
                                         htons(7), htons(65535)));

   /* TCP: two connections and the counters. */
   NatTCPConn *c1 = NatTCP_CreateOutbound(A("10.254.254.2"), htons(40002),
                                          A("198.51.100.2"), htons(80));
   ASSERT_NE(nullptr, c1);
   NatTCPConn *c2 = NatTCP_CreateOutbound(A("10.254.254.3"), htons(40003),
                                          A("198.51.100.3"), htons(443));
   ASSERT_NE(nullptr, c2);
   c2->state = NAT_TCPS_ESTABLISHED;
   natTCPSegmentsSent = 7;
   natTCPRetransmissions = 2;

   /* Forwarding listeners: one on a real socket, one whose descriptor has
    * no socket name. */
   static int lsock, pipeFd;
   int pipes[2];
   lsock = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = A("127.0.0.1");
   ASSERT_EQ(0, bind(lsock, (struct sockaddr *)&sin, sizeof sin));
   socklen_t slen = sizeof sin;
   getsockname(lsock, (struct sockaddr *)&sin, &slen);
   ASSERT_EQ(0, pipe(pipes));
   pipeFd = pipes[0];
   natCtlDumpAcceptListeners = [](NatBuf *reply) -> int {
      NatCtl_DumpAcceptLine(reply, pipeFd, A("198.51.100.2"), htons(2121),
                            A("10.254.254.3"), htons(20), 1);
      NatCtl_DumpAcceptLine(reply, lsock, 0, 0, A("10.254.254.2"), htons(80), -1);
      return 2;
   };

   NatBuf report;
   NatBuf_Init(&report);
   NatCtl_DumpStatus(&report);
   std::string expected =
      "210-Control connections\r\n"
      "219-0 entries\r\n"
      "220-ARP table\r\n"
      "221-10.254.254.3 => ??:??:??:??:??:??, doing discovery, 2 attempt, "
      "queued packets\r\n"
      "221-10.254.254.2 => 02:4E:57:01:02:03, 298.75 sec valid\r\n"
      "221-10.254.254.5 => 02:4E:57:01:02:05\r\n"
      "221-10.254.254.4 => ??:??:??:??:??:??\r\n"
      "229-4 entries\r\n"
      "230-UDP NAT table\r\n"
      "231-fd " + Fd(u3->poll.fd) + ", from 10.254.254.2/40001 via local port " +
      std::to_string(ntohs(u3->local.sin_port)) + " (timeout 0 sec)\r\n"
      "231-fd " + Fd(u2->poll.fd) + ", from 10.254.254.3/7000 via local port " +
      std::to_string(ntohs(u2->local.sin_port)) + "\r\n"
      "231-fd " + Fd(u1->poll.fd) + ", from 10.254.254.2/40000 via local port " +
      std::to_string(ntohs(u1->local.sin_port)) + " (timeout 18 sec)\r\n"
      "239-3 entries\r\n"
      "240-ICMP ECHO NAT table\r\n"
      "241-from 10.254.254.2 to 198.51.100.2, id=4660, seq=1, expires at "
      "Mon Jan 12 13:52:01 1970 GMT\r\n"
      "241-from 10.254.254.3 to 198.51.100.9, id=7, seq=65535, expires at "
      "Mon Jan 12 13:52:01 1970 GMT\r\n"
      "249-2 entries\r\n"
      "250-TCP NAT table\r\n"
      "251-fd " + Fd(c2->poll.fd) + ", from 10.254.254.3/40003 to "
      "198.51.100.3/443 state 1\r\n"
      "251-fd " + Fd(c1->poll.fd) + ", from 10.254.254.2/40002 to "
      "198.51.100.2/80 state 10\r\n"
      "252-TCP segments sent to ketlan: 7\r\n"
      "253-TCP retransmissions: 2\r\n"
      "254-TCP idle connections evicted: 0\r\n"
      "259-2 entries\r\n"
      "260-TCP accept NAT table\r\n"
      "261-fd " + Fd(pipeFd) + ", from 198.51.100.2:2121 via <unknown> to "
      "10.254.254.3:20 (1 conns left)\r\n"
      "261-fd " + Fd(lsock) + ", from *:* via port " +
      std::to_string(ntohs(sin.sin_port)) + " to 10.254.254.2:80 (persistent)\r\n"
      "269-2 entries\r\n"
      "200 OK\r\n";
   EXPECT_EQ(expected, Text(report));
   EXPECT_FALSE(report.failed);
   NatBuf_Free(&report);
   close(lsock);
   close(pipes[0]);
   close(pipes[1]);
}


TEST_F(NatControlTest, ReplyLargerThanTheSocketTakesArrivesWholeAndInOrder)
{
   /* 1000 ARP entries: a report of about 56 kB, against a send buffer
    * made small. */
   natNetmask = A("255.255.0.0");
   natNetwork = natGatewayAddr & natNetmask;
   natBroadcast = natGatewayAddr | ~natNetmask;
   for (unsigned i = 0; i < 1000; i++) {
      char addr[32];
      snprintf(addr, sizeof addr, "10.254.%u.%u", 1 + i / 200, 2 + i % 200);
      NatARP_Set(A(addr), guest.data());
   }
   ASSERT_EQ(1000, natArpCount);

   int c = Connect();
   int small = 4096;
   ASSERT_EQ(0, setsockopt(Newest()->poll.fd, SOL_SOCKET, SO_SNDBUF, &small,
                           sizeof small));
   NatBuf expected;
   NatBuf_Init(&expected);
   NatCtl_DumpStatus(&expected);
   ASSERT_GT(expected.len, 50000u);

   /* The first turn sends what fits and waits for POLLOUT, reading no
    * input meanwhile. */
   ASSERT_EQ(5, write(c, "S\r\nS\n", 5));
   Turn();
   EXPECT_EQ(POLLOUT, NatPoll_GetEvents(&Newest()->poll));
   EXPECT_GT(Newest()->writePos, 0u);
   EXPECT_LT(Newest()->writePos, expected.len);

   bool eof;
   std::string got = Exchange(c, "quit\n", false, &eof);
   EXPECT_TRUE(eof);
   EXPECT_TRUE(got == Text(expected) + Text(expected) + "200 OK\r\n")
      << got.size() << " bytes, expected " << 2 * expected.len + 8;
   NatBuf_Free(&expected);
}


TEST_F(NatControlTest, PeerTexts)
{
   /* Through the report: a path with percent signs is shown as it is. */
   std::string pct = dir_.File("c%s%n%d");
   Connect(pct);
   std::string out = Exchange(clients_.back(), "S\n", false);
   EXPECT_EQ(0u, out.find("210-Control connections\r\n211-fd " +
                          Fd(Newest()->poll.fd) + ", from " + pct + "\r\n"
                          "219-1 entries\r\n")) << out.substr(0, 200);

   char text[NAT_CTL_PEER_MAX + 1];
   const std::string abstractName = "ostrel%x" + std::to_string(getpid());
   const std::string longest = dir_.File(std::string(107 - dir_.Path().size() - 1, 'p'));
   ASSERT_EQ(107u, longest.size());
   struct Case {
      std::string bindPath;
      bool abstractName;
      std::string shown;
   } cases[] = {
      { "", false, "<zero>" },
      { abstractName, true, "@" + abstractName },
      /* The longest path a socket address holds. */
      { longest, false, longest },
   };
   for (const Case &c : cases) {
      Connect(c.bindPath, c.abstractName);
      NatCtl_PeerText(Newest()->poll.fd, text);
      EXPECT_EQ(c.shown, text);
   }

   /* An IPv4 peer, and a descriptor that is no socket. */
   int l = socket(AF_INET, SOCK_STREAM, 0);
   int cl = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = A("127.0.0.1");
   socklen_t len = sizeof sin;
   ASSERT_EQ(0, bind(l, (struct sockaddr *)&sin, sizeof sin));
   ASSERT_EQ(0, listen(l, 1));
   getsockname(l, (struct sockaddr *)&sin, &len);
   ASSERT_EQ(0, connect(cl, (struct sockaddr *)&sin, sizeof sin));
   int srv = accept(l, NULL, NULL);
   getsockname(cl, (struct sockaddr *)&sin, &len);
   NatCtl_PeerText(srv, text);
   EXPECT_EQ("127.0.0.1/" + std::to_string(ntohs(sin.sin_port)), text);
   int notSocket = open("/dev/null", O_RDONLY);
   NatCtl_PeerText(notSocket, text);
   EXPECT_EQ("<error Socket operation on non-socket>", std::string(text));
   close(notSocket);
   close(srv);
   close(cl);
   close(l);
}


TEST_F(NatControlTest, ConnectionCapRefusesTheNextOne)
{
   for (int i = 0; i < NAT_CTL_MAX_CONNS; i++) {
      Connect();
   }
   int extra = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sun;
   memset(&sun, 0, sizeof sun);
   sun.sun_family = AF_UNIX;
   strcpy(sun.sun_path, sockPath_.c_str());
   ASSERT_EQ(0, connect(extra, (struct sockaddr *)&sun, sizeof sun));
   fcntl(extra, F_SETFL, O_NONBLOCK);
   clients_.push_back(extra);
   bool eof;
   EXPECT_EQ("", Exchange(extra, "S\n", false, &eof));
   EXPECT_TRUE(eof);
   EXPECT_EQ(NAT_CTL_MAX_CONNS, natCtlConnectionCount);

   /* The others still work, and a freed place is taken again. */
   EXPECT_EQ("200 OK\r\n", Exchange(clients_[0], "quit\n", false, &eof));
   EXPECT_TRUE(eof);
   Connect();
   EXPECT_EQ(NAT_CTL_MAX_CONNS, natCtlConnectionCount);
}


TEST_F(NatControlTest, ListenerFilesAndTcpPortSettings)
{
   struct stat st;

   /* Owner only, whatever the file-creation mask; an old file there is
    * replaced; the file goes with the listener. */
   ASSERT_EQ(0, stat(sockPath_.c_str(), &st));
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   std::string other = dir_.File("old");
   WriteFile(other, "stale");
   mode_t old = umask(0);
   NatCtlListener *l = NatCtl_OpenUnixSocketAt(other.c_str());
   umask(old);
   ASSERT_NE(nullptr, l);
   ASSERT_EQ(0, stat(other.c_str(), &st));
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   NatPoll_Close(&l->poll);
   NatPoll_ReapClosed();
   EXPECT_FALSE(FileExists(other));
   EXPECT_EQ(nullptr, NatCtl_OpenUnixSocketAt(dir_.File("no/such/dir").c_str()));
   EXPECT_EQ(nullptr, NatCtl_OpenUnixSocketAt(std::string(200, 'x').c_str()));

   for (const char *conf : { "", "[host]\nconfigport = 0\n",
                             "[host]\nconfigport = 70000\n",
                             "[host]\nconfigport = -5\n" }) {
      WriteFile(natConfigPath, conf);
      EXPECT_EQ(nullptr, NatCtl_OpenTCPPort()) << conf;
   }
}

}  // namespace
