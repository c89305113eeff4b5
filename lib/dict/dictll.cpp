/* dictll.cpp --
 *    Line codec of dictionary files: cutting, parsing, escaping and
 *    writing single name/value lines.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dictll.h"
#include "dictllInt.h"
#include "escape.h"
#include "lineIO.h"
#include "vm_assert.h"

// Turns a line of dictionary text into a name and value, and back. Reading has two steps: a cutter
// or stream reader takes off the line end, then DictLLParse classifies and splits the text.
// Writing runs through DictLLMarshal, which the public marshal and write functions wrap. Parser
// and writer share one escape character, so a value escaped on output decodes to the same bytes on
// input. The functions keep no state between calls, and the strings they hand out belong to the
// caller.
#define DICTLL_ESCAPE '|'


static inline Bool
DictLLIsBlank(char c)
{
   return c == ' ' || c == '\t';
}


static inline Bool
DictLLIsNameChar(char c)
{
   return c != '\0' && c != ' ' && c != '\t' && c != '#' && c != '=';
}


// An "=" or a quote inside an unquoted value is ordinary text, so a = b=c yields "b=c". CR is no
// blank either and stays in the value.
static inline Bool
DictLLIsUnquotedChar(char c)
{
   return c != '\0' && c != ' ' && c != '\t' && c != '#';
}


static char *
DictLLCopy(const char *p, size_t len)
{
   char *copy = static_cast<char *>(malloc(len + 1));

   ASSERT_MEM_ALLOC(copy);
   memcpy(copy, p, len);
   copy[len] = '\0';
   return copy;
}


/*
 * DictLLParse --
 *    See dictllInt.h.
 */
DictLLKind
DictLLParse(const char *text, size_t len, char **name, char **value)
{
   const char *p = text;
   const char *end = text + len;
   const char *nameStart;
   const char *nameEnd;
   const char *valueStart;
   const char *valueEnd;

   *name = NULL;
   *value = NULL;

   while (p < end && DictLLIsBlank(*p)) {
      p++;
   }
   if (p == end || *p == '#') {
      return DICTLL_PLAIN;
   }

   nameStart = p;
   while (p < end && DictLLIsNameChar(*p)) {
      p++;
   }
   nameEnd = p;
   // Reached when "=" comes first, as in "=1": an empty name is a syntax error.
   if (nameEnd == nameStart) {
      return DICTLL_SYNTAX;
   }
   while (p < end && DictLLIsBlank(*p)) {
      p++;
   }
   if (p == end || *p != '=') {
      return DICTLL_SYNTAX;
   }
   p++;
   while (p < end && DictLLIsBlank(*p)) {
      p++;
   }

   if (p < end && *p == '"') {
      p++;
      valueStart = p;
      // The first quote ends the value. No look-behind is needed, because a quote within a value
      // is written as the escape |22.
      while (p < end && *p != '"' && *p != '\0') {
         p++;
      }
      if (p == end || *p != '"') {
         return DICTLL_SYNTAX;
      }
      valueEnd = p;
      p++;
   } else {
      // An empty range is accepted here, so a line with nothing after "=" is still a pair.
      valueStart = p;
      while (p < end && DictLLIsUnquotedChar(*p)) {
         p++;
      }
      valueEnd = p;
   }

   while (p < end && DictLLIsBlank(*p)) {
      p++;
   }
   // After the value just blanks and a comment may follow: b = 2 3 stops here at the 3.
   if (p != end && *p != '#') {
      return DICTLL_SYNTAX;
   }

   // Decoding waits until the delimiters are found and the line has passed every check, so a
   // decoded quote cannot end the value and no error return has strings to free.
   char *decoded = static_cast<char *>(
      Escape_Decode(DICTLL_ESCAPE, valueStart, (size_t)(valueEnd - valueStart),
                    NULL));
   ASSERT_MEM_ALLOC(decoded);
   *name = DictLLCopy(nameStart, (size_t)(nameEnd - nameStart));
   *value = decoded;
   return DICTLL_PAIR;
}


