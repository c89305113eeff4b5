/* fileLock_test.cpp --
 *    Lock files between real processes: each locker is a forked child
 *    that takes and releases locks on command, so the order of steps
 *    between processes is exact. Dead holders are children already
 *    reaped; live ones are children still waiting.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileLock.h"
#include "lockTestProcesses.h"
#include "fileLockInt.h"
#include "log.h"
#include "vthread.h"
#include "test/twTempDir.h"

namespace {

class TempDir {
public:
   TempDir() {
      std::string bufText = twtest::TempRoot() + "/tw-lock-XXXXXX";
      // mkdtemp writes the final name into the string's own storage, so buf must not outlive
      // bufText.
      char *buf = &bufText[0];
      if (mkdtemp(buf) == NULL) {
         abort();
      }
      path_ = buf;
   }
   ~TempDir() {
      // Write permission is restored first, since rm cannot empty a directory that its owner may
      // not write to.
      std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" +
                        path_ + "'";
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

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

void
WriteFile(const std::string &path, const std::string &data)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << data;
}

bool
Exists(const std::string &path)
{
   struct stat st;
   // lstat does not follow links, so a lock name that is a dangling link still counts as present.
   return lstat(path.c_str(), &st) == 0;
}

// One line of a lock file: the pid right-aligned in ten columns, then a space and the host name if
// there is one. Pid 4242 gives six spaces and "4242".
std::string
Entry(pid_t pid, const std::string &host = "")
{
   char buf[64];
   snprintf(buf, sizeof buf, "%10d", (int)pid);
   return std::string(buf) + (host.empty() ? "" : " " + host) + "\n";
}

// FakeFsType reads this through a hook that has no argument for it. A forked locker works on the
// copy it got at the fork, so the value must be set before the Locker is constructed.
uint32 fakeFsType;

int
FakeFsType(const char *, uint32 *type)
{
   *type = fakeFsType;
   return 0;
}

using locktest::DeadPid;
using locktest::LiveProcess;

/* Starts the log on path and names the main thread. */
void
StartLog(const std::string &path)
{
   VThread_Init(VTHREAD_UI_ID, "tarnwick");
   Log_InitEx(path.c_str(), NULL, "pevrel", "Halvex Pevrel", "1.0.3", TRUE,
              FALSE, 3, 1000000, 1000, TRUE, 0);
}

/*
 * A child process that locks and unlocks one path on command and answers
 * with the result. With a log path its messages go there; setup runs in
 * the child first.
 */
class Locker {
public:
   // Hooks set by the parent are inherited by the fork. Each later Locker's child also inherits
   // the command pipe of the earlier ones, so an earlier child sees the end of its input only
   // after the later ones are gone. Quit them in reverse order of construction, as the destructors
   // do.
   explicit Locker(const std::string &path, const std::string &log = "",
                   const std::function<void()> &setup = nullptr) {
      if (pipe(cmd_) != 0 || pipe(ans_) != 0) {
         abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
         // The child drops the parent's ends. If it kept its own copy of the command pipe's write
         // end, its read would never report the end of input.
         close(cmd_[1]);
         close(ans_[0]);
         if (!log.empty()) {
            StartLog(log);
         }
         if (setup) {
            setup();
         }
         char c;
         // Upper-case letters lock and lower-case ones unlock, with S for shared and X for
         // exclusive. Any other letter, such as the one Die sends, ends the child, and so does the
         // end of input.
         while (read(cmd_[0], &c, 1) == 1) {
            int rc;
            switch (c) {
            case 'S': rc = FileLock_Lock(path.c_str(), TRUE); break;
            case 'X': rc = FileLock_Lock(path.c_str(), FALSE); break;
            case 's': rc = FileLock_Unlock(path.c_str(), TRUE); break;
            case 'x': rc = FileLock_Unlock(path.c_str(), FALSE); break;
            default: _exit(0);
            }
            if (write(ans_[1], &rc, sizeof rc) != sizeof rc) {
               _exit(2);
            }
         }
         _exit(0);
      }
      close(cmd_[0]);
      // With the parent's copy closed, a read from a child that has ended returns 0 at once
      // instead of blocking.
      close(ans_[1]);
   }
   ~Locker() { Quit(); }
   /* Ends the child without reaping it: it stays a zombie, holding
    * whatever it had locked, until Quit. */
   void Die() {
      char c = 'q';
      siginfo_t si;
      // WNOWAIT waits for the exit but leaves the child to be reaped later. When Die returns, the
      // process is certain to be a zombie, so the next step does not race with its exit.
      if (write(cmd_[1], &c, 1) != 1 ||
          waitid(P_PID, pid_, &si, WEXITED | WNOWAIT) != 0) {
         ADD_FAILURE() << "locker " << pid_ << " did not end";
      }
   }
   int Lock(bool shared) { return Ask(shared ? 'S' : 'X'); }
   int Unlock(bool shared) { return Ask(shared ? 's' : 'x'); }
   pid_t pid() const { return pid_; }
   /* Ends the child; returns its wait status. */
   int Quit() {
      // A negative pid_ marks the child as reaped, so a second call, such as the destructor's,
      // just returns the stored status. The pid can still be had as -pid().
      if (pid_ > 0) {
         close(cmd_[1]);
         close(ans_[0]);
         waitpid(pid_, &status_, 0);
         pid_ = -pid_;
      }
      return status_;
   }
private:
   int Ask(char c) {
      // A value that no lock call returns, so a child that gave no answer fails the caller's
      // comparison as well.
      int rc = -99;
      if (write(cmd_[1], &c, 1) != 1 || read(ans_[0], &rc, sizeof rc) != sizeof rc) {
         ADD_FAILURE() << "locker " << pid_ << " is gone";
      }
      return rc;
   }
   int cmd_[2];
   int ans_[2];
   pid_t pid_;
   int status_ = -1;
};

