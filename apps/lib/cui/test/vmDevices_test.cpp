/* vmDevices_test.cpp --
 *    The VM model's devices over host services and halvex-vmx: the
 *    configured devices of each type number, the disk tests and the
 *    take-snapshot check, the USB devices the VM process offers with
 *    their connect and disconnect requests, network adapters moved off
 *    foreign private networks, and the remote devices' paths.
 */
#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "diskLib.h"
#include "diskLibCreate.h"

#include "cuiModelTestUtil.h"
#include "cui/vm.h"
#include "cui/vmDevice.h"
#include "standinControlClient.h"
#include "vmdbTestUtil.h"
#include "vmhsInt.h"
#include "opEnds.h"

namespace {

// A configuration without disks or network adapters. Tests append the devices they need, or run it
// as it is when the devices come from the VM process.
const char kBase[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

// The tests pass this identifier as the allowed network and leave the other out of every list,
// which is what makes that one foreign.
const char kAllowedPvn[] = "52 0a 11 22 33 44 55 66-77 88 99 aa bb cc dd ee";
const char kForeignPvn[] = "52 0b 01 02 03 04 05 06-07 08 09 0a 0b 0c 0d 0e";

/* An IDE disk, an IDE CD-ROM, a SCSI disk on a host device, a disk in
 * each independent mode, a disk the test marks not present, and NICs
 * bridged, on the allowed private network and on a foreign one. */
std::string
Fixture()
{
   // Tests refer to these entries by node name: ide0:1 becomes #_ideDev0:1 and ethernet2 becomes
   // #_nic2. Adding, removing or renumbering a device changes the path lists, the raw and
   // independent disk answers and the expected command inputs below.
   return std::string(kBase) +
          "ide0:0.present = \"TRUE\"\n"
          "ide0:0.fileName = \"ide.hvd\"\n"
          "ide0:1.present = \"TRUE\"\n"
          "ide0:1.deviceType = \"atapi-cdrom\"\n"
          "ide0:1.fileName = \"/dev/hdc\"\n"
          "ide1:0.present = \"TRUE\"\n"
          "ide1:0.fileName = \"gone.hvd\"\n"
          "scsi0.present = \"TRUE\"\n"
          "scsi0:0.present = \"TRUE\"\n"
          "scsi0:0.deviceType = \"rawDisk\"\n"
          "scsi0:0.fileName = \"raw.hvd\"\n"
          "scsi0:1.present = \"TRUE\"\n"
          "scsi0:1.fileName = \"ip.hvd\"\n"
          "scsi0:1.mode = \"independent-persistent\"\n"
          "scsi0:2.present = \"TRUE\"\n"
          "scsi0:2.fileName = \"inp.hvd\"\n"
          "scsi0:2.mode = \"independent-nonpersistent\"\n"
          "ethernet0.present = \"TRUE\"\n"
          "ethernet0.connectionType = \"bridged\"\n"
          "ethernet1.present = \"TRUE\"\n"
          "ethernet1.connectionType = \"pvn\"\n"
          "ethernet1.pvnID = \"" + kAllowedPvn + "\"\n"
          "ethernet2.present = \"TRUE\"\n"
          "ethernet2.connectionType = \"pvn\"\n"
          "ethernet2.pvnID = \"" + kForeignPvn + "\"\n";
}


class VmDevicesTest : public CuiModelTest {
protected:
   // The base has to be set up first, as the control file lies in its home directory. The variable
   // is put into the environment before a test starts a VM, since a process takes its environment
   // when it starts.
   void SetUp() override {
      CuiModelTest::SetUp();
      control_ = home_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", control_.c_str(), 1);
   }
   // Goes from the users to what they use: the recording context, whose callback points at this
   // fixture, then the model, and last the base.
   void TearDown() override {
      recorder_ = vmdb::RefPtr<vmdb::Context>();
      // A model that has announced its closing has already reset model_ to NULL, and deleting NULL
      // does nothing. That keeps the model from being deleted here a second time.
      delete model_;
      model_ = NULL;
      unsetenv("HALVEX_STANDIN_CONTROL");
      CuiModelTest::TearDown();
   }
   /* The model of a VM managed from text; closing forgets it. */
   cui::VM *Make(const std::string &text) {
      // Overwrites vm_ and model_, and TearDown deletes just the model held last, so a test calls
      // this once.
      vm_ = ManageVm(cfg_, text.c_str());
      EXPECT_FALSE(vm_.empty());
      model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
      model_->closing.connect([this] { model_ = NULL; });
      return model_;
   }
   // Turns a path below the configuration values into a full one: "dev/#_nic1/present" becomes the
   // machine's path followed by "vmx/cfgState/val/dev/#_nic1/present".
   std::string Val(const std::string &rel) { return vm_ + "vmx/cfgState/val/" + rel; }
   // A failed ASSERT leaves only this helper. The test goes on, and the wait that follows is then
   // likely to fail as well.
   void Say(const std::string &lines) {
      ASSERT_TRUE(StandinControl_Ok(control_, lines)) << lines;
   }
   std::string Power(const std::string &op) { return Outcome(Cmd(op, {})); }
   /* A small sparse disk beside the configuration, for what opens it. */
   void MakeDisk(const std::string &name) {
      std::string path = vmDir_ + "/" + name;
      DiskLibCreateParam p;
      // Clears the fields that are not set below, which would otherwise hold whatever was on the
      // stack.
      memset(&p, 0, sizeof p);
      // The structure wants a writable pointer, hence the cast. The string it points into lives
      // until the creation is over.
      p.fileName = const_cast<char *>(path.c_str());
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_TRUE(DiskLib_Init());
      DiskLibError err = DiskLib_Create(&p, NULL, NULL);
      // Comes before the check of the result, because a failing ASSERT returns at once and would
      // leave the library initialised.
      DiskLib_Exit();
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, err) << name;
   }

   /* The model of a running VM from text, its console there. */
   cui::VM *MakeRunning(const std::string &text) {
      cui::VM *vm = Make(text);
      EXPECT_EQ("done", Power("powerOn"));
      // The end of the power-on command is not enough: the model learns of the console through its
      // own updates, so the loop has to run until it reports one.
      EXPECT_TRUE(LoopUntil([vm] { return vm->IsMKSPresent(); }));
      return vm;
   }
   std::string StandinLog() { return VmdbReadFile(vmDir_ + "/halvex.log"); }
   bool Logged(const std::string &text) {
      // The log is read afresh at each try, since another process writes it while the test waits.
      return LoopUntil([&] { return StandinLog().find(text) != std::string::npos; });
   }
   /* "<name>:<port> ..." of what the model lists, and the count. */
   std::string Usb(cui::VM *vm) {
      // A count that the listing can't plausibly give. If GetUSBDevices left its argument alone,
      // "count 99" would show in the comparison.
      unsigned int connected = 99;
      std::vector<cui::USBDeviceInfo> devices = vm->GetUSBDevices(connected);
      std::string s;
      for (const auto &d : devices) {
         EXPECT_EQ(0u, d.path.find(vm_ + "vmx/usbDev/#")) << d.path;
         EXPECT_EQ('/', d.path.back()) << d.path;
         // Cuts the machine's path and the 11 characters of "vmx/usbDev/". What is left of the
         // path ends in a slash, so a device named Stick on port 3 in element #2 reads "#2/Stick:3
         // ".
         s += d.path.substr(vm_.size() + 11) + d.name + ":" + std::to_string(d.port) + " ";
      }
      return s + "count " + std::to_string(connected);
   }
   // Gives an empty string when no dialog has been made, so a comparison fails cleanly instead of
   // reading the back of an empty list.
   std::string LastMade() { return dlgs_->made.empty() ? "" : dlgs_->made.back(); }
   std::string File() { return VmdbReadFile(cfg_); }
   std::string Generation() { return Read(Val("generationNo")); }

   /* The inputs of every command filed on the VM from now on, as the
    * database delivers them. */
   void RecordInputs() {
      // A context of its own, held in a member so that the registration lasts until TearDown
      // releases it. Machine and model must exist by now, as the watched path starts with vm_.
      recorder_ = models_->root->Clone(9);
      recorder_->RegisterCallback(
         vm_ + "cmd/", vmdb::Context::ChangeSlot([this](VmdbChange *c) {
            // One callback can bring several changes, linked through next.
            for (; c != NULL; c = c->next) {
               std::string path = c->path != NULL ? c->path : "";
               size_t in = path.find("/in/");
               // Takes only nodes that were set to some text. Elements that merely come into being
               // on the way, with a null or empty value, would otherwise fill the list.
               if (c->action == VMDB_ACTION_SET && in != std::string::npos &&
                   c->value != NULL && *c->value != '\0') {
                  // Skips the 4 characters of "/in/" and keeps the rest of the path with its final
                  // slash, which gives entries such as "val/dev/#_nic2/class/=nic".
                  inputs_.push_back(path.substr(in + 4) + "=" + c->value);
               }
            }
         }),
         true);
   }

   std::string control_;
   cui::VM *model_ = NULL;
   vmdb::RefPtr<vmdb::Context> recorder_;
   std::vector<std::string> inputs_;
};


// Puts the space between paths and not after the last, so that the result can be compared with the
// literal lists in the tests. Order counts.
std::string
Join(const std::list<std::string> &paths)
{
   std::string s;
   for (const std::string &p : paths) {
      s += (s.empty() ? "" : " ") + p;
   }
   return s;
}


TEST_F(VmDevicesTest, ListDevicesByTypeNumber)
{
   cui::VM *vm = Make(Fixture());
   // Checked before the disk is marked absent, to show that the device is listed at first. Its
   // absence from the later lists is then due to the write.
   ASSERT_EQ("dev/#_ideDev0:0/class/ideDev/ dev/#_ideDev0:1/class/ideDev/ "
             "dev/#_ideDev1:0/class/ideDev/",
             Join(vm->ListDevices(5)));
   Write(Val("dev/#_ideDev1:0/present"), "0");
   /* No file gives a device without a class. */
   Write(Val("dev/#_zz/ix"), "7");

   // Types 5 and 6 go by bus and include whatever sits there, while 15 and 16 go by the kind of
   // device across both buses. One device can therefore appear under two numbers: ideDev0:0 under
   // 5 and 15, ideDev0:1 under 5 and 16. Types without a device give an empty list and no error.
   const struct {
      int type;
      const char *paths;
   } cases[] = {
      {15, "dev/#_ideDev0:0/class/ideDev/ dev/#_scsiDev0:0/class/scsiDev/ "
           "dev/#_scsiDev0:1/class/scsiDev/ dev/#_scsiDev0:2/class/scsiDev/"},
      {16, "dev/#_ideDev0:1/class/ideDev/"},
      {5, "dev/#_ideDev0:0/class/ideDev/ dev/#_ideDev0:1/class/ideDev/"},
      {6, "dev/#_scsiDev0:0/class/scsiDev/ dev/#_scsiDev0:1/class/scsiDev/ "
          "dev/#_scsiDev0:2/class/scsiDev/"},
      {8, "dev/#_nic0/class/nic/ dev/#_nic1/class/nic/ dev/#_nic2/class/nic/"},
      {0, "dev/#_vcpu/class/vcpu/"},
      {1, "dev/#_scsiCtlr0/class/scsiCtlr/"},
      {3, "dev/#_memory/class/memory/"},
      {2, ""},
      {9, ""},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.paths, Join(vm->ListDevices(c.type))) << c.type;
   }
   /* The VM's own context keeps its current path. */
   EXPECT_EQ("Box", vm->GetName());
}


