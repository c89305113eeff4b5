/* hostUtil_test.cpp --
 *    The host utility commands: files, access and disks through real host
 *    services on temporary folders, and with chosen answers of the canned
 *    server (listing orders, exact free space, host drives, failures).
 */
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cui/CmdProgressMgr.h"
#include "cui/vm.h"
#include "cuiModelTestUtil.h"
#include "diskLib.h"

namespace {

// Seen holds answers in order of arrival. Inputs holds what one served command was given, node
// path to value, where the paths end in a slash.
typedef std::vector<std::string> Seen;
typedef std::map<std::string, std::string> Inputs;

std::string
Flag(bool b)
{
   return b ? "1" : "0";
}

/* Every answer one operation gave, as text. */
struct Answers {
   // The slots below append here through a captured this, so an Answers object must outlive its
   // operation and must not be copied or moved while one is pending.
   Seen seen;

   cui::AbortSlot Abort() {
      // The flag after "abort" is 1 for a cancelled command and 0 for a failure, so a cancelled
      // operation reads "abort 1 Operation cancelled".
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back("abort " + Flag(cancelled) + " " + e.what());
      };
   }
   sigc::slot<void> Done() {
      return [this] { seen.push_back("done"); };
   }
   template <class T>
   sigc::slot<void, T> One() {
      // T is named by the caller and needs a matching Text overload below. Only bool and string
      // have one, and a char pointer would silently pick the bool version.
      return [this](T v) { seen.push_back("done " + Text(v)); };
   }
   static std::string Text(bool b) { return Flag(b); }
   static std::string Text(const std::string &s) { return s; }
};

std::string
Describe(const cui::Host::PartitionInfo &p)
{
   // The name is quoted so that an empty one stays visible in the expected texts.
   return "'" + p.name + "' " + Flag(p.accessible) + " " + std::to_string(p.start) + " " +
          std::to_string(p.size) + " " + p.type;
}

std::string
Describe(const cui::Host::DiskInfo &d)
{
   // Enumerators are printed as their numbers, so the expected texts in this file depend on their
   // values: controller 0 is IDE, 1 is SCSI and 2 another type.
   std::string text = "kind " + std::to_string(d.kind) + " ctlr " +
                      std::to_string(d.ctlrType) + " legacy " + Flag(d.legacy) + " cap " +
                      std::to_string(d.capacity) + " tools " + std::to_string(d.toolsVersion);
   // The kind decides which derived type the record is cast to. The casts are unchecked, so a kind
   // that does not match the object would read the wrong members.
   if (d.kind == cui::Host::DISK_FILE) {
      const cui::Host::FileDiskInfo &f = static_cast<const cui::Host::FileDiskInfo &>(d);
      return text + " | flat " + Flag(f.flat) + " mono " + Flag(f.mono) + " free " +
             std::to_string(f.freeSpace) + " used " + std::to_string(f.spaceUsed);
   }
   const cui::Host::DeviceDiskInfo &v = static_cast<const cui::Host::DeviceDiskInfo &>(d);
   text += " | access " + std::to_string(v.accessType) + " dev " + v.hostDevice;
   for (const cui::Host::PartitionInfo &p : v.partitions) {
      text += " [" + Describe(p) + "]";
   }
   return text;
}

cui::Host::DiskInfoSlot
DiskInfoTo(Answers &a)
{
   // The record is turned into text inside the callback, so no reference to it is kept afterwards.
   // The Answers object is captured by reference and has to outlive the request.
   return [&a](const cui::Host::DiskInfo &d) { a.seen.push_back("done " + Describe(d)); };
}


class HostFilesTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      // The test files go in a subfolder of the temporary home, so that listings do not show what
      // else lies there.
      dir_ = home_.path() + "/files";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
   }
   /* Turns the loop until the operation answered, then a little more to
    * see that nothing else arrives. */
   Seen Wait(Answers &a) {
      // EXPECT is used because an ASSERT cannot return from a function that has a result. On a
      // timeout the list comes back empty, and the caller's comparison fails as well.
      EXPECT_TRUE(LoopUntil([&] { return !a.seen.empty(); }));
      VmhsTestDrainLoop();
      return a.seen;
   }
   std::string dir_;
};