// The name labels the failures and also names the directory for the race's markers. The type
// selects how lock files are made.
struct RaceMode { const char *name; uint32 fsType; };

// Fixture with one target file in a fresh directory. Hooks are process-wide, so they are cleared
// before and after each test, and a test that needs some must set them before it forks its
// lockers.
class FileLock : public ::testing::Test {
protected:
   void RaceModes(const std::vector<RaceMode> &modes);

   void SetUp() override {
      target_ = tmp_ / "disk.hvdk";
      WriteFile(target_, "data");
      FileLockSetHooks(NULL);
   }
   void TearDown() override { FileLockSetHooks(NULL); }
   // This only builds the path of a lock file next to the target; it takes no lock.
   std::string Lock(const char *suffix) const { return target_ + suffix; }
   /* Link-based creation whatever the test directory's file system. */
   static void UseLinks() {
      FileLockHooks hooks = {};
      hooks.fsType = [](const char *, uint32 *type) { *type = 0xEF53; return 0; };
      FileLockSetHooks(&hooks);
   }

   TempDir tmp_;
   std::string target_;
};

TEST_F(FileLock, SharedLocksListReadersInOrder)
{
   Locker a(target_), b(target_);

   ASSERT_EQ(a.Lock(true), 1);
   ASSERT_EQ(b.Lock(true), 1);
   // Readers are appended, so the list has the order in which they locked.
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(a.pid()) + Entry(b.pid()));
   EXPECT_FALSE(Exists(Lock(".WRITELOCK")));
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
   EXPECT_FALSE(Exists(Lock(".TMP")));

   EXPECT_EQ(a.Unlock(true), 1);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(b.pid()));
   EXPECT_EQ(b.Unlock(true), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));

   /* Two shared locks of one process: each unlock drops one entry. */
   ASSERT_EQ(a.Lock(true), 1);
   // The list has no count per process: the same line simply stands in it twice.
   ASSERT_EQ(a.Lock(true), 1);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(a.pid()) + Entry(a.pid()));
   EXPECT_EQ(a.Unlock(true), 1);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(a.pid()));
   EXPECT_EQ(a.Unlock(true), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));
}

TEST_F(FileLock, ExclusiveAgainstReadersAndWriters)
{
   Locker reader(target_), writer(target_);

   ASSERT_EQ(reader.Lock(true), 1);
   // The results used throughout are 1 for a lock that was taken, 0 for one that another holder
   // refuses, and -1 for a failure.
   EXPECT_EQ(writer.Lock(false), 0);
   EXPECT_FALSE(Exists(Lock(".WRITELOCK")));
   EXPECT_EQ(reader.Unlock(true), 1);

   ASSERT_EQ(writer.Lock(false), 1);
   EXPECT_EQ(ReadFile(Lock(".WRITELOCK")), Entry(writer.pid()));
   EXPECT_EQ(reader.Lock(true), 0);
   EXPECT_EQ(reader.Lock(false), 0);
   /* Not re-entrant: the writer itself is refused a second time. */
   EXPECT_EQ(writer.Lock(false), 0);
   /* Its own readers are covered by its writer lock. */
   EXPECT_EQ(writer.Lock(true), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));

   // The shared lock taken under the writer lock left no entry, so this one unlock clears
   // everything.
   EXPECT_EQ(writer.Unlock(false), 1);
   EXPECT_FALSE(Exists(Lock(".WRITELOCK")));
   EXPECT_EQ(reader.Lock(false), 1);
   EXPECT_EQ(reader.Unlock(false), 1);
   EXPECT_EQ(reader.Unlock(false), 0);   /* nothing left to unlink */
}

