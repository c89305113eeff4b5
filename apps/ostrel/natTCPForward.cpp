/* natTCPForward.cpp --
 *    TCP forwarding listeners: creation on the external address, the
 *    source filter and hand-over of each accepted socket to the TCP NAT,
 *    counted listeners, and their lines of the status report.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nat.h"
#include "natTCP.h"
#include "natTCPForward.h"

/* The listener list: circular, with a static head. */
static NatTCPAcceptLink listHead = { &listHead, &listHead };


static NatTCPAccept *
FromLink(NatTCPAcceptLink *link)
{
   return (NatTCPAccept *)((char *)link - offsetof(NatTCPAccept, link));
}


static void
LinkAtTail(NatTCPAccept *acc)
{
   acc->link.prev = listHead.prev;
   acc->link.next = &listHead;
   listHead.prev->next = &acc->link;
   listHead.prev = &acc->link;
}


static void
Unlink(NatTCPAccept *acc)
{
   acc->link.prev->next = acc->link.next;
   acc->link.next->prev = acc->link.prev;
   acc->link.next = acc->link.prev = &acc->link;
}


/*
 * OpenSocket --
 *    A non-blocking listening TCP socket on the external address and port
 *    (network order). The descriptor, or -1.
 */
static int
OpenSocket(uint16 port)
{
   int one = 1;
   int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);

   if (fd < 0) {
      return -1;
   }
   if (NatSock_SetNonBlocking(fd) != 0 ||
       setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
       Nat_BindTo(fd, natExtIP, port) != 0 ||
       listen(fd, NAT_TCP_ACCEPT_BACKLOG) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}


NatTCPAccept *
NatTCPAccept_Create(uint32 guestAddr, uint16 guestPort, uint32 allowedAddr,
                    uint16 allowedPort, int connsLeft, uint16 hostPort)
{
   NatTCPAccept *acc = (NatTCPAccept *)calloc(1, sizeof *acc);

   if (acc == NULL) {
      return NULL;
   }
   NatPoll_InitObject(&acc->poll, NatTCPAccept_Accept, NatTCPAccept_Destroy);
   acc->poll.owner = acc;
   acc->guestAddr = guestAddr;
   acc->guestPort = guestPort;
   acc->allowedAddr = allowedAddr;
   acc->allowedPort = allowedPort;
   acc->connsLeft = connsLeft;
   acc->helper = NULL;
   acc->closeHook = NatTCPAccept_CloseSocket;
   LinkAtTail(acc);
   natCtlDumpAcceptListeners = NatTCPAccept_DumpListeners;

   acc->poll.fd = OpenSocket(hostPort);
   if (acc->poll.fd < 0 || NatPoll_Add(&acc->poll) != 0) {
      NatPoll_Destroy(&acc->poll);
      return NULL;
   }
   NatPoll_SetEvents(&acc->poll, POLLIN);
   return acc;
}


int
NatTCPAccept_CreateForward(uint32 guestAddr, uint16 guestPort,
                           uint32 allowedSrc, uint16 hostPort)
{
   return NatTCPAccept_Create(guestAddr, guestPort, allowedSrc, 0, -1,
                              hostPort) != NULL ? 0 : -1;
}


/*
 * Allowed --
 *    Whether the peer (network order) passes the listener's filter. The
 *    TCP NAT shows a peer on 127.0.0.1 as the gateway address, and the FTP
 *    helper names its peers that way, so such a peer matches either.
 */
static Bool
Allowed(const NatTCPAccept *acc, uint32 peerAddr, uint16 peerPort)
{
   if (acc->allowedAddr != 0 && acc->allowedAddr != peerAddr &&
       !(peerAddr == htonl(NAT_LOOPBACK_ADDR) &&
         acc->allowedAddr == natGatewayAddr)) {
      return FALSE;
   }
   return acc->allowedPort == 0 || acc->allowedPort == peerPort;
}


void
NatTCPAccept_Accept(NatPollObject *obj, struct pollfd *pfd)
{
   NatTCPAccept *acc = (NatTCPAccept *)obj->owner;
   struct sockaddr_in peer;
   socklen_t len = sizeof peer;
   int fd;

   if ((pfd->revents & POLLIN) == 0) {
      return;
   }
   /* A burst of connections is taken in few turns, not one a turn. */
   for (int i = 0; i < NAT_TCP_ACCEPT_BUDGET && !obj->closed; i++) {
      memset(&peer, 0, sizeof peer);
      len = sizeof peer;
      fd = accept(obj->fd, (struct sockaddr *)&peer, &len);
      if (fd < 0) {
         return;
      }
      if (peer.sin_family != AF_INET ||
          !Allowed(acc, peer.sin_addr.s_addr, peer.sin_port)) {
         close(fd);
         continue;
      }
      if (NatTCP_CreateIncoming(fd, acc->guestAddr, acc->guestPort,
                                peer.sin_addr.s_addr, peer.sin_port) == NULL) {
         close(fd);
         continue;
      }
      if (acc->connsLeft > 0 && --acc->connsLeft == 0) {
         NatPoll_Close(obj);
      }
   }
}


void
NatTCPAccept_Destroy(NatPollObject *obj)
{
   NatTCPAccept *acc = (NatTCPAccept *)obj->owner;

   Unlink(acc);
   if (acc->closeHook != NULL) {
      acc->closeHook(acc);
   }
   free(acc);
}


void
NatTCPAccept_CloseSocket(NatTCPAccept *acc)
{
   if (acc->poll.fd >= 0) {
      NatPoll_ForgetFd(&acc->poll);
      close(acc->poll.fd);
      acc->poll.fd = -1;
   }
}


NatTCPAccept *
NatTCPAccept_Next(NatTCPAccept *acc)
{
   for (NatTCPAcceptLink *l = acc->link.next; l != &listHead; l = l->next) {
      if (!FromLink(l)->poll.closed) {
         return FromLink(l);
      }
   }
   return NULL;
}


NatTCPAccept *
NatTCPAccept_First(void)
{
   for (NatTCPAcceptLink *l = listHead.next; l != &listHead; l = l->next) {
      if (!FromLink(l)->poll.closed) {
         return FromLink(l);
      }
   }
   return NULL;
}


int
NatTCPAccept_DumpListeners(NatBuf *reply)
{
   int count = 0;

   for (NatTCPAcceptLink *l = listHead.prev; l != &listHead; l = l->prev) {
      NatTCPAccept *acc = FromLink(l);

      if (acc->poll.closed) {
         continue;
      }
      NatCtl_DumpAcceptLine(reply, acc->poll.fd, acc->allowedAddr,
                            acc->allowedPort, acc->guestAddr, acc->guestPort,
                            acc->connsLeft);
      count++;
   }
   return count;
}


void
NatTCPAccept_FreeAll(void)
{
   for (NatTCPAcceptLink *l = listHead.next; l != &listHead; l = l->next) {
      NatPoll_Close(&FromLink(l)->poll);
   }
   NatPoll_ReapClosed();
}