/*
 * DictLLCutLine --
 *    See dictllInt.h.
 */
const char *
DictLLCutLine(const char *buf, size_t len, char **line, Bool *crlf)
{
   const char *nl = static_cast<const char *>(memchr(buf, '\n', len));
   size_t textLen = nl != NULL ? (size_t)(nl - buf) : len;
   const char *next = nl != NULL ? nl + 1 : buf + len;

   *crlf = FALSE;
   // CR belongs to the line end only when LF follows it. A last line "a = b\r" keeps its CR, and
   // "\r\r\n" loses just one.
   if (nl != NULL && textLen > 0 && buf[textLen - 1] == '\r') {
      textLen--;
      *crlf = TRUE;
   }
   *line = DictLLCopy(buf, textLen);
   return next;
}


/*
 * DictLLReadRawLine --
 *    See dictllInt.h.
 */
int
DictLLReadRawLine(FILE *stream, char **line, Bool *crlf, size_t max,
                  size_t *bytes)
{
   char *buf = NULL;
   size_t cap = 0;
   size_t len = 0;
   int c;

   *line = NULL;
   *crlf = FALSE;
   *bytes = 0;
   // Cleared so that the error path below can tell whether the failed read set a code; if not, it
   // reports EIO.
   errno = 0;
   flockfile(stream);
   while ((c = getc_unlocked(stream)) != EOF && c != '\n') {
      // Tested before storing, so a line of exactly max bytes passes and the next byte fails. A CR
      // before the LF counts too.
      if (len >= max) {
         funlockfile(stream);
         free(buf);
         errno = E2BIG;
         return DICTLL_READ_ERROR;
      }
      // Growing at len + 1 keeps a byte free for the terminator: capacity goes 64, 128, 256, and
      // the 64th byte already triggers the first doubling.
      if (len + 1 >= cap) {
         size_t more = cap < 64 ? 64 : cap;
         char *grown = static_cast<char *>(realloc(buf, cap + more));
         if (grown == NULL) {
            funlockfile(stream);
            free(buf);
            errno = ENOMEM;
            return DICTLL_READ_ERROR;
         }
         buf = grown;
         cap += more;
      }
      buf[len++] = (char)c;
   }
   funlockfile(stream);
   *bytes = len + (c == '\n');
   if (c == EOF) {
      if (ferror(stream)) {
         int err = errno;

         free(buf);
         errno = err != 0 ? err : EIO;
         return DICTLL_READ_ERROR;
      }
      // Bytes before the end of the stream form a last line without LF; end of file is then
      // reported by the next call.
      if (len == 0) {
         free(buf);
         return DICTLL_READ_EOF;
      }
   } else if (len > 0 && buf[len - 1] == '\r') {
      // The byte count was taken before this, so "ab\r\n" counts 4 while the text has 2.
      len--;
      *crlf = TRUE;
   }
   // Nothing was stored, which here means a bare LF; the empty text still needs its own
   // allocation.
   if (buf == NULL) {
      buf = static_cast<char *>(malloc(1));
      ASSERT_MEM_ALLOC(buf);
   } else if (cap - len > 64) {
      /* Kept for the file's life: no slack. */
      char *fit = static_cast<char *>(realloc(buf, len + 1));
      if (fit != NULL) {
         buf = fit;
      }
   }
   buf[len] = '\0';
   *line = buf;
   return DICTLL_READ_LINE;
}


/*
 * DictLL_UnmarshalLine --
 *    buf, len; line, name, value (out). Returns the position after the
 *    line, or NULL for an empty buffer.
 */
const char *
DictLL_UnmarshalLine(const char *buf, size_t len, char **line, char **name,
                     char **value)
{
   const char *next;
   Bool crlf;

   if (len == 0) {
      return NULL;
   }
   next = DictLLCutLine(buf, len, line, &crlf);
   // The kind is dropped, so a caller sees NULL names for plain and malformed lines alike. Parsing
   // stops at a NUL, while next still skips the whole line.
   DictLLParse(*line, strlen(*line), name, value);
   return next;
}