TEST_F(FileLock, LocksOfDeadOrBrokenHoldersAreRemoved)
{
   // Must come before the locker is forked. With link-based creation an empty lock file counts as
   // broken at once; with direct creation a fresh one may still be in the middle of being written.
   UseLinks();
   std::string log = tmp_ / "x.log";
   pid_t dead = DeadPid();
   Locker me(target_, log);

   /* A dead writer, then an unreadable writer entry. */
   const std::string writers[] = { Entry(dead), "nodigits\n", "" };
   // Each round plants a writer file that no living process owns. The lock must replace it with
   // the locker's own entry, and each removal writes one message, which the count of 3 below
   // relies on.
   for (const std::string &content : writers) {
      WriteFile(Lock(".WRITELOCK"), content);
      EXPECT_EQ(me.Lock(false), 1) << content;
      EXPECT_EQ(ReadFile(Lock(".WRITELOCK")), Entry(me.pid()));
      EXPECT_EQ(me.Unlock(false), 1);
   }

   /* Readers that are all gone do not stop a writer. */
   WriteFile(Lock(".READLOCK"), Entry(dead) + "junk\n" + Entry(DeadPid()));
   EXPECT_EQ(me.Lock(false), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));
   EXPECT_EQ(me.Unlock(false), 1);

   /* A guard left by a dead process does not block. */
   WriteFile(Lock(".MULTILOCK"), Entry(dead));
   // This shared lock stays held until the unlock in the next block.
   EXPECT_EQ(me.Lock(true), 1);
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));

   /* An unlock drops dead readers along with its own entry. */
   {
      Locker other(target_);
      ASSERT_EQ(other.Lock(true), 1);
      std::string list = ReadFile(Lock(".READLOCK"));
      // The list now reads dead, me, other. The unlock by me must drop the first two lines and
      // leave only the last.
      WriteFile(Lock(".READLOCK"), Entry(dead) + list);
      EXPECT_EQ(me.Unlock(true), 1);
      EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(other.pid()));
      EXPECT_EQ(other.Unlock(true), 1);
   }
   // Once the child has ended it can add nothing more to the log read below.
   me.Quit();

   std::string text = ReadFile(log);
   std::string found = "FILEIO: Found a previous instance of lock file '" +
                       Lock(".WRITELOCK") + "'. It will be removed "
                       "automatically.\n";
   size_t n = 0;
   for (size_t p = text.find(found); p != std::string::npos;
        p = text.find(found, p + 1)) {
      n++;
   }
   EXPECT_EQ(n, 3u) << text;
   EXPECT_NE(text.find("FILEIO: Badly formatted lock file " +
                       Lock(".WRITELOCK") + ".\n"), std::string::npos);
   EXPECT_NE(text.find("FILEIO: Failed to read line from lock file " +
                       Lock(".WRITELOCK")), std::string::npos);
   EXPECT_NE(text.find("FILEIO: Found a previous instance of lock file '" +
                       Lock(".MULTILOCK") + "'"), std::string::npos);
   EXPECT_NE(text.find("FILEIO: Lock file " + Lock(".READLOCK") +
                       " lists process " + std::to_string(dead) +
                       " as a reader. Since this process no longer exists, "
                       "it will be removed from the list.\n"),
             std::string::npos) << text;
}

/*
 * A holder that has exited but is not yet reaped still answers
 * kill(pid, 0); its locks must be broken all the same, or every later
 * locker waits for a process that can never unlock.
 */
