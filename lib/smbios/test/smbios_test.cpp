/* smbios_test.cpp --
 *    The SMBIOS reader on synthetic physical memory: the entry-point scan,
 *    the structure walk, the string set bounds and the system information
 *    result; the real reader without access to the memory device.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "smbios.h"
#include "smbiosInt.h"

namespace {

typedef std::vector<uint8> Bytes;

/* An "_SM_" entry point of 31 bytes naming a table at address with
 * length bytes; both checksums are golden. */
const uint8 kEntry[31] = {
   '_', 'S', 'M', '_', 0x00, 0x1f, 0x02, 0x03, 0x00, 0x00, 0x00,
   0x00, 0x00, 0x00, 0x00, 0x00,
   '_', 'D', 'M', 'I', '_', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
   0x02, 0x00, 0x23, 0x00,
};

Bytes
Entry(uint16 tableLength, uint32 tableAddress)
{
   Bytes e(kEntry, kEntry + sizeof kEntry);
   uint8 sum = 0;

   e[22] = (uint8)tableLength;
   e[23] = (uint8)(tableLength >> 8);
   for (int i = 0; i < 4; i++) {
      e[24 + i] = (uint8)(tableAddress >> (8 * i));
   }
   for (int i = 16; i < 31; i++) {
      if (i != 21) {
         sum = (uint8)(sum + e[i]);
      }
   }
   e[21] = (uint8)-sum;
   sum = 0;
   for (int i = 0; i < 31; i++) {
      if (i != 4) {
         sum = (uint8)(sum + e[i]);
      }
   }
   e[4] = (uint8)-sum;
   return e;
}

/* A BIOS information structure with a string, then system information
 * whose manufacturer is string 1 and product string 2. */
const uint8 kTable[] = {
   0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 'F', 'w', 0x00, 0x00,
   0x01, 0x08, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00,
   'H', 'a', 'l', 'v', 'e', 'x', 0x00, 'B', 'o', 'x', ' ', '9', 0x00, 0x00,
};

/* Physical memory as a few regions. */
std::map<uint64, Bytes> memory;

Bool
FakeRead(void *buffer, uint64 address, size_t length)
{
   for (const auto &r : memory) {
      if (address >= r.first && address + length <= r.first + r.second.size()) {
         memcpy(buffer, r.second.data() + (address - r.first), length);
         return TRUE;
      }
   }
   return FALSE;
}

void
SetMemory(const Bytes &fseg, const Bytes &table, uint32 tableAddress)
{
   memory.clear();
   memory[SMBIOS_FSEG_ADDRESS] = fseg;
   memory[tableAddress] = table;
   SMBIOS_SetReader(FakeRead);
}

Bytes
FSeg(const std::vector<std::pair<size_t, Bytes>> &at)
{
   Bytes f(SMBIOS_FSEG_LENGTH, 0xff);
   for (const auto &p : at) {
      memcpy(f.data() + p.first, p.second.data(), p.second.size());
   }
   return f;
}

} // namespace


TEST(SMBIOSEntryPoint, ScanCases)
{
   const Bytes good = Entry(0x20, 0x000e1000);
   Bytes badSum = good;
   badSum[10] ^= 1;
   Bytes noDmi = good;
   memcpy(noDmi.data() + 16, "_XMI_", 5);
   Bytes badInner = good;
   badInner[24] ^= 1;   /* the outer sum still fixed below */
   badInner[10] ^= 1;

   struct Case {
      const char *name;
      std::vector<std::pair<size_t, Bytes>> at;
      long expect;   /* offset, or -1 */
   } cases[] = {
      {"good at 16", {{16, good}}, 16},
      {"bad checksum skipped, scan goes on", {{16, badSum}, {17, good}}, 17},
      {"anchor _DMI_ required", {{16, noDmi}}, -1},
      {"intermediate checksum", {{16, badInner}}, -1},
   };
   for (const Case &c : cases) {
      Bytes f = FSeg(c.at);
      const uint8 *e = SMBIOS_FindEntryPoint(f.data(), f.size());
      EXPECT_EQ(e == NULL ? -1 : (long)(e - f.data()), c.expect) << c.name;
   }

   /* Short buffers give none; an entry longer than what is left too. */
   EXPECT_EQ(SMBIOS_FindEntryPoint(good.data(), 30), nullptr);
   Bytes tail(40, 0);
   memcpy(tail.data() + 8, good.data(), good.size());
   EXPECT_EQ(SMBIOS_FindEntryPoint(tail.data(), tail.size()), tail.data() + 8);
   tail[8 + 5] = 0x40;
   EXPECT_EQ(SMBIOS_FindEntryPoint(tail.data(), tail.size()), nullptr);
}


