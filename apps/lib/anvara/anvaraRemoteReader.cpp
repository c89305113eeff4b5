/* anvaraRemoteReader.cpp --
 *    The byte-level reader of a remote host agent's messages: a 15-byte
 *    common header, then the rest of the message as the header's lengths
 *    say, bounded so that a peer cannot make this process allocate more
 *    than 1 MiB per message.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraRemoteInt.h"
#include "vm_assert.h"

void
AnvaraRemoteReader_Init(AnvaraRemoteReader *r)
{
   memset(r, 0, sizeof *r);
   r->expectingHeader = TRUE;
}


void
AnvaraRemoteReader_Next(AnvaraRemoteReader *r, uint8 **buf, uint32 *len)
{
   if (r->expectingHeader) {
      *buf = r->header;
      *len = ANVARA_MSG_COMMON_LEN;
   } else {
      *buf = r->body;
      *len = r->remaining;
   }
}


int
AnvaraRemoteReader_Received(AnvaraRemoteReader *r, const uint8 **msg, uint32 *len)
{
   if (!r->expectingHeader) {
      *msg = r->message;
      *len = r->total;
      return ANVARA_REMOTE_READ_MESSAGE;
   }
   if (AnvaraMsg_Get32(r->header, ANVARA_MSG_OFF_MAGIC) != ANVARA_MSG_MAGIC ||
       AnvaraMsg_Get16(r->header, ANVARA_MSG_OFF_VERSION) != ANVARA_MSG_VERSION) {
      return ANVARA_REMOTE_READ_MORE;
   }
   uint32 headerLen = AnvaraMsg_Get32(r->header, ANVARA_MSG_OFF_HEADER_LEN);
   uint64 total = (uint64)headerLen + AnvaraMsg_Get32(r->header, ANVARA_MSG_OFF_BODY_LEN);
   if (headerLen < ANVARA_MSG_COMMON_LEN || headerLen > ANVARA_REMOTE_MAX_HEADER ||
       total > ANVARA_REMOTE_MAX_TOTAL) {
      return ANVARA_REMOTE_READ_DROP;
   }
   r->total = (uint32)total;
   r->message = static_cast<uint8 *>(malloc(r->total));
   if (r->message == nullptr) {
      PANIC_MEM_FAILURE();
   }
   memcpy(r->message, r->header, ANVARA_MSG_COMMON_LEN);
   r->body = r->message + ANVARA_MSG_COMMON_LEN;
   r->remaining = r->total - ANVARA_MSG_COMMON_LEN;
   if (r->remaining == 0) {
      *msg = r->message;
      *len = r->total;
      return ANVARA_REMOTE_READ_MESSAGE;
   }
   r->expectingHeader = FALSE;
   return ANVARA_REMOTE_READ_MORE;
}


void
AnvaraRemoteReader_Clear(AnvaraRemoteReader *r)
{
   free(r->message);
   r->message = nullptr;
   r->body = nullptr;
   r->total = 0;
   r->remaining = 0;
   r->expectingHeader = TRUE;
}
