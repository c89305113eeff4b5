/* fileLockStopped_test.cpp --
 *    The temporary files of lockers killed at each of their file changes,
 *    and the next lock in another process: it removes them (links as
 *    links), keeps a live locker's and anything not plainly a killed
 *    locker's, and succeeds.
 */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fileLock.h"
#include "lockTestProcesses.h"
#include "fileLockInt.h"
#include "stopAtWrite.h"

namespace {

class TempDir {
public:
   TempDir() {
      // mkdtemp replaces the X characters in place, so the template has to be a writable array.
      char buf[] = "/tmp/tw-lockstop-XXXXXX";
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
   }
   ~TempDir() {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "cannot remove %s\n", path_.c_str());
      }
   }
   std::string operator/(const std::string &name) const {
      return path_ + "/" + name;
   }
   const std::string &path() const { return path_; }
private:
   std::string path_;
};

// Hidden names count as well, so a stray file cannot go unnoticed. A directory that cannot be
// opened gives an empty set.
std::set<std::string>
Names(const std::string &dir)
{
   std::set<std::string> names;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *de; d != NULL && (de = readdir(d)) != NULL;) {
      std::string n = de->d_name;
      if (n != "." && n != "..") {
         names.insert(n);
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   return names;
}

void
WriteFile(const std::string &path, const std::string &data)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << data;
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

bool
Exists(const std::string &path)
{
   // lstat looks at the link itself, so a planted link counts as present whatever it points to.
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

std::string
TempName(const std::string &target, pid_t pid)
{
   char buf[16];
   // The pid is padded to at least five digits: 123 gives ".t00123". A name ending in ".t123"
   // therefore does not have this form.
   snprintf(buf, sizeof buf, ".t%05d", (int)pid);
   return target + buf;
}

using locktest::DeadPid;
using locktest::LiveProcess;

// The hooks are plain function pointers and cannot capture anything, so the remote setting reaches
// them through this variable.
bool remoteDir;

void
UseLinks(bool remote)
{
   remoteDir = remote;
   FileLockHooks hooks = {};
   // A fixed type makes the result independent of the file system that holds /tmp.
   hooks.fsType = [](const char *, uint32 *type) { *type = 0xEF53; return 0; };
   hooks.isRemote = [](const char *) -> Bool { return remoteDir; };
   hooks.hostName = []() { return "hostA"; };
   FileLockSetHooks(&hooks);
}

class FileLockStopped : public ::testing::Test {
protected:
   void SetUp() override {
      target_ = tmp_ / "disk.hvdk";
      WriteFile(target_, "data");
      UseLinks(false);
   }
   // The hooks hold for the whole process and would otherwise reach the next test.
   void TearDown() override { FileLockSetHooks(NULL); }

   TempDir tmp_;
   std::string target_;
};

} // namespace


TEST_F(FileLockStopped, TheNextLockRemovesWhatKilledLockersLeft)
{
   for (bool shared : {true, false}) {
      auto lock = [&] { return FileLock_Lock(target_.c_str(), shared) == 1; };
      long count = StopAtWrite_Count(lock);
      // With a count of zero the loop below would run no round and the test would pass without
      // testing anything.
      ASSERT_GT(count, 0);
      /* The counting run's own lock files, as its holder ended. */
      ASSERT_EQ(FileLock_Lock(target_.c_str(), TRUE), 1);
      ASSERT_TRUE(FileLock_Unlock(target_.c_str(), TRUE));
      ASSERT_EQ(Names(tmp_.path()), std::set<std::string>{"disk.hvdk"});

      // The number of stops comes from the counted run, so a change in the locking steps is
      // covered without editing the test. After each stop a shared lock and its unlock must leave
      // nothing but the target, whichever kind of lock was killed.
      for (long n = 1; n <= count; n++) {
         SCOPED_TRACE(std::string(shared ? "shared" : "exclusive") +
                      " lock stopped before file change " + std::to_string(n));
         ASSERT_EQ(StopAtWrite_Run(n, lock), STOPPED_AT_WRITE);
         EXPECT_EQ(FileLock_Lock(target_.c_str(), TRUE), 1);
         EXPECT_TRUE(FileLock_Unlock(target_.c_str(), TRUE));
         EXPECT_EQ(Names(tmp_.path()), std::set<std::string>{"disk.hvdk"});
      }
   }
}


TEST_F(FileLockStopped, OnlyPlainlyAKilledLockersTemporariesGo)
{
   LiveProcess live;
   pid_t dead = DeadPid();
   std::string victim = tmp_ / "victim";
   enum Kind { FILE_, LINK, DIR_ };
   struct Case {
      // A temporary goes only when its process is known to be gone. On a remote directory the
      // entry must also name this host: an empty file there does not tell whose pid it is, and
      // another host's pid cannot be checked here, so both stay.
      const char *what;
      bool remote;
      std::string name;
      Kind kind;
      std::string content;
      bool removed;
   } cases[] = {
      {"entry of an ended process", false, TempName(target_, dead), FILE_,
       "     12345\n", true},
      {"empty, its process ended", false, TempName(target_, dead), FILE_, "",
       true},
      {"of a live process", false, TempName(target_, live.pid()), FILE_,
       "", false},
      {"a link, its process ended", false, TempName(target_, dead), LINK, "",
       true},
      {"a directory", false, TempName(target_, dead), DIR_, "", false},
      {"pid of three digits", false, target_ + ".t123", FILE_, "", false},
      {"another file's", false, TempName(tmp_ / "other.hvdk", dead), FILE_,
       "", false},
      {"list of a killed guard holder", false, target_ + ".TMP", FILE_,
       "     12345\n", true},
      {"remote, this host's entry", true, TempName(target_, dead), FILE_,
       "     12345 hostA\n", true},
      {"remote, another host's entry", true, TempName(target_, dead), FILE_,
       "     12345 hostB\n", false},
      {"remote, empty", true, TempName(target_, dead), FILE_, "", false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // The link case points at this file. Its content is compared after the lock to show that the
      // link was removed and not what it leads to.
      WriteFile(victim, "keep");
      switch (c.kind) {
      case FILE_: WriteFile(c.name, c.content); break;
      case LINK: ASSERT_EQ(symlink(victim.c_str(), c.name.c_str()), 0); break;
      case DIR_: ASSERT_EQ(mkdir(c.name.c_str(), 0700), 0); break;
      }
      UseLinks(c.remote);
      EXPECT_EQ(FileLock_Lock(target_.c_str(), TRUE), 1);
      EXPECT_TRUE(FileLock_Unlock(target_.c_str(), TRUE));
      EXPECT_EQ(Exists(c.name), !c.removed);
      EXPECT_EQ(ReadFile(victim), "keep");
      // rmdir takes away only a directory and unlink only the other kinds, so at least one of them
      // fails in each round. The results are ignored, and the name check that follows proves the
      // cleanup.
      rmdir(c.name.c_str());
      unlink(c.name.c_str());
      EXPECT_EQ(Names(tmp_.path()),
                (std::set<std::string>{"disk.hvdk", "victim"}));
   }
}


TEST_F(FileLockStopped, ALiveLockersTemporaryStaysAndItsLockSucceeds)
{
   /* Paused right after its temporary was made: the unlink of an old
    * one, the create, then the entry's write. */
   pid_t live = StopAtWrite_Pause(3, [&] {
      return FileLock_Lock(target_.c_str(), TRUE) == 1 &&
             FileLock_Unlock(target_.c_str(), TRUE);
   });
   ASSERT_GT(live, 0);
   std::string its = TempName(target_, live);
   ASSERT_TRUE(Exists(its));

   EXPECT_EQ(FileLock_Lock(target_.c_str(), TRUE), 1);
   EXPECT_TRUE(FileLock_Unlock(target_.c_str(), TRUE));
   EXPECT_TRUE(Exists(its));

   // Once resumed, the process finishes its lock and unlock with the temporary it had made, which
   // must then be gone too.
   EXPECT_EQ(StopAtWrite_Resume(live), RAN_TO_END);
   EXPECT_EQ(Names(tmp_.path()), std::set<std::string>{"disk.hvdk"});
}
