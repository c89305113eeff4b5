/* cnxParams.cpp --
 *    The parameter and connection records of the connection library and
 *    their setters and accessors.
 */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cnxInt.h"
#include "connect.h"
#include "vm_assert.h"

namespace {

/* A copy of s (NULL for NULL); no memory stops the program. */
char *
CnxStrdup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *copy = strdup(s);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}

/* Frees s after overwriting it with zeros. */
void
CnxFreeSecret(char *s)
{
   if (s != NULL) {
      volatile char *p = s;
      while (*p != '\0') {
         *p++ = '\0';
      }
      free(s);
   }
}

/* The login of Cnx_SetTCPHost and Cnx_SetLocalAuthd: user and password
 * copies, scrambled; a NULL password is the empty one. */
void
CnxSetLogin(CnxParams *params, const char *user, const char *password)
{
   free(params->userName);
   CnxFreeSecret(params->password);
   params->loginKind = CNX_LOGIN_USER;
   params->userName = CnxStrdup(user);
   params->password = CnxStrdup(password != NULL ? password : "");
   params->scramblePassword = 1;
}

/* Frees the service texts so that a setter can replace them. */
void
CnxClearService(CnxParams *params)
{
   free(params->cfgPath);
   free(params->serviceName);
   params->cfgPath = NULL;
   params->serviceName = NULL;
}

} // namespace


/*
 * Cnx_NewParams --
 *    Returns a zeroed record or NULL.
 */
CnxParams *
Cnx_NewParams(void)
{
   return (CnxParams *)calloc(1, sizeof(CnxParams));
}


/*
 * Cnx_ClearParams --
 *    params: frees and zeroes the login and host fields. Kinds that no
 *    setter makes are fatal.
 */
void
Cnx_ClearParams(CnxParams *params)
{
   if (params->loginKind > CNX_LOGIN_PROXY ||
       params->hostKind > CNX_HOST_SERVERD) {
      NOT_IMPLEMENTED();
   }
   free(params->userName);
   CnxFreeSecret(params->password);
   params->userName = NULL;
   params->password = NULL;
   params->loginKind = CNX_LOGIN_UNSET;
   params->scramblePassword = 0;

   free(params->hostName);
   free(params->proxyHost);
   free(params->noProxy);
   free(params->authdArg);
   params->hostKind = 0;
   params->hostName = NULL;
   params->port = 0;
   params->proxy = FALSE;
   params->proxyHost = NULL;
   params->proxyPort = 0;
   params->noProxy = NULL;
   params->authdArg = NULL;
   params->authdFlag = 0;
}


/*
 * Cnx_FreeParams --
 *    params (may be NULL): cleared, its service fields freed, zeroed and
 *    freed.
 */
void
Cnx_FreeParams(CnxParams *params)
{
   if (params == NULL) {
      return;
   }
   Cnx_ClearParams(params);
   if (params->serviceKind > CNX_SERVICE_RAW_ALT) {
      NOT_IMPLEMENTED();
   }
   CnxClearService(params);
   memset(params, 0, sizeof *params);
   free(params);
}


/*
 * Cnx_SetTCPHost --
 *    params, host, port; user (optional) and password make a login.
 */
void
Cnx_SetTCPHost(CnxParams *params, const char *host, int32 port,
               const char *user, const char *password)
{
   free(params->hostName);
   params->hostKind = CNX_HOST_TCP;
   params->hostName = CnxStrdup(host);
   params->port = port;
   if (user != NULL) {
      CnxSetLogin(params, user, password);
   }
}


/*
 * Cnx_SetLocalAuthd --
 *    params, arg (NULL), user and password (optional), flag.
 */
void
Cnx_SetLocalAuthd(CnxParams *params, const char *arg, const char *user,
                  const char *password, int32 flag)
{
   free(params->authdArg);
   params->hostKind = CNX_HOST_AUTHD;
   params->authdArg = CnxStrdup(arg);
   params->authdFlag = flag;
   if (user != NULL) {
      CnxSetLogin(params, user, password);
   } else {
      params->loginKind = CNX_LOGIN_LOCAL;
   }
}


/*
 * Cnx_SetLocalServerd --
 *    params: the hand-over to the server daemon, without login.
 */
void
Cnx_SetLocalServerd(CnxParams *params)
{
   params->hostKind = CNX_HOST_SERVERD;
   params->loginKind = CNX_LOGIN_UNSET;
}


/*
 * Cnx_SetProxy --
 *    params (a TCP host; others are left alone), proxy host and port,
 *    no-proxy list.
 */
