/* natFTP_test.cpp --
 *    The FTP helper's stream editing on a connection record of the test's
 *    own: guest segments go through the guest-data hook, and the bytes
 *    "read from the host" come from a scripted receive hook. The host
 *    socket is a real connection on 127.0.0.1, so the local address the
 *    helper reads is 127.0.0.1.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "nat.h"
#include "natFTP.h"
#include "natPoll.h"
#include "natTCP.h"
#include "natTCPForward.h"
#include "natTestUtil.h"

using namespace nattest;

namespace {

/* What the scripted host socket yields, one chunk per read at most. */
std::deque<std::string> &
Script()
{
   static std::deque<std::string> s;
   return s;
}

bool scriptEOF;
int closes;
std::string written;

int
ScriptRead(NatTCPConn *, uint8 *buf, int room, int *outLen)
{
   *outLen = 0;
   if (Script().empty()) {
      return scriptEOF ? NAT_TCP_READ_EOF : 0;
   }
   std::string &front = Script().front();
   size_t n = std::min(front.size(), (size_t)room);
   memcpy(buf, front.data(), n);
   front.erase(0, n);
   if (front.empty()) {
      Script().pop_front();
   }
   *outLen = (int)n;
   return NAT_TCP_READ_DATA;
}

void
CountClose(NatTCPConn *)
{
   closes++;
}

ssize_t
Collect(NatTCPConn *, const uint8 *bytes, int len)
{
   written.append((const char *)bytes, (size_t)len);
   return len;
}

int
NoShutdown(NatTCPConn *, int)
{
   return 0;
}

std::string
PortText(unsigned p)
{
   return std::to_string(p / 256) + "," + std::to_string(p % 256);
}


class NatFTPTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Nat_InitSettings("ostrel");
      free(natConfigPath);
      natConfigPath = strdup(dir_.File("nat.conf").c_str());
      natGatewayAddr = inet_addr("10.254.254.1");
      natNetmask = inet_addr("255.255.255.0");
      natNetwork = natGatewayAddr & natNetmask;
      natBroadcast = natGatewayAddr | ~natNetmask;
      natExtIP = 0;
      Script().clear();
      scriptEOF = false;
      closes = 0;
      written.clear();

      /* A connected socket on 127.0.0.1 stands for the host socket. */
      struct sockaddr_in sin;
      socklen_t len = sizeof sin;
      int one = 1;
      lfd_ = socket(AF_INET, SOCK_STREAM, 0);
      memset(&sin, 0, sizeof sin);
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ASSERT_EQ(0, bind(lfd_, (struct sockaddr *)&sin, sizeof sin));
      ASSERT_EQ(0, listen(lfd_, 1));
      getsockname(lfd_, (struct sockaddr *)&sin, &len);
      cfd_ = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(0, connect(cfd_, (struct sockaddr *)&sin, sizeof sin));
      afd_ = accept(lfd_, NULL, NULL);

      conn_ = (NatTCPConn *)calloc(1, sizeof *conn_);
      NatPoll_InitObject(&conn_->poll, NULL, NULL);
      conn_->poll.owner = conn_;
      conn_->poll.fd = cfd_;
      conn_->guestAddr = inet_addr("10.254.254.2");
      conn_->guestPort = htons(40000);
      conn_->outsideAddr = inet_addr("192.168.1.1");
      conn_->outsidePort = htons(21);
      conn_->recvHook = ScriptRead;
      conn_->writeHook = Collect;
      conn_->shutdownHook = NoShutdown;
      conn_->closeHook = CountClose;
      conn_->guestDataHook = NatTCP_NoGuestData;
   }

   void TearDown() override
   {
      if (conn_ != NULL) {
         if (conn_->helper != NULL) {
            conn_->closeHook(conn_);
         }
         while (conn_->rcv.writeQ.first != NULL) {
            NatTCP_FreeSegment(conn_->rcv.writeQ.first);
         }
         free(conn_);
      }
      NatTCPAccept_FreeAll();
      NatPoll_CloseAll();
      close(cfd_);
      close(afd_);
      close(lfd_);
   }

   void Outbound(bool active = true)
   {
      WriteFile(dir_.File("nat.conf"),
                std::string("[host]\nactiveftp = ") + (active ? "1" : "0") +
                "\n");
      NatFTP_AttachOutbound(conn_);
      ASSERT_NE(nullptr, conn_->helper);
   }

   void Incoming()
   {
      NatFTP_AttachIncoming(conn_);
      ASSERT_NE(nullptr, conn_->helper);
   }

   NatFTPHelper *Helper() { return (NatFTPHelper *)conn_->helper; }

   /* A guest segment through the guest-data hook; what goes on. */
   std::string Guest(const std::string &bytes, bool fin = false)
   {
      NatTCPSegment *seg = NatTCP_NewSegment((const uint8 *)bytes.data(),
                                             (int)bytes.size(),
                                             (int)bytes.size() + (fin ? 1 : 0),
                                             fin);
      if (seg == NULL) {
         return "<no segment>";
      }
      if (fin) {
         seg->len--;
      }
      conn_->guestDataHook(conn_, seg);
      std::string out((const char *)seg->bytes, (size_t)seg->len);
      NatTCP_FreeSegment(seg);
      return out;
   }

   /* Reads through the receive hook with room bytes a call until it
    * yields nothing. */
   std::string Read(int room = 4096, int *lastFlags = NULL)
   {
      std::string out;
      uint8 buf[4096];
      for (int i = 0; i < 1000; i++) {
         int len = -1;
         int r = conn_->recvHook(conn_, buf, room, &len);
         if (lastFlags != NULL) {
            *lastFlags = r;
         }
         if (r != NAT_TCP_READ_DATA) {
            EXPECT_EQ(0, len);
            break;
         }
         EXPECT_GT(len, 0);
         EXPECT_LE(len, room);
         out.append((const char *)buf, (size_t)len);
      }
      return out;
   }

   int Listeners()
   {
      int n = 0;
      for (NatTCPAccept *a = NatTCPAccept_First(); a != NULL;
           a = NatTCPAccept_Next(a)) {
         n++;
      }
      return n;
   }

   /* The newest listener's host port. */
   unsigned ListenerPort(NatTCPAccept **out = NULL)
   {
      NatTCPAccept *last = NULL;
      for (NatTCPAccept *a = NatTCPAccept_First(); a != NULL;
           a = NatTCPAccept_Next(a)) {
         last = a;
      }
      if (last == NULL) {
         return 0;
      }
      if (out != NULL) {
         *out = last;
      }
      struct sockaddr_in sin;
      NatSock_GetName(last->poll.fd, &sin);
      return ntohs(sin.sin_port);
   }

   bool ReadyForIn() const { return (conn_->poll.readyMask & POLLIN) != 0; }

   TempDir dir_;
   NatTCPConn *conn_ = NULL;
   int lfd_ = -1, cfd_ = -1, afd_ = -1;
};


TEST_F(NatFTPTest, GuestPortAndEprtNameTheHostAndAOneShotListener)
{
   Outbound();
   EXPECT_EQ("USER anonymous\r\n", Guest("USER anonymous\r\n"));

   std::string out = Guest("PORT 10,254,254,2,4,1\r\nNOOP\r\n");
   NatTCPAccept *acc = NULL;
   unsigned p = ListenerPort(&acc);
   ASSERT_NE(0u, p);
   EXPECT_EQ("PORT 127,0,0,1," + PortText(p) + "\r\nNOOP\r\n", out);
   EXPECT_EQ(inet_addr("10.254.254.2"), acc->guestAddr);
   EXPECT_EQ(htons(1025), acc->guestPort);
   EXPECT_EQ(inet_addr("192.168.1.1"), acc->allowedAddr);
   EXPECT_EQ(0, acc->allowedPort);
   EXPECT_EQ(1, acc->connsLeft);
   EXPECT_EQ(acc, Helper()->dataListener);

   /* Split after two letters, in lower case, address 0 = the guest. */
   EXPECT_EQ("", Guest("ep"));
   out = Guest("rt |1|10.254.254.2|5000|\r\n");
   p = ListenerPort(&acc);
   EXPECT_EQ("EPRT |1|127.0.0.1|" + std::to_string(p) + "|\r\n", out);
   EXPECT_EQ(htons(5000), acc->guestPort);
   NatPoll_ReapClosed();
   EXPECT_EQ(1, Listeners());   /* only the newest one is served */

   out = Guest("PORT 0,0,0,0,0,99\n");
   p = ListenerPort(&acc);
   EXPECT_EQ("PORT 127,0,0,1," + PortText(p) + "\r\n", out);
   EXPECT_EQ(inet_addr("10.254.254.2"), acc->guestAddr);
   EXPECT_EQ(htons(99), acc->guestPort);
}


