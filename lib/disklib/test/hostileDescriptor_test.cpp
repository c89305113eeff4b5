/* hostileDescriptor_test.cpp --
 *    Descriptors a stranger may send: names of FIFOs and other files that
 *    hold no disk, extents that reach files outside the disk's directory,
 *    and sizes and offsets whose sums or products overflow. Each open is
 *    refused at once with the disk left alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "diskTestLog.h"
#include "diskLib.h"
#include "testDeviceProbe.h"

namespace {

const char kHeader[] =
   "# Disk DescriptorFile\nversion=1\nCID=1234abcd\nparentCID=%s\n"
   "createType=\"%s\"\n%s# Extent description\n";

class HostileDescriptor : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
      WriteFile(tmp_ / "a.flat", std::string(8 * 512, 'a'));
      /* An open that blocks ends the test instead of hanging it. */
      alarm(120);
   }
   void TearDown() override {
      alarm(0);
      DiskLogTest::TearDown();
   }
   std::string Write(const std::string &name, const std::string &extents,
                     const std::string &parent = "",
                     const char *type = "custom") {
      char head[512];
      std::string hint = parent.empty() ? "" : "parentFileNameHint=\"" + parent + "\"\n";
      snprintf(head, sizeof head, kHeader, parent.empty() ? "ffffffff" : "1234abcd",
               type, hint.c_str());
      std::string path = tmp_ / name;
      WriteFile(path, head + extents);
      return path;
   }
};


TEST_F(HostileDescriptor, OpensAreRefused)
{
   const std::string good = Write("good.hvdk", "RW 8 FLAT \"a.flat\" 0\n");
   struct {
      const char *name;
      std::string path;
      DiskLibError err;
   } cases[] = {
      {"the descriptor a FIFO", tmp_ / "fifo", DISKLIBERR_INVALIDDISK},
      {"a flat extent a FIFO", Write("f.hvdk", "RW 8 FLAT \"fifo\" 0\n"),
       DISKLIBERR_SYSTEM},
      {"a sparse extent a FIFO", Write("s.hvdk", "RW 8 SPARSE \"fifo\"\n"),
       DISKLIBERR_SYSTEM},
      {"a directory", Write("d.hvdk", "RW 8 FLAT \".\" 0\n"), DISKLIBERR_SYSTEM},
      {"an offset past every size",
       Write("o.hvdk", "RW 8 FLAT \"a.flat\" 9223372036854775807\n"),
       DISKLIBERR_INVALIDDISK},
      {"an offset that wraps the sum",
       Write("w.hvdk", "RW 8 FLAT \"a.flat\" 36028797018963960\n"),
       DISKLIBERR_INVALIDDISK},
      {"a zero extent of length -1",
       Write("z.hvdk", "RW 8 FLAT \"a.flat\" 0\nRW -1 ZERO\n"),
       DISKLIBERR_INVALIDDISK},
      {"two zero extents that wrap",
       Write("zz.hvdk", "RW 18446744073709551000 ZERO\nRW 1000 ZERO\n"),
       DISKLIBERR_INVALIDDISK},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const bool fifo = c.path == tmp_ / "fifo";
      const std::string before = fifo ? "" : ReadFile(c.path);
      DiskHandle *h = NULL;
      for (uint32 flags : {0u, (uint32)DISKLIB_FLAG_INFO_ONLY,
                           (uint32)DISKLIB_FLAG_OPEN_CHAIN}) {
         EXPECT_EQ(DISKLIB_ERROR_KIND(DiskLib_Open(c.path.c_str(), flags, NULL, &h)),
                   c.err) << "flags " << flags;
      }
      if (!fifo) {
         EXPECT_EQ(ReadFile(c.path), before);
      }
   }
   /* A sound link over a FIFO named as its parent opens alone, never
    * with its chain; the sound disk beside them opens. */
   const std::string child = Write("c.hvdk", "RW 8 FLAT \"a.flat\" 0\n", "fifo");
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open(child.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
             DISKLIBERR_OPENPARENT);
   for (const std::string &path : {child, good}) {
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }
}



/* Extents that lead out of the descriptor's directory, and files of the
 * wrong kind: refused on every open that moves data, with the extent
 * and the reason in the log; the files outside keep their bytes, and
 * deleting the disk keeps them. The setting lets the plain files
 * elsewhere open, never the FIFO or the device. */
