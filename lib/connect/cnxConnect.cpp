/* cnxConnect.cpp --
 *    Connecting: the connect procedure with its ticket redirects, starting
 *    a VM through the local daemon, the vmdb, raw and serverd shortcuts
 *    that hand back a socket, and the connection's error bookkeeping.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cnxInt.h"
#include "connect.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"


/*
 * CnxSetError --
 *    connection, code, fmt (NULL clears the text), arguments.
 */
void
CnxSetError(CnxConnection *connection, int code, const char *fmt, ...)
{
   free(connection->errorText);
   connection->errorText = NULL;
   connection->errorCode = code;
   if (fmt == NULL) {
      return;
   }

   char text[CNX_LINE_SIZE];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, args);   // a long text is cut
   va_end(args);
   if (text[0] != '\0') {
      connection->errorText = strdup(text);
      ASSERT_MEM_ALLOC(connection->errorText);
   }
}


/*
 * CnxFinish --
 *    connection; keep leaves the working descriptor where it is.
 */
void
CnxFinish(CnxConnection *connection, Bool keep)
{
   if (connection->sock != NULL) {
      SSLSock_Shutdown(connection->sock);   // does not own the descriptor
      connection->sock = NULL;
   }
   if (!keep) {
      connection->fd = connection->workFd;
      connection->workFd = -1;
   }
}


/*
 * CnxFail --
 *    connection, code, text (optional). Returns TRUE.
 */
Bool
CnxFail(CnxConnection *connection, int code, const char *text)
{
   if (connection->sock != NULL) {
      SSLSock_Shutdown(connection->sock);
      connection->sock = NULL;
   }
   if (connection->workFd >= 0) {
      close(connection->workFd);
      connection->workFd = -1;
   }
   if (text != NULL) {
      CnxSetError(connection, code, "%s", text);
   }
   return TRUE;
}


namespace {

/* TRUE when s holds a line break (a NULL text has none). */
Bool
CnxHasLineBreak(const char *s)
{
   return s != NULL && strpbrk(s, "\r\n") != NULL;
}

/* The reading of a deferred START reply. */
Bool
CnxStartCompletion(CnxConnection *connection, void *arg)
{
   (void)arg;
   return CnxAuthdReadStartReply(connection);
}

} // namespace


/*
 * CnxCheckParams --
 *    params, connection: every text that goes into a command line or the
 *    proxy request must be one line, or the daemon (or proxy) would read
 *    the rest as further commands or headers. Returns FALSE with the
 *    error set.
 */
Bool
CnxCheckParams(const CnxParams *params, CnxConnection *connection)
{
   if (params->loginKind == CNX_LOGIN_USER &&
       (CnxHasLineBreak(params->userName) ||
        CnxHasLineBreak(params->password))) {
      CnxSetError(connection, CNX_ERR_NO_LOGIN,
                  "User name and password must not contain line breaks");
      return FALSE;
   }
   if (params->hostKind == CNX_HOST_TCP && params->proxy &&
       CnxHasLineBreak(params->hostName)) {
      CnxSetError(connection, CNX_ERR_PROXY,
                  "Host name for the proxy tunnel must not contain line "
                  "breaks.");
      return FALSE;
   }
   if (CnxHasLineBreak(params->serviceName) ||
       CnxHasLineBreak(params->cfgPath)) {
      CnxSetError(connection, CNX_ERR_UNEXPECTED,
                  "Service name and configuration path must not contain "
                  "line breaks");
      return FALSE;
   }
   return TRUE;
}


/*
 * CnxAuthdConnect --
 *    params, connection: open, log in, send the service command, and
 *    follow tickets (at most CNX_MAX_TICKETS). TRUE with the descriptor
 *    set.
 */
