/* escape.h --
 *    Hexadecimal byte escapes, CR LF folding and POSIX shell quoting. Every
 *    result is a new NUL-terminated buffer that the caller frees with
 *    free(); the optional out size excludes the NUL; NULL means memory ran
 *    out.
 */
#ifndef ESCAPE_H
#define ESCAPE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes each byte whose entry in bytesToEsc (256 flags) is non-zero as
 * escByte followed by two upper-case hexadecimal digits; other bytes are
 * copied. */
void *Escape_Encode(char escByte, const int *bytesToEsc,
                    const void *bufIn, size_t sizeIn, size_t *sizeOut);

/* Replaces each escByte followed by two hexadecimal digits (either case)
 * by the byte they give; an escByte not followed by two digits stays as
 * it is, with the bytes after it. */
void *Escape_Decode(char escByte, const void *bufIn, size_t sizeIn,
                    size_t *sizeOut);

/* Drops every carriage return directly followed by a line feed. */
void *Escape_CrLfToLf(const void *bufIn, size_t sizeIn, size_t *sizeOut);

/* Wraps the bytes in single quotes for the POSIX shell; each single quote
 * inside becomes '"'"'. */
void *Escape_ShellQuote(const void *bufIn, size_t sizeIn, size_t *sizeOut);

/* The value of one hexadecimal digit (either case), or -1. */
int Escape_HexValue(int c);

#ifdef __cplusplus
}
#endif

#endif