TEST_F(NatFTPTest, LinesThatAreNotValidGuestCommandsPassUnchanged)
{
   Outbound();
   const char *lines[] = {
      "PORT 10,254,254,3,4,1\r\n",          /* another guest */
      "PORT 198,51,100,7,4,1\r\n",          /* an outside host */
      "PORT 10,254,254,2,4,256\r\n",        /* byte out of range */
      "PORT 10,254,254,2,4,1,1\r\n",        /* six commas */
      "PORT 10,254,254,2,4\r\n",            /* five numbers */
      "PORT 10,254,254,2,4,\r\n",           /* empty sixth */
      "PORT 10,254,,254,2,4\r\n",           /* empty inner */
      "PORT 10,254,254,2,0,0\r\n",          /* port 0 */
      "EPRT |1|10.254.254.2|0|\r\n",
      "PORT 10,254,254,2,4,x1\r\n",
      "PORT 010254,254,254,2,4,1\r\n",      /* too many digits */
      "EPRT |2|10.254.254.2|5000|\r\n",     /* family 2 */
      "EPRT |1|10.254.254.2|65536|\r\n",
      "EPRT |1|10.254.2|5000|\r\n",         /* three parts */
      "EPRT 1|1|10.254.254.2|5000|\r\n",    /* digit as delimiter */
      "EPRT |1|10.254.254.2||\r\n",
      "PORTS 10,254,254,2,4,1\r\n",
      "XPORT 10,254,254,2,4,1\r\n",
      " PORT 10,254,254,2,4,1\r\n",
      "RETR PORT 10,254,254,2,4,1\r\n",
   };
   for (const char *line : lines) {
      SCOPED_TRACE(line);
      EXPECT_EQ(line, Guest(line));
   }
   /* Words and arguments beyond the held limit go through unedited. */
   std::string longWord(NAT_FTP_MAX_HELD + 10, 'A');
   EXPECT_EQ(longWord + " x\r\n", Guest(longWord + " x\r\n"));
   std::string longArg = "PORT " + std::string(NAT_FTP_MAX_HELD, '1') + "\r\n";
   EXPECT_EQ(longArg, Guest(longArg));
   EXPECT_EQ(0, Listeners());

   /* A word held at the end of the stream is not lost. */
   EXPECT_EQ("QU", Guest("QU", true));
}


TEST_F(NatFTPTest, AborCancelsOnlyAsAFourLetterWord)
{
   Outbound();
   Guest("PORT 10,254,254,2,4,1\r\n");
   ASSERT_EQ(1, Listeners());
   /* CR LF directly behind: a five-byte word. */
   EXPECT_EQ("ABOR\r\n", Guest("ABOR\r\n"));
   NatPoll_ReapClosed();
   EXPECT_EQ(1, Listeners());
   EXPECT_EQ("abor\n", Guest("abor\n"));
   EXPECT_EQ(nullptr, Helper()->dataListener);
   NatPoll_ReapClosed();
   EXPECT_EQ(0, Listeners());

   /* A flood of lines leaves one listener, and none once the control
    * connection is gone. */
   for (int i = 0; i < 300; i++) {
      Guest(i % 2 ? "PORT 10,254,254,2,4," + std::to_string(i % 256) + "\r\n" :
                    "EPRT |1|10.254.254.2|" + std::to_string(2000 + i) + "|\r\n");
   }
   NatPoll_ReapClosed();
   ASSERT_EQ(1, Listeners());
   conn_->closeHook(conn_);
   EXPECT_EQ(1, closes);
   EXPECT_EQ(nullptr, conn_->helper);
   NatPoll_ReapClosed();
   EXPECT_EQ(0, Listeners());
}


