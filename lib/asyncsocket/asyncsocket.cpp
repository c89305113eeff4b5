/* asyncsocket.cpp --
 *    Callback-driven IPv4 sockets on the poll interface: connecting,
 *    listening and accepting, exact-length receives, the send queue, the
 *    blocking helpers, and closing with the queue handed back.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "asyncsocketInt.h"
#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

#define ASOCK_TYPE_STREAM   1
#define ASOCK_TYPE_DATAGRAM 2

/* Registration flags, before the socket's own poll flags are added. */
#define ASOCK_WATCH_READ  (POLL_FLAG_PERIODIC | POLL_FLAG_READ | POLL_FLAG_SOCKET)
#define ASOCK_WATCH_WRITE (POLL_FLAG_WRITE | POLL_FLAG_SOCKET)
#define ASOCK_TIMER       0

typedef struct AsyncSocketSendEntry {
   struct AsyncSocketSendEntry *next;
   void *buf;
   int len;
   AsyncSocketSendFn sendFn;
   void *clientData;
} AsyncSocketSendEntry;

struct AsyncSocket {
   int32 id;
   int32 state;
   int fd;
   SSLSock sslSock;
   int32 type;
   int32 lastError;
   int32 refs;
   AsyncSocketErrorFn errorFn;
   void *errorData;
   AsyncSocketConnectFn connectFn;
   AsyncSocketRecvFn recvFn;
   AsyncSocketRecvUDPFn recvUDPFn;
   void *clientData;
   PollClassSet classSet;
   PollFlags pollFlags;
   uint32 pollReserved;

   uint8 *recvBuf;
   int recvPos;
   int recvLen;
   Bool recvWatch;
   Bool recvTimer;          /* a pass for bytes the SSL layer holds */

   AsyncSocketSendEntry *sendHead;
   AsyncSocketSendEntry *sendTail;
   int sendPos;
   Bool sendScheduled;
   Bool sendWaitsForRoom;   /* the scheduled pass is the write watch */
   Bool inRecvPass;
};

