/* smbios.h --
 *    The host's system manufacturer and product name from the firmware's
 *    SMBIOS tables in physical memory.
 */
#ifndef SMBIOS_H
#define SMBIOS_H

#include <stddef.h>

#include "vm_basic_types.h"

#define SMBIOS_TYPE_SYSTEM_INFO 1

typedef struct SMBIOSSystemInfo {
   char *vendor;   /* owned; "Unknown" when absent */
   char *model;    /* owned; "Unknown" when absent */
} SMBIOSSystemInfo;

/* A new record, or NULL when the tables cannot be read or hold no system
 * information structure. */
SMBIOSSystemInfo *SMBIOS_GetSystemInfo(void);
void SMBIOS_FreeSystemInfo(SMBIOSSystemInfo *info);

/* Copies length bytes of physical memory at address into buffer. */
Bool SMBIOS_ReadPhysical(void *buffer, uint64 address, size_t length);

/* The entry point in buffer, or NULL. */
const uint8 *SMBIOS_FindEntryPoint(const uint8 *buffer, size_t length);
/* The first structure of type in [table, tableEnd), or NULL. */
const uint8 *SMBIOS_FindStructure(const uint8 *table, uint8 type,
                                  const uint8 *tableEnd);
/* String number n (1-based) of structure, or NULL. Points into the
 * table. */
const char *SMBIOS_GetString(const uint8 *structure, uint8 n,
                             const uint8 *tableEnd);

#endif
