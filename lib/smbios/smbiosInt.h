/* smbiosInt.h --
 *    Internal: the seams the tests use to feed synthetic memory.
 */
#ifndef SMBIOS_INT_H
#define SMBIOS_INT_H

#include "smbios.h"

typedef Bool (*SMBIOSReadFn)(void *buffer, uint64 address, size_t length);

/* The physical reader SMBIOS_GetSystemInfo uses (NULL:
 * SMBIOS_ReadPhysical). */
void SMBIOS_SetReader(SMBIOSReadFn reader);
/* The device SMBIOS_ReadPhysical opens (NULL: "/dev/mem"). The log lines
 * keep naming "/dev/mem". */
void SMBIOS_SetMemPath(const char *path);

#define SMBIOS_FSEG_ADDRESS 0xF0000u
#define SMBIOS_FSEG_LENGTH  0x10000u

#endif