TEST_F(VmDevicesTest, DiskTests)
{
   cui::VM *vm = Make(Fixture());
   /* A disk not present counts for nothing. */
   Write(Val("dev/#_ideDev1:0/present"), "0");
   // Makes the absent disk independent. Once both SCSI disks are persistent below, the answer has
   // to be false, which it could not be if this disk were still looked at.
   Write(Val("dev/#_ideDev1:0/class/ideDev/subclass/disk/mode"), "independent-persistent");

   /* Only a disk on a host device is raw: not the CD-ROM on one. */
   EXPECT_EQ("device", Read(Val("dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif")));
   EXPECT_TRUE(vm->HasRawDisk());
   // The one disk on a host device goes, while the CD-ROM on a host device stays, so the answer
   // now depends on that drive being left out.
   Write(Val("dev/#_scsiDev0:0/present"), "0");
   EXPECT_FALSE(vm->HasRawDisk());

   const struct {
      const char *mode;
      bool independent;
   } modes[] = {
      {"persistent", false},           {"nonpersistent", false},
      {"undoable", false},             {"append", false},
      {"independent-persistent", true}, {"independent-nonpersistent", true},
   };
   EXPECT_TRUE(vm->HasIndependentDisk());
   // The fixture has two independent disks. Taking this one out leaves scsiDev0:1 to decide the
   // answer alone in the loop.
   Write(Val("dev/#_scsiDev0:2/class/scsiDev/subclass/disk/mode"), "persistent");
   for (const auto &m : modes) {
      Write(Val("dev/#_scsiDev0:1/class/scsiDev/subclass/disk/mode"), m.mode);
      EXPECT_EQ(m.independent, vm->HasIndependentDisk()) << m.mode;
   }

   EXPECT_FALSE(vm->HasSuspendedDisk());
   // The answer follows this node at each call. Setting it back to 0 below shows that an earlier
   // true is not kept.
   Write(vm_ + "vmx/caps/hasSuspendedDisk", "1");
   EXPECT_TRUE(vm->HasSuspendedDisk());
   Write(vm_ + "vmx/caps/hasSuspendedDisk", "0");
   EXPECT_FALSE(vm->HasSuspendedDisk());
}


