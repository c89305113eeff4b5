/* vmdbPipeBuf.cpp --
 *    The byte buffer of one pipe direction: tokens framed with their hex
 *    length, messages ended by a NUL, optional zlib per direction, and
 *    size classes that grow in large steps and shrink when emptied.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vmdbPipe.h"
#include "vmdbPipeBufInt.h"

namespace {

/* A token's length is at most 8 hex digits, and below 2^31. */
const int kMaxLengthDigits = 8;

uint32 maxMessage = VMDB_PIPEBUF_MAX_MESSAGE;

void
WarnTooLong()
{
   Warning("VmdbPipeBuf_Receive: message longer than %u bytes\n", maxMessage);
}

/*
 * SizeClass --
 *    The block size for n wanted bytes; 0 when it does not fit in 32
 *    bits.
 */
uint64
SizeClass(uint64 n)
{
   if (n <= VMDB_PIPEBUF_MIN_SIZE) {
      return VMDB_PIPEBUF_MIN_SIZE;
   }
   if (n < 65536) {
      uint64 c = VMDB_PIPEBUF_MIN_SIZE;
      while (c < n) {
         c *= 2;
      }
      return c;
   }
   uint64 c = (n + 65535) / 65536 * 65536;
   return c > 0xFFFFFFFFu ? 0 : c;
}

/* Points the zlib output at the free space of the block. */
void
AimOutput(VmdbPipeBuf *buf)
{
   buf->zs.next_out = reinterpret_cast<Bytef *>(buf->data + buf->length);
   buf->zs.avail_out = buf->capacity - buf->length;
}

/* The offset just past the last NUL in [from, to), or keep. */
uint32
LastNulEnd(const VmdbPipeBuf *buf, uint32 from, uint32 to, uint32 keep)
{
   const void *nul = to > from ? memrchr(buf->data + from, '\0', to - from)
                               : NULL;
   return nul == NULL ? keep
                      : (uint32)(static_cast<const char *>(nul) - buf->data) + 1;
}

/* A reader's unended message: the bytes after its last NUL. */
bool
TailTooLong(const VmdbPipeBuf *buf)
{
   return !buf->writer && buf->length - buf->tailStart > maxMessage;
}

/*
 * AppendPlain --
 *    Copies n bytes at the write position. 0 or -7.
 */
int
AppendPlain(VmdbPipeBuf *buf, const void *bytes, size_t n)
{
   if (buf->capacity - buf->length < n &&
       !VmdbPipeBuf_Grow(buf, (size_t)buf->length + n)) {
      return VMDB_E_NOMEM;
   }
   memcpy(buf->data + buf->length, bytes, n);
   buf->length += (uint32)n;
   buf->pending += (uint32)n;
   return 0;
}

/*
 * AppendZlib --
 *    Deflates (writer) or inflates (reader) n bytes into the block. A
 *    reader's output is checked against the message cap as it comes, so
 *    a small input cannot inflate without bound. 0, -7, -31 or -32.
 */
int
AppendZlib(VmdbPipeBuf *buf, const void *bytes, size_t n, bool flush)
{
   bool repeatForRoom = false;

   buf->zs.next_in = static_cast<Bytef *>(const_cast<void *>(bytes));
   buf->zs.avail_in = (uInt)n;
   buf->pending += (uint32)n;

   for (;;) {
      if (buf->zs.avail_out == 0) {
         if (!VmdbPipeBuf_Grow(buf, (size_t)buf->length + n)) {
            return VMDB_E_NOMEM;
         }
         AimOutput(buf);
      }
      uint32 before = buf->length;
      uInt room = buf->zs.avail_out;
      int rc = buf->writer ? deflate(&buf->zs, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH)
                           : inflate(&buf->zs, Z_NO_FLUSH);
      buf->length += room - buf->zs.avail_out;
      if (rc == Z_BUF_ERROR && repeatForRoom) {
         break;   /* the output was full, but nothing more was pending */
      }
      if (buf->writer ? rc != Z_OK : rc != Z_OK && rc != Z_STREAM_END) {
         return VMDB_E_PIPE_WRITEFAILED;
      }
      if (!buf->writer) {
         buf->tailStart = LastNulEnd(buf, before, buf->length, buf->tailStart);
         if (TailTooLong(buf)) {
            WarnTooLong();
            return VMDB_E_PIPE_READFAILED;
         }
         if (rc == Z_STREAM_END && buf->zs.avail_in > 0) {
            return VMDB_E_PIPE_WRITEFAILED;   /* bytes after the stream's end */
         }
      }
      if (buf->zs.avail_in > 0) {
         repeatForRoom = false;
      } else if (buf->zs.avail_out == 0) {
         repeatForRoom = true;
      } else {
         break;
      }
   }
   return 0;
}

