/* anvaraMsg.h --
 *    The framed messages the API exchanges with a VM process on its
 *    message socket: a 35-byte request header or a 43-byte reply header,
 *    then the operation's body. Little-endian and packed; fields are read
 *    and written through the accessors, never through a struct cast.
 *
 *    Request:  0 magic, 4 version (2 bytes), 6 header length, 10 body
 *              length, 14 flags (1 byte, bit 0 set), 15 opcode, 19 request
 *              flags, 23 0xFFFFFFFF, 27 identity, 31 second identity word.
 *    Reply:    0-14 as above (header length 43, flags 0), 15 the request's
 *              identity words, 23 0, 27 0xFFFFFFFF, 31 error, 35 result,
 *              39 0.
 */
#ifndef ANVARA_MSG_H
#define ANVARA_MSG_H

#include <string.h>

#include "vm_basic_types.h"

#define ANVARA_MSG_MAGIC       0xd00d0001u
#define ANVARA_MSG_VERSION     2
#define ANVARA_MSG_COMMON_LEN  15
#define ANVARA_MSG_REQUEST_LEN 35
#define ANVARA_MSG_REPLY_LEN   43
#define ANVARA_MSG_FLAG_REQUEST 1

/* Offsets. */
#define ANVARA_MSG_OFF_MAGIC       0
#define ANVARA_MSG_OFF_VERSION     4
#define ANVARA_MSG_OFF_HEADER_LEN  6
#define ANVARA_MSG_OFF_BODY_LEN    10
#define ANVARA_MSG_OFF_FLAGS       14
#define ANVARA_MSG_OFF_OPCODE      15
#define ANVARA_MSG_OFF_REQ_FLAGS   19
#define ANVARA_MSG_OFF_REQ_RESERVED 23
#define ANVARA_MSG_OFF_IDENTITY    27
#define ANVARA_MSG_OFF_IDENTITY2   31
#define ANVARA_MSG_OFF_REPLY_ID    15
#define ANVARA_MSG_OFF_REPLY_WORD  23  /* bit 0: keep the channel */
#define ANVARA_MSG_OFF_REPLY_RESERVED 27
#define ANVARA_MSG_OFF_ERROR       31
#define ANVARA_MSG_OFF_RESULT      35
#define ANVARA_MSG_OFF_REPLY_PAD   39

/* The largest body a reader accepts (16 MiB). */
#define ANVARA_MSG_MAX_BODY (16u << 20)

#ifdef __cplusplus
extern "C" {
#endif

static inline uint32
AnvaraMsg_Get32(const void *msg, uint32 offset)
{
   const uint8 *p = (const uint8 *)msg + offset;
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

static inline void
AnvaraMsg_Put32(void *msg, uint32 offset, uint32 value)
{
   uint8 *p = (uint8 *)msg + offset;
   p[0] = (uint8)value;
   p[1] = (uint8)(value >> 8);
   p[2] = (uint8)(value >> 16);
   p[3] = (uint8)(value >> 24);
}

static inline uint16
AnvaraMsg_Get16(const void *msg, uint32 offset)
{
   const uint8 *p = (const uint8 *)msg + offset;
   return (uint16)(p[0] | p[1] << 8);
}

static inline void
AnvaraMsg_Put16(void *msg, uint32 offset, uint16 value)
{
   uint8 *p = (uint8 *)msg + offset;
   p[0] = (uint8)value;
   p[1] = (uint8)(value >> 8);
}

/* A zero-filled message of total bytes (at least 35) with the request
 * header filled in; the body (total - 35 bytes) is the caller's to write.
 * NULL for a total below 35. Free with free(). */
uint8 *AnvaraMsg_AllocRequest(uint32 total, int32 opcode, uint32 identity,
                              uint32 identity2);

/* A reply to request (may be NULL: zero identity). Its size is total
 * when total is at least 1 (it must hold the header and the body, else
 * NULL), otherwise 43 + bodyLen. The body is copied and its length set
 * only when body is given and bodyLen is above 0. *outTotal (may be NULL)
 * receives the size. Free with free(). */
uint8 *AnvaraMsg_AllocReply(const uint8 *request, int32 error, int32 result,
                            uint32 total, uint32 bodyLen, const void *body,
                            uint32 *outTotal);

/* 0, or 10000 on the first failed check. Header: a message of at least
 * 15 bytes, the magic, a header length of at least 15, version 2.
 * Request: at least 35 bytes, header length 35, flags bit 0 set. Reply:
 * at least 43 bytes, header length 43, flags bit 0 clear. */
int32 AnvaraMsg_ValidateHeader(const void *msg, uint32 length);
int32 AnvaraMsg_ValidateRequest(const void *msg, uint32 length);
int32 AnvaraMsg_ValidateReply(const void *msg, uint32 length);

/* Readers of reply body fields for the operations: offset counts from
 * the body's start; length is the whole reply's. 0, or 10001 when the
 * body that arrived is too short (nothing is stored then). A text is
 * copied into size bytes (size >= 1), cut and always NUL-terminated. */
int32 AnvaraMsg_ReadBodyWord(const uint8 *reply, uint32 length, uint32 offset,
                             uint32 *value);
int32 AnvaraMsg_ReadBodyByte(const uint8 *reply, uint32 length, uint32 offset,
                             uint8 *value);
int32 AnvaraMsg_ReadBodyText(const uint8 *reply, uint32 length, uint32 offset,
                             uint32 textLen, char *buf, uint32 size);

#ifdef __cplusplus
}
#endif

#endif