TEST_F(VmDevicesTest, TheFirstRefusalOfASnapshotDecides)
{
   cui::VM *vm = Make(Fixture());
   // All three reasons hold in the first row, and each further row removes the one that decided
   // before. This fixes the order: read-only configuration (5), snapshots disabled (1), raw disk
   // (3). With none left the code is 0.
   const struct {
      const char *readOnly, *disabled, *rawPresent;
      int code;
   } cases[] = {
      {"1", "1", "1", 5}, {"0", "1", "1", 1}, {"0", "0", "1", 3},
      /* Powered off, the independent disks do not matter. */
      {"0", "0", "0", 0},
   };
   for (const auto &c : cases) {
      Write({{vm_ + "vmx/readOnlyCfg", c.readOnly},
             {Val("undopoint/disabled"), c.disabled},
             {Val("dev/#_scsiDev0:0/present"), c.rawPresent}});
      // A value that stands for no result here. It shows that the code is written on success as
      // well, where 0 is expected.
      int code = -7;
      EXPECT_EQ(c.code == 0, vm->CanTakeSnapshot(&code)) << c.code;
      EXPECT_EQ(c.code, code);
      // The code is optional: a caller that needs just the answer passes NULL and gets the same
      // one.
      EXPECT_EQ(c.code == 0, vm->CanTakeSnapshot(NULL)) << c.code;
   }
}


