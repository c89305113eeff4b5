/* dictionaryStopped_test.cpp --
 *    What a save killed at each of its file changes leaves, and the next
 *    save in another process: it removes the killed writer's new file and
 *    nothing else (a live writer's, look-alikes, links), and succeeds.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "childProcess.h"
#include "stopAtWrite.h"

#include "dictionary.h"
#include "msg.h"

namespace {

// Leaves out "." and "..", so a test can compare the result with the exact set of files it
// expects. A directory that can't be opened gives an empty set.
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

std::string
Text(const char *value)
{
   return std::string("config.version = \"8\"\ndisplayName = \"") + value +
          "\"\n";
}

// Builds the dictionary from Text(value) and returns what Dictionary_Write reports. The tests call
// it directly and also hand it to the StopAtWrite functions.
bool
Save(const std::string &path, const char *value)
{
   Msg_SetWaitForEnter(FALSE);
   Dictionary *d = Dictionary_Create();
   std::string text = Text(value);
   Dictionary_LoadFromString(d, text.c_str(), 18, FALSE);
   bool ok = Dictionary_Write(d, path.c_str());
   Dictionary_Free(d);
   return ok;
}

/* The new files of saves of path that a stop left. */
std::set<std::string>
NewFiles(const std::string &dir)
{
   std::set<std::string> found;
   for (const std::string &n : Names(dir)) {
      // rfind with position 0 matches only at the start of the name: "vm.cfg.new-Held01" counts,
      // "other.cfg.new-Abc123" and "vm.cfg.backup" do not.
      if (n.rfind("vm.cfg.new-", 0) == 0) {
         found.insert(n);
      }
   }
   return found;
}

/* A process holding a lock on path until the object goes. */
class LockHolder {
public:
   // Returns only after the child has reported through the ready pipe, so locked() is settled from
   // then on. The quit pipe carries no data; closing its write end tells the child to leave.
   explicit LockHolder(const std::string &path) {
      int ready[2];
      if (pipe(ready) != 0 || pipe(quit_) != 0) {
         abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
         close(ready[0]);
         // Without this the child would hold a write end of its own pipe, never see end of file,
         // and the destructor's waitpid would hang.
         close(quit_[1]);
         int fd = open(path.c_str(), O_RDWR);
         char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
         if (write(ready[1], &c, 1) != 1) {
            _exit(1);
         }
         // End of file returns 0 and ends the loop; only a failed read, such as an interrupted
         // one, is tried again. The lock lasts until then because fd stays open.
         while (read(quit_[0], &c, 1) < 0) {
         }
         _exit(0);
      }
      // With the parent's copy closed, a child that dies before writing gives end of file here,
      // and locked_ becomes false instead of the read blocking.
      close(ready[1]);
      close(quit_[0]);
      char c = 'n';
      locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
      close(ready[0]);
   }
   ~LockHolder() {
      // Must come before waitpid, as the child exits only once this end is closed.
      close(quit_[1]);
      waitpid(pid_, NULL, 0);
   }
   bool locked() const { return locked_; }
private:
   int quit_[2];
   pid_t pid_;
   bool locked_ = false;
};

} // namespace


TEST(DictionaryStopped, TheNextSaveRemovesWhatAKilledOneLeft)
{
   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   WriteFile(path, Text("old"));
   long count = StopAtWrite_Count([&] { return Save(path, "stopped"); });
   ASSERT_GT(count, 0);

   for (long n = 1; n <= count; n++) {
      SCOPED_TRACE("stopped before file change " + std::to_string(n));
      // The counting run and the previous round's "next" save have changed the file, so each round
      // starts again from the old text.
      WriteFile(path, Text("old"));
      ASSERT_EQ(StopAtWrite_Run(n, [&] { return Save(path, "stopped"); }),
                STOPPED_AT_WRITE);
      std::string left = ReadFile(path);
      // Either whole text is allowed, depending on whether the stop came before or after the file
      // was replaced; a mix or a cut-off text is not.
      EXPECT_TRUE(left == Text("old") || left == Text("stopped"));

      EXPECT_TRUE(Save(path, "next")) << Msg_GetMessages();
      EXPECT_EQ(ReadFile(path), Text("next"));
      EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"vm.cfg"});
   }
}


