/* uuidSmbios.cpp --
 *    The system UUID from the SMBIOS tables in physical memory: find the
 *    "_DMI_" entry point in the BIOS area, map the structure table and
 *    take the UUID of the system-information structure.
 */
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "physMem.h"
#include "uuidInt.h"

namespace {

/* Little-endian fields of the firmware's records. */
uint16
Le16(const uint8 *p)
{
   return (uint16)(p[0] | (p[1] << 8));
}


uint32
Le32(const uint8 *p)
{
   return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) |
          ((uint32)p[3] << 24);
}

const uint8 kSystemInfoType = 1;
const size_t kSystemInfoMinLength = 24;   /* up to the end of the UUID */
const size_t kUUIDOffset = 8;


} // namespace


Bool
UUIDSmbiosFindTable(const uint8 *region, UUIDSmbiosTable *table)
{
   for (uint32 a = UUID_SMBIOS_SCAN_START; a <= UUID_SMBIOS_SCAN_END;
        a += 16) {
      const uint8 *p = region + a;
      uint8 sum = 0;

      if (memcmp(p, "_DMI_", 5) != 0) {
         continue;
      }
      for (int i = 0; i < 15; i++) {
         sum = (uint8)(sum + p[i]);
      }
      if (sum != 0) {
         continue;
      }
      table->length = Le16(p + 6);
      table->address = Le32(p + 8);
      table->count = Le16(p + 12);
      return TRUE;
   }
   return FALSE;
}


/*
 * UUIDSmbiosParseTable --
 *    Each structure is a header {type, formatted length, handle}, its
 *    formatted area and a string set ended by two zero bytes. A UUID whose
 *    16 bytes are all equal (all zeros or all ones) is "not present".
 */
Bool
UUIDSmbiosParseTable(const uint8 *table, size_t length, uint16 count,
                     uint8 uuid[UUID_SIZE])
{
   size_t pos = 0;
   unsigned walked = 0;
   Bool found = FALSE;

   while (walked < count && pos + 4 <= length) {
      uint8 type = table[pos];
      size_t formatted = table[pos + 1];
      size_t next;

      if (formatted < 4 || pos + formatted > length) {
         return FALSE;
      }
      if (!found && type == kSystemInfoType &&
          formatted >= kSystemInfoMinLength &&
          pos + kSystemInfoMinLength <= length) {
         const uint8 *u = table + pos + kUUIDOffset;
         Bool allEqual = TRUE;

         for (int i = 1; i < UUID_SIZE; i++) {
            if (u[i] != u[0]) {
               allEqual = FALSE;
               break;
            }
         }
         if (!allEqual) {
            memcpy(uuid, u, UUID_SIZE);
            found = TRUE;
         }
      }

      next = pos + formatted;
      while (next + 1 < length && (table[next] != 0 || table[next + 1] != 0)) {
         next++;
      }
      if (next + 1 >= length) {
         return FALSE;
      }
      pos = next + 2;
      walked++;
   }
   return found && walked == count && pos == length;
}


Bool
UUIDSmbiosRead(const char *memPath, char text[UUID_TEXT_SIZE])
{
   UUIDSmbiosTable table;
   uint8 uuid[UUID_SIZE];
   long page = sysconf(_SC_PAGESIZE);
   Bool ok;
   void *region;
   int fd;

   fd = PhysMem_OpenPrivileged(memPath);
   if (fd < 0) {
      return FALSE;
   }

   region = mmap(NULL, UUID_SMBIOS_REGION_SIZE, PROT_READ, MAP_SHARED, fd, 0);
   if (region == MAP_FAILED) {
      close(fd);
      return FALSE;
   }
   ok = UUIDSmbiosFindTable((const uint8 *)region, &table);
   munmap(region, UUID_SMBIOS_REGION_SIZE);

   if (ok) {
      off_t base = (off_t)(table.address & ~(uint32)(page - 1));
      size_t skip = table.address - (uint32)base;
      size_t mapped = skip + table.length;
      void *map = mapped == 0 ? MAP_FAILED
                              : mmap(NULL, mapped, PROT_READ, MAP_SHARED, fd,
                                     base);

      ok = FALSE;
      if (map != MAP_FAILED) {
         ok = UUIDSmbiosParseTable((const uint8 *)map + skip, table.length,
                                   table.count, uuid);
         munmap(map, mapped);
      }
   }
   close(fd);

   if (ok) {
      UUIDFormat(uuid, text);
   }
   return ok;
}
