/* diskTool_test.cpp --
 *    The test disk tool run as a process: every create type it can make,
 *    the information as JSON, seeded patterns written and verified, raw
 *    dumps, clone, combine and grow, and usage errors.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "childProcess.h"
#include "diskLibCreate.h"
#include "testDeviceProbe.h"

namespace {

// What one run gave back: the exit status of the tool, or -1 when it could not be started or did
// not exit normally, and its standard output. Standard error is dropped, so tests judge failures
// by status alone.
struct ToolRun {
   int status;
   std::string out;
};

class DiskTool : public ::testing::Test {
protected:
   // A missing TW_BINARY_DIR is a fatal failure here, and gtest then does not run the test body,
   // so tool_ is set whenever Tool is called.
   void SetUp() override {
      const char *bin = getenv("TW_BINARY_DIR");
      ASSERT_NE(bin, nullptr);
      tool_ = std::string(bin) + "/lib/disklib/disklib_tool";
   }
   /* Runs the tool in the test directory with args. */
   ToolRun Tool(const std::string &args) {
      // image_ is joined to args with no separator, so a non-empty value has to end in a space.
      // args is left unquoted for the shell to split into words. The cd lets tests name disks
      // relative to the temporary directory.
      std::string cmd = "cd '" + tmp_.path() + "' && '" + tool_ + "' " + image_ +
                        args + " 2>/dev/null";
      FILE *p = popen(cmd.c_str(), "r");
      ToolRun r = {-1, ""};
      if (p == NULL) {
         return r;
      }
      char buf[4096];
      size_t n;
      // The pipe is drained to its end before pclose, since a tool with much output would
      // otherwise block on a full pipe.
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
         // Appending by count keeps zero bytes, which dump-raw output may contain.
         r.out.append(buf, n);
      }
      int st = pclose(p);
      // A tool ended by a signal has no exit status and gives -1, which no test expects, so a
      // crash cannot pass for a refusal.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return r;
   }
   std::string tool_;
   std::string image_;     /* the image options in front of every command */
   TempDir tmp_;
};


