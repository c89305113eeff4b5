/* natTCP.h --
 *    TCP NAT: the daemon terminates each guest TCP connection with a small
 *    TCP of its own on the guest side and carries the bytes over an
 *    ordinary host socket. Connection records, the segment input and its
 *    states, the segments sent to the guests with their timers, and the
 *    data transfer between guest and host socket.
 */
#ifndef NAT_TCP_H
#define NAT_TCP_H

#include <poll.h>
#include <sys/types.h>

#include "natIP.h"
#include "natPoll.h"
#include "natTimer.h"
#include "skbuff.h"
#include "vm_basic_types.h"

/* The TCP header without options. Multi-byte fields in network order. */
typedef struct __attribute__((packed)) NatTCPHdr {
   uint16 source;
   uint16 dest;
   uint32 seq;
   uint32 ack;
   uint8 off;      /* data offset in 32-bit words << 4 */
   uint8 flags;
   uint16 window;
   uint16 check;
   uint16 urgent;
} NatTCPHdr;
static_assert(sizeof(NatTCPHdr) == 20, "TCP header is 20 bytes");

#define NAT_TCP_HLEN        20
#define NAT_TCP_FIN         0x01
#define NAT_TCP_SYN         0x02
#define NAT_TCP_RST         0x04
#define NAT_TCP_PSH         0x08
#define NAT_TCP_ACK         0x10

#define NAT_TCP_MSS         1460
#define NAT_TCP_WINDOW      64240    /* receive window and ring maximum */
/* With window scaling agreed on both sides: the receive window and ring
 * maximum a connection starts with, and the shift we offer. A connection
 * holds at most this much in each direction (the out-of-order span and
 * its map add as much again while a gap is open; guest bytes waiting in
 * the frames they came in take up to twice their size), so a full table
 * of stalled connections holds 1056 MiB. */
#define NAT_TCP_WINDOW_SCALED 262144
/* A connection whose window or ring is what holds it back doubles it, up
 * to NAT_TCP_WINDOW_GROWN, while the daemon's pool of grown bytes lasts:
 * a lone stream gets the window that keeps a daemon short of processor
 * time busy, and all of them together still hold under 1.1 GiB. The pool
 * counts a receive window's growth four times (its frames twice, the
 * out-of-order span and map), a ring's once; a connection's share goes
 * back when it ends (or its draining socket does). */
#define NAT_TCP_WINDOW_GROWN (1 << 20)
#define NAT_TCP_GROW_POOL   (64 << 20)
#define NAT_TCP_WSCALE      5
/* Largest shift a peer may ask for; larger ones count as this. */
#define NAT_TCP_WSCALE_MAX  14
#define NAT_TCP_RING_FIRST  1024     /* first ring size */
#define NAT_TCP_NOCONN_WND  32767    /* window of resets without a record */
#define NAT_TCP_PRIV_TRIES  512
#define NAT_TCP_IDLE_SECS   30
#define NAT_TCP_RTO_USEC    100000   /* first retransmission interval */
/* Each expiry on the same data doubles the interval, up to 2^6 times the
 * first (6.4 s); an acknowledgement of new data starts over. */
#define NAT_TCP_RTO_MAX_SHIFT 6
/* Duplicate acknowledgements that resend the first unacknowledged
 * segment at once. */
#define NAT_TCP_DUPACKS     3
/* Out-of-order units are kept at their sequence number modulo a span: a
 * power of two at least the connection's receive window. */
#define NAT_TCP_OOO_SPAN    65536
static_assert((NAT_TCP_WINDOW_GROWN >> NAT_TCP_WSCALE) <= 0xFFFF &&
              (NAT_TCP_WINDOW_SCALED >> NAT_TCP_WSCALE) << NAT_TCP_WSCALE ==
              NAT_TCP_WINDOW_SCALED,
              "the scaled windows fit the field, to the byte");
