/* natControlBuf.cpp --
 *    NatBuf: a byte buffer that grows to exactly what it holds and
 *    remembers a failed allocation, and the splice of a buffer into a
 *    caller's text.
 */
#include <stdlib.h>
#include <string.h>

#include "natControl.h"


void
NatBuf_Init(NatBuf *buf)
{
   buf->data = NULL;
   buf->len = 0;
   buf->cap = 0;
   buf->failed = FALSE;
}


void
NatBuf_Clear(NatBuf *buf)
{
   free(buf->data);
   NatBuf_Init(buf);
}


void
NatBuf_Free(NatBuf *buf)
{
   NatBuf_Clear(buf);
}


/*
 * NatBuf_Append --
 *    buf, pos (-1 or at least the length: the end), bytes, n. Returns 0, or
 *    -1 when the buffer failed (now or before).
 */
int
NatBuf_Append(NatBuf *buf, long pos, const void *bytes, size_t n)
{
   size_t newLen;

   if (buf->failed) {
      /* What came before is gone; a later piece alone would be wrong. */
      return -1;
   }
   newLen = buf->len + n;
   if (newLen < buf->len) {
      goto fail;
   }
   if (newLen > buf->cap) {
      uint8 *data = (uint8 *)realloc(buf->data, newLen);

      if (data == NULL) {
         goto fail;
      }
      buf->data = data;
      buf->cap = newLen;
   }
   if (n == 0) {
      return 0;
   }
   if (pos >= 0 && (size_t)pos < buf->len) {
      memmove(buf->data + pos + n, buf->data + pos, buf->len - (size_t)pos);
      memcpy(buf->data + pos, bytes, n);
   } else {
      memcpy(buf->data + buf->len, bytes, n);
   }
   buf->len = newLen;
   return 0;

fail:
   NatBuf_Clear(buf);
   buf->failed = TRUE;
   return -1;
}


int
NatBuf_AppendString(NatBuf *buf, const char *text)
{
   return NatBuf_Append(buf, -1, text, strlen(text));
}


void
NatBuf_Consume(NatBuf *buf, size_t n)
{
   if (n >= buf->len) {
      buf->len = 0;
      return;
   }
   memmove(buf->data, buf->data + n, buf->len - n);
   buf->len -= n;
}


void
NatBuf_Truncate(NatBuf *buf, const uint8 *end)
{
   if (buf->data != NULL && end >= buf->data &&
       (size_t)(end - buf->data) < buf->len) {
      buf->len = (size_t)(end - buf->data);
   }
}


/*
 * NatBuf_Splice --
 *    area, areaLen: the caller's text; w, r: write and read offsets into
 *    it; buf: the bytes for the gap. Returns 0, or -1 when the area could
 *    not grow and bytes were dropped.
 */
int
NatBuf_Splice(uint8 **area, size_t *areaLen, size_t *w, size_t *r,
              NatBuf *buf)
{
   size_t gap = *r - *w;
   size_t copied = gap < buf->len ? gap : buf->len;
   size_t rest;
   int result = 0;

   if (copied > 0) {
      memcpy(*area + *w, buf->data, copied);
      *w += copied;
      NatBuf_Consume(buf, copied);
   }
   rest = buf->len;
   if (rest > 0) {
      uint8 *grown = (uint8 *)realloc(*area, *areaLen + rest);

      if (grown != NULL) {
         *area = grown;
         memmove(grown + *r + rest, grown + *r, *areaLen - *r);
         memcpy(grown + *w, buf->data, rest);
         *areaLen += rest;
         *w += rest;
         *r += rest;
      } else {
         /* Shortened, but the text still ends a line. */
         if (copied >= 1) {
            (*area)[*w - 1] = '\n';
         }
         if (copied >= 2) {
            (*area)[*w - 2] = '\r';
         }
         result = -1;
      }
   }
   NatBuf_Clear(buf);
   return result;
}