TEST_F(DiskTool, CreatesEveryTypeItCanBuild)
{
   std::string image = tmp_ / "dev.img";
   // The logical partition at 2112 is listed by the tool as number 5 and the one at 4200 as number
   // 7, which is why the last case below selects 1 and 7.
   if (!PartitionImage(image, 8,
                       "label: dos\\nstart=63, size=1000, type=83\\n"
                       "start=2048, size=10000, type=5\\n"
                       "start=2112, size=2000, type=82\\n"
                       "start=4200, size=3000, type=7\\n")) {
      GTEST_SKIP() << "sfdisk is not installed";
   }
   // One create command and what must follow from it. Sizes are in sectors unless a suffix is
   // given: 1M becomes 2048 sectors of 512 bytes. Types built from extents or a device pass 0, and
   // their capacity comes from those: the custom disk has 2016 + 1008 = 3024 sectors. The flat
   // split size, 4195808, is 1504 sectors over 2 GiB (4194304), hence its second file.
   struct Case {
      const char *image;
      const char *type;
      const char *size;
      const char *args;
      const char *capacity;
      const char *files;     /* made beside the descriptor */
      // Sector 63 is where partition 1 starts, so sectors 63 to 70 are mapped on the partitioned
      // disk too. The split sparse disk uses 4192252 instead, so that its eight sectors run across
      // the middle of the disk, 8384512 / 2 = 4192256.
      const char *at;        /* start and count of the pattern I/O */
   } cases[] = {
      {"", "custom", "0", "--extent FLAT:2016:c.flat --extent ZERO:1008", "3024",
       "c.flat", "63 8"},
      {"", "monolithicSparse", "1M", "", "2048", "", "63 8"},
      {"", "monolithicFlat", "1M", "--adapter buslogic", "2048", "d-flat.dsk",
       "63 8"},
      {"", "legacySparse", "4096", "--adapter buslogic", "4096", "", "63 8"},
      {"", "twoGbMaxExtentSparse", "8384512", "", "8384512",
       "d-s001.dsk d-s002.dsk", "4192252 8"},
      {"", "twoGbMaxExtentFlat", "4195808", "", "4195808", "d-f001.dsk d-f002.dsk",
       "63 8"},
      {"--image-ide dev.img=16/16/63 ", "fullDevice", "0", "--device dev.img",
       "16384", "", "63 8"},
      {"--image-scsi dev.img=1/255/63 ", "partitionedDevice", "0",
       "--device dev.img --select 1,7 --adapter lsilogic", "16384", "d-pt.dsk",
       "63 8"},
   };
   // The order of the cases matters: the checks after the loop use the d.dsk, the image_ options
   // and the device contents that the last case, partitionedDevice, leaves behind.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.type);
      image_ = c.image;
      // All cases use the name d.dsk, and create refuses an existing file, so the previous disk
      // has to go first. The wildcard stands outside the quotes for the shell to expand, and rm -f
      // succeeds when nothing matches.
      EXPECT_EQ(system(("rm -f '" + tmp_.path() + "'/*.dsk '" + tmp_.path() +
                        "'/c.flat").c_str()), 0);
      ToolRun r = Tool(std::string("create ") + c.type + " " + c.size + " d.dsk " +
                   c.args);
      ASSERT_EQ(r.status, 0);
      std::string files = c.files;
      // Splits the list at single spaces. For "d-s001.dsk d-s002.dsk" the first space is at 10, so
      // the first name is 10 characters and the next search starts at 11; finding no more spaces,
      // it takes the rest and ends. An empty list skips the loop.
      for (size_t at = 0; at < files.size();) {
         size_t sp = files.find(' ', at);
         std::string f = files.substr(at, sp == std::string::npos ? sp : sp - at);
         EXPECT_EQ(access((tmp_ / f).c_str(), F_OK), 0) << f;
         at = sp == std::string::npos ? files.size() : sp + 1;
      }
      r = Tool("info d.dsk");
      ASSERT_EQ(r.status, 0);
      // Position 0 is required, not just presence: capacity, createType and CID must open the JSON
      // in this order.
      EXPECT_EQ(r.out.find(std::string("{\"capacity\": ") + c.capacity +
                           ", \"createType\": \"" + c.type + "\", \"CID\": \""),
                0u) << r.out;
      // None of these disks was made as a child, so the parent id reads ffffffff.
      EXPECT_NE(r.out.find("\"parentCID\": \"ffffffff\""), std::string::npos);
      EXPECT_NE(r.out.find("\"geometry.cylinders\": \""), std::string::npos);

      std::string at = c.at;
      // The last number is the seed of the pattern. Reading with seed 7 must match, and reading
      // the same sectors with seed 8 must fail, which shows that read compares the data and does
      // not just fetch it.
      EXPECT_EQ(Tool("write d.dsk " + at + " 7").status, 0);
      EXPECT_EQ(Tool("read d.dsk " + at + " 7").status, 0);
      EXPECT_EQ(Tool("read d.dsk " + at + " 8").status, 1);
   }
   /* The partitioned disk maps partitions 1 and 7 only. */
   ToolRun r = Tool("info d.dsk");
   /* the device as the descriptor in the current directory names it */
   EXPECT_NE(r.out.find("\"device\": \"./dev.img\", \"partitions\": ["
                        "{\"number\": 1, \"start\": 63, \"size\": 1000, "
                        "\"type\": \"Linux\", \"selected\": true}, "
                        "{\"number\": 5, \"start\": 2112, \"size\": 2000, "
                        "\"type\": \"Linux swap\", \"selected\": false}, "
                        "{\"number\": 7, \"start\": 4200, \"size\": 3000, "
                        "\"type\": \"HPFS/NTFS\", \"selected\": true}]"),
             std::string::npos) << r.out;
   EXPECT_NE(r.out.find("\"adapterType\": \"lsilogic\""), std::string::npos);
   /* What was written through the disk is on the device. */
   EXPECT_EQ(Tool("dump-raw d.dsk 64 2").out, ReadFile(image).substr(64 * 512, 1024));
}


TEST_F(DiskTool, CheckAndRepairReportTheFindings)
{
   ASSERT_EQ(Tool("create monolithicSparse 8192 s.hvdk --grain 128").status, 0);
   // 256 sectors at a grain of 128 fill two whole grains, so there is data whose survival the
   // repair can be judged by.
   ASSERT_EQ(Tool("write s.hvdk 0 256 5").status, 0);
   const std::string clean = "{\"errorsFound\": 0, \"unrepairable\": 0, "
                             "\"notExplained\": 0, \"headerUnusable\": 0, "
                             "\"sectorsAffected\": 0}\n";
   ToolRun r = Tool("check s.hvdk");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out, clean);

   /* Bytes after the last grain, as an interrupted append leaves them. */
   FILE *f = fopen((tmp_.path() + "/s.hvdk").c_str(), "ab");
   ASSERT_NE(f, nullptr);
   fputs("partial", f);
   fclose(f);
   const std::string found = "{\"errorsFound\": 1, \"unrepairable\": 0, "
                             "\"notExplained\": 0, \"headerUnusable\": 0, "
                             "\"sectorsAffected\": 0}\n";
   r = Tool("check s.hvdk");
   // Findings alone make check exit with 1, although the disk could be opened and examined.
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, found);
   r = Tool("repair s.hvdk");
   EXPECT_EQ(r.status, 0);
   // Repair prints two reports, the findings before the work and a second check after it, and its
   // status follows the second one.
   EXPECT_EQ(r.out, found + clean);
   EXPECT_EQ(Tool("read s.hvdk 0 256 5").status, 0);
   EXPECT_EQ(Tool("check none.hvdk").status, 1);
   // A command without its disk name is a usage error, 2, while a disk that does not exist is a
   // failed operation, 1.
   EXPECT_EQ(Tool("repair").status, 2);
}