namespace {

int asockNextId;


void
SetError(int *error, int value)
{
   if (error != NULL) {
      *error = value;
   }
}


/* One message about one socket, after the "SOCKET %d " prefix. */
void
SockMessage(Bool warn, const AsyncSocket *a, const char *fmt, ...)
   PRINTF_DECL(3, 4);

void
SockMessage(Bool warn, const AsyncSocket *a, const char *fmt, ...)
{
   char text[1024];
   va_list args;

   va_start(args, fmt);
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   if (warn) {
      Warning("SOCKET %d %s", a->id, text);
   } else {
      Log("SOCKET %d %s", a->id, text);
   }
}

#define SOCK_WARN(a, ...) SockMessage(TRUE, a, __VA_ARGS__)
#define SOCK_LOG(a, ...) SockMessage(FALSE, a, __VA_ARGS__)


int
Register(AsyncSocket *a, PollerFunction fn, PollFlags flags,
         PollEventType type, int32 info)
{
   return Poll_AddCallback(a->classSet, a->pollFlags | flags, fn, a, type,
                           info);
}


Bool
Unregister(AsyncSocket *a, PollerFunction fn, PollFlags flags)
{
   return Poll_RemoveCallback(a->classSet, a->pollFlags | flags, fn, a);
}


int64
NowMs(void)
{
   return (int64)(Hostinfo_GetMonotonicTimeUS() / 1000);
}


/* The time left before deadline for a wait: -1 (none) for a negative
 * time-out, else at least 0. */
int
TimeLeft(int timeoutMs, int64 deadline)
{
   int64 left;

   if (timeoutMs < 0) {
      return -1;
   }
   left = deadline - NowMs();
   if (left < 0) {
      return 0;
   }
   return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}


/* Frees a socket that never got going: no messages, nothing registered. */
void
Destroy(AsyncSocket *a)
{
   Bool sslCloses = SSLSock_OwnsFd(a->sslSock);

   SSLSock_Shutdown(a->sslSock);
   if (!sslCloses) {
      close(a->fd);
   }
   free(a);
}


/*
 * HandleError --
 *    An asynchronous failure: the error function gets the pass's result;
 *    without one the socket is closed.
 */
void
HandleError(AsyncSocket *a, int result)
{
   if (a->errorFn != NULL) {
      a->errorFn(result, a, a->errorData);
   } else {
      AsyncSocket_Close(a);
   }
}


/*
 * AsyncSocketPoll --
 *    Waits for the descriptor to become readable (bytes the SSL layer
 *    holds count at once) or writable. 0 when it did, -2 on time-out, -1
 *    with the last error set otherwise.
 */
int
AsyncSocketPoll(AsyncSocket *a, Bool read, int timeoutMs)
{
   struct pollfd p;
   int ret;

   if (read && SSLSock_Pending(a->sslSock) > 0) {
      return 0;
   }
   p.fd = a->fd;
   p.events = read ? POLLIN : POLLOUT;
   for (;;) {
      p.revents = 0;
      ret = poll(&p, 1, timeoutMs);
      if (ret > 0) {
         break;
      }
      if (ret == 0) {
         return ASOCKERR_TIMEOUT;
      }
      if (errno == EINTR) {
         a->lastError = 0;
         continue;
      }
      a->lastError = errno;
      return ASOCKERR_GENERIC;
   }

   if (p.revents & (POLLERR | POLLNVAL)) {
      int soError = 0;
      socklen_t len = sizeof soError;

      SOCK_WARN(a, "AsyncSocketPoll on fd %d failed\n", a->fd);
      if (getsockopt(a->fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
         int e = errno;
         SOCK_WARN(a, "getsockopt failed, error %d: %s\n", e, Err_ErrnoText(e));
         a->lastError = e;
      } else if (soError == 0) {
         SOCK_WARN(a, "getsockopt error lookup: no errors!\n");
         a->lastError = ASOCK_LASTERR_NOERROR;
      } else {
         SOCK_WARN(a, "getsockopt error lookup returned %d: %s\n", soError,
                   Err_ErrnoText(soError));
         a->lastError = soError;
      }
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}


/*
 * ConnectCheck --
 *    The outcome of a connect in progress, from SO_ERROR. On success the
 *    socket is connected and its connect function runs.
 */
int
ConnectCheck(AsyncSocket *a)
{
   int soError = 0;
   socklen_t len = sizeof soError;

   if (getsockopt(a->fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
      Warning("SOCKET getsockopt for connect on fd %d failed!\n", a->fd);
      a->lastError = ASOCK_LASTERR_NOERROR;
      return ASOCKERR_GENERIC;
   }
   if (soError != 0) {
      Warning("SOCKET SO_ERROR for connect on fd %d:\n\t%s\n", a->fd,
              Err_ErrnoText(soError));
      a->lastError = soError;
      return ASOCKERR_GENERIC;
   }
   a->state = ASYNCSOCKET_STATE_CONNECTED;
   a->connectFn(a, a->clientData);
   return ASOCKERR_SUCCESS;
}


/* The connect watch or the connect-at-once timer. */
void
ConnectCallback(void *data)
{
   AsyncSocket *a = (AsyncSocket *)data;

   AsyncSocket_AddRef(a);
   if (ConnectCheck(a) != ASOCKERR_SUCCESS) {
      HandleError(a, ASOCKERR_GENERIC);
   }
   AsyncSocket_Release(a);
}


/*
 * AcceptOne --
 *    Accepts one connection and hands the new connected socket to the
 *    connect function. 0 when it did; 1 when there was nothing to accept
 *    (or the new socket could not be set up); -1 when accept failed.
 */
int
AcceptOne(AsyncSocket *a)
{
   AsyncSocketPollParams params = {a->classSet, a->pollFlags, a->pollReserved};
   AsyncSocket *client;
   int fd;

   fd = accept(a->fd, NULL, NULL);
   if (fd < 0) {
      int e = errno;

      if (e == EAGAIN || e == EWOULDBLOCK) {
         SOCK_WARN(a, "spurious accept notification\n");
         return 1;
      }
      if (e == ECONNABORTED) {
         SOCK_LOG(a, "accept: new connection was aborted\n");
         return 1;
      }
      SOCK_WARN(a, "accept failed on fd %d, error %d: %s\n", a->fd, e,
                Err_ErrnoText(e));
      a->lastError = e;
      return -1;
   }

   client = AsyncSocket_AttachToFd(fd, &params, NULL);
   if (client == NULL) {
      close(fd);
      return 1;
   }
   client->state = ASYNCSOCKET_STATE_CONNECTED;
   a->connectFn(client, a->clientData);
   return 0;
}


void
AcceptCallback(void *data)
{
   AsyncSocket *a = (AsyncSocket *)data;

   AsyncSocket_AddRef(a);
   if (AcceptOne(a) < 0) {
      HandleError(a, ASOCKERR_GENERIC);
   }
   AsyncSocket_Release(a);
}


/*
 * FillRecvBuffer --
 *    One receive pass of a stream socket: read what the pending receive
 *    still wants; once it is complete, hand the buffer to the receive
 *    function. A failure is an asynchronous failure. The pass holds a
 *    reference, so a receive function may close the socket.
 */
int
FillRecvBuffer(AsyncSocket *a)
{
   int result = ASOCKERR_SUCCESS;
   int want;

   if (a->recvBuf == NULL) {
      return ASOCKERR_SUCCESS;
   }
   AsyncSocket_AddRef(a);
   a->inRecvPass = TRUE;

   want = a->recvLen - a->recvPos;
   for (;;) {
      ssize_t n = SSLSock_Read(a->sslSock, a->recvBuf + a->recvPos,
                               (size_t)want);
      if (n == 0) {
         SOCK_LOG(a, "client closed connection\n");
         result = ASOCKERR_CLOSED;
         break;
      }
      if (n < 0) {
         int e = errno;

         if (e != EAGAIN && e != EWOULDBLOCK) {
            SOCK_WARN(a, "recv error %d: %s\n", e, Err_ErrnoText(e));
            a->lastError = e;
            result = ASOCKERR_GENERIC;
         }
         break;
      }

      a->recvPos += (int)n;
      if (a->recvPos == a->recvLen) {
         void *buf = a->recvBuf;
         int len = a->recvLen;

         a->recvBuf = NULL;
         a->recvPos = 0;
         a->recvLen = 0;
         a->recvFn(buf, len, a, a->clientData);
         if (a->state == ASYNCSOCKET_STATE_CLOSED) {
            SOCK_LOG(a, "client closed connection in recv callback\n");
            result = ASOCKERR_CLOSED;
            break;
         }
      }

      /* Only bytes the SSL layer already holds are read in the same pass. */
      int pending = SSLSock_Pending(a->sslSock);
      if (pending <= 0 || a->recvBuf == NULL) {
         break;
      }
      want = a->recvLen - a->recvPos;
      if (pending < want) {
         want = pending;
      }
   }

   a->inRecvPass = FALSE;
   if (result != ASOCKERR_SUCCESS) {
      HandleError(a, result);
   }
   AsyncSocket_Release(a);
   return result;
}


/*
 * RecvDatagram --
 *    One datagram into the receive buffer, handed to the datagram receive
 *    function; the buffer stays in place for the next one.
 */
int
RecvDatagram(AsyncSocket *a)
{
   struct sockaddr_in from;
   socklen_t fromLen = sizeof from;
   int result = ASOCKERR_SUCCESS;
   ssize_t n;

   if (a->recvBuf == NULL) {
      return ASOCKERR_SUCCESS;
   }
   AsyncSocket_AddRef(a);
   n = recvfrom(a->fd, a->recvBuf, (size_t)a->recvLen, 0,
                (struct sockaddr *)&from, &fromLen);
   if (n < 0) {
      int e = errno;

      if (e != EAGAIN && e != EWOULDBLOCK) {
         a->lastError = e;
         result = ASOCKERR_GENERIC;
         HandleError(a, result);
      }
   } else {
      a->recvUDPFn(a->recvBuf, (int)n, a, a->clientData, &from, (int)fromLen);
   }
   AsyncSocket_Release(a);
   return result;
}


/*
 * RecvCallback --
 *    The receive watch. A stream socket with no receive asked for after
 *    the pass stops watching until the next AsyncSocket_Recv: a readable
 *    descriptor nobody reads would fire the watch without end.
 */
void
RecvCallback(void *data)
{
   AsyncSocket *a = (AsyncSocket *)data;

   AsyncSocket_AddRef(a);
   if (a->type == ASOCK_TYPE_DATAGRAM) {
      RecvDatagram(a);
   } else {
      FillRecvBuffer(a);
      if (a->state == ASYNCSOCKET_STATE_CONNECTED && a->recvBuf == NULL &&
          a->recvWatch) {
         Unregister(a, RecvCallback, ASOCK_WATCH_READ);
         a->recvWatch = FALSE;
      }
   }
   AsyncSocket_Release(a);
}


/* The receive pass for bytes the SSL layer holds. */
void
RecvTimerCallback(void *data)
{
   AsyncSocket *a = (AsyncSocket *)data;

   a->recvTimer = FALSE;
   FillRecvBuffer(a);
}


void SendCallback(void *data);

/*
 * WriteBuffers --
 *    One send pass: write the queue from its head until it is empty or the
 *    descriptor would block. Each entry that went out completely is
 *    unlinked before its send function runs. From the poll interface a
 *    failure is asynchronous, and a queue left over waits for room.
 */
int
WriteBuffers(AsyncSocket *a, Bool fromPoll)
{
   int result = ASOCKERR_SUCCESS;

   AsyncSocket_AddRef(a);
   if (fromPoll) {
      a->sendScheduled = FALSE;
      a->sendWaitsForRoom = FALSE;
   }

   if (a->sendHead != NULL && a->state != ASYNCSOCKET_STATE_CONNECTED) {
      SOCK_WARN(a, "write buffers on a disconnected socket (%d)!\n", a->state);
      result = ASOCKERR_GENERIC;
   }
   while (result == ASOCKERR_SUCCESS && a->sendHead != NULL &&
          a->state == ASYNCSOCKET_STATE_CONNECTED) {
      AsyncSocketSendEntry *e = a->sendHead;
      ssize_t n = SSLSock_Write(a->sslSock, (uint8 *)e->buf + a->sendPos,
                                (size_t)(e->len - a->sendPos));
      if (n == 0) {
         SOCK_LOG(a, "client closed connection\n");
         result = ASOCKERR_CLOSED;
         break;
      }
      if (n < 0) {
         int err = errno;

         if (err != EAGAIN && err != EWOULDBLOCK) {
            SOCK_WARN(a, "send error %d: %s\n", err, Err_ErrnoText(err));
            a->lastError = err;
            result = ASOCKERR_GENERIC;
         }
         break;
      }

      a->sendPos += (int)n;
      if (a->sendPos == e->len) {
         a->sendHead = e->next;
         if (a->sendHead == NULL) {
            a->sendTail = NULL;
         }
         a->sendPos = 0;
         if (e->sendFn != NULL) {
            AsyncSocketSendEntry done = *e;
            free(e);
            done.sendFn(done.buf, done.len, a, done.clientData);
         } else {
            free(e);
         }
      }
   }

   if (fromPoll) {
      if (result != ASOCKERR_SUCCESS) {
         HandleError(a, result);
      } else if (a->sendHead != NULL && !a->sendScheduled &&
                 a->state == ASYNCSOCKET_STATE_CONNECTED) {
         if (Register(a, SendCallback, ASOCK_WATCH_WRITE, POLL_DEVICE,
                      a->fd) != 0) {
            NOT_IMPLEMENTED();
         }
         a->sendScheduled = TRUE;
         a->sendWaitsForRoom = TRUE;
      }
   }
   AsyncSocket_Release(a);
   return result;
}


/* The first send pass (timer) and the wait for room (write watch). */
void
SendCallback(void *data)
{
   WriteBuffers((AsyncSocket *)data, TRUE);
}


/* One receive pass of the socket's kind. */
int
RecvPass(AsyncSocket *a)
{
   return a->type == ASOCK_TYPE_DATAGRAM ? RecvDatagram(a) : FillRecvBuffer(a);
}

} // namespace


/*
 * Creating.
 */

AsyncSocket *
AsyncSocket_AttachToSSLSock(SSLSock sslSock, const AsyncSocketPollParams *params,
                            int *error)
{
   int fd = SSLSock_GetFd(sslSock);
   int flags = fcntl(fd, F_GETFL);
   AsyncSocket *a;

   if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      int e = errno;
      Warning("SOCKET failed to make fd %d non-blocking!: %d, %s\n", fd, e,
              Err_ErrnoText(e));
      SetError(error, e);
      return NULL;
   }

   a = (AsyncSocket *)calloc(1, sizeof *a);
   if (a == NULL) {
      Warning("SOCKET failed to allocate memory for AsyncSocket object\n");
      SetError(error, ASOCK_LASTERR_NOMEM);
      return NULL;
   }
   a->id = ++asockNextId;
   a->state = ASYNCSOCKET_STATE_CONNECTED;
   a->fd = fd;
   a->sslSock = sslSock;
   a->type = ASOCK_TYPE_STREAM;
   a->refs = 1;
   if (params != NULL) {
      a->classSet = params->classSet;
      a->pollFlags = params->flags;
      a->pollReserved = params->reserved;
   } else {
      a->classSet = POLL_CS_MAIN;
      a->pollFlags = 0;
   }
   return a;
}


AsyncSocket *
AsyncSocket_AttachToFd(int fd, const AsyncSocketPollParams *params, int *error)
{
   SSLSock sslSock = SSLSock_New(fd, FALSE);
   AsyncSocket *a;

   if (sslSock == NULL) {
      SetError(error, ASOCK_LASTERR_NOMEM);
      return NULL;
   }
   a = AsyncSocket_AttachToSSLSock(sslSock, params, error);
   if (a == NULL) {
      SSLSock_Shutdown(sslSock);
   }
   return a;
}


AsyncSocket *
AsyncSocket_Connect(const char *hostname, unsigned port,
                    AsyncSocketConnectFn connectFn, void *clientData,
                    const AsyncSocketPollParams *params, int *error)
{
   struct addrinfo hints;
   struct addrinfo *answers = NULL;
   char portText[16];
   uint32 ip = 0;
   Bool found = FALSE;
   int ret;

   Log("SOCKET creating new socket, connecting to %s:%d\n",
       hostname != NULL ? hostname : "(NULL)", (int)port);
   if (connectFn == NULL || hostname == NULL) {
      Warning("SOCKET invalid arguments to connect!\n");
      SetError(error, ASOCK_LASTERR_INVAL);
      return NULL;
   }

   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_INET;
   hints.ai_socktype = SOCK_STREAM;
   Str_Sprintf(portText, sizeof portText, "%d", (int)port);
   errno = 0;
   ret = getaddrinfo(hostname, portText, &hints, &answers);
   if (ret == 0) {
      for (struct addrinfo *ai = answers; ai != NULL; ai = ai->ai_next) {
         if (ai->ai_family == AF_INET) {
            ip = ntohl(((struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr);
            found = TRUE;
            break;
         }
      }
      freeaddrinfo(answers);
   }
   if (!found) {
      /* Only a system failure of the resolver leaves a meaningful errno;
       * a name that does not resolve still needs a non-zero error. */
      int e = ret == EAI_SYSTEM ? errno : 0;

      Log("SOCKET getaddrinfo failed for host %s: %s\n", hostname,
          gai_strerror(ret != 0 ? ret : EAI_NONAME));
      SetError(error, e != 0 ? e : EHOSTUNREACH);
      return NULL;
   }
   return AsyncSocket_ConnectIP(ip, port, connectFn, clientData, params, error);
}


AsyncSocket *
AsyncSocket_ConnectIP(uint32 ip, unsigned port, AsyncSocketConnectFn connectFn,
                      void *clientData, const AsyncSocketPollParams *params,
                      int *error)
{
   struct sockaddr_in addr;
   AsyncSocket *a;
   int fd;
   int ret;

   Log("SOCKET creating new socket, connecting to %d:%d\n", (int)ip, (int)port);
   if (connectFn == NULL) {
      Warning("SOCKET invalid arguments to connect!\n");
      SetError(error, ASOCK_LASTERR_INVAL);
      return NULL;
   }

   fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      int e = errno;
      Warning("SOCKET failed to create socket, error %d: %s\n", e,
              Err_ErrnoText(e));
      SetError(error, e);
      return NULL;
   }
   a = AsyncSocket_AttachToFd(fd, params, error);
   if (a == NULL) {
      close(fd);
      return NULL;
   }
   a->connectFn = connectFn;
   a->clientData = clientData;
   a->state = ASYNCSOCKET_STATE_CONNECTING;

   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_port = htons((uint16)port);
   addr.sin_addr.s_addr = htonl(ip);
   if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
      ret = Register(a, ConnectCallback, ASOCK_TIMER, POLL_REALTIME, 0);
   } else if (errno == EINPROGRESS) {
      ret = Register(a, ConnectCallback, ASOCK_WATCH_WRITE, POLL_DEVICE, fd);
   } else {
      int e = errno;
      Warning("SOCKET connect failed, error %d: %s\n", e, Err_ErrnoText(e));
      SetError(error, e);
      Destroy(a);
      return NULL;
   }
   if (ret != 0) {
      SOCK_WARN(a, "failed to register callback in connect!\n");
      SetError(error, ASOCK_LASTERR_POLL);
      Destroy(a);
      return NULL;
   }
   return a;
}


/*
 * ListenOrBind --
 *    A socket bound to port on every address: a listening stream socket
 *    (with connectFn) or a connected datagram socket.
 */
static AsyncSocket *
ListenOrBind(Bool datagram, unsigned port, AsyncSocketConnectFn connectFn,
             void *clientData, const AsyncSocketPollParams *params, int *error)
{
   struct sockaddr_in addr;
   AsyncSocket *a;
   int fd;

   fd = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
   if (fd < 0) {
      int e = errno;
      Warning("SOCKET could not create new socket, error %d: %s\n", e,
              Err_ErrnoText(e));
      SetError(error, e);
      return NULL;
   }
   if (datagram) {
      int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
         int e = errno;
         Warning("SOCKET could not set SO_BROADCAST, error %d: %s\n", e,
                 Err_ErrnoText(e));
      }
   }

   Log("SOCKET creating new listening socket on port %d\n", (int)port);
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_port = htons((uint16)port);
   addr.sin_addr.s_addr = htonl(INADDR_ANY);
   if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       (!datagram && listen(fd, 5) != 0)) {
      int e = errno;
      Warning("could not bind socket, error %d: %s\n", e, Err_ErrnoText(e));
      SetError(error, e);
      close(fd);
      return NULL;
   }

