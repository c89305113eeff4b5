/* escape.cpp --
 *    Hexadecimal escapes with a chosen escape byte, CR LF folding and
 *    quoting for the POSIX shell.
 */
#include <stdlib.h>
#include <string.h>

#include "byteBuf.h"
#include "escape.h"

int
Escape_HexValue(int c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}


namespace {

/*
 * Finish --
 *    b: the result so far. Appends the NUL and hands the block over.
 *    Returns NULL (and frees the buffer) when memory ran out.
 */
void *
Finish(ByteBuf *b, size_t *sizeOut)
{
   if (!ByteBuf_Append(b, "", 1)) {
      ByteBuf_Destroy(b);
      return NULL;
   }
   size_t len = ByteBuf_GetSize(b) - 1;
   /* The buffer starts at a kilobyte; a result kept for long (a value of
    * a configuration file) must not keep that. Copied rather than
    * reallocated, so that the bytes left behind (a secret, maybe) are
    * cleared before they are freed. */
   if (ByteBuf_GetAllocated(b) > len + 1) {
      void *fit = malloc(len + 1);
      if (fit != NULL) {
         memcpy(fit, ByteBuf_Get(b), len + 1);
         memset(ByteBuf_Get(b), 0, len + 1);
         ByteBuf_Destroy(b);
         if (sizeOut != NULL) {
            *sizeOut = len;
         }
         return fit;
      }
   }
   void *out = ByteBuf_Detach(b);
   if (sizeOut != NULL) {
      *sizeOut = len;
   }
   return out;
}

/* Appends the run [from, to) of the input. */
inline bool
AppendRun(ByteBuf *b, const uint8 *from, const uint8 *to)
{
   return to == from || ByteBuf_Append(b, from, (size_t)(to - from));
}

} // namespace


/*
 * Escape_Encode --
 *    escByte, bytesToEsc (256 flags), bufIn, sizeIn, sizeOut (optional).
 *    Returns the escaped copy, or NULL when memory ran out.
 */
void *
Escape_Encode(char escByte, const int *bytesToEsc,
              const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   static const char hex[] = "0123456789ABCDEF";
   const uint8 *in = static_cast<const uint8 *>(bufIn);
   const uint8 *run = in;
   ByteBuf b;
   ByteBuf_Init(&b);

   for (size_t i = 0; i < sizeIn; i++) {
      uint8 c = in[i];
      if (bytesToEsc[c] == 0) {
         continue;
      }
      char esc[3] = { escByte, hex[c >> 4], hex[c & 15] };
      if (!AppendRun(&b, run, in + i) || !ByteBuf_Append(&b, esc, 3)) {
         ByteBuf_Destroy(&b);
         return NULL;
      }
      run = in + i + 1;
   }
   if (!AppendRun(&b, run, in + sizeIn)) {
      ByteBuf_Destroy(&b);
      return NULL;
   }
   return Finish(&b, sizeOut);
}


/*
 * Escape_Decode --
 *    escByte, bufIn, sizeIn, sizeOut (optional). Returns the decoded copy,
 *    or NULL when memory ran out. An escape byte not followed by two
 *    hexadecimal digits is kept with what follows it, and the byte that
 *    broke the escape is not taken as the start of another one.
 */
void *
Escape_Decode(char escByte, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   enum { NORMAL, FIRST_DIGIT, SECOND_DIGIT } state = NORMAL;
   const uint8 *in = static_cast<const uint8 *>(bufIn);
   const uint8 *run = in;       /* start of the bytes not yet appended */
   int high = 0;
   ByteBuf b;
   ByteBuf_Init(&b);

   for (size_t i = 0; i < sizeIn; i++) {
      uint8 c = in[i];
      switch (state) {
      case NORMAL:
         if (c == (uint8)escByte) {
            state = FIRST_DIGIT;
         }
         break;
      case FIRST_DIGIT:
         high = Escape_HexValue(c);
         state = high < 0 ? NORMAL : SECOND_DIGIT;
         break;
      case SECOND_DIGIT: {
         int low = Escape_HexValue(c);
         if (low >= 0) {
            uint8 byte = (uint8)(high << 4 | low);
            /* The run ends just before the escape byte, two back. */
            if (!AppendRun(&b, run, in + i - 2) || !ByteBuf_Append(&b, &byte, 1)) {
               ByteBuf_Destroy(&b);
               return NULL;
            }
            run = in + i + 1;
         }
         state = NORMAL;
         break;
      }
      }
   }
   if (!AppendRun(&b, run, in + sizeIn)) {
      ByteBuf_Destroy(&b);
      return NULL;
   }
   return Finish(&b, sizeOut);
}


/*
 * Escape_CrLfToLf --
 *    bufIn, sizeIn, sizeOut (optional). Returns a copy without the CR of
 *    each CR LF pair, or NULL when memory ran out.
 */
void *
Escape_CrLfToLf(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const uint8 *in = static_cast<const uint8 *>(bufIn);
   const uint8 *run = in;
   ByteBuf b;
   ByteBuf_Init(&b);

   for (size_t i = 0; i + 1 < sizeIn; i++) {
      if (in[i] == '\r' && in[i + 1] == '\n') {
         if (!AppendRun(&b, run, in + i)) {
            ByteBuf_Destroy(&b);
            return NULL;
         }
         run = in + i + 1;
      }
   }
   if (!AppendRun(&b, run, in + sizeIn)) {
      ByteBuf_Destroy(&b);
      return NULL;
   }
   return Finish(&b, sizeOut);
}


/*
 * Escape_ShellQuote --
 *    bufIn, sizeIn, sizeOut (optional). Returns the bytes as one
 *    single-quoted shell word, or NULL when memory ran out.
 */
void *
Escape_ShellQuote(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const uint8 *in = static_cast<const uint8 *>(bufIn);
   const uint8 *run = in;
   ByteBuf b;
   ByteBuf_Init(&b);

   if (!ByteBuf_Append(&b, "'", 1)) {
      ByteBuf_Destroy(&b);
      return NULL;
   }
   for (size_t i = 0; i < sizeIn; i++) {
      if (in[i] == '\'') {
         if (!AppendRun(&b, run, in + i) || !ByteBuf_Append(&b, "'\"'\"'", 5)) {
            ByteBuf_Destroy(&b);
            return NULL;
         }
         run = in + i + 1;
      }
   }
   if (!AppendRun(&b, run, in + sizeIn) || !ByteBuf_Append(&b, "'", 1)) {
      ByteBuf_Destroy(&b);
      return NULL;
   }
   return Finish(&b, sizeOut);
}