TEST_F(HostFilesTest, FileCommandsOnTemporaryFolders)
{
   ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0755));
   // The text is twelve characters long, the size that the stat row for b.txt expects further
   // down.
   WriteFile(dir_ + "/a.txt", "twelve bytes");
   const std::string empty = home_.path() + "/empty";
   ASSERT_EQ(0, mkdir(empty.c_str(), 0755));

   Answers writable;
   // The path does not exist yet. The answer splits it into the part that exists and the rest
   // still to be created, here dir_ and "new".
   host_->GetWritablePath(dir_ + "/new", writable.Abort(),
                          [&](bool w, std::string existing, std::string remaining) {
      writable.seen.push_back("done " + Flag(w) + " " + existing + " " + remaining);
   });
   EXPECT_EQ(Seen{"done 1 " + dir_ + " new"}, Wait(writable));

   // The folder sub is expected before a.txt, although the names alone would sort the other way.
   for (const auto &c : {std::make_pair(dir_, Seen{"sub", "a.txt"}),
                         std::make_pair(empty, Seen{})}) {
      Answers listed;
      host_->ListDirectory(c.first, "*", [&](std::list<std::string> names) {
         // The leading "done" marks the answer itself, so that Wait sees something even when the
         // folder is empty.
         listed.seen.push_back("done");
         listed.seen.insert(listed.seen.end(), names.begin(), names.end());
      }, [&](const vmdb::Error &e) { listed.seen.push_back(std::string("error ") + e.what()); });
      Seen want{"done"};
      want.insert(want.end(), c.second.begin(), c.second.end());
      EXPECT_EQ(want, Wait(listed)) << c.first;
   }

   Answers made;
   // Neither x nor x/y exists before the call, so success means that the missing parents are
   // created too.
   host_->MakeDirectory(dir_ + "/x/y/z", made.Done(), made.Abort());
   EXPECT_EQ(Seen{"done"}, Wait(made));
   struct stat st;
   EXPECT_EQ(0, stat((dir_ + "/x/y/z").c_str(), &st));
   EXPECT_TRUE(S_ISDIR(st.st_mode));

   Answers moved;
   // The rows below look for b.txt, so this move has to be complete before they run.
   host_->MoveFile(dir_ + "/a.txt", dir_ + "/b.txt", moved.Done(), moved.Abort());
   EXPECT_EQ(Seen{"done"}, Wait(moved));
   EXPECT_NE(0, access((dir_ + "/a.txt").c_str(), F_OK));

   ASSERT_EQ(0, stat((dir_ + "/b.txt").c_str(), &st));
   const std::string mtime = std::to_string(st.st_mtime);
   // The seven digits stand for fifo, directory, block, character, regular, link and socket. A
   // regular file therefore sets the fifth and a directory the second.
   const std::pair<std::string, std::string> stats[] = {
      {dir_ + "/b.txt", "done 12 " + mtime + " " + mtime + " " + mtime + " 0000100"},
      {dir_ + "/sub", "done dir 0100000"},
      {dir_ + "/missing", "abort"},
   };
   for (const auto &c : stats) {
      Answers stat;
      host_->StatFile(c.first, [&](cui::Host::FileStat s) {
         std::string kinds = Flag(s.isFifo) + Flag(s.isDir) + Flag(s.isBlk) + Flag(s.isChr) +
                             Flag(s.isReg) + Flag(s.isLnk) + Flag(s.isSock);
         // The size and times of a directory depend on the file system, so they are left out of
         // the text and only the kind is compared.
         stat.seen.push_back(s.isDir ? "done dir " + kinds
                                     : "done " + std::to_string(s.size) + " " +
                                          std::to_string(s.atime) + " " +
                                          std::to_string(s.mtime) + " " +
                                          std::to_string(s.ctime) + " " + kinds);
      }, stat.Abort());
      Seen got = Wait(stat);
      if (c.second == "abort") {
         ASSERT_EQ(1u, got.size());
         // "abort 0 " is eight characters long. The message after it comes from the services, so
         // the test only asks that there is one, not how it is worded.
         EXPECT_EQ("abort 0 ", got[0].substr(0, 8)) << got[0];
         EXPECT_LT(8u, got[0].size());
      } else {
         EXPECT_EQ(Seen{c.second}, got) << c.first;
      }
   }

   Answers parsed;
   // The split is at the last dot: b.c.d gives the base b.c and the suffix .d, dot included. The
   // folder comes without a trailing slash.
   host_->ParseFileName("/a/b.c.d", [&](std::string d, std::string b, std::string s) {
      parsed.seen.push_back("done " + d + "|" + b + "|" + s);
   }, parsed.Abort());
   EXPECT_EQ(Seen{"done /a|b.c|.d"}, Wait(parsed));

   Answers space;
   // Starting at -1 makes the final check fail both when no number was delivered and when 0 was.
   int64 bytes = -1;
   host_->GetFreeSpace(dir_, space.Abort(), [&](int64 free, bool) {
      bytes = free;
      space.seen.push_back("done");
   });
   EXPECT_EQ(Seen{"done"}, Wait(space));
   EXPECT_LT(0, bytes);
}

