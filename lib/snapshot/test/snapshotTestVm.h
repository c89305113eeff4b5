/* snapshotTestVm.h --
 *    A VM directory for snapshot tests: its configuration file, its
 *    .hvsd, small disk files, and the log read without its line prefix.
 */
#ifndef SNAPSHOTTESTVM_H
#define SNAPSHOTTESTVM_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "snapshotInt.h"

class SnapshotVmTest : public ::testing::Test {
protected:
   void SetUp() override { StartTestLog(tmp_ / "test.log"); }

   std::string Cfg() const { return tmp_ / "vm.hvx"; }
   std::string Hvsd() const { return tmp_ / "vm.hvsd"; }
   void WriteCfg(const std::string &text) { WriteFile(Cfg(), text); }
   void WriteHvsd(const std::string &text) { WriteFile(Hvsd(), text); }
   void Touch(const std::string &name) { WriteFile(tmp_ / name, "x"); }

   /* Inode and modification time: a rewrite replaces the file. */
   static std::string Stamp(const std::string &path) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) {
         return "none";
      }
      return std::to_string(st.st_ino) + "/" +
             std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
   }

   /* The log without the line prefix. */
   std::string LogText() { return Unprefixed(ReadFile(tmp_ / "test.log")); }

   TempDir tmp_;
};

#endif
