/* vmCfg_test.cpp --
 *    The VM model's configuration state over host services managing the
 *    test's own files: the readers on files with and without their keys,
 *    the answers derived from them, and the single-setting writers with
 *    their generation check.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include "cuiModelTestUtil.h"
#include "cui/guestOSInfo.h"
#include "cui/vm.h"
#include "snapshot.h"
#include "standinControlClient.h"
#include "vmdbTestUtil.h"
#include "vmhostsvcs.h"

namespace {

// Sets none of the keys in kAll, so a VM made from this text alone shows the defaults, such as a
// trim rate of 30. AChangeFromAnOlderGenerationIsRefused also relies on there being no annotation
// here, because it searches the whole file for that word.
const char kBase[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

/* Every mirrored key the readers answer, away from its default. */
const char kAll[] =
   "annotation = \"notes\"\n"
   "workingDir = \"/redo\"\n"
   "templateVM = \"TRUE\"\n"
   "debug = \"TRUE\"\n"
   "disable_acceleration = \"TRUE\"\n"
   "monitor_control.log_vmsample = \"TRUE\"\n"
   "gui.restricted = \"TRUE\"\n"
   "gui.powerOnAtStartup = \"TRUE\"\n"
   "gui.fullScreenAtPowerOn = \"TRUE\"\n"
   "gui.exitAtPowerOff = \"TRUE\"\n"
   "resume.repeatable = \"TRUE\"\n"
   "inVMTeam = \"TRUE\"\n"
   "MemTrimRate = \"0\"\n"
   "snapshot.disabled = \"TRUE\"\n";

// Packs the flags into one string in the order given, so {true, false, true} becomes "101" and a
// failed comparison shows by its position which reader was wrong.
std::string
Flags(std::initializer_list<bool> flags)
{
   std::string s;
   for (bool f : flags) {
      s += f ? "1" : "0";
   }
   return s;
}

/* The plain readers, in the order of their table. */
std::string
Readers(cui::VM *vm)
{
   // Empty strings leave their bars side by side: kBase alone gives "Box|||ok|000000000000|30|4".
   // The expected strings in the table depend on this order, so a reader added here shifts every
   // one of them.
   return vm->GetName() + "|" + vm->GetAnnotation() + "|" + vm->GetRedoLogDir() + "|" +
          vm->GetCfgStatus() + "|" +
          Flags({vm->IsTemplate(), vm->IsReadOnlyCfg(), vm->IsUndoPointDisabled(),
                 vm->GetRunWithDebugInfo(), vm->GetDisableAcceleration(), vm->GetLogVmSample(),
                 vm->IsGuiRestricted(), vm->GetPowerOnAtStartup(), vm->GetFullScreenAtPowerOn(),
                 vm->GetExitAtPowerOff(), vm->GetLegacyRepeatableResume(), vm->IsInVMTeam()}) +
          "|" + std::to_string(vm->GetMemTrimRate()) + "|" + std::to_string(vm->GetHwVersion());
}

/* What the done and error slots of one writer saw. */
struct Outcomes {
   std::vector<std::string> seen;
   // The digit after "abort" is the cancelled flag, so a refusal the user did not cause reads
   // "abort 0 Stale data". The slot keeps a pointer to this object, which therefore has to outlive
   // any call still to come; the tests drain the loop before theirs goes out of scope.
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back("abort " + std::string(cancelled ? "1 " : "0 ") + e.what());
      };
   }
   cui::VM::DoneSlot Done() {
      return [this] { seen.push_back("done"); };
   }
};