TEST_F(FileLock, LocksOfExitedUnreapedHoldersAreBroken)
{
   FileLockHooks hooks = {};
   // Waits between attempts are skipped, so a locker that wrongly kept retrying would not slow the
   // test down.
   hooks.sleepUs = [](uint32) {};
   FileLockSetHooks(&hooks);

   Locker reader(target_), writer(target_), next(target_), other(target_);
   // The steps form a chain: the reader dies and the writer takes over, the writer dies and next
   // takes over, then next dies while other still shares the lock.
   ASSERT_EQ(reader.Lock(true), 1);
   reader.Die();
   EXPECT_EQ(writer.Lock(false), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));

   writer.Die();
   EXPECT_EQ(next.Lock(true), 1);
   EXPECT_FALSE(Exists(Lock(".WRITELOCK")));
   ASSERT_EQ(other.Lock(true), 1);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(next.pid()) + Entry(other.pid()));

   /* The unlock of the last live reader drops the exited one too. */
   next.Die();
   // The list held next and other. One entry is the caller's and the other belongs to an exited
   // process, so nothing remains and the file itself must go.
   EXPECT_EQ(other.Unlock(true), 1);
   EXPECT_FALSE(Exists(Lock(".READLOCK")));

   /* A guard left by an exited process does not block. */
   Locker guard(target_);
   // The locker never took this guard; the file is written for it so that the entry carries the
   // pid of a process that exits a moment later.
   WriteFile(Lock(".MULTILOCK"), Entry(guard.pid()));
   guard.Die();
   EXPECT_EQ(other.Lock(false), 1);
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
   EXPECT_EQ(other.Unlock(false), 1);
}

// Filled by the hook in the forked child. The parent's copy stays empty, so the child sends its
// findings through a pipe.
std::vector<uint32> sleeps;

void
RecordSleep(uint32 usec)
{
   sleeps.push_back(usec);
}

TEST_F(FileLock, LiveGuardIsRetriedTwentyTimes)
{
   std::string log = tmp_ / "x.log";
   LiveProcess holder;
   WriteFile(Lock(".MULTILOCK"), Entry(holder.pid()));

   int out[2];
   ASSERT_EQ(pipe(out), 0);
   pid_t pid = fork();
   if (pid == 0) {
      close(out[0]);
      StartLog(log);
      FileLockHooks hooks = {};
      hooks.sleepUs = RecordSleep;
      FileLockSetHooks(&hooks);
      // Values in a braced list are evaluated from left to right, so the lock attempt is over
      // before the number of sleeps is read.
      int results[3] = { FileLock_Lock(target_.c_str(), TRUE),
                         (int)sleeps.size(), 0 };
      for (uint32 s : sleeps) {
         // Stays 0 as long as each recorded wait was 100000 us. Twenty such waits would take two
         // seconds, which the recording hook avoids.
         results[2] |= s != 100000;
      }
      if (write(out[1], results, sizeof results) != sizeof results) {
         _exit(2);
      }
      _exit(0);
   }
   close(out[1]);
   // The last value starts as 1, so an answer that never arrived cannot pass as a good one.
   int results[3] = { 0, 0, 1 };
   ASSERT_EQ(read(out[0], results, sizeof results), (ssize_t)sizeof results);
   close(out[0]);
   waitpid(pid, NULL, 0);

   EXPECT_EQ(results[0], -1);
   EXPECT_EQ(results[1], 20);
   EXPECT_EQ(results[2], 0) << "every wait is 100000 us";
   // Giving up must leave the guard as it was, since its holder is alive.
   EXPECT_EQ(ReadFile(Lock(".MULTILOCK")), Entry(holder.pid()));
   EXPECT_FALSE(Exists(Lock(".READLOCK")));
   EXPECT_NE(ReadFile(log).find("FILEIO: Cannot obtain temporary lock on " +
                                target_ + ".MULTILOCK\n"), std::string::npos);
}

Bool AlwaysRemote(const char *) { return TRUE; }
const char *HostA() { return "hostA.example"; }
const char *NoHost() { return NULL; }

