/* dictll.h --
 *    The line codec of dictionary files: one line is a name/value pair
 *    (name = value, the value optionally quoted, "|" plus two hexadecimal
 *    digits for a byte), a blank or comment line, or a syntax error.
 */
#ifndef DICTLL_H
#define DICTLL_H

#include <stdio.h>

#include "vm_basic_types.h"
#include "byteBuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DictLL_ReadLine results. */
#define DICTLL_READ_ERROR 0
#define DICTLL_READ_EOF   1
#define DICTLL_READ_LINE  2

/* The longest line and the largest file the readers take: more is
 * refused, never read into memory. */
#define DICTLL_MAX_LINE   ((size_t)64 << 20)
#define DICTLL_MAX_FILE   ((int64)64 << 20)

/* Cuts one line off the front of buf (len bytes): up to the first "\n"
 * (a "\r" just before it belongs to the line end). *line gets a new copy
 * of the line's text; for a name/value line *name and *value get a new
 * name and a new unescaped value, else both are NULL. The caller frees
 * all three with free(). Returns the position after the line (after the
 * "\n", or buf + len), or NULL when len is 0 (outputs untouched). */
const char *DictLL_UnmarshalLine(const char *buf, size_t len, char **line,
                                 char **name, char **value);

/* Reads one line from stream and unmarshals it as above. Returns
 * DICTLL_READ_LINE (an empty line gives "" and no name), DICTLL_READ_EOF
 * at the end, DICTLL_READ_ERROR on a read error (errno says why; E2BIG for a line
 * longer than DICTLL_MAX_LINE). */
int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value);

/* Appends `name = "escaped value"\n` to output, or value and "\n" when
 * name is NULL. FALSE when the buffer cannot grow. */
Bool DictLL_MarshalLine(ByteBuf *output, const char *name, const char *value);

/* Marshals the line and writes it to stream with one write. FALSE with
 * errno ENOMEM when marshalling failed, FALSE when the write failed. */
Bool DictLL_WriteLine(FILE *stream, const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif
