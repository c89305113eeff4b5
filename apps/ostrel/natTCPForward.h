/* natTCPForward.h --
 *    Incoming TCP forwarding: listeners on host ports whose accepted
 *    connections become TCP NAT connections toward a fixed guest endpoint.
 *    Persistent ones come from [IncomingTCP]; counted one-shot ones from
 *    the FTP helper's data connections.
 */
#ifndef NAT_TCP_FORWARD_H
#define NAT_TCP_FORWARD_H

#include <poll.h>

#include "natControl.h"
#include "natPoll.h"
#include "vm_basic_types.h"

/* Room for a burst of the whole connection table: a shorter queue
 * overflows into SYN cookies, and those that fail are answered with
 * resets. */
#define NAT_TCP_ACCEPT_BACKLOG 1024
/* Connections one listener takes in a turn at most. */
#define NAT_TCP_ACCEPT_BUDGET  64

struct NatTCPAccept;

/* Releases what the listener holds; the default closes its socket. */
typedef void (*NatTCPAcceptCloseHook)(struct NatTCPAccept *acc);

/* A link of the listener list (circular, static head). */
typedef struct NatTCPAcceptLink {
   struct NatTCPAcceptLink *next;
   struct NatTCPAcceptLink *prev;
} NatTCPAcceptLink;

typedef struct NatTCPAccept {
   NatPollObject poll;          /* fd: the listening socket */
   NatTCPAcceptLink link;       /* new listeners at the tail */
   uint32 guestAddr;            /* addresses and ports in network order */
   uint16 guestPort;
   uint32 allowedAddr;          /* 0: any source address */
   uint16 allowedPort;          /* 0: any source port */
   int connsLeft;               /* 0 or less: unlimited */
   void *helper;                /* the FTP helper owning it, or NULL */
   NatTCPAcceptCloseHook closeHook;
} NatTCPAccept;

/*
 * Creates a listener on the external address ([host] extIP, any when
 * unset) and hostPort (0: a free port the host picks; read it with
 * NatSock_GetName on poll.fd), registered for POLLIN. Each accepted
 * connection from allowedAddr:allowedPort (0 = any) becomes a connection
 * toward guestAddr:guestPort; connsLeft > 0 closes the listener after that
 * many. A peer on 127.0.0.1 also counts as coming from the gateway
 * address, as the TCP NAT shows it. Returns the listener (owned by the
 * poll set; end it with NatPoll_Close), or NULL when the socket cannot be
 * made, bound, listened on or registered.
 */
NatTCPAccept *NatTCPAccept_Create(uint32 guestAddr, uint16 guestPort,
                                  uint32 allowedAddr, uint16 allowedPort,
                                  int connsLeft, uint16 hostPort);
/* The start-up hook of an [IncomingTCP] entry: a persistent listener
 * accepting any source port from allowedSrc (0 = any). 0 or -1. */
int NatTCPAccept_CreateForward(uint32 guestAddr, uint16 guestPort,
                               uint32 allowedSrc, uint16 hostPort);
/* Poll callback: one accept per POLLIN. */
void NatTCPAccept_Accept(NatPollObject *obj, struct pollfd *pfd);
/* Poll destructor: unlinks, runs the close hook, frees the record. */
void NatTCPAccept_Destroy(NatPollObject *obj);
/* The default close hook: closes the listening socket if open. */
void NatTCPAccept_CloseSocket(NatTCPAccept *acc);
/* Appends one 261 line per live listener, newest first; returns how many
 * (the status report's 260 block). */
int NatTCPAccept_DumpListeners(NatBuf *reply);
/* Live listeners, oldest first; NULL after the last. */
NatTCPAccept *NatTCPAccept_First(void);
NatTCPAccept *NatTCPAccept_Next(NatTCPAccept *acc);
/* Closes and destroys every listener (tests start over with this). */
void NatTCPAccept_FreeAll(void);

#endif