void
Cnx_SetProxy(CnxParams *params, const char *proxyHost, int32 proxyPort,
             const char *noProxy)
{
   if (params->hostKind != CNX_HOST_TCP) {
      return;
   }
   free(params->proxyHost);
   free(params->noProxy);
   params->proxy = TRUE;
   params->proxyHost = CnxStrdup(proxyHost);
   params->proxyPort = proxyPort;
   params->noProxy = CnxStrdup(noProxy);
}


/*
 * Cnx_SetConnectVM --
 *    params, configuration path, service name, start and debug flags.
 */
void
Cnx_SetConnectVM(CnxParams *params, const char *cfgPath, const char *service,
                 Bool start, Bool debug)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_CONNECT;
   params->cfgPath = CnxStrdup(cfgPath);
   params->serviceName = CnxStrdup(service);
   params->start = start;
   params->debug = debug;
}


void
Cnx_SetGlobalService(CnxParams *params, const char *service)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_GLOBAL;
   params->serviceName = CnxStrdup(service);
}


void
Cnx_SetQobaService(CnxParams *params, const char *service)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_QOBA;
   params->serviceName = CnxStrdup(service);
}


void
Cnx_SetProxyService(CnxParams *params, const char *service)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_PROXY;
   params->serviceName = CnxStrdup(service);
   params->loginKind = CNX_LOGIN_PROXY;
}


void
Cnx_SetRaw(CnxParams *params)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_RAW;
}


void
Cnx_SetNoCommand(CnxParams *params)
{
   CnxClearService(params);
   params->serviceKind = CNX_SERVICE_NO_COMMAND;
}


/*
 * Cnx_NewConnection --
 *    Returns a record without descriptors or error.
 */
CnxConnection *
Cnx_NewConnection(void)
{
   CnxConnection *connection =
      (CnxConnection *)calloc(1, sizeof(CnxConnection));
   ASSERT_MEM_ALLOC(connection);
   connection->fd = -1;
   connection->workFd = -1;
   return connection;
}


/*
 * Cnx_FreeConnection --
 *    connection (may be NULL): texts, ticket and wrapper freed, open
 *    descriptors closed.
 */
void
Cnx_FreeConnection(CnxConnection *connection)
{
   if (connection == NULL) {
      return;
   }
   free(connection->errorText);
   free(connection->hostName);
   CnxFreeTicket(connection->ticket);
   if (connection->sock != NULL) {
      SSLSock_Shutdown(connection->sock);
   }
   if (connection->fd >= 0) {
      close(connection->fd);
   }
   if (connection->workFd >= 0 && connection->workFd != connection->fd) {
      close(connection->workFd);
   }
   free(connection);
}


/*
 * Cnx_GetFd, Cnx_GetWorkFd --
 *    connection, detach: returns the descriptor; with detach the record
 *    forgets it.
 */
int
Cnx_GetFd(CnxConnection *connection, Bool detach)
{
   int fd = connection->fd;
   if (detach) {
      connection->fd = -1;
   }
   return fd;
}


int
Cnx_GetWorkFd(CnxConnection *connection, Bool detach)
{
   int fd = connection->workFd;
   if (detach) {
      connection->workFd = -1;
   }
   return fd;
}


/*
 * Cnx_HasInput --
 *    Returns TRUE when the working descriptor is readable without
 *    waiting. poll rather than select: descriptors above FD_SETSIZE are
 *    fine.
 */
Bool
Cnx_HasInput(CnxConnection *connection)
{
   struct pollfd pfd;

   if (connection->workFd < 0) {
      return FALSE;
   }
   pfd.fd = connection->workFd;
   pfd.events = POLLIN;
   pfd.revents = 0;
   return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}


/*
 * Cnx_GetError --
 *    connection, text (optional out): returns the code.
 */
int
Cnx_GetError(CnxConnection *connection, char **text)
{
   if (connection == NULL) {
      if (text != NULL) {
         *text = CnxStrdup("NULL connection handle");
      }
      return CNX_ERR_NOT_CONNECTED;
   }
   if (text != NULL) {
      *text = connection->errorCode != CNX_ERR_NONE
                 ? CnxStrdup(connection->errorText)
                 : NULL;
   }
   return connection->errorCode;
}


Bool
Cnx_IsSSLRequired(CnxConnection *connection)
{
   return connection->sslRequired;
}


void
Cnx_SetSSLRequired(CnxConnection *connection, Bool required)
{
   connection->sslRequired = required;
}


int
Cnx_GetMKSDisplayProtocol(CnxConnection *connection)
{
   return connection->mksDisplayProtocols;
}