// Owns the model through a plain pointer and keeps vm_ and cfg_ in step with it. The helpers work
// on whichever VM Make managed last.
class VmCfgTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      control_ = home_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", control_.c_str(), 1);
   }
   void TearDown() override {
      // The recorder and the model go before the base class is torn down, because both were built
      // on its models_ root, and the model on its dialogs and host as well. After a close model_
      // is NULL and the delete does nothing.
      recorder_ = vmdb::RefPtr<vmdb::Context>();
      delete model_;
      model_ = NULL;
      unsetenv("HALVEX_STANDIN_CONTROL");
      CuiModelTest::TearDown();
   }
   /* The model of a new VM from text in file (the test's own by
    * default); closing forgets it. */
   cui::VM *Make(const std::string &text, const std::string &file = "") {
      // A file name changes cfg_ for the rest of the test, so File() then reads the new file too.
      if (!file.empty()) {
         cfg_ = vmDir_ + "/" + file;
      }
      vm_ = ManageVm(cfg_, text.c_str());
      // An ASSERT cannot be used here, since it returns without a value and this method returns a
      // pointer. A failure is recorded and the method goes on.
      EXPECT_FALSE(vm_.empty());
      // A second call in the same test deletes the earlier model, so pointers returned before are
      // no longer valid.
      delete model_;
      model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
      // Without this, TearDown or the next Make would delete a model that has already closed.
      model_->closing.connect([this] { model_ = NULL; });
      return model_;
   }
   /* Writes a node of the VM's and waits for the model's context to see
    * the version when that is what changed. */
   void SetVersion(int version) {
      Write(vm_ + "vmx/cfgVersion", std::to_string(version));
      // A failed ASSERT leaves only this helper; the calling test carries on.
      ASSERT_TRUE(LoopUntil([&] { return model_->GetCfgVersion() == version; }));
   }
   /* The inputs of every command filed on the VM, sorted: the change
    * lists of the database come ordered by path. */
   void RecordInputs() {
      recorder_ = models_->root->Clone(9);
      recorder_->RegisterCallback(
         vm_ + "cmd/", vmdb::Context::ChangeSlot([this](VmdbChange *c) {
            for (; c != NULL; c = c->next) {
               std::string path = c->path != NULL ? c->path : "";
               // Keeps what follows "/in/": a path ending in "/in/val/name/" set to Renamed is
               // recorded as "val/name/=Renamed". Nodes outside a command's input and empty values
               // are passed over.
               size_t in = path.find("/in/");
               if (c->action == VMDB_ACTION_SET && in != std::string::npos &&
                   c->value != NULL && *c->value != '\0') {
                  std::string name = path.substr(in + 4);
                  // Paths with and without the closing slash are brought to one form, so the
                  // expected lists need only one spelling.
                  if (name.back() != '/') {
                     name += "/";
                  }
                  inputs_.push_back(name + "=" + c->value);
               }
            }
            // Sorts the whole list after each delivery, because the inputs of one command may be
            // spread over several and the comparison is by position.
            std::sort(inputs_.begin(), inputs_.end());
         }),
         true);
   }
   std::string File() { return VmdbReadFile(cfg_); }
   std::string Generation() { return Read(vm_ + "vmx/cfgState/val/generationNo"); }

   std::string control_;
   cui::VM *model_ = NULL;
   vmdb::RefPtr<vmdb::Context> recorder_;
   std::vector<std::string> inputs_;
};


TEST_F(VmCfgTest, PlainReadersFollowTheFileOrTheHostServicesDefaults)
{
   // The second flag is IsReadOnlyCfg, which no key in the file turns on. That is why the row with
   // every key set still reads 101111111111.
   const struct {
      const char *file;
      std::string text;
      const char *readers;
   } cases[] = {
      {"all.hvx", std::string(kBase) + kAll, "Box|notes|/redo|ok|101111111111|0|4"},
      {"none.hvx", kBase, "Box|||ok|000000000000|30|4"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.readers, Readers(Make(c.text, c.file))) << c.file;
   }

   /* The log file's name comes from the VM process. */
   ASSERT_EQ("done", Outcome(Cmd("powerOn", {})));
   ASSERT_TRUE(StandinControl_Ok(control_, "set vmx/logFilename /logs/box.log"));
   EXPECT_TRUE(LoopUntil([&] { return model_->GetLogFileName() == "/logs/box.log"; }));
}


