/* asyncsocket.h --
 *    Callback-driven IPv4 sockets on the poll interface: connect (or wrap
 *    a descriptor or SSL socket), ask for exactly n bytes, queue buffers
 *    to send, and be called back from the main loop when the bytes have
 *    arrived or gone out, or when the socket fails. Blocking calls serve
 *    callers that must wait. Main thread only.
 */
#ifndef ASYNCSOCKET_H
#define ASYNCSOCKET_H

#include "pollGtk.h"
#include "ssl.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define ASOCKERR_SUCCESS  0
#define ASOCKERR_GENERIC  (-1)   /* AsyncSocket_GetError tells which */
#define ASOCKERR_TIMEOUT  (-2)
#define ASOCKERR_CLOSED   (-3)   /* closed (flush: not connected) */

/* Last-error values besides errno values. */
#define ASOCK_LASTERR_NOTCONNECTED 107
#define ASOCK_LASTERR_NOMEM        12
#define ASOCK_LASTERR_INVAL        22
#define ASOCK_LASTERR_NOERROR      88   /* the socket had no error to tell */
#define ASOCK_LASTERR_POLL         (-1) /* a poll registration failed */

typedef enum AsyncSocketState {
   ASYNCSOCKET_STATE_LISTENING = 0,
   ASYNCSOCKET_STATE_CONNECTING = 1,
   ASYNCSOCKET_STATE_CONNECTED = 2,
   ASYNCSOCKET_STATE_CLOSED = 3,
} AsyncSocketState;

typedef struct AsyncSocket AsyncSocket;

/* On connect; for a listening socket, with each accepted new socket. */
typedef void (*AsyncSocketConnectFn)(AsyncSocket *asock, void *clientData);
/* A stream receive is complete: len bytes in buf. */
typedef void (*AsyncSocketRecvFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
/* One datagram of len bytes from the sender address. */
typedef void (*AsyncSocketRecvUDPFn)(void *buf, int len, AsyncSocket *asock,
                                     void *clientData, void *addr,
                                     int addrLen);
/* A queued buffer has gone out (len: its length), or the socket closed
 * with it queued (len: the bytes of it written). The buffer goes back to
 * its owner. */
typedef void (*AsyncSocketSendFn)(void *buf, int len, AsyncSocket *asock,
                                  void *clientData);
/* An asynchronous failure: error is the failing pass's result (-1, with
 * AsyncSocket_GetError telling which, or -3 when the connection closed). */
typedef void (*AsyncSocketErrorFn)(int error, AsyncSocket *asock,
                                   void *clientData);

/* What every poll registration of a socket carries; NULL gives the class
 * set POLL_CS_MAIN and no flags. */
typedef struct AsyncSocketPollParams {
   PollClassSet classSet;
   PollFlags flags;
   uint32 reserved;          /* kept, never read */
} AsyncSocketPollParams;

/*
 * Creating. Each returns a new socket holding one reference (dropped by
 * AsyncSocket_Close), or NULL with *error (optional) set to an errno
 * value or one of the values above.
 */
/* A connected socket over sslSock, whose descriptor becomes non-blocking. */
AsyncSocket *AsyncSocket_AttachToSSLSock(SSLSock sslSock,
                                         const AsyncSocketPollParams *params,
                                         int *error);
/* A connected socket over fd (closed by AsyncSocket_Close). */
AsyncSocket *AsyncSocket_AttachToFd(int fd, const AsyncSocketPollParams *params,
                                    int *error);
/* Resolves hostname (IPv4) and connects to port; connectFn runs on the
 * main loop once connected. A name that does not resolve gives a non-zero
 * error (EHOSTUNREACH when the resolver left none). */
AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned port,
                                 AsyncSocketConnectFn connectFn,
                                 void *clientData,
                                 const AsyncSocketPollParams *params,
                                 int *error);
/* As AsyncSocket_Connect to an address in host byte order. */
AsyncSocket *AsyncSocket_ConnectIP(uint32 ip, unsigned port,
                                   AsyncSocketConnectFn connectFn,
                                   void *clientData,
                                   const AsyncSocketPollParams *params,
                                   int *error);
/* Listens on port on every address (backlog 5); connectFn gets each new
 * connected socket with this clientData. */
AsyncSocket *AsyncSocket_Listen(unsigned port, AsyncSocketConnectFn connectFn,
                                void *clientData,
                                const AsyncSocketPollParams *params,
                                int *error);
/* A connected datagram socket bound to port on every address, broadcasts
 * allowed. */
AsyncSocket *AsyncSocket_BindUDP(unsigned port, void *clientData,
                                 const AsyncSocketPollParams *params,
                                 int *error);

/*
 * Using.
 */
/* Asks for exactly len bytes into buf (a datagram socket: one datagram of
 * at most len bytes each time, until replaced); recvFn is an
 * AsyncSocketRecvFn, or an AsyncSocketRecvUDPFn for a datagram socket. A
 * new call replaces a receive still pending. 0, or -1 (not connected, or
 * the watch could not be registered). A NULL socket, buffer or function,
 * or len below 1, is a programming error. */
int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, void *recvFn,
                     void *clientData);
/* Queues len bytes of buf, which stays the caller's until sendFn (may be
 * NULL) runs. 0, or -1 (not connected, no memory, registration failed).
 * Invalid arguments as for AsyncSocket_Recv. */
int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len,
                     AsyncSocketSendFn sendFn, void *clientData);
/* Sets the function for asynchronous failures; without one a failing
 * socket is closed. 0. */
int AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                           void *errorData);
/* Closes: removes its registrations, hands every queued buffer back to its
 * send function, closes the descriptor and drops the creation reference.
 * 0; -1 for NULL; -3 when already closed. */
int AsyncSocket_Close(AsyncSocket *asock);

/* The state, or -1 for NULL. */
int AsyncSocket_GetState(AsyncSocket *asock);
/* The socket's number (the first socket of the process is 1), -1 for
 * NULL. */
int AsyncSocket_GetID(AsyncSocket *asock);
/* The last error (22 for NULL). */
int AsyncSocket_GetError(AsyncSocket *asock);
/* TCP_NODELAY on or off. 0 or -1. */
int AsyncSocket_SetNoDelay(AsyncSocket *asock, Bool noDelay);
void AsyncSocket_AddRef(AsyncSocket *asock);
/* Drops a reference; the last one frees the record. */
void AsyncSocket_Release(AsyncSocket *asock);

/*
 * Blocking calls; time-outs in milliseconds, negative for none.
 */
/* Reads exactly len bytes into buf; *received counts what arrived. 0, -1,
 * -2 (time-out) or -3 (the peer closed). */
int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len,
                             int *received, int timeoutMs);
/* Waits for a connecting socket to connect (running the connect check and
 * its function) or for a listening socket to accept one. 0, -1 or -2. */
int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMs);
/* Writes the send queue out. 0; -2 when the time ran out first; -3 when
 * not connected; -1 on failure. A NULL socket is a programming error. */
int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMs);
/* Waits once for reading or writing and runs one receive or send pass. */
int AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
