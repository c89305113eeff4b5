/* vmdbPipeStreams.h --
 *    The database pipe over a connected socket: an overlapped stream on
 *    a plain descriptor or an SSL socket, with one reading and one
 *    writing pipe buffer, both uncompressed.
 */
#ifndef VMDB_PIPE_STREAMS_H
#define VMDB_PIPE_STREAMS_H

#include "ovl.h"
#include "vmdbPipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of handle. */
#define VMDB_PIPE_STREAM_FD      0   /* OVL_HANDLE_FD(descriptor) */
#define VMDB_PIPE_STREAM_SSLSOCK 1   /* OVL_HANDLE_SSLSOCK(sock) */

/* Sends and flushing sends wait this long without progress. */
#define VMDB_PIPE_SEND_TIMEOUT_MS 180000u

/*
 * A new pipe over the handle, whose descriptor is made non-blocking; its
 * reference count is 0 (the keeper adds the first) and it starts
 * writable. The last Release closes the descriptor (or shuts the SSL
 * socket down). NULL when memory fails; the handle is then untouched
 * and stays the caller's. SIGPIPE must be ignored in the process: a
 * write to a closed peer then fails instead of ending it.
 */
VmdbPipe *VmdbPipe_AllocOnStreams(OvlHandle handle, int kind);

/* Set-up and tear-down of the module for the handle-based API; there is
 * nothing to do, both return TRUE. */
Bool VmdbPipeStreams_Init(void);
Bool VmdbPipeStreams_Exit(void);

#ifdef __cplusplus
}
#endif

#endif