TEST_F(VmDevicesTest, AnIndependentDiskRefusesSnapshotsWhileRunningOrSuspended)
{
   MakeDisk("ip.hvdk");
   cui::VM *vm = Make(std::string(kBase) +
                      "scsi0.present = \"TRUE\"\n"
                      "scsi0:0.present = \"TRUE\"\n"
                      "scsi0:0.fileName = \"ip.hvdk\"\n"
                      "scsi0:0.mode = \"independent-nonpersistent\"\n");
   // The steps share one machine, each starting from the state that the step before has left, so
   // their order can't be changed. The code stays 4 from power-on through suspend and resume, and
   // goes back to 0 once the machine is off.
   const struct {
      const char *op;   /* NULL: as managed */
      int code;
   } steps[] = {
      {NULL, 0}, {"powerOn", 4}, {"suspend", 4}, {"resume", 4}, {"powerOff", 0},
   };
   for (const auto &s : steps) {
      if (s.op != NULL) {
         ASSERT_EQ("done", Power(s.op)) << s.op;
      }
      if (s.op != NULL && std::string(s.op) == "suspend") {
         /* The process goes; the state stays with the host services. */
         ASSERT_TRUE(LoopUntil([&] {
            // The end of the suspend command comes before the VM process is gone. Waiting for the
            // unmount, and then draining the loop, lets the model see the suspended state without
            // a process behind it.
            return VMHSFindVM(client_->hs, vm_.c_str())->mountState == VMHSVM_UNMOUNTED;
         }));
         VmhsTestDrainLoop();
      }
      int code = -7;
      EXPECT_EQ(s.code == 0, vm->CanTakeSnapshot(&code)) << (s.op ? s.op : "managed");
      EXPECT_EQ(s.code, code) << (s.op ? s.op : "managed");
   }
}


