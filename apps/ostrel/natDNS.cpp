/* natDNS.cpp --
 *    DNS proxy: each guest query to the gateway is resolved by a child
 *    process through the system resolver and reported back through a
 *    pipe; also the resolver children's process-group bookkeeping that the
 *    daemon's cleanup and its fatal-signal path rely on.
 */
#include <arpa/nameser.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nat.h"
#include "natICMP.h"
#include "natUDP.h"

volatile sig_atomic_t natResolverChildren;
int natDNSRequestCount;

static NatDnsRequest *requestFirst;
static NatDnsRequest *requestLast;


/*
 * AskServers --
 *    The query over UDP to the configured name servers, with the
 *    resolver's time-out and attempts. The first answer with the query's
 *    id is returned whatever its code (the system resolver would hide a
 *    REFUSED or SERVFAIL behind a time-out). -1 with ECONNREFUSED when
 *    every server refused, else ETIMEDOUT.
 */
static int
AskServers(const uint8 *msg, int len, uint8 *answer, int room)
{
   int timeoutMs = (_res.retrans > 0 ? _res.retrans : 5) * 1000;
   int tries = _res.retry > 0 ? _res.retry : 1;
   Bool refusedAll = _res.nscount > 0;

   for (int t = 0; t < tries; t++) {
      for (int i = 0; i < _res.nscount && i < MAXNS; i++) {
         const struct sockaddr_in *ns = &_res.nsaddr_list[i];
         struct pollfd p;
         int fd, n = -1, err = ETIMEDOUT;

         if (ns->sin_family != AF_INET) {
            refusedAll = FALSE;
            continue;
         }
         fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
         if (fd < 0) {
            continue;
         }
         if (connect(fd, (const struct sockaddr *)ns, sizeof *ns) == 0 &&
             send(fd, msg, (size_t)len, 0) == len) {
            p.fd = fd;
            p.events = POLLIN;
            while (poll(&p, 1, timeoutMs) == 1) {
               n = (int)recv(fd, answer, (size_t)room, 0);
               if (n < 0) {
                  if (errno == ECONNREFUSED) {
                     err = ECONNREFUSED;
                     break;
                  }
                  continue;
               }
               if (n >= NS_HFIXEDSZ && memcmp(answer, msg, 2) == 0 &&
                   (answer[2] & 0x80) != 0) {
                  break;
               }
               n = -1;
            }
         }
         if (n < 0 && err != ECONNREFUSED) {
            refusedAll = FALSE;
         }
         close(fd);
         if (n >= 0) {
            return n;
         }
      }
   }
   errno = refusedAll ? ECONNREFUSED : ETIMEDOUT;
   return -1;
}


static int
DefaultResolve(const uint8 *msg, int len, uint8 *answer, int room)
{
   int n;
   int err;

   if (res_init() != 0) {
      return -1;
   }
   n = len >= NS_HFIXEDSZ ? AskServers(msg, len, answer, room) : -1;
   err = errno;
   if (n < 0 && len < NS_HFIXEDSZ) {
      n = res_send(msg, len, answer, room);
      err = errno;
   } else if (n >= NS_HFIXEDSZ && (answer[2] & 0x02) != 0) {
      /* Truncated: the resolver asks again over TCP; failing that, the
       * truncated answer goes to the guest. */
      static uint8 full[NAT_DNS_ROOM];
      int m = res_send(msg, len, full, (int)sizeof full);

      if (m > 0 && m <= room) {
         memcpy(answer, full, (size_t)m);
         n = m;
      }
   }
   res_close();
   errno = err;
   return n;
}

int (*natDNSResolve)(const uint8 *msg, int len, uint8 *answer,
                     int room) = DefaultResolve;


void
Nat_MarkChildren(void)
{
   natResolverChildren = 1;
}


/*
 * NatDNS_KillChildren --
 *    Sends SIGTERM to the daemon's process group and waits until no child
 *    is left. SIGTERM is blocked first so the daemon's own copy of the
 *    signal cannot cut its exit short. Async-signal-safe: the fatal-signal
 *    path calls it too.
 */