TEST_F(HostFilesTest, PrivateAccessOfAManagedVm)
{
   ASSERT_NE("", ManageVm(cfg_));
   Answers got;
   host_->GetVmAccess(cfg_, got.Abort(), got.One<bool>());
   EXPECT_EQ(Seen{"done 0"}, Wait(got));

   Answers set;
   host_->SetVmAccess(cfg_, true, set.Abort(), set.Done());
   // Host services refuse this change, and the refusal has to reach the abort handler as a
   // failure, not a cancellation. An accepted change is covered with the canned server below.
   EXPECT_EQ(Seen{"abort 0 Invalid argument"}, Wait(set));
}

TEST_F(HostFilesTest, AvailableNamesAndExistingFiles)
{
   // With vm and vm2 taken, a search from 2 has to step over a used number, while a search from 1
   // finds vm1 free.
   for (const char *name : {"vm", "vm2"}) {
      ASSERT_EQ(0, mkdir((dir_ + "/" + name).c_str(), 0755));
   }
   const std::string giveUp =
      "abort 0 Unable to find available directory; giving up after trying 2147483647 times.";
   struct Case {
      const char *base;
      const char *format;
      int first;
      std::string want;
   };
   // The base name itself is tried first: free is returned without a number. Since vm is taken,
   // the format is filled in from first upward, giving vm3 from 2, because vm2 exists. A first
   // number that is negative or already the largest int gives up, even though vm2147483647 is not
   // taken.
   const Case cases[] = {
      {"free", "free%d", 2, "done free"},
      {"vm", "vm%d", 2, "done vm3"},
      {"vm", "vm%d", 1, "done vm1"},
      {"vm", "vm-%03d", 2, "done vm-002"},
      {"vm", "vm%d", 2147483647, giveUp},
      {"vm", "vm%d", -1, giveUp},
      {"vm", "vm%d", INT_MIN, giveUp},
      /* Each candidate is the same taken name. */
      {"vm", "vm", 0, giveUp},
      {"vm", "vm2", 0, giveUp},
   };
   for (const Case &c : cases) {
      Answers a;
      host_->FindAvailableName(dir_, c.base, c.format, a.One<std::string>(), a.Abort(), c.first);
      EXPECT_EQ(Seen{c.want}, Wait(a)) << c.base << " " << c.format << " " << c.first;
   }

   Answers missing;
   // This call has no error handler. A folder that cannot be listed reads as one without virtual
   // machine files: true and an empty text.
   host_->CheckExistingFiles(dir_ + "/none", [&](bool none, std::string text) {
      missing.seen.push_back(Flag(none) + " '" + text + "'");
   });
   EXPECT_EQ(Seen{"1 ''"}, Wait(missing));
   /* A listing failure of FindAvailableName reaches its handler. */
   Answers lost;
   host_->FindAvailableName(dir_ + "/none", "vm", "vm%d", lost.One<std::string>(), lost.Abort(), 1);
   Seen got = Wait(lost);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ("abort 0 ", got[0].substr(0, 8)) << got[0];
}

TEST_F(HostFilesTest, DisksAreCreatedAndDescribed)
{
   ASSERT_TRUE(DiskLib_Init());
   // The guard pairs the exit call with the successful init above, also when an ASSERT leaves the
   // test early.
   Guard exit(sigc::ptr_fun(&DiskLib_Exit));
   /* Records the free-space queries; host services answer them. */
   CannedCmdServer queries(db_, hostPath_, "file", "ls");
   cui::CmdProgressMgr tracker(dlgs_);
   // Counts the creation dialogs opened so far by searching the recorded dialogs, so the checks
   // after each disk see a running total.
   auto progress = [&] {
      return std::count(dlgs_->made.begin(), dlgs_->made.end(), "Progress|Creating Disk...");
   };
   const int64 mb = 1 << 20;

   Answers grown;
   // A growing disk is created without asking for free space and without a progress dialog,
   // although a tracker is passed and its size is 4 MB.
   host_->CreateFileDisk(dir_ + "/grow.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_BUSLOGIC,
                         4 * mb, false, true, 8, grown.Done(), grown.Abort(), &tracker);
   EXPECT_EQ(Seen{"done"}, Wait(grown));
   EXPECT_TRUE(queries.served.empty());
   EXPECT_EQ(0, progress());

   Answers flat;
   // A preallocated disk first asks for the free space of the folder it goes into, with one
   // listing query, and then shows one progress dialog.
   host_->CreateFileDisk(dir_ + "/flat.hvdk", cui::Host::ADAPTER_SCSI, cui::Host::SCSI_LSILOGIC,
                         mb, true, true, 8, flat.Done(), flat.Abort(), &tracker);
   EXPECT_EQ(Seen{"done"}, Wait(flat));
   ASSERT_EQ(1u, queries.served.size());
   EXPECT_EQ(dir_, queries.served[0]["dir/"]);
   EXPECT_EQ(1, progress());

   // The capacities are 4 times 1048576 and 1048576 bytes. The free and used space that follow
   // vary by machine, so only the start of the text is compared.
   for (const auto &c : {std::make_pair("/grow.hvdk", "ctlr 0 legacy 0 cap 4194304"),
                         std::make_pair("/flat.hvdk", "ctlr 1 legacy 0 cap 1048576")}) {
      Answers info;
      host_->GetDiskInfo(dir_ + c.first, info.Abort(), DiskInfoTo(info));
      Seen got = Wait(info);
      ASSERT_EQ(1u, got.size()) << c.first;
      // 12 is the length of "done kind 0 ", to which the length of the row's own text is added.
      EXPECT_EQ(std::string("done kind 0 ") + c.second,
                got[0].substr(0, 12 + strlen(c.second)))
         << got[0];
      // The second letter of the path tells the disks apart: f for flat.hvdk expects flat 1, g for
      // grow.hvdk expects flat 0.
      EXPECT_NE(std::string::npos,
                got[0].find(std::string(" flat ") + (c.first[1] == 'f' ? "1" : "0")))
         << got[0];
   }

   Answers missing;
   host_->GetDiskInfo(dir_ + "/none.hvdk", missing.Abort(), DiskInfoTo(missing));
   Seen got = Wait(missing);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ("abort 0 ", got[0].substr(0, 8)) << got[0];
}


