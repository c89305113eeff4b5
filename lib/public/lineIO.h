/* lineIO.h --
 *    Reading lines of any length from a stdio stream.
 */
#ifndef LINE_IO_H
#define LINE_IO_H

#include <stdio.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum LineIOResult {
   LINEIO_ERROR = 0,       /* errno says why (E2BIG: over the maximum) */
   LINEIO_EOF = 1,         /* end of file, nothing read */
   LINEIO_READ_LINE = 2,   /* a line was read */
} LineIOResult;

/* Reads the next line. On LINEIO_READ_LINE *buf is a new NUL-terminated
 * line without its "\n" and a "\r" before it (the caller frees it with
 * free()), and *count (when given) is its length. maxBuf 0 means no
 * limit; otherwise the read fails with E2BIG once more than maxBuf bytes
 * were read without reaching the line end. ENOMEM when memory runs out. */
LineIOResult LineIO_ReadLine(FILE *stream, char **buf, size_t maxBuf,
                             size_t *count);

/* One fgets into buf of *size bytes. Returns buf with *size set to the
 * bytes read (NUL bytes in the line included), or NULL at end of file or
 * on error, with *size 0 when errno stayed 0. */
char *LineIO_ReadChunk(FILE *stream, char *buf, size_t *size);

#ifdef __cplusplus
}
#endif

#endif
