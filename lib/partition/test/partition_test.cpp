/* partition_test.cpp --
 *    The table reader over images built here and by sfdisk: numbering,
 *    sorting, refusals, BSD labels, loops and long chains; type names,
 *    hiding, the listing and the geometry guess.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "partition.h"

namespace {

/* A disk image in memory with a counting sector reader. */
struct Image {
   std::vector<uint8> bytes;
   int reads = 0;

   explicit Image(uint64 sectors) : bytes(sectors * 512, 0) {}

   uint8 *Sector(uint64 s) { return &bytes[s * 512]; }

   void Sign(uint64 s) {
      Sector(s)[510] = 0x55;
      Sector(s)[511] = 0xAA;
   }
   /* An entry with C/H/S fields left 0. */
   void Entry(uint64 table, int slot, uint8 type, uint32 lba, uint32 count,
              uint8 boot = 0) {
      uint8 *p = Sector(table) + 446 + 16 * slot;
      p[0] = boot;
      p[4] = type;
      for (int i = 0; i < 4; i++) {
         p[8 + i] = (uint8)(lba >> (8 * i));
         p[12 + i] = (uint8)(count >> (8 * i));
      }
      Sign(table);
   }
   /* The C/H/S pair of a slot. */
   void Chs(uint64 table, int slot, int h1, int s1, int c1, int h2, int s2,
            int c2) {
      uint8 *p = Sector(table) + 446 + 16 * slot;
      p[1] = (uint8)h1;
      p[2] = (uint8)(s1 | (c1 >> 2 & 0xC0));
      p[3] = (uint8)c1;
      p[5] = (uint8)h2;
      p[6] = (uint8)(s2 | (c2 >> 2 & 0xC0));
      p[7] = (uint8)c2;
   }
};

Bool
ReadImage(void *data, uint64 first, uint32 count, void *buffer)
{
   Image *img = (Image *)data;
   img->reads++;
   if (first > img->bytes.size() / 512 ||
       count > img->bytes.size() / 512 - first) {
      return FALSE;
   }
   memcpy(buffer, &img->bytes[first * 512], count * 512ULL);
   return TRUE;
}

struct Row {
   uint32 number, container, active, partClass, type, start, size, depth, slot;
   bool operator==(const Row &o) const {
      return memcmp(this, &o, sizeof o) == 0;
   }
};

std::ostream &
operator<<(std::ostream &os, const Row &r)
{
   return os << "{" << r.number << "," << r.container << "," << r.active << ","
             << r.partClass << "," << std::hex << r.type << std::dec << ","
             << r.start << "," << r.size << "," << r.depth << "," << r.slot
             << "}";
}

std::vector<Row>
Rows(const PartitionTable *t)
{
   std::vector<Row> rows;
   for (const PartitionEntry *e = t->entries; e != NULL; e = e->next) {
      rows.push_back({e->number, e->container, e->active, e->partClass,
                      e->type, e->start, e->size, e->depth, e->slot});
   }
   return rows;
}

class Partition : public ::testing::Test {
protected:
   void SetUp() override { StartTestLog(tmp_ / "p.log"); }
   std::string LogText() { return Unprefixed(ReadFile(tmp_ / "p.log")); }
   TempDir tmp_;
};