static_assert(NAT_TCP_WINDOW <= NAT_TCP_OOO_SPAN &&
              NAT_TCP_WINDOW_SCALED <= NAT_TCP_WINDOW_GROWN,
              "a window's units have distinct places in its span");
#define NAT_TCP_ACK_RETRY_USEC 10000
/* Room of a segment buffer beyond its payload: 128 bytes in front for the
 * IP and Ethernet headers, the TCP header and up to 64 option bytes. */
#define NAT_TCP_SEG_EXTRA   212
/* Connections held at most (each but those in TIME-WAIT holds a
 * descriptor). */
#define NAT_TCP_MAX_CONNS   1024
/* With the table full, an established connection idle this long gives
 * way to a new one. */
#define NAT_TCP_EVICT_IDLE_SECS 60
/* A connection that ends with a reset while acknowledged guest bytes
 * still wait for its host socket hands the socket on: the bytes (at most
 * a receive window of them) are written as it drains, and the reset
 * follows once the peer has them, within this many seconds. */
#define NAT_TCP_DRAIN_SECS  30
/* Such sockets held at once at most; beyond, the reset goes at once. */
#define NAT_TCP_MAX_DRAINS  256
/* Buckets of the four-tuple lookup (a power of two). */
#define NAT_TCP_HASH_SIZE   4096

/* Connection states, by the numbers the status report shows. */
enum {
   NAT_TCPS_ESTABLISHED = 1,
   NAT_TCPS_SYN_SENT    = 2,     /* forwarded: our SYN is out */
   NAT_TCPS_SYN_RCVD    = 3,     /* our SYN+ACK is out */
   NAT_TCPS_FIN_WAIT_1  = 4,     /* our FIN sent first */
   NAT_TCPS_FIN_WAIT_2  = 5,     /* our FIN acknowledged */
   NAT_TCPS_TIME_WAIT   = 6,
   NAT_TCPS_CLOSE_WAIT  = 8,     /* the guest's FIN received */
   NAT_TCPS_CLOSED      = 10,    /* no connection */
   NAT_TCPS_CLOSING     = 11,    /* both FINs crossed */
   NAT_TCPS_CONNECTING  = 4099,  /* the host socket is connecting */
};

/* Flags of the receive hook and of NatTCP_ReadSocket. */
#define NAT_TCP_READ_DATA   0x01
#define NAT_TCP_READ_EOF    0x02
#define NAT_TCP_READ_FULL   0x04
#define NAT_TCP_READ_NOMEM  0x08
#define NAT_TCP_READ_RESET  0x10

struct NatTCPConn;

/* A received guest segment. */
typedef struct NatTCPSegment {
   struct NatTCPSegment *next;
   struct NatTCPSegment *prev;
   void *owner;          /* the list holding it, NULL when in none */
   uint32 word;          /* out of order: its sequence number; write
                          * queue: bytes already written */
   int len;              /* sequence units (the FIN's one included until
                          * delivery) */
   uint8 *bytes;         /* owned copy, or inside frame */
   SkBuff *frame;        /* NULL, or the guest's frame that holds bytes
                          * (a reference) */
   int fin;
   int consumed;         /* delivered: the guest bytes it stands for (a
                          * helper may have changed len); writing it
                          * reopens the window by these */
} NatTCPSegment;

/* A segment list: first in, first out, or ordered by sequence number. */
typedef struct NatTCPSegList {
   NatTCPSegment *first;
   NatTCPSegment *last;
} NatTCPSegList;

/* Units held out of order, all inside [RCV.NXT, RCV.EDGE): each byte at
 * its sequence number modulo the span, with a bit a unit that says it is
 * held. Allocated while anything is held. */
typedef struct NatTCPOoo {
   uint8 *bytes;            /* span bytes */
   uint64 *map;             /* span bits */
   uint32 span;             /* set with the allocation */
   uint32 held;             /* bytes held */
   int fin;                 /* a FIN is held at finSeq */
   uint32 finSeq;
} NatTCPOoo;

