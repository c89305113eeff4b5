/* vmDevices_test.cpp --
 *    The VM model's devices over host services and halvex-vmx: the
 *    configured devices of each type number, the disk tests and the
 *    take-snapshot check, the USB devices the VM process offers with
 *    their connect and disconnect requests, network adapters moved off
 *    foreign private networks, and the remote devices' paths.
 */
#include <string.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "diskLibCreate.h"

#include "cuiModelTestUtil.h"
#include "cui/vm.h"
#include "standinControlClient.h"
#include "vmdbTestUtil.h"
#include "vmhsInt.h"

namespace {

const char kBase[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

const char kAllowedPvn[] = "52 0a 11 22 33 44 55 66-77 88 99 aa bb cc dd ee";
const char kForeignPvn[] = "52 0b 01 02 03 04 05 06-07 08 09 0a 0b 0c 0d 0e";

/* An IDE disk, an IDE CD-ROM, a SCSI disk on a host device, a disk in
 * each independent mode, a disk the test marks not present, and NICs
 * bridged, on the allowed private network and on a foreign one. */
std::string
Fixture()
{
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

/* What reached an operation's two slots. */
struct Slots {
   int done = 0;
   int errors = 0;
   bool cancelled = false;
   std::string text;
   cui::AbortSlot Abort() {
      return [this](bool c, const cui::Error &e) {
         errors++;
         cancelled = c;
         text = e.what();
      };
   }
   cui::VM::DoneSlot Done() {
      return [this] { done++; };
   }
   bool Ended() const { return done + errors > 0; }
};


class VmDevicesTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      control_ = home_.path() + "/control";
      setenv("HALVEX_STANDIN_CONTROL", control_.c_str(), 1);
   }
   void TearDown() override {
      delete model_;
      model_ = NULL;
      unsetenv("HALVEX_STANDIN_CONTROL");
      CuiModelTest::TearDown();
   }
   /* The model of a VM managed from text; closing forgets it. */
   cui::VM *Make(const std::string &text) {
      vm_ = ManageVm(cfg_, text.c_str());
      EXPECT_FALSE(vm_.empty());
      model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
      model_->closing.connect([this] { model_ = NULL; });
      return model_;
   }
   std::string Val(const std::string &rel) { return vm_ + "vmx/cfgState/val/" + rel; }
   void Say(const std::string &lines) {
      ASSERT_TRUE(StandinControl_Ok(control_, lines)) << lines;
   }
   std::string Power(const std::string &op) { return Outcome(Cmd(op, {})); }
   /* A small sparse disk beside the configuration, for what opens it. */
   void MakeDisk(const std::string &name) {
      std::string path = vmDir_ + "/" + name;
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.fileName = const_cast<char *>(path.c_str());
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_TRUE(DiskLib_Init());
      DiskLibError err = DiskLib_Create(&p, NULL, NULL);
      DiskLib_Exit();
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, err) << name;
   }

   std::string control_;
   cui::VM *model_ = NULL;
};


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
   ASSERT_EQ("dev/#_ideDev0:0/class/ideDev/ dev/#_ideDev0:1/class/ideDev/ "
             "dev/#_ideDev1:0/class/ideDev/",
             Join(vm->ListDevices(5)));
   Write(Val("dev/#_ideDev1:0/present"), "0");
   /* No file gives a device without a class. */
   Write(Val("dev/#_zz/ix"), "7");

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
   Write(Val("dev/#_ideDev1:0/class/ideDev/subclass/disk/mode"), "independent-persistent");

   /* Only a disk on a host device is raw: not the CD-ROM on one. */
   EXPECT_EQ("device", Read(Val("dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif")));
   EXPECT_TRUE(vm->HasRawDisk());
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
   Write(Val("dev/#_scsiDev0:2/class/scsiDev/subclass/disk/mode"), "persistent");
   for (const auto &m : modes) {
      Write(Val("dev/#_scsiDev0:1/class/scsiDev/subclass/disk/mode"), m.mode);
      EXPECT_EQ(m.independent, vm->HasIndependentDisk()) << m.mode;
   }

   EXPECT_FALSE(vm->HasSuspendedDisk());
   Write(vm_ + "vmx/caps/hasSuspendedDisk", "1");
   EXPECT_TRUE(vm->HasSuspendedDisk());
   Write(vm_ + "vmx/caps/hasSuspendedDisk", "0");
   EXPECT_FALSE(vm->HasSuspendedDisk());
}


TEST_F(VmDevicesTest, TheFirstRefusalOfASnapshotDecides)
{
   cui::VM *vm = Make(Fixture());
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
      int code = -7;
      EXPECT_EQ(c.code == 0, vm->CanTakeSnapshot(&code)) << c.code;
      EXPECT_EQ(c.code, code);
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
            return VMHSFindVM(client_->hs, vm_.c_str())->mountState == VMHSVM_UNMOUNTED;
         }));
         VmhsTestDrainLoop();
      }
      int code = -7;
      EXPECT_EQ(s.code == 0, vm->CanTakeSnapshot(&code)) << (s.op ? s.op : "managed");
      EXPECT_EQ(s.code, code) << (s.op ? s.op : "managed");
   }
}

} // namespace