TEST_F(VmDevicesTest, UsbDevicesOfferedByTheVmProcess)
{
   cui::VM *vm = MakeRunning(kBase);
   int changes = 0;
   vm->usbDevicesChanged.connect([&] { changes++; });
   EXPECT_EQ("count 0", Usb(vm));

   // Connected and on a port, yet marked not present: the device must be missing from the list and
   // from the count.
   Say("begin\n"
       "set vmx/usbDev/#1/present 0\n"
       "set vmx/usbDev/#1/name Hidden\n"
       "set vmx/usbDev/#1/connectState/val connected\n"
       "set vmx/usbDev/#1/connectState/val/connected/port 4\n"
       "commit");
   // The listing reads "count 0" before and after, so it can't tell when the update has arrived.
   // The signal can.
   ASSERT_TRUE(LoopUntil([&] { return changes > 0; }));
   EXPECT_EQ("count 0", Usb(vm));

   Say("begin\n"
       "set vmx/usbDev/#2/name Stick\n"
       "set vmx/usbDev/#2/connectState/val connected\n"
       "set vmx/usbDev/#2/connectState/val/connected/port 3\n"
       "set vmx/usbDev/#3/name Mouse\n"
       "set vmx/usbDev/#3/connectState/val disconnected\n"
       "set vmx/usbDev/#4/name Camera\n"
       "set vmx/usbDev/#4/connectState/val connected\n"
       "set vmx/usbDev/#4/connectState/val/connected/port 7\n"
       "commit");
   // The count covers connected devices, not listed ones: Stick and Camera make 2. Mouse is
   // disconnected and shows port 0. None of the three has a present node, and they are offered all
   // the same.
   const std::string three = "#2/Stick:3 #3/Mouse:0 #4/Camera:7 count 2";
   ASSERT_TRUE(LoopUntil([&] { return Usb(vm) == three; })) << Usb(vm);

   /* An entry published without its state yet is not offered. */
   Say("set vmx/usbDev/#5/name Later");
   // Waits on the database node, because the point is that the list stays as it was.
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + "vmx/usbDev/#5/name") == "Later"; }));
   EXPECT_EQ(three, Usb(vm));
   Say("set vmx/usbDev/#5/connectState/val disconnected");
   // The connection state completes the entry, and the device joins the list without its name
   // being sent again.
   ASSERT_TRUE(LoopUntil([&] { return Usb(vm) != three; }));
   EXPECT_EQ("#2/Stick:3 #3/Mouse:0 #4/Camera:7 #5/Later:0 count 2", Usb(vm));
}