TEST_F(VmCfgTest, AFileThatCannotBeWrittenIsReadOnly)
{
   cui::VM *vm = Make(kBase);
   EXPECT_FALSE(vm->IsReadOnlyCfg());
   /* Root writes anything: the file is made read-only by a mount of its
    * own, in a child with a mount namespace of its own. */
   pid_t pid = fork();
   if (pid == 0) {
      // The tree is made private first so that the new mounts do not spread back to the parent's
      // namespace. A bind mount ignores the read-only flag when it is created, so a second call
      // remounts it with the flag.
      if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
          mount(cfg_.c_str(), cfg_.c_str(), NULL, MS_BIND, NULL) != 0 ||
          mount(NULL, cfg_.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
         // Status 2 is kept for a system that does not allow the mounts, which the parent turns
         // into a skip; 1 means the check itself failed. _exit ends the child without running the
         // exit handlers or flushing the output buffers it inherited from the parent.
         _exit(2);
      }
      // The configuration was loaded while the file could still be written, so it is loaded again
      // under the read-only mount, and a new model is built to read the result.
      bool ok = VMHS_ReloadVMConfig(client_->hs, cfg_.c_str()) == 0;
      // An exception must not leave this block, or the child would unwind into the test runner and
      // continue as a second copy of it.
      try {
         cui::VM reloaded(models_->root, vm_, dlgs_, host_);
         ok = ok && reloaded.IsReadOnlyCfg() && reloaded.GetName() == "Box";
      } catch (...) {
         ok = false;
      }
      _exit(ok ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   // False when a signal killed the child, in which case the exit status below would mean nothing.
   ASSERT_TRUE(WIFEXITED(status));
   if (WEXITSTATUS(status) == 2) {
      GTEST_SKIP() << "no mount namespace here";
   }
   EXPECT_EQ(0, WEXITSTATUS(status));
}


TEST_F(VmCfgTest, DerivedAnswers)
{
   cui::VM *vm = Make(kBase);
   const std::string val = vm_ + "vmx/cfgState/val/";

   // Only autoCommit depends on the version: it answers 4 at version 6 and 3 at version 7.
   const struct {
      const char *text;
      int at6, at7;
   } actions[] = {
      {"default", 0, 0}, {"prompt", 5, 5}, {"autoRevert", 2, 2}, {"autoCommit", 4, 3},
      {"keep", 1, 1},
   };
   for (int version : {6, 7}) {
      SetVersion(version);
      EXPECT_TRUE(vm->IsLegacyCfgVersion());
      for (const auto &a : actions) {
         Write(val + "undopoint/action", a.text);
         EXPECT_EQ(version == 6 ? a.at6 : a.at7, vm->GetUndoPointAction()) << a.text;
      }
   }
   SetVersion(8);
   EXPECT_FALSE(vm->IsLegacyCfgVersion());

   // The soft forms do not all follow their plain ones: softpoweron answers 0 like poweron, but
   // softpoweroff and softsuspend answer 1 where poweroff and suspend answer 0.
   const struct {
      int which;
      const char *text;
      int result;
   } autos[] = {
      {0, "poweron", 0}, {0, "none", 1}, {0, "softpoweron", 0}, {1, "poweroff", 0},
      {1, "softpoweroff", 1}, {1, "suspend", 0}, {1, "softsuspend", 1},
   };
   for (const auto &a : autos) {
      Write(val + (a.which == 0 ? "autostart" : "autostop"), a.text);
      EXPECT_EQ(a.result, vm->GetAutoStartStop(a.which)) << a.text;
   }
   /* Answered, not rewritten. */
   EXPECT_EQ("softsuspend", Read(val + "autostop"));

   const std::string dir = vmDir_ + "/";
   const struct {
      const char *value, *cfgPath, *result;
   } extended[] = {
      {"", NULL, ""},
      {"/elsewhere/box.hvxf", NULL, "/elsewhere/box.hvxf"},
      {"box.hvxf", NULL, "box.hvxf"},   /* the folder goes in front below */
      {"box.hvxf", "box.hvx", "box.hvxf"},
   };
   for (const auto &e : extended) {
      // A NULL leaves the node as it was. The row that sets cfgPath has to stay last, because the
      // value persists: "box.hvx" has no folder to put in front, so the relative name comes back
      // unchanged.
      if (e.cfgPath != NULL) {
         Write(vm_ + "cfgPath", e.cfgPath);
      }
      Write(val + "extendedConfigFile", e.value);
      std::string want = e.result;
      if (e.cfgPath == NULL && *e.value != '\0' && *e.value != '/') {
         want = dir + want;
      }
      EXPECT_EQ(want, vm->GetExtendedConfigPath()) << e.value;
   }
}


TEST_F(VmCfgTest, GuestOperatingSystem)
{
   cui::VM *vm = Make(kBase);
   const std::string node = vm_ + "vmx/cfgState/val/guestOS";
   EXPECT_EQ("winxphome", vm->GetGuestOS());
   EXPECT_EQ("winxphome", vm->GetGuestOSRecord().key);
   std::string name = host_->GetGuestOSInfo("winxphome", 8).name;
   // Makes sure the display name differs from the key; otherwise the next check would also pass if
   // the model merely returned the key.
   EXPECT_NE("winxphome", name);
   EXPECT_EQ(name, vm->GetGuestOSName());

   // For an unknown key the two answers fall back differently: the record becomes that of "other",
   // while the name is the key itself, with a log line.
   Write(node, "nosuch");
   EXPECT_EQ("other", vm->GetGuestOSRecord().key);
   VmdbLogMark mark;
   EXPECT_EQ("nosuch", vm->GetGuestOSName());
   EXPECT_TRUE(mark.Has("Failed to retrieve guest OS name: No info found for guest Operating "
                        "System key: 'nosuch'"))
      << mark.Text();

   Erase(node);
   // The model keeps the last value it saw when the node disappears.
   EXPECT_EQ("nosuch", vm->GetGuestOS());

   /* A version the host publishes no table for: not even "other". */
   SetVersion(99);
   VmdbLogMark none;
   EXPECT_THROW(vm->GetGuestOSRecord(), cui::Error);
   EXPECT_TRUE(none.Has("cui::VM::GetGuestOSRecord: ")) << none.Text();
}


TEST_F(VmCfgTest, ALinkedCloneKnowsItIsOne)
{
   Make(kBase);
   int32 uid = -1;
   SnapshotError err = Snapshot_Create(cfg_.c_str(), "base", "", &uid);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   const std::string clone = vmDir_ + "/clone.hvx";
   err = Snapshot_Clone(cfg_.c_str(), uid, TRUE, clone.c_str(), "Clone",
                        [](void *, uint32) -> Bool { return TRUE; }, NULL);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);

   // The snapshot library changed the files directly, so host services start afresh and both VMs
   // are managed from what is now on disk.
   RestartHostServices();
   std::string source = ManageVm(cfg_, NULL);
   std::string copy = ManageVm(clone, NULL);
   ASSERT_FALSE(source.empty());
   ASSERT_FALSE(copy.empty());
   cui::VM sourceVm(models_->root, source, dlgs_, host_);
   cui::VM cloneVm(models_->root, copy, dlgs_, host_);
   EXPECT_FALSE(sourceVm.IsClone());
   EXPECT_TRUE(cloneVm.IsClone());
}


TEST_F(VmCfgTest, EveryWriterReachesTheFile)
{
   // Starts with every flag TRUE, so that the clearing writers have something to remove from the
   // file.
   cui::VM *vm = Make(std::string(kBase) + kAll);
   RecordInputs();
   cui::GuestOSInfo other = host_->GetGuestOSInfo("other", 8);
   const struct {
      const char *what;
      std::function<void(const cui::AbortSlot &, const cui::VM::DoneSlot &)> write;
      std::vector<std::string> inputs;   /* without the generation, sorted */
      std::vector<std::string> inFile, notInFile;
   } writers[] = {
      {"name", [&](auto a, auto d) { vm->SetName("Renamed", a, d); },
       {"val/name/=Renamed"}, {"displayName = \"Renamed\""}, {}},
      {"annotation", [&](auto a, auto d) { vm->SetAnnotation("later", a, d); },
       {"val/annotation/=later"}, {"annotation = \"later\""}, {}},
      {"guest by key", [&](auto a, auto d) { vm->SetGuestOS("winxppro", a, d); },
       {"val/guestOS/=winxppro"}, {"guestOS = \"winxppro\""}, {}},
      {"guest by record", [&](auto a, auto d) { vm->SetGuestOS(other, a, d); },
       {"val/guestOS/=other"}, {"guestOS = \"other\""}, {}},
      {"team", [&](auto a, auto d) { vm->ClearInVMTeam(a, d); },
       {"val/inVMTeam/=0"}, {}, {"inVMTeam = \"TRUE\""}},
      {"start-up options", [&](auto a, auto d) { vm->ClearStartupOptions(a, d); },
       {"val/opt/exitAtPowerOff/=0", "val/opt/fullScreenAtPowerOn/=0",
        "val/opt/powerOnAtStartup/=0"},
       {},
       {"gui.powerOnAtStartup = \"TRUE\"", "gui.fullScreenAtPowerOn = \"TRUE\"",
        "gui.exitAtPowerOff = \"TRUE\""}},
   };
   for (const auto &w : writers) {
      SCOPED_TRACE(w.what);
      inputs_.clear();
      std::vector<std::string> want = w.inputs;
      // Read before the writer runs, since the writer sends the generation it was prepared from.
      // Sorting then puts it in place, for example ahead of "val/name/=Renamed" but after
      // "val/annotation/=later".
      want.push_back("val/generationNo/=" + Generation());
      std::sort(want.begin(), want.end());
      Outcomes o;
      w.write(o.Abort(), o.Done());
      ASSERT_TRUE(LoopUntil([&] { return !o.seen.empty(); }));
      // Gives a second slot call or a late input time to arrive, so that the exact comparisons
      // below would catch it.
      VmhsTestDrainLoop();
      EXPECT_EQ(std::vector<std::string>{"done"}, o.seen);
      EXPECT_EQ(want, inputs_);
      std::string file = File();
      for (const std::string &line : w.inFile) {
         EXPECT_NE(std::string::npos, file.find(line)) << line << "\n" << file;
      }
      // Only the TRUE line has to be gone; a key that is dropped and one written with another
      // value both pass.
      for (const std::string &line : w.notInFile) {
         EXPECT_EQ(std::string::npos, file.find(line)) << line << "\n" << file;
      }
   }
   EXPECT_FALSE(vm->IsInVMTeam());
   EXPECT_FALSE(vm->GetPowerOnAtStartup());
}


TEST_F(VmCfgTest, AChangeFromAnOlderGenerationIsRefused)
{
   cui::VM *vm = Make(kBase);
   /* Back to back: the host services take one change at a time. */
   Outcomes first, second;
   vm->SetName("First", first.Abort(), first.Done());
   vm->SetAnnotation("Second", second.Abort(), second.Done());
   ASSERT_TRUE(LoopUntil([&] { return !first.seen.empty() && !second.seen.empty(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(std::vector<std::string>{"done"}, first.seen);
   ASSERT_EQ(1u, second.seen.size());
   // A result of 0 means the message starts with this text; whatever follows it is not checked.
   EXPECT_EQ(0u, second.seen[0].find("abort 0 A configuration state change operation is "
                                     "already in progress."))
      << second.seen[0];

   /* Another writer's change applied after this one was prepared. */
   Outcomes late;
   std::string generation = Generation();
   vm->SetAnnotation("Late", late.Abort(), late.Done());
   // Moves the generation on before the loop has run: if the request was prepared from 3, the node
   // now holds 4 and the change is refused as stale.
   Write(vm_ + "vmx/cfgState/val/generationNo", std::to_string(std::stoi(generation) + 1));
   ASSERT_TRUE(LoopUntil([&] { return !late.seen.empty(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(std::vector<std::string>{"abort 0 Stale data"}, late.seen);

   std::string file = File();
   EXPECT_NE(std::string::npos, file.find("displayName = \"First\"")) << file;
   EXPECT_EQ(std::string::npos, file.find("annotation")) << file;
   EXPECT_EQ("", vm->GetAnnotation());
}


// The same fixture under a second name, because GoogleTest runs suites whose names end in
// DeathTest ahead of the others.
typedef VmCfgTest VmCfgDeathTest;

TEST_F(VmCfgDeathTest, AutoStartStopOfNeitherStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   cui::VM *vm = Make(kBase);
   // Only 0 and 1 are valid choices. The pattern accepts any line number, so edits to the model's
   // source do not break it.
   EXPECT_DEATH(vm->GetAutoStartStop(2), "NOT_REACHED apps/lib/cui/vm:[0-9]+");
}

} // namespace