/* The two directions interleave at any byte: a guest line must not
 * disturb a server reply held in the middle of its argument. */
TEST_F(NatFTPTest, GuestLinesAndServerRepliesParseApart)
{
   Outbound();
   const char *guestLines[] = {
      "PORT 10,254,254,2,4,1,1\r\n",        /* seven numbers */
      "PORT 10,254,254,2,4,1\r\n",          /* a good one */
      "EPRT |1|10.254.254.2|5000|\r\n",
   };
   for (const char *line : guestLines) {
      SCOPED_TRACE(line);
      Script().push_back("227 Entering Passive Mode (127,0,0");
      EXPECT_EQ("227 Entering Passive Mode (", Read());
      Guest(line);
      Script().push_back(",1,20,5).\r\n");
      EXPECT_EQ("192,168,1,1,20,5).\r\n", Read());
   }
   /* And the other way round: a guest line held in its argument. */
   EXPECT_EQ("", Guest("PORT 10,254,"));
   Script().push_back("229 Extended (|||6000|)\r\n227 (1,2,3,4,5,6,7,8)\r\n");
   EXPECT_EQ("229 Extended (|||6000|)\r\n227 (1,2,3,4,5,6,7,8)\r\n", Read());
   std::string out = Guest("254,2,4,1\r\n");
   EXPECT_EQ("PORT 127,0,0,1," + PortText(ListenerPort()) + "\r\n", out);
}


TEST_F(NatFTPTest, ActiveFtpOffRefusesInPlaceOfTheServer)
{
   Outbound(false);
   EXPECT_EQ("NOOP\r\n", Guest("NOOP\r\nPORT 10,254,254,2,4,1\r\n"));
   EXPECT_TRUE(ReadyForIn());
   EXPECT_EQ("", Guest("EPRT |1|10.254.254.2|5000|\r\n"));
   Script().push_back("200 NOOP ok\r\n");
   EXPECT_EQ(std::string(NAT_FTP_PORT_REFUSAL) + NAT_FTP_EPRT_REFUSAL +
             "200 NOOP ok\r\n", Read());
   EXPECT_FALSE(ReadyForIn());
   EXPECT_EQ(0, Listeners());
   /* Lines that are not taken still reach the server. */
   EXPECT_EQ("PORT 10,254,254,9,4,1\r\n", Guest("PORT 10,254,254,9,4,1\r\n"));
}


