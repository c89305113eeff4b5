/* dirReader_test.cpp --
 *    Directory listing: dot entries, kinds by stat, dangling links,
 *    refused paths and the modification time.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vmaTestUtil.h"
#include "vma/DirReader.h"
#include "vma/SystemEventLib.h"
#include "test/twTempDir.h"

using namespace vma;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

class DirReaderTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string tmplText = twtest::TempRoot() + "/vmaDirReaderXXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }

   void TearDown() override
   {
      for (auto it = made.rbegin(); it != made.rend(); ++it) {
         if (unlink(it->c_str()) != 0) {
            rmdir(it->c_str());
         }
      }
      twtest::RemoveTree(dir);
   }

   std::string Make(const std::string &name)
   {
      std::string path = dir + "/" + name;
      made.push_back(path);
      return path;
   }

   /* Every entry by name, in the order listed. */
   std::vector<std::pair<std::string, bool>> List()
   {
      std::vector<std::pair<std::string, bool>> out;
      std::unique_ptr<IO::DirReader> reader(IO::OpenDir(StringRef(dir.c_str())));
      EXPECT_NE(reader, nullptr);
      if (reader == nullptr) {
         return out;
      }
      IO::DirEntry entry;
      while (reader->Next(entry)) {
         EXPECT_EQ(Str(entry.path), dir + "/" + Str(entry.name));
         out.emplace_back(Str(entry.name), entry.isDirectory);
      }
      EXPECT_FALSE(reader->Next(entry));
      return out;
   }

   std::string dir;
   std::vector<std::string> made;
};

} // namespace


TEST_F(DirReaderTest, EmptyDirectoryGivesTheDotEntries)
{
   EXPECT_EQ(List(), (std::vector<std::pair<std::string, bool>>{{".", true},
                                                              {"..", true}}));
}


TEST_F(DirReaderTest, KindsByStatAndDanglingLinksSkipped)
{
   int fd = open(Make("file").c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   ASSERT_EQ(mkdir(Make("sub").c_str(), 0700), 0);
   ASSERT_EQ(symlink("sub", Make("toSub").c_str()), 0);
   ASSERT_EQ(symlink("nowhere", Make("dangling").c_str()), 0);

   RecordingWriter *sink = new RecordingWriter();
   SystemEventLib::Logger *logger = SystemEventLib::NewLogger(sink);
   SystemEventLib::SetLogger(logger);
   auto entries = List();
   SystemEventLib::SetLogger(nullptr);

   ASSERT_GE(entries.size(), 2u);
   EXPECT_EQ(entries[0].first, ".");
   EXPECT_EQ(entries[1].first, "..");
   std::map<std::string, bool> byName(entries.begin(), entries.end());
   EXPECT_EQ(byName, (std::map<std::string, bool>{
                        {".", true}, {"..", true}, {"file", false},
                        {"sub", true}, {"toSub", true}}));
   EXPECT_NE(sink->data.find(" info] Couldn't stat " + dir + "/dangling\n"),
             std::string::npos)
      << sink->data;
   logger->Release();

   /* Without a logger the link is skipped all the same. */
   EXPECT_EQ(List().size(), 5u);
}


TEST_F(DirReaderTest, RefusesWhatIsNotADirectory)
{
   std::string file = Make("plain");
   int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   for (const std::string &path : {file, dir + "/missing", std::string()}) {
      EXPECT_EQ(IO::OpenDir(StringRef(path.c_str())), nullptr) << path;
   }
}


TEST_F(DirReaderTest, ModificationTimeInMilliseconds)
{
   struct timeval times[2] = {{1142327107, 0}, {1142327107, 0}};   /* March 2006 */
   ASSERT_EQ(utimes(dir.c_str(), times), 0);
   std::unique_ptr<IO::DirReader> reader(IO::OpenDir(StringRef(dir.c_str())));
   ASSERT_NE(reader, nullptr);
   EXPECT_EQ(reader->GetModTime(), 1142327107000LL);
}
