/* connectUnix.h --
 *    UNIX rendezvous sockets of the host's processes: for each VM
 *    configuration file (and for fixed names such as "halvex-serverd") a
 *    symbolic link in the rendezvous directory points to a directory of
 *    listening sockets. Connecting, passing descriptors with their
 *    connection data, and non-blocking socket pairs.
 */
#ifndef CONNECTUNIX_H
#define CONNECTUNIX_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new string (caller frees): the rendezvous link of a configuration
 * path or fixed name (its real path when it names an existing file or
 * directory, escaped). NULL when that real path cannot be found. A link
 * of 4096 bytes or more stops the program. */
char *CnxUnixHashCfg(const char *cfgPath);

/* Connects a non-blocking UNIX stream socket to the socket sockName in
 * the rendezvous directory of cfgPath. Returns the descriptor (the
 * connect may still be in progress), -ENOENT when there is no usable
 * path, or -1 when the link cannot be read or the connect fails. */
int CnxUnix_Connect(const char *cfgPath, const char *sockName);
/* As CnxUnix_Connect, then waits up to timeoutSec seconds for the
 * server's 4-byte process id; -ENOENT when it does not arrive. */
int CnxUnix_ConnectWithPid(const char *cfgPath, const char *sockName,
                           int timeoutSec);

/* Passes fd over sock (one byte with SCM_RIGHTS) followed by the
 * connection data: the user name, peerName or "local", "SSL" or "",
 * "PROXY" or "", extra or "", each NUL-terminated. 0, or -1 (logged). */
int CnxUnix_PassFd(int sock, int fd, const char *peerName, Bool ssl,
                   Bool proxy, const char *extra);

/* The rendezvous directory in use (a new string, caller frees), and its
 * replacement (NULL restores "/var/run/halvex"); programs that serve or
 * look for rendezvous sockets somewhere else set it before any other
 * call. */
char *CnxUnix_GetRendezvousDir(void);
void CnxUnix_SetRendezvousDir(const char *dir);

/* Two connected, non-blocking ends of an AF_UNIX stream socket pair.
 * FALSE with both outs -1 on failure. */
Bool CnxUnix_SocketPair(int *first, int *second);

#ifdef __cplusplus
}
#endif

#endif
