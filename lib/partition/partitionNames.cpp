/* partitionNames.cpp --
 *    Names of partition classes and types.
 */
#include <stddef.h>

#include "partition.h"

namespace {

struct TypeName {
   uint32 type;
   const char *name;
};

const TypeName kBiosTypes[] = {
   {0x00, "Empty"},
   {0x01, "FAT12"},
   {0x02, "XENIX root"},
   {0x03, "XENIX usr"},
   {0x04, "FAT16 <32M"},
   {0x05, "Extended"},
   {0x06, "FAT16"},
   {0x07, "HPFS/NTFS"},
   {0x08, "AIX"},
   {0x09, "AIX bootable"},
   {0x0A, "OS/2 Boot Manager"},
   {0x0B, "Win95 FAT32"},
   {0x0C, "Win95 FAT32 (LBA)"},
   {0x0E, "Win95 FAT16 (LBA)"},
   {0x0F, "Win95 Ext'd (LBA)"},
   {0x10, "OPUS"},
   {0x11, "Hidden FAT12"},
   {0x12, "Compaq diagnostics"},
   {0x14, "Hidden FAT16 <32M"},
   {0x16, "Hidden FAT16"},
   {0x17, "Hidden HPFS/NTFS"},
   {0x18, "AST Windows swapfile"},
   {0x24, "NEC DOS"},
   {0x2D, "Halvex Hidden"},
   {0x3C, "PartitionMagic recovery"},
   {0x40, "Venix 80286"},
   {0x41, "PPC PReP Boot"},
   {0x42, "SFS"},
   {0x4D, "QNX4.x"},
   {0x4E, "QNX4.x 2nd part"},
   {0x4F, "QNX4.x 3rd part"},
   {0x50, "OnTrack DM"},
   {0x51, "OnTrack DM6 Aux1"},
   {0x52, "CP/M"},
   {0x53, "OnTrack DM6 Aux3"},
   {0x54, "OnTrackDM6"},
   {0x55, "EZ-Drive"},
   {0x56, "Golden Bow"},
   {0x5C, "Priam Edisk"},
   {0x61, "SpeedStor"},
   {0x63, "GNU HURD or SysV"},
   {0x64, "Novell Netware 286"},
   {0x65, "Novell Netware 386"},
   {0x70, "DiskSecure Multi-Boot"},
   {0x75, "PC/IX"},
   {0x80, "Old Minix"},
   {0x81, "Minix / old Linux"},
   {0x82, "Linux swap"},
   {0x83, "Linux"},
   {0x84, "OS/2 hidden C: drive"},
   {0x85, "Linux extended"},
   {0x86, "NTFS volume set"},
   {0x87, "NTFS volume set"},
   {0x93, "Amoeba"},
   {0x94, "Amoeba BBT"},
   {0xA0, "IBM Thinkpad hibernation"},
   {0xA5, "BSD/386"},
   {0xA6, "OpenBSD"},
   {0xA7, "NeXTSTEP"},
   {0xB7, "BSDI fs"},
   {0xB8, "BSDI swap"},
   {0xC1, "DRDOS/sec (FAT-12)"},
   {0xC4, "DRDOS/sec (FAT-16 < 32M)"},
   {0xC6, "DRDOS/sec (FAT-16)"},
   {0xC7, "Syrinx"},
   {0xDB, "CP/M / CTOS / ..."},
   {0xE1, "DOS access"},
   {0xE3, "DOS R/O"},
   {0xE4, "SpeedStor"},
   {0xEB, "BeOS fs"},
   {0xF1, "SpeedStor"},
   {0xF4, "SpeedStor"},
   {0xF2, "DOS secondary"},
   {0xFE, "LANstep"},
   {0xFF, "BBT"},
};

const TypeName kBsdTypes[] = {
   {0x00, "Empty"},
   {0x01, "Swap"},
   {0x02, "Version 6"},
   {0x03, "Version 7"},
   {0x04, "System V"},
   {0x05, "4.1BSD"},
   {0x06, "Version 8"},
   {0x07, "4.2BSD"},
   {0x08, "MSDOS"},
   {0x09, "4.4LFS"},
   {0x0A, "Unknown"},
   {0x0B, "HPFS"},
   {0x0C, "ISO9660"},
   {0x0D, "Boot"},
   {0x0E, "Vinum"},
   {0x11, "Linux"},
};

template <size_t N>
const char *
Find(const TypeName (&table)[N], uint32 type)
{
   for (const TypeName &t : table) {
      if (t.type == type) {
         return t.name;
      }
   }
   return "Unknown";
}

} // namespace


const char *
Partition_TypeName(uint32 partClass, uint32 type)
{
   switch (partClass) {
   case PARTITION_CLASS_BIOS:
      return Find(kBiosTypes, type);
   case PARTITION_CLASS_BSD:
      return Find(kBsdTypes, type);
   default:
      return "Bug!";
   }
}


const char *
Partition_ClassName(uint32 partClass)
{
   switch (partClass) {
   case PARTITION_CLASS_BIOS:
      return "BIOS";
   case PARTITION_CLASS_BSD:
      return "BSD";
   default:
      return "Bug!";
   }
}


Bool
Partition_IsExtended(uint32 partClass, uint32 type)
{
   return partClass == PARTITION_CLASS_BIOS &&
          (type == 0x05 || type == 0x0F || type == 0x85);
}