/*
 * DictLL_ReadLine --
 *    stream; line, name, value (out). Returns DICTLL_READ_*.
 */
int
DictLL_ReadLine(FILE *stream, char **line, char **name, char **value)
{
   char *text = NULL;
   size_t count = 0;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   switch (LineIO_ReadLine(stream, &text, DICTLL_MAX_LINE, &count)) {
   case LINEIO_ERROR:
      return DICTLL_READ_ERROR;
   case LINEIO_EOF:
      return DICTLL_READ_EOF;
   case LINEIO_READ_LINE:
      break;
   default:
      NOT_IMPLEMENTED();
   }
   *line = text;
   DictLLParse(text, strlen(text), name, value);
   return DICTLL_READ_LINE;
}


/*
 * DictLLMarshal --
 *    See dictllInt.h.
 */
Bool
DictLLMarshal(ByteBuf *output, const char *name, const char *value,
              Bool crlf)
{
   const char *eol = crlf ? "\r\n" : "\n";

   if (value == NULL) {
      value = "";
   }
   if (name == NULL) {
      size_t len = strlen(value);
      /* A text ending in CR (a last line without LF, a line cut at a
       * NUL) would lose that CR to a plain LF end on the next read. */
      if (len > 0 && value[len - 1] == '\r') {
         eol = "\r\n";
      }
      return ByteBuf_Append(output, value, len) &&
             ByteBuf_Append(output, eol, strlen(eol));
   }

   /* Controls (but tab), the quote, "#", "|" and DEL would not read back. */
   int toEscape[256] = { 0 };
   for (int c = 0x00; c < 0x20; c++) {
      toEscape[c] = c != '\t';
   }
   toEscape[(unsigned char)'"'] = 1;
   toEscape[(unsigned char)'#'] = 1;
   toEscape[(unsigned char)DICTLL_ESCAPE] = 1;
   toEscape[0x7F] = 1;

   size_t escapedLen;
   char *escaped = static_cast<char *>(
      Escape_Encode(DICTLL_ESCAPE, toEscape, value, strlen(value), &escapedLen));
   if (escaped == NULL) {
      return FALSE;
   }
   // The name goes out unescaped and must therefore consist of characters the parser accepts in
   // names. When an append fails, output may already hold the start of the line.
   Bool ok = ByteBuf_Append(output, name, strlen(name)) &&
             ByteBuf_Append(output, " = \"", 4) &&
             ByteBuf_Append(output, escaped, escapedLen) &&
             ByteBuf_Append(output, "\"", 1) &&
             ByteBuf_Append(output, eol, strlen(eol));
   /* The value may be the clear text of an encrypted dictionary. */
   memset(escaped, 0, escapedLen);
   free(escaped);
   return ok;
}


/*
 * DictLL_MarshalLine --
 *    output, name (NULL for a plain line), value. FALSE when the buffer
 *    cannot grow.
 */
Bool
DictLL_MarshalLine(ByteBuf *output, const char *name, const char *value)
{
   return DictLLMarshal(output, name, value, FALSE);
}


/*
 * DictLL_WriteLine --
 *    stream, name, value. TRUE when the whole line was written.
 */
Bool
DictLL_WriteLine(FILE *stream, const char *name, const char *value)
{
   ByteBuf buf;
   Bool ok;

   ByteBuf_Init(&buf);
   if (!DictLL_MarshalLine(&buf, name, value)) {
      ByteBuf_Destroy(&buf);
      errno = ENOMEM;
      return FALSE;
   }
   // A full count means the stream took the bytes; with a buffered stream, a device error may show
   // up only at a later flush or close.
   ok = fwrite(ByteBuf_Get(&buf), 1, ByteBuf_GetSize(&buf), stream) ==
        ByteBuf_GetSize(&buf);
   ByteBuf_Destroy(&buf);
   return ok;
}
