/* The lists of a VM's configuration, log, suspend and snapshot files. */
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "file.h"
#include "snapshotTestVm.h"

namespace {

class SnapshotFileList : public SnapshotVmTest {
protected:
   /* The list's paths with the VM directory cut off, in list order, and
    * the list freed; the count must match. */
   std::vector<std::string> Names(SnapshotConfigList *list, int32 count) {
      std::vector<std::string> names;
      for (SnapshotConfigList *l = list; l != NULL; l = l->next) {
         std::string s = l->str;
         const std::string dir = tmp_.path() + "/";
         names.push_back(s.compare(0, dir.size(), dir) == 0 ? s.substr(dir.size()) : s);
      }
      EXPECT_EQ((size_t)count, names.size());
      SnapshotStringListFree(list);
      return names;
   }
   typedef std::vector<std::string> Files;
};

TEST_F(SnapshotFileList, LogFilesAndTheirKeptCopies)
{
   mkdir((tmp_ / "logs").c_str(), 0755);
   mkdir((tmp_ / "logs.d").c_str(), 0755);
   for (const char *f : {"halvex.log", "halvex-0.log", "halvex-2.log", "halvex-3.log",
                         "logs/run.txt", "logs/run-0.txt", "plain", "plain-1.",
                         "halvex-5.log", "logs.d/run", "logs.d/run-0."}) {
      Touch(f);
   }
   const struct {
      std::string keys;
      Files want;
   } cases[] = {
      {"", {"halvex-2.log", "halvex-0.log", "halvex.log"}},
      {"log.keepold = \"0\"\n", {"halvex.log"}},
      {"log.keepold = \"-4\"\n", {"halvex.log"}},
      {"log.keepold = \"6\"\n",
       {"halvex-5.log", "halvex-3.log", "halvex-2.log", "halvex-0.log", "halvex.log"}},
      {"log.keepold = \"2000000000\"\n",
       {"halvex-5.log", "halvex-3.log", "halvex-2.log", "halvex-0.log", "halvex.log"}},
      {"log.filename = \"logs/run.txt\"\n", {"logs/run-0.txt", "logs/run.txt"}},
      {"log.filename = \"" + (tmp_ / "logs/run.txt") + "\"\nlog.keepold = \"1\"\n",
       {"logs/run-0.txt", "logs/run.txt"}},
      {"log.filename = \"plain\"\n", {"plain-1.", "plain"}},
      // The extension is the file name's, not the directory's.
      {"log.filename = \"logs.d/run\"\n", {"logs.d/run-0.", "logs.d/run"}},
      {"log.filename = \"none.log\"\n", {}},
   };
   for (const auto &c : cases) {
      WriteCfg("config.version = \"8\"\n" + c.keys);
      SnapshotConfigList *list = NULL;
      int32 count = -1;
      ASSERT_EQ(Snapshot_GetLogFiles(Cfg().c_str(), &list, &count).type, 0u) << c.keys;
      EXPECT_EQ(Names(list, count), c.want) << c.keys;
   }
}

TEST_F(SnapshotFileList, ConfigFilesAndAnEmptyHvsdLeftBehind)
{
   WriteCfg("config.version = \"8\"\n");
   SnapshotConfigList *list = NULL;
   int32 count = 0;
   ASSERT_FALSE(File_Exists(Hvsd().c_str()));
   ASSERT_EQ(Snapshot_GetConfigFiles(Cfg().c_str(), &list, &count).type, 0u);
   EXPECT_EQ(Names(list, count), Files{"vm.hvsd"});
   EXPECT_EQ(ReadFile(Hvsd()), "") << "the shared lock made an empty .hvsd";

   Touch("nvram");
   ASSERT_EQ(Snapshot_GetConfigFiles(Cfg().c_str(), &list, &count).type, 0u);
   EXPECT_EQ(Names(list, count), (Files{"vm.hvsd", "nvram"}));
}

TEST_F(SnapshotFileList, SuspendFilesComeInPairs)
{
   WriteCfg("config.version = \"8\"\ncheckpoint.vmState = \"vm.hvss\"\n");
   Touch("vm.hvss");
   Touch("vm.hmem");
   SnapshotConfigList *list = NULL;
   int32 count = 0;
   ASSERT_EQ(Snapshot_GetSuspendFiles(Cfg().c_str(), &list, &count).type, 0u);
   EXPECT_EQ(Names(list, count), (Files{"vm.hmem", "vm.hvss"}));

   unlink((tmp_ / "vm.hmem").c_str());
   list = NULL;
   EXPECT_EQ(Snapshot_GetSuspendFiles(Cfg().c_str(), &list, &count).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(list, nullptr);

   WriteCfg("config.version = \"8\"\n");
   count = -1;
   ASSERT_EQ(Snapshot_GetSuspendFiles(Cfg().c_str(), &list, &count).type, 0u);
   EXPECT_EQ(list, nullptr);
   EXPECT_EQ(count, 0);
}

TEST_F(SnapshotFileList, TheFilesOfOneSnapshot)
{
   WriteCfg("config.version = \"8\"\n");
   WriteHvsd("snapshot.numSnapshots = \"2\"\n"
             "snapshot0.uid = \"1\"\n"
             "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
             "snapshot0.numDisks = \"2\"\n"
             "snapshot0.disk0.fileName = \"web.hvdk\"\n"
             "snapshot0.disk0.node = \"ide0:0\"\n"
             "snapshot0.disk1.fileName = \"data.hvdk\"\n"
             "snapshot0.disk1.node = \"ide0:1\"\n"
             "snapshot1.uid = \"2\"\n"
             "snapshot1.filename = \"vm-Snapshot2.hvsn\"\n"
             "snapshot1.parent = \"1\"\n");
   for (const char *f : {"vm-Snapshot1.hvsn", "vm-Snapshot1.hmem", "web.hvdk",
                         "data.hvdk"}) {
      Touch(f);
   }
   SnapshotConfigList *list = NULL;
   int32 count = 0;
   ASSERT_EQ(Snapshot_GetSnapshotFiles(Cfg().c_str(), 1, &list, &count).type, 0u);
   EXPECT_EQ(Names(list, count), (Files{"data.hvdk", "web.hvdk", "vm-Snapshot1.hmem",
                                        "vm-Snapshot1.hvsn"}));
   unlink((tmp_ / "vm-Snapshot1.hmem").c_str());
   ASSERT_EQ(Snapshot_GetSnapshotFiles(Cfg().c_str(), 1, &list, &count).type, 0u);
   EXPECT_EQ(Names(list, count), (Files{"data.hvdk", "web.hvdk", "vm-Snapshot1.hvsn"}));

   for (int32 uid : {2, 3, 0}) {   // no checkpoint file, no snapshot, the root
      EXPECT_EQ(Snapshot_GetSnapshotFiles(Cfg().c_str(), uid, &list, &count).type,
                (uint32)SSTERR_NOTFOUND) << uid;
   }
}

TEST_F(SnapshotFileList, MissingArgumentsAndFailedReads)
{
   SnapshotConfigList *list = NULL;
   int32 count = 0;
   typedef SnapshotError (*Lister)(const char *, SnapshotConfigList **, int32 *);
   const Lister listers[] = {Snapshot_GetConfigFiles, Snapshot_GetLogFiles,
                             Snapshot_GetSuspendFiles};
   for (Lister l : listers) {
      EXPECT_EQ(l(NULL, &list, &count).type, (uint32)SSTERR_INVAL);
      EXPECT_EQ(l(Cfg().c_str(), NULL, &count).type, (uint32)SSTERR_INVAL);
      EXPECT_EQ(l(Cfg().c_str(), &list, NULL).type, (uint32)SSTERR_INVAL);
      EXPECT_EQ(l(Cfg().c_str(), &list, &count).type, (uint32)SSTERR_NOTFOUND)
         << "no configuration file";
   }
   EXPECT_EQ(Snapshot_GetSnapshotFiles(NULL, 1, &list, &count).type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_GetSnapshotFiles(Cfg().c_str(), 1, NULL, &count).type,
             (uint32)SSTERR_INVAL);
   WriteCfg("config.version = \"7\"\n");
   EXPECT_EQ(Snapshot_GetLogFiles(Cfg().c_str(), &list, &count).type,
             (uint32)SSTERR_VERSION);
   EXPECT_EQ(list, nullptr);
}

} // namespace