void
NatDNS_KillChildren(void)
{
   sigset_t set;

   if (!natResolverChildren) {
      return;
   }
   sigemptyset(&set);
   sigaddset(&set, SIGTERM);
   sigprocmask(SIG_BLOCK, &set, NULL);
   kill(0, SIGTERM);
   while (wait(NULL) >= 0 || errno == EINTR) {
   }
}


static void
Unlink(NatDnsRequest *r)
{
   if (r->owner == NULL) {
      return;
   }
   if (r->prev != NULL) {
      r->prev->next = r->next;
   } else {
      requestFirst = r->next;
   }
   if (r->next != NULL) {
      r->next->prev = r->prev;
   } else {
      requestLast = r->prev;
   }
   r->owner = NULL;
   natDNSRequestCount--;
}


void
NatDNS_Free(NatPollObject *obj)
{
   NatDnsRequest *r = (NatDnsRequest *)obj->owner;

   Unlink(r);
   if (r->answer != NULL) {
      SkBuff_Free(r->answer);
   }
   if (r->poll.fd >= 0) {
      close(r->poll.fd);
   }
   free(r);
}


/* Writes all of len bytes, going on after interruptions. */
static void
WriteAll(int fd, const uint8 *buf, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, buf, len);

      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return;
      }
      buf += n;
      len -= (size_t)n;
   }
}


/*
 * ResolverChild --
 *    The child's whole life: none of the daemon's signal handlers (its
 *    cleanup would close the daemon's device and files), the query sent
 *    through the resolver, one message on the pipe, _exit.
 */
static void NORETURN
ResolverChild(SkBuff *skb, int wfd, int rfd)
{
   static uint8 msg[4 + NAT_DNS_ROOM];
   sigset_t none;
   int32 status;
   size_t len;
   int n;

   natResolverChildren = 0;
   for (int sig = 1; sig < NSIG; sig++) {
      signal(sig, SIG_DFL);
   }
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);
   close(rfd);

   n = natDNSResolve(skb->data, (int)skb->len, msg + 4, NAT_DNS_ROOM);
   if (n >= 0) {
      status = 0;
      len = (size_t)n < NAT_DNS_ROOM ? (size_t)n : NAT_DNS_ROOM;
   } else {
      const uint8 *ip = skb->networkHeader;
      size_t have = (size_t)(skb->tail - ip);

      status = errno != 0 ? errno : EIO;
      len = have < NAT_DNS_ERR_MAX - 4 ? have : NAT_DNS_ERR_MAX - 4;
      memcpy(msg + 4, ip, len);
   }
   memcpy(msg, &status, 4);
   WriteAll(wfd, msg, 4 + len);
   close(wfd);
   _exit(0);
}


void
NatDNS_ServerFailure(SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const uint8 *udp = skb->transportHeader;
   const uint8 *q = skb->data;
   unsigned len = skb->len, end = NS_HFIXEDSZ;
   uint16 qd = 0, sport, dport;
   SkBuff *a;

   if (len < NS_HFIXEDSZ || (q[2] & 0x80) != 0) {
      return;
   }
   /* The first question is echoed when it is whole. */
   if (((q[4] << 8) | q[5]) > 0) {
      while (end < len && q[end] != 0 && (q[end] & 0xC0) == 0) {
         end += q[end] + 1u;
      }
      if (end < len && q[end] == 0 && end + 5 <= len) {
         end += 5;
         qd = 1;
      } else {
         end = NS_HFIXEDSZ;
      }
   }
   a = SkBuff_Alloc(NAT_DNS_HEADROOM + end);
   if (a == NULL) {
      return;
   }
   SkBuff_Reserve(a, NAT_DNS_HEADROOM);
   uint8 *r = SkBuff_Put(a, end);
   memcpy(r, q, end);
   r[2] = (uint8)(0x80 | (q[2] & 0x79));   /* QR, opcode, RD */
   r[3] = (uint8)(0x80 | ns_r_servfail);    /* RA */
   r[4] = 0;
   r[5] = (uint8)qd;
   memset(r + 6, 0, 6);
   memcpy(&sport, udp, 2);
   memcpy(&dport, udp + 2, 2);
   NatUDP_Output(iph->saddr, sport, iph->daddr, dport, a);
   SkBuff_Free(a);
}