/* Receive side: guest to host. */
typedef struct NatTCPRcv {
   uint32 nxt;              /* RCV.NXT */
   uint32 edge;             /* RCV.NXT + receive window */
   uint32 wnd;              /* the receive window when nothing is held
                             * (a scaled one may grow) */
   int valid;               /* the guest's SYN was seen */
   NatTCPOoo ooo;           /* out of order */
   NatTCPSegList writeQ;    /* waiting for the host socket */
} NatTCPRcv;

/* Send side: host to guest. The unit with sequence number s sits at ring
 * offset (start + s - una) % capacity; SYN and FIN take a position each. */
typedef struct NatTCPSnd {
   uint32 una;              /* SND.UNA */
   uint32 nxt;              /* SND.NXT */
   uint32 high;             /* highest SND.NXT yet: a time-out rewinds
                             * nxt, acknowledgements up to here count */
   uint32 wndEdge;          /* last ACK + the window sent with it */
   int capacity;
   int max;                 /* NAT_TCP_WINDOW, or NAT_TCP_WINDOW_SCALED
                             * and growing */
   int start;               /* ring offset of the unit at una */
   int count;               /* units held from una on */
   uint8 *ring;
   int synPending;
   int finPending;
   int reset;               /* the host socket reported a reset */
   int rtoShift;            /* expiries since data was last acknowledged */
   int dupAcks;             /* duplicate acknowledgements in a row */
   int cwnd;                /* units sent past SND.UNA at most: all after
                             * progress, growing again after an expiry */
} NatTCPSnd;

/* Replaceable operations of a connection (helpers keep the ones they
 * replace and call them). */
typedef int (*NatTCPRecvHook)(struct NatTCPConn *conn, uint8 *buf, int room,
                              int *outLen);
typedef ssize_t (*NatTCPWriteHook)(struct NatTCPConn *conn, const uint8 *bytes,
                                   int len);
typedef int (*NatTCPShutdownHook)(struct NatTCPConn *conn, int how);
typedef void (*NatTCPCloseHook)(struct NatTCPConn *conn);
typedef void (*NatTCPGuestDataHook)(struct NatTCPConn *conn,
                                    NatTCPSegment *seg);

typedef struct NatTCPConn {
   NatPollObject poll;      /* fd: the host socket */
   struct NatTCPConn *next; /* connection list, oldest to newest */
   struct NatTCPConn *prev;
   struct NatTCPConn *hashNext;  /* same bucket of the four-tuple, newer
                                  * first */
   uint32 guestAddr;        /* all addresses and ports in network order */
   uint16 guestPort;
   uint32 outsideAddr;      /* 127.0.0.1 peers are stored as the gateway */
   uint16 outsidePort;
   uint32 localAddr;        /* the host socket's own, from getsockname */
   uint16 localPort;
   int prec;                /* IP precedence bits (tos & 0xE0) */
   uint32 iss;
   uint32 irs;
   int mss;
   int wscaleOffer;         /* our SYNs carry the window-scale option */
   int rcvScale;            /* shift of the windows we advertise */
   int sndScale;            /* shift of the guest's windows */
   NatTimer ackTimer;
   NatTimer rexmtTimer;
   NatTimer timeWaitTimer;
   NatTimer idleTimer;
   NatTimer writeTimer;     /* guest data taken this turn goes to the host
                             * socket at its end, in one go */
   NatTimer readTimer;      /* an ACK reopened a full send side: the host
                             * socket is read at the turn's end, without
                             * waiting for another poll */
   int state;               /* NAT_TCPS_* */
   int eofSeen;
   int resetSeen;
   int dropped;             /* NatTCP_Drop closed it */
   int closeWhenWritten;    /* our FIN acknowledged in state 8: closed
                             * once the queued guest bytes are written */
   int resetHost;           /* the host side gets a reset at the close */
   int64 lastActive;        /* daemon clock seconds of the last guest
                             * segment, host read or host write */
   int64 grown;             /* taken from natTCPGrowPool */
   NatTCPRcv rcv;
   NatTCPSnd snd;
   uint16 synId;            /* of the guest's first SYN, as on the wire */
   uint32 synSeq;
   void *helper;            /* NULL without a helper */
   NatTCPRecvHook recvHook;
   NatTCPWriteHook writeHook;
   NatTCPShutdownHook shutdownHook;
   NatTCPCloseHook closeHook;
   NatTCPGuestDataHook guestDataHook;
} NatTCPConn;

