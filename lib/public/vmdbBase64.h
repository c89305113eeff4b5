/* vmdbBase64.h --
 *    The VM database's Base64 coder for binary values: the rules of
 *    base64.h with results as a length or -1. Validity and length tests
 *    are those of base64.h.
 */
#ifndef VMDB_BASE64_H
#define VMDB_BASE64_H

#include <sys/types.h>

#include "base64.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes count bytes into target as NUL-terminated text. Returns the
 * text length without the NUL, or -1 when target (targSize bytes) cannot
 * hold the text and its NUL; the groups already written stay there. */
ssize_t VmdbBase64_Encode(const uint8 *src, size_t count,
                          char *target, size_t targSize);

/* Decodes the NUL-terminated text src into target (targSize bytes),
 * skipping white space and stopping at the first "=". Returns the number
 * of bytes written, or -1 for an invalid character or a full buffer. */
ssize_t VmdbBase64_Decode(const char *src, uint8 *target, size_t targSize);

#ifdef __cplusplus
}
#endif

#endif
