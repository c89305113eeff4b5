/* smbios.cpp --
 *    Finds the "_SM_" entry point in the F segment, reads the structure
 *    table it names and takes the two strings of the system information
 *    structure.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "log.h"
#include "physMem.h"
#include "smbiosInt.h"
#include "vm_assert.h"

namespace {

// SMBIOS_GetSystemInfo drives the other functions over two private copies of physical memory:
// first the whole F segment, then the table whose address and length the entry point gives. The
// finders return pointers into those copies, so the strings are duplicated before the copies go
// out of scope. Both reads use one reader, chosen at the start of the call. The reader and the
// device path are plain globals without a lock.
SMBIOSReadFn smbiosReader = NULL;
const char *smbiosMemPath = NULL;

// The intermediate part ends at offset 16 + 15 = 31, so a candidate needs 30 bytes after its first
// one. The scan keeps to this, which makes the fixed offsets here readable.
const size_t kEntryScanMargin = 30;
const size_t kIntermediateOffset = 16;
const size_t kIntermediateLength = 15;
const size_t kTableLengthOffset = 22;
const size_t kTableAddressOffset = 24;
const size_t kManufacturerOffset = 4;
const size_t kProductOffset = 5;


uint8
Sum(const uint8 *p, size_t n)
{
   uint8 sum = 0;
   for (size_t i = 0; i < n; i++) {
      // The cast keeps the sum modulo 256. A block passes when its bytes total 0, as in 0xF0 +
      // 0x10 = 0x100, which becomes 0.
      sum = (uint8)(sum + p[i]);
   }
   return sum;
}


char *
CopyOrUnknown(const char *s)
{
   char *copy = strdup(s != NULL ? s : "Unknown");
   ASSERT_MEM_ALLOC(copy);
   return copy;
}

} // namespace


void
SMBIOS_SetReader(SMBIOSReadFn reader)
{
   smbiosReader = reader;
}


void
SMBIOS_SetMemPath(const char *path)
{
   // Keeps the pointer, not a copy, so the string must stay valid until another path or NULL is
   // set.
   smbiosMemPath = path;
}


Bool
SMBIOS_ReadPhysical(void *buffer, uint64 address, size_t length)
{
   uint64 page = (uint64)sysconf(_SC_PAGESIZE);
   // mmap takes only page-aligned offsets. With 4096-byte pages, address 8096 gives base 4096, and
   // a read of 100 bytes maps 4000 + 100 = 4100.
   uint64 base = address & ~(page - 1);
   size_t mapped = length + (size_t)(address - base);
   void *map;
   int fd;

   fd = PhysMem_OpenPrivileged(smbiosMemPath != NULL ? smbiosMemPath
                                                     : "/dev/mem");
   if (fd < 0) {
      Log("SMBIOS: can't open /dev/mem\n");
      return FALSE;
   }
   map = mapped == 0 ? MAP_FAILED
                     : mmap(NULL, mapped, PROT_READ, MAP_PRIVATE, fd,
                            (off_t)base);
   if (map == MAP_FAILED) {
      Log("SMBIOS: can't mmap /dev/mem\n");
      close(fd);
      return FALSE;
   }
   memcpy(buffer, (const uint8 *)map + (address - base), length);
   munmap(map, mapped);
   close(fd);
   return TRUE;
}


const uint8 *
SMBIOS_FindEntryPoint(const uint8 *buffer, size_t length)
{
   // Also keeps the unsigned subtraction in the loop bound from wrapping. A length of 31 leaves
   // just offset 0 to try.
   if (length <= kEntryScanMargin) {
      return NULL;
   }
   for (size_t off = 0; off < length - kEntryScanMargin; off++) {
      const uint8 *p = buffer + off;
      size_t entryLength = p[5];

      if (memcmp(p, "_SM_", 4) != 0 || off + entryLength > length) {
         continue;
      }
      if (Sum(p, entryLength) != 0 ||
          memcmp(p + kIntermediateOffset, "_DMI_", 5) != 0 ||
          Sum(p + kIntermediateOffset, kIntermediateLength) != 0) {
         continue;
      }
      return p;
   }
   return NULL;
}


/*
 * SMBIOS_FindStructure --
 *    A structure is its formatted part (length in byte 1) followed by a
 *    string set ending in two zero bytes; one without strings still ends
 *    in two zero bytes right after the formatted part.
 */