TEST_F(FileLock, RemoteEntriesCarryTheHostName)
{
   FileLockHooks hooks = {};
   hooks.isRemote = AlwaysRemote;
   hooks.hostName = HostA;
   FileLockSetHooks(&hooks);

   {
      Locker a(target_), b(target_);
      ASSERT_EQ(a.Lock(true), 1);
      ASSERT_EQ(b.Lock(true), 1);
      EXPECT_EQ(ReadFile(Lock(".READLOCK")),
                Entry(a.pid(), "hostA.example") + Entry(b.pid(), "hostA.example"));
      EXPECT_EQ(a.Unlock(true), 1);
      EXPECT_EQ(b.Unlock(true), 1);

      /* Another host's writer cannot be probed, so it holds. */
      WriteFile(Lock(".WRITELOCK"), Entry(DeadPid(), "hostB.example"));
      EXPECT_EQ(a.Lock(false), 0);
      EXPECT_EQ(a.Lock(true), 0);
      unlink(Lock(".WRITELOCK").c_str());
      ASSERT_EQ(a.Lock(false), 1);
      EXPECT_EQ(ReadFile(Lock(".WRITELOCK")), Entry(a.pid(), "hostA.example"));
      EXPECT_EQ(a.Unlock(false), 1);
   }

   hooks.hostName = NoHost;
   // Lockers keep the hooks they had when they were forked, so the missing host name applies to
   // the locker made after this.
   FileLockSetHooks(&hooks);
   std::string log = tmp_ / "x.log";
   Locker c(target_, log);
   EXPECT_EQ(c.Lock(true), -1);
   c.Quit();
   EXPECT_NE(ReadFile(log).find("FILEIO: This computer does not have a valid "
                                "host name so it cannot lock remote file " +
                                target_ + ".\n"), std::string::npos);
   // The refusal must not leave the guard behind, or it would stand in the way of the next locker.
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
}

TEST_F(FileLock, LockerPidFromTheSettings)
{
   // The setting is made inside the child and does not reach the test process. The entry then
   // carries 4242 instead of the child's real pid.
   Locker a(target_, "", [] { FileLock_Init(FALSE, 4242, FALSE); });
   ASSERT_EQ(a.Lock(false), 1);
   EXPECT_EQ(ReadFile(Lock(".WRITELOCK")), "      4242\n");
   EXPECT_EQ(a.Unlock(false), 1);
}

TEST_F(FileLock, FlockModeHoldsTheLockUntilTheUnlock)
{
   // The first argument switches from lock files to flock. Both lockers must use it, because no
   // lock file is made that a process in the other mode could see.
   auto useFlock = [] { FileLock_Init(TRUE, 0, FALSE); };
   Locker a(target_, "", useFlock), b(target_, "", useFlock);

   EXPECT_EQ(a.Lock(false), 1);
   EXPECT_EQ(b.Lock(false), 0);
   EXPECT_EQ(b.Lock(true), 0);
   EXPECT_EQ(a.Unlock(false), 1);
   EXPECT_EQ(b.Lock(true), 1);
   EXPECT_EQ(a.Lock(true), 1);
   // Both processes hold a shared lock at this point, so b's share is enough to refuse a the
   // exclusive one.
   EXPECT_EQ(a.Lock(false), 0);
   EXPECT_EQ(b.Unlock(true), 1);
   EXPECT_EQ(a.Unlock(true), 1);
   EXPECT_EQ(b.Lock(false), 1);
   for (const char *s : { ".WRITELOCK", ".READLOCK", ".MULTILOCK" }) {
      EXPECT_FALSE(Exists(Lock(s))) << s;
   }
}

TEST_F(FileLock, AFailedWriteOfTheEntryLeavesNoLockFile)
{
   const struct { const char *name; uint32 fsType; } modes[] = {
      { "linked", 0xEF53 }, { "created", 0x4D44 },
   };
   // Both ways of creating a lock file have their own cleanup to prove: one writes a temporary and
   // links it, the other writes the lock file directly.
   for (const auto &m : modes) {
      SCOPED_TRACE(m.name);
      fakeFsType = m.fsType;
      FileLockHooks hooks = {};
      hooks.fsType = FakeFsType;
      FileLockSetHooks(&hooks);
      /* No file may grow: the entry cannot be written. */
      Locker a(target_, "", [] {
         // Without this the signal would kill the child at its first write, and no cleanup could
         // run. Both settings are made in the child, so the test can still write its own files.
         signal(SIGXFSZ, SIG_IGN);
         struct rlimit none = { 0, 0 };
         setrlimit(RLIMIT_FSIZE, &none);
      });
      EXPECT_EQ(a.Lock(false), -1);
      a.Quit();
      DIR *d = opendir(tmp_.path().c_str());
      ASSERT_NE(d, nullptr);
      for (struct dirent *de; (de = readdir(d)) != NULL;) {
         // The dot at the end of the pattern lets the target itself pass, while any lock or
         // temporary file made from its name fails.
         EXPECT_EQ(strstr(de->d_name, "disk.hvdk."), nullptr) << de->d_name;
      }
      closedir(d);
   }
}

