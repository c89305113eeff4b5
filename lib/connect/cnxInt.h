/* cnxInt.h --
 *    The records of the connection library and the steps shared by its
 *    files (transport, daemon protocol, local daemon, UNIX sockets), with
 *    the few overrides its tests need.
 */
#ifndef CNXINT_H
#define CNXINT_H

#include <stddef.h>

#include "connect.h"
#include "ssl.h"
#include "vm_basic_types.h"

/* Login kinds. */
#define CNX_LOGIN_UNSET 0
#define CNX_LOGIN_USER  1     /* user name and password */
#define CNX_LOGIN_LOCAL 2     /* local daemon without user */
#define CNX_LOGIN_PROXY 3     /* proxy service, no login */

/* Host kinds. */
#define CNX_HOST_TCP     1
#define CNX_HOST_AUTHD   2    /* local daemon on a socket pair */
#define CNX_HOST_SERVERD 3    /* hand-over to the local server daemon */

/* Service kinds. */
#define CNX_SERVICE_GLOBAL     1
#define CNX_SERVICE_CONNECT    2
#define CNX_SERVICE_RAW        3
#define CNX_SERVICE_QOBA       4
#define CNX_SERVICE_NO_COMMAND 5
#define CNX_SERVICE_PROXY      6
#define CNX_SERVICE_RAW_ALT    7

/* Reply lines, the joined reply texts and command lines. */
#define CNX_LINE_SIZE      1024
#define CNX_PROXY_LINE_SIZE 4096
#define CNX_MAX_COMMAND    1015
/* Redirects a single connect follows. */
#define CNX_MAX_TICKETS    8

struct CnxParams {
   int32 loginKind;
   char *userName;
   char *password;          /* wiped before it is freed */
   int32 scramblePassword;
   int32 hostKind;
   char *hostName;
   int32 port;
   Bool proxy;
   char *proxyHost;
   int32 proxyPort;
   char *noProxy;
   char *authdArg;          /* host kind 2: must stay NULL */
   int32 authdFlag;
   int32 serviceKind;
   char *cfgPath;
   char *serviceName;
   Bool start;
   Bool debug;
};

typedef struct CnxTicket {
   char *text;
   char *host;
   int32 port;
} CnxTicket;

typedef Bool (*CnxCompletionFn)(CnxConnection *connection, void *arg);

struct CnxConnection {
   int32 fd;
   int32 workFd;
   int32 errorCode;
   char *errorText;
   int32 mksDisplayProtocols;
   Bool serverdSOAP;
   SSLSock sock;             /* wraps workFd without owning it */
   Bool sslRequired;
   char *hostName;
   CnxCompletionFn completion;
   Bool hasTicket;
   CnxTicket *ticket;
};

/* ---- Error bookkeeping (cnxConnect.cpp) ---- */

/* Sets the code and the formatted text (at most 1023 characters; none
 * when empty or fmt is NULL). */
void CnxSetError(CnxConnection *connection, int code, const char *fmt, ...)
   PRINTF_DECL(3, 4);
/* Drops the wrapper and, unless keep, moves the working descriptor to
 * the connected one. */
void CnxFinish(CnxConnection *connection, Bool keep);
/* Drops the wrapper and closes the working descriptor; with text, sets
 * code and text. Returns TRUE. */
Bool CnxFail(CnxConnection *connection, int code, const char *text);
/* Refuses, before anything is sent, texts that would break a command
 * line: CR or LF in the login, the proxy target or the service. */
Bool CnxCheckParams(const CnxParams *params, CnxConnection *connection);
Bool CnxAuthdConnect(CnxParams *params, CnxConnection *connection);
int CnxConnectToSock(CnxParams *params, CnxConnection *connection,
                     SSLSock *sock);

/* ---- Transport and replies (cnxAuthdTransport.cpp) ---- */

Bool CnxAuthdOpen(CnxParams *params, CnxConnection *connection);
Bool CnxAuthdTCPConnect(CnxConnection *connection, const char *host,
                        int32 port);