TEST_F(NatFTPTest, ServerPassiveRepliesNameTheAddressTheGuestUsed)
{
   Outbound();
   struct {
      std::string in, out;
   } cases[] = {
      { "227 Entering Passive Mode (127,0,0,1,20,5).\r\n",
        "227 Entering Passive Mode (192,168,1,1,20,5).\r\n" },
      { "229 Entering Extended Passive Mode (|1|10.1.1.1|6000|)\r\n",
        "229 Entering Extended Passive Mode (|||6000|)\r\n" },
      { "229 Extended (!!!6001!)\r\n", "229 Extended (!!!6001!)\r\n" },
      /* Left alone: */
      { "227 Bad (127,0,0,1,20)\r\n", "227 Bad (127,0,0,1,20)\r\n" },
      { "227 Bad (127,0,0,1,20,5,6)\r\n", "227 Bad (127,0,0,1,20,5,6)\r\n" },
      { "227 Bad (127,0,0,1,20,256)\r\n", "227 Bad (127,0,0,1,20,256)\r\n" },
      { "229 Bad (|1|10.1.1|6000|)\r\n", "229 Bad (|1|10.1.1|6000|)\r\n" },
      { "229 Bad (|||70000|)\r\n", "229 Bad (|||70000|)\r\n" },
      { "227 Zero (127,0,0,1,0,0)\r\n", "227 Zero (127,0,0,1,0,0)\r\n" },
      { "229 Zero (|||0|)\r\n", "229 Zero (|||0|)\r\n" },
      { "227 Empty (127,0,,1,20,5)\r\n", "227 Empty (127,0,,1,20,5)\r\n" },
      { "2270 (1,2,3,4,5,6)\r\n", "2270 (1,2,3,4,5,6)\r\n" },
      { "220 (1,2,3,4,5,6)\r\n", "220 (1,2,3,4,5,6)\r\n" },
      { "227 no paren\r\n227 (1,2,3,4,5,6)\r\n",
        "227 no paren\r\n227 (192,168,1,1,5,6)\r\n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.in);
      Script().push_back(c.in);
      EXPECT_EQ(c.out, Read());
   }

   /* One byte per read: the scanner keeps its state across reads. */
   std::string in = "150 ok\r\n227 Passive (10,0,0,9,1,2)\r\n";
   for (char ch : in) {
      Script().push_back(std::string(1, ch));
   }
   EXPECT_EQ("150 ok\r\n227 Passive (192,168,1,1,1,2)\r\n", Read());
}


TEST_F(NatFTPTest, LongerReplacementIsDeliveredWholeBeforeNewerBytes)
{
   conn_->outsideAddr = inet_addr("192.168.100.200");
   Outbound();
   const std::string want = "227 P (192,168,100,200,1,2)\r\nNEXT\r\n";
   Script().push_back("227 P (1,2,3,4,1,2)\r\nNEXT\r\n");
   /* Small rooms force the replacement to be split and the unread
    * bytes behind it to wait. */
   for (int room : { 3, 9, 11, 20 }) {
      SCOPED_TRACE(room);
      Script().clear();
      Script().push_back("227 P (1,2,3,4,1,2)\r\nNEXT\r\n");
      std::string got;
      int flags = 0;
      for (int i = 0; i < 50 && got.size() < want.size(); i++) {
         got += Read(room, &flags);
         if (got.size() < want.size()) {
            /* What is still held must be announced for the next turn. */
            EXPECT_TRUE(ReadyForIn());
         }
      }
      EXPECT_EQ(want, got);
      EXPECT_FALSE(ReadyForIn());
   }

   /* The end of the stream inside an argument keeps what was held. */
   Script().push_back("227 P (1,2,3");
   scriptEOF = true;
   int flags = 0;
   EXPECT_EQ("227 P (1,2,3", Read(4096, &flags));
   EXPECT_EQ(NAT_TCP_READ_EOF, flags);
}


TEST_F(NatFTPTest, IncomingGuestServerRepliesNameTheHostAndTheListener)
{
   Incoming();
   std::string out =
      Guest("227 Entering Passive Mode (0,0,0,0,4,1) and more\r\n");
   NatTCPAccept *acc = NULL;
   unsigned p = ListenerPort(&acc);
   ASSERT_NE(0u, p);
   EXPECT_EQ("227 Entering Passive Mode (127,0,0,1," + PortText(p) + ").\r\n",
             out);
   EXPECT_EQ(inet_addr("10.254.254.2"), acc->guestAddr);
   EXPECT_EQ(htons(1025), acc->guestPort);
   EXPECT_EQ(inet_addr("192.168.1.1"), acc->allowedAddr);

   out = Guest("229 Entering Extended Passive Mode (|||5000|)\r\n");
   p = ListenerPort(&acc);
   EXPECT_EQ("229 Entering Extended Passive Mode (|||" + std::to_string(p) +
             "|).\r\n", out);
   EXPECT_EQ(htons(5000), acc->guestPort);

   /* A long text of the guest's own before "(" is kept as it is. */
   std::string lead = "227 " + std::string(300, 'x') + " (";
   out = Guest(lead + "10,254,254,2,0,80)\r\n");
   p = ListenerPort(&acc);
   EXPECT_EQ(lead + "127,0,0,1," + PortText(p) + ").\r\n", out);

   /* Another address, or a bad argument, passes unchanged. */
   int before = Listeners();
   for (const char *line : { "227 x (10,254,254,3,4,1)\r\n",
                             "227 x (198,51,100,2,4,1)\r\n",
                             "229 x (|2|10.254.254.2|5000|)\r\n",
                             "229 x (5000)\r\n", "227 no paren\r\n",
                             "227 x (10,254,254,2,4)\r\n",
                             "227 x (10,254,254,2,0,0)\r\n",
                             "229 x (|||0|)\r\n",
                             "2270 (0,0,0,0,4,1)\r\n" }) {
      SCOPED_TRACE(line);
      EXPECT_EQ(line, Guest(line));
   }
   EXPECT_EQ(before, Listeners());
}


TEST_F(NatFTPTest, IncomingClientLoopbackAddressesBecomeTheGateway)
{
   Incoming();
   struct {
      std::string in, out;
   } cases[] = {
      { "PORT 127,0,0,1,7,8\r\n", "PORT 10,254,254,1,7,8\r\n" },
      { "port\t 127,0,0,1,7,8 \r\n", "port\t 10,254,254,1,7,8 \r\n" },
      { "EPRT |1|127.0.0.1|2000|\r\n", "EPRT |1|10.254.254.1|2000|\r\n" },
      { "PORT 192,0,2,5,7,8\r\n", "PORT 192,0,2,5,7,8\r\n" },
      { "PORT 127,0,0,1,7\r\n", "PORT 127,0,0,1,7\r\n" },
      { "EPRT |2|127.0.0.1|2000|\r\n", "EPRT |2|127.0.0.1|2000|\r\n" },
      { "PORT127,0,0,1,7,8\r\n", "PORT127,0,0,1,7,8\r\n" },
      { "NOOP 127,0,0,1,7,8\r\n", "NOOP 127,0,0,1,7,8\r\n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.in);
      Script().push_back(c.in);
      EXPECT_EQ(c.out, Read());
   }
   EXPECT_EQ(0, Listeners());
}


/* Rewritten guest lines change the byte count; the guest's window must
 * reopen by what the guest sent, or it drifts shut. */
TEST_F(NatFTPTest, GuestWindowReopensByTheGuestBytes)
{
   Outbound();
   conn_->rcv.nxt = 1000;
   conn_->rcv.edge = 1000 + NAT_TCP_WINDOW;
   conn_->state = NAT_TCPS_ESTABLISHED;
   uint32 sent = 0;
   for (int i = 0; i < 40; i++) {
      /* Each becomes "PORT 127,0,0,1,p1,p2\r\n": shorter or longer. */
      std::string line = i % 2 ? "PORT 10,254,254,2,4,1\r\n" :
                                 "PORT 0010,0254,0254,002,004,001\r\n";
      std::string held = "PO";
      std::string rest = line.substr(2);
      for (const std::string &part : { held, rest }) {
         NatTCPSegment *seg = NatTCP_NewSegment((const uint8 *)part.data(),
                                                (int)part.size(),
                                                (int)part.size(), 0);
         ASSERT_NE(nullptr, seg);
         NatTCP_Deliver(conn_, &conn_->rcv, seg);
         sent += (uint32)part.size();
      }
      EXPECT_EQ(0, NatTCP_FlushToSocket(&conn_->rcv, conn_));
      NatTCPAccept_FreeAll();
   }
   EXPECT_EQ(1000 + sent, conn_->rcv.nxt);
   EXPECT_EQ((uint32)NAT_TCP_WINDOW, conn_->rcv.edge - conn_->rcv.nxt);
   EXPECT_NE(std::string::npos, written.find("PORT 127,0,0,1,"));
}

}  // namespace
