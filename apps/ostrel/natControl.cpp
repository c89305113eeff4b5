/* natControl.cpp --
 *    Control listeners (UNIX socket and optional TCP port), control
 *    connections and their line protocol.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "nat.h"
#include "natConfig.h"
#include "natControl.h"
#include "str.h"

NatCtlConnection *natCtlConnections;
int natCtlConnectionCount;

static const char replyOK[] = "200 OK\r\n";
static const char replyNoMemory[] = "500 Not enough memory\r\n";
static const char replyNoOutput[] =
   "501 Not enough memory for command output\r\n";
static const char replyUnknown[] = "502 Unknown command\r\n";


/*
 * Listeners.
 */

/* Registers a bound socket's listener for connections. 0 or -1. */
static int
ListenAndRegister(NatCtlListener *l)
{
   if (listen(l->poll.fd, NAT_CTL_BACKLOG) != 0 ||
       NatSock_SetNonBlocking(l->poll.fd) != 0 || NatPoll_Add(&l->poll) != 0) {
      return -1;
   }
   NatPoll_SetEvents(&l->poll, POLLIN);
   return 0;
}


static NatCtlListener *
NewListener(int family)
{
   NatCtlListener *l = (NatCtlListener *)calloc(1, sizeof *l);

   if (l == NULL) {
      return NULL;
   }
   NatPoll_InitObject(&l->poll, NatCtl_Accept, NatCtl_FreeListener);
   l->poll.fd = socket(family, SOCK_STREAM, 0);
   if (l->poll.fd < 0) {
      free(l);
      return NULL;
   }
   return l;
}


/*
 * NatCtl_OpenUnixSocketAt --
 *    path: where the socket file goes. Returns the registered listener, or
 *    NULL (nothing left behind but the removal of an old file there).
 */
NatCtlListener *
NatCtl_OpenUnixSocketAt(const char *path)
{
   struct sockaddr_un sun;
   NatCtlListener *l;
   char *copy;
   size_t len = strlen(path);

   if (len >= sizeof sun.sun_path) {
      return NULL;
   }
   memset(&sun, 0, sizeof sun);
   sun.sun_family = AF_UNIX;
   memcpy(sun.sun_path, path, len + 1);
   copy = strdup(path);
   if (copy == NULL) {
      return NULL;
   }
   l = NewListener(AF_UNIX);
   if (l == NULL) {
      free(copy);
      return NULL;
   }
   unlink(path);
   if (bind(l->poll.fd, (struct sockaddr *)&sun,
            (socklen_t)(len + 2)) != 0) {
      free(copy);
      NatCtl_FreeListener(&l->poll);
      return NULL;
   }
   l->path = copy;
   /*
    * Anyone who reaches the socket can read every table: owner only.
    * Nobody can connect before listen(), so there is no window here.
    */
   if (chmod(path, 0600) != 0) {
      NatCtl_FreeListener(&l->poll);
      return NULL;
   }
   NatSignal_KeepSocketPath(path);
   if (ListenAndRegister(l) != 0) {
      NatCtl_FreeListener(&l->poll);
      return NULL;
   }
   return l;
}


void
NatCtl_OpenUnixSocket(void)
{
   struct sockaddr_un sun;

   Str_Sprintf(sun.sun_path, sizeof sun.sun_path, NAT_CTL_PATH_FORMAT,
               (unsigned)getpid());
   NatCtl_OpenUnixSocketAt(sun.sun_path);
}


/*
 * NatCtl_OpenTCPPort --
 *    The port has no authentication, so it never listens on every
 *    address: the external address when one is set, else loopback.
 */