   a = AsyncSocket_AttachToFd(fd, params, error);
   if (a == NULL) {
      close(fd);
      return NULL;
   }
   a->clientData = clientData;
   if (datagram) {
      a->type = ASOCK_TYPE_DATAGRAM;
      a->state = ASYNCSOCKET_STATE_CONNECTED;
      return a;
   }
   a->connectFn = connectFn;
   a->state = ASYNCSOCKET_STATE_LISTENING;
   if (Register(a, AcceptCallback, ASOCK_WATCH_READ, POLL_DEVICE, fd) != 0) {
      SOCK_WARN(a, "could not register accept callback!\n");
      SetError(error, ASOCK_LASTERR_POLL);
      Destroy(a);
      return NULL;
   }
   return a;
}


AsyncSocket *
AsyncSocket_Listen(unsigned port, AsyncSocketConnectFn connectFn,
                   void *clientData, const AsyncSocketPollParams *params,
                   int *error)
{
   if (connectFn == NULL) {
      Warning("SOCKET invalid arguments to listen!\n");
      SetError(error, ASOCK_LASTERR_INVAL);
      return NULL;
   }
   return ListenOrBind(FALSE, port, connectFn, clientData, params, error);
}


AsyncSocket *
AsyncSocket_BindUDP(unsigned port, void *clientData,
                    const AsyncSocketPollParams *params, int *error)
{
   return ListenOrBind(TRUE, port, NULL, clientData, params, error);
}


/*
 * Using.
 */

int
AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, void *recvFn,
                 void *clientData)
{
   if (asock == NULL || buf == NULL || recvFn == NULL || len < 1) {
      Warning("SOCKET Recv called with invalid arguments!\n");
      NOT_REACHED();
   }
   if (asock->state != ASYNCSOCKET_STATE_CONNECTED) {
      SOCK_WARN(asock, "recv called but state is not connected!\n");
      asock->lastError = ASOCK_LASTERR_NOTCONNECTED;
      return ASOCKERR_GENERIC;
   }
   if (!asock->recvWatch) {
      if (Register(asock, RecvCallback, ASOCK_WATCH_READ, POLL_DEVICE,
                   asock->fd) != 0) {
         SOCK_WARN(asock, "failed to install recv callback!\n");
         asock->lastError = ASOCK_LASTERR_POLL;
         return ASOCKERR_GENERIC;
      }
      asock->recvWatch = TRUE;
   }

   asock->recvBuf = (uint8 *)buf;
   asock->recvLen = len;
   asock->recvPos = 0;
   if (asock->type == ASOCK_TYPE_DATAGRAM) {
      asock->recvUDPFn = (AsyncSocketRecvUDPFn)recvFn;
   } else {
      asock->recvFn = (AsyncSocketRecvFn)recvFn;
   }
   asock->clientData = clientData;

   /* Bytes already inside the SSL layer make the descriptor quiet. */
   if (asock->type == ASOCK_TYPE_STREAM && !asock->recvTimer &&
       SSLSock_Pending(asock->sslSock) > 0) {
      Poll_CallbackTimer(RecvTimerCallback, asock, 0, FALSE);
      asock->recvTimer = TRUE;
   }
   return ASOCKERR_SUCCESS;
}