const uint8 *
SMBIOS_FindStructure(const uint8 *table, uint8 type, const uint8 *tableEnd)
{
   const uint8 *p = table;

   while (tableEnd - p > 1) {
      const uint8 *q;

      if (p[0] == type) {
         return p;
      }
      // The smallest structure is its formatted part plus two zero bytes. With that much left,
      // q[-2] and q[-1] below start out inside the table.
      if ((size_t)(tableEnd - p) < (size_t)p[1] + 2) {
         return NULL;
      }
      q = p + p[1] + 2;
      // q stands just past the pair being tested. For a length of 6 and the string "Fw", q starts
      // at 8 and stops at 10, where bytes 8 and 9 are zero and the next structure begins.
      while (q[-2] != 0 || q[-1] != 0) {
         if (q >= tableEnd) {
            return NULL;
         }
         q++;
      }
      p = q;
   }
   return NULL;
}


const char *
SMBIOS_GetString(const uint8 *structure, uint8 n, const uint8 *tableEnd)
{
   const uint8 *s;

   // Strings are numbered from 1, and 0 means none. At least one byte must follow the formatted
   // part, since it is read next.
   if (n == 0 || tableEnd - structure < 2 ||
       (size_t)(tableEnd - structure) <= structure[1]) {
      return NULL;
   }
   s = structure + structure[1];
   if (*s == 0) {
      return NULL;
   }
   for (uint8 i = 1;; i++) {
      const uint8 *z = s;

      if (s >= tableEnd || *s == 0) {
         return NULL;
      }
      while (z < tableEnd - 1 && *z != 0) {
         z++;
      }
      if (z >= tableEnd - 1) {
         return NULL;   /* no terminator before the table's last byte */
      }
      if (i == n) {
         return (const char *)s;
      }
      s = z + 1;
   }
}


SMBIOSSystemInfo *
SMBIOS_GetSystemInfo(void)
{
   SMBIOSReadFn read = smbiosReader != NULL ? smbiosReader
                                            : SMBIOS_ReadPhysical;
   std::vector<uint8> fseg(SMBIOS_FSEG_LENGTH);
   const uint8 *entry;
   const uint8 *end;
   const uint8 *sys;
   SMBIOSSystemInfo *info;
   size_t tableLength;
   uint32 tableAddress;

   if (!read(fseg.data(), SMBIOS_FSEG_ADDRESS, fseg.size())) {
      return NULL;
   }
   entry = SMBIOS_FindEntryPoint(fseg.data(), fseg.size());
   if (entry == NULL) {
      Warning("SMBIOS: can't find host SMBIOS entry point.\n");
      return NULL;
   }
   tableLength = (size_t)entry[kTableLengthOffset] |
                 ((size_t)entry[kTableLengthOffset + 1] << 8);
   tableAddress = (uint32)entry[kTableAddressOffset] |
                  ((uint32)entry[kTableAddressOffset + 1] << 8) |
                  ((uint32)entry[kTableAddressOffset + 2] << 16) |
                  ((uint32)entry[kTableAddressOffset + 3] << 24);

   std::vector<uint8> table(tableLength);
   // An empty table is refused before any read.
   if (tableLength == 0 || !read(table.data(), tableAddress, tableLength)) {
      return NULL;
   }
   end = table.data() + tableLength;
   sys = SMBIOS_FindStructure(table.data(), SMBIOS_TYPE_SYSTEM_INFO, end);
   /* Both string numbers must lie inside the table. */
   if (sys == NULL || end - sys <= (ptrdiff_t)kProductOffset) {
      return NULL;
   }

   info = (SMBIOSSystemInfo *)calloc(1, sizeof *info);
   ASSERT_MEM_ALLOC(info);
   // A missing string becomes "Unknown" and does not fail the call. The caller owns the result and
   // releases it with SMBIOS_FreeSystemInfo.
   info->vendor = CopyOrUnknown(SMBIOS_GetString(sys, sys[kManufacturerOffset],
                                                 end));
   info->model = CopyOrUnknown(SMBIOS_GetString(sys, sys[kProductOffset], end));
   return info;
}


void
SMBIOS_FreeSystemInfo(SMBIOSSystemInfo *info)
{
   if (info != NULL) {
      free(info->vendor);
      free(info->model);
      free(info);
   }
}