TEST_F(Partition, NumbersAndSortsAnSfdiskLayout)
{
   std::string path = tmp_ / "disk.img";
   std::string cmd = "truncate -s 8M " + path +
                     " && printf 'label: dos\\nstart=63, size=1000, "
                     "type=83, bootable\\nstart=2048, size=10000, type=5\\n"
                     "start=2112, size=2000, type=82\\nstart=4200, size=3000, "
                     "type=83\\n' | sfdisk -q --no-reread --no-tell-kernel " +
                     path + " >/dev/null 2>&1";
   if (system(cmd.c_str()) != 0) {
      GTEST_SKIP() << "sfdisk is not installed";
   }
   std::string raw = ReadFile(path);
   Image img(raw.size() / 512);
   memcpy(img.bytes.data(), raw.data(), raw.size());

   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   /* The first EBR holds the logical partition and the link entry; both
    * take counter values. */
   std::vector<Row> want = {
      {1, 0, 0x80, 0, 0x83, 63, 1000, 0, 0},
      {2, 1, 0, 0, 0x05, 2048, 10000, 0, 1},
      {5, 0, 0, 0, 0x82, 2112, 2000, 1, 0},
      {6, 1, 0, 0, 0x05, 4199, 3001, 1, 1},
      {7, 0, 0, 0, 0x83, 4200, 3000, 2, 0},
   };
   EXPECT_EQ(Rows(t), want);
   ASSERT_EQ(t->tableCount, 3u);
   EXPECT_EQ(memcmp(t->rawTables, img.Sector(0), PARTITION_TABLE_BYTES), 0);
   EXPECT_EQ(memcmp(t->rawTables + PARTITION_TABLE_BYTES, img.Sector(2048),
                    PARTITION_TABLE_BYTES), 0);
   EXPECT_EQ(memcmp(t->rawTables + 2 * PARTITION_TABLE_BYTES, img.Sector(4199),
                    PARTITION_TABLE_BYTES), 0);
   EXPECT_EQ(img.reads, 3);
   Partition_Free(t);
}


TEST_F(Partition, EqualStartsPutTheLargerFirst)
{
   Image img(200);
   img.Entry(0, 0, 0x83, 100, 10);
   img.Entry(0, 1, 0x83, 100, 50);
   img.Entry(0, 2, 0x07, 70, 5);
   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   std::vector<uint32> order;
   for (PartitionEntry *e = t->entries; e != NULL; e = e->next) {
      order.push_back(e->number);
   }
   EXPECT_EQ(order, (std::vector<uint32>{3, 2, 1}));
   Partition_Free(t);
}