/* Process-wide counters of the status report: segments sent to the
 * guests, and retransmission-timer expiries that rewound a connection. */
extern int natTCPSegmentsSent;
extern int natTCPRetransmissions;
/* Records in the connection list (closed ones until destroyed). */
extern int natTCPConnCount;
/* NAT_TCP_MAX_CONNS unless a test lowers it. */
extern int natTCPMaxConns;
/* Established connections that gave way to a new one when the table was
 * full (idle at least NAT_TCP_EVICT_IDLE_SECS). */
extern int natTCPEvictions;
/* Bytes left of NAT_TCP_GROW_POOL (a test may lower it). */
extern int64 natTCPGrowPool;
/* Next privileged source port (counts down from 1024, wraps below 256). */
extern int natTCPPrivPort;

/*
 * Iteration for the status report: the live (not closed) connections,
 * oldest first. NatTCP_FirstConn returns NULL when there is none;
 * NatTCP_NextConn the one after conn or NULL. Neither allocates.
 */
NatTCPConn *NatTCP_FirstConn(void);
NatTCPConn *NatTCP_NextConn(NatTCPConn *conn);

/* True when lo < x <= hi modulo 2^32 (lo == hi: only x == hi). */
Bool NatTCP_SeqInRange(uint32 x, uint32 lo, uint32 hi);

/*
 * Connections (state machine).
 */
/* IP input's handler for protocol 6: data at the TCP header, network
 * header at the IP header. The caller keeps the buffer. */
void NatTCP_Input(SkBuff *skb);
/* The live connection of the four-tuple (network order), newest first;
 * NULL when none. */
NatTCPConn *NatTCP_Find(uint32 guestAddr, uint16 guestPort,
                        uint32 outsideAddr, uint16 outsidePort);
/* The live connection whose host socket is bound to localPort on
 * localAddr or on the external address, connected to remote. */
NatTCPConn *NatTCP_FindByHostSide(uint32 localAddr, uint16 localPort,
                                  uint32 remoteAddr, uint16 remotePort);
/* NatTCP_Find, else NatTCP_CreateOutbound. */
NatTCPConn *NatTCP_FindOrCreate(uint32 guestAddr, uint16 guestPort,
                                uint32 outsideAddr, uint16 outsidePort);
/* A new connection in state 10 with its host socket bound and registered
 * (no events yet); NULL when the socket, bind, memory, poll slot or the
 * connection cap fails. */
NatTCPConn *NatTCP_CreateOutbound(uint32 guestAddr, uint16 guestPort,
                                  uint32 outsideAddr, uint16 outsidePort);
/* A forwarded connection over the accepted descriptor fd toward the
 * guest, in state 2 with its SYN sent; NULL on failure (fd is then still
 * the caller's to close). */
NatTCPConn *NatTCP_CreateIncoming(int fd, uint32 guestAddr, uint16 guestPort,
                                  uint32 peerAddr, uint16 peerPort);
/* The guest's window-scale shift among a SYN's options (len bytes at
 * opts): -1 without the option or when the options are malformed before
 * it; shifts above NAT_TCP_WSCALE_MAX count as that. */
int NatTCP_ParseWindowScale(const uint8 *opts, unsigned len);
/* The window field for a receive window of wnd bytes with our shift (SYN
 * segments are never scaled), and the window in bytes that a guest's
 * field stands for with its shift. */
