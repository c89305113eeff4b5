/* vmhsFileListTestUtil.h --
 *    Small virtual machines in a temporary directory for the file-list
 *    and maintenance tests: sparse disks with parents, plain side files,
 *    and a configuration loaded into a private database.
 */
#ifndef VMHS_FILELIST_TEST_UTIL_H
#define VMHS_FILELIST_TEST_UTIL_H

#include <map>

#include "file.h"

#include "vmhsFileList.h"
#include "vmhsSnapshotTestUtil.h"

/* A child disk of parent at child (both paths absolute). */
static inline void
VmhsMakeChildDisk(const std::string &parent, const std::string &child)
{
   DiskHandle *h = NULL;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
             DiskLib_Open(parent.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h)) << parent;
   DiskLibCreateParam cp;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
             DiskLib_GetChildCreateParam(h, child.c_str(), &cp));
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp)) << child;
   DiskLib_Close(h);
}

/* A disk data-base entry written into the disk's own link. */
static inline void
VmhsSetDiskEntry(const std::string &disk, const char *key, const char *value)
{
   DiskHandle *h = NULL;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
             DiskLib_Open(disk.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h)) << disk;
   EXPECT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_DBSet(h, key, value));
   DiskLib_Close(h);
}

class VmhsFileListTest : public ::testing::Test {
protected:
   static void WriteFile(const std::string &path, const std::string &text) {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(nullptr, f) << path;
      fputs(text.c_str(), f);
      fclose(f);
   }
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      cfg_ = dir_ / "box.hvx";
   }
   void TearDown() override {
      VMHSFileList_Free(&list_);
      VMHSFreePrivateVm(db_, ctx_);
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }
   std::string P(const std::string &name) { return dir_ / name; }
   void Touch(const std::string &name) { WriteFile(P(name), "x"); }
   /* Writes the configuration and loads it at /vm/#1/. */
   void Load(const std::string &text) {
      WriteFile(cfg_, text);
      ASSERT_EQ(0, VMHSLoadPrivateVm(cfg_.c_str(), &db_, &ctx_));
   }
   /* path -> flags of the list (the first entry of a path). */
   std::map<std::string, uint32> Flags() {
      std::map<std::string, uint32> m;
      for (int32 i = 0; i < list_.count; i++) {
         m.insert({ list_.entries[i].path, list_.entries[i].flags });
      }
      return m;
   }

   VmdbTempDir dir_;
   std::string cfg_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   VMHSFileList list_ = { 0, NULL };
};

#endif
