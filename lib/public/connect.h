/* connect.h --
 *    The connection library: reaches a service of the host (a virtual
 *    machine's database, the host's database, an agent, a proxied
 *    service) through the authentication daemon halvex-authd over TCP
 *    (optionally through an HTTP CONNECT proxy), through a private copy
 *    of the daemon on a socket pair, or by handing a socket to the local
 *    server daemon. A caller describes the target in CnxParams, calls
 *    Cnx_Connect and gets a connected descriptor or an error code with a
 *    text in CnxConnection. Connecting blocks the calling thread; a
 *    record belongs to one caller at a time.
 */
#ifndef CONNECT_H
#define CONNECT_H

#include "ssl.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CnxParams CnxParams;
typedef struct CnxConnection CnxConnection;

/* Error codes of a connection (Cnx_GetError). */
typedef enum CnxError {
   CNX_ERR_NONE = 0,
   CNX_ERR_INTERNAL = 1,          /* socket wrapper could not be made */
   CNX_ERR_TCP = 2,               /* TCP or serverd socket errors */
   CNX_ERR_NO_LOGIN = 3,          /* user name and password missing or unusable */
   CNX_ERR_ACCESS = 4,            /* login refused, access denied */
   CNX_ERR_NOT_CONNECTED = 5,     /* command or reply without a descriptor */
   CNX_ERR_VERSION = 6,           /* daemon version, ticket creation, QOBA 500 */
   CNX_ERR_LOCAL_AUTHD = 8,       /* the local daemon could not be started */
   CNX_ERR_NO_CONFIG = 9,         /* the VM's configuration is unknown */
   CNX_ERR_IO = 10,               /* read or write errors, peer gone */
   CNX_ERR_UNEXPECTED = 11,       /* an unexpected reply */
   CNX_ERR_MALFORMED = 12,        /* a malformed reply */
   CNX_ERR_LOCAL_CONSOLE = 13,    /* the VM runs in a local console */
   CNX_ERR_PROXY = 14,            /* HTTP proxy errors */
   CNX_ERR_HANDOVER = 15,         /* serverd hand-over, non-blocking mode */
} CnxError;

/* Bits of Cnx_GetMKSDisplayProtocol. */
#define CNX_MKS_DISPLAY_IPC 1
#define CNX_MKS_DISPLAY_VNC 2

/* Default ports of the vmdb and raw connections. */
#define CNX_DEFAULT_AUTHD_PORT 902
#define CNX_DEFAULT_RAW_PORT   905

/*
 * The key of the scrambled password exchange ("XPAS"). It must equal the
 * key of the daemon the program talks to.
 */
#define CNX_DEFAULT_SCRAMBLE_KEY "QbrWnTzk"

/* ---- Parameters ---- */

/* A new zeroed parameter record (free with Cnx_FreeParams), or NULL. */
CnxParams *Cnx_NewParams(void);
/* Frees the login (password wiped) and host fields and zeroes them. */
void Cnx_ClearParams(CnxParams *params);
/* Cnx_ClearParams, then frees the service fields and the record. NULL is
 * allowed. */
void Cnx_FreeParams(CnxParams *params);

/* A TCP host. With a user name: a login with copies of user and password
 * (NULL password: the empty one), sent scrambled. */
void Cnx_SetTCPHost(CnxParams *params, const char *host, int32 port,
                    const char *user, const char *password);
/* A private copy of the daemon on a socket pair. arg must be NULL. With a
 * user name the login is as for Cnx_SetTCPHost; without one the daemon
 * is asked for no login. */
void Cnx_SetLocalAuthd(CnxParams *params, const char *arg, const char *user,
                       const char *password, int32 flag);
/* A hand-over to the local server daemon (GLOBAL services only). */
void Cnx_SetLocalServerd(CnxParams *params);
/* For a TCP host only: an HTTP CONNECT proxy; noProxy is a comma
 * separated list of host-name suffixes that go direct. Strings copied;
 * either may be NULL. */
void Cnx_SetProxy(CnxParams *params, const char *proxyHost, int32 proxyPort,
                  const char *noProxy);

/* The service: CONNECT (or CONNECT_NOSTART without start) to the VM of
 * cfgPath; debug makes Cnx_StartVM send STARTDEBUG. */
void Cnx_SetConnectVM(CnxParams *params, const char *cfgPath,
                      const char *service, Bool start, Bool debug);
