/* natControlDump.cpp --
 *    The status report: one numbered block per table, each line built in
 *    a fixed line buffer and appended to the reply.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include "nat.h"
#include "natARP.h"
#include "natConfig.h"
#include "natControl.h"
#include "natICMP.h"
#include "natTCP.h"
#include "natTimer.h"
#include "natUDP.h"
#include "str.h"

int (*natCtlDumpAcceptListeners)(NatBuf *reply);

#define IP_BYTES(a) ((const uint8 *)&(a))[0], ((const uint8 *)&(a))[1], \
                    ((const uint8 *)&(a))[2], ((const uint8 *)&(a))[3]

namespace {

/* One report line under construction. Every piece is bounded, so a line
 * that does not fit is a fault of this file (Str_Sprintf stops). */
struct Line {
   char text[NAT_CTL_LINE_SIZE];
   size_t len;
};

void
LineStart(Line *line)
{
   line->text[0] = '\0';
   line->len = 0;
}


void LineAdd(Line *line, const char *fmt, ...) PRINTF_DECL(2, 3);

void
LineAdd(Line *line, const char *fmt, ...)
{
   va_list args;
   int n;

   va_start(args, fmt);
   n = Str_Vsnprintf(line->text + line->len, sizeof line->text - line->len,
                     fmt, args);
   va_end(args);
   if (n < 0) {
      Nat_Panic("Report line too long");
   }
   line->len += (size_t)n;
}


void
LineEmit(NatBuf *reply, Line *line)
{
   NatBuf_Append(reply, -1, line->text, line->len);
}


/* A whole line from one format. */
void Emit(NatBuf *reply, const char *fmt, ...) PRINTF_DECL(2, 3);

void
Emit(NatBuf *reply, const char *fmt, ...)
{
   char text[NAT_CTL_LINE_SIZE];
   va_list args;
   int n;

   va_start(args, fmt);
   n = Str_Vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   if (n < 0) {
      Nat_Panic("Report line too long");
   }
   NatBuf_Append(reply, -1, text, (size_t)n);
}


/* Microseconds from the daemon clock until the timer is due, 0 at least. */
int64
UsecUntil(const NatTimer *timer)
{
   int64 usec = (timer->sec - NatTimer_Now.sec) * 1000000 +
                (timer->usec - NatTimer_Now.usec);

   return usec > 0 ? usec : 0;
}


/* The reply cannot be complete: it is dropped and marked failed. */
void
FailReply(NatBuf *reply)
{
   NatBuf_Clear(reply);
   reply->failed = TRUE;
}

}  // namespace


/*
 * NatCtl_PeerText --
 *    fd: a control connection's socket; text: at least
 *    NAT_CTL_PEER_MAX + 1 bytes. The peer's path is copied as data.
 */
void
NatCtl_PeerText(int fd, char *text)
{
   union {
      struct sockaddr sa;
      struct sockaddr_in in;
      struct sockaddr_un un;
   } addr;
   socklen_t len = sizeof addr;
   size_t i;
   size_t n;

   memset(&addr, 0, sizeof addr);
   if (getpeername(fd, &addr.sa, &len) != 0) {
      char err[NAT_CTL_PEER_MAX + 1];

      Str_Snprintf(err, sizeof err - 8, "%s", strerror(errno));
      Str_Sprintf(text, NAT_CTL_PEER_MAX + 1, "<error %s>", err);
      return;
   }
   switch (addr.sa.sa_family) {
   case AF_INET:
      Str_Sprintf(text, NAT_CTL_PEER_MAX + 1, "%u.%u.%u.%u/%u",
                  IP_BYTES(addr.in.sin_addr.s_addr), ntohs(addr.in.sin_port));
      break;
   case AF_UNIX:
      /* Up to the whole structure: a long path fills sun_path. */
      if (len < 2 || len > sizeof addr.un) {
         Str_Strcpy(text, "<wrong UNIX data>", NAT_CTL_PEER_MAX + 1);
         break;
      }
      if (len == 2) {
         Str_Strcpy(text, "<zero>", NAT_CTL_PEER_MAX + 1);
         break;
      }
      n = len - 2;
      if (n > NAT_CTL_PEER_MAX) {
         n = NAT_CTL_PEER_MAX;
      }
      for (i = 0; i < n; i++) {
         char c = addr.un.sun_path[i];

         if (c == '\0') {
            if (i != 0) {
               break;
            }
            c = '@';   /* an abstract name */
         }
         text[i] = c;
      }
      text[i] = '\0';
      break;
   default:
      Str_Strcpy(text, "<unknown>", NAT_CTL_PEER_MAX + 1);
      break;
   }
}