TEST_F(FileLock, UnlockOfAnUntakenSharedLockChangesNothing)
{
   std::string log = tmp_ / "x.log";
   Locker a(target_), b(target_, log);

   ASSERT_EQ(a.Lock(true), 1);
   std::string before = ReadFile(Lock(".READLOCK"));
   EXPECT_EQ(b.Unlock(true), 0);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), before);
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
   b.Quit();
   EXPECT_NE(ReadFile(log).find("FILEIO: Trying to unlock file " + target_ +
                                ", but this process (PID " +
                                std::to_string(-b.pid()) +
                                ") is not a registered reader in lock file " +
                                target_ + ".READLOCK.\n"), std::string::npos);
}

TEST_F(FileLock, UnwritableDirectoryGivesImplicitSharedLocks)
{
   std::string dir = tmp_ / "ro";
   std::string file = dir + "/f";
   std::string log = tmp_ / "x.log";
   // Root owns the directory, and mode 0755 lets others search it but not create files in it, so
   // the locker can make neither a guard nor a lock file.
   ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
   WriteFile(file, "x");
   // mkdtemp makes its directory with mode 0700, which would stop the unprivileged locker before
   // it even reached the file.
   chmod(tmp_.path().c_str(), 0755);
   chmod(log.c_str(), 0666);

   /* Root writes anywhere: the locker gives up its effective uid. */
   Locker a(file, log, [] {
      if (setresuid((uid_t)-1, 65534, 0) != 0) {
         _exit(4);
      }
   });
   // A shared lock is granted without any file here, while an exclusive one fails, as there is
   // nothing that could keep others out.
   EXPECT_EQ(a.Lock(true), 1);
   EXPECT_EQ(a.Lock(false), -1);
   EXPECT_EQ(a.Unlock(true), 1);
   int st = a.Quit();
   // A status of 4 would mean that the uid could not be dropped, and the results above would then
   // say nothing about an unwritable directory.
   ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

   std::vector<std::string> names;
   for (const char *s : { ".MULTILOCK", ".READLOCK", ".WRITELOCK" }) {
      EXPECT_FALSE(Exists(file + s)) << s;
   }
   std::string text = ReadFile(log);
   EXPECT_NE(text.find("FILEIO: Implicit lock succeeded for file " + file +
                       " on readonly file system " + dir + ".\n"),
             std::string::npos) << text;
   EXPECT_NE(text.find("FILEIO: Implicit unlock succeeded for file " + file +
                       " on readonly file system " + dir + ".\n"),
             std::string::npos) << text;
}

TEST_F(FileLock, PlantedLinksAreNeverFollowed)
{
   std::string victim = tmp_ / "victim";
   WriteFile(victim, "keep");
   UseLinks();
   Locker a(target_);

   /* The temporary names are replaced, not written through. */
   std::string linkTmp = target_ + ".t" + [&] {
      char buf[16];
      snprintf(buf, sizeof buf, "%05d", (int)a.pid());
      return std::string(buf);
   }();
   ASSERT_EQ(symlink(victim.c_str(), linkTmp.c_str()), 0);
   ASSERT_EQ(symlink(victim.c_str(), Lock(".TMP").c_str()), 0);
   ASSERT_EQ(a.Lock(true), 1);
   EXPECT_EQ(ReadFile(Lock(".READLOCK")), Entry(a.pid()));
   EXPECT_EQ(a.Unlock(true), 1);
   // A write through either link would have changed this file.
   EXPECT_EQ(ReadFile(victim), "keep");
   EXPECT_FALSE(Exists(linkTmp));

   /* A lock file that is a link is not read through. */
   std::string stale = Entry(DeadPid());
   // The linked file looks like the entry of a dead writer. If the link were followed, the lock
   // would be taken for stale and broken, giving 1 instead of -1.
   WriteFile(victim, stale);
   ASSERT_EQ(symlink(victim.c_str(), Lock(".WRITELOCK").c_str()), 0);
   EXPECT_EQ(a.Lock(false), -1);
   EXPECT_EQ(ReadFile(victim), stale);
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
}

TEST(FileLockTable, LinkUseByFileSystem)
{
   const struct { uint32 type; bool links; bool known; } cases[] = {
      { 0xEF53, true, true },     { 0x01021994, true, true },
      { 0x6969, true, true },     { 0x58465342, true, true },
      { 0x012FF7B4, true, true }, { 0x012FF7B7, true, true },
      { 0x4D44, false, true },    { 0x517B, false, true },
      { 0x2FABF15E, false, true }, { 0x9123683E, false, false },
      { 0x794C7630, false, false },
   };
   for (const auto &c : cases) {
      // Starts as the opposite of the expected answer, so a call that does not set it fails the
      // row.
      Bool known = !c.known;
      EXPECT_EQ(FileLockUsesLinks(c.type, &known) != 0, c.links) << std::hex << c.type;
      EXPECT_EQ(known != 0, c.known) << std::hex << c.type;
   }
}