TEST_F(DiskTool, ShrinksAndDefragments)
{
   ASSERT_EQ(Tool("create monolithicSparse 8192 s.hvdk --grain 16").status, 0);
   /* Grains written back to front: every neighbour out of order. */
   for (int k = 7; k >= 0; k--) {
      std::string at = std::to_string(k * 16);
      ASSERT_EQ(Tool("write s.hvdk " + at + " 16 " + std::to_string(k)).status,
                0);
   }
   ToolRun r = Tool("defragment s.hvdk");
   EXPECT_EQ(r.status, 0);
   // Eight grains have seven neighbouring pairs, all reversed here, and 7 * 100 / 8 rounds down to
   // 87.
   EXPECT_EQ(r.out, "{\"fragmentationBefore\": 87, \"fragmentationAfter\": 0}\n");
   /* Nothing to give back: the same bytes before and after. */
   for (const char *args : {"shrink s.hvdk", "shrink s.hvdk --in-place"}) {
      SCOPED_TRACE(args);
      r = Tool(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("\"allocatedSizeBefore\": "), std::string::npos);
      // Takes the first and the last number of the report. stoull stops at the first character
      // that is not a digit, so the text after each number does no harm.
      size_t b = r.out.find(": ") + 2, a = r.out.rfind(": ") + 2;
      EXPECT_EQ(std::stoull(r.out.substr(b)), std::stoull(r.out.substr(a)))
         << r.out;
   }
   // Both commands may move grains about. As the seeds differ, a grain that ended up at another
   // grain's sectors would fail its read.
   for (int k = 0; k < 8; k++) {
      EXPECT_EQ(Tool("read s.hvdk " + std::to_string(k * 16) + " 16 " +
                     std::to_string(k)).status, 0) << k;
   }
   EXPECT_EQ(Tool("shrink s.hvdk --bad").status, 2);
   EXPECT_EQ(Tool("defragment none.hvdk").status, 1);
}


/* A fixed VHD image made here: the tool reads it and refuses to write. */
TEST_F(DiskTool, OpensVhdImagesReadOnly)
{
   std::string data;
   for (int i = 0; i < 4 * 512; i++) {
      data += (char)(i * 13 + 1);
   }
   // A VHD footer is the last 512 bytes of the file and holds big-endian numbers. The size is
   // eight bytes at 40, so 0x08 in its second lowest byte is 8 * 256 = 2048 bytes, the four
   // sectors that info reports. The type is four bytes at 60, with its lowest at 63.
   std::string footer(512, '\0');
   memcpy(&footer[0], "conectix", 8);
   footer[40 + 6] = 0x08;                  /* original size 2048 */
   footer[60 + 3] = 2;                     /* fixed */
   WriteFile(tmp_ / "x.vhd", data + footer);

   ToolRun r = Tool("info x.vhd");
   EXPECT_EQ(r.status, 0);
   EXPECT_NE(r.out.find("\"capacity\": 4,"), std::string::npos) << r.out;
   EXPECT_EQ(Tool("dump-raw x.vhd 1 2").out, data.substr(512, 1024));
   EXPECT_EQ(Tool("write x.vhd 0 1 7").status, 1);
   // The refused write must leave data and footer as they were, byte for byte.
   EXPECT_EQ(ReadFile(tmp_ / "x.vhd"), data + footer);
}


