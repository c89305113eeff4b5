/* vmMgr_test.cpp --
 *    The VM inventory over host services in the test process: one object
 *    per machine whatever the spelling, use counts with the unmount and
 *    the object's own end, objects destroyed while held, refused opens
 *    that leave the file free, the factory, the release slot, the
 *    placeholder assigned over, pending entries, and machines of another
 *    host mounted through the VM client.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cui/localHost.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "cuiModelTestUtil.h"
#include "dictionary.h"
#include "fileLock.h"
#include "keySafe.h"
#include "vmclientHostTestUtil.h"
#include "vmdbTestUtil.h"

namespace {

/* Records what its factory builds; makes pending entries. */
class TestMgr : public cui::VMMgr {
public:
   // Starts out with neither client nor dialogs, so that a working manager can be assigned over
   // it.
   TestMgr() {}
   TestMgr(VMClient *client, cui::DlgMgr *dlgs) : cui::VMMgr(client, dlgs) {}

   // The base builds the object and this override only notes the pointer. The list keeps pointers
   // after their objects end, so its size counts every object ever built, and its elements may be
   // compared but not used once the object has gone.
   cui::VM *CreateVM(const std::string &vmPath, cui::Host *host) override {
      cui::VM *vm = cui::VMMgr::CreateVM(vmPath, host);
      built.push_back(vm);
      return vm;
   }
   // Puts an entry into the inventory without an object, as an open still under way would. The
   // test ends it with CompleteEntry or FailEntry.
   Entry *Pending(cui::Host *host, const std::string &vmPath) { return NewEntry(host, vmPath); }
   Entry *EntryOf(const std::string &vmPath) { return FindEntryByPath(vmPath); }

   std::vector<cui::VM *> built;
};

/* What an entry's signals brought. */
struct EntryLog : public sigc::trackable {
   // The log is trackable, so its slots disconnect themselves when it is destroyed. A log local to
   // a test may therefore go before the manager that emits.
   void Watch(cui::VMMgr::Entry *e) {
      e->opened.connect(sigc::mem_fun(*this, &EntryLog::OnOpened));
      e->failed.connect(sigc::mem_fun(*this, &EntryLog::OnFailed));
   }
   // A NULL object with false is what arrives when a held entry ends; a completed pending entry
   // brings its new object with true.
   void OnOpened(cui::VM *vm, bool created) { opened.push_back({vm, created}); }
   void OnFailed(const vmdb::Error &e) { failed.push_back(e.what()); }
   std::vector<std::pair<cui::VM *, bool>> opened;
   std::vector<std::string> failed;
};

// Uses lstat, so a link counts as existing even if its target is gone. A failing call reads as
// absent.
bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/* Another process holds the file's write lock while this lives. */
class HeldLock {
public:
   // Forks a child that takes the lock and answers over the pipe "up"; the pipe "down" carries no
   // data and only tells the child when to stop. The constructor returns after the answer, so the
   // lock is in force from the next statement on.
   explicit HeldLock(const std::string &file) {
      int up[2], down[2];
      if (pipe(up) != 0 || pipe(down) != 0) {
         ADD_FAILURE() << "pipe";
         return;
      }
      pid_ = fork();
      if (pid_ == 0) {
         // The child must drop its own copy of the write end of "down". With that copy open, the
         // read below would never see end of file and the child would never exit.
         close(up[0]);
         close(down[1]);
         char c = FileLock_Lock(file.c_str(), FALSE) > 0 ? 'y' : 'n';
         // Blocks here with the lock held. When the parent closes its end, read returns 0, which
         // is not below 0, so control goes on to the unlock.
         if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) < 0) {
            _exit(1);
         }
         FileLock_Unlock(file.c_str(), FALSE);
         // _exit leaves without running the exit handlers and static destructors the child
         // inherited from the test process.
         _exit(0);
      }
      // With the parent's copy of the write end closed, a child that dies before answering gives a
      // read of 0 bytes and a failed expectation instead of a hang.
      close(up[1]);
      close(down[0]);
      release_ = down[1];
      char c = 0;
      EXPECT_EQ(1, read(up[0], &c, 1));
      EXPECT_EQ('y', c);
      close(up[0]);
   }
   // Closing the pipe lets the child unlock and exit; waiting for it means that the lock is free
   // and no zombie remains when the destructor returns. The test on pid_ skips all this if no
   // child was started.
   ~HeldLock() {
      if (pid_ > 0) {
         close(release_);
         waitpid(pid_, NULL, 0);
      }
   }

