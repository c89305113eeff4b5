/* vmEditableVM_test.cpp --
 *    The configuration of a managed machine: the load from the machine,
 *    the write of every value into a configuration change, the access
 *    commands, the power state it follows, and the save as one guarded
 *    "setCfgState" command that the host services apply to the file.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cui/vmEditableVM.h"
#include "vmStorageBed.h"
#include "vmdbTestUtil.h"

namespace {

using namespace cui::vmdevice;

/* The storage machine with options, power types, undo points, sound,
 * USB and a serial port besides. */
const std::string kMappedVm = std::string(kStorageVm) +
   "workingDir = \"/redo\"\n"
   "gui.powerOnAtStartup = \"TRUE\"\n"
   "debug = \"TRUE\"\n"
   "disable_acceleration = \"TRUE\"\n"
   "monitor_control.log_vmsample = \"TRUE\"\n"
   "templateVM = \"TRUE\"\n"
   "MemTrimRate = \"12\"\n"
   "powerType.powerOff = \"soft\"\n"
   "powerType.suspend = \"hard\"\n"
   "powerType.powerOn = \"hard\"\n"
   "snapshot.disabled = \"TRUE\"\n"
   "snapshot.action = \"prompt\"\n"
   "autostart = \"none\"\n"
   "autostop = \"softpoweroff\"\n"
   "sound.present = \"TRUE\"\n"
   "usb.present = \"TRUE\"\n"
   "serial0.present = \"TRUE\"\n";

typedef std::vector<std::string> Texts;

/* A configuration whose protected handlers the test calls. */
class TEditableVM : public cui::VMEditableVM {
public:
   using VMEditableVM::VMEditableVM;
   using VMEditableVMDB::OnAccessError;
};

/* How a save ended: "done" or "abort <cancelled> <text> (<code>)". */
struct Ends {
   std::vector<std::string> seen;
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
         seen.push_back(std::string("abort ") + (cancelled ? "1 " : "0 ") + e.what() +
                        (db != NULL ? " (" + std::to_string(db->GetCode()) + ")" : ""));
      };
   }
   sigc::slot<void> Done() {
      return [this] { seen.push_back("done"); };
   }
};


class MappingTest : public StorageBed {
protected:
   const char *VmText() const override { return kMappedVm.c_str(); }

   /* A configuration of vm (the bed's machine when null), loaded. */
   std::unique_ptr<TEditableVM> Loaded(cui::VM *on = NULL) {
      std::unique_ptr<TEditableVM> e(new TEditableVM(on != NULL ? on : vm.get()));
      e->Load();
      return e;
   }
   /* WriteValues into a new unsubmitted command; ctx reads its val/. */
   vmdb::RefPtr<vmdb::Context> Written(cui::VMEditableVMDB &e) {
      vmdb::RefPtr<vmdb::Context> cmd = Command();
      std::string val = cmd->GetCurrentPath();
      e.WriteValues(cmd, val.substr(0, val.size() - 4));
      EXPECT_EQ(val, cmd->GetCurrentPath());
      return cmd;
   }
   /* Saves and waits for the end. */
   std::string Saved(cui::VMEditableVM &e) {
      Ends ends;
      e.Save(ends.Abort(), ends.Done());
      if (!LoopUntil([&] { return !ends.seen.empty(); })) {
         return "hang";
      }
      return ends.seen[0];
   }
   int Generation() { return std::stoi(Read(vm_ + "vmx/cfgState/val/generationNo")); }
   /* The value of key in the machine file at path; "-" when absent. */
   static std::string FileValue(const std::string &path, const std::string &key) {
      std::string text = VmdbReadFile(path);
      std::string head = "\n" + key + " = \"";
      size_t at = ("\n" + text).find(head);
      if (at == std::string::npos) {
         return "-";
      }
      size_t start = at + head.size() - 1;
      return text.substr(start, text.find('"', start) - start);
   }
   /* A second machine from text at name in the machine folder, and its
    * model. */
   cui::VM *Other(const std::string &name, const std::string &text) {
      otherCfg_ = vmDir_ + "/" + name;
      std::string path = ManageVm(otherCfg_, text.c_str());
      EXPECT_FALSE(path.empty());
      others_.emplace_back(new cui::VM(models_->root, path, dlgs_, host_));
      return others_.back().get();
   }
   void TearDown() override {
      others_.clear();
      StorageBed::TearDown();
   }

   std::string otherCfg_;

private:
   std::vector<std::unique_ptr<cui::VM>> others_;
};