uint16 NatTCP_WindowField(uint32 wnd, int shift, Bool syn);
uint32 NatTCP_PeerWindow(uint16 field, int shift, Bool syn);
/* Starts the non-blocking connect of a connection whose guest SYN was
 * taken. */
void NatTCP_StartConnect(NatTCPConn *conn);
/* The host connection is up: state 3, SYN+ACK to the guest. */
void NatTCP_Connected(NatTCPConn *conn);
/* Queues the SYN unit on an empty send side. 0, or -1 when not empty or
 * out of memory. */
int NatTCP_QueueSyn(NatTCPConn *conn);
/* Empties the send side at iss with window wnd. */
void NatTCP_ResetSnd(NatTCPSnd *snd, uint32 iss, uint32 wnd);
/* Acknowledgement processing of ACK with window WND. */
void NatTCP_ProcessAck(NatTCPConn *conn, uint32 ack, uint32 wnd);
/* State 6 and the TIME-WAIT timer. */
void NatTCP_EnterTimeWait(NatTCPConn *conn);
/* Closes the connection without a word to the guest and cancels its
 * acknowledgement and retransmission timers; destroyed after the
 * dispatch pass. Idempotent. */
void NatTCP_Drop(NatTCPConn *conn);
/* A reset to the guest, then NatTCP_Drop. */
void NatTCP_Abort(NatTCPConn *conn);
/* Poll destructor: unlinks, calls the close hook, frees everything. */
void NatTCP_Destroy(NatPollObject *obj);
/* The host socket is no longer needed (TIME-WAIT, nothing queued for
 * it): closed now, the record stays. */
void NatTCP_ReleaseHostSocket(NatTCPConn *conn);
/* Closes every connection at once (tests start over with this). */
void NatTCP_FreeAll(void);
/* Takes over conn's host socket and its queued guest bytes (see
 * NAT_TCP_DRAIN_SECS); conn keeps no descriptor. FALSE when nothing is
 * queued or none can be held: the caller's close resets at once. */
Bool NatTCP_DrainHostSocket(NatTCPConn *conn);
/* Resets every socket still draining (tests start over with this). */
void NatTCP_FreeDrains(void);
/* Sockets draining now. */
extern int natTCPDrainCount;

/* Default hooks. */
int NatTCP_ReadHook(NatTCPConn *conn, uint8 *buf, int room, int *outLen);
ssize_t NatTCP_WriteSocket(NatTCPConn *conn, const uint8 *bytes, int len);
int NatTCP_ShutdownSocket(NatTCPConn *conn, int how);
void NatTCP_CloseSocket(NatTCPConn *conn);
void NatTCP_NoGuestData(NatTCPConn *conn, NatTCPSegment *seg);

/*
 * Segments toward the guests.
 */
/* A segment buffer for len payload bytes: 128 bytes reserved, then a
 * zeroed 20-byte TCP header at data (the transport header). NULL when out
 * of memory. The caller frees it with SkBuff_Free. */
SkBuff *NatTCP_AllocSegment(unsigned len);
/* Sends every held unit not yet sent, in segments of at most the MSS
 * (after a retransmission time-out, only as many as the growing
 * congestion window allows). */
void NatTCP_Output(NatTCPConn *conn);
/* Sends the first unacknowledged segment again. */
void NatTCP_FastRetransmit(NatTCPConn *conn);
/* Finishes a segment whose sequence, acknowledgement and flags are set
 * (ports, window, offset, checksum) and sends it to the guest. The
 * caller keeps its reference. Returns NatIP_Output's result. */
int NatTCP_SendControl(NatTCPConn *conn, SkBuff *skb);
/* The same without a connection (window 32767). */
int NatTCP_SendTo(SkBuff *skb, uint32 guestAddr, uint16 guestPort,
                  uint32 outsideAddr, uint16 outsidePort);