private:
   pid_t pid_ = -1;
   int release_ = -1;
};


class VmMgrTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      mgr_.reset(new TestMgr(client_, dlgs_));
   }
   // Reverse order of SetUp: the manager goes while the client and the dialogs it was given still
   // exist.
   void TearDown() override {
      mgr_.reset();
      CuiModelTest::TearDown();
   }
   /* A configuration file of that name in the VM folder. */
   std::string Cfg(const std::string &name, const char *text = kCuiTestVm) {
      std::string path = vmDir_ + "/" + name + ".hvx";
      WriteFile(path, text);
      return path;
   }
   /* Counts the object's closing. */
   void Count(cui::VM *vm, int *closings) {
      // The slot keeps only the pointer, so the counter must outlive the object.
      vm->closing.connect([closings] { (*closings)++; });
   }
   // Asks the client's own table, not the manager, which lets a test tell a real unmount from an
   // entry that was merely dropped.
   bool Managed(const std::string &vmPath) {
      return StrMap_Find(client_->vms, vmPath.c_str()) != NULL;
   }
   /* The test machine at path, sealed under a passphrase. */
   void WriteSealed(const std::string &path) {
      // The plain text is written first because the dictionary is loaded from the file; rekeying
      // it with the ring and writing it back to the same path is what seals it.
      WriteFile(path, kCuiTestVm);
      KeySafeUserRing *ring = NULL;
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, "secret", NULL));
      Dictionary *dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), DICT_LEVEL_TAG_DEFAULT));
      ASSERT_TRUE(Dictionary_Rekey(dict, ring));
      ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
      Dictionary_Free(dict);
      KeySafeUserRing_Destroy(ring);
   }

   std::unique_ptr<TestMgr> mgr_;
};


TEST_F(VmMgrTest, OneObjectPerMachineAndTheLastReleaseEndsIt)
{
   std::string cfg = Cfg("box");
   int opened = 0;
   bool indexed = false;
   // The lookups run inside the slot, so they show that both indexes already know the machine when
   // it is announced.
   mgr_->vmOpened.connect([&](cui::VM *vm) {
      opened++;
      indexed = mgr_->GetVMByPath(vm->GetPath()) == vm &&
                mgr_->GetVMByCfgPath(vm->GetCfgPath()) == vm;
   });

   bool created = false;
   cui::VM *vm = mgr_->OpenVM(cfg, 0, &created);
   ASSERT_NE(nullptr, vm);
   EXPECT_TRUE(created);
   EXPECT_EQ(1, opened);
   EXPECT_TRUE(indexed);
   EXPECT_EQ(cfg, vm->GetCfgPath());
   EXPECT_EQ(std::vector<cui::VM *>{vm}, mgr_->built);

   EXPECT_EQ(vm, mgr_->OpenVM(cfg, 0, &created));
   EXPECT_FALSE(created);
   /* Another spelling reaches the client, which names the same machine. */
   created = true;
   // The flag was just set to true, so the false below shows that this call wrote it.
   EXPECT_EQ(vm, mgr_->OpenVM(vmDir_ + "//box.hvx", 0, &created));
   EXPECT_FALSE(created);
   EXPECT_EQ(vm, mgr_->OpenVM(cfg, 0, NULL));
   EXPECT_EQ(1, opened);
   EXPECT_EQ(1u, mgr_->built.size());

   // Copied, because the path is still needed after the object has ended.
   const std::string vmPath = vm->GetPath();
   EntryLog log;
   log.Watch(mgr_->EntryOf(vmPath));
   int closings = 0;
   Count(vm, &closings);
   ASSERT_TRUE(Exists(cfg + ".WRITELOCK"));

   // Four calls of OpenVM returned this object, the one with a NULL flag included, so four uses
   // are held and three releases leave one.
   for (int i = 0; i < 3; i++) {
      mgr_->ReleaseVM(vm);
   }
   EXPECT_EQ(vm, mgr_->GetVMByPath(vmPath)) << "one use is left";
   EXPECT_TRUE(Managed(vmPath));
   VmhsTestDrainLoop();
   EXPECT_EQ(0, closings);

   mgr_->ReleaseVM(vm);
   // The entry and the client's mount go within the last ReleaseVM itself; the object's own end
   // comes later, from the loop.
   EXPECT_EQ(nullptr, mgr_->GetVMByPath(vmPath));
   EXPECT_EQ(nullptr, mgr_->GetVMByCfgPath(cfg));
   EXPECT_TRUE(mgr_->GetVMs().empty());
   EXPECT_FALSE(Managed(vmPath));
   ASSERT_EQ(1u, log.opened.size());
   EXPECT_EQ(std::make_pair((cui::VM *)NULL, false), log.opened[0]);
   /* The object goes by itself once host services released its tree. */
   ASSERT_TRUE(LoopUntil([&] { return closings > 0; }));
   // One more drain after the first closing would bring a second one to light, so the count of
   // exactly 1 means something.
   VmhsTestDrainLoop();
   EXPECT_EQ(1, closings);
   EXPECT_FALSE(Exists(cfg + ".WRITELOCK"));
   EXPECT_FALSE(LockedElsewhere(cfg));
}