NatCtlListener *
NatCtl_OpenTCPPort(void)
{
   int port = NatConfig_GetInt("host", "configport", 0);
   struct sockaddr_in sin;
   NatCtlListener *l;
   int one = 1;

   if (port < 1 || port > 65535) {
      return NULL;
   }
   l = NewListener(AF_INET);
   if (l == NULL) {
      return NULL;
   }
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = natExtIP != 0 ? natExtIP : htonl(INADDR_LOOPBACK);
   sin.sin_port = htons((uint16)port);
   if (setsockopt(l->poll.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
       bind(l->poll.fd, (struct sockaddr *)&sin, sizeof sin) != 0 ||
       ListenAndRegister(l) != 0) {
      NatCtl_FreeListener(&l->poll);
      return NULL;
   }
   return l;
}


void
NatCtl_Open(void)
{
   NatCtl_OpenUnixSocket();
   NatCtl_OpenTCPPort();
}


/* Also used before the listener was registered. */
void
NatCtl_FreeListener(NatPollObject *obj)
{
   NatCtlListener *l = (NatCtlListener *)obj;

   if (l->poll.fd >= 0) {
      close(l->poll.fd);
   }
   if (l->path != NULL) {
      unlink(l->path);
      NatSignal_KeepSocketPath(NULL);
      free(l->path);
   }
   free(l);
}


/*
 * Connections.
 */

static void
LinkConnection(NatCtlConnection *conn)
{
   conn->prev = NULL;
   conn->next = natCtlConnections;
   if (natCtlConnections != NULL) {
      natCtlConnections->prev = conn;
   }
   natCtlConnections = conn;
   conn->owner = conn;
   natCtlConnectionCount++;
}


static void
UnlinkConnection(NatCtlConnection *conn)
{
   if (conn->owner == NULL) {
      return;
   }
   if (conn->prev != NULL) {
      conn->prev->next = conn->next;
   } else {
      natCtlConnections = conn->next;
   }
   if (conn->next != NULL) {
      conn->next->prev = conn->prev;
   }
   conn->next = conn->prev = NULL;
   conn->owner = NULL;
   natCtlConnectionCount--;
}


/*
 * DrainInput --
 *    Closing a socket with unread input resets the peer, which can lose
 *    the reply it has not read yet (the LF of "QUIT\r\n" is such input).
 *    What is already there is read and dropped, within a bound.
 */
static void
DrainInput(int fd)
{
   char buf[512];
   int i;

   for (i = 0; i < 128; i++) {
      if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
         return;
      }
   }
}


/* Takes the next pending connection and drops it at once. */
static void
RefuseOne(int listenFd)
{
   int fd = accept(listenFd, NULL, NULL);

   if (fd >= 0) {
      DrainInput(fd);
      close(fd);
   }
}


/*
 * NatCtl_Accept --
 *    A listener's poll callback: one new connection, registered for
 *    input. Beyond the connection cap, or without memory, the pending
 *    connection is accepted and closed so the listener does not stay
 *    ready forever.
 */
void
NatCtl_Accept(NatPollObject *obj, struct pollfd *pfd)
{
   NatCtlConnection *conn;
   struct sockaddr_in peer;   /* not used; room for an IPv4 peer */
   socklen_t len = sizeof peer;

   if ((pfd->revents & POLLIN) == 0) {
      return;
   }
   if (natCtlConnectionCount >= NAT_CTL_MAX_CONNS) {
      RefuseOne(obj->fd);
      return;
   }
   conn = (NatCtlConnection *)calloc(1, sizeof *conn);
   if (conn == NULL) {
      RefuseOne(obj->fd);
      return;
   }
   NatPoll_InitObject(&conn->poll, NatCtl_Read, NatCtl_FreeConnection);
   LinkConnection(conn);
   NatBuf_Init(&conn->line);
   NatBuf_Init(&conn->input);
   NatBuf_Init(&conn->reply);
   conn->poll.fd = accept(obj->fd, (struct sockaddr *)&peer, &len);
   if (conn->poll.fd < 0 || NatSock_SetNonBlocking(conn->poll.fd) != 0 ||
       NatPoll_Add(&conn->poll) != 0) {
      NatCtl_FreeConnection(&conn->poll);
      return;
   }
   NatPoll_SetEvents(&conn->poll, POLLIN);
}