TEST_F(MappingTest, TheLoadReadsTheMachineAndTheWriteWritesItBack)
{
   /* More IDE controllers than the file names; a power type the file
    * reader does not give. */
   Write("cfgLimits/dev/ideDev/maxCtlr", "3");
   Write(vm_ + "vmx/cfgState/val/powerType/reset", "default");
   std::unique_ptr<TEditableVM> e = Loaded();
   EXPECT_EQ("Store", e->GetName());
   EXPECT_EQ(cfg_, e->GetCfgPath());
   EXPECT_EQ(8, e->GetCfgVersion());
   EXPECT_EQ(4, e->GetHwVersion());
   EXPECT_EQ("winxphome", e->GetGuestOS().key);
   EXPECT_EQ("/redo", e->GetRedoLogDir());
   EXPECT_TRUE(e->GetPowerOnAtStartup());
   EXPECT_FALSE(e->GetFullScreenAtPowerOn());
   EXPECT_TRUE(e->GetRunWithDebugInfo() && e->GetDisableAcceleration() &&
               e->GetLogVmSample() && e->IsTemplate());
   EXPECT_EQ(12, e->GetMemTrimRate());
   EXPECT_TRUE(e->IsUndoPointDisabled());
   EXPECT_EQ(5, e->GetUndoPointAction());
   /* "soft" and "default" are soft; resume keeps its default. */
   EXPECT_EQ((std::vector<bool>{false, true, false, false, true}),
             (std::vector<bool>{e->GetPowerType(0), e->GetPowerType(1), e->GetPowerType(2),
                                e->GetPowerType(3), e->GetPowerType(4)}));
   /* Without the capability start and stop are not read. */
   EXPECT_EQ(0, e->GetAutoStartStop(0));
   EXPECT_EQ(0, e->GetAutoStartStop(1));
   EXPECT_EQ(cui::VM::POWERED_OFF, e->GetPowerState());

   std::vector<IDECtlr *> ide = e->ideCtlrList.GetTypedDevices();
   ASSERT_EQ(3u, ide.size());
   for (size_t i = 0; i < ide.size(); i++) {
      EXPECT_EQ("IDE Controller " + std::to_string(i + 1), ide[i]->GetName());
   }
   EXPECT_EQ(2u, ide[0]->GetDevices().size());
   EXPECT_EQ(0u, ide[2]->GetDevices().size());
   for (int type : {TYPE_CPU, TYPE_SCSI_CTLR, TYPE_MEMORY, TYPE_FLOPPY, TYPE_NIC, TYPE_USB_CTLR,
                    TYPE_AUDIO, TYPE_VIDEO}) {
      size_t listed = vm->ListDevices(type).size();
      EXPECT_EQ(listed, e->GetDeviceList(type)->GetDevices().size()) << type;
   }
   /* The file's devices, each in its list. */
   const std::pair<DeviceListBase *, size_t> counts[] = {
      {&e->audioList, 1},  {&e->floppyList, 2},   {&e->memoryList, 1},
      {&e->nicList, 3},    {&e->parallelList, 0}, {&e->scsiCtlrList, 1},
      {&e->serialList, 1}, {&e->usbCtlrList, 1},
   };
   for (const auto &c : counts) {
      EXPECT_EQ(c.second, c.first->GetDevices().size()) << c.first->GetDeviceType();
   }

   /* The undo-points flag is not written, whatever it holds. */
   e->SetUndoPointDisabled(false);
   vmdb::RefPtr<vmdb::Context> cmd = Written(*e);
   const std::pair<const char *, const char *> written[] = {
      {"name/", "Store"},
      {"cfgVersion/", "8"},
      {"hwVersion/", "4"},
      {"guestOS/", "winxphome"},
      {"opt/redoLogDir/", "/redo"},
      {"opt/powerOnAtStartup/", "1"},
      {"opt/fullScreenAtPowerOn/", "0"},
      {"opt/exitAtPowerOff/", "0"},
      {"powerType/powerOff/", "soft"},
      {"powerType/suspend/", "hard"},
      {"powerType/powerOn/", "hard"},
      {"powerType/reset/", "soft"},
      {"opt/runWithDebugInfo/", "1"},
      {"opt/disableAcceleration/", "1"},
      {"opt/logVmSample/", "1"},
      {"opt/templateVM/", "1"},
      {"opt/memTrimRate/", "12"},
      {"undopoint/action/", "prompt"},
      {"undopoint/disabled/", "-"},
      {"autostart/", "-"},
      {"autostop/", "-"},
   };
   for (const auto &w : written) {
      EXPECT_EQ(w.second, Text(cmd, w.first)) << w.first;
   }
   /* Nothing changed in the devices: none is written. */
   EXPECT_EQ(std::vector<std::string>{}, Elements(cmd));

   /* The guest only once after its change. */
   EXPECT_EQ("-", Text(Written(*e), "guestOS/"));
   e->SetGuestOS(host_->GetGuestOSInfo("ubuntu", 8));
   EXPECT_EQ("ubuntu", Text(Written(*e), "guestOS/"));
}