TEST_F(VmMgrTest, AnObjectDestroyedWhileHeldLosesItsEntryOnly)
{
   std::vector<cui::VM *> vms;
   for (const char *name : {"a", "b", "c", "d"}) {
      vms.push_back(mgr_->OpenVM(Cfg(name), 0, NULL));
   }
   cui::VM *gone = vms[1];
   const std::string path = gone->GetPath();
   const std::string cfg = gone->GetCfgPath();
   // Now two uses are held. Deleting the object drops the entry all the same, whatever the count.
   mgr_->RetainVM(gone);
   EntryLog log;
   log.Watch(mgr_->EntryOf(path));
   delete gone;
   // Takes the dangling pointer out before the sort below, which calls GetPath on each element.
   vms.erase(vms.begin() + 1);

   EXPECT_EQ(nullptr, mgr_->GetVMByPath(path));
   EXPECT_EQ(nullptr, mgr_->GetVMByCfgPath(cfg));
   EXPECT_EQ(nullptr, mgr_->EntryOf(path));
   ASSERT_EQ(1u, log.opened.size());
   EXPECT_EQ(nullptr, log.opened[0].first);
   EXPECT_TRUE(Managed(path)) << "no unmount";
   EXPECT_EQ("ok", Read(path + "cfgStatus"));

   // GetVMs is expected in path order, while the vector is in the order of opening, so it is
   // sorted before the two are compared.
   std::sort(vms.begin(), vms.end(),
             [](cui::VM *x, cui::VM *y) { return x->GetPath() < y->GetPath(); });
   std::list<cui::VM *> listed = mgr_->GetVMs();
   EXPECT_EQ(std::vector<cui::VM *>(vms.begin(), vms.end()),
             std::vector<cui::VM *>(listed.begin(), listed.end()));

   /* Objects the inventory does not hold change nothing. */
   std::string other = ManageVm(vmDir_ + "/other.hvx", kCuiTestVm);
   ASSERT_FALSE(other.empty());
   // The machine is managed and the object is real, but neither came through this manager, so it
   // has no entry for them.
   std::unique_ptr<cui::VM> stranger(new cui::VM(models_->root, other, dlgs_, host_));
   VmdbLogMark mark;
   mgr_->RetainVM(stranger.get());
   mgr_->ReleaseVM(stranger.get());
   mgr_->ReleaseVM(NULL);
   EXPECT_TRUE(mark.Has("cui::VMMgr::RetainVM: " + other + " is not open here")) << mark.Text();
   EXPECT_TRUE(mark.Has("cui::VMMgr::ReleaseVM: " + other + " is not open here"));
   EXPECT_TRUE(Managed(other));
   EXPECT_EQ(3u, mgr_->GetVMs().size());
   mgr_->ReleaseVM(vms[0]);
   // Opened once, so one release ends the use. The object can still be asked for its path because
   // it ends on the loop, which has not turned since.
   EXPECT_EQ(nullptr, mgr_->GetVMByPath(vms[0]->GetPath())) << "its one use";
}


