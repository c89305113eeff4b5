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
#include <resolv.h>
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


static int
DefaultResolve(const uint8 *msg, int len, uint8 *answer, int room)
{
   int n;
   int err;

   if (res_init() != 0) {
      return -1;
   }
   n = res_send(msg, len, answer, room);
   err = errno;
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
NatDNS_Query(SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const uint8 *udp = skb->transportHeader;
   NatDnsRequest *r;
   int fds[2] = { -1, -1 };
   uint16 port;
   pid_t pid;

   /* Every query holds a child and a pipe until it is answered. */
   if (natDNSRequestCount >= NAT_DNS_MAX_CHILDREN) {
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
   a->networkHeader = a->data;
   a->pktType = SKB_PKT_HOST;
   NatICMP_SendErrno(a, status);
}
