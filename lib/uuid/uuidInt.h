/* uuidInt.h --
 *    Internal: the marks of the three kinds of UUID, the SMBIOS reading
 *    in pieces that can be fed synthetic tables, and the seams the tests
 *    use to reach the host UUID's sources.
 */
#ifndef UUID_INT_H
#define UUID_INT_H

#include "uuid.h"

typedef enum UUIDKind {
   UUID_KIND_LOCATION = 0,   /* "V" "M" */
   UUID_KIND_RANDOM = 1,     /* "R" */
   UUID_KIND_TAGGED = 2,     /* "P" and the tag */
} UUIDKind;

/* Marks the bytes as a UUID of kind (tag for tagged ones); any other kind
 * stops the process. */
void UUIDMark(uint8 uuid[UUID_SIZE], int kind, uint8 tag);
/* TRUE when the bytes carry kind's mark; any other kind stops. */
Bool UUIDIsKind(const uint8 uuid[UUID_SIZE], int kind, uint8 tag);

/* The system form of 16 bytes into text (UUID_TEXT_SIZE bytes). */
void UUIDFormat(const uint8 uuid[UUID_SIZE], char text[UUID_TEXT_SIZE]);

#define UUID_SMBIOS_REGION_SIZE 0x100000u   /* the first MiB */
#define UUID_SMBIOS_SCAN_START  0xF0000u
#define UUID_SMBIOS_SCAN_END    0xFFFF0u    /* the last place looked at */

/* What the "_DMI_" entry point says of the structure table. */
typedef struct UUIDSmbiosTable {
   uint16 length;
   uint32 address;
   uint16 count;
} UUIDSmbiosTable;

/* Scans the first MiB of memory (region, UUID_SMBIOS_REGION_SIZE bytes)
 * for the entry point. TRUE with *table filled when one is found. */
Bool UUIDSmbiosFindTable(const uint8 *region, UUIDSmbiosTable *table);
/* Walks count structures in the length bytes of the table; TRUE with the
 * system UUID's bytes in stored order when a type-1 structure holds one
 * that is present and the walk ends exactly at the table's end. */
Bool UUIDSmbiosParseTable(const uint8 *table, size_t length, uint16 count,
                          uint8 uuid[UUID_SIZE]);
/* The whole reading from the physical-memory device at memPath; TRUE with
 * the system-form text. */
Bool UUIDSmbiosRead(const char *memPath, char text[UUID_TEXT_SIZE]);

/* Tests: the memory device the host UUID reads (NULL: "/dev/mem"). */
void UUIDSetMemPath(const char *path);
/* Tests: forget the host UUID so the next call computes it again. */
void UUIDResetHostCache(void);
/* Tests: the random-byte source (NULL: Random_Crypto). */
void UUIDSetRandomSource(Bool (*source)(size_t size, void *buffer));

#endif