TEST_F(VmMgrTest, ARefusedOpenLeavesNothingManagedAndTheFileFree)
{
   std::string sealed = vmDir_ + "/sealed.hvx";
   WriteSealed(sealed);
   std::string missing = vmDir_ + "/missing.hvx";
   char buf[VMDB_PATH_BUF_SIZE] = "";
   // The client is asked directly first, to learn the code and the text that OpenVM must later
   // pass on. With no text from host services, as for the missing file, the expected message is
   // made from the code.
   int code = VMClient_ManageVM(client_, missing.c_str(), 0, 0, buf);
   ASSERT_GT(0, code);
   EXPECT_EQ("", LastError()) << "host services name no reason";
   /* Held by another process: host services say so. */
   std::string held = Cfg("held");
   HeldLock lock(held);
   ASSERT_GT(0, VMClient_ManageVM(client_, held.c_str(), 0, 0, buf));
   const std::string heldText = LastError();
   ASSERT_NE("", heldText);

   const struct {
      std::string cfg;
      std::string text;
   } cases[] = {
      {sealed, "This virtual machine is encrypted and is incompatible with this version of "
               "Halvex Pevrel."},
      {missing, vmdb::Error(code).what()},
      {held, heldText},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.cfg);
      bool created = true;
      try {
         mgr_->OpenVM(c.cfg, 0, &created);
         ADD_FAILURE() << "opened";
      } catch (const vmdb::Error &e) {
         EXPECT_EQ(c.text, e.what());
      }
      EXPECT_TRUE(created) << "untouched";
      EXPECT_EQ(0u, StrMap_Count(client_->vms));
      EXPECT_TRUE(mgr_->GetVMs().empty());
      EXPECT_TRUE(mgr_->built.empty());
      // The lock of the held file belongs to the child process and stays until the test ends, so
      // only the other two files can be expected to become free.
      if (c.cfg != held) {
         /* Host services let the file go on the loop. */
         EXPECT_TRUE(LoopUntil([&] { return !Exists(c.cfg + ".WRITELOCK"); }));
         EXPECT_FALSE(LockedElsewhere(c.cfg));
      }
   }
}


TEST_F(VmMgrTest, AStatusOtherThanOkIsNamedAndTheMachineLetGo)
{
   std::string cfg = Cfg("box");
   // Managed ahead of OpenVM, so that its status can be changed before the manager meets the
   // machine.
   std::string vmPath = ManageVm(cfg, NULL);
   ASSERT_FALSE(vmPath.empty());
   /* What host services set when they give a machine up. */
   Write(vmPath + "cfgStatus", "unmanaged");
   try {
      mgr_->OpenVM(cfg, 0, NULL);
      ADD_FAILURE() << "opened";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ("The virtual machine cannot be opened: its configuration is \"unmanaged\".",
                std::string(e.what()));
   }
   // The refused open also lets go of a machine that was managed before the call.
   EXPECT_FALSE(Managed(vmPath));
   EXPECT_TRUE(mgr_->built.empty());
   ASSERT_TRUE(LoopUntil([&] { return !Exists(cfg + ".WRITELOCK"); }));
}


