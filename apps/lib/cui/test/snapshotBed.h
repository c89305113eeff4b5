/* snapshotBed.h --
 *    A VM managed by host services from the test's own file, with its
 *    snapshots taken, reverted and cloned through host services' commands
 *    (which publish the tree), the VM model on it and its snapshot tree.
 *    Cases no publication gives are written into the VM's "snapshot/"
 *    nodes by the test.
 */
#ifndef CUI_SNAPSHOT_BED_H
#define CUI_SNAPSHOT_BED_H

#include <string>
#include <vector>

#include "cuiModelTestUtil.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "snapshot.h"
#include "vmdbTestUtil.h"

/* The machine of kCuiTestVm in the configuration version before snapshot
 * trees. */
static const char kCuiLegacyVm[] =
   "config.version = \"7\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Old\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

class SnapshotBed : public CuiModelTest {
protected:
   void TearDown() override {
      delete model_;
      model_ = NULL;
      CuiModelTest::TearDown();
   }

   /* The model of a new VM from text; closing forgets it. */
   cui::SnapshotTree *Make(const char *text = kCuiTestVm) {
      vm_ = ManageVm(cfg_, text);
      EXPECT_FALSE(vm_.empty());
      delete model_;
      model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
      model_->closing.connect([this] { model_ = NULL; });
      tree_ = model_->GetSnapshotTree();
      return tree_;
   }

   /* A snapshot taken by host services below the current one, once the
    * tree shows it; its UID (0 on failure). */
   int Take(const std::string &name) {
      std::string elem = Cmd("createSnapshot", {{"displayName", name}, {"description", "d"}});
      EXPECT_EQ("done", Outcome(elem)) << name;
      int uid = atoi(Peek(elem + "op/createSnapshot/out/snapshotUID").c_str());
      EXPECT_TRUE(LoopUntil([&] { return tree_->FindByUID(uid) != NULL; })) << name;
      return uid;
   }
   void Revert(int uid) {
      std::string elem = Cmd("revertToSnapshot", {{"snapshotUID", std::to_string(uid)}});
      EXPECT_EQ("done", Outcome(elem));
      EXPECT_TRUE(LoopUntil([&] {
         return tree_->GetCurrent() != NULL && tree_->GetCurrent()->GetUID() == uid;
      }));
   }
   /* Before Make(NULL): a snapshot of the VM's file taken through the
    * library, and a linked clone of one at file (in the VM's folder). */
   int TakeInFile(const std::string &name) {
      int32 uid = 0;
      SnapshotError err = Snapshot_Create(cfg_.c_str(), name.c_str(), "d", &uid);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
      return uid;
   }
   void CloneInFile(int uid, const std::string &file) {
      std::string path = vmDir_ + "/" + file;
      SnapshotError err = Snapshot_Clone(cfg_.c_str(), uid, TRUE, path.c_str(), file.c_str(),
                                         [](void *, uint32) -> Bool { return TRUE; }, NULL);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   }

   /* The display names of the flat walk. */
   std::vector<std::string> Flat() {
      std::vector<std::string> names;
      for (cui::SnapshotTree::FlatIterator it = tree_->GetFlat(); it.IsValid(); ++it) {
         names.push_back(Name(*it));
      }
      return names;
   }
   static std::string Name(cui::Snapshot *s) {
      return s != NULL ? s->GetDisplayName() : "-";
   }
   static std::vector<std::string> Names(const std::list<cui::Snapshot *> &nodes) {
      std::vector<std::string> names;
      for (cui::Snapshot *n : nodes) {
         names.push_back(n->GetDisplayName());
      }
      return names;
   }
   /* The published element of the snapshot with uid ("" when none). */
   std::string ElementOf(int uid) {
      for (auto it = tree_->GetFlat(); it.IsValid(); ++it) {
         if ((*it)->GetUID() == uid) {
            return Key(*it);
         }
      }
      return "";
   }
   /* The node's path map key, found through the tree's lookup. */
   std::string Key(cui::Snapshot *s) {
      for (auto it = models_->root[vm_ + "snapshot/tree/#/"].Iterate(); it.IsValid(); it.Next()) {
         std::string abs = models_->root->GetAbsPath(it.GetPath());
         if (abs.back() != '/') {
            abs += "/";
         }
         if (tree_->FindByPath(abs) == s) {
            return abs;
         }
      }
      return "";
   }
   /* An element of the VM's snapshot tree the test writes itself. */
   std::string Element(const std::string &index) { return vm_ + "snapshot/tree/#" + index + "/"; }
   /* Waits for the reload that a write of the test brings. */
   void WriteAndReload(const CuiValues &values) {
      int before = reloads_;
      Write(values);
      ASSERT_TRUE(LoopUntil([&] { return reloads_ > before; }));
   }
   /* A link unset, as a publication without it leaves it. */
   void EraseAndReload(const std::string &path) {
      int before = reloads_;
      Erase(path);
      ASSERT_TRUE(LoopUntil([&] { return reloads_ > before; }));
   }
   void CountReloads() {
      tree_->treeChanged.connect([this] { reloads_++; });
   }

   cui::VM *model_ = NULL;
   cui::SnapshotTree *tree_ = NULL;
   int reloads_ = 0;
};

#endif
