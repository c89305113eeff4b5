/* anvaraCloneStopped_test.cpp --
 *    The API's clone of a VM with an object file into its own directory,
 *    stopped before each of its file changes: what a stop leaves is
 *    deleted as the host services delete a VM, the source's files stay
 *    byte for byte, and the clone run again gets an object file of its
 *    own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "anvaraSnapshotInt.h"
#include "anvaraTestUtil.h"
#include "childProcess.h"
#include "dictionary.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "file.h"
#include "stopAtWrite.h"

namespace {

const char kVm[] =
   "config.version = \"8\"\n"
   "displayName = \"Box\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"box.hvdk\"\n"
   "nvram = \"box.nvram\"\n"
   "extendedConfigFile = \"box.hvxf\"\n";

const char kObject[] =
   "<Anvara version=\"1\">\n<VM>\n<VMId type=\"string\">source-id</VMId>\n"
   "<vmxPathName type=\"string\">box.hvx</vmxPathName>\n</VM></Anvara>";

/* Every this many-th change is a stop, and each of the last ones (the
 * files put in place, the object file fixed). */
const long kStride = 40;
const long kLastStretch = 40;

Bool
Go(void *, uint32)
{
   return TRUE;
}

class AnvaraCloneStoppedTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      std::string disk = dir_ / "box.hvdk";
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, AnvaraTestMakeSparseDisk(disk));
      DiskHandle *h = NULL;
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Open(disk.c_str(), 0, NULL, &h));
      std::vector<uint8> data(512 * 200);
      for (size_t i = 0; i < data.size(); i++) {
         data[i] = (uint8)(i * 7 + 3);
      }
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
                DiskLib_Write(h, 100, 200, data.data(), NULL, NULL));
      DiskLib_Close(h);
      AnvaraTestWrite(dir_ / "box.hvx", kVm);
      AnvaraTestWrite(dir_ / "box.nvram", "nvram of the box");
      AnvaraTestWrite(dir_ / "box.hvxf", kObject);
   }
   void TearDown() override {
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   std::string Source() const { return dir_ / "box.hvx"; }
   std::string Copy() const { return dir_ / "copy.hvx"; }

   int Clone() {
      return AnvaraVM_Clone(Source().c_str(), 0, FALSE, Copy().c_str(), "Copy", Go,
                            nullptr, nullptr);
   }

   /* As the host services delete a VM of the snapshot format; false
    * when there is none to delete. */
   bool DeleteAsHostServices(const std::string &cfg) {
      Dictionary *dict = Dictionary_Create();
      bool loads = Dictionary_Load(dict, cfg.c_str(), DICT_LEVEL_TAG_DEFAULT);
      Dictionary_Free(dict);
      if (!loads) {
         return false;
      }
      char *parent = nullptr;
      SnapshotError err = Snapshot_DeleteVM(cfg.c_str(), &parent);
      free(parent);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
      return true;
   }

   /* Every file of the directory with its bytes, without the lock files
    * a killed locker leaves and the staged names of the clone. */
   std::map<std::string, std::string> Files() {
      static const std::regex skip(
         "copy\\.hvx~.*|.*\\.(WRITELOCK|READLOCK|MULTILOCK|TMP|t[0-9]{5,})");
      std::map<std::string, std::string> files;
      char **names = nullptr;
      int n = File_ListDirectory(dir_.path().c_str(), &names);
      for (int i = 0; i < n; i++) {
         if (!std::regex_match(names[i], skip)) {
            files[names[i]] = ReadFile(dir_ / names[i]);
         }
         free(names[i]);
      }
      free(names);
      return files;
   }

   static std::set<std::string> Names(const std::map<std::string, std::string> &files) {
      std::set<std::string> names;
      for (const auto &f : files) {
         names.insert(f.first);
      }
      return names;
   }

   TempDir dir_;
};


TEST_F(AnvaraCloneStoppedTest, EveryStopLeavesTheSourcesFilesAndACloneAgainGetsItsOwn)
{
   const long changes = StopAtWrite_Count([&] { DiskLib_Init(); return Clone() == 0; });
   ASSERT_GT(changes, kLastStretch);
   ASSERT_TRUE(DeleteAsHostServices(Copy()));
   /* The source as a clone leaves it (its lock made it an empty .hvsd). */
   const std::map<std::string, std::string> source = Files();
   const long last = changes - kLastStretch;

   long stops = 0, whole = 0;
   for (long n = 1;; n = n + kStride < last ? n + kStride : std::max(n + 1, last)) {
      SCOPED_TRACE("stopped before change " + std::to_string(n));
      StopAtWriteResult r = StopAtWrite_Run(n, [&] { DiskLib_Init(); return Clone() == 0; });
      ASSERT_NE(FAILED_AT_END, r);
      stops += r == STOPPED_AT_WRITE;
      whole += r == STOPPED_AT_WRITE && File_Exists(Copy().c_str());
      DeleteAsHostServices(Copy());
      for (const auto &f : source) {
         EXPECT_TRUE(f.second == ReadFile(dir_ / f.first)) << f.first << " changed";
      }

      ASSERT_EQ(0, Clone());
      std::string cfg = ReadFile(Copy());
      EXPECT_NE(std::string::npos, cfg.find("extendedConfigFile = \"copy.hvxf\"")) << cfg;
      std::string object = ReadFile(dir_ / "copy.hvxf");
      EXPECT_NE(std::string::npos, object.find("<vmxPathName type=\"string\">copy.hvx<"))
         << object;
      EXPECT_EQ(std::string::npos, object.find("source-id")) << object;
      ASSERT_TRUE(DeleteAsHostServices(Copy()));
      EXPECT_EQ(Names(source), Names(Files())) << "nothing of the clone stays";
      if (HasFailure() || r == RAN_TO_END) {
         break;
      }
   }
   std::printf("%ld file changes, %ld stops, %ld left a whole clone\n", changes, stops,
               whole);
}

} // namespace