int
Append(VmdbPipeBuf *buf, const void *bytes, size_t n, bool flush)
{
   if (n == 0) {
      return 0;
   }
   if ((uint64)buf->pending + n > 0xFFFFFFFFu ||
       (uint64)buf->length + n > 0xFFFFFFFFu) {
      return VMDB_E_NOMEM;
   }
   if (buf->compress) {
      return AppendZlib(buf, bytes, n, flush);
   }
   return AppendPlain(buf, bytes, n);
}

/*
 * ParseLength --
 *    The token header at the read position: 1 to 8 hex digits and a
 *    blank. Stores the length and the offset of the token's first byte.
 */
bool
ParseLength(const VmdbPipeBuf *buf, uint32 *len, uint32 *start)
{
   uint32 pos = buf->readPos;
   uint32 value = 0;
   int digits = 0;

   while (pos < buf->length) {
      int c = (unsigned char)buf->data[pos];
      int d;
      if (c >= '0' && c <= '9') {
         d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
         d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
         d = c - 'A' + 10;
      } else {
         break;
      }
      if (++digits > kMaxLengthDigits) {
         return false;
      }
      value = value * 16 + (uint32)d;
      pos++;
   }
   /* A length with the top bit set was a negative number. */
   if (digits == 0 || pos >= buf->length || buf->data[pos] != ' ' ||
       value > 0x7FFFFFFFu) {
      return false;
   }
   *len = value;
   *start = pos + 1;
   return true;
}

/* The token's bytes and the byte after them must all be buffered. */
bool
TokenBuffered(const VmdbPipeBuf *buf, uint32 start, uint32 len)
{
   return (uint64)start + len < buf->length;
}

/*
 * TakeToken --
 *    Copies the token at start into dest (when there is one), moves past
 *    it and, at the end of its message, moves the rest to the front.
 *    0 or 1 as ReadStr.
 */
int
TakeToken(VmdbPipeBuf *buf, uint32 start, uint32 len, char *dest)
{
   if (dest != NULL) {
      memcpy(dest, buf->data + start, len);
      dest[len] = '\0';
   }
   buf->readPos = start + len;
   if (buf->data[buf->readPos] != '\0') {
      return 0;
   }
   uint32 rest = buf->length - (buf->readPos + 1);
   memmove(buf->data, buf->data + buf->readPos + 1, rest);
   /* A failed shrink keeps the larger block, which is harmless. */
   VmdbPipeBuf_Reset(buf, 0, rest);
   return memchr(buf->data, '\0', rest) == NULL ? 1 : 0;
}

} // namespace


uint32
VmdbPipeBufSetMaxMessage(uint32 bytes)
{
   uint32 old = maxMessage;
   maxMessage = bytes;
   return old;
}


VmdbPipeBuf *
VmdbPipeBuf_Alloc(Bool writer, Bool compress)
{
   VmdbPipeBuf *buf = static_cast<VmdbPipeBuf *>(calloc(1, sizeof *buf));
   if (buf == NULL) {
      return NULL;
   }
   buf->data = static_cast<char *>(malloc(VMDB_PIPEBUF_MIN_SIZE));
   if (buf->data == NULL) {
      free(buf);
      return NULL;
   }
   buf->capacity = VMDB_PIPEBUF_MIN_SIZE;
   buf->writer = writer ? 1 : 0;
   buf->compress = compress ? 1 : 0;
   AimOutput(buf);
   if (compress) {
      int rc = writer ? deflateInit2(&buf->zs, 1, Z_DEFLATED, 9, 1,
                                     Z_DEFAULT_STRATEGY)
                      : inflateInit2(&buf->zs, 11);
      if (rc != Z_OK) {
         free(buf->data);
         free(buf);
         return NULL;
      }
      AimOutput(buf);
   }
   return buf;
}


void
VmdbPipeBuf_Free(VmdbPipeBuf *buf)
{
   if (buf == NULL) {
      return;
   }
   if (buf->compress) {
      if (buf->writer) {
         deflateEnd(&buf->zs);
      } else {
         inflateEnd(&buf->zs);
      }
   }
   free(buf->data);
   free(buf);
}


