/* natControl.h --
 *    The control sockets: a UNIX socket that always exists and an optional
 *    TCP port, a line protocol answered with numbered lines, and the
 *    status report of every table. Also NatBuf, the growable byte buffer
 *    the replies (and the FTP helper's rewritten text) are built in.
 */
#ifndef NAT_CONTROL_H
#define NAT_CONTROL_H

#include <poll.h>
#include <stddef.h>

#include "natPoll.h"
#include "vm_basic_types.h"

/*
 * NatBuf: all fields zero when empty. A failed append frees the data and
 * sets the failed flag; the flag stays set (and further appends do
 * nothing) until the buffer is cleared.
 */
typedef struct NatBuf {
   uint8 *data;
   size_t len;
   size_t cap;
   Bool failed;
} NatBuf;

/* Sets every field to zero (the buffer holds nothing). */
void NatBuf_Init(NatBuf *buf);
/* Frees the data; every field zero again, the failed flag included. */
void NatBuf_Clear(NatBuf *buf);
void NatBuf_Free(NatBuf *buf);
/* Inserts n bytes at pos when pos is below the length, else (-1 included)
 * appends them; grows to exactly the size needed. 0, or -1 when memory
 * ran out (the buffer is then emptied and marked failed) or the buffer
 * had already failed. */
int NatBuf_Append(NatBuf *buf, long pos, const void *bytes, size_t n);
/* NatBuf_Append of a C string at the end. */
int NatBuf_AppendString(NatBuf *buf, const char *text);
/* Drops n bytes from the front (all of them when n >= the length). */
void NatBuf_Consume(NatBuf *buf, size_t n);
/* Cuts the length to end (a pointer into the data) when that is shorter. */
void NatBuf_Truncate(NatBuf *buf, const uint8 *end);
/*
 * Puts buf's bytes into the caller's area (*area, *areaLen bytes, from
 * malloc) in place of the gap between the offsets *w and *r (w <= r): the
 * caller has consumed the area up to r and writes from w. What does not
 * fit in the gap is inserted at w, growing the area with realloc (*area
 * may move); w and r end behind the inserted bytes. When the area cannot
 * grow, the rest is dropped and the last two bytes written become CR LF
 * (as many as were written) so the text still ends a line. buf is
 * cleared. 0, or -1 when bytes were dropped.
 */
int NatBuf_Splice(uint8 **area, size_t *areaLen, size_t *w, size_t *r,
                  NatBuf *buf);

/*
 * Control listeners and connections.
 */
#define NAT_CTL_PATH_FORMAT  "/var/run/ostrel.%u"   /* with the daemon's pid */
#define NAT_CTL_BACKLOG      10
#define NAT_CTL_READ_BURST   65536  /* bytes read per callback at most */
#define NAT_CTL_READ_BLOCK   4096   /* bytes one read() asks for */
/* A command line longer than this gets the 500 reply; the rest of it is
 * dropped up to its end. */
#define NAT_CTL_MAX_LINE     4096
/* Connections held at once; a further one is accepted and closed. */
#define NAT_CTL_MAX_CONNS    32
#define NAT_CTL_PEER_MAX     119    /* characters of a 211 line's peer */
#define NAT_CTL_LINE_SIZE    1024   /* one report line */

typedef struct NatCtlListener {
   NatPollObject poll;
   char *path;                  /* the UNIX socket's file; NULL for TCP */
} NatCtlListener;

typedef struct NatCtlConnection {
   NatPollObject poll;
   struct NatCtlConnection *next;   /* toward older connections */
   struct NatCtlConnection *prev;
   void *owner;                     /* the connection while listed */
   NatBuf line;                     /* the command line being read */
   NatBuf input;                    /* read, not yet taken: waits while a
                                     * reply is going out */
   NatBuf reply;                    /* one reply */
   size_t writePos;                 /* bytes of the reply already sent */
   Bool quit;                       /* close once the reply is out */
   Bool discarding;                 /* dropping an over-long line's rest */
} NatCtlConnection;

/* The connections, newest first, and their number. */
extern NatCtlConnection *natCtlConnections;
extern int natCtlConnectionCount;

/* The start-up hook: the UNIX listener, then the TCP one. */
void NatCtl_Open(void);
/* The UNIX listener on NAT_CTL_PATH_FORMAT with the pid. Silently none on
 * failure. */
void NatCtl_OpenUnixSocket(void);
/* The UNIX listener on path (any file there is removed first; the socket
 * file is made owner-only). The listener, or NULL on failure. */
NatCtlListener *NatCtl_OpenUnixSocketAt(const char *path);
/* The TCP listener when [host] configport is 1 to 65535: bound to the
 * external address, or to 127.0.0.1 when none is set (the port has no
 * authentication). The listener, or NULL (none configured or failure). */
NatCtlListener *NatCtl_OpenTCPPort(void);
/* Poll callbacks and destructors. */
void NatCtl_Accept(NatPollObject *obj, struct pollfd *pfd);
void NatCtl_Read(NatPollObject *obj, struct pollfd *pfd);
void NatCtl_FreeListener(NatPollObject *obj);
void NatCtl_FreeConnection(NatPollObject *obj);
/* Sends what is left of the reply (pfd: the poll entry, or NULL outside a
 * POLLOUT event). 0, or -1 on a write error. */
int NatCtl_Flush(NatCtlConnection *conn, struct pollfd *pfd);
/* Appends the reply of conn's line (terminated) to its reply buffer. */
void NatCtl_ExecCommand(NatCtlConnection *conn);
/* The peer of a control connection's socket as the 211 line shows it, at
 * most NAT_CTL_PEER_MAX characters; text must hold NAT_CTL_PEER_MAX + 1. */
void NatCtl_PeerText(int fd, char *text);
/*
 * The status report. Each dump appends its block to reply; a reply whose
 * failed flag is set afterwards did not fit in memory.
 */
void NatCtl_DumpStatus(NatBuf *reply);        /* all blocks, then 200 OK */
void NatCtl_DumpConnections(NatBuf *reply);   /* 210 */
void NatARP_DumpTable(NatBuf *reply);         /* 220 */
void NatUDP_DumpTable(NatBuf *reply);         /* 230 */
void NatICMP_DumpTable(NatBuf *reply);        /* 240 */
void NatTCP_DumpTable(NatBuf *reply);         /* 250 */
void NatTCPAccept_DumpTable(NatBuf *reply);   /* 260 */

/*
 * One 261 line for a TCP forwarding listener: its socket, the allowed
 * source (0 = any; network order), the guest endpoint (network order) and
 * the connections left (0 or less: persistent). The local port is read
 * from the socket.
 */
void NatCtl_DumpAcceptLine(NatBuf *reply, int fd, uint32 allowedAddr,
                           uint16 allowedPort, uint32 guestAddr,
                           uint16 guestPort, int connsLeft);
/* Set by the module that owns the TCP forwarding listeners: appends one
 * NatCtl_DumpAcceptLine per listener, newest first, and returns how many.
 * NULL while there are none to list. */
extern int (*natCtlDumpAcceptListeners)(NatBuf *reply);

#endif