/* Sends a bare segment (no payload) with these fields on conn. */
int NatTCP_SendFlags(NatTCPConn *conn, uint32 seq, uint32 ack, uint8 flags);
/* Timer callbacks; data is the connection. */
void NatTCP_AckTimer(NatTimer *timer, void *data);
void NatTCP_RetransmitTimer(NatTimer *timer, void *data);
void NatTCP_TimeWaitExpired(NatTimer *timer, void *data);
void NatTCP_IdleExpired(NatTimer *timer, void *data);
void NatTCP_WriteTimer(NatTimer *timer, void *data);
void NatTCP_ReadTimer(NatTimer *timer, void *data);
/* An ICMP error the host received about a segment of a translated
 * connection (skb data at the ICMP header; the pointers into the quoted
 * packet), rewritten as about the guest's SYN and sent to it. 0 when no
 * connection matches, else NatIP_Output's result. */
int NatTCP_ForwardIcmpError(SkBuff *skb, NatIPHdr *quotedIp,
                            const uint8 *sport, const uint8 *dport,
                            const uint8 *seq);

/*
 * Data transfer.
 */
/* The guest's frame NatTCP_Input is taking in (NULL outside it): payload
 * bytes inside it may be queued where they lie instead of copied. */
extern SkBuff *natTCPInputFrame;
/* Takes a guest segment's payload (LEN bytes at bytes, FIN flag). */
void NatTCP_Receive(NatTCPRcv *rcv, uint32 seq, int len, const uint8 *bytes,
                    NatTCPConn *conn, int fin);
/* 1 when [segStart, segEnd) lies wholly before [winStart, winEnd), -1
 * when wholly at or beyond its end, else 0 with the units to cut at the
 * head and the tail. */
int NatTCP_TrimSegment(uint32 winStart, uint32 winEnd, uint32 segStart,
                       uint32 segEnd, uint32 *head, uint32 *tail);
/* A node holding a copy of len units (bytes may be shorter: count bytes
 * copied); NULL for len 0 or out of memory. Freed by NatTCP_FreeSegment. */
NatTCPSegment *NatTCP_NewSegment(const uint8 *bytes, int count, int len,
                                 int fin);
/* Unlinks seg from its list and frees it. */
void NatTCP_FreeSegment(NatTCPSegment *seg);
/* Frees what is held out of order. */
void NatTCP_FreeOoo(NatTCPOoo *ooo);
/* Takes an in-order segment (its ownership passes). */
void NatTCP_Deliver(NatTCPConn *conn, NatTCPRcv *rcv, NatTCPSegment *seg);
/* Writes queued guest bytes: 0 queue empty, 1 the socket takes no more,
 * 2 write returned 0, negative: the write's error result. */
int NatTCP_FlushToSocket(NatTCPRcv *rcv, NatTCPConn *conn);
void NatTCP_WriteGuestData(NatTCPConn *conn);
void NatTCP_KickWrite(NatTCPConn *conn);
/* Fills the send ring from the host socket; NAT_TCP_READ_* flags. */
int NatTCP_ReadSocket(NatTCPSnd *snd, NatTCPConn *conn);
/* Resizes the ring to min(size, max) keeping its units. 0, -EINVAL when
 * that leaves no free position, -ENOMEM. */
int NatTCP_ResizeSnd(NatTCPSnd *snd, int size);
/* Poll callback of the host socket. */
void NatTCP_SocketEvent(NatPollObject *obj, struct pollfd *pfd);
/* Reads the host socket into the send ring and sends what it got. */
void NatTCP_ReadAndSend(NatTCPConn *conn);

/* Cancels timer and re-arms it usec microseconds from now. */
void NatTCP_ArmTimer(NatTimer *timer, int64 usec);

/* Requests or stops requesting events on the connection's poll slot. */
void NatTCP_RequestEvents(NatTCPConn *conn, short events);
void NatTCP_UnrequestEvents(NatTCPConn *conn, short events);

#endif
