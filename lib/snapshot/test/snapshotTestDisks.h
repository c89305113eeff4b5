/* snapshotTestDisks.h --
 *    A VM directory with real small sparse disks: made with the disk
 *    library, written with seeded patterns and read back whole.
 */
#ifndef SNAPSHOTTESTDISKS_H
#define SNAPSHOTTESTDISKS_H

#include <dirent.h>

#include <algorithm>
#include <set>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "snapshotTestVm.h"

/* The names in a directory, sorted, without the test's log. */
static inline std::set<std::string>
DirNames(const std::string &dir)
{
   std::set<std::string> names;
   DIR *d = opendir(dir.c_str());
   if (d == NULL) {
      return names;
   }
   while (struct dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "test.log") {
         names.insert(n);
      }
   }
   closedir(d);
   return names;
}

class SnapshotDiskTest : public SnapshotVmTest {
protected:
   static const uint64 kSectors = 2048;   /* 1 MiB */

   void SetUp() override {
      SnapshotVmTest::SetUp();
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override {
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   /* A monolithicSparse disk (a name in the VM directory or a full
    * path). */
   std::string MakeDisk(const std::string &name, uint64 sectors = kSectors,
                        uint32 type = DISKLIB_CREATE_MONOLITHIC_SPARSE) {
      return MakeDiskAt(Full(name), sectors, type);
   }
public:
   static std::string MakeDiskAt(const std::string &path,
                                 uint64 sectors = kSectors,
                                 uint32 type = DISKLIB_CREATE_MONOLITHIC_SPARSE) {
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.fileName = (char *)path.c_str();
      p.createType = type;
      p.adapterType = 1;
      p.capacity = sectors;
      p.grainSize = 128;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS)
         << path;
      return path;
   }

   /* A child of parent named child; both names as MakeDisk takes them. */
   std::string MakeChild(const std::string &parent, const std::string &child) {
      return MakeChildAt(Full(parent), Full(child));
   }
public:
   static std::string MakeChildAt(const std::string &parent,
                                  const std::string &path) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(parent.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      if (h == NULL) {
         return path;
      }
      DiskLibCreateParam cp;
      EXPECT_EQ(DiskLib_GetChildCreateParam(h, path.c_str(), &cp),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_CreateChild(h, &cp), (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      return path;
   }

protected:
   /* Writes count sectors from start, each byte a function of seed and
    * position. */
   void WritePattern(const std::string &name, uint64 start, uint64 count,
                     uint8 seed) {
      std::vector<uint8> buf(count * 512);
      for (size_t i = 0; i < buf.size(); i++) {
         buf[i] = (uint8)(seed + i * 7 + start);
      }
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(Full(name).c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Write(h, start, count, buf.data(), NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }

   /* Every sector of the disk through its chain; empty when it cannot
    * be opened. */
   std::vector<uint8> Content(const std::string &name) {
      DiskHandle *h = NULL;
      if (DISKLIB_FAILED(DiskLib_Open(Full(name).c_str(),
                                      DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY,
                                      NULL, &h))) {
         return {};
      }
      DiskLibInfo *info = NULL;
      std::vector<uint8> buf;
      if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info))) {
         buf.resize(info->capacity * 512);
         DiskLib_FreeInfo(info);
         EXPECT_EQ(DiskLib_Read(h, 0, buf.size() / 512, buf.data(), NULL, NULL),
                   (DiskLibError)DISKLIBERR_SUCCESS);
      }
      DiskLib_Close(h);
      return buf;
   }

   /* The parent hint and parent content id of the disk. */
   std::string Hint(const std::string &name) {
      DiskHandle *h = NULL;
      std::string hint = "(none)";
      if (DISKLIB_SUCCEEDED(DiskLib_Open(Full(name).c_str(), DISKLIB_FLAG_INFO_ONLY,
                                         NULL, &h))) {
         DiskLibInfo *info = NULL;
         if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info))) {
            if (info->parentFileNameHint != NULL) {
               hint = info->parentFileNameHint;
            }
            DiskLib_FreeInfo(info);
         }
         DiskLib_Close(h);
      }
      return hint;
   }

   void SetHint(const std::string &name, const std::string &hint) {
      ASSERT_EQ(DiskLib_Reparent(Full(name).c_str(), hint.c_str(), NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
   }

   std::string Full(const std::string &name) const {
      return name[0] == '/' ? name : tmp_ / name;
   }
};

#endif