/* Also used before the connection was registered. */
void
NatCtl_FreeConnection(NatPollObject *obj)
{
   NatCtlConnection *conn = (NatCtlConnection *)obj;

   UnlinkConnection(conn);
   if (conn->poll.fd >= 0) {
      DrainInput(conn->poll.fd);
      close(conn->poll.fd);
   }
   NatBuf_Free(&conn->line);
   NatBuf_Free(&conn->input);
   NatBuf_Free(&conn->reply);
   free(conn);
}


/*
 * NatCtl_Flush --
 *    conn: its reply from writePos on is sent; pfd: the poll entry when
 *    called for POLLOUT. What the socket does not take waits for POLLOUT
 *    (input is not read meanwhile). Returns 0, or -1 on a write error.
 */
int
NatCtl_Flush(NatCtlConnection *conn, struct pollfd *pfd)
{
   NatPollObject *obj = &conn->poll;

   if (pfd != NULL && (pfd->revents & POLLOUT) != 0) {
      NatPoll_SetEvents(obj, (short)(NatPoll_GetEvents(obj) & ~POLLOUT));
   }
   while (conn->writePos < conn->reply.len) {
      /* A peer gone away is an error here, not a signal. */
      ssize_t n = send(obj->fd, conn->reply.data + conn->writePos,
                       conn->reply.len - conn->writePos, MSG_NOSIGNAL);

      if (n < 0) {
         if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            NatPoll_SetEvents(obj, POLLOUT);
            return 0;
         }
         return -1;
      }
      conn->writePos += (size_t)n;
      if (conn->writePos < conn->reply.len) {
         NatPoll_SetEvents(obj, POLLOUT);
         return 0;
      }
   }
   NatBuf_Clear(&conn->reply);
   conn->writePos = 0;
   if (conn->quit) {
      NatPoll_Close(obj);
   } else {
      NatPoll_SetEvents(obj, POLLIN);
   }
   return 0;
}


/* The line is exactly word, in any case (an embedded zero byte makes it
 * another line). */
static Bool
LineIs(const NatBuf *line, const char *word)
{
   size_t len = strlen(word);

   return line->len == len + 1 &&
          strncasecmp((const char *)line->data, word, len) == 0;
}


void
NatCtl_ExecCommand(NatCtlConnection *conn)
{
   if (LineIs(&conn->line, "CONNS") || LineIs(&conn->line, "S")) {
      NatCtl_DumpStatus(&conn->reply);
   } else if (LineIs(&conn->line, "QUIT")) {
      NatBuf_AppendString(&conn->reply, replyOK);
      conn->quit = TRUE;
   } else {
      NatBuf_AppendString(&conn->reply, replyUnknown);
   }
}


/* Puts a fixed reply in place of whatever the reply holds. */
static void
SetReply(NatCtlConnection *conn, const char *text)
{
   NatBuf_Clear(&conn->reply);
   NatBuf_AppendString(&conn->reply, text);
}


/*
 * LineEnd --
 *    A CR or LF arrived: the line's reply is built and sent. Returns 0 to
 *    go on reading, -1 when the connection was closed.
 */
static int
LineEnd(NatCtlConnection *conn)
{
   NatBuf_Clear(&conn->reply);
   conn->writePos = 0;
   if (conn->discarding) {
      /* The over-long line was answered when it overflowed. */
      conn->discarding = FALSE;
   } else if (conn->line.failed) {
      SetReply(conn, replyNoMemory);
   } else if (conn->line.len > 0) {
      if (NatBuf_Append(&conn->line, -1, "", 1) != 0) {
         SetReply(conn, replyNoMemory);
      } else {
         NatCtl_ExecCommand(conn);
         if (conn->reply.failed) {
            SetReply(conn, replyNoOutput);
         }
      }
   }
   NatBuf_Clear(&conn->line);
   if (conn->reply.len > 0 && NatCtl_Flush(conn, NULL) != 0) {
      NatPoll_Close(&conn->poll);
      return -1;
   }
   return conn->poll.closed ? -1 : 0;
}


