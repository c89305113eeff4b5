/* The API's error table and the mappers from lower-layer results. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "anvaraError.h"

namespace {

struct TextCase {
   AnvaraError code;
   const char *name;
   const char *text;
};

std::string
Id(const char *name)
{
   return std::string("@&!*@*@(msg.anvaraErrMsgId.ANVARA_") + name + ")";
}


TEST(AnvaraErrorTest, MessagesCarryIdAndEnglishText)
{
   const TextCase cases[] = {
      { 0, "OK", "The operation was successful" },
      { 1, "FAIL", "Internal error" },
      { 4, "VMDB_ERROR", "The system returned an error. Communication with the "
                         "virtual machine may have been interrupted" },
      { 20, "FILE_ALREADY_LOCKED", "The file is already in use" },
      { 2002, "INVALID_XML", "Invalid file - contents may be corrupt" },
      { 7003, "HANDLE_WORKING_COPY_EXISTS", "Another client is already editing this handle" },
      { 13001, "SNAPSHOT_DUMPER", "Unable to open snapshot file." },
      { 13016, "SNAPSHOT_INDEPENDENTDISK",
        "Powered on snapshot are not allowed on virtual machines with indpendent disks." },
      { 18001, "ERROR_NOT_FOR_REMOTE_HOST", "This feature can only be supported on local host." },
      /* Codes without a row read as the last row. */
      { 7004, "FAIL", "Internal error" },
      { 16000, "FAIL", "Internal error" },
      { 0xffffffffu, "FAIL", "Internal error" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.code);
      EXPECT_EQ(Id(c.name) + c.text, AnvaraErrorMsgId(c.code));
      char *text = Anvara_GetErrorText(c.code);
      EXPECT_STREQ(c.text, text);
      free(text);
   }
}


TEST(AnvaraErrorTest, CpuTextKeepsItsBlanksAndSnapshotInvalHasText)
{
   char *text = Anvara_GetErrorText(ANVARA_VM_NOT_ENOUGH_CPUS);
   EXPECT_EQ("This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU." +
                std::string(53, ' ') + "The virtual machine cannot be powered on.",
             text);
   free(text);
   text = Anvara_GetErrorText(ANVARA_SNAPSHOT_INVAL);
   EXPECT_STRNE("Internal error", text);
   EXPECT_STRNE("", text);
   free(text);
}


struct MapCase {
   long long input;
   AnvaraError expected;
};

TEST(AnvaraErrorTest, FromVmdb)
{
   const MapCase cases[] = {
      { -58, 4002 }, { -57, 1 }, { -44, 1 }, { -1, 1 }, { -55, 6 },
      { -51, 3006 }, { -45, 3006 }, { -41, 3006 }, { -33, 3006 }, { -32, 3006 },
      { -31, 3006 }, { -14, 3006 }, { -48, 14 }, { -39, 17 }, { -38, 17 },
      { -37, 17 }, { -7, 2 }, { 0, 0 }, { 1, 0 }, { 3, 0 }, { 4, 4 }, { -2, 4 },
      { -59, 4 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.expected, AnvaraErrorFromVmdb((int)c.input)) << c.input;
   }
}


uint32
Word(uint32 kind, uint32 upper)
{
   return kind | (upper << 8);
}

TEST(AnvaraErrorTest, FromDiskLib)
{
   const MapCase cases[] = {
      { Word(0, 0), 0 }, { Word(3, 0), 0 }, { Word(1, 0), 16000 }, { Word(2, 0), 16001 },
      { Word(4, 0), 16002 }, { Word(5, 0), 16003 }, { Word(6, 0), 15 },
      { Word(12, 0), 12 }, { Word(13, 0), 12 }, { Word(14, 0), 16006 },
      { Word(15, 0), 14003 }, { Word(20, 0), 14003 }, { Word(16, 0), 17 },
      { Word(38, 0), 17 }, { Word(17, 0), 16007 }, { Word(18, 0), 16008 },
      { Word(19, 0), 16009 }, { Word(21, 0), 16010 }, { Word(22, 0), 16011 },
      { Word(23, 0), 16012 }, { Word(24, 0), 16013 }, { Word(25, 0), 6 },
      { Word(26, 0), 16014 }, { Word(27, 0), 16015 }, { Word(28, 0), 16016 },
      { Word(29, 0), 16017 }, { Word(30, 0), 16018 }, { Word(31, 0), 16019 },
      { Word(32, 0), 16020 }, { Word(33, 0), 14 }, { Word(37, 0), 16024 },
      { Word(39, 0), 16 }, { Word(40, 0), 16027 }, { Word(41, 0), 16028 },
      { Word(42, 0), 16029 }, { Word(43, 0), 16030 },
      /* Kinds that decide alone do not when they carry upper bits. */
      { Word(13, 1), 1 }, { Word(1, 5), 1 }, { Word(3, 1), 1 }, { Word(0, 1), 1 },
      /* No code of their own. */
      { Word(35, 0), 1 }, { Word(44, 0), 1 }, { Word(9, 0), 1 }, { Word(9, 2), 1 },
      { Word(200, 0), 1 },
      /* I/O manager. */
      { Word(7, 5), 14004 }, { Word(7, 7), 14005 }, { Word(7, 2), 1 }, { Word(7, 9), 1 },
      /* File layer: only bits 12 to 15 count. */
      { 8 | (4u << 12), 20 }, { 8 | (4u << 12) | 0xf00 | 0xff0000, 20 },
      { 8 | (6u << 12), 6 }, { 8 | (3u << 12), 16 }, { 8 | (9u << 12), 12 },
      { 8 | (7u << 12), 16025 }, { 8 | (1u << 12), 14 }, { 8 | (12u << 12), 1 },
      /* A failure whose sub-code reads as success. */
      { Word(8, 0), 1 }, { 8 | 0x300, 1 }, { Word(7, 0), 1 }, { Word(7, 1), 1 },
      { Word(10, 0), 1 }, { Word(11, 0), 1 }, { Word(34, 0), 1 }, { Word(36, 0), 1 },
      /* Crypto, key safe, block device, block list. */
      { Word(10, 8), 17005 }, { Word(10, 6), 2 }, { Word(10, 12), 17007 }, { Word(10, 13), 1 },
      { Word(11, 3), 17004 }, { Word(11, 10), 3 }, { Word(11, 11), 1 },
      { Word(34, 15), 14013 }, { Word(34, 11), 14010 }, { Word(34, 21), 1 },
      { Word(36, 7), 1000 }, { Word(36, 21), 13 }, { Word(36, 26), 16043 }, { Word(36, 28), 1 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.expected, AnvaraErrorFromDiskLib((uint32)c.input)) << std::hex << c.input;
   }
}


