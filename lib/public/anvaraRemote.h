/* anvaraRemote.h --
 *    Virtual machines of another host, driven through that host's agent
 *    over TCP: connecting gives a host handle (type 2) whose VMs open and
 *    power on, off, reset and suspend as API messages on a TCP connection
 *    of each VM's own. The link is plain TCP: no login, no encryption.
 */
#ifndef ANVARA_REMOTE_H
#define ANVARA_REMOTE_H

#include "anvaraHandle.h"

/* The host handle a connect reports. */
#define ANVARA_PROP_REMOTE_HOST 63026

#ifdef __cplusplus
extern "C" {
#endif

/* Connects to the agent at hostName:port (1 to 65535). The callback gets
 * one result set with result handle 0 and 63026 = the new host handle
 * (held by the result set; add a reference to keep it), or the error
 * and 63026 = 0: 3 no host name or a bad port, 1002 no handle record,
 * 18000 the connection cannot be made (also when it fails after it was
 * started). The three further words are not used. Returns nothing. */
void AnvaraRemoteHost_Connect(const char *hostName, int32 port, uint32 reserved1,
                              uint32 reserved2, uint32 reserved3, AnvaraHandle callback);

#ifdef __cplusplus
}
#endif

#endif
