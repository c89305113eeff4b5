/* uuid.h --
 *    128-bit identifiers in the text form configuration files carry: the
 *    host's UUID (from the SMBIOS tables, else the host id), random and
 *    tagged UUIDs for new objects, location UUIDs derived from a path on
 *    this host, and the conversions between the system's blank-separated
 *    text form and the hyphenated standard form.
 */
#ifndef UUID_H
#define UUID_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UUID_SIZE 16
/* "xx xx xx xx xx xx xx xx-xx xx xx xx xx xx xx xx" and its NUL. */
#define UUID_TEXT_SIZE 48
/* "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and its NUL. */
#define UUID_CANONICAL_SIZE 37

/* A new copy (caller frees) of the host UUID text: the SMBIOS system UUID
 * in the system's form when the preference "uuid.getHostUuid" (default
 * TRUE) allows reading it and the tables give one, else the host id as
 * eight hexadecimal digits. Computed once per process. NULL only when no
 * memory is left for the copy. */
char *UUID_GetHostUUID(void);

/* A new random UUID (caller frees) in the system's form, its first byte
 * 0x52 ("R"). */
char *UUID_CreateRandom(void);
/* As UUID_CreateRandom, marked 0x50 ("P") and the tag. */
char *UUID_CreateTagged(uint8 tag);
/* TRUE when the 16 bytes are a tagged UUID with this tag. */
Bool UUID_IsTagged(const uint8 uuid[UUID_SIZE], uint8 tag);

/* A new location UUID (caller frees) in the system's form: the SHA-1 of
 * the host UUID text and the path (made canonical first when canonicalise
 * is set and that works), its first bytes 0x56 0x4d ("VM"). */
char *UUID_CreateLocation(const char *path, Bool canonicalise);

/* Parses 16 hexadecimal numbers of at most 0xff, separated by any white
 * space, with a hyphen right after the eighth. TRUE on success; FALSE for
 * NULL, fewer numbers, a missing hyphen or a number above 0xff. */
Bool UUID_FromText(uint8 uuid[UUID_SIZE], const char *text);
/* A new string (caller frees) in the system's form. */
char *UUID_ToText(const uint8 uuid[UUID_SIZE]);
/* Writes the standard form of a system-form text into buffer and returns
 * buffer; NULL when the text does not parse or the buffer is smaller than
 * UUID_CANONICAL_SIZE. */
char *UUID_ToCanonicalText(const char *text, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
