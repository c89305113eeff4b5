/* vmDeviceController_test.cpp --
 *    The controllers on a managed machine: each loads the devices whose
 *    ctlrIx/ names it and creates them by subclass, their labels, limits
 *    and lookups, the saves of the IDE controller (no node of its own)
 *    and of the SCSI controller (its node and model), a device change
 *    that reaches the save through its controller, and the fatal stops.
 */
#include <algorithm>

#include "cui/vmDeviceSCSICtlr.h"
#include "vmStorageBed.h"

namespace {

using namespace cui::vmdevice;

/* "label@index" of every device on a controller, in list order. */
std::string
Summary(const Controller *ctlr)
{
   std::string s;
   for (Device *d : ctlr->GetDevices()) {
      s += (s.empty() ? "" : " ") + d->GetName() + "@" + std::to_string(d->GetIndex());
   }
   return s;
}

class ControllerTest : public StorageBed {};


TEST_F(ControllerTest, EachControllerLoadsTheDevicesThatNameIt)
{
   LoadControllers();
   ASSERT_EQ(2u, edit->ideCtlrList.GetDevices().size());
   ASSERT_EQ(1u, edit->scsiCtlrList.GetDevices().size());

   /* Unit numbers as indexes: two "CD-ROM 1" on two controllers. */
   EXPECT_EQ("Hard Disk 1@0 CD-ROM 2@1", Summary(Ide(0)));
   EXPECT_EQ("CD-ROM 1@0 Hard Disk 2@1", Summary(Ide(1)));
   EXPECT_EQ("CD-ROM 1@0 Hard Disk 2@1 Generic SCSI@4", Summary(Scsi(0)));

   const struct {
      Controller *ctlr;
      size_t at;
      int type;
      const char *key;
   } devices[] = {
      {Ide(0), 0, TYPE_HARD_DISK, "ide0:0"}, {Ide(0), 1, TYPE_CDROM, "ide0:1"},
      {Ide(1), 0, TYPE_CDROM, "ide1:0"},     {Ide(1), 1, TYPE_HARD_DISK, "ide1:1"},
      {Scsi(0), 0, TYPE_CDROM, "scsi0:0"},   {Scsi(0), 1, TYPE_HARD_DISK, "scsi0:1"},
      {Scsi(0), 2, TYPE_SCSI_DEVICE, "scsi0:4"},
   };
   for (const auto &d : devices) {
      Device *device = d.ctlr->GetDevices().at(d.at);
      EXPECT_EQ(d.type, device->GetType()) << d.key;
      EXPECT_EQ(d.key, device->GetKey());
      EXPECT_EQ(d.ctlr, dynamic_cast<ControlledDevice *>(device)->GetController()) << d.key;
      EXPECT_EQ(edit.get(), device->GetOwner()) << d.key;
      EXPECT_FALSE(device->IsNew() || device->IsModified()) << d.key;
   }
   /* The kinds by subclass, with what their nodes hold. */
   EXPECT_EQ("Store.hvdk", On<HardDisk>(Ide(0), 0)->GetFilePath());
   EXPECT_EQ("/dev/hdc", On<CDROM>(Ide(0), 1)->GetHostDevice());
   EXPECT_EQ("/dev/sg1", On<GenericSCSI>(Scsi(0), 2)->GetHostDevice());
   EXPECT_FALSE(On<CDROM>(Ide(0), 1)->GetStartConnected());

   /* The controllers themselves. */
   EXPECT_EQ("IDE Controller 1|0|2|ideCtlr|0",
             Ide(0)->GetName() + "|" + std::to_string(Ide(0)->GetIndex()) + "|" +
                std::to_string(Ide(0)->GetType()) + "|" + Ide(0)->GetClassKey() + "|" +
                std::to_string(Ide(0)->IsRemovable()));
   EXPECT_EQ("IDE Controller 2", Ide(1)->GetName());
   EXPECT_EQ("SCSI Controller 1|0|1|scsiCtlr|1",
             Scsi(0)->GetName() + "|" + std::to_string(Scsi(0)->GetIndex()) + "|" +
                std::to_string(Scsi(0)->GetType()) + "|" + Scsi(0)->GetClassKey() + "|" +
                std::to_string(Scsi(0)->IsRemovable()));
   EXPECT_EQ(SCSICtlr::VIRTUALDEV_VMXLSILOGIC, Scsi(0)->GetVirtualDev());
   EXPECT_FALSE(Scsi(0)->IsModified());
   EXPECT_EQ("scsi0", Scsi(0)->GetKey());
   EXPECT_EQ(2, Ide(0)->GetControllerType());
   EXPECT_EQ(1, Scsi(0)->GetControllerType());
   EXPECT_EQ(TYPE_IDE_DEVICE, Ide(0)->GetDeviceType());
   EXPECT_EQ(TYPE_SCSI_DEVICE, Scsi(0)->GetDeviceType());
   EXPECT_EQ(host_->GetMaxDevicesPerController(5), Ide(1)->GetMaxDevices());
   EXPECT_EQ(host_->GetMaxDevicesPerController(6), Scsi(0)->GetMaxDevices());

   /* Found from the owner, through the controller lists. */
   EXPECT_EQ(Ide(1)->GetDevices()[0], edit->FindDevice("ide1:0"));
   EXPECT_EQ(Scsi(0)->GetDevices()[2], edit->FindDevice("scsi0:4"));
   EXPECT_EQ(Scsi(0), edit->FindDevice("scsi0"));
   EXPECT_EQ(NULL, edit->FindDevice("ide1:2"));
   EXPECT_EQ(&edit->ideCtlrList, edit->GetDeviceList(2));
   EXPECT_EQ(&edit->scsiCtlrList, edit->GetDeviceList(1));
}


TEST_F(ControllerTest, TheFilterGoesByTheNodesIndexNotItsName)
{
   /* A drive of the second controller at an element named for the first
    * (in the place of a disk that is gone). */
   const std::string val = vm_ + "vmx/cfgState/val/";
   Write({{val + "dev/#_ideDev0:1/class/ideDev/ctlrIx", "1"},
          {val + "dev/#_ideDev1:1/present", "0"}});
   LoadControllers();
   EXPECT_EQ("Hard Disk 1@0", Summary(Ide(0)));
   EXPECT_EQ("CD-ROM 2@1 CD-ROM 1@0", Summary(Ide(1)));

   /* The index it has when it loads decides. */
   IDECtlr third(edit.get());
   third.SetIndex(3);
   third.Load(tree_, "");
   EXPECT_TRUE(third.GetDevices().empty());
   EXPECT_TRUE(third.AcceptsNode(tree_, "dev/#_ideDev0:1/") == false);
   EXPECT_TRUE(Ide(1)->AcceptsNode(tree_, "dev/#_ideDev0:1/"));

   /* A configuration of a machine: its own context, on the path given. */
   TEditableVMDB placed(host_, vm.get(), vm_ + "vmx/cfgState/");
   EXPECT_EQ(vm.get(), placed.GetVM());
   EXPECT_EQ(vm_ + "vmx/cfgState/", placed.GetContext()->GetCurrentPath());
   EXPECT_EQ("val/", placed.GetCfgTreePath());
   EXPECT_NE(tree_, placed.GetContext());
   EXPECT_EQ(vm_ + "vmx/cfgState/", placed.GetContextPath());
   EXPECT_EQ("/", TEditableVMDB(host_, vm.get()).GetContext()->GetCurrentPath());

   /* A configuration without a machine has no devices to put on it. */
   TEditableVMDB bare(host_, NULL);
   IDECtlr lone(&bare);
   int changes = 0;
   lone.DeviceListBase::changed.connect([&] { changes++; });
   lone.Load(tree_, "");
   EXPECT_TRUE(lone.GetDevices().empty());
   EXPECT_EQ(1, changes);
}


TEST_F(ControllerTest, AddingGoesUpToTheControllersLimit)
{
   LoadControllers();
   /* ide0 is full. */
   std::unique_ptr<CDROM> refused(new CDROM(Ide(0)));
   try {
      Ide(0)->AddDevice(refused.get());
      ADD_FAILURE() << "a full controller took a device";
   } catch (const cui::Error &e) {
      EXPECT_STREQ("The maximum number of devices of this type has been reached", e.what());
   }
   EXPECT_EQ(2u, Ide(0)->GetDevices().size());

   /* The SCSI controller gives the lowest free unit. */
   GenericSCSI *added = new GenericSCSI(Scsi(0));
   Scsi(0)->AddDevice(added);
   EXPECT_EQ(2, added->GetIndex());
   EXPECT_TRUE(added->IsNew());
   EXPECT_EQ("Generic SCSI", added->GetName());
   EXPECT_EQ(edit.get(), added->GetOwner());
   /* Adding through the controller marks it, so its list saves it. */
   EXPECT_TRUE(Scsi(0)->IsModified());
   for (int i = Scsi(0)->GetDevices().size(); i < Scsi(0)->GetMaxDevices(); i++) {
      Scsi(0)->AddDevice(new HardDisk(Scsi(0)));
   }
   EXPECT_FALSE(Scsi(0)->HasFreeSlot());
   HardDisk extra(Scsi(0));
   EXPECT_THROW(Scsi(0)->AddDevice(&extra), cui::Error);

   /* The user adds devices he builds: a controller cannot guess a kind. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(Ide(1)->AddNewDevice(), "NOT_IMPLEMENTED apps/lib/cui/vmDeviceController:231");
}


TEST_F(ControllerTest, TheIdeControllersSaveOnlyTheirChangedDevices)
{
   LoadControllers();
   CDROM *image = On<CDROM>(Ide(1), 0);
   image->SetImagePath("/iso/other.iso");
   CDROM *fresh = new CDROM(Ide(1));
   Ide(1)->RemoveDevice(Ide(1)->GetDevices()[1]);
   Ide(1)->AddDevice(fresh);

   vmdb::RefPtr<vmdb::Context> cmd = Command();
   edit->ideCtlrList.Save(cmd);
   /* No node for a controller; the changed drive's own node, and the
    * removed disk's node reused by the new drive. */
   std::vector<std::string> elements = Elements(cmd);
   std::sort(elements.begin(), elements.end());
   EXPECT_EQ((std::vector<std::string>{"dev/#_ideDev1:0/", "dev/#_ideDev1:1/"}), elements);
   EXPECT_FALSE(fresh->IsNew());
   const std::string c = "dev/#_ideDev1:0/";
   EXPECT_EQ("1|ideDev|removable|1|0|1|cdrom|image|/iso/other.iso",
             Text(cmd, c + "present/") + "|" + Text(cmd, c + "class/") + "|" +
                Text(cmd, c + "media/") + "|" + Text(cmd, c + "media/removable/startConnected/") +
                "|" + Text(cmd, c + "class/ideDev/ix/") + "|" +
                Text(cmd, c + "class/ideDev/ctlrIx/") + "|" +
                Text(cmd, c + "class/ideDev/subclass/") + "|" +
                Text(cmd, c + "class/ideDev/subclass/cdrom/hostif/") + "|" +
                Text(cmd, c + "class/ideDev/subclass/cdrom/hostif/image/filePath/"));
   const std::string r = "dev/#_ideDev1:1/class/ideDev/";
   EXPECT_EQ("1|1|cdrom|device", Text(cmd, r + "ix/") + "|" + Text(cmd, r + "ctlrIx/") + "|" +
                                    Text(cmd, r + "subclass/") + "|" +
                                    Text(cmd, r + "subclass/cdrom/hostif/"));
}


TEST_F(ControllerTest, TheScsiControllerWritesItsNodeModelAndDevices)
{
   LoadControllers();
   /* A change on a stored controller's device reaches the save: the
    * controller is marked by it. */
   On<HardDisk>(Scsi(0), 1)->SetMode(HardDisk::MODE_APPEND);
   EXPECT_TRUE(Scsi(0)->IsModified());
   /* A new controller with a new disk on it. */
   SCSICtlr *second = dynamic_cast<SCSICtlr *>(edit->scsiCtlrList.AddNewDevice());
   ASSERT_TRUE(second != NULL);
   EXPECT_EQ("SCSI Controller 2", second->GetName());
   HardDisk *disk = new HardDisk(second);
   second->AddDevice(disk);

   vmdb::RefPtr<vmdb::Context> cmd = Command();
   edit->scsiCtlrList.Save(cmd);
   const std::string s = "dev/#_scsiCtlr0/";
   EXPECT_EQ("1|scsiCtlr|fixed|0|vmxlsilogic",
             Text(cmd, s + "present/") + "|" + Text(cmd, s + "class/") + "|" +
                Text(cmd, s + "media/") + "|" + Text(cmd, s + "class/scsiCtlr/ix/") + "|" +
                Text(cmd, s + "class/scsiCtlr/virtualDev/"));
   EXPECT_EQ("append", Text(cmd, "dev/#_scsiDev0:1/class/scsiDev/subclass/disk/mode/"));
   /* Unchanged devices stay out. */
   EXPECT_EQ("-", Text(cmd, "dev/#_scsiDev0:0/present/"));

   const std::string n = second->GetPath();
   const std::string d = disk->GetPath();
   ASSERT_NE("", n);
   ASSERT_NE("", d);
   EXPECT_EQ("1|scsiCtlr|fixed|1|buslogic",
             Text(cmd, n + "present/") + "|" + Text(cmd, n + "class/") + "|" +
                Text(cmd, n + "media/") + "|" + Text(cmd, n + "class/scsiCtlr/ix/") + "|" +
                Text(cmd, n + "class/scsiCtlr/virtualDev/"));
   EXPECT_EQ("1|scsiDev|fixed|0|1|disk|file",
             Text(cmd, d + "present/") + "|" + Text(cmd, d + "class/") + "|" +
                Text(cmd, d + "media/") + "|" + Text(cmd, d + "class/scsiDev/ix/") + "|" +
                Text(cmd, d + "class/scsiDev/ctlrIx/") + "|" +
                Text(cmd, d + "class/scsiDev/subclass/") + "|" +
                Text(cmd, d + "class/scsiDev/subclass/disk/hostif/"));

   /* Removing a device of a stored controller reaches the save too. */
   LoadControllers();
   EXPECT_FALSE(Scsi(0)->IsModified());
   Scsi(0)->RemoveDevice(Scsi(0)->GetDevices()[2]);
   vmdb::RefPtr<vmdb::Context> again = Command();
   edit->scsiCtlrList.Save(again);
   EXPECT_EQ("0", Text(again, "dev/#_scsiDev0:4/present/"));
}


TEST_F(ControllerTest, TheFourScsiModelsRoundTrip)
{
   /* Saved into a change, loaded from the machine (where the devices on
    * the controller are). */
   const char *const texts[] = {"buslogic", "lsilogic", "vmxbuslogic", "vmxlsilogic"};
   const std::string p = "dev/#_scsiCtlr0/class/scsiCtlr/";
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   for (int model = 0; model < 4; model++) {
      SCSICtlr ctlr(edit.get());
      ctlr.SetVirtualDev(model);
      cmd->Set("dev/#_scsiCtlr0/class/", Value("scsiCtlr"));
      ctlr.Save(cmd, p);
      const std::string text = Text(cmd, p + "virtualDev/");
      EXPECT_EQ(texts[model], text);
      Write(vm_ + "vmx/cfgState/val/" + p + "virtualDev", text);
      SCSICtlr back(edit.get());
      back.Load(tree_, p);
      EXPECT_EQ(model, back.GetVirtualDev()) << texts[model];
      EXPECT_EQ(3u, back.GetDevices().size());
   }
}


/* A controller of a kind there is none of. */
class OddCtlr : public Controller {
public:
   explicit OddCtlr(cui::VMEditable *owner) : Controller(owner, 7, 5) {}
   void UpdateLabel() override {}
   int GetType() const override { return 7; }
   std::string GetClassKey() const override { return "odd"; }
};

TEST_F(ControllerTest, TextsAndTypesOutsideTheTablesStop)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   /* An unset subclass reads as the empty text. */
   cmd->Set("dev/#1/class/", Value("ideDev"));
   cmd->Set("dev/#1/class/ideDev/ctlrIx/", Value(0));
   IDECtlr ide(edit.get());
   EXPECT_DEATH(ide.CreateDevice(cmd, "dev/#1/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceController:231");

   OddCtlr odd(edit.get());
   CDROM cdrom(&odd);
   EXPECT_DEATH(odd.GetDeviceClass(&cdrom),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceController:300");
   EXPECT_EQ("ideDev", ide.GetDeviceClass(&cdrom));

   cmd->Set("dev/#2/class/", Value("scsiCtlr"));
   SCSICtlr scsi(edit.get());
   EXPECT_DEATH(scsi.Load(cmd, "dev/#2/class/scsiCtlr/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceSCSICtlr:120");
   cmd->Set("dev/#2/class/scsiCtlr/virtualDev/", Value("lsilogic2"));
   EXPECT_DEATH(scsi.Load(cmd, "dev/#2/class/scsiCtlr/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceSCSICtlr:120");
   for (int model : {4, -1}) {
      scsi.SetVirtualDev(model);
      EXPECT_DEATH(scsi.Save(cmd, "dev/#2/class/scsiCtlr/"),
                   "NOT_IMPLEMENTED apps/lib/cui/vmDeviceSCSICtlr:171");
   }
}

} // namespace