TEST_F(HostFilesTest, ADiskBesideAVmIsFoundThroughIt)
{
   ASSERT_TRUE(DiskLib_Init());
   Guard exit(sigc::ptr_fun(&DiskLib_Exit));
   // An empty path means that the machine could not be registered, and the VM object below needs a
   // valid one.
   std::string vmPath = ManageVm(cfg_,
                                 "config.version = \"8\"\n"
                                 "virtualHW.version = \"4\"\n"
                                 "displayName = \"Box\"\n"
                                 "guestOS = \"other\"\n");
   ASSERT_FALSE(vmPath.empty());
   cui::VM vm(models_->root, vmPath, dlgs_, host_);
   Answers made;
   host_->CreateFileDisk(vmDir_ + "/beside.hvdk", cui::Host::ADAPTER_IDE,
                         cui::Host::SCSI_BUSLOGIC, 1 << 20, false, true, 8, made.Done(),
                         made.Abort(), NULL);
   ASSERT_EQ(Seen{"done"}, Wait(made));

   /* The relative name means something only beside the machine. */
   Answers alone, beside;
   // Both requests are sent before either is waited for, each with its own Answers. The first Wait
   // may already deliver the second answer, which stays in its own list until it is looked at.
   host_->GetDiskInfo("beside.hvdk", NULL, alone.Abort(), DiskInfoTo(alone));
   host_->GetDiskInfo("beside.hvdk", &vm, beside.Abort(), DiskInfoTo(beside));
   Seen got = Wait(alone);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ("abort 0 ", got[0].substr(0, 8)) << got[0];
   got = Wait(beside);
   ASSERT_EQ(1u, got.size());
   // 39 is the length of the expected start, up to the capacity. What follows it depends on the
   // file and the disk it lies on.
   EXPECT_EQ("done kind 0 ctlr 0 legacy 0 cap 1048576", got[0].substr(0, 39)) << got[0];
}


class HostUtilCannedTest : public CuiCannedTest {
protected:
   Seen Wait(Answers &a) {
      EXPECT_TRUE(LoopUntil([&] { return !a.seen.empty(); }));
      VmhsTestDrainLoop();
      return a.seen;
   }
   /* The elements of a command array below the host. */
   std::vector<std::string> Elements(const std::string &array) {
      std::vector<std::string> elements;
      // Iterating the array's path shows the command elements still in the database, so a command
      // that was begun and then abandoned can be noticed.
      for (vmdb::ChildIterator it = models_->root[Abs(array)].Iterate(); it.IsValid();
           it.Next()) {
         elements.push_back(it.GetPath());
      }
      return elements;
   }
};