void Cnx_SetGlobalService(CnxParams *params, const char *service);
void Cnx_SetQobaService(CnxParams *params, const char *service);
/* A PROXY service; it needs no login. */
void Cnx_SetProxyService(CnxParams *params, const char *service);
/* A plain connection: no greeting, no login, no command. */
void Cnx_SetRaw(CnxParams *params);
/* The greeting only. */
void Cnx_SetNoCommand(CnxParams *params);

/* ---- Connections ---- */

/* A new connection record without descriptors or error (never NULL). */
CnxConnection *Cnx_NewConnection(void);
/* Frees the record, its texts and wrapper, and closes whichever
 * descriptors are still open. NULL is allowed. */
void Cnx_FreeConnection(CnxConnection *connection);

/* The connected descriptor (-1 before success); with detach the record
 * forgets it and the caller owns it. */
int Cnx_GetFd(CnxConnection *connection, Bool detach);
/* The same for the descriptor in use while connecting. */
int Cnx_GetWorkFd(CnxConnection *connection, Bool detach);
/* TRUE when the working descriptor is readable right now. */
Bool Cnx_HasInput(CnxConnection *connection);
/* The error code; with text (optional) a new copy of the error text
 * (caller frees) when the code is not 0 and there is a text, else NULL.
 * A NULL connection gives CNX_ERR_NOT_CONNECTED and
 * "NULL connection handle". */
int Cnx_GetError(CnxConnection *connection, char **text);
Bool Cnx_IsSSLRequired(CnxConnection *connection);
void Cnx_SetSSLRequired(CnxConnection *connection, Bool required);
/* CNX_MKS_DISPLAY_* bits announced by the daemon. */
int Cnx_GetMKSDisplayProtocol(CnxConnection *connection);

/* ---- Connecting ---- */

/* Connects as params say. TRUE with the descriptor set; FALSE with the
 * error set (a serverd hand-over of a non-GLOBAL service is FALSE with
 * code 0). A ticket from the daemon rewrites the host and login of
 * params. */
Bool Cnx_Connect(CnxParams *params, CnxConnection *connection);
/* Asks the local daemon to start the VM of the configuration path. With
 * wait the START reply is read now; otherwise Cnx_FinishStart reads it
 * later. TRUE when every step so far succeeded. */
Bool Cnx_StartVM(CnxParams *params, Bool wait, CnxConnection *connection);
/* Runs the deferred reading of a START reply; FALSE when there is none
 * or the VM did not start. */
Bool Cnx_FinishStart(CnxConnection *connection, void *arg);
/* Connects, notes whether the daemon announced the SOAP server-daemon
 * protocol, and closes the descriptor again. */
Bool Cnx_ProbeServerDaemonSOAP(CnxParams *params, CnxConnection *connection);
/* TRUE when a local daemon can be started. */
Bool Cnx_LocalAuthdAvailable(void);

/* Parameters for a vmdb connection (free with Cnx_FreeParams): a TCP
 * host (port 902 when 0) or, without host, the local daemon; CONNECT to
 * cfgPath ("vmx-vmdb" by default) or GLOBAL ("server-vmdb"). */
CnxParams *Cnx_NewVmdbParams(const char *host, int32 port, const char *user,
                             const char *password, const char *cfgPath,
                             const char *service);
/* Connects as Cnx_NewVmdbParams says. 0 with *sock a new non-blocking
 * socket that owns the descriptor (free with SSLSock_Shutdown); else the
 * error code (logged): 3 without sock, 15 when the descriptor could not
 * be made non-blocking, 1 when a record could not be allocated. */
int Cnx_ConnectVmdb(const char *host, int32 port, const char *user,
                    const char *password, const char *cfgPath,
                    const char *service, SSLSock *sock);
/* A plain connection: a TCP host (port 905 when 0) with an empty login,
 * or the local daemon without login. */
CnxParams *Cnx_NewRawParams(const char *host, int32 port);
int Cnx_ConnectRaw(const char *host, int32 port, SSLSock *sock);
/* A GLOBAL service through the local server daemon. */
CnxParams *Cnx_NewServerdParams(const char *service);
int Cnx_ConnectServerd(const char *service, SSLSock *sock);

/* ---- Settings ---- */

/* The daemon program to start for a local connection (copied). Only the
 * first lookup counts: after it the path in use stays for the process. */
void Cnx_SetAuthdPath(const char *path);
/* The scramble key in use (never NULL, 8 characters by default). */
const char *Cnx_GetScrambleKey(void);
/* Installs key (copied; NULL or "" restores the default). */
void Cnx_SetScrambleKey(const char *key);

#ifdef __cplusplus
}
#endif

#endif