TEST_F(VmDevicesTest, ToggleAUsbDevice)
{
   cui::VM *vm = MakeRunning(kBase);
   int changes = 0;
   vm->usbDevicesChanged.connect([&] { changes++; });
   Say("begin\n"
       "set vmx/usbDev/#1/name Stick\n"
       "set vmx/usbDev/#1/connectState/val disconnected\n"
       "set vmx/usbDev/#2/name Camera\n"
       "set vmx/usbDev/#2/connectState/val connected\n"
       "set vmx/usbDev/#2/connectState/val/connected/port 5\n"
       "commit");
   ASSERT_TRUE(LoopUntil([&] { return Usb(vm) == "#1/Stick:0 #2/Camera:5 count 1"; }));
   const std::string stick = vm_ + "vmx/usbDev/#1/";
   const std::string camera = vm_ + "vmx/usbDev/#2/";

   // Remembers the count so that the wait below asks for a signal caused by this toggle and not by
   // the entries published above.
   int before = changes;
   // The same call connects a disconnected device and disconnects a connected one. Stick goes from
   // port 0 to port 1 here, and Camera from port 5 to 0 further down.
   vm->ToggleUSBDevice(stick);
   ASSERT_TRUE(Logged("standin: usb " + stick + " connected port 1\n"));
   ASSERT_TRUE(LoopUntil([&] {
      return changes > before && Usb(vm) == "#1/Stick:1 #2/Camera:5 count 2";
   })) << Usb(vm);
   before = changes;
   vm->ToggleUSBDevice(camera);
   ASSERT_TRUE(Logged("standin: usb " + camera + " disconnected\n"));
   ASSERT_TRUE(LoopUntil([&] {
      return changes > before && Usb(vm) == "#1/Stick:1 #2/Camera:0 count 1";
   })) << Usb(vm);
   EXPECT_TRUE(dlgs_->made.empty());

   // True while at least one request is filed below the device's connection state.
   auto pending = [&](const std::string &dev) {
      return vmdb::ChildIterator(models_->root, dev + "connectState/req/#/").IsValid();
   };
   /* Cancelled: nothing shown once the request has ended. */
   Say("next usb cancelled");
   vm->ToggleUSBDevice(camera);
   // Holds as soon as the toggle returns: the request is filed within the call and carried out
   // later.
   ASSERT_TRUE(pending(camera));
   ASSERT_TRUE(LoopUntil([&] { return !pending(camera); }));
   // The request may leave the database before the model has dealt with its end. Draining the loop
   // gives an unwanted dialog the chance to appear before the check.
   VmhsTestDrainLoop();
   EXPECT_TRUE(dlgs_->made.empty());

   Say("next usb:connected error -43 No free port");
   vm->ToggleUSBDevice(camera);
   ASSERT_TRUE(LoopUntil([&] { return !dlgs_->made.empty(); }));
   // The text sent with the error goes into the message with a full stop added, and the number -43
   // is not shown.
   EXPECT_EQ("Error|Error toggling USB device: No free port.|", LastMade());
   EXPECT_EQ("#1/Stick:1 #2/Camera:0 count 1", Usb(vm));

   /* While a request waits, another on the same device is refused at
    * once, in the words of what it was to do. */
   const struct {
      std::string device;
      const char *shown;
   } held[] = {
      {camera, "Error|Error connecting USB device: "},
      {stick, "Error|Error disconnecting USB device: "},
   };
   for (const auto &h : held) {
      Say("next usb hold");
      vm->ToggleUSBDevice(h.device);
      ASSERT_TRUE(Logged("standin: holding usb"));
      // Counted after the first request has been filed, so the one dialog expected below belongs
      // to the second.
      size_t made = dlgs_->made.size();
      /* The program's menu asks under its own name. */
      vm->SetUSBDeviceConnected(h.device);
      ASSERT_EQ(made + 1, dlgs_->made.size());
      EXPECT_EQ(0u, LastMade().find(h.shown)) << LastMade();
      EXPECT_NE(std::string::npos, LastMade().find(".|")) << LastMade();
      // The request that was held is now carried out. The refused one left nothing behind to run
      // after it.
      ASSERT_TRUE(StandinControl_Ok(control_, "release usb"));
      ASSERT_TRUE(LoopUntil([&] { return !pending(h.device); }));
      VmhsTestDrainLoop();
   }
   // Both devices have changed over exactly once, by the request that was held. Had the refused
   // ones been carried out too, they would be back where they started.
   EXPECT_EQ("#1/Stick:0 #2/Camera:1 count 1", Usb(vm));
}


