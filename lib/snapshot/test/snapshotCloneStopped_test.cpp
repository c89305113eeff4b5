/* snapshotCloneStopped_test.cpp --
 *    A full and a linked clone into the source's own directory, stopped
 *    before each of their file changes: what a stop leaves is deleted as
 *    the host services delete a VM, the source still opens and reads as
 *    before, and the clone run again succeeds with a configuration that
 *    names only its own files.
 */
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "dictionary.h"
#include "snapshotOpsTest.h"
#include "stopAtWrite.h"

namespace {

Bool
Go(void *, uint32)
{
   return TRUE;
}

struct StopCase {
   const char *name;
   Bool linked;
   bool absolute;     /* the source names its disks by full path */
   long stride;       /* every how many-th change is a stop ... */
   long lastStretch;  /* ... and each of the last ones: the files put in
                       * place, the staged names cleared */
};

class SnapshotCloneStoppedTest : public SnapshotOpsTest,
                                 public ::testing::WithParamInterface<StopCase> {
protected:
   std::string Copy() const { return tmp_ / "copy.hvx"; }

   SnapshotError Clone() {
      const StopCase &c = GetParam();
      return Snapshot_Clone(Cfg().c_str(), c.linked ? uid_ : 0, c.linked,
                            Copy().c_str(), "copy", Go, NULL);
   }

   /* The host services' deleteVM of a VM of the snapshot format: its
    * configuration must load, then the snapshot library deletes it.
    * False when there is no VM to delete. */
   bool DeleteAsHostServices(const std::string &cfg) {
      Dictionary *dict = Dictionary_Create();
      bool loads = Dictionary_Load(dict, cfg.c_str(), DICT_LEVEL_TAG_DEFAULT);
      char *version = loads ? Dict_GetString(dict, "1", "config.version") : NULL;
      EXPECT_TRUE(!loads || atoi(version) >= 8) << "an older configuration";
      free(version);
      Dictionary_Free(dict);
      if (!loads) {
         return false;
      }
      char *parent = NULL;
      SnapshotError err = Snapshot_DeleteVM(cfg.c_str(), &parent);
      free(parent);
      EXPECT_EQ(err.type, 0u) << Snapshot_ErrorText(err) << LogText();
      return true;
   }

   /* The files a configuration names for its disks, NVRAM and object
    * file, by their last component. */
   static std::vector<std::string> NamedFiles(const std::string &text) {
      std::vector<std::string> names;
      std::regex line("^(ide[0-9]:[0-9]\\.fileName|nvram|extendedConfigFile|anvaraFile)"
                      " = \"([^\"]*)\"$");
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);) {
         std::smatch m;
         if (std::regex_match(l, m, line) && m[2].str().find(".iso") == std::string::npos) {
            std::string v = m[2].str();
            names.push_back(v.substr(v.rfind('/') + 1));
         }
      }
      return names;
   }

   /* What a process killed while taking a file lock leaves beside the
    * locked file; the locks of later takers judge it stale. */
   static bool IsLockLeftover(const std::string &name) {
      static const std::regex lock(".*\\.(WRITELOCK|READLOCK|MULTILOCK|TMP|t[0-9]{5,})$");
      return std::regex_match(name, lock);
   }

   /* A name of the clone's staging, or a file that is still one with
    * the staged file of its name: what the next clone removes. */
   bool Staged(const std::string &name) {
      const std::string prefix = "copy.hvx~";
      if (name.compare(0, prefix.size(), prefix) == 0) {
         return true;
      }
      struct stat a, b;
      return lstat((tmp_ / name).c_str(), &a) == 0 &&
             lstat((tmp_ / (prefix + name)).c_str(), &b) == 0 &&
             a.st_dev == b.st_dev && a.st_ino == b.st_ino;
   }

   /* What a writer killed while replacing one of the source's files
    * leaves: "<file>.XXXXXX" beside it, or "<file>.new-XXXXXX" for a
    * configuration (the next save of that file removes it). */
   static bool IsWritersTemporary(const std::string &name,
                                  const std::set<std::string> &files) {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos) {
         return false;
      }
      if (name.size() - dot == 11 && name.compare(dot, 5, ".new-") == 0) {
         return files.count(name.substr(0, dot)) != 0;
      }
      return name.size() - dot == 7 && files.count(name.substr(0, dot)) != 0;
   }

   /* The directory's names without lock leftovers and writers'
    * temporaries of the source's files. */
   std::set<std::string> Names() {
      std::set<std::string> names;
      for (const std::string &f : DirNames(tmp_.path())) {
         if (!IsLockLeftover(f) && !IsWritersTemporary(f, sourceFiles_)) {
            names.insert(f);
         }
      }
      return names;
   }

   int32 uid_ = 0;
   std::set<std::string> sourceFiles_;
};


