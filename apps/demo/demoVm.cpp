/* demoVm.cpp --
 *    tarnwick-demo-vm DIR: makes the demo's virtual machine in DIR (made
 *    when missing) and prints its configuration file's path. A machine
 *    already there is kept as it is, so a later demo resumes it. The
 *    configuration is written last, through a new file renamed over, so
 *    a run stopped part-way leaves no machine that looks ready; its disk
 *    and CD-ROM image are made anew then.
 *
 *    The machine: configuration version 8 named "Demo VM", 256 MB of
 *    memory, a small sparse disk made by the disk library, a CD-ROM drive
 *    on a small image file, an Ethernet adapter and sound.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "diskLib.h"
#include "diskLibCreate.h"
#include "msg.h"

namespace {

const char kProgram[] = "tarnwick-demo-vm";
const char kConfig[] = "demo.hvx";
const char kDisk[] = "demo.hvdk";
const char kImage[] = "demo.iso";
const char kFloppy[] = "demo.flp";

/* 1 GiB, in sectors: grains are only allocated as they are written. */
const uint64 kDiskSectors = 2ull * 1024 * 1024;
const uint64 kGrainSectors = 128;
/* The image: 16 sectors of 2048 bytes, empty. */
const off_t kImageBytes = 16 * 2048;
/* The floppy: an empty 1.44 MB image, as most hosts have no drive. */
const off_t kFloppyBytes = 1474560;

const char kConfigText[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Demo VM\"\n"
   "guestOS = \"other26xlinux\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"demo.hvdk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"demo.iso\"\n"
   "floppy0.present = \"TRUE\"\n"
   "floppy0.fileType = \"file\"\n"
   "floppy0.fileName = \"demo.flp\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "sound.present = \"TRUE\"\n";

int
Fail(const std::string &what, const std::string &why)
{
   fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), why.c_str());
   return 1;
}


/* Writes text to path through path + ".new", renamed over path. */
bool
WriteWhole(const std::string &path, const char *text, size_t size, std::string *why)
{
   std::string tmp = path + ".new";
   int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      *why = strerror(errno);
      return false;
   }
   size_t done = 0;
   while (done < size) {
      ssize_t n = write(fd, text + done, size - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         *why = strerror(errno);
         close(fd);
         unlink(tmp.c_str());
         return false;
      }
      done += (size_t)n;
   }
   if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
      *why = strerror(errno);
      unlink(tmp.c_str());
      return false;
   }
   return true;
}

} // namespace


int
main(int argc, char **argv)
{
   if (argc != 2 || argv[1][0] == '\0') {
      fprintf(stderr, "usage: %s DIR\n", kProgram);
      return 2;
   }
   std::string dir = argv[1];
   while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
   }
   if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(dir, strerror(errno));
   }
   struct stat st;
   if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(dir, "not a folder");
   }
   std::string config = dir + "/" + kConfig;
   if (lstat(config.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
         return Fail(config, "not a regular file");
      }
      printf("%s\n", config.c_str());
      return 0;
   }

   /* What an earlier run stopped part-way left. */
   std::string disk = dir + "/" + kDisk;
   std::string image = dir + "/" + kImage;
   std::string floppy = dir + "/" + kFloppy;
   for (const std::string &f : {disk, image, floppy}) {
      if (unlink(f.c_str()) != 0 && errno != ENOENT) {
         return Fail(f, strerror(errno));
      }
   }

   Msg_SetWaitForEnter(FALSE);
   if (!DiskLib_Init()) {
      return Fail("disk library", "did not start");
   }
   DiskLibCreateParam param;
   memset(&param, 0, sizeof param);
   std::string diskName = disk;
   param.fileName = &diskName[0];
   param.adapterType = 1;   /* ide */
   param.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   param.capacity = kDiskSectors;
   param.grainSize = kGrainSectors;
   DiskLibError err = DiskLib_Create(&param, NULL, NULL);
   DiskLib_Exit();
   if (DISKLIB_FAILED(err)) {
      return Fail(disk, DiskLib_ErrorText(err));
   }

   for (const auto &f :
        {std::make_pair(image, kImageBytes), std::make_pair(floppy, kFloppyBytes)}) {
      int fd = open(f.first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 || ftruncate(fd, f.second) != 0 || close(fd) != 0) {
         return Fail(f.first, strerror(errno));
      }
   }

   std::string why;
   if (!WriteWhole(config, kConfigText, sizeof kConfigText - 1, &why)) {
      return Fail(config, why);
   }
   printf("%s\n", config.c_str());
   return 0;
}