/* A load announces the machine's guest once and asks the host for the
 * memory limits once, first load or again after the machine changed. */
TEST_F(MappingTest, ALoadAnnouncesItsGuestOnce)
{
   std::unique_ptr<TEditableVM> e(new TEditableVM(vm.get()));
   std::vector<std::string> guests;
   int limits = 0;
   e->guestOSChanged.connect([&] { guests.push_back(e->GetGuestOS().key); });
   e->memoryLimitsChanged.connect([&](int, int, int, int, int, int, int) { limits++; });
   e->Load();
   ASSERT_TRUE(LoopUntil([&] { return limits >= 1; }));
   VmhsTestDrainLoop();
   EXPECT_EQ(Texts{"winxphome"}, guests);
   EXPECT_EQ(1, limits);
   EXPECT_EQ(8, e->GetCfgVersion());
   EXPECT_EQ(4, e->GetHwVersion());

   Write(vm_ + "vmx/cfgState/val/guestOS", "ubuntu");
   ASSERT_TRUE(LoopUntil([&] { return vm->GetGuestOS() == "ubuntu"; }));
   e->Load();
   ASSERT_TRUE(LoopUntil([&] { return limits >= 2; }));
   VmhsTestDrainLoop();
   EXPECT_EQ((Texts{"winxphome", "ubuntu"}), guests);
   EXPECT_EQ(2, limits);
}

TEST_F(MappingTest, AutoCommitAtVersionSixLoadsAsFour)
{
   cui::VM *six = Other("six.hvx", "config.version = \"6\"\n"
                                   "virtualHW.version = \"3\"\n"
                                   "displayName = \"Six\"\n"
                                   "guestOS = \"winxphome\"\n"
                                   "memsize = \"128\"\n"
                                   "undopoint.action = \"autoCommit\"\n");
   std::unique_ptr<TEditableVM> e = Loaded(six);
   EXPECT_EQ(6, e->GetCfgVersion());
   EXPECT_EQ(4, e->GetUndoPointAction());
   EXPECT_EQ("autoCommit", Text(Written(*e), "undopoint/action/"));
}

TEST_F(MappingTest, StartAndStopFollowTheCapability)
{
   Write("remoteCaps/editVMStartupShutdown", "1");
   std::unique_ptr<TEditableVM> e = Loaded();
   EXPECT_EQ(1, e->GetAutoStartStop(0));
   EXPECT_EQ(1, e->GetAutoStartStop(1));
   vmdb::RefPtr<vmdb::Context> cmd = Written(*e);
   EXPECT_EQ("none", Text(cmd, "autostart/"));
   EXPECT_EQ("softpoweroff", Text(cmd, "autostop/"));

   /* Each stored text stays as it was through a save that changed only
    * the memory; a changed setting is written by the two texts the
    * write knows. */
   const struct {
      const char *start, *stop;
      const char *changedStart, *changedStop;
   } rows[] = {
      {"poweron", "poweroff", "none", "softpoweroff"},
      {"none", "softpoweroff", "poweron", "poweroff"},
      {"softpoweron", "suspend", "none", "softpoweroff"},
      {"poweron", "softsuspend", "none", "poweroff"},
   };
   int n = 0;
   for (const auto &r : rows) {
      std::string name = "row" + std::to_string(n++) + ".hvx";
      cui::VM *other = Other(name, std::string(kCuiTestVm) + "autostart = \"" + r.start +
                                      "\"\nautostop = \"" + r.stop + "\"\n");
      std::unique_ptr<TEditableVM> copy = Loaded(other);
      copy->memoryList.GetTypedDevices().at(0)->SetSizeMb(512);
      ASSERT_EQ("done", Saved(*copy)) << name;
      EXPECT_EQ("512", FileValue(otherCfg_, "memsize")) << name;
      EXPECT_EQ(r.start, FileValue(otherCfg_, "autostart")) << name;
      EXPECT_EQ(r.stop, FileValue(otherCfg_, "autostop")) << name;

      copy = Loaded(other);
      copy->SetAutoStartStop(0, 1 - copy->GetAutoStartStop(0));
      copy->SetAutoStartStop(1, 1 - copy->GetAutoStartStop(1));
      ASSERT_EQ("done", Saved(*copy)) << name;
      EXPECT_EQ(r.changedStart, FileValue(otherCfg_, "autostart")) << name;
      EXPECT_EQ(r.changedStop, FileValue(otherCfg_, "autostop")) << name;
   }
}