TEST(DictionaryStopped, OnlyAKilledWritersOwnFileGoes)
{
   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   std::string victim = tmp / "victim";
   WriteFile(path, Text("old"));
   WriteFile(victim, "keep");

   /* A killed writer's file, with files that look like one. */
   ASSERT_EQ(StopAtWrite_Run(1, [&] { return Save(path, "stopped"); }),
             STOPPED_AT_WRITE);
   std::set<std::string> killed = NewFiles(tmp.path());
   ASSERT_EQ(killed.size(), 1u);
   // Order matters: entry 0 becomes a symlink and entry 1 a directory, while those from index 2 on
   // are plain files holding their kind as text, which is compared again at the end.
   struct { const char *name; const char *kind; } kept[] = {
      {"vm.cfg.new-Link01", "link to a file of this user"},
      {"vm.cfg.new-Dir001", "directory"},
      {"vm.cfg.backup", "the user's copy, mkstemp-like name"},
      {"vm.cfg.new-Abc", "shorter name"},
      {"other.cfg.new-Abc123", "another file's"},
   };
   ASSERT_EQ(symlink(victim.c_str(), (tmp / kept[0].name).c_str()), 0);
   ASSERT_EQ(mkdir((tmp / kept[1].name).c_str(), 0700), 0);
   for (size_t i = 2; i < sizeof kept / sizeof kept[0]; i++) {
      WriteFile(tmp / kept[i].name, kept[i].kind);
   }

   EXPECT_TRUE(Save(path, "next")) << Msg_GetMessages();
   // The killed writer's name is not in this set, so the comparison shows both that its file went
   // and that the look-alikes stayed.
   std::set<std::string> want = {"vm.cfg", "victim"};
   for (const auto &k : kept) {
      want.insert(k.name);
   }
   EXPECT_EQ(Names(tmp.path()), want);
   EXPECT_EQ(ReadFile(victim), "keep");
   for (size_t i = 2; i < sizeof kept / sizeof kept[0]; i++) {
      EXPECT_EQ(ReadFile(tmp / kept[i].name), kept[i].kind);
   }
}


TEST(DictionaryStopped, ALiveWritersFileStaysAndItsSaveSucceeds)
{
   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   WriteFile(path, Text("old"));

   /* Paused right after its new file was made, before writing it. */
   pid_t live = StopAtWrite_Pause(1, [&] { return Save(path, "live"); });
   ASSERT_GT(live, 0);
   // Taken before the held file is made, so the single name found is the paused writer's.
   std::set<std::string> its = NewFiles(tmp.path());
   ASSERT_EQ(its.size(), 1u);

   /* Another holder of a lock, as a writer of another version may be. */
   std::string held = tmp / "vm.cfg.new-Held01";
   WriteFile(held, "held");
   LockHolder holder(held);
   ASSERT_TRUE(holder.locked());

   EXPECT_TRUE(Save(path, "other")) << Msg_GetMessages();
   EXPECT_EQ(ReadFile(path), Text("other"));
   std::set<std::string> now = NewFiles(tmp.path());
   EXPECT_EQ(now.count(*its.begin()), 1u);
   EXPECT_EQ(now.count("vm.cfg.new-Held01"), 1u);

   // The paused save finishes last, so its text replaces "other" and its own new file is gone. The
   // held file remains, as holder keeps its lock until the test ends.
   EXPECT_EQ(StopAtWrite_Resume(live), RAN_TO_END);
   EXPECT_EQ(ReadFile(path), Text("live"));
   EXPECT_EQ(NewFiles(tmp.path()), std::set<std::string>{"vm.cfg.new-Held01"});
}