TEST_F(DiskTool, ClonesCombinesAndGrows)
{
   ASSERT_EQ(Tool("create monolithicSparse 8192 b.hvdk --grain 16").status, 0);
   ASSERT_EQ(Tool("write b.hvdk 0 256 5").status, 0);
   ASSERT_EQ(Tool("clone b.hvdk twoGbMaxExtentFlat c.hvdk").status, 0);
   EXPECT_EQ(Tool("read c.hvdk 0 256 5").status, 0);
   std::string b = Tool("info b.hvdk").out;
   std::string c = Tool("info c.hvdk").out;
   EXPECT_EQ(c.find("{\"capacity\": 8192, \"createType\": "
                    "\"twoGbMaxExtentFlat\""), 0u) << c;
   /* The copy carries the source's content id. */
   size_t at = b.find("\"CID\": ");
   ASSERT_NE(at, std::string::npos);
   // Eighteen characters cover the key, the eight digits in quotes and the character after them: 7
   // + 10 + 1.
   EXPECT_NE(c.find(b.substr(at, 18)), std::string::npos) << b << c;

   ASSERT_EQ(Tool("grow c.hvdk 16384").status, 0);
   EXPECT_EQ(Tool("info c.hvdk").out.find("{\"capacity\": 16384,"), 0u);
   EXPECT_EQ(Tool("read c.hvdk 0 256 5").status, 0);
   // Sectors 16000 to 16015 exist only after the grow, as the clone started with 8192.
   EXPECT_EQ(Tool("write c.hvdk 16000 16 6").status, 0);

   /* A child of b, written through the tool, combined into b. */
   ASSERT_TRUE(DiskLib_Init());
   DiskHandle *h = NULL;
   // The library is used in this process to make the child. The handle is closed and the library
   // shut down before the tool works on the same files.
   ASSERT_EQ(DiskLib_Open((tmp_ / "b.hvdk").c_str(), DISKLIB_FLAG_INFO_ONLY,
                          NULL, &h), DISKLIBERR_SUCCESS);
   std::string child = tmp_ / "k.hvdk";
   DiskLibCreateParam p;
   ASSERT_EQ(DiskLib_GetChildCreateParam(h, child.c_str(), &p),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_CreateChild(h, &p), DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   DiskLib_Exit();
   ASSERT_EQ(Tool("write k.hvdk 512 128 6").status, 0);
   // The parent must not show the pattern yet: the write to k stayed in k. After the combine the
   // same read succeeds.
   EXPECT_EQ(Tool("read b.hvdk 512 128 6").status, 1);
   // The chain is two disks, k over b. A count of 1 leaves nothing to join and is refused; 2 folds
   // k into b.
   EXPECT_EQ(Tool("combine k.hvdk 0 1").status, 1);
   EXPECT_EQ(Tool("combine k.hvdk 0 2").status, 0);
   EXPECT_EQ(Tool("read b.hvdk 512 128 6").status, 0);
   EXPECT_EQ(Tool("read b.hvdk 0 256 5").status, 0);

   // A size below the present 16384 sectors is refused, as grow does not shrink.
   EXPECT_EQ(Tool("grow c.hvdk 100").status, 1);
   // fullDevice is a known type, so this fails as an operation with 1 and must leave no x.hvdk. An
   // unknown type name, below, is a usage error with 2.
   EXPECT_EQ(Tool("clone b.hvdk fullDevice x.hvdk").status, 1);
   EXPECT_EQ(access((tmp_ / "x.hvdk").c_str(), F_OK), -1);
   EXPECT_EQ(Tool("clone b.hvdk").status, 2);
   EXPECT_EQ(Tool("clone b.hvdk nonsense x.hvdk").status, 2);
   EXPECT_EQ(Tool("combine k.hvdk 0").status, 2);
   EXPECT_EQ(Tool("grow c.hvdk").status, 2);
}


TEST_F(DiskTool, RefusalsAndUsage)
{
   // Status 2 means the command line was not understood, 1 that a well-formed command failed, 0
   // success. The rows depend on their order: the 100-sector create must leave no file, so that
   // the 2016-sector one can make the x.dsk that the later rows find existing or read from.
   struct {
      const char *args;
      int status;
   } cases[] = {
      {"", 2},
      {"create", 2},
      {"create growable 100 x.dsk", 2},
      {"create monolithicFlat 12Q x.dsk", 2},
      {"create monolithicFlat 100 x.dsk --adapter scsi", 2},
      {"create monolithicFlat 100 x.dsk", 1},          /* no geometry */
      {"create monolithicFlat 2016 x.dsk", 0},
      {"create monolithicFlat 2016 x.dsk", 1},         /* exists */
      {"info none.dsk", 1},
      {"read x.dsk 2016 1 1", 1},                      /* past the end */
      {"read x.dsk 0 1", 2},
      {"frobnicate x.dsk", 2},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Tool(c.args).status, c.status) << c.args;
   }
}

} // namespace