/*
 * TakeInput --
 *    Takes the bytes read but not yet taken: text runs into the line,
 *    each line end answered. Stops (the rest kept) while a reply is still
 *    going out. Returns -1 when the connection was closed.
 */
static int
TakeInput(NatCtlConnection *conn)
{
   NatBuf *in = &conn->input;
   size_t i = 0;

   while (i < in->len) {
      uint8 c = in->data[i];

      if (c == '\r' || c == '\n') {
         i++;
         if (LineEnd(conn) != 0) {
            return -1;
         }
         if (conn->writePos < conn->reply.len) {
            break;   /* POLLOUT is requested; the rest waits */
         }
         continue;
      }
      size_t run = i;
      while (run < in->len && in->data[run] != '\r' && in->data[run] != '\n') {
         run++;
      }
      run -= i;
      if (conn->discarding) {
         i += run;
         continue;
      }
      size_t room = conn->line.len < NAT_CTL_MAX_LINE ?
                    NAT_CTL_MAX_LINE - conn->line.len : 0;
      size_t take = run < room ? run : room;

      if (!conn->line.failed) {
         NatBuf_Append(&conn->line, -1, in->data + i, take);
      }
      i += take;
      if (take < run && !conn->line.failed) {
         /* No line is this long: answer now and drop its rest. */
         NatBuf_Clear(&conn->line);
         conn->discarding = TRUE;
         SetReply(conn, replyNoMemory);
         conn->writePos = 0;
         if (NatCtl_Flush(conn, NULL) != 0) {
            NatPoll_Close(&conn->poll);
            return -1;
         }
         if (conn->writePos < conn->reply.len) {
            break;
         }
      } else if (take < run) {
         i += run - take;
      }
   }
   NatBuf_Consume(in, i);
   if (in->len == 0) {
      NatBuf_Clear(in);
   }
   return 0;
}


/*
 * NatCtl_Read --
 *    A connection's poll callback: sends a pending reply on POLLOUT, then
 *    takes what was read before it; on POLLIN reads the command bytes in
 *    blocks, at most NAT_CTL_READ_BURST in this call.
 */
void
NatCtl_Read(NatPollObject *obj, struct pollfd *pfd)
{
   NatCtlConnection *conn = (NatCtlConnection *)obj;
   short revents = pfd->revents;
   size_t budget = NAT_CTL_READ_BURST;

   if (obj->closed) {
      return;
   }
   if ((revents & POLLOUT) != 0 && NatCtl_Flush(conn, pfd) != 0) {
      NatPoll_Close(obj);
      return;
   }
   if (obj->closed) {
      return;
   }
   if (conn->writePos < conn->reply.len) {
      return;
   }
   if (conn->input.len > 0 && TakeInput(conn) != 0) {
      return;
   }
   if ((revents & POLLIN) == 0) {
      /* An error or hang-up with nothing to read or send would come back
       * on every turn. */
      if ((revents & POLLOUT) == 0 &&
          (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
         NatPoll_Close(obj);
      }
      return;
   }
   while (budget > 0 && conn->writePos >= conn->reply.len &&
          conn->input.len == 0) {
      uint8 block[NAT_CTL_READ_BLOCK];
      ssize_t n = read(obj->fd, block, budget < sizeof block ? budget :
                                                               sizeof block);

      if (n < 0) {
         if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            NatPoll_Close(obj);
         }
         return;
      }
      if (n == 0) {
         NatPoll_Close(obj);
         return;
      }
      budget -= (size_t)n;
      if (NatBuf_Append(&conn->input, -1, block, (size_t)n) != 0) {
         NatPoll_Close(obj);
         return;
      }
      if (TakeInput(conn) != 0) {
         return;
      }
   }
}
