/* natUDP.h --
 *    UDP NAT: one host socket per guest endpoint, forwarding sockets from
 *    fixed host ports to fixed guest endpoints, idle expiry in clusters,
 *    datagrams toward the guests, and the DNS proxy on the gateway.
 */
#ifndef NAT_UDP_H
#define NAT_UDP_H

#include <netinet/in.h>

#include "natIP.h"
#include "natPoll.h"
#include "natTimer.h"
#include "skbuff.h"
#include "vm_basic_types.h"

/* The UDP header. Multi-byte fields in network order. */
typedef struct __attribute__((packed)) NatUDPHdr {
   uint16 source;
   uint16 dest;
   uint16 len;
   uint16 check;
} NatUDPHdr;
static_assert(sizeof(NatUDPHdr) == 8, "UDP header is 8 bytes");

#define NAT_UDP_HLEN           8
#define NAT_UDP_RECV_ROOM      65536
#define NAT_UDP_SCRATCH        70000
#define NAT_UDP_PRIV_TRIES     512
#define NAT_UDP_RECV_BURST     256     /* datagrams taken per callback */
/* NAT entries held at most (each holds a descriptor); the least recently
 * used gives way. */
#define NAT_UDP_MAX_ENTRIES    1024

/* One host socket: a NAT entry (nat = 1) or a forwarding entry. */
typedef struct NatUdpEntry {
   NatPollObject poll;
   struct NatUdpEntry *next;      /* table of all UDP sockets */
   struct NatUdpEntry *prev;
   struct NatUdpEntry *hashNext;  /* same bucket of the guest endpoint, in
                                   * table order */
   void *owner;                   /* the entry while in the table */
   struct NatUdpEntry *lruNext;   /* toward less recently used */
   struct NatUdpEntry *lruPrev;
   void *lruOwner;                /* the entry while in the LRU list */
   uint32 guestAddr;              /* the key, network order */
   uint16 guestPort;
   struct sockaddr_in local;      /* as the socket reports it */
   uint16 savedId;                /* from the last datagram sent out */
   uint16 savedCheck;
   uint16 savedLen;
   int ttl;                       /* IP_TTL set on the socket; -1 = never */
   int64 lastUsed;                /* daemon clock, seconds */
   uint8 nat;
} NatUdpEntry;

/* The table (in creation order) and the LRU list (most recent first). */
extern NatUdpEntry *natUDPFirst;
extern NatUdpEntry *natLRUFirst;
extern NatUdpEntry *natLRULast;
extern int natUDPNatCount;      /* entries in the LRU list */
extern int natUDPMaxEntries;    /* NAT_UDP_MAX_ENTRIES unless a test lowers it */
/* Next privileged source port (counts down from 1024). */
extern int natUDPPrivPort;
extern NatTimer natUDPExpireTimer;

/* IP input's handler for protocol 17 (data at the UDP header). */
void NatUDP_Input(SkBuff *skb);
/* The entry of the guest endpoint (network order), NAT or forwarding. */
NatUdpEntry *NatUDP_Find(uint32 guestAddr, uint16 guestPort);
/* The entry, refreshed, or a new NAT entry; NULL on failure. */
NatUdpEntry *NatUDP_FindOrCreate(uint32 guestAddr, uint16 guestPort,
                                 uint16 dstPort);
/* A new NAT entry with its socket bound and registered; NULL on failure. */
NatUdpEntry *NatUDP_Create(uint32 guestAddr, uint16 guestPort, uint16 dstPort);
/* A permanent forwarding socket on bindAddr:hostPort (network order)
 * toward the guest endpoint. 0; 1 no memory or poll slot; 2 the socket
 * cannot be made or bound. */
int NatUDP_CreateForward(uint32 guestAddr, uint16 guestPort, uint32 bindAddr,
                         uint16 hostPort);
/* Sends the guest datagram's payload (skb data) out through entry. Bytes
 * sent, or -1 (an ICMP error may then have gone to the guest). */
int NatUDP_SendOut(NatUdpEntry *entry, uint32 dstAddr, uint16 dstPort,
                   SkBuff *skb);
/* Poll callback and destructor of an entry. */
void NatUDP_Receive(NatPollObject *obj, struct pollfd *pfd);
void NatUDP_Free(NatPollObject *obj);
/* Expiry timer callback. */
void NatUDP_ExpireTimer(NatTimer *timer, void *data);
/* The next privileged port from the counter: 1023 down to 256, wrapping. */
uint16 NatUDP_NextPrivPort(void);
/* Builds the UDP header in front of skb's payload and sends it toward the
 * guests (all in network order). The caller keeps its reference. */
int NatUDP_Output(uint32 dst, uint16 dstPort, uint32 src, uint16 srcPort,
                  SkBuff *skb);
/* The entry whose socket is bound to port on addr or on any address. */
NatUdpEntry *NatUDP_FindByLocalPort(uint32 addr, uint16 port);
/* An ICMP error from the outside about a datagram one of our sockets sent:
 * rewritten as if about the guest's own datagram and sent to it. */
void NatUDP_TranslateError(SkBuff *skb, NatIPHdr *quotedIp, uint8 *udp);
/* Closes every entry at once (tests start over with this). */
void NatUDP_FreeAll(void);

/* The DHCP server's entry point for port 67 of the gateway, used while
 * [host] enableNatDhcp is set (NatDHCP_Input; NULL: none). */
extern void (*natUDPDhcpInput)(SkBuff *skb);

/*
 * DNS proxy: each query is resolved by a child process that reports
 * through a pipe.
 */
#define NAT_DNS_BUF_SIZE     65756
#define NAT_DNS_HEADROOM     128
#define NAT_DNS_ROOM         (NAT_DNS_BUF_SIZE - NAT_DNS_HEADROOM)
#define NAT_DNS_ERR_MAX      600     /* a failure's whole pipe message */
/* Resolver children at once; further queries get a SERVFAIL answer. */
#define NAT_DNS_MAX_CHILDREN 64

typedef struct NatDnsRequest {
   NatPollObject poll;
   struct NatDnsRequest *next;
   struct NatDnsRequest *prev;
   void *owner;
   uint32 srcAddr;      /* the guest endpoint, network order */
   int srcPort;
   uint32 dstAddr;      /* what the guest asked */
   int dstPort;
   SkBuff *answer;
} NatDnsRequest;

extern int natDNSRequestCount;

/* Resolves msg in the child: the answer's length (at most room) into
 * answer, or -1 with errno set. res_init/res_send/res_close unless a test
 * replaces it. */
extern int (*natDNSResolve)(const uint8 *msg, int len, uint8 *answer,
                            int room);

/* A guest's query (data: the DNS message; transport header UDP, network
 * header IP). Forks its resolver child; failures drop the query. */
void NatDNS_Query(SkBuff *skb);
/* Answers the query in skb (as NatDNS_Query takes it) with SERVFAIL at
 * once. */
void NatDNS_ServerFailure(SkBuff *skb);
/* Poll callback and destructor of a request. */
void NatDNS_ReadReply(NatPollObject *obj, struct pollfd *pfd);
void NatDNS_Free(NatPollObject *obj);

#endif
