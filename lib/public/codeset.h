/* codeset.h --
 *    Conversion between UTF-8, UTF-16 and the current locale's codeset
 *    (nl_langinfo(CODESET)) through iconv.
 *
 * Each call takes (bytes, size, out buffer, optional out size). On TRUE
 * *bufOut is a new buffer, ended by the terminator named below, that the
 * caller frees with free(); *sizeOut excludes the terminator. On FALSE
 * the outputs are untouched.
 */
#ifndef CODESET_H
#define CODESET_H

#include "vm_basic_types.h"
#include "byteBuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-8 to the current codeset, 4 zero bytes. A conversion that stops
 * early still succeeds with what was converted. */
Bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);

/* The current codeset to UTF-8, 1 zero byte; partial as above. */
Bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);

/* The current codeset to "UTF-16" (with byte-order mark), 4 zero bytes;
 * partial as above. */
Bool CodeSet_CurrentToUtf16(const char *bufIn, size_t sizeIn,
                            char **bufOut, size_t *sizeOut);

/* UTF-16LE to UTF-8, 1 zero byte. FALSE for invalid or incomplete input. */
Bool CodeSet_Utf16leToUtf8Str(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);

/* UTF-8 to UTF-16LE, 4 zero bytes. FALSE for invalid or incomplete input. */
Bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);

/* Appends the UTF-8 form of the UTF-16LE bytes to db, without a
 * terminator. FALSE when the input is invalid or memory ran out; what
 * was converted stays appended. */
Bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, ByteBuf *db);

#ifdef __cplusplus
}
#endif

#endif