int
AsyncSocket_Send(AsyncSocket *asock, void *buf, int len,
                 AsyncSocketSendFn sendFn, void *clientData)
{
   AsyncSocketSendEntry *e;
   Bool wasEmpty;

   if (asock == NULL || buf == NULL || len < 1) {
      Warning("SOCKET Send called with invalid arguments!\n");
      NOT_REACHED();
   }
   if (asock->state != ASYNCSOCKET_STATE_CONNECTED) {
      SOCK_WARN(asock, "send called but state is not connected!\n");
      asock->lastError = ASOCK_LASTERR_NOTCONNECTED;
      return ASOCKERR_GENERIC;
   }
   e = (AsyncSocketSendEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      SOCK_WARN(asock, "failed to allocate memory for send!\n");
      asock->lastError = ASOCK_LASTERR_NOMEM;
      return ASOCKERR_GENERIC;
   }
   e->buf = buf;
   e->len = len;
   e->sendFn = sendFn;
   e->clientData = clientData;

   wasEmpty = asock->sendHead == NULL;
   if (wasEmpty && !asock->sendScheduled) {
      if (Register(asock, SendCallback, ASOCK_TIMER, POLL_REALTIME, 0) != 0) {
         free(e);
         asock->lastError = ASOCK_LASTERR_POLL;
         return ASOCKERR_GENERIC;
      }
      asock->sendScheduled = TRUE;
      asock->sendWaitsForRoom = FALSE;
   }
   if (asock->sendTail != NULL) {
      asock->sendTail->next = e;
   } else {
      asock->sendHead = e;
   }
   asock->sendTail = e;
   return ASOCKERR_SUCCESS;
}