Bool
VmdbPipeBuf_Grow(VmdbPipeBuf *buf, size_t size)
{
   uint64 c = SizeClass(size);
   if (c == 0 || c < buf->length) {
      return FALSE;
   }
   if (c == buf->capacity) {
      return TRUE;
   }
   char *p = static_cast<char *>(realloc(buf->data, (size_t)c));
   if (p == NULL) {
      return FALSE;
   }
   buf->data = p;
   buf->capacity = (uint32)c;
   AimOutput(buf);
   return TRUE;
}


Bool
VmdbPipeBuf_Reset(VmdbPipeBuf *buf, uint32 readPos, uint32 length)
{
   if (readPos > length || length > buf->capacity) {
      return FALSE;
   }
   buf->readPos = readPos;
   buf->length = length;
   if (readPos == length) {
      buf->pending = 0;
   }
   buf->tailStart = buf->writer ? 0 : LastNulEnd(buf, 0, length, 0);
   Bool ok = VmdbPipeBuf_Grow(buf, (size_t)length + 1);
   AimOutput(buf);
   return ok;
}


int
VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str)
{
   size_t len = str == NULL ? 0 : strlen(str);
   char header[10];

   if (len > 0x7FFFFFFFu) {
      return VMDB_E_NOMEM;
   }
   int n = snprintf(header, sizeof header, "%x ", (unsigned)len);
   int rc = Append(buf, header, (size_t)n, false);
   if (rc == 0) {
      rc = Append(buf, str, len, false);
   }
   return rc;
}


int
VmdbPipeBuf_WriteEnd(VmdbPipeBuf *buf)
{
   return Append(buf, "", 1, true);
}


int
VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dest, size_t size)
{
   uint32 len;
   uint32 start;

   if (!ParseLength(buf, &len, &start)) {
      Warning("VmdbPipeBuf_ReadStr: Couldn't parse the string\n");
      return VMDB_E_PIPE_READFAILED;
   }
   if (size <= len) {
      return VMDB_E_BUFFERSMALL;
   }
   if (!TokenBuffered(buf, start, len)) {
      return VMDB_E_PIPE_READFAILED;
   }
   return TakeToken(buf, start, len, dest);
}


int
VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, RelAllocator *allocator,
                         char **out)
{
   uint32 len;
   uint32 start;
   char *dest = NULL;

   if (!ParseLength(buf, &len, &start)) {
      Warning("VmdbPipeBuf_AllocReadStr: Couldn't parse the string\n");
      return VMDB_E_PIPE_READFAILED;
   }
   /* A peer's length is believed only once its bytes are here. */
   if (!TokenBuffered(buf, start, len)) {
      return VMDB_E_PIPE_READFAILED;
   }
   if (len > 0) {
      dest = static_cast<char *>(allocator->alloc(allocator, (size_t)len + 1));
      if (dest == NULL) {
         return VMDB_E_NOMEM;
      }
   }
   *out = dest;
   return TakeToken(buf, start, len, dest);
}


int
VmdbPipeBuf_Receive(VmdbPipeBuf *buf, const void *bytes, size_t count)
{
   uint32 old = buf->length;
   int rc;

   if (buf->compress) {
      rc = Append(buf, bytes, count, false);
   } else {
      /* Refuse an overlong message before copying any of it. */
      const char *b = static_cast<const char *>(bytes);
      const void *nul = count > 0 ? memrchr(b, '\0', count) : NULL;
      uint64 tail = nul != NULL
         ? (uint64)(b + count - static_cast<const char *>(nul) - 1)
         : (uint64)buf->length - buf->tailStart + count;
      if (!buf->writer && tail > maxMessage) {
         WarnTooLong();
         return VMDB_E_PIPE_READFAILED;
      }
      rc = Append(buf, bytes, count, false);
      if (rc == 0) {
         buf->tailStart = LastNulEnd(buf, old, buf->length, buf->tailStart);
      }
   }
   if (rc != 0) {
      return rc;
   }
   if (memchr(buf->data + old, '\0', buf->length - old) != NULL) {
      return 0;
   }
   if (buf->length == buf->capacity &&
       !VmdbPipeBuf_Grow(buf, (size_t)buf->length + 1)) {
      return VMDB_E_NOMEM;
   }
   return 1;
}


char *
VmdbPipeBuf_GetReadPtr(VmdbPipeBuf *buf)
{
   return buf->data + buf->readPos;
}


uint32
VmdbPipeBuf_GetReadLen(const VmdbPipeBuf *buf)
{
   return buf->length - buf->readPos;
}


void
VmdbPipeBuf_Consume(VmdbPipeBuf *buf, uint32 count)
{
   uint32 left = buf->length - buf->readPos;
   buf->readPos += count < left ? count : left;
}


Bool
VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf)
{
   return buf->pending == 0;
}
