/* snapshotOpsTest.h --
 *    A VM with two real sparse disks and an NVRAM file for the snapshot
 *    operations, what each of its states reads, and a child process
 *    killed at a stop point inside an operation.
 */
#ifndef SNAPSHOTOPSTEST_H
#define SNAPSHOTOPSTEST_H

#include <unistd.h>

#include <functional>
#include <map>

#include "snapshotTestDisks.h"

class SnapshotOpsTest : public SnapshotDiskTest {
public:
   typedef std::map<std::string, std::vector<uint8>> Reads;

protected:
   static constexpr const char *kCfg =
      "config.version = \"8\"\n"
      "displayName = \"web\"\n"
      "ide0:0.present = \"TRUE\"\n"
      "ide0:0.fileName = \"web.hvdk\"\n"
      "ide0:1.present = \"TRUE\"\n"
      "ide0:1.fileName = \"data.hvdk\"\n"
      "ide1:0.present = \"TRUE\"\n"
      "ide1:0.deviceType = \"cdrom-image\"\n"
      "ide1:0.fileName = \"tools.iso\"\n";

   void SetUp() override {
      SnapshotDiskTest::SetUp();
      MakeVm();
   }

   /* A powered-off VM without snapshots (whatever the directory held
    * goes); with suspended a state file and its memory file. */
   void MakeVm(bool suspended = false, bool nvram = true) {
      for (const std::string &n : DirNames(tmp_.path())) {
         unlink((tmp_ / n).c_str());
      }
      MakeDisk("web.hvdk");
      MakeDisk("data.hvdk");
      WritePattern("web.hvdk", 0, 300, 1);
      WritePattern("data.hvdk", 1000, 40, 2);
      std::string cfg = kCfg;
      if (suspended) {
         cfg += "checkpoint.vmState = \"vm.hvss\"\n";
         WriteFile(tmp_ / "vm.hvss", "suspended state");
         WriteFile(tmp_ / "vm.hmem", "suspended memory");
      }
      WriteCfg(cfg);
      if (nvram) {
         WriteFile(tmp_ / "nvram", "nvram of the VM");
      }
   }

   int32 Take(const char *name = NULL) {
      int32 uid = -1;
      SnapshotError err = Snapshot_Create(Cfg().c_str(), name, NULL, &uid);
      EXPECT_EQ(err.type, 0u) << Snapshot_ErrorText(err);
      return uid;
   }

   /* The VM's record, every file it names found; NULL otherwise. */
   SnapshotConfigInfo *Record() {
      SnapshotConfigInfo *info = NULL;
      SnapshotError err = SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_SHARED,
                                                &info);
      EXPECT_EQ(err.type, 0u) << Snapshot_ErrorText(err);
      return info;
   }

   /* What every state reads, "0/ide0:0" for the current state and
    * "<uid>/<device>" for the snapshots; empty when the record does not
    * read or a named file is missing. */
   Reads StateReads() {
      Reads reads;
      SnapshotConfigInfo *raw = NULL;
      if (SNAPSHOT_FAILED(SnapshotConfigInfoRead(Cfg().c_str(), FALSE,
                                                 SNAPSHOT_LOCK_SHARED, &raw))) {
         ADD_FAILURE() << "the record does not read";
         return reads;
      }
      if (raw->vmState != NULL) {
         EXPECT_TRUE(SnapshotFindFile(raw, raw->vmState, NULL))
            << "missing state " << raw->vmState;
      }
      SnapshotConfigInfoFree(raw);
      SnapshotTreeInfo *tree = NULL;
      EXPECT_EQ(Snapshot_GetTree(Cfg().c_str(), &tree).type, 0u);
      Snapshot_FreeTree(tree);

      SnapshotConfigInfo *info = Record();
      if (info == NULL) {
         return reads;
      }
      auto add = [&](SnapshotConfigNode *node, int32 uid) {
         for (int32 i = 0; i < node->numDisks; i++) {
            std::vector<uint8> c = Content(node->disks[i].fileName);
            EXPECT_FALSE(c.empty()) << node->disks[i].fileName << " does not open";
            reads[std::to_string(uid) + "/" + node->disks[i].node] = c;
         }
      };
      add(info->currentState, 0);
      SnapshotWalkChain(info->root, [&](SnapshotConfigNode *node) {
         if (node->filename != NULL) {
            EXPECT_TRUE(SnapshotFindFile(info, node->filename, NULL))
               << "missing checkpoint " << node->filename;
            add(node, node->uid);
         }
         return Snapshot_MakeError(SSTERR_SUCCESS, 0);
      });
      SnapshotConfigInfoFree(info);
      return reads;
   }

   /* The reads of the states that exist now, each as before. */
   static void ExpectSameReads(const Reads &before, const Reads &now) {
      for (const auto &r : now) {
         auto it = before.find(r.first);
         if (it != before.end()) {
            EXPECT_TRUE(it->second == r.second) << r.first << " reads other data";
         }
      }
   }

   /* Runs op in a child that kills itself at point. */
   void KillAt(const char *point, const std::function<void()> &op) {
      ChildResult r = RunInChild([&] {
         DiskLib_Init();
         DiskLibSetStopPoint(point);
         op();
         _exit(7);
      }, tmp_.path());
      EXPECT_EQ(r.status, -1) << point << " was not reached: " << r.err;
   }

   static std::string Value(const std::string &text, const std::string &key) {
      size_t at = text.find("\n" + key + " = \"");
      if (at == std::string::npos && text.compare(0, key.size() + 4, key + " = \"") == 0) {
         at = 0;
      } else if (at != std::string::npos) {
         at++;
      } else {
         return "(none)";
      }
      size_t from = at + key.size() + 4;
      return text.substr(from, text.find('"', from) - from);
   }
   std::string CfgValue(const std::string &key) { return Value(ReadFile(Cfg()), key); }
   std::string HvsdValue(const std::string &key) { return Value(ReadFile(Hvsd()), key); }
};

#endif
