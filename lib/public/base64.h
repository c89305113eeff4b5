/* base64.h --
 *    Base64 in the standard alphabet with "=" padding (RFC 4648, section 4).
 */
#ifndef BASE64_H
#define BASE64_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes srcLength bytes into target as NUL-terminated text. Needs
 * targSize > ceil(srcLength / 3) * 4 (room for the NUL); otherwise returns
 * FALSE with *dataLength 0 and target untouched. On success *dataLength is
 * the text length without the NUL. */
Bool Base64_Encode(const uint8 *src, size_t srcLength,
                   char *target, size_t targSize, size_t *dataLength);

/* Decodes the NUL-terminated text src into target (at most targSize
 * bytes). White space is skipped; decoding stops at the NUL or the first
 * "=". Returns FALSE for a character outside the alphabet or when target
 * is full; TRUE with *dataLength bytes written otherwise. */
Bool Base64_Decode(const char *src, uint8 *target, size_t targSize,
                   size_t *dataLength);

/* TRUE when each of the srcLength characters is a letter, a digit, "+",
 * "/" or "="; an empty text is valid. */
Bool Base64_IsValid(const char *src, size_t srcLength);

/* ceil(srcLength / 3) * 4 + 1: the buffer size Base64_Encode needs. */
size_t Base64_EncodedLength(const uint8 *src, size_t srcLength);

/* srcLength / 4 * 3, less one for each of the last two characters that is
 * "=" (never below 0): the buffer size Base64_Decode needs for padded text
 * without white space. */
size_t Base64_DecodedLength(const char *src, size_t srcLength);

/* Encodes into a new NUL-terminated text in *target, which the caller
 * frees with free(). FALSE and *target NULL when allocation fails. */
Bool Base64_EncodeAlloc(const uint8 *src, size_t srcLength, char **target);

/* Decodes src into a new buffer in *target of *targSize bytes, which the
 * caller frees with free(). On any failure *target is NULL, *targSize 0,
 * and FALSE is returned. */
Bool Base64_DecodeAlloc(const char *src, uint8 **target, size_t *targSize);

#ifdef __cplusplus
}
#endif

#endif