TEST_P(SnapshotCloneStoppedTest, EveryStopLeavesTheSourceWholeAndACloneAgainSucceeds)
{
   const StopCase &c = GetParam();
   uid_ = Take("base");
   ASSERT_GT(uid_, 0);
   WritePattern("web-000001.hvdk", 600, 30, 5);
   if (c.absolute) {
      std::string text = ReadFile(Cfg());
      for (const char *disk : {"web-000001.hvdk", "data-000001.hvdk"}) {
         size_t at = text.find(std::string("\"") + disk + "\"");
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at + 1, strlen(disk), tmp_ / disk);
      }
      WriteCfg(text);
   }
   const Reads before = StateReads();
   ASSERT_FALSE(before.empty());
   sourceFiles_ = DirNames(tmp_.path());
   const std::set<std::string> &sourceFiles = sourceFiles_;
   const std::string sourceCfg = ReadFile(Cfg());
   const std::string sourceHvsd = ReadFile(Hvsd());

   /* Every stride-th change, then every one of the last stretch, where
    * the clone is put in place and the source lists a linked clone. */
   const long changes = StopAtWrite_Count([&] {
      DiskLib_Init();
      return SNAPSHOT_SUCCEEDED(Clone());
   });
   ASSERT_GT(changes, c.lastStretch) << LogText();
   ASSERT_TRUE(DeleteAsHostServices(Copy()));
   const long last = changes - c.lastStretch;
   long stops = 0, complete = 0, nothing = 0, staged = 0;
   for (long n = 1;; n = n + c.stride < last ? n + c.stride : std::max(n + 1, last)) {
      SCOPED_TRACE("stopped before change " + std::to_string(n));
      size_t mark = LogText().size();
      StopAtWriteResult r = StopAtWrite_Run(n, [&] {
         DiskLib_Init();
         return SNAPSHOT_SUCCEEDED(Clone());
      });
      ASSERT_NE(r, FAILED_AT_END) << LogText().substr(mark);

      // What the stop left: a whole clone, or only names plainly its own.
      bool whole = File_Exists(Copy().c_str());
      if (r == STOPPED_AT_WRITE) {
         stops++;
         bool left = false;
         for (const std::string &f : Names()) {
            left = left || (sourceFiles.count(f) == 0 && Staged(f));
         }
         (whole ? complete : left ? staged : nothing)++;
      }
      ASSERT_EQ(DeleteAsHostServices(Copy()), whole);
      for (const std::string &f : Names()) {
         EXPECT_TRUE(sourceFiles.count(f) != 0 || Staged(f))
            << f << " stays after the half clone is deleted";
      }
      Reads now = StateReads();
      ASSERT_EQ(now.size(), before.size()) << LogText().substr(mark);
      ExpectSameReads(before, now);

      // Again, to the end: the clone reads as its source and names only
      // its own files.
      SnapshotError err = Clone();
      ASSERT_EQ(err.type, 0u) << Snapshot_ErrorText(err) << LogText().substr(mark);
      for (const std::string &f : NamedFiles(ReadFile(Copy()))) {
         EXPECT_EQ(sourceFiles.count(f), 0u) << "the clone names the source's " << f;
      }
      SnapshotConfigInfo *info = NULL;
      ASSERT_EQ(SnapshotConfigInfoGet(Copy().c_str(), SNAPSHOT_LOCK_SHARED, &info).type, 0u);
      for (int32 i = 0; i < info->currentState->numDisks; i++) {
         SnapshotConfigDisk *d = &info->currentState->disks[i];
         auto want = before.find(std::string(c.linked ? std::to_string(uid_) : "0") +
                                 "/" + d->node);
         ASSERT_NE(want, before.end()) << d->node;
         EXPECT_TRUE(Content(d->fileName) == want->second) << d->fileName;
      }
      SnapshotConfigInfoFree(info);

      ASSERT_TRUE(DeleteAsHostServices(Copy()));
      EXPECT_EQ(Names(), sourceFiles) << "nothing of the clone stays";
      if (c.linked) {
         // The source lists no clone once its clone is gone.
         SnapshotConfigInfo *src = Record();
         ASSERT_NE(src, nullptr);
         SnapshotConfigNode *snap = SnapshotConfigNodeFind(src->root, uid_);
         ASSERT_NE(snap, nullptr);
         EXPECT_EQ(snap->clones, nullptr) << ReadFile(Hvsd());
         SnapshotConfigInfoFree(src);
      } else {
         EXPECT_EQ(ReadFile(Cfg()), sourceCfg) << "a full clone leaves the source alone";
         EXPECT_EQ(ReadFile(Hvsd()), sourceHvsd);
      }
      if (HasFailure() || r == RAN_TO_END) {
         break;
      }
   }
   std::printf("%s: %ld file changes, %ld stops: %ld left a whole clone, %ld only "
               "staged names, %ld nothing\n", c.name, changes, stops, complete, staged,
               nothing);
}

INSTANTIATE_TEST_SUITE_P(
   , SnapshotCloneStoppedTest,
   ::testing::Values(StopCase{"full", FALSE, false, 30, 30},
                     StopCase{"linked", TRUE, false, 5, 30},
                     StopCase{"fullOfDisksByFullPath", FALSE, true, 150, 10},
                     StopCase{"linkedOfDisksByFullPath", TRUE, true, 25, 10}),
   [](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

} // namespace
