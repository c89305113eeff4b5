/* natFTP.h --
 *    FTP helper: edits the addresses and ports that an FTP control
 *    connection names inside its byte stream while the TCP NAT carries
 *    it, and opens one-shot forwarding listeners for the data
 *    connections that lead back to a guest.
 */
#ifndef NAT_FTP_H
#define NAT_FTP_H

#include "natControl.h"
#include "natTCP.h"
#include "natTCPForward.h"
#include "vm_basic_types.h"

#define NAT_FTP_PORT        21
/* Longest command word, argument line or reply argument the helper holds
 * back; a longer one passes through unedited. */
#define NAT_FTP_MAX_HELD    512

/* State of one PORT/227 or EPRT/229 argument being parsed. */
typedef struct NatFTPParse {
   int nums[6];                  /* 'P': the six numbers; 'E': family,
                                  * four address parts, port */
   int parseIndex;
   int parseSub;
   int delim;
   int digits;                   /* digits of the number being parsed */
   int famDigits;                /* digits of an EPRT/229 family number */
   int mode;                     /* 'P' or 'E' */
} NatFTPParse;

/* One per FTP control connection, owned through its helper pointer. */
typedef struct NatFTPHelper {
   NatTCPRecvHook recvHook;      /* the connection's, before the helper's */
   NatTCPCloseHook closeHook;
   int recvState;                /* outside-to-guest scanner */
   /* Each direction parses with its own state: the two streams interleave
    * arbitrarily. */
   NatFTPParse scanParse;        /* outside-to-guest */
   NatFTPParse lineParse;        /* guest-to-outside */
   NatBuf pending;               /* argument held while parsed, then its
                                  * replacement */
   NatBuf inject;                /* text for the guest before newer bytes */
   NatBuf unread;                /* read bytes pushed back, scanned first */
   int lineState;                /* guest-to-outside line state */
   NatBuf line;                  /* word, then argument line, being held */
   NatTCPAccept *dataListener;   /* the newest data listener, or NULL */
   int activeFTP;                /* outbound: [host] activeftp */
} NatFTPHelper;

/* Refusals put in place of PORT and EPRT when active FTP is off. */
#define NAT_FTP_PORT_REFUSAL \
   "500 Use PASV instead of PORT, incoming connections are disabled\r\n"
#define NAT_FTP_EPRT_REFUSAL \
   "500 Use EPSV instead of EPRT, incoming connections are disabled\r\n"

/* Attach the helper to a new connection (a guest client toward port 21,
 * or a forwarded connection toward a guest's port 21). Without memory the
 * connection simply carries FTP unedited. */
void NatFTP_AttachOutbound(NatTCPConn *conn);
void NatFTP_AttachIncoming(NatTCPConn *conn);

/* Receive hooks (the form of NatTCPConn.recvHook): the server's replies
 * (outbound) and the outside client's commands (incoming). */
int NatFTP_ScanServerData(NatTCPConn *conn, uint8 *buf, int room, int *outLen);
int NatFTP_ScanClientData(NatTCPConn *conn, uint8 *buf, int room, int *outLen);

/* Guest-data hooks: the guest client's commands (outbound) and the guest
 * server's replies (incoming); they may change the segment's bytes and
 * length. */
void NatFTP_HandleClientCommand(NatTCPConn *conn, NatTCPSegment *seg);
void NatFTP_HandleServerReply(NatTCPConn *conn, NatTCPSegment *seg);

/* Closes the helper's data listener, if any, and forgets it. */
void NatFTP_CancelData(NatTCPConn *conn, NatFTPHelper *helper);
/* Close hook of a data listener. */
void NatFTP_DataListenerGone(NatTCPAccept *listener);

/* Close hooks while the helper is attached: cancel the data listener,
 * run the kept close hook, free the helper. */
void NatFTP_DetachOutbound(NatTCPConn *conn);
void NatFTP_DetachIncoming(NatTCPConn *conn);

#endif
