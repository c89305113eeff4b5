/* anvaraMsg.cpp --
 *    Building and checking the request and reply headers of the API's
 *    messages to a VM process.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "anvaraError.h"
#include "anvaraMsg.h"
#include "vm_assert.h"

namespace {

uint8 *
ZeroAlloc(uint32 size)
{
   uint8 *msg = static_cast<uint8 *>(calloc(1, size));
   if (msg == nullptr) {
      PANIC_MEM_FAILURE();
   }
   return msg;
}


void
PutCommon(uint8 *msg, uint32 headerLen, uint32 bodyLen, uint8 flags)
{
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_MAGIC, ANVARA_MSG_MAGIC);
   AnvaraMsg_Put16(msg, ANVARA_MSG_OFF_VERSION, ANVARA_MSG_VERSION);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_HEADER_LEN, headerLen);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_BODY_LEN, bodyLen);
   msg[ANVARA_MSG_OFF_FLAGS] = flags;
}


/* The checks every header gets, with the exact header length wanted (0:
 * at least the common part). */
int32
Validate(const void *msg, uint32 length, uint32 headerLen, int flagBit)
{
   uint32 need = headerLen == 0 ? ANVARA_MSG_COMMON_LEN : headerLen;
   if (msg == nullptr || length < need ||
       AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_MAGIC) != ANVARA_MSG_MAGIC) {
      return ANVARA_INVALID_MESSAGE_HEADER;
   }
   uint32 hl = AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_HEADER_LEN);
   if (headerLen == 0 ? hl < ANVARA_MSG_COMMON_LEN : hl != headerLen) {
      return ANVARA_INVALID_MESSAGE_HEADER;
   }
   if (AnvaraMsg_Get16(msg, ANVARA_MSG_OFF_VERSION) != ANVARA_MSG_VERSION) {
      return ANVARA_INVALID_MESSAGE_HEADER;
   }
   if (flagBit >= 0) {
      int set = (static_cast<const uint8 *>(msg)[ANVARA_MSG_OFF_FLAGS] &
                 ANVARA_MSG_FLAG_REQUEST) != 0;
      if (set != flagBit) {
         return ANVARA_INVALID_MESSAGE_HEADER;
      }
   }
   return ANVARA_OK;
}

} // namespace


uint8 *
AnvaraMsg_AllocRequest(uint32 total, int32 opcode, uint32 identity, uint32 identity2)
{
   if (total < ANVARA_MSG_REQUEST_LEN) {
      return nullptr;
   }
   uint8 *msg = ZeroAlloc(total);
   PutCommon(msg, ANVARA_MSG_REQUEST_LEN, total - ANVARA_MSG_REQUEST_LEN,
             ANVARA_MSG_FLAG_REQUEST);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_OPCODE, (uint32)opcode);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REQ_FLAGS, 0);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REQ_RESERVED, 0xFFFFFFFFu);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_IDENTITY, identity);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_IDENTITY2, identity2);
   return msg;
}


uint8 *
AnvaraMsg_AllocReply(const uint8 *request, int32 error, int32 result, uint32 total,
                     uint32 bodyLen, const void *body, uint32 *outTotal)
{
   bool withBody = body != nullptr && bodyLen > 0;
   uint32 copied = withBody ? bodyLen : 0;
   if (copied > UINT32_MAX - ANVARA_MSG_REPLY_LEN) {
      return nullptr;
   }
   uint32 size = total >= 1 ? total : ANVARA_MSG_REPLY_LEN + copied;
   if (size < ANVARA_MSG_REPLY_LEN + copied) {
      return nullptr;
   }
   uint8 *msg = ZeroAlloc(size);
   PutCommon(msg, ANVARA_MSG_REPLY_LEN, copied, 0);
   if (request != nullptr) {
      memcpy(msg + ANVARA_MSG_OFF_REPLY_ID, request + ANVARA_MSG_OFF_IDENTITY, 8);
   }
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REPLY_WORD, 0);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REPLY_RESERVED, 0xFFFFFFFFu);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_ERROR, (uint32)error);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_RESULT, (uint32)result);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REPLY_PAD, 0);
   if (withBody) {
      memcpy(msg + ANVARA_MSG_REPLY_LEN, body, bodyLen);
   }
   if (outTotal != nullptr) {
      *outTotal = size;
   }
   return msg;
}


int32
AnvaraMsg_ValidateHeader(const void *msg, uint32 length)
{
   return Validate(msg, length, 0, -1);
}


int32
AnvaraMsg_ValidateRequest(const void *msg, uint32 length)
{
   return Validate(msg, length, ANVARA_MSG_REQUEST_LEN, 1);
}


int32
AnvaraMsg_ValidateReply(const void *msg, uint32 length)
{
   return Validate(msg, length, ANVARA_MSG_REPLY_LEN, 0);
}


namespace {

/* The body bytes that arrived: the body length field, bounded by what
 * the buffer holds. */
uint32
BodyHeld(const uint8 *reply, uint32 length)
{
   if (reply == nullptr || length < ANVARA_MSG_REPLY_LEN) {
      return 0;
   }
   uint32 field = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_BODY_LEN);
   uint32 held = length - ANVARA_MSG_REPLY_LEN;
   return field < held ? field : held;
}


bool
Fits(const uint8 *reply, uint32 length, uint32 offset, uint32 width)
{
   uint32 held = BodyHeld(reply, length);
   return offset <= held && width <= held - offset;
}

} // namespace


int32
AnvaraMsg_ReadBodyWord(const uint8 *reply, uint32 length, uint32 offset, uint32 *value)
{
   if (!Fits(reply, length, offset, 4)) {
      return ANVARA_INVALID_MESSAGE_BODY;
   }
   *value = AnvaraMsg_Get32(reply, ANVARA_MSG_REPLY_LEN + offset);
   return ANVARA_OK;
}


int32
AnvaraMsg_ReadBodyByte(const uint8 *reply, uint32 length, uint32 offset, uint8 *value)
{
   if (!Fits(reply, length, offset, 1)) {
      return ANVARA_INVALID_MESSAGE_BODY;
   }
   *value = reply[ANVARA_MSG_REPLY_LEN + offset];
   return ANVARA_OK;
}


int32
AnvaraMsg_ReadBodyText(const uint8 *reply, uint32 length, uint32 offset, uint32 textLen,
                       char *buf, uint32 size)
{
   if (buf == nullptr || size == 0 || !Fits(reply, length, offset, textLen)) {
      return ANVARA_INVALID_MESSAGE_BODY;
   }
   const uint8 *text = reply + ANVARA_MSG_REPLY_LEN + offset;
   uint32 n = 0;
   while (n < textLen && n + 1 < size && text[n] != 0) {
      buf[n] = (char)text[n];
      n++;
   }
   buf[n] = '\0';
   return ANVARA_OK;
}