void
NatCtl_DumpConnections(NatBuf *reply)
{
   unsigned count = 0;

   Emit(reply, "210-Control connections\r\n");
   for (NatCtlConnection *c = natCtlConnections; c != NULL; c = c->next) {
      char peer[NAT_CTL_PEER_MAX + 1];

      NatCtl_PeerText(c->poll.fd, peer);
      Emit(reply, "211-fd %u, from %s\r\n", (unsigned)c->poll.fd, peer);
      count++;
   }
   Emit(reply, "219-%u entries\r\n", count);
}


void
NatARP_DumpTable(NatBuf *reply)
{
   unsigned count = 0;

   Emit(reply, "220-ARP table\r\n");
   for (NatArpEntry *e = natArpNewest; e != NULL; e = e->prev) {
      Line line;

      LineStart(&line);
      LineAdd(&line, "221-%u.%u.%u.%u => ", IP_BYTES(e->ip));
      if (e->resolved) {
         LineAdd(&line, "%02X:%02X:%02X:%02X:%02X:%02X", e->mac[0], e->mac[1],
                 e->mac[2], e->mac[3], e->mac[4], e->mac[5]);
      } else {
         LineAdd(&line, "??:??:??:??:??:??");
      }
      if (NatTimer_IsPending(&e->discoveryTimer)) {
         LineAdd(&line, ", doing discovery, %u attempt",
                 (unsigned)e->attempts + 1);
      }
      if (e->queueFirst != NULL) {
         LineAdd(&line, ", queued packets");
      }
      if (NatTimer_IsPending(&e->expireTimer)) {
         int64 usec = UsecUntil(&e->expireTimer);

         LineAdd(&line, ", %d.%02d sec valid", (int)(usec / 1000000),
                 (int)(usec % 1000000 / 10000));
      }
      LineAdd(&line, "\r\n");
      LineEmit(reply, &line);
      count++;
   }
   Emit(reply, "229-%u entries\r\n", count);
}


void
NatUDP_DumpTable(NatBuf *reply)
{
   NatUdpEntry *newest = natUDPFirst;
   unsigned count = 0;

   while (newest != NULL && newest->next != NULL) {
      newest = newest->next;
   }
   Emit(reply, "230-UDP NAT table\r\n");
   for (NatUdpEntry *e = newest; e != NULL; e = e->prev) {
      Line line;

      LineStart(&line);
      LineAdd(&line, "231-fd %u, from %u.%u.%u.%u/%u", (unsigned)e->poll.fd,
              IP_BYTES(e->guestAddr), ntohs(e->guestPort));
      if (e->local.sin_family == AF_INET) {
         LineAdd(&line, " via local port %u", ntohs(e->local.sin_port));
      }
      if (e->nat) {
         int64 left = natUDPTimeout + e->lastUsed - NatTimer_Now.sec;

         LineAdd(&line, " (timeout %d sec)", left > 0 ? (int)left : 0);
      }
      LineAdd(&line, "\r\n");
      LineEmit(reply, &line);
      count++;
   }
   Emit(reply, "239-%u entries\r\n", count);
}


void
NatICMP_DumpTable(NatBuf *reply)
{
   unsigned count = 0;

   Emit(reply, "240-ICMP ECHO NAT table\r\n");
   for (NatEchoEntry *e = natEchoOldest; e != NULL; e = e->prev) {
      time_t due = (time_t)e->timer.sec;
      struct tm tm;
      char date[64];
      char *nl;

      /* asctime's 24 characters without its newline. */
      if (gmtime_r(&due, &tm) == NULL || asctime_r(&tm, date) == NULL) {
         Str_Strcpy(date, "?", sizeof date);
      }
      nl = strchr(date, '\n');
      if (nl != NULL) {
         *nl = '\0';
      }
      Emit(reply, "241-from %u.%u.%u.%u to %u.%u.%u.%u, id=%u, seq=%u, "
           "expires at %s GMT\r\n", IP_BYTES(e->guestAddr),
           IP_BYTES(e->outsideAddr), ntohs(e->id), ntohs(e->seq), date);
      count++;
   }
   Emit(reply, "249-%u entries\r\n", count);
}


