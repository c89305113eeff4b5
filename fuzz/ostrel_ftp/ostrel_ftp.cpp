/* ostrel_ftp.cpp --
 *    The FTP helper's stream editing on a connection record of our own.
 *    The first byte picks the helper (a guest client with active FTP on
 *    or off, or a forwarded connection to a guest server); the rest is a
 *    run of pieces, each a byte (top bit: from the host side, else from
 *    the guest; the rest: its length) and that many bytes, so replies and
 *    commands interleave as they may on the wire. Every read stays within
 *    its room and every edited segment stays whole.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <string>

#include "natFTP.h"
#include "natPoll.h"
#include "natTCP.h"
#include "natTCPForward.h"
#include "ostrelHarness.h"

namespace {

std::deque<std::string> script;
int hostFd = -1;

int
ScriptRead(NatTCPConn *, uint8 *buf, int room, int *outLen)
{
   *outLen = 0;
   if (script.empty()) {
      return 0;
   }
   std::string &front = script.front();
   size_t n = std::min(front.size(), (size_t)room);
   memcpy(buf, front.data(), n);
   front.erase(0, n);
   if (front.empty()) {
      script.pop_front();
   }
   *outLen = (int)n;
   return NAT_TCP_READ_DATA;
}

void NoClose(NatTCPConn *) {}
ssize_t Swallow(NatTCPConn *, const uint8 *, int len) { return len; }
int NoShutdown(NatTCPConn *, int) { return 0; }

void
Guest(NatTCPConn *conn, const std::string &bytes)
{
   NatTCPSegment *seg = NatTCP_NewSegment((const uint8 *)bytes.data(),
                                          (int)bytes.size(),
                                          (int)bytes.size(), FALSE);
   if (seg == NULL) {
      return;
   }
   conn->guestDataHook(conn, seg);
   FUZZ_CHECK(seg->len >= 0);
   NatTCP_FreeSegment(seg);
}

void
Host(NatTCPConn *conn, const std::string &bytes, int room)
{
   script.push_back(bytes);
   uint8 buf[4096];
   for (int i = 0; i < 64; i++) {
      int len = -1;
      int r = conn->recvHook(conn, buf, room, &len);
      if (r != NAT_TCP_READ_DATA) {
         FUZZ_CHECK(len == 0);
         break;
      }
      FUZZ_CHECK(len > 0 && len <= room);
   }
   script.clear();
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   /* Listeners for data connections open here; keep them off the
    * machine's own network. */
   ostrelfuzz::Isolate("ostrel_ftp");
   ostrelfuzz::Settings();

   /* A connected socket on 127.0.0.1 stands for the host socket. */
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;
   int lfd = socket(AF_INET, SOCK_STREAM, 0);
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   FUZZ_CHECK(bind(lfd, (struct sockaddr *)&sin, sizeof sin) == 0);
   FUZZ_CHECK(listen(lfd, 1) == 0);
   getsockname(lfd, (struct sockaddr *)&sin, &len);
   hostFd = socket(AF_INET, SOCK_STREAM, 0);
   FUZZ_CHECK(connect(hostFd, (struct sockaddr *)&sin, sizeof sin) == 0);
   FUZZ_CHECK(accept(lfd, NULL, NULL) >= 0);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   unsigned mode = data[0] % 3;
   int room = 1 + (data[0] >> 2) * 64;
   if (mode < 2) {
      std::ofstream(natConfigPath, std::ios::trunc)
         << "[host]\nactiveftp = " << (mode == 0 ? 1 : 0) << "\n";
   }

   NatTCPConn *conn = (NatTCPConn *)calloc(1, sizeof *conn);
   NatPoll_InitObject(&conn->poll, NULL, NULL);
   conn->poll.owner = conn;
   conn->poll.fd = hostFd;
   conn->guestAddr = inet_addr("10.254.254.2");
   conn->guestPort = htons(40000);
   conn->outsideAddr = inet_addr("192.0.2.1");
   conn->outsidePort = htons(21);
   conn->recvHook = ScriptRead;
   conn->writeHook = Swallow;
   conn->shutdownHook = NoShutdown;
   conn->closeHook = NoClose;
   conn->guestDataHook = NatTCP_NoGuestData;
   if (mode < 2) {
      NatFTP_AttachOutbound(conn);
   } else {
      NatFTP_AttachIncoming(conn);
   }

   for (size_t i = 1; i < size;) {
      bool host = (data[i] & 0x80) != 0;
      size_t n = data[i] & 0x7f;
      i++;
      if (n > size - i) {
         n = size - i;
      }
      std::string piece((const char *)data + i, n);
      i += n;
      if (piece.empty()) {
         continue;
      }
      if (host) {
         Host(conn, piece, room);
      } else {
         Guest(conn, piece);
      }
   }

   if (conn->helper != NULL) {
      conn->closeHook(conn);
   }
   while (conn->rcv.writeQ.first != NULL) {
      NatTCP_FreeSegment(conn->rcv.writeQ.first);
   }
   free(conn);
   NatTCPAccept_FreeAll();
   NatPoll_CloseAll();
   return 0;
}
