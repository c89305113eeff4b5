/* str.h --
 *    Bounded formatting and copying into fixed-size buffers, formatting
 *    into new allocations, ASCII case conversion, and the same set for
 *    wide strings. "size" is always the destination's size in characters,
 *    counting the terminator. The copying functions never truncate: a text
 *    that does not fit stops the process through Panic with
 *    "<file>:<line> Buffer too small 0x<caller>". The Str_Snprintf family
 *    returns -1 instead.
 */
#ifndef STR_H
#define STR_H

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into buf; returns the length written (without the terminator).
 * Stops the process when the text and its terminator do not fit. */
int Str_Sprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_DECL(3, 4);

/* vsnprintf into buf. Returns the length, or -1 when the output was cut
 * short (buf then holds the cut text, terminated) or formatting failed.
 * Never stops the process. */
int Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
   PRINTF_DECL(3, 0);
/* The variable-argument form of Str_Vsnprintf (-1 on truncation). */
int Str_Snprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_DECL(3, 4);

/* Copies src with its terminator into dst; returns dst. Stops the
 * process, before writing anything, when strlen(src) >= size. */
char *Str_Strcpy(char *dst, const char *src, size_t size);
/* Appends src to the string in dst; returns dst. Stops the process,
 * before writing anything, when the two lengths together (or with the
 * terminator) do not fit in size. */
char *Str_Strcat(char *dst, const char *src, size_t size);
/* Appends at most n characters of src (strncat); returns dst. Stops the
 * process only when neither strlen(dst) + n nor strlen(dst) + strlen(src)
 * is below size. Note the argument order: size before src. */
char *Str_Strncat(char *dst, size_t size, const char *src, size_t n);

/* Formats into a new allocation (caller frees with free()). Stores the
 * length in *length when length is not NULL. Returns NULL (length left
 * alone) when formatting or allocation fails. */
char *Str_Asprintf(size_t *length, const char *fmt, ...) PRINTF_DECL(2, 3);
/* The argument-list form of Str_Asprintf. */
char *Str_Vasprintf(size_t *length, const char *fmt, va_list args)
   PRINTF_DECL(2, 0);

/* Replaces A-Z by a-z in place (other bytes untouched); returns str. */
char *Str_ToLower(char *str);
/* Replaces a-z by A-Z in place (other bytes untouched); returns str. */
char *Str_ToUpper(char *str);

/* Wide forms: sizes and lengths count 32-bit wide characters. */

/* Str_Sprintf for wide strings: stops the process when the text does not
 * fit; returns the length written. */
int Str_Swprintf(wchar_t *buf, size_t size, const wchar_t *fmt, ...);
/* vswprintf into buf. Returns the length, or -1 when the text did not fit
 * or formatting failed; then the buffer's last character is set to 0. */
int Str_Vsnwprintf(wchar_t *buf, size_t size, const wchar_t *fmt, va_list args);
/* The variable-argument form of Str_Vsnwprintf. */
int Str_Snwprintf(wchar_t *buf, size_t size, const wchar_t *fmt, ...);
/* Str_Strcpy for wide strings; returns dst. */
wchar_t *Str_Wcscpy(wchar_t *dst, const wchar_t *src, size_t size);
/* Str_Strcat for wide strings; returns dst. */
wchar_t *Str_Wcscat(wchar_t *dst, const wchar_t *src, size_t size);
/* Str_Strncat for wide strings (wcsncat); returns dst. */
wchar_t *Str_Wcsncat(wchar_t *dst, size_t size, const wchar_t *src, size_t n);
/* Formats into a new wide allocation (caller frees); *length (when given)
 * receives the character count. NULL on failure. */
wchar_t *Str_Aswprintf(size_t *length, const wchar_t *fmt, ...);
/* The argument-list form of Str_Aswprintf. */
wchar_t *Str_Vaswprintf(size_t *length, const wchar_t *fmt, va_list args);

#ifdef __cplusplus
}
#endif

#endif