TEST(AnvaraErrorTest, SubMappers)
{
   struct SubCase {
      AnvaraError (*map)(uint32);
      const char *name;
      std::vector<AnvaraError> expected;   /* by value from 0 */
   };
   const SubCase cases[] = {
      { AnvaraErrorFromAIOMgr, "aio", { 0, 0, 1, 1, 1, 14004, 1, 14005, 1, 1 } },
      { AnvaraErrorFromFileIO, "fileio", { 0, 14, 1, 16, 20, 14005, 6, 16025, 12, 12, 12, 1, 1 } },
      { AnvaraErrorFromCrypto, "crypto",
        { 0, 1, 17000, 17001, 17002, 17003, 2, 17004, 17005, 9, 1, 17006, 17007, 1 } },
      { AnvaraErrorFromKeySafe, "keysafe",
        { 0, 2, 17008, 17004, 17009, 17008, 17010, 17011, 9, 17012, 3, 1 } },
      { AnvaraErrorFromNbd, "nbd",
        { 0, 1, 3, 2, 1, 3, 14006, 14007, 14008, 14009, 14010, 14010, 14011, 14012, 9,
          14013, 9, 9, 1, 1, 1, 1 } },
      { AnvaraErrorFromBlockList, "blocklist",
        { 0, 1, 14009, 5, 6, 20, 16032, 1000, 3, 16033, 5, 16034, 2, 16034, 5, 16035,
          16036, 16037, 16038, 16039, 14005, 13, 16041, 16041, 3, 16042, 16043, 1, 1 } },
      { AnvaraErrorFromDiskSub, "disk",
        { 0, 16044, 16046, 16045, 2, 16048, 3, 16049, 16050, 16051, 17, 1, 1, 1, 1 } },
   };
   for (const auto &c : cases) {
      for (uint32 v = 0; v < c.expected.size(); v++) {
         EXPECT_EQ(c.expected[v], c.map(v)) << c.name << " " << v;
      }
      EXPECT_EQ(1u, c.map(0xffffffffu)) << c.name;
   }
}


TEST(AnvaraErrorTest, FromSnapshot)
{
   const AnvaraError expected[] = {
      0,     13000, 2,     9,     13001, 13002, 4002,  13003, 13004, 13005, 13006, 13007,
      13008, 13009, 13010, 13011, 13012, 6,     13013, 4003,  13014, 13015, 1,
   };
   for (int t = 0; t < (int)(sizeof expected / sizeof expected[0]); t++) {
      EXPECT_EQ(expected[t], AnvaraErrorFromSnapshot(t)) << t;
   }
   EXPECT_EQ(1u, AnvaraErrorFromSnapshot(-1));
   EXPECT_EQ(1u, AnvaraErrorFromSnapshot(1000));
}


TEST(AnvaraErrorTest, FromVMMessage)
{
   const char *guest = "The configuration file does not specify a guest operating system.";
   const char *memory =
      "Not enough physical memory is available to power on this virtual machine.";
   const char *cpus =
      "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU";
   const struct {
      std::string text;
      Bool found;
      AnvaraError code;
   } cases[] = {
      { std::string("Msg: ") + guest + " Fix it.", TRUE, 3010 },
      { memory, TRUE, 3011 },
      { std::string(cpus) + ".   more", TRUE, 3013 },
      /* Searched in order: the guest sentence wins. */
      { std::string(memory) + " " + guest, TRUE, 3010 },
      { std::string(cpus) + " " + memory, TRUE, 3011 },
      { "Not enough physical memory", FALSE, 77 },
      { "", FALSE, 77 },
   };
   for (const auto &c : cases) {
      AnvaraError code = 77;
      EXPECT_EQ(c.found, AnvaraErrorFromVMMessage(c.text.c_str(), &code)) << c.text;
      EXPECT_EQ(c.code, code) << c.text;
   }
   AnvaraError code = 77;
   EXPECT_FALSE(AnvaraErrorFromVMMessage(NULL, &code));
   EXPECT_FALSE(AnvaraErrorFromVMMessage(guest, NULL));
   EXPECT_EQ(77u, code);
}

} // namespace
