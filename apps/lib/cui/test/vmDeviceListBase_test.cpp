/* vmDeviceListBase_test.cpp --
 *    The device lists and their owner on a managed machine: loading
 *    nodes, slots and limits, additions that reuse removed nodes,
 *    removals, saves of only what changed into a configuration change,
 *    the lookups over the owner's lists, and the fatal stop for a
 *    foreign device.
 */
#include <algorithm>
#include <functional>

#include "cui/vm.h"
#include "vmDeviceBed.h"
#include "vmdbTestUtil.h"

namespace {

using namespace cui::vmdevice;

const char kFull[] = "The maximum number of devices of this type has been reached";
const char kPoweredOn[] = "The virtual machine must be powered off to remove a device from it";

/* "label@index" of every device, in list order. */
std::string
Summary(const DeviceListBase &list)
{
   std::string s;
   for (Device *d : list.GetDevices()) {
      s += (s.empty() ? "" : " ") + d->GetName() + "@" + std::to_string(d->GetIndex());
   }
   return s;
}

std::string
Thrown(const std::function<void()> &f)
{
   try {
      f();
   } catch (const cui::Error &e) {
      return e.what();
   }
   return "nothing";
}

class DeviceListTest : public DeviceBed {
protected:
   /* The machine's two serial ports into list. */
   void LoadSerials(DeviceListBase &list) {
      list.LoadNodes(tree_, {Listed("#_serial0", "serial"), Listed("#_serial2", "serial")});
   }
};


TEST_F(DeviceListTest, LoadingNodesBuildsLabelledUnmodifiedDevices)
{
   DeviceList<Serial> &serials = owner_->serialList;
   int changes = 0;
   serials.changed.connect([&] { changes++; });
   LoadSerials(serials);
   EXPECT_EQ(1, changes);
   EXPECT_EQ("Serial Port 1@0 Serial Port 3@2", Summary(serials));
   Device *first = serials.GetDevices()[0];
   /* Paths relative to the tree's context, however they were listed. */
   EXPECT_EQ("dev/#_serial0/", first->GetPath());
   EXPECT_EQ("serial0", first->GetKey());
   EXPECT_FALSE(first->IsNew() || first->IsModified());
   std::vector<Serial *> typed = serials.GetTypedDevices();
   EXPECT_FALSE(typed[0]->GetStartConnected());
   EXPECT_TRUE(typed[1]->GetStartConnected());
   EXPECT_TRUE(serials.HasFreeSlot());

   /* Limit 1 never reads ix/ (the memory and CPU classes declare
    * none); DeviceList<Memory> hands its device out as a Memory. */
   owner_->memoryList.LoadNodes(tree_, {Listed("#_memory", "memory")});
   ASSERT_EQ(1u, owner_->memoryList.GetTypedDevices().size());
   EXPECT_EQ(256u, owner_->memoryList.GetTypedDevices()[0]->GetSizeMb());
   EXPECT_EQ("Memory@0", Summary(owner_->memoryList));
   EXPECT_FALSE(owner_->memoryList.HasFreeSlot());
   owner_->cpuList.LoadNodes(tree_, {Listed("#_vcpu", "vcpu")});
   owner_->audioList.LoadNodes(tree_, {Listed("#_audio", "audio")});
   owner_->usbCtlrList.LoadNodes(tree_, {Listed("#_usbCtlr", "usbCtlr")});
   owner_->parallelList.LoadNodes(tree_, {Listed("#_parallel1", "parallel")});
   EXPECT_EQ("CPUs@0", Summary(owner_->cpuList));
   EXPECT_EQ("Sound Adapter@0", Summary(owner_->audioList));
   EXPECT_EQ("USB Controller@0", Summary(owner_->usbCtlrList));
   EXPECT_EQ("Parallel Port 2@1", Summary(owner_->parallelList));

   /* A second load replaces the first; none at all still signals. */
   serials.LoadNodes(tree_, {Listed("#_serial2", "serial")});
   EXPECT_EQ("Serial Port 3@2", Summary(serials));
   serials.LoadNodes(tree_, {});
   EXPECT_EQ(3, changes);
   EXPECT_EQ("", Summary(serials));
   EXPECT_EQ(4, serials.GetMaxDevices());

   /* Clear emits nothing and frees every slot. */
   owner_->memoryList.changed.connect([&] { changes++; });
   owner_->memoryList.Clear();
   EXPECT_EQ(3, changes);
   EXPECT_TRUE(owner_->memoryList.GetDevices().empty());
   EXPECT_TRUE(owner_->memoryList.HasFreeSlot());
}


TEST_F(DeviceListTest, ListsLoadFromTheManagedMachine)
{
   /* A port that is not present, beside the machine's own. */
   const std::string gone = vm_ + "vmx/cfgState/val/dev/#_serial1/";
   Write({{gone + "present", "0"}, {gone + "key", "serial1"}, {gone + "class", "serial"},
          {gone + "class/serial/ix", "1"}, {gone + "media", "removable"}});
   std::unique_ptr<cui::VM> vm(new cui::VM(models_->root, vm_, dlgs_, host_));
   int changes = 0;
   for (DeviceListBase *list : {(DeviceListBase *)&owner_->audioList,
                                (DeviceListBase *)&owner_->cpuList,
                                (DeviceListBase *)&owner_->memoryList,
                                (DeviceListBase *)&owner_->parallelList,
                                (DeviceListBase *)&owner_->serialList,
                                (DeviceListBase *)&owner_->usbCtlrList,
                                (DeviceListBase *)&owner_->videoList}) {
      list->changed.connect([&] { changes++; });
      list->Load(tree_, vm.get());
   }
   /* Once per list, the empty video list too. */
   EXPECT_EQ(7, changes);
   EXPECT_EQ("Sound Adapter@0", Summary(owner_->audioList));
   EXPECT_EQ("CPUs@0", Summary(owner_->cpuList));
   EXPECT_EQ("Memory@0", Summary(owner_->memoryList));
   EXPECT_EQ("Parallel Port 2@1", Summary(owner_->parallelList));
   EXPECT_EQ("Serial Port 1@0 Serial Port 3@2", Summary(owner_->serialList));
   EXPECT_EQ("USB Controller@0", Summary(owner_->usbCtlrList));
   EXPECT_EQ("", Summary(owner_->videoList));
   EXPECT_EQ(2, owner_->cpuList.GetTypedDevices()[0]->GetNum());
   EXPECT_EQ(256u, owner_->memoryList.GetTypedDevices()[0]->GetSizeMb());
   Audio *audio = owner_->audioList.GetTypedDevices()[0];
   EXPECT_EQ("sound|0|1|/dev/dsp1", audio->GetKey() + "|" + std::to_string(audio->GetEmulation()) +
                                       "|" + std::to_string(audio->GetAutodetect()) + "|" +
                                       audio->GetHostDevice());
   EXPECT_FALSE(owner_->usbCtlrList.GetTypedDevices()[0]->GetAutoconnectDevices());
   EXPECT_EQ("dev/#_serial0/", owner_->serialList.GetDevices()[0]->GetPath());
   EXPECT_FALSE(owner_->serialList.GetTypedDevices()[0]->GetStartConnected());

   /* The memory page's road: load, change, save only that device. */
   owner_->memoryList.GetTypedDevices()[0]->SetSizeMb(512u);
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   owner_->memoryList.Save(cmd);
   owner_->serialList.Save(cmd);
   EXPECT_EQ(std::vector<std::string>{"dev/#_memory/"}, Elements(cmd));
   EXPECT_EQ("512", Text(cmd, "dev/#_memory/class/memory/sizeMb/"));
}


TEST_F(DeviceListTest, NodeLevelEntriesAndBadNodes)
{
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   /* A serial port on a fixed medium keeps its default start flag. */
   cmd->Set("dev/#1/key/", Value("serial1"));
   cmd->Set("dev/#1/class/", Value("serial"));
   cmd->Set("dev/#1/class/serial/ix/", Value(1));
   cmd->Set("dev/#1/media/", Value("fixed"));
   /* Outside the four slots: skipped, with a warning naming it. */
   cmd->Set("dev/#2/key/", Value("serial9"));
   cmd->Set("dev/#2/class/", Value("serial"));
   cmd->Set("dev/#2/class/serial/ix/", Value(9));
   cmd->Set("dev/#3/key/", Value("serial8"));
   cmd->Set("dev/#3/class/", Value("serial"));
   cmd->Set("dev/#3/class/serial/ix/", Value(-1));
   DeviceList<Serial> &serials = owner_->serialList;
   int changes = 0;
   serials.changed.connect([&] { changes++; });
   VmdbLogMark mark;
   serials.LoadNodes(cmd, {"dev/#1/class/serial/", "dev/#2/class/serial/",
                           "dev/#3/class/serial/"});
   EXPECT_EQ("Serial Port 2@1", Summary(serials));
   EXPECT_TRUE(serials.GetTypedDevices()[0]->GetStartConnected());
   EXPECT_TRUE(mark.Has("dev/#2/")) << mark.Text();
   EXPECT_TRUE(mark.Has("dev/#3/")) << mark.Text();
   EXPECT_EQ(1, changes);
   /* Every slot but the one taken is free. */
   for (int i = 0; i < 3; i++) {
      serials.AddNewDevice();
   }
   EXPECT_EQ("Serial Port 2@1 Serial Port 1@0 Serial Port 3@2 Serial Port 4@3", Summary(serials));

   /* A node that fails midway: the devices before it stay and the list
    * does not signal. */
   DeviceList<Parallel> &parallels = owner_->parallelList;
   int parallelChanges = 0;
   parallels.changed.connect([&] { parallelChanges++; });
   EXPECT_THROW(parallels.LoadNodes(tree_, {Listed("#_parallel1", "parallel"),
                                            "dev/#_missing/class/parallel/"}),
                vmdb::Error);
   EXPECT_EQ("Parallel Port 2@1", Summary(parallels));
   EXPECT_EQ(0, parallelChanges);
}


/* The same nodes listed relative (split where it stands) or absolute
 * (through the database) load the same devices. */
struct ListedForm {
   const char *name;
   std::function<std::string(const std::string &vm, const std::string &element)> make;
};

class DeviceListForms : public DeviceListTest, public ::testing::WithParamInterface<ListedForm> {};

TEST_P(DeviceListForms, LoadTheSameDevices)
{
   DeviceList<Serial> &serials = owner_->serialList;
   LoadSerials(serials);
   std::vector<std::string> want;
   for (Device *d : serials.GetDevices()) {
      want.push_back(d->GetPath() + " " + d->GetKey() + " " + d->GetName());
   }
   ASSERT_EQ(2u, want.size());

   serials.LoadNodes(tree_, {GetParam().make(vm_, "#_serial0"),
                             GetParam().make(vm_, "#_serial2")});
   std::vector<std::string> got;
   for (Device *d : serials.GetDevices()) {
      got.push_back(d->GetPath() + " " + d->GetKey() + " " + d->GetName());
   }
   EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(
   Forms, DeviceListForms,
   ::testing::Values(
      ListedForm{"Relative",
                 [](const std::string &, const std::string &e) {
                    return "dev/" + e + "/class/serial/";
                 }},
      ListedForm{"Absolute",
                 [](const std::string &vm, const std::string &e) {
                    return vm + "vmx/cfgState/val/dev/" + e + "/class/serial/";
                 }}),
   [](const ::testing::TestParamInfo<ListedForm> &info) { return info.param.name; });


TEST_F(DeviceListTest, SlotsAndLimits)
{
   /* Limit 3 holding 0 and 2: the gap is filled first. */
   DeviceList<Serial> serials(owner_.get(), TYPE_SERIAL, 3);
   EXPECT_TRUE(serials.AllowsMultiple());
   LoadSerials(serials);
   Device *added = serials.AddNewDevice();
   EXPECT_EQ(1, added->GetIndex());
   EXPECT_EQ("Serial Port 2", added->GetName());
   EXPECT_TRUE(added->IsNew());
   EXPECT_EQ("", added->GetPath());
   EXPECT_FALSE(serials.HasFreeSlot());

   /* Full: refused, nothing changes, and the refused device is not
    * leaked (the sanitizers would say). */
   int changes = 0;
   serials.changed.connect([&] { changes++; });
   EXPECT_EQ(kFull, Thrown([&] { serials.AddNewDevice(); }));
   std::unique_ptr<Serial> extra(new Serial(owner_.get()));
   EXPECT_EQ(kFull, Thrown([&] { serials.AddDevice(extra.get()); }));
   EXPECT_EQ("Serial Port 1@0 Serial Port 3@2 Serial Port 2@1", Summary(serials));
   EXPECT_FALSE(serials.HasFreeSlot());
   EXPECT_TRUE(serials.GetRemovedNodes().empty());
   EXPECT_EQ(0, changes);

   /* A new limit is a new, empty slot map, whatever the list holds. */
   serials.SetMaxDevices(5);
   EXPECT_EQ(5, serials.GetMaxDevices());
   EXPECT_EQ(3u, serials.GetDevices().size());
   for (int i = 0; i < 5; i++) {
      serials.AddDevice(new Serial(owner_.get()));
   }
   EXPECT_EQ(kFull, Thrown([&] { serials.AddNewDevice(); }));

   /* A full list keeps its removed nodes too. */
   serials.RemoveDevice(serials.GetDevices()[0]);
   ASSERT_EQ(1u, serials.GetRemovedNodes().size());
   serials.SetMaxDevices(0);
   EXPECT_FALSE(serials.AllowsMultiple());
   EXPECT_EQ(kFull, Thrown([&] { serials.AddNewDevice(); }));
   EXPECT_EQ(1u, serials.GetRemovedNodes().size());
   EXPECT_EQ(7u, serials.GetDevices().size());
   /* Removing a device whose index the smaller map lacks is harmless. */
   serials.RemoveDevice(serials.GetDevices().back());
   EXPECT_EQ(6u, serials.GetDevices().size());
}


TEST_F(DeviceListTest, ARemovedNodeIsReusedAndRewritten)
{
   DeviceList<Serial> &serials = owner_->serialList;
   LoadSerials(serials);
   int changes = 0;
   serials.changed.connect([&] { changes++; });
   serials.RemoveDevice(serials.GetDevices()[1]);
   EXPECT_EQ(1, changes);
   ASSERT_EQ(1u, serials.GetRemovedNodes().size());
   EXPECT_EQ("dev/#_serial2/", serials.GetRemovedNodes().front().path);
   EXPECT_EQ(2, serials.GetRemovedNodes().front().index);

   /* The next device takes that node and number instead of slot 1. */
   Device *added = serials.AddNewDevice();
   EXPECT_EQ("dev/#_serial2/", added->GetPath());
   EXPECT_EQ(2, added->GetIndex());
   EXPECT_EQ("Serial Port 3", added->GetName());
   EXPECT_FALSE(added->IsNew());
   EXPECT_TRUE(serials.GetRemovedNodes().empty());
   EXPECT_EQ(2, changes);

   vmdb::RefPtr<vmdb::Context> cmd = Command();
   serials.Save(cmd);
   EXPECT_EQ(std::vector<std::string>{"dev/#_serial2/"}, Elements(cmd));
   const std::string n = "dev/#_serial2/";
   EXPECT_EQ("1|serial|removable|1|2",
             Text(cmd, n + "present/") + "|" + Text(cmd, n + "class/") + "|" +
                Text(cmd, n + "media/") + "|" + Text(cmd, n + "media/removable/startConnected/") +
                "|" + Text(cmd, n + "class/serial/ix/"));

   /* A device never saved leaves no record behind. */
   DeviceList<Parallel> parallels(owner_.get(), TYPE_PARALLEL, 0);
   parallels.RemoveDevice(parallels.AddNewDevice());
   EXPECT_TRUE(parallels.GetRemovedNodes().empty());
   vmdb::RefPtr<vmdb::Context> second = Command();
   parallels.Save(second);
   EXPECT_TRUE(Elements(second).empty());

   /* Only a powered-off machine gives devices up. */
   for (int state : {0, 2}) {
      owner_->SetPowerState(state);
      EXPECT_EQ(kPoweredOn, Thrown([&] { serials.RemoveDevice(serials.GetDevices()[0]); }))
         << state;
      EXPECT_EQ("Serial Port 1@0 Serial Port 3@2", Summary(serials)) << state;
      EXPECT_TRUE(serials.GetRemovedNodes().empty()) << state;
   }
   EXPECT_EQ(2, changes);
}


TEST_F(DeviceListTest, ASaveWritesOnlyNewModifiedAndRemovedDevices)
{
   owner_->cpuList.LoadNodes(tree_, {Listed("#_vcpu", "vcpu")});
   owner_->memoryList.LoadNodes(tree_, {Listed("#_memory", "memory")});
   owner_->audioList.LoadNodes(tree_, {Listed("#_audio", "audio")});
   LoadSerials(owner_->serialList);
   owner_->parallelList.LoadNodes(tree_, {Listed("#_parallel1", "parallel")});

   owner_->cpuList.GetTypedDevices()[0]->SetNum(1);
   owner_->serialList.RemoveDevice(owner_->serialList.GetDevices()[0]);
   Device *added = owner_->parallelList.AddNewDevice();
   EXPECT_EQ(0, added->GetIndex());

   vmdb::RefPtr<vmdb::Context> cmd = Command();
   for (DeviceListBase *list : {(DeviceListBase *)&owner_->audioList,
                                (DeviceListBase *)&owner_->cpuList,
                                (DeviceListBase *)&owner_->memoryList,
                                (DeviceListBase *)&owner_->parallelList,
                                (DeviceListBase *)&owner_->serialList}) {
      list->Save(cmd);
   }
   /* The new device has a new element of its own now. */
   EXPECT_FALSE(added->IsNew());
   const std::string n = added->GetPath();
   ASSERT_EQ("dev/#", n.substr(0, 5));
   std::vector<std::string> elements = Elements(cmd);
   std::sort(elements.begin(), elements.end());
   std::vector<std::string> expected = {"dev/#_serial0/", "dev/#_vcpu/", n};
   std::sort(expected.begin(), expected.end());
   EXPECT_EQ(expected, elements);

   /* Removed: present/ false only, and the record stays. */
   const std::string r = "dev/#_serial0/";
   EXPECT_EQ("0|-|-", Text(cmd, r + "present/") + "|" + Text(cmd, r + "class/") + "|" +
                         Text(cmd, r + "media/"));
   EXPECT_EQ(1u, owner_->serialList.GetRemovedNodes().size());
   /* Modified, one slot: the node-level entries without ix/. */
   const std::string c = "dev/#_vcpu/";
   EXPECT_EQ("1|vcpu|fixed|1", Text(cmd, c + "present/") + "|" + Text(cmd, c + "class/") + "|" +
                                  Text(cmd, c + "media/") + "|" + Text(cmd, c + "class/vcpu/num/"));
   /* New, several slots: removable with its start flag, and ix/. */
   EXPECT_EQ("1|parallel|removable|1|0",
             Text(cmd, n + "present/") + "|" + Text(cmd, n + "class/") + "|" +
                Text(cmd, n + "media/") + "|" + Text(cmd, n + "media/removable/startConnected/") +
                "|" + Text(cmd, n + "class/parallel/ix/"));

   /* The modified flags stay: a second save rewrites the same nodes. */
   vmdb::RefPtr<vmdb::Context> again = Command();
   owner_->parallelList.Save(again);
   owner_->serialList.Save(again);
   elements = Elements(again);
   std::sort(elements.begin(), elements.end());
   expected = {"dev/#_serial0/", n};
   std::sort(expected.begin(), expected.end());
   EXPECT_EQ(expected, elements);
}


TEST_F(DeviceListTest, TheOwnerKnowsItsListsAndTheirDevices)
{
   EXPECT_EQ(1, owner_->GetPowerState());
   EXPECT_EQ(host_, owner_->GetHost());
   const struct {
      DeviceListBase *list;
      int type;
      int limit;
   } lists[] = {
      {&owner_->audioList, 12, host_->GetMaxDevices(12)},
      {&owner_->cpuList, 0, 1},
      {&owner_->floppyList, 7, host_->GetMaxDevices(7)},
      /* The host counts controllers by the type of the devices on them. */
      {&owner_->ideCtlrList, 2, host_->GetMaxDevices(5)},
      {&owner_->memoryList, 3, 1},
      {&owner_->nicList, 8, host_->GetMaxDevices(8)},
      {&owner_->parallelList, 10, host_->GetMaxDevices(10)},
      {&owner_->scsiCtlrList, 1, host_->GetMaxDevices(6)},
      {&owner_->serialList, 9, host_->GetMaxDevices(9)},
      {&owner_->usbCtlrList, 11, host_->GetMaxDevices(11)},
      {&owner_->videoList, 13, 1},
   };
   for (const auto &l : lists) {
      EXPECT_EQ(l.type, l.list->GetDeviceType());
      EXPECT_EQ(l.limit, l.list->GetMaxDevices()) << l.type;
      EXPECT_EQ(owner_.get(), l.list->GetOwner());
      EXPECT_EQ(l.type == 9 || l.type == 10 ? NULL : l.list, owner_->GetDeviceList(l.type))
         << l.type;
   }
   for (int type : {4, 5, 6, 14, 15, 16, 17, -1}) {
      EXPECT_EQ(NULL, owner_->GetDeviceList(type)) << type;
   }
   /* The host's limit is read when the lists are built. */
   Write("cfgLimits/dev/serial/max", "2");
   EXPECT_EQ(2, TEditable(host_).serialList.GetMaxDevices());
   /* A host without SCSI controllers: an empty list, not a question
    * about a type the host does not know. */
   Write("cfgLimits/dev/scsiDev/maxCtlr", "0");
   EXPECT_EQ(0, TEditable(host_).scsiCtlrList.GetMaxDevices());

   LoadSerials(owner_->serialList);
   owner_->memoryList.LoadNodes(tree_, {Listed("#_memory", "memory")});
   owner_->audioList.LoadNodes(tree_, {Listed("#_audio", "audio")});
   EXPECT_EQ(owner_->serialList.GetDevices()[1], owner_->FindDevice("serial2"));
   EXPECT_EQ(owner_->memoryList.GetDevices()[0], owner_->FindDevice("memory"));
   EXPECT_EQ(owner_->audioList.GetDevices()[0], owner_->FindDevice("sound"));
   EXPECT_EQ(NULL, owner_->FindDevice("serial1"));
   EXPECT_EQ(NULL, owner_->FindDevice("Serial2"));
   EXPECT_EQ(owner_.get(), owner_->FindDevice("serial0")->GetOwner());
}


TEST_F(DeviceListTest, RemovingADeviceOfAnotherListStops)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   LoadSerials(owner_->serialList);
   Serial stranger(owner_.get());
   EXPECT_DEATH(owner_->serialList.RemoveDevice(&stranger),
                "NOT_REACHED apps/lib/cui/vmDeviceListBase:209");
   EXPECT_DEATH(owner_->parallelList.RemoveDevice(owner_->serialList.GetDevices()[0]),
                "NOT_REACHED apps/lib/cui/vmDeviceListBase:209");
}

} // namespace
