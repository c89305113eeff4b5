/* natICMP.h --
 *    ICMP: echo replies from the gateway, the echo NAT over one raw socket,
 *    translation of ICMP errors from the outside, and errors toward guests.
 */
#ifndef NAT_ICMP_H
#define NAT_ICMP_H

#include <sys/socket.h>
#include <sys/types.h>

#include "natIP.h"
#include "natPoll.h"
#include "natTimer.h"
#include "skbuff.h"
#include "vm_basic_types.h"

/* The ICMP header. Multi-byte fields in network order. */
typedef struct __attribute__((packed)) NatICMPHdr {
   uint8 type;
   uint8 code;
   uint16 check;
   uint16 id;     /* echo: identifier; errors: the second word */
   uint16 seq;
} NatICMPHdr;
static_assert(sizeof(NatICMPHdr) == 8, "ICMP header is 8 bytes");

#define NAT_ICMP_HLEN          8
#define NAT_ICMP_ECHOREPLY     0
#define NAT_ICMP_UNREACH       3
#define NAT_ICMP_SOURCEQUENCH  4
#define NAT_ICMP_REDIRECT      5
#define NAT_ICMP_ECHO          8
#define NAT_ICMP_TIMXCEED      11
#define NAT_ICMP_PARAMPROB     12

#define NAT_ICMP_UNREACH_PROTOCOL 2
#define NAT_ICMP_QUOTE_MAX     536      /* bytes of the offending packet */
#define NAT_ICMP_ECHO_LIFE     20       /* seconds */
/* Echo entries held at most; the oldest gives way. */
#define NAT_ICMP_MAX_ECHOES    1024
/* Types the raw socket delivers: 0, 3, 11 and 12. */
#define NAT_ICMP_FILTER_MASK   0xFFFFE7F6u
/* Receive errors retried in one callback, and packets taken in one. */
#define NAT_ICMP_RECV_RETRIES  4
#define NAT_ICMP_RECV_BURST    256
#define NAT_ICMP_RECV_ROOM     65536

/* One outstanding guest echo request sent through the raw socket. */
typedef struct NatEchoEntry {
   struct NatEchoEntry *next;   /* toward older entries */
   struct NatEchoEntry *prev;   /* toward newer entries */
   void *owner;                 /* the entry itself */
   NatTimer timer;              /* 20 s after creation, never extended */
   uint32 outsideAddr;          /* network order */
   uint32 guestAddr;
   uint16 id;                   /* as sent (network order) */
   uint16 seq;
} NatEchoEntry;

/* The echo list, newest first (next goes toward older ones), and its
 * size. */
extern NatEchoEntry *natEchoNewest;
extern NatEchoEntry *natEchoOldest;
extern int natEchoCount;

/* The raw ICMP socket's record: poll object first. */
typedef struct NatRawIcmpSocket {
   NatPollObject poll;
   int ttl;                     /* IP_TTL set on it; -1 = never set */
} NatRawIcmpSocket;

/* The raw socket, NULL when it could not be opened. */
extern NatRawIcmpSocket *natRawIcmpSocket;

/* An ICMP message from a guest (data at the ICMP header): echo requests
 * are answered or carried out; anything else is dropped. The caller keeps
 * its reference. */
void NatICMP_Input(SkBuff *skb);
/* An echo request, data after its 8-byte header. */
void NatICMP_Echo(SkBuff *skb);
/* The entry of this request (all in network order), else a new one; NULL
 * when out of memory. */
NatEchoEntry *NatICMP_CreateEcho(uint32 guestAddr, uint32 outsideAddr,
                                 uint16 id, uint16 seq);
/* The oldest entry matching a reply from outsideAddr, or NULL. */
NatEchoEntry *NatICMP_FindEcho(uint32 outsideAddr, uint16 id, uint16 seq);
/* Frees every echo entry (tests start over with this). */
void NatICMP_FreeEchoes(void);

/* Opens the raw socket bound to the external address and registers it.
 * 0, or -1 (the daemon then runs without it). */
int NatICMP_OpenRawSocket(void);
/* The start-up hook: NatICMP_OpenRawSocket, result ignored. */
void NatICMP_Start(void);
/* Poll callback and destructor of the raw socket. */
void NatICMP_Receive(NatPollObject *obj, struct pollfd *pfd);
void NatICMP_FreeRawSocket(NatPollObject *obj);
/* One IP packet as the raw socket delivered it (data at its IP header):
 * checked, then translated toward a guest or dropped. The caller keeps
 * its reference. */
void NatICMP_InputRaw(SkBuff *skb);
/* One ICMP message from the outside, data at the ICMP header. */
void NatICMP_Translate(SkBuff *skb);
/* An echo reply from the outside, data after its 8-byte header. */
void NatICMP_EchoReply(SkBuff *skb);

/* Fills in the checksum of the ICMP message at skb's data and sends it
 * from src to dst (network order) with NatIP_Output. The caller keeps its
 * reference. */
int NatICMP_Output(uint32 dst, uint32 src, SkBuff *skb);
/* Sends the error (type, code, second header word in host order) about
 * the offending packet, whose network header must be its IP header, from
 * the gateway to its source, quoting at most 536 bytes of it. Nothing is
 * sent about broadcast or multicast frames or destinations, non-first
 * fragments, ICMP errors, or sources in 0/8, 127/8 or 224/3. The send's
 * result, or -1 when nothing is sent. */
int NatICMP_SendError(SkBuff *skb, uint8 type, uint8 code, uint32 word);
/* The destination-unreachable code and second word for errno (the MTU,
 * when given, goes with EMSGSIZE). 0, or EINVAL when errno has none. */
int NatICMP_ErrnoToUnreach(uint8 *type, uint8 *code, uint32 *word, int err,
                           unsigned mtu);
/* NatICMP_SendError with the mapping of errno, or nothing. */
void NatICMP_SendErrno(SkBuff *skb, int err);

/*
 * Handlers of errors about datagrams that other modules sent for a guest.
 * skb's data is at the ICMP header of the error; the pointers point into
 * the quoted packet inside it. NULL drops the error.
 */
typedef struct NatICMPErrorHandlers {
   /* sport, dport: the quoted TCP ports; seq: the quoted sequence field
    * (all as on the wire). Returns 0 when no connection matches. */
   int (*tcpForwardIcmpError)(SkBuff *skb, NatIPHdr *quotedIp,
                              const uint8 *sport, const uint8 *dport,
                              const uint8 *seq);
   /* udp: the quoted UDP header (8 bytes). */
   void (*udpTranslateError)(SkBuff *skb, NatIPHdr *quotedIp, uint8 *udp);
} NatICMPErrorHandlers;

extern NatICMPErrorHandlers natICMPErrorHandlers;

/* The socket calls the raw socket makes (replaceable by tests). */
extern ssize_t (*natICMPSendTo)(int fd, const void *buf, size_t len,
                                int flags, const struct sockaddr *to,
                                socklen_t toLen);

#endif
