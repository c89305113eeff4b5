/* dictllInt.h --
 *    The line codec's pieces that the dictionary loader and writer share:
 *    the kind of a parsed line, and the line end kept per line.
 */
#ifndef DICTLLINT_H
#define DICTLLINT_H

#include <stdio.h>

#include "byteBuf.h"
#include "vm_basic_types.h"

typedef enum DictLLKind {
   DICTLL_PLAIN,    /* blank or comment line */
   DICTLL_PAIR,     /* name/value line */
   DICTLL_SYNTAX,   /* anything else */
} DictLLKind;

/* Parses text (len bytes, without its line end). For DICTLL_PAIR *name
 * and *value are new strings (value unescaped); otherwise both NULL. */
DictLLKind DictLLParse(const char *text, size_t len, char **name,
                       char **value);

/* Cuts the next line off buf (len > 0 bytes): *line is a new copy of its
 * text without the end, *crlf tells whether it ended with "\r\n". Returns
 * the position after the line. */
const char *DictLLCutLine(const char *buf, size_t len, char **line,
                          Bool *crlf);

/* Reads one raw line from stream as DictLLCutLine does, of at most max
 * bytes before its end; *bytes is what it took from the stream. Returns
 * DICTLL_READ_LINE, DICTLL_READ_EOF or DICTLL_READ_ERROR (errno set;
 * E2BIG for a longer line). */
int DictLLReadRawLine(FILE *stream, char **line, Bool *crlf, size_t max,
                      size_t *bytes);

/* DictLL_MarshalLine with the line end "\r\n" when crlf is TRUE. */
Bool DictLLMarshal(ByteBuf *output, const char *name, const char *value,
                   Bool crlf);

#endif