TEST_F(VmMgrTest, TheReleaseSlotThePlaceholderAssignedOverAndACopy)
{
   EXPECT_TRUE(mgr_->GetReleaseSlot(NULL).empty());

   TestMgr app;
   // The temporary is destroyed at the end of this statement, so what follows shows that app works
   // by itself. Its slot is connected only afterwards, to the signal app has after the assignment.
   app = TestMgr(client_, dlgs_);
   std::string cfg = Cfg("box");
   int opened = 0;
   app.vmOpened.connect([&](cui::VM *) { opened++; });
   cui::VM *vm = app.OpenVM(cfg, 0, NULL);
   EXPECT_EQ(vm, app.OpenVM(cfg, 0, NULL));
   EXPECT_EQ(1, opened);
   EXPECT_EQ(std::vector<cui::VM *>{vm}, app.built);
   EXPECT_EQ(dlgs_, vm->GetDlgMgr());
   EXPECT_EQ(host_, vm->GetHost());

   /* A copy holds the machine with entries of its own. */
   TestMgr copy;
   // Copying adds no use to the count in app: two releases through app still end the object,
   // although the copy lists it.
   copy = app;
   EXPECT_EQ(vm, copy.GetVMByPath(vm->GetPath()));
   EXPECT_EQ(vm, copy.GetVMByCfgPath(cfg));

   // One slot may be called repeatedly, and each call gives back one use. Two opens were made, so
   // the second call is the last release.
   sigc::slot<void> release = app.GetReleaseSlot(vm);
   ASSERT_FALSE(release.empty());
   release();
   EXPECT_EQ(vm, app.GetVMByCfgPath(cfg));
   int closings = 0;
   Count(vm, &closings);
   release();
   EXPECT_EQ(nullptr, app.GetVMByCfgPath(cfg));
   EXPECT_EQ(vm, copy.GetVMByCfgPath(cfg)) << "until the object goes";
   ASSERT_TRUE(LoopUntil([&] { return closings == 1; }));
   EXPECT_EQ(nullptr, copy.GetVMByCfgPath(cfg));
   EXPECT_TRUE(copy.GetVMs().empty());
}


TEST_F(VmMgrTest, PendingEntriesAreCompletedOrFailed)
{
   std::string vmPath = ManageVm(Cfg("box"), NULL);
   ASSERT_FALSE(vmPath.empty());

   /* Completed: the host's path written, the object built and announced,
    * both signals left without slots. */
   Erase(vmPath + "host");
   // The entry can be found by its path, but as long as it has no object GetVMByPath returns NULL
   // and a mount of the same path throws.
   TestMgr::Entry *entry = mgr_->Pending(host_, vmPath);
   EXPECT_EQ(nullptr, mgr_->GetVMByPath(vmPath));
   EXPECT_THROW(mgr_->MountVM("unused", vmPath, host_, NULL), vmdb::Error) << "still pending";
   EntryLog log;
   log.Watch(entry);
   int opened = 0;
   mgr_->vmOpened.connect([&](cui::VM *) { opened++; });
   mgr_->CompleteEntry(entry);
   EXPECT_EQ(hostPath_, Read(vmPath + "host"));
   ASSERT_EQ(1u, mgr_->built.size());
   cui::VM *vm = mgr_->built[0];
   EXPECT_EQ(vm, mgr_->GetVMByPath(vmPath));
   EXPECT_EQ(1, opened);
   ASSERT_EQ(1u, log.opened.size());
   EXPECT_EQ(std::make_pair(vm, true), log.opened[0]);
   EXPECT_TRUE(entry->opened.empty());
   EXPECT_TRUE(entry->failed.empty());
   int closings = 0;
   Count(vm, &closings);
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return closings == 1; }));

   /* Failed: the host went first, or the owner gave up. */
   vmPath = ManageVm(Cfg("box"), NULL);
   ASSERT_FALSE(vmPath.empty());
   // A second host object on the same path, so that the first case can destroy its host without
   // touching the fixture's.
   std::unique_ptr<cui::LocalHost> other(new cui::LocalHost(models_->root, hostPath_));
   const struct {
      const char *what;
      std::string text;
      std::function<void(TestMgr::Entry *)> finish;
   } cases[] = {
      {"host gone", "The host of the virtual machine is gone",
       [&](TestMgr::Entry *e) {
          other.reset();
          mgr_->CompleteEntry(e);
       }},
      {"given up", "Stale data",
       [&](TestMgr::Entry *e) { mgr_->FailEntry(vmdb::Error(VMDB_E_STALE), e); }},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      EntryLog failed;
      // The first case resets the extra host while its entry is pending, so the second case finds
      // it NULL and falls back to host_.
      TestMgr::Entry *e = mgr_->Pending(other != NULL ? other.get() : host_, vmPath);
      failed.Watch(e);
      c.finish(e);
      EXPECT_EQ(std::vector<std::string>{c.text}, failed.failed);
      EXPECT_TRUE(failed.opened.empty());
      EXPECT_EQ(nullptr, mgr_->EntryOf(vmPath));
      // Still the one object of the completed entry above; a failed entry builds none.
      EXPECT_EQ(1u, mgr_->built.size());
   }
}