Bool
CnxAuthdConnect(CnxParams *params, CnxConnection *connection)
{
   if (!CnxCheckParams(params, connection)) {
      return FALSE;
   }
   for (int redirects = 0;; redirects++) {
      if (!CnxAuthdOpen(params, connection)) {
         return FALSE;
      }
      if (params->serviceKind != CNX_SERVICE_RAW &&
          params->serviceKind != CNX_SERVICE_NO_COMMAND &&
          params->serviceKind != CNX_SERVICE_RAW_ALT) {
         if (!CnxAuthdLogin(params, connection) ||
             !CnxAuthdSendService(params, connection)) {
            return FALSE;
         }
      }
      if (!connection->hasTicket) {
         break;
      }

      CnxTicket *ticket = connection->ticket;
      connection->ticket = NULL;
      connection->hasTicket = FALSE;
      if (redirects >= CNX_MAX_TICKETS) {
         CnxFreeTicket(ticket);
         CnxFail(connection, CNX_ERR_UNEXPECTED, "Too many ticket redirects");
         return FALSE;
      }
      Log("Connection has ticket.  Reconnecting\n");
      CnxFail(connection, 0, NULL);
      Cnx_ClearParams(params);
      Cnx_SetTCPHost(params, ticket->host, ticket->port, ticket->text,
                     ticket->text);
      CnxFreeTicket(ticket);
   }
   CnxFinish(connection, FALSE);
   return TRUE;
}


/*
 * Cnx_Connect --
 *    params, connection. Returns TRUE with the descriptor set.
 */
Bool
Cnx_Connect(CnxParams *params, CnxConnection *connection)
{
   if (params->hostKind == CNX_HOST_SERVERD) {
      if (params->serviceKind != CNX_SERVICE_GLOBAL) {
         return FALSE;
      }
      return CnxPassToServerd(params, connection);
   }
   if (!CnxAuthdConnect(params, connection)) {
      return FALSE;
   }
   if (params->hostKind == CNX_HOST_TCP) {
      free(connection->hostName);
      connection->hostName = strdup(params->hostName != NULL
                                       ? params->hostName : "");
      ASSERT_MEM_ALLOC(connection->hostName);
   }
   return TRUE;
}


/*
 * Cnx_StartVM --
 *    params, wait, connection. TRUE when the START line went out and,
 *    with wait, the VM started.
 */
Bool
Cnx_StartVM(CnxParams *params, Bool wait, CnxConnection *connection)
{
   if (params->hostKind == CNX_HOST_TCP) {
      CnxSetError(connection, CNX_ERR_ACCESS,
                  "Starting a VM on remote machine is not supported");
      return FALSE;
   }
   if (!CnxCheckParams(params, connection) ||
       !CnxAuthdOpen(params, connection) ||
       !CnxAuthdLogin(params, connection) ||
       !CnxAuthdSendStart(params, wait, connection)) {
      return FALSE;
   }
   if (!wait) {
      connection->completion = CnxStartCompletion;
   }
   return TRUE;
}


/*
 * Cnx_FinishStart --
 *    connection, arg: runs the deferred completion once.
 */
Bool
Cnx_FinishStart(CnxConnection *connection, void *arg)
{
   CnxCompletionFn completion = connection->completion;

   if (completion == NULL) {
      return FALSE;
   }
   connection->completion = NULL;
   return completion(connection, arg);
}


/*
 * Cnx_ProbeServerDaemonSOAP --
 *    params, connection: returns whether the daemon announced SOAP.
 */
Bool
Cnx_ProbeServerDaemonSOAP(CnxParams *params, CnxConnection *connection)
{
   if (!Cnx_Connect(params, connection)) {
      return FALSE;
   }
   if (connection->fd >= 0) {
      close(connection->fd);
      connection->fd = -1;
   }
   return connection->serverdSOAP;
}


/*
 * Cnx_LocalAuthdAvailable --
 *    Returns TRUE when the local daemon could be started.
 */
Bool
Cnx_LocalAuthdAvailable(void)
{
   CnxParams *params = Cnx_NewVmdbParams(NULL, 0, NULL, NULL, NULL, NULL);
   CnxConnection *connection = Cnx_NewConnection();
   Bool ok = CnxStartLocalAuthd(params, connection);

   if (ok) {
      CnxFail(connection, 0, NULL);
   }
   Cnx_FreeConnection(connection);
   Cnx_FreeParams(params);
   return ok;
}


/*
 * Cnx_NewVmdbParams --
 *    host (optional), port, user, password, cfgPath (optional), service
 *    (optional). Returns a new record or NULL.
 */