TEST_F(VmDevicesTest, RemoteDevicesAreFoundByKey)
{
   cui::VM *vm = MakeRunning(kBase);
   /* Only the entries written here: the VM process's own list goes. */
   Say("unset vmx/remDev");
   // The removal arrives some time after the command, and floppy0 is a key from the process's own
   // list, so its going shows that the list has been emptied.
   ASSERT_TRUE(LoopUntil([&] { return vm->FindRemoteDevicePath("floppy0").empty(); }));
   EXPECT_EQ("", vm->FindRemoteDevicePath("ide0:1"));
   Say("begin\n"
       "set vmx/remDev/#1/key ide0:1\n"
       "set vmx/remDev/#2/key ethernet0\n"
       "set vmx/remDev/#2/connectState/val connected\n"
       "commit");
   // The entries are sent as one transaction, so waiting for one key is enough before looking up
   // the others.
   ASSERT_TRUE(LoopUntil([&] { return !vm->FindRemoteDevicePath("ethernet0").empty(); }));
   EXPECT_EQ(vm_ + "vmx/remDev/#2/", vm->FindRemoteDevicePath("ethernet0"));
   // Entry #1 has a key but no connection state and is found all the same. The state plays no part
   // in the lookup.
   EXPECT_EQ(vm_ + "vmx/remDev/#1/", vm->FindRemoteDevicePath("ide0:1"));
   EXPECT_EQ("", vm->FindRemoteDevicePath("floppy0"));
   // An empty key matches no entry and gives an empty path.
   EXPECT_EQ("", vm->FindRemoteDevicePath(""));
}


TEST_F(VmDevicesTest, RemoteDevicesAreTheConfigurationsWithTheirConnectedFlags)
{
   cui::VM *vm = MakeRunning(Fixture());
   Say("unset vmx/remDev");
   ASSERT_TRUE(LoopUntil([&] { return vm->FindRemoteDevicePath("floppy0").empty(); }));
   int calls = 0;
   std::vector<std::string> seen;
   // Copies what it needs as text during the call and keeps no device pointer afterwards. Clearing
   // the list first makes it show the latest call alone.
   auto consumer = [&](const std::list<cui::vmdevice::RemovableDevice *> &devices) {
      calls++;
      seen.clear();
      for (cui::vmdevice::RemovableDevice *d : devices) {
         seen.push_back(d->GetKey() + (d->IsConnected() ? " connected" : " disconnected"));
      }
   };
   // With no remote device the consumer is still called, with an empty list, and before
   // GetRemoteDevices returns: the count is checked without running the loop.
   vm->GetRemoteDevices(consumer);
   EXPECT_EQ(1, calls);
   EXPECT_TRUE(seen.empty());

   /* A key the configuration has no removable device for is left out. */
   Say("begin\n"
       "set vmx/remDev/#1/key ethernet2\n"
       "set vmx/remDev/#1/connectState/val connected\n"
       "set vmx/remDev/#2/key nowhere0\n"
       "set vmx/remDev/#2/connectState/val connected\n"
       "set vmx/remDev/#3/key ide0:1\n"
       "set vmx/remDev/#3/connectState/val disconnected\n"
       "commit");
   ASSERT_TRUE(LoopUntil([&] { return !vm->FindRemoteDevicePath("ide0:1").empty(); }));
   vm->GetRemoteDevices(consumer);
   EXPECT_EQ(2, calls);
   // The devices come from the configuration while the connected flag comes from the remote entry,
   // so ide0:1 reports disconnected as its entry says.
   EXPECT_EQ((std::vector<std::string>{"ethernet2 connected", "ide0:1 disconnected"}), seen);
   // An empty slot is accepted, and the call simply has nobody to report to.
   vm->GetRemoteDevices(cui::VM::RemoteDevicesSlot());
}


