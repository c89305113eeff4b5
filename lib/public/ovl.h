/* ovl.h --
 *    Overlapped streams: non-blocking reads and writes over a descriptor
 *    or an SSLSock. A transfer that would block is remembered and
 *    finished later, once the descriptor is ready.
 */
#ifndef OVL_H
#define OVL_H

#include "ssl.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OvlStatus {
   OVL_STATUS_OK = 0,           /* done; the count is in *result */
   OVL_STATUS_PENDING = 1,      /* would block; finish later */
   OVL_STATUS_BUSY = 2,         /* an operation is already pending */
   OVL_STATUS_NOT_PENDING = 3,  /* nothing to finish */
   OVL_STATUS_EOF = 4,          /* a read returned 0 bytes */
   OVL_STATUS_NOMEM = 5,
   OVL_STATUS_INVALID = 6,      /* bad kind or slot */
   OVL_STATUS_NOT_INIT = 7,     /* Ovl_Init was not called */
   OVL_STATUS_IO_ERROR = 9,     /* errno tells which */
} OvlStatus;

typedef enum OvlKind {
   OVL_KIND_FD = 0,
   OVL_KIND_SSLSOCK = 1,
} OvlKind;

#define OVL_SLOT_READ 0
#define OVL_SLOT_WRITE 1

/* A descriptor (kind 0) or an SSLSock (kind 1). */
typedef uintptr_t OvlHandle;
#define OVL_HANDLE_FD(fd) ((OvlHandle)(intptr_t)(fd))
#define OVL_HANDLE_SSLSOCK(s) ((OvlHandle)(s))

typedef struct OvlStream OvlStream;

/* Counts one more user; TRUE. Ovl_Exit counts one less. */
Bool Ovl_Init(void);
void Ovl_Exit(void);

/* A new stream over the handle, stored in *stream. 7 before Ovl_Init, 6
 * for an unknown kind, 5 when out of memory, else 0. */
OvlStatus Ovl_CreateStream(OvlHandle handle, int kind, OvlStream **stream);

/* Closes the descriptor (kind 0) or shuts the SSLSock down (kind 1) and
 * frees the stream. 0. */
OvlStatus Ovl_DestroyStream(OvlStream *stream);

/* The descriptor to poll for a slot; -1 and 6 for a bad slot. */
OvlStatus Ovl_GetPollFd(OvlStream *stream, int slot, int *fd);

/* Starts a read (slot 0) or write (slot 1) of length bytes. 0 with the
 * count in *result; 1 when it would block (the buffer must stay valid
 * until Ovl_Finish completes it); 2 when the slot is already pending;
 * 4 at end of file; 9 on an I/O error. */
OvlStatus Ovl_Start(OvlStream *stream, int slot, void *buf, size_t length,
                    size_t *result);

/* Retries the pending transfer of a slot; 3 when none is pending, else as
 * Ovl_Start (the slot stays pending only on 1). */
OvlStatus Ovl_Finish(OvlStream *stream, int slot, size_t *result);

#ifdef __cplusplus
}
#endif

#endif