TEST_F(HostUtilCannedTest, ExistingFilesInListingOrder)
{
   CannedCmdServer &server = Serve("file", "ls");
   struct Case {
      std::vector<const char *> names;
      std::string want;
   };
   // The first matching file in listing order decides which type the message names. The ending has
   // to be exact and follow a name: .hvxf, a.hvx.bak, a bare .hvx and hvdk without a dot do not
   // count.
   const Case cases[] = {
      {{"a.hvdk", "b.hvx"}, "0 'Existing .hvdk files were found'"},
      {{"b.hvx", "a.hvdk"}, "0 'Existing .hvx files were found'"},
      {{"x.hvxf", "notes.txt"}, "1 ''"},
      {{".hvx", "hvdk", "a.hvx.bak", ".", ".."}, "1 ''"},
      {{}, "1 ''"},
   };
   for (const Case &c : cases) {
      CuiValues items;
      for (size_t i = 0; i < c.names.size(); i++) {
         // The element number fixes the listing order, which the first two rows depend on.
         items.push_back({"item/#" + std::to_string(i) + "/path", c.names[i]});
      }
      server.AnswerDone(items);
      Answers a;
      host_->CheckExistingFiles("/vms", [&](bool none, std::string text) {
         a.seen.push_back(Flag(none) + " '" + text + "'");
      });
      EXPECT_EQ(Seen{c.want}, Wait(a)) << c.want;
   }
   /* The empty filter lists every name. */
   EXPECT_EQ((Inputs{{"dir/", "/vms"}}), server.served.back());
}

