/* vmhsSnapshotTestUtil.h --
 *    A managed VM with a real small sparse disk for the snapshot tests:
 *    snapshots taken and reverted through the library, the elements of
 *    the published tree and what their references name.
 */
#ifndef VMHS_SNAPSHOT_TEST_UTIL_H
#define VMHS_SNAPSHOT_TEST_UTIL_H

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "diskLibCreate.h"
#include "snapshot.h"
#include "vmhsInt.h"
#include "vmhsVmTestUtil.h"

static const char kSnapVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Snap\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n";

/* The same machine as configuration version 7: one snapshot at most,
 * kept as an undo point. */
static const char kLegacyVm[] =
   "config.version = \"7\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Old\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n";

/* A 1 MiB monolithic sparse disk at path. */
static inline void
VmhsMakeSparseDisk(const std::string &path)
{
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.fileName = (char *)path.c_str();
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = 2048;
   p.grainSize = 128;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << path;
}

/* Marks the snapshot uid in the records file hvsd (<name>.hvsd) as
 * taken while the guest ran, as a VM process records it (the library
 * itself takes only guests that are off or suspended); false when no
 * entry has the uid or the file cannot be written. */
static inline bool
VmhsMarkTakenPoweredOn(const std::string &hvsd, int32 uid)
{
   std::string text = VmdbReadFile(hvsd), out, index;
   size_t at = 0;
   while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      /* snapshotN.uid = "<uid>" names the entry. */
      size_t dot = line.find(".uid = \"" + std::to_string(uid) + "\"");
      if (line.rfind("snapshot", 0) == 0 && dot != std::string::npos) {
         index = line.substr(0, dot);
      }
      if (line.find(".type = ") == std::string::npos) {
         out += line + "\n";
      }
   }
   FILE *f = index.empty() ? NULL : fopen(hvsd.c_str(), "w");
   if (f == NULL) {
      return false;
   }
   out += index + ".type = \"1\"\n";
   bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
   return fclose(f) == 0 && written;
}

class VmhsSnapshotTest : public VmhsVmTest {
protected:
   void SetUp() override {
      VmhsVmTest::SetUp();
      ASSERT_TRUE(DiskLib_Init());
      VmhsMakeSparseDisk(vmDir_ + "/a.hvdk");
   }
   void TearDown() override {
      VmhsVmTest::TearDown();
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   int32 Take(const char *name) {
      int32 uid = -1;
      SnapshotError err = Snapshot_Create(cfg_.c_str(), name, "about it", &uid);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
      return uid;
   }
   void Revert(int32 uid) {
      uint32 type = 99;
      SnapshotError err = Snapshot_RevertToSnapshot(cfg_.c_str(), uid, &type);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   }
   int Publish(char **message = NULL) {
      return VMHSSnapshotPublishTree(ctx_, vm_.c_str(), message);
   }
   /* The absolute paths of the elements of array ("x/#"). */
   std::vector<std::string> Elements(const std::string &array) {
      std::vector<std::string> elems;
      char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      std::string at = array;
      while (Vmdb_GetNextSibling(ctx_, at.c_str(), rel) == 0) {
         EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
         at = abs;
         if (at.back() == '/') {
            at.pop_back();
         }
         elems.push_back(at + "/");
      }
      return elems;
   }
   /* The paths below path that hold a value, relative to it. */
   std::set<std::string> SetLeaves(const std::string &path) {
      struct Walk {
         std::string base;
         std::set<std::string> leaves;
      } w{ path, {} };
      auto visit = [](VmdbCtx *ctx, const char *p, void *data) -> int {
         Walk *w = (Walk *)data;
         char child[VMDB_PATH_BUF_SIZE];
         std::string s = p;
         if (Vmdb_GetFirstChild(ctx, p, child) == 1 && Vmdb_IsUnset(ctx, p) == 0) {
            w->leaves.insert(s.substr(w->base.size()));
         }
         return 0;
      };
      EXPECT_EQ(0, Vmdb_WalkTree(ctx_, path.c_str(), visit, &w, VMDB_WALK_PREORDER));
      return w.leaves;
   }
   /* uid of the element a reference names, or "-" when unset. */
   std::string UidAt(const std::string &ref) {
      std::string elem = Peek(ref);
      if (elem.empty()) {
         return "-";
      }
      if (elem.back() != '/') {
         elem += '/';
      }
      return Peek(elem + "snapshotUID");
   }
   /* The tree element whose uid is uid. */
   std::string ElementOf(int32 uid) {
      for (const std::string &abs : Elements(vm_ + "snapshot/tree/#")) {
         if (Peek(abs + "snapshotUID") == std::to_string(uid)) {
            return abs;
         }
      }
      return "";
   }
};

#endif