int
AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn,
                       void *errorData)
{
   if (asock == NULL) {
      Warning("SOCKET SetErrorFn called with invalid arguments!\n");
      NOT_REACHED();
   }
   asock->errorFn = errorFn;
   asock->errorData = errorData;
   return ASOCKERR_SUCCESS;
}


int
AsyncSocket_Close(AsyncSocket *asock)
{
   int32 oldState;
   Bool sslCloses;

   if (asock == NULL) {
      return ASOCKERR_GENERIC;
   }
   if (asock->state == ASYNCSOCKET_STATE_CLOSED) {
      Warning("AsyncSocket_Close() called on already closed asock!\n");
      return ASOCKERR_CLOSED;
   }

   SOCK_LOG(asock, "closing socket\n");
   oldState = asock->state;
   asock->state = ASYNCSOCKET_STATE_CLOSED;

   switch (oldState) {
   case ASYNCSOCKET_STATE_CONNECTING:
      /* The watch, or the timer of a connect that was done at once: a
       * registration left behind would fire on a freed socket. */
      if (!Unregister(asock, ConnectCallback, ASOCK_WATCH_WRITE)) {
         Unregister(asock, ConnectCallback, ASOCK_TIMER);
      }
      break;
   case ASYNCSOCKET_STATE_LISTENING:
      Unregister(asock, AcceptCallback, ASOCK_WATCH_READ);
      break;
   case ASYNCSOCKET_STATE_CONNECTED: {
      AsyncSocketSendEntry *e;
      Bool first = TRUE;

      if (asock->recvWatch) {
         Unregister(asock, RecvCallback, ASOCK_WATCH_READ);
         asock->recvWatch = FALSE;
      }
      if (asock->recvTimer) {
         Poll_RemoveTimer(RecvTimerCallback, asock, FALSE);
         asock->recvTimer = FALSE;
      }
      if (asock->sendScheduled) {
         if (!Unregister(asock, SendCallback, ASOCK_WATCH_WRITE)) {
            Unregister(asock, SendCallback, ASOCK_TIMER);
         }
         asock->sendScheduled = FALSE;
         asock->sendWaitsForRoom = FALSE;
      }

      e = asock->sendHead;
      asock->sendHead = NULL;
      asock->sendTail = NULL;
      while (e != NULL) {
         AsyncSocketSendEntry *next = e->next;
         int written = first ? asock->sendPos : 0;

         first = FALSE;
         if (e->sendFn != NULL) {
            e->sendFn(e->buf, written, asock, e->clientData);
         }
         free(e);
         e = next;
      }
      asock->sendPos = 0;
      break;
   }
   default:
      break;
   }

   sslCloses = SSLSock_OwnsFd(asock->sslSock);
   SSLSock_Shutdown(asock->sslSock);
   asock->sslSock = NULL;
   if (!sslCloses) {
      close(asock->fd);
   }
   asock->fd = -1;
   AsyncSocket_Release(asock);
   return ASOCKERR_SUCCESS;
}