/*
 * Machines of another host: the peer database behind the daemon
 * stand-in holds /vm/#a1/ without a configuration version and /vm/#b2/
 * with one.
 */
class VmMgrMountTest : public VmcHostTest, public CuiBed {
protected:
   void SetUp() override {
      VmcHostTest::SetUp();
      CuiTestSetEnvironment(home_.path());
      ASSERT_EQ(0, Create());
      char path[VMDB_PATH_BUF_SIZE] = "";
      ASSERT_EQ(0, VMClient_GetHostPath(client_, path));
      hostPath_ = path;
      StartModels(db_, ctx_);
      mgr_.reset(new TestMgr(client_, dlgs_));
   }
   // The manager goes first, then the host its machines refer to, then the models, and last the
   // client below them.
   void TearDown() override {
      mgr_.reset();
      remote_.reset();
      StopModels();
      VmcHostTest::TearDown();
   }

   std::unique_ptr<TestMgr> mgr_;
   std::unique_ptr<cui::Host> remote_;
};


TEST_F(VmMgrMountTest, OnlyARegisteredMachineIsMountedAndBuilt)
{
   std::vector<std::string> script = VmcServerScript();
   // This value alone makes /vm/#b2/ count as registered; /vm/#a1/ goes without it and is refused
   // below.
   script.push_back("set /vm/#b2/vmx/cfgVersion 8");
   VmdbTestPeer peer;
   StartServer(peer, true, script);
   ASSERT_EQ(0, Connect(Spec())) << LastError();
   const char h1[] = "/host2/#h1/";
   ASSERT_EQ(0, VMClient_MountHost(client_, cnx_, h1)) << LastError();
   remote_.reset(new cui::Host(models_->root, h1));

   /* An unknown host: what the client says. */
   int code = VMClient_MountVM(client_, "/db/connection/#99/", "/vm/#b2/");
   ASSERT_GT(0, code);
   std::string expected = LastError().empty() ? vmdb::Error(code).what() : LastError();
   try {
      mgr_->MountVM("/db/connection/#99/", "/vm/#b2/", remote_.get(), NULL);
      ADD_FAILURE() << "mounted";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ(expected, e.what());
   }

   try {
      mgr_->MountVM(cnx_, "/vm/#a1/", remote_.get(), NULL);
      ADD_FAILURE() << "mounted";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ("The virtual machine is not in the inventory", std::string(e.what()));
   }
   // The refused mount is undone: the client does not list the machine and nothing serves its
   // path.
   EXPECT_EQ(nullptr, StrMap_Find(client_->vms, "/vm/#a1/"));
   EXPECT_EQ("", ServedBy("/vm/#a1/vmx/"));

   bool created = false;
   cui::VM *vm = mgr_->MountVM(cnx_, "/vm/#b2/", remote_.get(), &created);
   ASSERT_NE(nullptr, vm);
   EXPECT_TRUE(created);
   EXPECT_EQ(remote_.get(), vm->GetHost());
   EXPECT_EQ("/vms/Beta/beta.hvx", vm->GetCfgPath());
   EXPECT_EQ(vm, mgr_->GetVMByCfgPath("/vms/Beta/beta.hvx"));
   /* Held: no client is asked, so no host name is looked at. */
   EXPECT_EQ(vm, mgr_->MountVM("no such host", "/vm/#b2/", remote_.get(), &created));
   EXPECT_FALSE(created);
   EXPECT_EQ(1u, mgr_->built.size());

   int closings = 0;
   vm->closing.connect([&] { closings++; });
   // Two successful calls of MountVM made two uses, the second without building anything, so two
   // releases are needed.
   mgr_->ReleaseVM(vm);
   mgr_->ReleaseVM(vm);
   EXPECT_EQ(nullptr, StrMap_Find(client_->vms, "/vm/#b2/"));
   ASSERT_TRUE(LoopUntil([&] { return closings == 1; }));
}

} // namespace
