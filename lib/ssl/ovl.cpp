/* ovl.cpp --
 *    Overlapped streams: a read or write that would block is remembered
 *    per slot and retried by Ovl_Finish once the descriptor is ready.
 */
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "ovl.h"
#include "sslWrite.h"

struct OvlSlotState {
   Bool pending;
   void *buf;
   size_t length;
   int pollFd;
};

struct OvlStream {
   uintptr_t unused;
   OvlHandle handle;
   int kind;
   OvlSlotState slot[2];
};

namespace {

int ovlUsers;

bool
Initialized()
{
   return ovlUsers > 0;
}

/*
 * Transfer --
 *    One read (slot 0) or write (slot 1) attempt; see OvlStatus.
 */
OvlStatus
Transfer(OvlStream *s, int slot, void *buf, size_t length, size_t *result)
{
   ssize_t n;

   do {
      if (s->kind == OVL_KIND_SSLSOCK) {
         SSLSock sock = (SSLSock)s->handle;
         n = slot == OVL_SLOT_READ ? SSLSock_Read(sock, buf, length)
                                   : SSLSock_Write(sock, buf, length);
      } else {
         int fd = (int)(intptr_t)s->handle;
         n = slot == OVL_SLOT_READ ? read(fd, buf, length)
                                   : SSLWriteNoSignal(fd, buf, length);
      }
   } while (n < 0 && errno == EINTR);

   if (n == 0 && slot == OVL_SLOT_READ) {
      return OVL_STATUS_EOF;
   }
   if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
         return OVL_STATUS_IO_ERROR;
      }
      if (!s->slot[slot].pending) {
         s->slot[slot].pending = TRUE;
         s->slot[slot].buf = buf;
         s->slot[slot].length = length;
      }
      return OVL_STATUS_PENDING;
   }
   *result = (size_t)n;
   return OVL_STATUS_OK;
}

bool
BadSlot(int slot)
{
   return slot != OVL_SLOT_READ && slot != OVL_SLOT_WRITE;
}

} // namespace


Bool
Ovl_Init(void)
{
   /* The back-end (plain descriptors) has nothing to set up. */
   ovlUsers++;
   return TRUE;
}


void
Ovl_Exit(void)
{
   if (ovlUsers > 0) {
      ovlUsers--;
   }
}


OvlStatus
Ovl_CreateStream(OvlHandle handle, int kind, OvlStream **stream)
{
   OvlStream *s;
   int fd;

   if (!Initialized()) {
      return OVL_STATUS_NOT_INIT;
   }
   if (kind != OVL_KIND_FD && kind != OVL_KIND_SSLSOCK) {
      return OVL_STATUS_INVALID;
   }
   s = (OvlStream *)calloc(1, sizeof *s);
   if (s == NULL) {
      return OVL_STATUS_NOMEM;
   }
   s->handle = handle;
   s->kind = kind;
   fd = kind == OVL_KIND_SSLSOCK ? SSLSock_GetFd((SSLSock)handle) : (int)(intptr_t)handle;
   s->slot[OVL_SLOT_READ].pollFd = fd;
   s->slot[OVL_SLOT_WRITE].pollFd = fd;
   *stream = s;
   return OVL_STATUS_OK;
}


OvlStatus
Ovl_DestroyStream(OvlStream *stream)
{
   if (stream->kind == OVL_KIND_SSLSOCK) {
      SSLSock_Shutdown((SSLSock)stream->handle);
   } else {
      close((int)(intptr_t)stream->handle);
   }
   free(stream);
   return OVL_STATUS_OK;
}


OvlStatus
Ovl_GetPollFd(OvlStream *stream, int slot, int *fd)
{
   if (!Initialized()) {
      return OVL_STATUS_NOT_INIT;
   }
   if (BadSlot(slot)) {
      *fd = -1;
      return OVL_STATUS_INVALID;
   }
   *fd = stream->slot[slot].pollFd;
   return OVL_STATUS_OK;
}


OvlStatus
Ovl_Start(OvlStream *stream, int slot, void *buf, size_t length, size_t *result)
{
   if (!Initialized()) {
      return OVL_STATUS_NOT_INIT;
   }
   if (BadSlot(slot)) {
      return OVL_STATUS_INVALID;
   }
   if (stream->slot[slot].pending) {
      return OVL_STATUS_BUSY;
   }
   return Transfer(stream, slot, buf, length, result);
}


OvlStatus
Ovl_Finish(OvlStream *stream, int slot, size_t *result)
{
   OvlSlotState *st;
   OvlStatus status;

   if (!Initialized()) {
      return OVL_STATUS_NOT_INIT;
   }
   if (BadSlot(slot)) {
      return OVL_STATUS_INVALID;
   }
   st = &stream->slot[slot];
   if (!st->pending) {
      return OVL_STATUS_NOT_PENDING;
   }
   status = Transfer(stream, slot, st->buf, st->length, result);
   if (status != OVL_STATUS_PENDING) {
      st->pending = FALSE;
   }
   return status;
}