Bool CnxProxyTunnel(CnxParams *params, CnxConnection *connection);
Bool CnxAuthdDirectConnect(CnxParams *params, CnxConnection *connection);
Bool CnxUseProxy(const CnxParams *params);
Bool CnxAuthdCreateSock(CnxConnection *connection);
Bool CnxAuthdReadLine(CnxConnection *connection, char *buf, size_t size);
Bool CnxAuthdWriteLine(CnxConnection *connection, char *buf, size_t size);
Bool CnxAuthdSendCommand(CnxConnection *connection, const char *fmt, ...)
   PRINTF_DECL(2, 3);
int CnxAuthdReadReply(CnxConnection *connection, char *buf, size_t size);
Bool CnxAuthdCheckGreeting(CnxConnection *connection, const char *greeting);
/* 0; 1 on allocation failure; 11 for a malformed line with *errorText a
 * new string. Outputs are new strings (caller frees), NULL on failure. */
int CnxParseStatusLine(const char *line, char **version, int *code,
                       char **reason, char **errorText);
/* Removes the first four characters of each line, in place, up to the
 * first line shorter than that. */
void CnxStripReplyCodes(char *text);
Bool CnxStartsWith(const char *text, const char *prefix);
/* The next element of text up to sep, trimmed, as a new string; *rest
 * after the separator or NULL after the last element. NULL for a NULL or
 * empty text. */
char *EnumStrings(const char *text, char sep, const char **rest);
int CnxParseMKSDisplayProtocol(const char *greeting);
void CnxFormatMKSDisplayProtocol(int bits, char *buf, size_t size);
Bool CnxIsServerDaemonSOAP(const char *greeting);

/* ---- Daemon protocol (cnxAuthdProtocol.cpp) ---- */

Bool CnxAuthdLogin(CnxParams *params, CnxConnection *connection);
Bool CnxAuthdSendService(CnxParams *params, CnxConnection *connection);
Bool CnxAuthdParseTicket(CnxParams *params, CnxConnection *connection,
                         const char *reply);
Bool CnxAuthdSendStart(CnxParams *params, Bool wait,
                       CnxConnection *connection);
Bool CnxAuthdReadStartReply(CnxConnection *connection);
/* New strings (caller frees) or NULL. */
char *CnxScramblePassword(const char *password, const char *key);
char *CnxUnscramblePassword(const char *scrambled, const char *key);
/* Frees a ticket record and its texts. */
void CnxFreeTicket(CnxTicket *ticket);

/* ---- Local daemon and server daemon (cnxLocal.cpp) ---- */

Bool CnxLocateAuthd(char *buf, size_t size);
Bool CnxSpawnAuthd(CnxConnection *connection, const char *path,
                   const char *arg0, ...);
Bool CnxStartLocalAuthd(CnxParams *params, CnxConnection *connection);
Bool CnxPassToServerd(CnxParams *params, CnxConnection *connection);

/* ---- UNIX sockets (cnxUnix.cpp) ---- */

/* The connection data block of CnxUnix_PassFd in buf; its length. */
size_t CnxUnixBuildDataBlock(char *buf, size_t size, const char *user,
                             const char *peerName, Bool ssl, Bool proxy,
                             const char *extra);

/* ---- Overrides for tests ---- */

/* Replaces "/var/run/halvex" and "/var/log/halvex" (NULL restores
 * either). Copies are kept. */
void CnxSetSystemDirs(const char *rendezvousDir, const char *logDir);
/* The reader's idle limit in milliseconds (0 restores 600 s). */
void CnxSetIdleLimitMs(int64 ms);
/* Forgets the daemon path found so far and the explicit one. */
void CnxResetAuthdPath(void);
/* Replaces the sleep between lock attempts (NULL restores usleep). */
void CnxSetLockSleep(void (*sleepMs)(uint32 ms));

#endif