CnxParams *
Cnx_NewVmdbParams(const char *host, int32 port, const char *user,
                  const char *password, const char *cfgPath,
                  const char *service)
{
   CnxParams *params = Cnx_NewParams();

   if (params == NULL) {
      return NULL;
   }
   if (host != NULL) {
      Cnx_SetTCPHost(params, host, port != 0 ? port : CNX_DEFAULT_AUTHD_PORT,
                     user, password);
   } else {
      Cnx_SetLocalAuthd(params, NULL, user, password, 1);
   }
   if (cfgPath != NULL) {
      Cnx_SetConnectVM(params, cfgPath,
                       service != NULL ? service : "vmx-vmdb", TRUE, FALSE);
   } else {
      Cnx_SetGlobalService(params, service != NULL ? service : "server-vmdb");
   }
   return params;
}


/*
 * Cnx_NewRawParams --
 *    host (optional), port. Returns a new record or NULL.
 */
CnxParams *
Cnx_NewRawParams(const char *host, int32 port)
{
   CnxParams *params = Cnx_NewParams();

   if (params == NULL) {
      return NULL;
   }
   if (host != NULL) {
      Cnx_SetTCPHost(params, host, port != 0 ? port : CNX_DEFAULT_RAW_PORT,
                     "", "");
   } else {
      Cnx_SetLocalAuthd(params, NULL, NULL, NULL, 1);
   }
   Cnx_SetRaw(params);
   return params;
}


/*
 * Cnx_NewServerdParams --
 *    service. Returns a new record or NULL.
 */
CnxParams *
Cnx_NewServerdParams(const char *service)
{
   CnxParams *params = Cnx_NewParams();

   if (params == NULL) {
      return NULL;
   }
   Cnx_SetLocalServerd(params);
   Cnx_SetGlobalService(params, service);
   return params;
}


/*
 * CnxConnectToSock --
 *    params, connection, sock (out). Returns 0 with a new non-blocking
 *    socket that owns the descriptor, or the error code (logged).
 */
int
CnxConnectToSock(CnxParams *params, CnxConnection *connection, SSLSock *sock)
{
   if (!Cnx_Connect(params, connection)) {
      char *text = NULL;
      int code = Cnx_GetError(connection, &text);
      Log("Error %d: %s\n", code, text != NULL ? text : "");
      free(text);
      return code;
   }

   int fd = Cnx_GetFd(connection, TRUE);
   SSLSock s = SSLSock_New(fd, TRUE);
   int flags = fcntl(fd, F_GETFL);
   if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      SSLSock_Shutdown(s);
      return CNX_ERR_HANDOVER;
   }
   if (connection->sslRequired) {
      /* This build has no TLS; never go on in the clear. */
      SSLSock_Shutdown(s);
      Log("Error %d: %s\n", CNX_ERR_TCP, "SSL is not supported");
      return CNX_ERR_TCP;
   }
   *sock = s;
   return 0;
}


namespace {

/* The body of the three shortcuts: params from make (freed here). */
int
CnxConnectWith(CnxParams *params, SSLSock *sock)
{
   if (params == NULL) {
      return CNX_ERR_INTERNAL;
   }
   CnxConnection *connection = Cnx_NewConnection();
   int code = CnxConnectToSock(params, connection, sock);
   Cnx_FreeConnection(connection);
   Cnx_FreeParams(params);
   return code;
}

} // namespace


int
Cnx_ConnectVmdb(const char *host, int32 port, const char *user,
                const char *password, const char *cfgPath,
                const char *service, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_NO_LOGIN;
   }
   return CnxConnectWith(Cnx_NewVmdbParams(host, port, user, password,
                                           cfgPath, service), sock);
}


int
Cnx_ConnectRaw(const char *host, int32 port, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_NO_LOGIN;
   }
   return CnxConnectWith(Cnx_NewRawParams(host, port), sock);
}


int
Cnx_ConnectServerd(const char *service, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_NO_LOGIN;
   }
   return CnxConnectWith(Cnx_NewServerdParams(service), sock);
}