TEST_F(FileLock, UnknownFileSystemWarnsAndCreatesDirectly)
{
   std::string log = tmp_ / "x.log";
   // This value is in the table above as unknown and without links.
   fakeFsType = 0x9123683E;
   FileLockHooks hooks = {};
   hooks.fsType = FakeFsType;
   FileLockSetHooks(&hooks);

   Locker a(target_, log);
   ASSERT_EQ(a.Lock(false), 1);
   EXPECT_EQ(ReadFile(Lock(".WRITELOCK")), Entry(a.pid()));
   struct stat st;
   ASSERT_EQ(stat(Lock(".WRITELOCK").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0644u);   /* not the 0444 of a linked temp */
   EXPECT_EQ(a.Unlock(false), 1);
   a.Quit();
   EXPECT_NE(ReadFile(log).find("FILEIO: Unknown filesystem 0x9123683e for "
                                "directory " + tmp_.path() +
                                ". Using non-linking locking.\n"),
             std::string::npos);
}

TEST_F(FileLock, FreshEmptyGuardOfExclusiveCreateIsBeingWritten)
{
   fakeFsType = 0x4D44;
   FileLockHooks hooks = {};
   hooks.fsType = FakeFsType;
   hooks.sleepUs = [](uint32) {};
   FileLockSetHooks(&hooks);
   Locker a(target_);

   // With direct creation a lock file exists for a moment before its entry is written. An empty
   // guard that is new must therefore be respected, so the attempt gives up and leaves it in
   // place.
   WriteFile(Lock(".MULTILOCK"), "");
   EXPECT_EQ(a.Lock(false), -1);
   EXPECT_TRUE(Exists(Lock(".MULTILOCK")));

   // Setting the file's times back by 60 seconds makes the same empty guard old enough to count as
   // abandoned, without the test having to wait.
   struct timeval old[2] = { { time(NULL) - 60, 0 }, { time(NULL) - 60, 0 } };
   ASSERT_EQ(utimes(Lock(".MULTILOCK").c_str(), old), 0);
   EXPECT_EQ(a.Lock(false), 1);
   EXPECT_FALSE(Exists(Lock(".MULTILOCK")));
   EXPECT_EQ(a.Unlock(false), 1);
}

/*
 * Many processes race for the lock of one file, every third round as a
 * writer, otherwise as a reader. Inside the lock a writer creates the
 * marker "W" exclusively and then looks for reader markers; a reader
 * creates its own "R<pid>" and then looks for "W". Two holders that must
 * exclude each other cannot both miss the other's marker.
 */
bool
ReaderMarkersExist(const std::string &dir)
{
   // The markers carry the index of the process, not its pid. The list must cover all the indexes
   // below kProcs, or a reader beside a writer could be missed.
   for (const auto &name : { "R0", "R1", "R2", "R3", "R4", "R5" }) {
      if (Exists(dir + "/" + name)) {
         return true;
      }
   }
   return false;
}

void
RaceForTheLock(const std::string &target, const std::string &dir)
{
   const int kProcs = 6;
   const int kRounds = 30;
   /* Time one step may take before a locker counts as starved: it only
    * bounds a hang, so a loaded machine never reaches it. */
   const double kStepSeconds = 60;
   // The monotonic clock is not moved by changes to the system time, which could otherwise look
   // like starvation.
   auto now = [] {
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      return t.tv_sec + t.tv_nsec / 1e9;
   };
   std::vector<pid_t> pids;

   for (int i = 0; i < kProcs; i++) {
      pid_t pid = fork();
      if (pid == 0) {
         std::string writer = dir + "/W";
         std::string reader = dir + "/R" + std::to_string(i);
         int got = 0;
         double stepStart = now();
         while (got < kRounds) {
            // Adding the index shifts the writer rounds: process 0 writes in rounds 0, 3, 6 and
            // process 1 in rounds 2, 5, 8, so readers and writers mix throughout the race.
            Bool shared = (got + i) % 3 != 0;
            // Both a refusal and a failure to get the guard are tried again here; only the time
            // limit ends the attempts.
            if (FileLock_Lock(target.c_str(), shared) != 1) {
               if (now() - stepStart > kStepSeconds) {
                  _exit(13);   /* never let through */
               }
               usleep(200);
               continue;
            }
            const std::string &mine = shared ? reader : writer;
            int fd = open(mine.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd < 0) {
               _exit(10);   /* a second writer */
            }
            close(fd);
            // The look must come after the marker was made. If both sides looked first, each could
            // find nothing and create its marker afterwards.
            if (shared ? Exists(writer) : ReaderMarkersExist(dir)) {
               _exit(11);   /* a reader beside a writer */
            }
            // Gives the others a chance to run while the lock is held, which makes a break of
            // exclusion more likely to be seen.
            sched_yield();
            // The marker goes before the unlock. Left for later, it would be found by the next
            // rightful holder and reported as a violation.
            unlink(mine.c_str());
            /*
             * A shared unlock may lose the race for the guard; it then
             * changed nothing and is simply asked again. A writer's
             * unlock needs no guard and must not fail.
             */
            double unlockStart = now();
            while (!FileLock_Unlock(target.c_str(), shared)) {
               if (!shared || now() - unlockStart > kStepSeconds) {
                  _exit(12);
               }
               usleep(200);
            }
            got++;
            stepStart = now();
         }
         _exit(0);
      }
      pids.push_back(pid);
   }
   for (pid_t pid : pids) {
      int st;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      // A child ends with 10 for a second writer, 11 for a reader beside a writer, 12 for a failed
      // unlock and 13 for starvation; the raw status printed in hex shows the code above its low
      // byte.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << std::hex << st;
   }
}

void
FileLock::RaceModes(const std::vector<RaceMode> &modes)
{
   for (const auto &m : modes) {
      SCOPED_TRACE(m.name);
      fakeFsType = m.fsType;
      FileLockHooks hooks = {};
      hooks.fsType = FakeFsType;
      // Short real waits keep the contention high. Skipping them altogether would use up the
      // attempts for the guard before its holder could run.
      hooks.sleepUs = [](uint32) { usleep(500); };
      FileLockSetHooks(&hooks);
      std::string dir = tmp_ / m.name;
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      RaceForTheLock(target_, dir);
      // After the last unlock no lock file of any kind may remain, which also gives the next mode
      // a clean start.
      for (const char *s : { ".MULTILOCK", ".READLOCK", ".WRITELOCK", ".TMP" }) {
         EXPECT_FALSE(Exists(Lock(s))) << s;
      }
   }
}

/* Both ways of making lock files race. */
TEST_F(FileLock, RacingCreatedLockersNeverBreakExclusion)
{
   // The table test lists this type as one without links, so the lock files are created directly.
   RaceModes({ { "created", 0x4D44 } });
}

TEST_F(FileLock, RacingLinkedLockersNeverBreakExclusion)
{
   // The table test lists this type as one with links, so a finished temporary is linked into
   // place.
   RaceModes({ { "linked", 0x01021994 } });
}

TEST_F(FileLock, StaleRedoLocksOfDeadProcessesAreCleaned)
{
   LiveProcess live;
   pid_t dead = DeadPid();
   // A redo file and its lock go together, and only if the locker is a dead process of this host
   // and the name ends in exactly six characters after the underscore. The last two rows have five
   // and seven.
   const struct { const char *name; std::string entry; bool gone; } cases[] = {
      { "a.TMPREDO_abcdef", Entry(dead), true },
      { "b.TMPREDO_abcdef", Entry(live.pid()), false },
      { "c.TMPREDO_abcdef", Entry(dead, "otherhost"), false },
      { "d.TMPREDO_abcde", Entry(dead), false },
      { "e.TMPREDO_abcdefg", Entry(dead), false },
   };
   for (const auto &c : cases) {
      WriteFile(tmp_ / c.name, "redo");
      WriteFile(tmp_ / (std::string(c.name) + ".WRITELOCK"), c.entry);
   }
   FileLock_CleanStaleRedoLocks(tmp_.path().c_str());
   for (const auto &c : cases) {
      EXPECT_EQ(Exists(tmp_ / c.name), !c.gone) << c.name;
      // The lock must share the fate of its file: removing just one would leave either a lock
      // without a file or a live locker's file unprotected.
      EXPECT_EQ(Exists(tmp_ / (std::string(c.name) + ".WRITELOCK")), !c.gone)
         << c.name;
   }
}

}  // namespace