TEST(SMBIOSTable, StructuresAndStrings)
{
   const uint8 *end = kTable + sizeof kTable;
   const uint8 *sys = SMBIOS_FindStructure(kTable, 1, end);

   ASSERT_EQ(sys, kTable + 10);
   EXPECT_EQ(SMBIOS_FindStructure(kTable, 0, end), kTable);
   EXPECT_EQ(SMBIOS_FindStructure(kTable, 2, end), nullptr);
   EXPECT_STREQ(SMBIOS_GetString(sys, 1, end), "Halvex");
   EXPECT_STREQ(SMBIOS_GetString(sys, 2, end), "Box 9");
   EXPECT_EQ(SMBIOS_GetString(sys, 0, end), nullptr);
   EXPECT_EQ(SMBIOS_GetString(sys, 3, end), nullptr);

   /* A string whose zero byte is the table's last byte does not count,
    * and no scan reads past the end. */
   const uint8 cut[] = {0x01, 0x06, 0x00, 0x00, 0x01, 0x02, 'A', 0x00,
                        'B', 'C', 0x00};
   const uint8 *cutEnd = cut + sizeof cut;
   EXPECT_STREQ(SMBIOS_GetString(cut, 1, cutEnd), "A");
   EXPECT_EQ(SMBIOS_GetString(cut, 2, cutEnd), nullptr);
   EXPECT_EQ(SMBIOS_GetString(cut, 1, cut + 6), nullptr);
   EXPECT_EQ(SMBIOS_FindStructure(cut, 7, cutEnd), nullptr);

   /* A structure without strings ends in two zero bytes after its
    * formatted part. */
   const uint8 bare[] = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                         0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
   EXPECT_EQ(SMBIOS_FindStructure(bare, 1, bare + sizeof bare), bare + 6);
   EXPECT_EQ(SMBIOS_FindStructure(bare, 1, bare + 6), nullptr);
}


TEST(SMBIOSSystemInfo, FromSyntheticMemory)
{
   const uint32 addr = 0x000e1000;
   Bytes table(kTable, kTable + sizeof kTable);
   Bytes noVendor = table;
   noVendor[14] = 0;
   Bytes noSystem = table;
   noSystem[10] = 4;

   struct Case {
      const char *name;
      Bytes table;
      const char *vendor;   /* NULL: no result */
      const char *model;
   } cases[] = {
      {"both strings", table, "Halvex", "Box 9"},
      {"string number 0", noVendor, "Unknown", "Box 9"},
      {"no type 1", noSystem, NULL, NULL},
   };
   for (const Case &c : cases) {
      SetMemory(FSeg({{0x40, Entry((uint16)c.table.size(), addr)}}), c.table,
                addr);
      SMBIOSSystemInfo *info = SMBIOS_GetSystemInfo();
      if (c.vendor == NULL) {
         EXPECT_EQ(info, nullptr) << c.name;
         continue;
      }
      ASSERT_NE(info, nullptr) << c.name;
      EXPECT_STREQ(info->vendor, c.vendor) << c.name;
      EXPECT_STREQ(info->model, c.model) << c.name;
      SMBIOS_FreeSystemInfo(info);
   }

   /* The table lies beyond readable memory. */
   SetMemory(FSeg({{0x40, Entry((uint16)table.size(), addr)}}), table,
             addr + 0x1000);
   EXPECT_EQ(SMBIOS_GetSystemInfo(), nullptr);
   SMBIOS_SetReader(NULL);
}


TEST(SMBIOSSystemInfo, NoEntryPointOrNoDeviceLogs)
{
   TempDir tmp;
   std::string log = tmp / "x.log";

   ChildResult res = RunInChild([&] {
      StartTestLog(log);
      SetMemory(FSeg({}), Bytes(kTable, kTable + sizeof kTable), 0xe1000);
      CHILD_CHECK(SMBIOS_GetSystemInfo() == NULL);
      SMBIOS_SetReader(NULL);
      std::string missing = tmp / "no-mem";
      SMBIOS_SetMemPath(missing.c_str());
      CHILD_CHECK(SMBIOS_GetSystemInfo() == NULL);
      /* A file that cannot be mapped at the F segment's offset. */
      std::string empty = tmp / "empty";
      WriteFile(empty, "");
      SMBIOS_SetMemPath(empty.c_str());
      uint8 b[4];
      CHILD_CHECK(!SMBIOS_ReadPhysical(b, 0x0, 0));
   }, tmp.path());

   ASSERT_EQ(res.status, 0) << res.err;
   std::string text = Unprefixed(ReadFile(log));
   EXPECT_NE(text.find("SMBIOS: can't find host SMBIOS entry point.\n"),
             std::string::npos) << text;
   EXPECT_NE(text.find("SMBIOS: can't open /dev/mem\n"), std::string::npos);
   EXPECT_NE(text.find("SMBIOS: can't mmap /dev/mem\n"), std::string::npos);
}


TEST(SMBIOSReadPhysical, CopiesFromAnUnalignedAddress)
{
   TempDir tmp;
   std::string mem = tmp / "mem";
   std::string data(3 * 4096, '\0');
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i * 7);
   }
   WriteFile(mem, data);
   SMBIOS_SetMemPath(mem.c_str());
   uint8 b[100];
   ASSERT_TRUE(SMBIOS_ReadPhysical(b, 4096 + 4000, sizeof b));
   EXPECT_EQ(memcmp(b, data.data() + 4096 + 4000, sizeof b), 0);
   SMBIOS_SetMemPath(NULL);
}