void
NatTCP_DumpTable(NatBuf *reply)
{
   NatTCPConn **conns = NULL;
   unsigned count = 0;

   Emit(reply, "250-TCP NAT table\r\n");
   /* The list runs oldest to newest; the report goes the other way. */
   if (natTCPConnCount > 0) {
      conns = (NatTCPConn **)malloc(natTCPConnCount * sizeof *conns);
      if (conns == NULL) {
         FailReply(reply);
         return;
      }
      for (NatTCPConn *c = NatTCP_FirstConn();
           c != NULL && count < (unsigned)natTCPConnCount;
           c = NatTCP_NextConn(c)) {
         conns[count++] = c;
      }
   }
   for (unsigned i = count; i-- > 0;) {
      NatTCPConn *c = conns[i];

      Emit(reply, "251-fd %u, from %u.%u.%u.%u/%u to %u.%u.%u.%u/%u state %d\r\n",
           (unsigned)c->poll.fd, IP_BYTES(c->guestAddr), ntohs(c->guestPort),
           IP_BYTES(c->outsideAddr), ntohs(c->outsidePort), c->state);
   }
   free(conns);
   Emit(reply, "252-TCP segments sent to ketlan: %d\r\n", natTCPSegmentsSent);
   Emit(reply, "253-TCP retransmissions: %d\r\n", natTCPRetransmissions);
   Emit(reply, "254-TCP idle connections evicted: %d\r\n", natTCPEvictions);
   Emit(reply, "259-%u entries\r\n", count);
}


void
NatCtl_DumpAcceptLine(NatBuf *reply, int fd, uint32 allowedAddr,
                      uint16 allowedPort, uint32 guestAddr, uint16 guestPort,
                      int connsLeft)
{
   struct sockaddr_in local;
   Line line;

   LineStart(&line);
   LineAdd(&line, "261-fd %u, from ", (unsigned)fd);
   if (allowedAddr != 0) {
      LineAdd(&line, "%u.%u.%u.%u", IP_BYTES(allowedAddr));
   } else {
      LineAdd(&line, "*");
   }
   LineAdd(&line, ":");
   if (allowedPort != 0) {
      LineAdd(&line, "%u", ntohs(allowedPort));
   } else {
      LineAdd(&line, "*");
   }
   LineAdd(&line, " via ");
   if (NatSock_GetName(fd, &local) == 0) {
      LineAdd(&line, "port %u", ntohs(local.sin_port));
   } else {
      LineAdd(&line, "<unknown>");
   }
   LineAdd(&line, " to %u.%u.%u.%u:%u", IP_BYTES(guestAddr), ntohs(guestPort));
   if (connsLeft <= 0) {
      LineAdd(&line, " (persistent)");
   } else {
      LineAdd(&line, " (%u conns left)", (unsigned)connsLeft);
   }
   LineAdd(&line, "\r\n");
   LineEmit(reply, &line);
}


void
NatTCPAccept_DumpTable(NatBuf *reply)
{
   int count = 0;

   Emit(reply, "260-TCP accept NAT table\r\n");
   if (natCtlDumpAcceptListeners != NULL) {
      count = natCtlDumpAcceptListeners(reply);
   }
   Emit(reply, "269-%u entries\r\n", (unsigned)count);
}


void
NatCtl_DumpStatus(NatBuf *reply)
{
   NatCtl_DumpConnections(reply);
   NatARP_DumpTable(reply);
   NatUDP_DumpTable(reply);
   NatICMP_DumpTable(reply);
   NatTCP_DumpTable(reply);
   NatTCPAccept_DumpTable(reply);
   NatBuf_AppendString(reply, "200 OK\r\n");
}
