/* natPPTP.h --
 *    PPTP helper and GRE: watches a guest's PPTP control connection for
 *    the server's Outgoing-Call-Reply and then carries the call's enhanced
 *    GRE packets through a raw GRE socket of the host, both ways.
 */
#ifndef NAT_PPTP_H
#define NAT_PPTP_H

#include <poll.h>

#include "natPoll.h"
#include "natTCP.h"
#include "skbuff.h"
#include "vm_basic_types.h"

#define NAT_PPTP_PORT          1723
#define NAT_PPTP_MAGIC         0x1A2B3C4Du
#define NAT_PPTP_OCRP_LEN      32    /* Outgoing-Call-Reply */
#define NAT_PPTP_CTRL_MESSAGE  1
#define NAT_PPTP_OUT_CALL_REPLY 8
#define NAT_GRE_MIN_LEN        8     /* enhanced GRE header up to the call id */
#define NAT_GRE_RECV_MAX       2048

struct NatPPTPHelper;

/* One per call. */
typedef struct NatGREMapping {
   NatPollObject poll;              /* fd: the raw GRE socket */
   struct NatGREMapping *next;      /* mapping list (circular, static head) */
   struct NatGREMapping *prev;
   uint32 guestAddr;                /* network order */
   uint16 guestCallId;              /* as on the wire */
   uint32 serverAddr;               /* as the guest names it */
   uint16 serverCallId;
   uint32 localAddr;                /* the host's source toward the server */
   uint32 peerAddr;                 /* the socket's peer: serverAddr, or
                                     * 127.0.0.1 for the gateway */
   struct NatPPTPHelper *helper;    /* the helper holding it, or NULL */
} NatGREMapping;

/* One per PPTP control connection, owned through its helper pointer. */
typedef struct NatPPTPHelper {
   NatTCPRecvHook recvHook;         /* the connection's, before the helper's */
   NatTCPCloseHook closeHook;
   NatGREMapping *mapping;          /* the call's, or NULL */
} NatPPTPHelper;

/* Attaches the helper to a new guest connection toward port 1723 unless
 * [host] activatepptp is 0. Without memory the connection runs without. */
void NatPPTP_Attach(NatTCPConn *conn);
/* The receive hook: the kept hook's result; an Outgoing-Call-Reply at the
 * start of the bytes read creates the call's mapping, and a mapping that
 * cannot be made yields NAT_TCP_READ_RESET (the guest is reset). */
int NatPPTP_ScanControl(NatTCPConn *conn, uint8 *buf, int room, int *outLen);
/* The close hook: runs the kept one, closes the mapping, frees the
 * helper. */
void NatPPTP_Detach(NatTCPConn *conn);

/* A mapping with its raw socket registered for POLLIN; NULL when the
 * guest call id toward that server is taken, or the socket or memory
 * fails. Owned by the poll set (end it with NatGRE_Close). */
NatGREMapping *NatGRE_Create(uint32 guestAddr, uint16 guestCallId,
                             uint32 serverAddr, uint16 serverCallId);
/* Linear lookups; NULL when none. */
NatGREMapping *NatGRE_FindByCall(uint16 guestCallId, uint32 serverAddr);
NatGREMapping *NatGRE_Find(uint32 guestAddr, uint32 serverAddr,
                           uint16 serverCallId);
/* IP input's handler for protocol 47 (data at the GRE header, network
 * header at the IP header). The caller keeps the buffer. */
void NatGRE_Input(SkBuff *skb);
/* Sends the IP packet at skb's data to the server; a failure goes back to
 * the guest as the ICMP error of errno. 0 or -1. */
int NatGRE_SendOut(NatGREMapping *m, SkBuff *skb);
/* Poll callback of the raw socket. */
void NatGRE_Receive(NatPollObject *obj, struct pollfd *pfd);
/* Queues the mapping for destruction. */
void NatGRE_Close(NatGREMapping *m);
/* Poll destructor: unlinks, closes the socket, frees. */
void NatGRE_Destroy(NatPollObject *obj);
/* Mappings in the list (closed ones until destroyed). */
extern int natGREMappingCount;

#endif
