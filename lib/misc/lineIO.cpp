/* lineIO.cpp --
 *    Line reader over stdio for lines of any length (dictionary loader,
 *    descriptor parser, host services).
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "byteBuf.h"
#include "lineIO.h"


/*
 * LineIO_ReadChunk --
 *    stream, buf, size (in: room; out: bytes read). The buffer is first
 *    filled with 0xFF so that the terminator fgets wrote can be found from
 *    the end even when the line holds NUL bytes. Returns buf, or NULL at
 *    end of file or on error (then *size is 0 when errno stayed 0).
 */
char *
LineIO_ReadChunk(FILE *stream, char *buf, size_t *size)
{
   size_t room = *size > INT_MAX ? INT_MAX : *size;
   memset(buf, 0xFF, room);
   errno = 0;
   if (fgets(buf, (int)room, stream) == NULL) {
      if (errno == 0) {
         *size = 0;
      }
      return NULL;
   }
   size_t end = room;
   while (end > 0 && buf[end - 1] != '\0') {
      end--;
   }
   *size = end > 0 ? end - 1 : 0;
   return buf;
}


/*
 * LineIO_ReadLine --
 *    stream, buf (out), maxBuf (0: no limit), count (out, optional).
 *    Returns LINEIO_READ_LINE with a new line, LINEIO_EOF when the stream
 *    ended before any byte, LINEIO_ERROR with errno set otherwise.
 */
LineIOResult
LineIO_ReadLine(FILE *stream, char **buf, size_t maxBuf, size_t *count)
{
   ByteBuf b;
   ByteBuf_Init(&b);

   for (;;) {
      size_t used = ByteBuf_GetSize(&b);
      if (!ByteBuf_Grow(&b, ByteBuf_GetAllocated(&b) + 1)) {
         ByteBuf_Destroy(&b);
         errno = ENOMEM;
         return LINEIO_ERROR;
      }
      if (maxBuf != 0 && used > maxBuf) {
         ByteBuf_Destroy(&b);
         errno = E2BIG;
         return LINEIO_ERROR;
      }

      char *data = static_cast<char *>(ByteBuf_Get(&b));
      size_t n = ByteBuf_GetAllocated(&b) - used;
      if (LineIO_ReadChunk(stream, data + used, &n) == NULL) {
         if (errno == 0 && ferror(stream)) {
            errno = EIO;            /* an error must not pass for the end */
         }
         if (errno != 0) {
            ByteBuf_Destroy(&b);
            return LINEIO_ERROR;
         }
         if (used == 0) {
            ByteBuf_Destroy(&b);
            return LINEIO_EOF;
         }
         break;
      }
      used += n;
      ByteBuf_SetSize(&b, used);
      if (used > 0 && data[used - 1] == '\n') {
         used--;
         if (used > 0 && data[used - 1] == '\r') {
            used--;
         }
         ByteBuf_SetSize(&b, used);
         break;
      }
   }

   size_t len = ByteBuf_GetSize(&b);
   if (!ByteBuf_Append(&b, "", 1) || !ByteBuf_Trim(&b)) {
      ByteBuf_Destroy(&b);
      errno = ENOMEM;
      return LINEIO_ERROR;
   }
   *buf = static_cast<char *>(ByteBuf_Detach(&b));
   if (count != NULL) {
      *count = len;
   }
   return LINEIO_READ_LINE;
}