TEST_F(MappingTest, TheAccessCommandsAskAndTellTheHost)
{
   Write("remoteCaps/editVMPrivateAccess", "1");
   std::unique_ptr<TEditableVM> e(new TEditableVM(vm.get()));
   int changed = 0;
   e->privateChanged.connect([&] { changed++; });
   e->Load();
   /* The host's answer: nobody owns the machine. */
   ASSERT_TRUE(LoopUntil([&] { return changed == 1; }));
   EXPECT_FALSE(e->IsPrivate());

   EXPECT_TRUE(dlgs_->made.empty()) << testing::PrintToString(dlgs_->made);

   /* The write tells the host, in a command of its own; these host
    * services refuse to make a machine private to the session's user:
    * one error dialog, the flag kept. */
   e->SetPrivate(true);
   Written(*e);
   ASSERT_TRUE(LoopUntil([&] { return !dlgs_->made.empty(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(Texts{"Error|Error in access command: Invalid argument.|"}, dlgs_->made);
   EXPECT_TRUE(e->IsPrivate());

   /* The question fails for a machine file the host cannot find. */
   ASSERT_EQ(0, rename(cfg_.c_str(), (cfg_ + ".gone").c_str()));
   std::unique_ptr<TEditableVM> lost = Loaded();
   ASSERT_TRUE(LoopUntil([&] { return dlgs_->made.size() == 2; }));
   VmhsTestDrainLoop();
   ASSERT_EQ(2u, dlgs_->made.size());
   const std::string &made = dlgs_->made[1];
   EXPECT_EQ(0u, made.find("Error|Error in access command: ")) << made;
   EXPECT_EQ(".|", made.substr(made.size() - 2)) << made;
   EXPECT_TRUE(lost->IsPrivate());

   /* A cancelled command shows nothing. */
   lost->OnAccessError(true, cui::Error("cancelled"));
   EXPECT_EQ(2u, dlgs_->made.size());

   /* Without a machine the line goes to the log. */
   TEditableVMDB bare(host_, NULL);
   bare.SetCfgPath(vmDir_ + "/nowhere.hvx");
   VmdbLogMark mark;
   Written(bare);
   ASSERT_TRUE(LoopUntil([&] { return mark.Has("Error in access command: Invalid argument.\n"); }))
      << mark.Text();
   EXPECT_EQ(2u, dlgs_->made.size());
}

TEST_F(MappingTest, TheConfigurationFollowsThePowerState)
{
   std::unique_ptr<TEditableVM> e = Loaded();
   int changed = 0;
   e->powerStateChanged.connect([&] { changed++; });
   /* The follower runs behind the guard: what fails there is logged
    * under its name and goes no further. */
   e->powerStateChanged.connect([] { throw cui::Error("listener broke"); });
   VmdbLogMark mark;
   Write(vm_ + "vmx/execState/val", "poweredOn");
   ASSERT_TRUE(LoopUntil([&] { return changed > 0; }));
   EXPECT_EQ(cui::VM::POWERED_ON, e->GetPowerState());
   EXPECT_TRUE(mark.Has("cui::VMEditableVMDB::OnPowerStateChanged: listener broke"))
      << mark.Text();
   EXPECT_THROW(e->floppyList.RemoveDevice(e->floppyList.GetDevices().at(0)), cui::Error);
   EXPECT_EQ(2u, e->floppyList.GetDevices().size());

   /* Running, a changed adapter sends its connection with the change. */
   NIC *nic = e->nicList.GetTypedDevices().at(0);
   nic->SetConnected(!nic->IsConnected());
   vmdb::RefPtr<vmdb::Context> cmd = Written(*e);
   std::vector<std::string> keys;
   for (vmdb::ChildIterator it(cmd, "../remDev/#/"); it.IsValid(); it.Next()) {
      keys.push_back(Text(cmd, it.GetPath() + "key/"));
   }
   EXPECT_EQ(std::vector<std::string>{"ethernet0"}, keys);
}


class SaveTest : public MappingTest {};

TEST_F(SaveTest, ASaveIsAppliedOnceAndMakesOtherCopiesOutdated)
{
   int generation = Generation();
   std::unique_ptr<TEditableVM> first = Loaded();
   std::unique_ptr<TEditableVM> second = Loaded();
   EXPECT_EQ(generation, first->GetGenerationNo());
   EXPECT_FALSE(first->IsOutdated());

   /* The command's inputs, as they reach the machine's array. */
   std::map<std::string, std::string> inputs;
   vmdb::RefPtr<vmdb::Context> recorder = models_->root->Clone(9);
   recorder->RegisterCallback(
      vm_ + "cmd/", vmdb::Context::ChangeSlot([&](VmdbChange *c) {
         for (; c != NULL; c = c->next) {
            std::string path = c->path != NULL ? c->path : "";
            size_t in = path.find("/op/setCfgState/in/");
            if (c->action == VMDB_ACTION_SET && c->value != NULL && in != std::string::npos) {
               std::string name = path.substr(in + 19);
               if (!name.empty() && name.back() == '/') {
                  name.pop_back();
               }
               inputs[name] = c->value;
            }
         }
      }),
      true);

   Memory *memory = first->memoryList.GetTypedDevices().at(0);
   ASSERT_EQ(256u, memory->GetSizeMb());
   memory->SetSizeMb(512);
   ASSERT_EQ("done", Saved(*first));
   EXPECT_EQ(std::to_string(generation), inputs["val/generationNo"]);
   bool sizeSent = false;
   for (const auto &i : inputs) {
      sizeSent = sizeSent || (i.second == "512" && i.first.find("memory") != std::string::npos);
   }
   EXPECT_TRUE(sizeSent) << testing::PrintToString(inputs);
   EXPECT_EQ("Store", inputs["val/name"]);
   EXPECT_EQ("512", FileValue(cfg_, "memsize"));
   EXPECT_EQ(generation + 1, Generation());

   EXPECT_TRUE(second->IsOutdated());
   EXPECT_TRUE(first->IsOutdated());
   second->SetName("Late");
   EXPECT_EQ("abort 0 Stale data (-20)", Saved(*second));
   EXPECT_EQ("Store", FileValue(cfg_, "displayName"));
   EXPECT_EQ(generation + 1, Generation());

   /* A copy loaded again is current. */
   second = Loaded();
   EXPECT_FALSE(second->IsOutdated());
   EXPECT_EQ(generation + 1, second->GetGenerationNo());
}

TEST_F(SaveTest, ACopyNeverLoadedSavesWithoutTheCheck)
{
   int generation = Generation();
   TEditableVM blank(vm.get());
   EXPECT_EQ(-1, blank.GetGenerationNo());
   blank.SetName("Blank");
   EXPECT_EQ("done", Saved(blank));
   EXPECT_EQ("Blank", FileValue(cfg_, "displayName"));
   EXPECT_EQ(generation + 1, Generation());
}

TEST_F(SaveTest, APendingChangeRefusesTheSave)
{
   std::unique_ptr<TEditableVM> e = Loaded();
   Write(vm_ + "vmx/cfgState/new", vm_ + "vmx/cfgState/req/#9/");
   e->SetName("Busy");
   std::string end = Saved(*e);
   EXPECT_EQ(0u, end.find("abort 0 A configuration state change operation is already in "
                          "progress.\nYour changes will not be saved."))
      << end;
   EXPECT_EQ("(-43)", end.substr(end.size() - 5)) << end;
   Erase(vm_ + "vmx/cfgState/new");
   EXPECT_EQ("Store", FileValue(cfg_, "displayName"));
}

TEST_F(SaveTest, TheSaveOutlivesTheConfiguration)
{
   std::unique_ptr<TEditableVM> e = Loaded();
   e->SetName("Kept");
   Ends ends;
   e->Save(ends.Abort(), ends.Done());
   e.reset();
   ASSERT_TRUE(LoopUntil([&] { return !ends.seen.empty(); }));
   EXPECT_EQ(std::vector<std::string>{"done"}, ends.seen);
   EXPECT_EQ("Kept", FileValue(cfg_, "displayName"));
}

TEST_F(SaveTest, UnreadableGenerationAndUnknownActionStop)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   std::unique_ptr<TEditableVM> e = Loaded();
   EXPECT_DEATH(
      {
         e->GetContext()->SetCurrentPath("/");
         e->IsOutdated();
      },
      "NOT_IMPLEMENTED apps/lib/cui/vmEditableVM:157");
   e->SetUndoPointAction(6);
   EXPECT_DEATH(Written(*e), "NOT_IMPLEMENTED apps/lib/cui/vmEditableVMDB:252");
}

} // namespace
