/* natGRE.cpp --
 *    GRE mappings: one raw GRE socket per PPTP call, carrying the guest's
 *    enhanced GRE packets to the server from the host's address and the
 *    server's packets for that call back to the guest.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nat.h"
#include "natICMP.h"
#include "natIP.h"
#include "natPPTP.h"

int natGREMappingCount;

/* The list head: only its links are used. */
static NatGREMapping mapHead = { {}, &mapHead, &mapHead, 0, 0, 0, 0, 0, 0,
                                 NULL };


NatGREMapping *
NatGRE_FindByCall(uint16 guestCallId, uint32 serverAddr)
{
   for (NatGREMapping *m = mapHead.next; m != &mapHead; m = m->next) {
      if (!m->poll.closed && m->guestCallId == guestCallId &&
          m->serverAddr == serverAddr) {
         return m;
      }
   }
   return NULL;
}


NatGREMapping *
NatGRE_Find(uint32 guestAddr, uint32 serverAddr, uint16 serverCallId)
{
   for (NatGREMapping *m = mapHead.next; m != &mapHead; m = m->next) {
      if (!m->poll.closed && m->guestAddr == guestAddr &&
          m->serverAddr == serverAddr && m->serverCallId == serverCallId) {
         return m;
      }
   }
   return NULL;
}


NatGREMapping *
NatGRE_Create(uint32 guestAddr, uint16 guestCallId, uint32 serverAddr,
              uint16 serverCallId)
{
   NatGREMapping *m;
   struct sockaddr_in to, local;
   int one = 1;

   if (NatGRE_FindByCall(guestCallId, serverAddr) != NULL) {
      return NULL;
   }
   m = (NatGREMapping *)calloc(1, sizeof *m);
   if (m == NULL) {
      return NULL;
   }
   NatPoll_InitObject(&m->poll, NatGRE_Receive, NatGRE_Destroy);
   m->poll.owner = m;
   m->guestAddr = guestAddr;
   m->guestCallId = guestCallId;
   m->serverAddr = serverAddr;
   m->serverCallId = serverCallId;
   /* The gateway stands for the host itself, as for TCP and UDP. */
   m->peerAddr = serverAddr == natGatewayAddr ? htonl(NAT_LOOPBACK_ADDR) :
                                                serverAddr;
   m->prev = mapHead.prev;
   m->next = &mapHead;
   mapHead.prev->next = m;
   mapHead.prev = m;
   natGREMappingCount++;

   memset(&to, 0, sizeof to);
   to.sin_family = AF_INET;
   to.sin_addr.s_addr = m->peerAddr;
   m->poll.fd = socket(AF_INET, SOCK_RAW, NAT_IPPROTO_GRE);
   if (m->poll.fd < 0 ||
       setsockopt(m->poll.fd, IPPROTO_IP, IP_HDRINCL, &one, sizeof one) != 0 ||
       NatSock_SetNonBlocking(m->poll.fd) != 0 ||
       connect(m->poll.fd, (struct sockaddr *)&to, sizeof to) != 0 ||
       NatSock_GetName(m->poll.fd, &local) != 0 ||
       NatPoll_Add(&m->poll) != 0) {
      NatGRE_Destroy(&m->poll);
      return NULL;
   }
   m->localAddr = local.sin_addr.s_addr;
   NatPoll_SetEvents(&m->poll, POLLIN);
   return m;
}


void
NatGRE_Close(NatGREMapping *m)
{
   NatPoll_Close(&m->poll);
}


void
NatGRE_Destroy(NatPollObject *obj)
{
   NatGREMapping *m = (NatGREMapping *)obj->owner;

   m->prev->next = m->next;
   m->next->prev = m->prev;
   natGREMappingCount--;
   if (m->helper != NULL) {
      m->helper->mapping = NULL;
   }
   if (m->poll.fd >= 0) {
      close(m->poll.fd);
   }
   free(m);
}


int
NatGRE_SendOut(NatGREMapping *m, SkBuff *skb)
{
   struct sockaddr_in to;

   memset(&to, 0, sizeof to);
   to.sin_family = AF_INET;
   to.sin_addr.s_addr = m->peerAddr;
   if (sendto(m->poll.fd, skb->data, skb->len, 0, (struct sockaddr *)&to,
              sizeof to) < 0) {
      int err = errno;

      /* The error names the guest's packet as the guest sent it. */
      ((NatIPHdr *)skb->networkHeader)->saddr = m->guestAddr;
      ((NatIPHdr *)skb->networkHeader)->daddr = m->serverAddr;
      NatICMP_SendErrno(skb, err);
      return -1;
   }
   return 0;
}


void
NatGRE_Input(SkBuff *skb)
{
   NatIPHdr *iph = (NatIPHdr *)skb->networkHeader;
   const uint8 *gre = skb->data;
   uint16 callId;
   NatGREMapping *m;

   if (skb->len < NAT_GRE_MIN_LEN || (gre[1] & 0x07) != 1) {
      return;
   }
   /* Options from a guest never go out raw. */
   if (NatIP_HeaderLen(iph) != NAT_IP_HLEN ||
       skb->data - skb->networkHeader != NAT_IP_HLEN) {
      return;
   }
   memcpy(&callId, gre + 6, sizeof callId);
   m = NatGRE_Find(iph->saddr, iph->daddr, callId);
   if (m == NULL) {
      return;
   }
   SkBuff_Push(skb, NAT_IP_HLEN);
   iph->saddr = m->localAddr;
   iph->daddr = m->peerAddr;
   /* A reassembled datagram leaves as one. */
   iph->fragOff &= htons(NAT_IP_DF);
   /* The host fills in the checksum (and length) of IP_HDRINCL packets. */
   iph->check = 0;
   NatGRE_SendOut(m, skb);
}


void
NatGRE_Receive(NatPollObject *obj, struct pollfd *pfd)
{
   NatGREMapping *m = (NatGREMapping *)obj->owner;
   uint8 packet[NAT_GRE_RECV_MAX];
   const NatIPHdr *iph;
   unsigned hlen, total;
   uint16 callId;
   ssize_t n;
   SkBuff *skb;

   if (m->poll.closed || !(pfd->revents & POLLIN)) {
      return;
   }
   n = recv(m->poll.fd, packet, sizeof packet, MSG_TRUNC);
   /* Truncated packets would reach the guest cut short. */
   if (n < NAT_IP_HLEN || n > (ssize_t)sizeof packet) {
      return;
   }
   iph = (const NatIPHdr *)packet;
   hlen = NatIP_HeaderLen(iph);
   total = ntohs(iph->totLen);
   if (hlen < NAT_IP_HLEN || total < hlen || total > (unsigned)n ||
       iph->daddr != m->localAddr || iph->saddr != m->peerAddr ||
       iph->protocol != NAT_IPPROTO_GRE || total - hlen < NAT_GRE_MIN_LEN) {
      return;
   }
   memcpy(&callId, packet + hlen + 6, sizeof callId);
   if (callId != m->guestCallId) {
      return;
   }
   skb = SkBuff_Alloc(total + 32);
   if (skb == NULL) {
      return;
   }
   SkBuff_Reserve(skb, 32);
   skb->networkHeader = skb->data;
   memcpy(SkBuff_Put(skb, total), packet, total);
   SkBuff_Pull(skb, hlen);
   NatIP_Output(m->guestAddr, m->serverAddr, NAT_IPPROTO_GRE, skb);
   SkBuff_Free(skb);
}