TEST_F(HostileDescriptor, ExtentsOutsideTheDirectoryAreRefused)
{
   const std::string vm = tmp_ / "vm", out = tmp_ / "out";
   ASSERT_EQ(mkdir(vm.c_str(), 0755), 0);
   ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
   const std::string secret(8 * 512, 's');
   WriteFile(out + "/x.flat", secret);
   ASSERT_EQ(symlink((out + "/x.flat").c_str(), (vm + "/link.flat").c_str()), 0);
   ASSERT_EQ(mkdir((vm + "/sub").c_str(), 0755), 0);
   ASSERT_EQ(symlink(out.c_str(), (vm + "/sub/far").c_str()), 0);
   ASSERT_EQ(mkfifo((vm + "/pipe").c_str(), 0600), 0);
   WriteFile(vm + "/dev.img", std::string(8 * 512, 'd'));
   TestDeviceProbe probe;
   probe.Ide(vm + "/dev.img", 1, 1, 8);

   const std::string outside = "outside the disk's directory \"" + vm +
                               "\" (disk.extents.allowOutside lets it open).";
   const std::string refusing = "Refusing extent \"";
   struct {
      const char *name;
      std::string extent;
      DiskLibError err;
      std::string logged;
      bool file;            /* opens with the setting */
      bool facts;           /* opens for its facts only */
   } cases[] = {
      {"an absolute path", out + "/x.flat", DISKLIBERR_FILENOPERMISSION,
       refusing + out + "/x.flat\": it lies " + outside, true, true},
      {"a name up and out", "../out/x.flat", DISKLIBERR_FILENOPERMISSION,
       refusing + "../out/x.flat\": it lies " + outside, true, true},
      {"a link out", "link.flat", DISKLIBERR_FILENOPERMISSION,
       refusing + "link.flat\": it lies " + outside, true, true},
      {"a directory link out", "sub/far/x.flat", DISKLIBERR_FILENOPERMISSION,
       refusing + "sub/far/x.flat\": it lies " + outside, true, true},
      {"a FIFO", "pipe", DISKLIBERR_SYSTEM,
       "\"" + vm + "/pipe\" is neither a file nor a block device.", false, false},
      {"a device", "dev.img", DISKLIBERR_INVALIDDEVICE,
       refusing + "dev.img\": it is a device, and a disk of type \"custom\" "
       "keeps its data in files.", false, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string desc =
         Write("vm/d.hvdk", "RW 8 FLAT \"" + c.extent + "\" 0\n");
      for (uint32 flags : {0u, (uint32)DISKLIB_FLAG_READ_ONLY,
                           (uint32)DISKLIB_FLAG_INFO_ONLY}) {
         const size_t mark = Mark();
         DiskHandle *h = NULL;
         DiskLibError err = DiskLib_Open(desc.c_str(), flags, NULL, &h);
         if (c.facts && flags == DISKLIB_FLAG_INFO_ONLY) {
            /* Its facts only, so that the disk can be listed and
             * deleted (a delete keeps the file outside). */
            ASSERT_EQ(err, DISKLIBERR_SUCCESS);
            DiskLib_Close(h);
            continue;
         }
         EXPECT_EQ(DISKLIB_ERROR_KIND(err), c.err) << "flags " << flags;
         EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos)
            << LogSince(mark);
      }

      DiskLib_GetOptions()->extentsAllowOutside = 1;
      DiskHandle *h = NULL;
      DiskLibError err = DiskLib_Open(desc.c_str(), 0, NULL, &h);
      DiskLib_GetOptions()->extentsAllowOutside = 0;
      if (c.file) {
         ASSERT_EQ(err, DISKLIBERR_SUCCESS);
         std::string got(512, '\0');
         EXPECT_EQ(DiskLib_Read(h, 0, 1, (uint8 *)&got[0], NULL, NULL),
                   DISKLIBERR_SUCCESS);
         EXPECT_EQ(got, secret.substr(0, 512));
         DiskLib_Close(h);
      } else {
         EXPECT_EQ(DISKLIB_ERROR_KIND(err), c.err) << "the setting is for files";
      }
      EXPECT_EQ(ReadFile(out + "/x.flat"), secret);
   }
   /* The disk that names the file outside goes alone. */
   const std::string desc = Write("vm/d.hvdk", "RW 8 FLAT \"../out/x.flat\" 0\n");
   EXPECT_EQ(DiskLib_Unlink(desc.c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(access(desc.c_str(), F_OK), -1);
   EXPECT_EQ(ReadFile(out + "/x.flat"), secret);
   /* Inside, through a link and a subdirectory, is the disk's own. */
   WriteFile(vm + "/sub/a.flat", std::string(8 * 512, 'a'));
   ASSERT_EQ(symlink("sub/a.flat", (vm + "/in.flat").c_str()), 0);
   for (const char *extent : {"sub/a.flat", "in.flat"}) {
      const std::string desc =
         Write("vm/d.hvdk", std::string("RW 8 FLAT \"") + extent + "\" 0\n");
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(desc.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS)
         << extent;
      DiskLib_Close(h);
   }
}

} // namespace