int
AsyncSocket_GetState(AsyncSocket *asock)
{
   return asock == NULL ? -1 : asock->state;
}


int
AsyncSocket_GetID(AsyncSocket *asock)
{
   return asock == NULL ? -1 : asock->id;
}


int
AsyncSocket_GetError(AsyncSocket *asock)
{
   if (asock == NULL) {
      Warning("SOCKET last error requested for invalid socket!\n");
      return ASOCK_LASTERR_INVAL;
   }
   return asock->lastError;
}


int
AsyncSocket_SetNoDelay(AsyncSocket *asock, Bool noDelay)
{
   int on = noDelay ? 1 : 0;

   if (asock == NULL ||
       setsockopt(asock->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}


void
AsyncSocket_AddRef(AsyncSocket *asock)
{
   asock->refs++;
}


void
AsyncSocket_Release(AsyncSocket *asock)
{
   if (--asock->refs == 0) {
      SOCK_LOG(asock, "Final release; freeing asock struct\n");
      free(asock);
   }
}


/*
 * Blocking calls.
 */

int
AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                         int timeoutMs)
{
   int64 deadline = NowMs() + timeoutMs;
   int got = 0;
   int ret;

   if (asock == NULL || buf == NULL || len < 1) {
      Warning("SOCKET Recv called with invalid arguments!\n");
      NOT_REACHED();
   }
   if (received != NULL) {
      *received = 0;
   }
   if (asock->state != ASYNCSOCKET_STATE_CONNECTED) {
      asock->lastError = ASOCK_LASTERR_NOTCONNECTED;
      SOCK_WARN(asock, "recv called but state is not connected!\n");
      return ASOCKERR_GENERIC;
   }

   for (;;) {
      ssize_t n;

      ret = AsyncSocketPoll(asock, TRUE, TimeLeft(timeoutMs, deadline));
      if (ret != ASOCKERR_SUCCESS) {
         return ret;
      }
      n = SSLSock_Read(asock->sslSock, (uint8 *)buf + got, (size_t)(len - got));
      if (n == 0) {
         SOCK_LOG(asock, "client closed connection\n");
         return ASOCKERR_CLOSED;
      }
      if (n < 0) {
         int e = errno;

         if (e != EAGAIN && e != EWOULDBLOCK) {
            SOCK_WARN(asock, "recv error %d: %s\n", e, Err_ErrnoText(e));
            asock->lastError = e;
            return ASOCKERR_GENERIC;
         }
      } else {
         got += (int)n;
         if (received != NULL) {
            *received = got;
         }
         if (got == len) {
            return ASOCKERR_SUCCESS;
         }
      }
      if (timeoutMs > 0 && NowMs() < deadline) {
         continue;
      }
      if (timeoutMs >= 0) {
         return ASOCKERR_TIMEOUT;
      }
   }
}


int
AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMs)
{
   int64 deadline = NowMs() + timeoutMs;
   int ret;

   if (asock == NULL) {
      return ASOCKERR_GENERIC;
   }
   if (asock->state != ASYNCSOCKET_STATE_LISTENING &&
       asock->state != ASYNCSOCKET_STATE_CONNECTING) {
      return ASOCKERR_GENERIC;
   }

   for (;;) {
      Bool listening = asock->state == ASYNCSOCKET_STATE_LISTENING;

      ret = AsyncSocketPoll(asock, listening, TimeLeft(timeoutMs, deadline));
      if (ret != ASOCKERR_SUCCESS) {
         SOCK_WARN(asock, "wait for connection failed\n");
         return ret;
      }
      if (!listening) {
         if (!Unregister(asock, ConnectCallback, ASOCK_WATCH_WRITE)) {
            Unregister(asock, ConnectCallback, ASOCK_TIMER);
         }
         return ConnectCheck(asock);
      }
      if (AcceptOne(asock) == 0) {
         return ASOCKERR_SUCCESS;
      }
      SOCK_WARN(asock, "wait for connection: accept failed\n");
      if (timeoutMs < 0 || (timeoutMs > 0 && NowMs() < deadline)) {
         continue;
      }
      return ASOCKERR_TIMEOUT;
   }
}