void
NatDNS_Query(SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const uint8 *udp = skb->transportHeader;
   NatDnsRequest *r;
   int fds[2] = { -1, -1 };
   uint16 port;
   pid_t pid;

   /* Every query holds a child and a pipe until it is answered: past the
    * limit the guest is told at once that no answer comes. */
   if (natDNSRequestCount >= NAT_DNS_MAX_CHILDREN) {
      NatDNS_ServerFailure(skb);
      return;
   }
   r = (NatDnsRequest *)calloc(1, sizeof *r);
   if (r == NULL) {
      return;
   }
   NatPoll_InitObject(&r->poll, NatDNS_ReadReply, NatDNS_Free);
   r->poll.owner = r;
   r->poll.fd = -1;
   r->prev = requestLast;
   if (requestLast != NULL) {
      requestLast->next = r;
   } else {
      requestFirst = r;
   }
   requestLast = r;
   r->owner = r;
   natDNSRequestCount++;

   if (pipe(fds) != 0) {
      goto fail;
   }
   if (fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
      goto fail;
   }
   r->answer = SkBuff_Alloc(NAT_DNS_BUF_SIZE);
   if (r->answer == NULL) {
      goto fail;
   }
   SkBuff_Reserve(r->answer, NAT_DNS_HEADROOM);
   r->srcAddr = iph->saddr;
   memcpy(&port, udp, 2);
   r->srcPort = port;
   r->dstAddr = iph->daddr;
   memcpy(&port, udp + 2, 2);
   r->dstPort = port;

   fflush(NULL);
   pid = fork();
   if (pid == 0) {
      ResolverChild(skb, fds[1], fds[0]);
   }
   if (pid < 0) {
      goto fail;
   }
   close(fds[1]);
   fds[1] = -1;
   r->poll.fd = fds[0];
   fds[0] = -1;
   if (NatPoll_Add(&r->poll) != 0) {
      goto fail;
   }
   NatPoll_SetEvents(&r->poll, POLLIN);
   return;

fail:
   if (fds[0] >= 0) {
      close(fds[0]);
   }
   if (fds[1] >= 0) {
      close(fds[1]);
   }
   NatDNS_Free(&r->poll);
}


void
NatDNS_ReadReply(NatPollObject *obj, struct pollfd *pfd)
{
   NatDnsRequest *r = (NatDnsRequest *)obj->owner;
   SkBuff *a = r->answer;
   int32 status;

   (void)pfd;
   for (;;) {
      unsigned room = (unsigned)(a->end - a->tail);
      ssize_t n;

      if (room == 0) {
         /* An answer this large cannot be a whole one. */
         NatPoll_Close(obj);
         return;
      }
      n = read(obj->fd, a->tail, room);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return;
      }
      if (n == 0) {
         break;
      }
      SkBuff_Put(a, (unsigned)n);
   }
   NatPoll_Close(obj);
   if (a->len < 4) {
      return;
   }
   memcpy(&status, a->data, 4);
   SkBuff_Pull(a, 4);
   if (status == 0) {
      /* More than one UDP datagram can carry cannot go to the guest. */
      if (a->len > 65535 - NAT_IP_HLEN - NAT_UDP_HLEN) {
         return;
      }
      NatUDP_Output(r->srcAddr, (uint16)r->srcPort, r->dstAddr,
                    (uint16)r->dstPort, a);
      return;
   }
   /* The rest is the guest's own query, to quote in the error. */
   if (a->len < NAT_IP_HLEN) {
      return;
   }
   /* The host's resolver gave up on silent name servers: the guest hears
    * so now, as for a refusal, instead of waiting out its own time-out. */
   if (status == ETIMEDOUT) {
      status = ECONNREFUSED;
   }
   a->networkHeader = a->data;
   a->pktType = SKB_PKT_HOST;
   NatICMP_SendErrno(a, status);
}