TEST_F(VmDevicesTest, NicsOnForeignPrivateNetworksGoToTheBridge)
{
   cui::VM *vm = Make(Fixture());
   RecordInputs();
   // Runs one detach to its end and hands back its outcome. The recorded inputs are cleared first,
   // and the loop is drained after the end so that the recorder has received the whole command
   // before inputs_ is compared.
   auto detach = [&](std::vector<std::string> allowed) {
      inputs_.clear();
      Slots slots;
      vm->DetachForeignPvnNics(allowed, slots.Abort(), slots.Done());
      EXPECT_TRUE(LoopUntil([&] { return slots.Ended(); }));
      VmhsTestDrainLoop();
      return slots;
   };
   // What a moved adapter adds to the command: the bridge as its network, and removable media that
   // does not start connected. Class and media are sent too, as the nodes they select lie below
   // them.
   auto moved = [](const char *nic) {
      const std::string in = std::string("val/dev/#_") + nic + "/";
      return std::vector<std::string>{in + "class/=nic", in + "class/nic/hostif/=bridged",
                                      in + "media/=removable",
                                      in + "media/removable/startConnected/=0"};
   };
   /* The database delivers a command's inputs ordered by path. */
   auto withGeneration = [](std::vector<std::string> inputs, const std::string &g) {
      inputs.push_back("val/generationNo/=" + g);
      return inputs;
   };

   // Read before the command, as the inputs carry the generation that the change was prepared
   // from, and applying it alters the file's state.
   std::string generation = Generation();
   Slots first = detach({kAllowedPvn});
   EXPECT_EQ(1, first.done) << first.text;
   EXPECT_EQ(0, first.errors);
   // Only ethernet2 is on a network outside the list, so the command names nic2 and leaves the
   // other two adapters out altogether.
   EXPECT_EQ(withGeneration(moved("nic2"), generation), inputs_);
   std::string file = File();
   const std::vector<std::string> kept = {
      "ethernet0.connectionType = \"bridged\"\n",
      "ethernet1.connectionType = \"pvn\"\n",
      std::string("ethernet1.pvnID = \"") + kAllowedPvn + "\"\n",
      "ethernet2.connectionType = \"bridged\"\n",
      "ethernet2.startConnected = \"FALSE\"\n",
   };
   for (const std::string &line : kept) {
      EXPECT_NE(std::string::npos, file.find(line)) << line << file;
   }
   // The adapter already bridged and the one on the allowed network must not gain a
   // start-connected line from the move of the third.
   EXPECT_EQ(std::string::npos, file.find("ethernet0.startConnected")) << file;
   EXPECT_EQ(std::string::npos, file.find("ethernet1.startConnected")) << file;

   /* Nothing left to move: only the generation goes, and the command
    * completes. */
   generation = Generation();
   // ethernet2 was bridged by the first call, so this run finds no adapter to move and must still
   // report its end through the done slot.
   Slots nothing = detach({kAllowedPvn});
   EXPECT_EQ(1, nothing.done) << nothing.text;
   EXPECT_EQ(withGeneration({}, generation), inputs_);

   /* Another change applied after this one was prepared. */
   Slots stale;
   std::vector<std::string> none;
   vm->DetachForeignPvnNics(none, stale.Abort(), stale.Done());
   // Written before the loop runs again, so the command still carries the old generation when it
   // is handled. The mismatch ends it with "Stale data" as an error, not as a cancellation.
   Write(Val("generationNo"), std::to_string(std::stoi(Generation()) + 1));
   ASSERT_TRUE(LoopUntil([&] { return stale.Ended(); }));
   VmhsTestDrainLoop();
   EXPECT_EQ(0, stale.done);
   EXPECT_EQ(1, stale.errors);
   EXPECT_FALSE(stale.cancelled);
   EXPECT_EQ("Stale data", stale.text);
   // The whole change is dropped: the adapter that the empty list would have moved is still on its
   // private network.
   EXPECT_EQ("pvn", Read(Val("dev/#_nic1/class/nic/hostif")));

   /* Outside a team an empty list allows no private network. */
   Slots all = detach({});
   EXPECT_EQ(1, all.done) << all.text;
   EXPECT_EQ("bridged", Read(Val("dev/#_nic1/class/nic/hostif")));
   EXPECT_NE(std::string::npos, File().find("ethernet1.startConnected = \"FALSE\"\n"));
}


// A second name for the same fixture. GoogleTest runs suites whose names end in DeathTest before
// the others.
typedef VmDevicesTest VmDevicesDeathTest;

TEST_F(VmDevicesDeathTest, ATypeNumberOutsideTheTableStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   cui::VM *vm = Make(kBase);
   // The first number past the end of the table, whose last type is 16. The call with -1 takes the
   // other side, so both bounds are covered.
   EXPECT_DEATH(vm->ListDevices(17), "NOT_REACHED apps/lib/cui/vm:[0-9]+");
   EXPECT_DEATH(vm->ListDevices(-1), "NOT_REACHED apps/lib/cui/vm:[0-9]+");
}

} // namespace