TEST_F(HostUtilCannedTest, AccessChangeAndFailures)
{
   CannedCmdServer &access = Serve("access", "setVmAccess");
   access.AnswerDone();
   Answers set;
   host_->SetVmAccess("/vms/a/a.hvx", true, set.Abort(), set.Done());
   EXPECT_EQ(Seen{"done"}, Wait(set));
   // The new access is sent as text: true becomes "1" under access/private.
   EXPECT_EQ((Inputs{{"cfgPath/", "/vms/a/a.hvx"}, {"access/private/", "1"}}), access.served[0]);

   access.AnswerCancel();
   Answers cancelled;
   host_->SetVmAccess("/vms/a/a.hvx", false, cancelled.Abort(), cancelled.Done());
   EXPECT_EQ(Seen{"abort 1 Operation cancelled"}, Wait(cancelled));

   /* A host gone before the answer: its reader is dropped, the caller's
    * error handler is not. */
   CannedCmdServer writable(db_, hostPath_, "file", "getWritablePath");
   CannedCmdServer stat(db_, hostPath_, "file", "stat");
   // The two servers answer differently on purpose: one success, whose reader must not run, and
   // one failure, whose handler must.
   writable.AnswerDone({{"writable", "1"}, {"existingPath", "/"}, {"remainingPath", "a"}});
   stat.AnswerError(-44, "no such file");
   Answers late;
   host_->GetWritablePath("/a", late.Abort(), [&](bool, std::string, std::string) {
      late.seen.push_back("done");
   });
   host_->StatFile("/a", [&](cui::Host::FileStat) { late.seen.push_back("done"); },
                   late.Abort());
   // The host is dropped before the loop turns, so both commands are already sent but their
   // answers arrive with no host left.
   ResetHost("");
   // Waiting until both commands were served shows that the missing "done" was dropped and is not
   // merely still under way.
   ASSERT_TRUE(LoopUntil([&] { return writable.served.size() == 1 && stat.served.size() == 1; }));
   ASSERT_TRUE(LoopUntil([&] { return !late.seen.empty(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(Seen{"abort 0 no such file"}, late.seen);
}

TEST_F(HostUtilCannedTest, PreallocatedDiskNeedsTheRoom)
{
   CannedCmdServer &space = Serve("file", "ls");
   CannedCmdServer disk(db_, hostPath_, "disk", "createDisk");
   disk.AnswerDone();
   // The free space is above what 32 bits hold, so the two sizes below also check that the
   // comparison is made in 64 bits.
   space.AnswerDone({{"bytesFree", "5000000000"}, {"supportsLargeFiles", "1"}});

   Answers fits;
   // Exactly as many bytes as are free is still enough. The next request asks for one more and is
   // refused before a create command is sent, with both numbers in the message.
   host_->CreateFileDisk("/vms/a/d.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_BUSLOGIC,
                         5000000000LL, true, false, 8, fits.Done(), fits.Abort(), NULL);
   EXPECT_EQ(Seen{"done"}, Wait(fits));
   ASSERT_EQ(1u, disk.served.size());
   EXPECT_EQ((Inputs{{"dir/", "/vms/a"}}), space.served[0]);

   Answers over;
   host_->CreateFileDisk("/vms/a/d.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_BUSLOGIC,
                         5000000001LL, true, false, 8, over.Done(), over.Abort(), NULL);
   EXPECT_EQ(Seen{"abort 0 Not enough free disk space. 5000000001 bytes are needed, but only "
                  "5000000000 bytes are available"},
             Wait(over));

   // A failed space query stops the creation too, even for a disk of one byte, and its own error
   // text is passed on.
   space.AnswerError(-55, "cannot open the folder");
   Answers lost;
   host_->CreateFileDisk("/vms/a/d.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_BUSLOGIC,
                         1, true, false, 8, lost.Done(), lost.Abort(), NULL);
   EXPECT_EQ(Seen{"abort 0 cannot open the folder"}, Wait(lost));

   /* Neither unsubmitted command left an element behind (nor an open
    * transaction: the bed checks at the end that no context is left). */
   EXPECT_EQ(1u, disk.served.size());
   // The one element left belongs to the first disk, whose command was submitted.
   EXPECT_EQ(1u, Elements("util/disk/cmd/##/").size());
}

TEST_F(HostUtilCannedTest, DiskCreationInputs)
{
   CannedCmdServer &disk = Serve("disk", "createDisk");
   disk.AnswerDone();
   // These are the inputs that both file disk rows share; the controller inputs are added per row.
   // The progress input appears here but not among the device disk's.
   const Inputs fileDisk = {{"file/", "/vms/d.hvdk"}, {"hwVersion/", "7"}, {"hostif/", "file"},
                            {"hostif/file/size/", "1048576"}, {"hostif/file/flat/", "0"},
                            {"hostif/file/mono/", "1"}, {"progress/", "1"}};
   const Inputs deviceDisk = {{"file/", "/vms/d.hvdk"}, {"hwVersion/", "7"},
                              {"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/sdb"}};
   auto with = [](Inputs in, const Inputs &more) {
      // Inserting into a map keeps the value already there, so the additions must use keys that
      // the base does not have.
      in.insert(more.begin(), more.end());
      return in;
   };
   // The first element sets each member, name included, to show that the name is not sent. The
   // second leaves accessible alone and has to arrive as 0.
   std::list<cui::Host::PartitionInfo> two(2);
   two.front().name = "not sent";
   two.front().accessible = true;
   two.front().start = 63;
   two.front().size = 4096;
   two.front().type = "83";
   two.back().start = 8192;
   two.back().size = 512;
   two.back().type = "7";

   struct Case {
      std::function<void(Answers &)> create;
      Inputs want;
   };
   const Case cases[] = {
      {[&](Answers &a) {
          // An adapter type is passed here as well, but for an IDE disk it must not appear among
          // the inputs.
          host_->CreateFileDisk("/vms/d.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_LSILOGIC,
                                1048576, false, true, 7, a.Done(), a.Abort(), NULL);
       },
       with(fileDisk, {{"ctlrType/", "ide"}})},
      {[&](Answers &a) {
          host_->CreateFileDisk("/vms/d.hvdk", cui::Host::ADAPTER_SCSI, cui::Host::SCSI_LSILOGIC,
                                1048576, false, true, 7, a.Done(), a.Abort(), NULL);
       },
       with(fileDisk, {{"ctlrType/", "scsi"}, {"scsiAdapterType/", "lsilogic"}})},
      {[&](Answers &a) {
          // The partition list is passed although the whole disk is used. The expected inputs hold
          // no partition element, so the list is ignored for this access type.
          host_->CreateDeviceDisk("/vms/d.hvdk", cui::Host::ADAPTER_SCSI,
                                  cui::Host::SCSI_BUSLOGIC, "/dev/sdb",
                                  cui::Host::ACCESS_WHOLE_DISK, 7, two, a.Done(), a.Abort(),
                                  NULL);
       },
       with(deviceDisk, {{"hostif/device/accessType/", "wholeDisk"},
                         {"ctlrType/", "scsi"}, {"scsiAdapterType/", "buslogic"}})},
      {[&](Answers &a) {
          // With an empty list the access type is still sent as partition, just without elements
          // below it.
          host_->CreateDeviceDisk("/vms/d.hvdk", cui::Host::ADAPTER_IDE,
                                  cui::Host::SCSI_BUSLOGIC, "/dev/sdb",
                                  cui::Host::ACCESS_PARTITIONS, 7, {}, a.Done(), a.Abort(),
                                  NULL);
       },
       with(deviceDisk, {{"hostif/device/accessType/", "partition"}, {"ctlrType/", "ide"}})},
   };
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      Answers a;
      cases[i].create(a);
      EXPECT_EQ(Seen{"done"}, Wait(a)) << i;
      // One command per row, so that served[i] below is the command of this row and not a
      // leftover.
      ASSERT_EQ(i + 1, disk.served.size());
      EXPECT_EQ(cases[i].want, disk.served[i]) << i;
   }

   /* Listed partitions: one element each, in list order, without names. */
   Answers a;
   host_->CreateDeviceDisk("/vms/d.hvdk", cui::Host::ADAPTER_IDE, cui::Host::SCSI_BUSLOGIC,
                           "/dev/sdb", cui::Host::ACCESS_PARTITIONS, 7, two, a.Done(),
                           a.Abort(), NULL);
   EXPECT_EQ(Seen{"done"}, Wait(a));
   const std::string prefix = "hostif/device/accessType/partition/";
   std::map<std::string, std::string> elements;   /* element: its values */
   for (const auto &in : disk.served.back()) {
      if (in.first.compare(0, prefix.size(), prefix) == 0) {
         // After the prefix the path starts with the element's name. For an input ending in
         // X/start/ the element is X, and "/start/=63 " is added to its text.
         std::string rest = in.first.substr(prefix.size());
         std::string element = rest.substr(0, rest.find('/'));
         elements[element] += rest.substr(element.size()) + "=" + in.second + " ";
      }
   }
   std::vector<std::string> values;
   // Element names are left out of the comparison. Within one element the map sorts the nodes by
   // path, hence accessible, size, start, type in the expected texts.
   for (const auto &e : elements) {
      values.push_back(e.second);
   }
   EXPECT_EQ((std::vector<std::string>{
                "/accessible/=1 /size/=4096 /start/=63 /type/=83 ",
                "/accessible/=0 /size/=512 /start/=8192 /type/=7 "}),
             values);
}

TEST_F(HostUtilCannedTest, PartitionsRawSupportAndCancel)
{
   CannedCmdServer &parts = Serve("disk", "getDiskPartitions");
   // The element numbers have a gap on purpose: names count from 1 in list order, so #5 and #9
   // become Partition 1 and Partition 2. The second has no accessible node and reads as not
   // accessible.
   parts.AnswerDone({{"partition/#5/accessible", "1"}, {"partition/#5/start", "63"},
                     {"partition/#5/size", "5000000000"}, {"partition/#5/type", "83"},
                     {"partition/#9/start", "9765688"}, {"partition/#9/size", "512"},
                     {"partition/#9/type", "82"}});
   Answers listed;
   host_->GetDiskPartitions("/dev/sdb", [&](std::list<cui::Host::PartitionInfo> list) {
      listed.seen.push_back("done");
      for (const cui::Host::PartitionInfo &p : list) {
         listed.seen.push_back(Describe(p));
      }
   }, listed.Abort());
   EXPECT_EQ((Seen{"done", "'Partition 1' 1 63 5000000000 83", "'Partition 2' 0 9765688 512 82"}),
             Wait(listed));
   EXPECT_EQ((Inputs{{"hostdev/", "/dev/sdb"}}), parts.served[0]);

   CannedCmdServer &raw = Serve("cdrom", "getRawSupport");
   // Both answers are tried, since a slot that ignored the value would pass with one of them.
   for (const char *v : {"1", "0"}) {
      raw.AnswerDone({{"rawSupport", v}});
      Answers a;
      host_->GetRawSupport("/dev/hdc", a.One<bool>(), a.Abort());
      EXPECT_EQ(Seen{std::string("done ") + v}, Wait(a));
   }
   EXPECT_EQ((Inputs{{"device/", "/dev/hdc"}}), raw.served[0]);

   CannedCmdServer &mkdir = Serve("file", "mkdir");
   mkdir.AnswerCancel();
   Answers cancelled;
   // A cancelled command reaches the abort handler with the flag set, and the done slot stays
   // silent.
   host_->MakeDirectory("/vms/new", cancelled.Done(), cancelled.Abort());
   EXPECT_EQ(Seen{"abort 1 Operation cancelled"}, Wait(cancelled));
}

TEST_F(HostUtilCannedTest, DiskDescriptions)
{
   CannedCmdServer &server = Serve("disk", "getDiskInfo");
   const CuiValues file = {{"hostif", "file"}, {"hostif/file/flat", "1"},
                           {"hostif/file/mono", "0"}, {"hostif/file/freeSpace", "7000000000"},
                           {"hostif/file/spaceUsed", "1048576"}, {"capacity", "6000000000"},
                           {"toolsVersion", "7"}};
   auto with = [](CuiValues v, const CuiValues &more) {
      // Additions go to the end and are written after the base values. The toolsVersion row relies
      // on this: its 99999999999 has to replace the 7 from file.
      v.insert(v.end(), more.begin(), more.end());
      return v;
   };
   const std::string fileTail = " cap 6000000000 tools 7 | flat 1 mono 0 free 7000000000 used 1048576";
   const CuiValues device = {{"hostif", "device"}, {"hostif/device/hostdev", "/dev/sdb"},
                             {"hwVersion", "7"}, {"ctlrType", "ide"}};
   // The controller text maps to 0, 1 or 2 for ide, scsi and other. The IDE rows read legacy 1
   // with version 3, with no version, or with the legacy node set, while the device rows with
   // version 7 read 0. Device rows record no capacity, so it reads 0. Their partitions stay
   // unnamed, unlike those from GetDiskPartitions, and an unset type leaves the blank before the
   // closing bracket.
   const std::pair<CuiValues, std::string> cases[] = {
      {with(file, {{"ctlrType", "scsi"}, {"hwVersion", "4"}}),
       "done kind 0 ctlr 1 legacy 0" + fileTail},
      {with(file, {{"ctlrType", "other"}, {"hwVersion", "4"}}),
       "done kind 0 ctlr 2 legacy 0" + fileTail},
      {with(file, {{"ctlrType", "ide"}, {"hwVersion", "3"}}),
       "done kind 0 ctlr 0 legacy 1" + fileTail},
      /* No recorded version reads -1. */
      {with(file, {{"ctlrType", "ide"}}), "done kind 0 ctlr 0 legacy 1" + fileTail},
      {with(file, {{"ctlrType", "ide"}, {"hwVersion", "7"}, {"legacy", "1"}}),
       "done kind 0 ctlr 0 legacy 1" + fileTail},
      {with(device, {{"hostif/device/accessType", "wholeDisk"}}),
       "done kind 1 ctlr 0 legacy 0 cap 0 tools 0 | access 0 dev /dev/sdb"},
      {with(device, {{"hostif/device/accessType", "partition"},
                     {"hostif/device/accessType/partition/#0/accessible", "1"},
                     {"hostif/device/accessType/partition/#0/start", "63"},
                     {"hostif/device/accessType/partition/#0/size", "4096"},
                     {"hostif/device/accessType/partition/#0/type", "83"},
                     {"hostif/device/accessType/partition/#1/size", "512"}}),
       "done kind 1 ctlr 0 legacy 0 cap 0 tools 0 | access 1 dev /dev/sdb ['' 1 63 4096 83] "
       "['' 0 0 512 ]"},
      /* What the record cannot hold reaches the handler. */
      {{{"hostif", "other"}}, "abort 0 Unknown disk interface 'other'"},
      {{{"capacity", "1"}}, "abort 0 Unknown disk interface ''"},
      {with(file, {{"toolsVersion", "99999999999"}}),
       "abort 0 Value::operator int(): unable to convert value '99999999999' to int"},
   };
   for (const auto &c : cases) {
      server.AnswerDone(c.first);
      Answers a;
      host_->GetDiskInfo("/vms/d.hvdk", a.Abort(), DiskInfoTo(a));
      EXPECT_EQ(Seen{c.second}, Wait(a));
   }
   EXPECT_EQ((Inputs{{"file/", "/vms/d.hvdk"}}), server.served[0]);

   /* A command that cannot be built (its manager's database knows no
    * host tree) is reported, not thrown. */
   VmdbDb *bare = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&bare));
   {
      // The block limits the lifetime of this manager and its context, so that both have let go of
      // the bare database before it is released below.
      vmdbLayout::rpc::Mgr elsewhere(new vmdb::Context(bare));
      cui::SetRpcMgr(&elsewhere);
      Answers bad;
      host_->GetDiskInfo("/vms/d.hvdk", bad.Abort(), DiskInfoTo(bad));
      // The usual manager is put back before the assertion, which may leave the test early and
      // would otherwise keep a pointer to a destroyed one.
      cui::SetRpcMgr(models_->rpc.get());
      // There is no Wait: the abort handler has already run by the time GetDiskInfo returns, so
      // callers must be ready for it inside the call.
      ASSERT_EQ(1u, bad.seen.size());
      EXPECT_EQ("abort 0 ", bad.seen[0].substr(0, 8)) << bad.seen[0];
   }
   EXPECT_EQ(0u, Vmdb_ReleaseDb(bare));
}

TEST_F(HostUtilCannedTest, CodesOutsideTheirTablesStop)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   // The line number is a pattern, so the check survives edits to the host code.
   const char *stop = "NOT_REACHED apps/lib/cui/host:[0-9]+";
   auto done = [] {};
   auto abort = [](bool, const cui::Error &) {};
   // Each statement runs in a child process, so the expected stop does not end the test and the
   // next code can be tried. Here 2 is no controller type for a new disk, although a disk
   // description may report it.
   EXPECT_DEATH(host_->CreateFileDisk("/d.hvdk", 2, 0, 1048576, false, false, 8, done, abort,
                                      NULL),
                stop);
   // The controller type is valid this time, and SCSI is needed for the adapter type 2 to be
   // looked up.
   EXPECT_DEATH(host_->CreateFileDisk("/d.hvdk", cui::Host::ADAPTER_SCSI, 2, 1048576, false,
                                      false, 8, done, abort, NULL),
                stop);
   // The access type 2 lies past the whole disk and partition values, 0 and 1.
   EXPECT_DEATH(host_->CreateDeviceDisk("/d.hvdk", cui::Host::ADAPTER_IDE, 0, "/dev/sdb", 2, 8,
                                        {}, done, abort, NULL),
                stop);
}

} // namespace