int
AsyncSocket_Flush(AsyncSocket *asock, int timeoutMs)
{
   int64 deadline = NowMs() + timeoutMs;
   int ret = ASOCKERR_SUCCESS;

   if (asock == NULL) {
      Warning("SOCKET Flush called with invalid arguments!\n");
      NOT_REACHED();
   }
   if (asock->state != ASYNCSOCKET_STATE_CONNECTED) {
      SOCK_WARN(asock, "flush called but state is not connected!\n");
      return ASOCKERR_CLOSED;
   }

   /* A send function may close the socket during a pass. */
   AsyncSocket_AddRef(asock);
   while (asock->sendHead != NULL) {
      ret = AsyncSocketPoll(asock, FALSE, TimeLeft(timeoutMs, deadline));
      if (ret != ASOCKERR_SUCCESS) {
         SOCK_WARN(asock, "flush failed\n");
         break;
      }
      ret = WriteBuffers(asock, FALSE);
      if (ret != ASOCKERR_SUCCESS || asock->sendHead == NULL) {
         break;
      }
      if (timeoutMs >= 0 && NowMs() >= deadline) {
         SOCK_WARN(asock, "flush timed out\n");
         ret = ASOCKERR_TIMEOUT;
         break;
      }
   }
   AsyncSocket_Release(asock);
   return ret;
}


int
AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMs)
{
   int ret;

   AsyncSocket_AddRef(asock);
   ret = AsyncSocketPoll(asock, read, timeoutMs);
   if (ret != ASOCKERR_SUCCESS) {
      SOCK_WARN(asock, "DoOneMsg failed, error %d: %s\n", asock->lastError,
                Err_ErrnoText(asock->lastError));
   } else {
      ret = read ? RecvPass(asock) : WriteBuffers(asock, FALSE);
   }
   AsyncSocket_Release(asock);
   return ret;
}


/*
 * For the tests.
 */

int
AsyncSocketReceived(const AsyncSocket *asock)
{
   return asock->recvPos;
}


int
AsyncSocketSentOfHead(const AsyncSocket *asock)
{
   return asock->sendPos;
}


Bool
AsyncSocketRecvWatched(const AsyncSocket *asock)
{
   return asock->recvWatch;
}


Bool
AsyncSocketSendWaitsForRoom(const AsyncSocket *asock)
{
   return asock->sendWaitsForRoom;
}


int
AsyncSocketRefs(const AsyncSocket *asock)
{
   return asock->refs;
}