TEST_F(Partition, RefusesBrokenTables)
{
   struct Case {
      const char *name;
      void (*build)(Image &);
      const char *line;
   } cases[] = {
      {"no signature", [](Image &) {}, "Partition:Invalid sector magic number.\n"},
      {"EBR without signature",
       [](Image &i) {
          i.Entry(0, 0, 0x05, 100, 50);
       },
       "Partition:Invalid sector magic number.\n"},
      {"two data entries in an EBR",
       [](Image &i) {
          i.Entry(0, 0, 0x05, 100, 50);
          i.Entry(100, 0, 0x83, 1, 10);
          i.Entry(100, 1, 0x82, 12, 10);
       },
       "Partition: Bad table format(multiple entries in non-MBR desc. "
       "sector)\n"},
      {"BSD slice in an EBR",
       [](Image &i) {
          i.Entry(0, 0, 0x05, 100, 50);
          i.Entry(100, 0, 0xA5, 1, 10);
       },
       "Partition: Invalid entry (BSD slice in non-MBR desc. sector\n"},
      {"BSD label without magic",
       [](Image &i) {
          i.Entry(0, 0, 0xA5, 64, 50);
       },
       "Partition:Invalid slice magic number.\n"},
      {"EBR chain back to itself",
       [](Image &i) {
          i.Entry(0, 0, 0x05, 100, 50);
          i.Entry(100, 0, 0x83, 1, 10);
          i.Entry(100, 1, 0x05, 0, 50);
       },
       "Partition:Partition table at sector 100 read twice.\n"},
      {"entry past 2^32 sectors",
       [](Image &i) {
          i.Entry(0, 0, 0x05, 100, 50);
          i.Entry(100, 0, 0x83, 0xFFFFFFF0u, 0x20);
       },
       "Partition:Entry beyond 2^32 sectors (4294967380+32).\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image img(300);
      c.build(img);
      size_t mark = LogText().size();
      EXPECT_EQ(Partition_Read(ReadImage, &img), nullptr);
      EXPECT_NE(LogText().find(c.line, mark), std::string::npos) << LogText();
   }
}


TEST_F(Partition, ChainsStopAtOneHundredTwentyEightTables)
{
   /* 300 EBRs, each linking to the next: the read stops after the 128th
    * table instead of walking (and keeping) all of them. */
   const uint32 n = 300;
   Image img(64 + (n + 1) * 64);
   img.Entry(0, 0, 0x05, 64, (n + 1) * 64);
   for (uint32 k = 0; k < n; k++) {
      uint64 at = 64 + k * 64;
      img.Entry(at, 0, 0x83, 1, 10);
      if (k + 1 < n) {
         img.Entry(at, 1, 0x05, (k + 1) * 64, 64);
      }
   }
   EXPECT_EQ(Partition_Read(ReadImage, &img), nullptr);
   EXPECT_EQ(img.reads, (int)PARTITION_MAX_TABLES);
   EXPECT_NE(LogText().find("Partition:Too many partition tables"),
             std::string::npos);

   /* A chain within the limit reads whole. */
   Image ok(64 + 11 * 64);
   ok.Entry(0, 0, 0x05, 64, 11 * 64);
   for (uint32 k = 0; k < 10; k++) {
      ok.Entry(64 + k * 64, 0, 0x83, 1, 10);
      if (k + 1 < 10) {
         ok.Entry(64 + k * 64, 1, 0x05, (k + 1) * 64, 64);
      }
   }
   PartitionTable *t = Partition_Read(ReadImage, &ok);
   ASSERT_NE(t, nullptr);
   EXPECT_EQ(t->tableCount, 11u);
   Partition_Free(t);
}


TEST_F(Partition, SecondExtendedEntryIsIgnored)
{
   Image img(300);
   img.Entry(0, 0, 0x05, 100, 50);
   img.Entry(0, 1, 0x0F, 200, 50);
   img.Entry(0, 2, 0x83, 250, 20);
   img.Entry(100, 0, 0x83, 1, 10);
   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   std::vector<Row> want = {
      {1, 1, 0, 0, 0x05, 100, 50, 0, 0},
      {5, 0, 0, 0, 0x83, 101, 10, 1, 0},
      {3, 0, 0, 0, 0x83, 250, 20, 0, 2},
   };
   EXPECT_EQ(Rows(t), want);
   EXPECT_NE(LogText().find("Partition:Partition table has a bad format.  "
                            "Ignoring additional extended partition.\n"),
             std::string::npos);
   Partition_Free(t);
}


TEST_F(Partition, BsdSliceContributesItsLabel)
{
   Image img(300);
   img.Entry(0, 0, 0x83, 10, 50);
   img.Entry(0, 1, 0xA5, 100, 150, 0x80);
   uint8 *label = img.Sector(101);
   auto put32 = [](uint8 *p, uint32 v) {
      for (int i = 0; i < 4; i++) {
         p[i] = (uint8)(v >> (8 * i));
      }
   };
   put32(label, 0x82564557);
   put32(label + 132, 0x82564557);
   label[138] = 40;                       /* more slices than fit the sector */
   /* a: 4.2BSD, b: swap, c: unused, d: Linux; e..: garbage past them */
   uint32 slices[][3] = {{60, 100, 7}, {40, 160, 1}, {0, 0, 0}, {20, 200, 0x11}};
   for (int i = 0; i < 4; i++) {
      uint8 *s = label + 148 + 16 * i;
      put32(s, slices[i][0]);
      put32(s + 4, slices[i][1]);
      s[12] = (uint8)slices[i][2];
   }
   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   std::vector<Row> want = {
      {1, 0, 0, 0, 0x83, 10, 50, 0, 0},
      {2, 1, 0x80, 0, 0xA5, 100, 150, 0, 1},
      {5, 0, 0, 1, 0x07, 100, 60, 0, 0},
      {6, 0, 0, 1, 0x01, 160, 40, 0, 0},
      {7, 0, 0, 1, 0x11, 200, 20, 0, 0},
   };
   EXPECT_EQ(Rows(t), want);
   EXPECT_EQ(t->tableCount, 1u);
   Partition_Free(t);
}


TEST_F(Partition, DeviceShorterThanOneTableIsRefused)
{
   Image img(62);
   img.Entry(0, 0, 0x83, 1, 10);
   EXPECT_EQ(Partition_Read(ReadImage, &img), nullptr);
}


TEST_F(Partition, NamesOfTypesAndClasses)
{
   struct {
      uint32 partClass, type;
      const char *name;
   } cases[] = {
      {0, 0x00, "Empty"},         {0, 0x0F, "Win95 Ext'd (LBA)"},
      {0, 0x2D, "Halvex Hidden"}, {0, 0x83, "Linux"},
      {0, 0xDB, "CP/M / CTOS / ..."}, {0, 0xF2, "DOS secondary"},
      {0, 0xFF, "BBT"},           {0, 0x0D, "Unknown"},
      {1, 0x07, "4.2BSD"},        {1, 0x0A, "Unknown"},
      {1, 0x11, "Linux"},         {1, 0x0F, "Unknown"},
      {2, 0x83, "Bug!"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(Partition_TypeName(c.partClass, c.type), c.name)
         << c.partClass << "/" << c.type;
   }
   EXPECT_STREQ(Partition_ClassName(0), "BIOS");
   EXPECT_STREQ(Partition_ClassName(1), "BSD");
   EXPECT_STREQ(Partition_ClassName(7), "Bug!");
   for (uint32 type : {0x05u, 0x0Fu, 0x85u}) {
      EXPECT_TRUE(Partition_IsExtended(0, type));
      EXPECT_FALSE(Partition_IsExtended(1, type));
   }
   EXPECT_FALSE(Partition_IsExtended(0, 0x83));
}


TEST_F(Partition, HideChangesOnlyTheRawCopy)
{
   Image img(300);
   img.Entry(0, 0, 0x83, 10, 50, 0x80);
   img.Entry(0, 1, 0x05, 100, 150);
   img.Entry(100, 0, 0x07, 1, 10, 0x80);
   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   std::vector<uint8> before(t->rawTables,
                             t->rawTables + 2 * PARTITION_TABLE_BYTES);
   PartitionEntry *logical = NULL;
   for (PartitionEntry *e = t->entries; e != NULL; e = e->next) {
      if (e->number == 5) {
         logical = e;
      }
   }
   ASSERT_NE(logical, nullptr);
   EXPECT_TRUE(Partition_Hide(t, logical));
   EXPECT_TRUE(Partition_Hide(t, t->entries));
   before[446] = 0x00;
   before[446 + 4] = 0x2D;
   before[PARTITION_TABLE_BYTES + 446] = 0x00;
   before[PARTITION_TABLE_BYTES + 446 + 4] = 0x2D;
   EXPECT_EQ(std::vector<uint8>(t->rawTables,
                                t->rawTables + 2 * PARTITION_TABLE_BYTES),
             before);
   EXPECT_EQ(logical->type, 0x07u);     /* the entry keeps what was read */

   PartitionEntry bsd = *logical;
   bsd.partClass = PARTITION_CLASS_BSD;
   EXPECT_FALSE(Partition_Hide(t, &bsd));
   EXPECT_EQ(std::vector<uint8>(t->rawTables,
                                t->rawTables + 2 * PARTITION_TABLE_BYTES),
             before);
   Partition_Free(t);
}


TEST_F(Partition, PrintListsEntries)
{
   Image img(300);
   img.Entry(0, 0, 0x83, 10, 50);
   img.Entry(0, 1, 0x05, 100, 150);
   img.Entry(100, 0, 0x2D, 1, 10);
   PartitionTable *t = Partition_Read(ReadImage, &img);
   ASSERT_NE(t, nullptr);
   const char head[] =
      "Nr      Start       Size Type Id Sytem                   \n"
      "-- ---------- ---------- ---- -- ------------------------\n";
   for (Bool dataOnly : {FALSE, TRUE}) {
      std::string path = tmp_ / "print.txt";
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      Partition_Print(fileno(f), dataOnly, t->entries);
      fclose(f);
      std::string want = std::string(head) +
                         " 1         10         50 BIOS 83 Linux\n" +
                         (dataOnly ? "" : " 2        100        150 BIOS  5 "
                                          "Extended\n") +
                         " 5        101         10 BIOS 2D Halvex Hidden\n";
      EXPECT_EQ(ReadFile(path), want);
   }
   Partition_Free(t);
}


TEST_F(Partition, GuessGeometry)
{
   struct Case {
      const char *name;
      void (*build)(Image &);
      uint64 capacity;
      int result;
      uint32 c, h, s;
   } cases[] = {
      {"255/63 partition from cylinder 1",
       [](Image &i) {
          i.Entry(0, 0, 0x83, 16065, 16065 * 9);
          i.Chs(0, 0, 0, 1, 1, 254, 63, 9);
       },
       16065 * 20, 0, 20, 255, 63},
      {"16/63 disk",
       [](Image &i) {
          i.Entry(0, 0, 0x06, 63, 1008 * 99 - 63);
          i.Chs(0, 0, 1, 1, 0, 15, 63, 98);
       },
       1008 * 100, 0, 100, 16, 63},
      {"end beyond cylinder 1023 holds the marker",
       [](Image &i) {
          i.Entry(0, 0, 0x83, 63, 16065 * 2000 - 63);
          i.Chs(0, 0, 1, 1, 0, 254, 63, 1023);
       },
       16065ULL * 2000, 0, 2000, 255, 63},
      {"start beyond cylinder 1023 holds 1023/0/1",
       [](Image &i) {
          i.Entry(0, 0, 0x83, 63, 16065 * 1100 - 63);
          i.Chs(0, 0, 1, 1, 0, 254, 63, 1023);
          i.Entry(0, 1, 0x83, 16065 * 1100, 16065 * 100);
          i.Chs(0, 1, 0, 1, 1023, 254, 63, 1023);
       },
       16065ULL * 1200, 0, 1200, 255, 63},
      {"largest values found only by the search",
       [](Image &i) {
          /* Heads 0..9 and sectors up to 40 appear: 10/40 does not fit the
           * LBAs, the search finds the first geometry that does, 10/63. */
          i.Entry(0, 0, 0x83, 63 * 3 + 39, 63 * 6);
          i.Chs(0, 0, 3, 40, 0, 9, 39, 0);
       },
       1008 * 10, 0, 16, 10, 63},
      {"no partition", [](Image &i) { i.Sign(0); }, 1000, -1, 0, 0, 0},
      {"no signature",
       [](Image &i) {
          i.Entry(0, 0, 0x83, 63, 100);
          i.Sector(0)[511] = 0;
       },
       1000, -1, 0, 0, 0},
      {"fields fit no geometry",
       [](Image &i) {
          i.Entry(0, 0, 0x83, 63, 1000);
          i.Chs(0, 0, 7, 5, 300, 2, 9, 1);
       },
       100000, -1, 0, 0, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image img(1);
      c.build(img);
      DiskGeometry g = {};
      ASSERT_EQ(Partition_GuessGeometry(img.Sector(0), c.capacity, &g),
                c.result);
      if (c.result == 0) {
         EXPECT_EQ(g.cylinders, c.c);
         EXPECT_EQ(g.heads, c.h);
         EXPECT_EQ(g.sectors, c.s);
      }
   }
}

} // namespace
