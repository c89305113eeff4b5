/* vmDeviceTable_test.cpp --
 *    One read of a machine's device nodes for all the device lists of a
 *    load: for machines with odd device lists, the listing of every type
 *    from that read and the lists a load builds from it are those of the
 *    type-by-type reads, each device's settings included; nodes changed
 *    between two loads show in the second as in a fresh one.
 */
#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cui/vmDeviceAudio.h"
#include "cui/vmDeviceFloppy.h"
#include "cui/vmDeviceMemory.h"
#include "cui/vmDeviceNIC.h"
#include "cui/vmDeviceSCSICtlr.h"
#include "cui/vmEditableVM.h"
#include "vmStorageBed.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::DeviceListBase;

// The pointers in writes are not owned, so what they point at has to live as long as the table.
// Literals do, and so does a namespace-scope string such as kLongPath.
struct TableCase {
   const char *name;
   std::string text;
   /* Written below the configuration tree once the machine is managed. */
   std::vector<std::pair<const char *, const char *>> writes;
};

/* A path far longer than the values a device node usually holds. */
const std::string kLongPath = "/iso/" + std::string(20000, 'p') + ".iso";

// kLongPath has to stay defined above this table. Within one source file such objects are built in
// order of definition, and LongValue takes kLongPath.c_str() while the table is being built.
const TableCase kCases[] = {
   {"EveryStorageKind", kStorageVm, {}},
   {"LongValue",
    kStorageVm,
    {{"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath", kLongPath.c_str()}}},
   {"AbsentAndClassless",
    std::string(kStorageVm) + "ethernet3.present = \"FALSE\"\n"
                              "serial1.present = \"FALSE\"\n",
    /* No file gives a device without a class, or one that is set but
     * not present. */
    {{"dev/#_zz/ix", "7"}, {"dev/#_ideDev0:0/present", "0"}}},
   {"OutOfRangeIndexes",
    std::string(kStorageVm) + "serial0.present = \"TRUE\"\n"
                              "serial1.present = \"TRUE\"\n"
                              "parallel0.present = \"TRUE\"\n",
    {{"dev/#_serial1/class/serial/ix", "99"}, {"dev/#_nic2/class/nic/ix", "-1"}}},
   {"UnknownTypes",
    "config.version = \"8\"\n"
    "virtualHW.version = \"4\"\n"
    "displayName = \"Odd\"\n"
    "guestOS = \"winxphome\"\n"
    "ide0:0.present = \"TRUE\"\n"
    "ide0:0.deviceType = \"quantum-drive\"\n"
    "ide0:0.fileName = \"q.hvdk\"\n"
    "scsi0.present = \"TRUE\"\n"
    "scsi0:3.present = \"TRUE\"\n"
    "scsi0:3.deviceType = \"tape\"\n"
    "ethernet0.present = \"TRUE\"\n"
    "ethernet0.virtualDev = \"vlance\"\n",
    {}},
   {"MissingKeys",
    "config.version = \"8\"\n"
    "virtualHW.version = \"4\"\n"
    "displayName = \"Bare\"\n"
    "ide1:1.present = \"TRUE\"\n"
    "scsi1:2.present = \"TRUE\"\n"
    "scsi1:2.deviceType = \"cdrom-image\"\n"
    "floppy0.present = \"TRUE\"\n"
    "ethernet1.present = \"TRUE\"\n"
    "sound.present = \"TRUE\"\n",
    {}},
};

// GoogleTest finds this overload through the argument's type and prints the case name where it
// would otherwise dump the bytes of the struct.
void
PrintTo(const TableCase &c, std::ostream *os)
{
   *os << c.name;
}

// The order of the paths is part of the result, so two lists holding the same paths in a different
// order compare as different. An empty list gives an empty string.
std::string
Join(const std::list<std::string> &paths)
{
   std::string s;
   for (const std::string &p : paths) {
      s += p + " ";
   }
   return s;
}

/* The settings the device's class reads from below its class path. */
std::string
Settings(const Device *d)
{
   using namespace cui::vmdevice;
   // Flags become "1" or "0" and numbers their decimal text, so that all settings can be appended
   // to one string.
   auto b = [](bool flag) { return std::string(flag ? "1" : "0"); };
   auto n = [](long long v) { return std::to_string(v); };
   if (auto *x = dynamic_cast<const HardDisk *>(d)) {
      return x->GetFilePath() + b(x->UsesHostDevice()) + b(x->IsFlat()) + b(x->IsSplit()) +
             n(x->GetSize()) + n(x->GetMode()) + b(x->IsWriteCaching());
   }
   if (auto *x = dynamic_cast<const CDROM *>(d)) {
      return b(x->UsesHostDevice()) + x->GetImagePath() + x->GetHostDevice() +
             n(x->GetHostDeviceMode()) + b(x->IsClientDevice()) + b(x->GetAutodetect());
   }
   if (auto *x = dynamic_cast<const GenericSCSI *>(d)) {
      return x->GetHostDevice();
   }
   if (auto *x = dynamic_cast<const Floppy *>(d)) {
      return b(x->UsesHostDevice()) + x->GetImagePath() + x->GetHostDevice() +
             b(x->GetAutodetect());
   }
   if (auto *x = dynamic_cast<const NIC *>(d)) {
      return n(x->GetConnectionType()) + x->GetCustomNetwork() + x->GetPvnID() +
             n(x->GetEmulation()) + b(x->IsConnected());
   }
   if (auto *x = dynamic_cast<const SCSICtlr *>(d)) {
      return n(x->GetVirtualDev());
   }
   if (auto *x = dynamic_cast<const Memory *>(d)) {
      return n(x->GetSizeMb());
   }
   if (auto *x = dynamic_cast<const Audio *>(d)) {
      return n(x->GetEmulation()) + x->GetHostDevice() + b(x->GetAutodetect());
   }
   // A device of any other class, a processor for example, adds no settings here. It is then
   // compared by the fields that Describe writes for every device.
   return "";
}

/* What a list holds, devices on controllers included. */
void
Describe(const DeviceListBase &list, std::string &out)
{
   // One record per device, in list order: key, path, index, type, name, then "m" if modified and
   // "n" if new, with "-" for either when not. Including the two flags means a load that leaves
   // devices marked differently fails the comparison, even when the settings agree.
   for (Device *d : list.GetDevices()) {
      out += d->GetKey() + "|" + d->GetPath() + "|" + std::to_string(d->GetIndex()) + "|" +
             std::to_string(d->GetType()) + "|" + d->GetName() + "|" +
             (d->IsModified() ? "m" : "-") + "|" + (d->IsNew() ? "n" : "-") + "|" +
             Settings(d);
      // A cast across the class hierarchy: null means that the device has no start-connected
      // setting, and then nothing is written, so "|-" is left to mean a removable device that
      // starts disconnected.
      const cui::vmdevice::RemovableDevice *removable =
         dynamic_cast<const cui::vmdevice::RemovableDevice *>(d);
      if (removable != NULL) {
         out += removable->GetStartConnected() ? "|s" : "|-";
      }
      // A controller is both a device and a list of devices. Its children go in brackets after its
      // own record, so a disk that moves from one controller to another changes the text even if
      // its settings stay the same.
      const DeviceListBase *on = dynamic_cast<const DeviceListBase *>(d);
      if (on != NULL) {
         out += "[";
         Describe(*on, out);
         out += "]";
      }
      out += "; ";
   }
}

/* A configuration whose lists the test walks. */
class TEditableVM : public cui::VMEditableVM {
public:
   using VMEditableVM::VMEditableVM;
   using VMEditableVM::GetLists;
};

// One line per list, opened by the list's device type number, so an empty list still shows as its
// number alone. The calls inside resolve to the overload that takes a list.
std::string
Describe(TEditableVM &e)
{
   std::string out;
   for (DeviceListBase *list : e.GetLists()) {
      out += std::to_string(list->GetDeviceType()) + ": ";
      Describe(*list, out);
      out += "\n";
   }
   return out;
}

class DeviceTableTest : public StorageBed, public testing::WithParamInterface<TableCase> {
protected:
   // The parameter lives for the whole test, so the pointer into its text stays valid after the
   // return.
   const char *VmText() const override { return GetParam().text.c_str(); }
};

TEST_P(DeviceTableTest, OneReadGivesWhatTheReadsOfEachTypeGive)
{
   // These writes have to come before the first read below. The table and the reads by type are
   // then taken from the same nodes.
   for (const auto &w : GetParam().writes) {
      Write(vm_ + "vmx/cfgState/val/" + w.first, w.second);
   }
   cui::VM::DeviceTable table = vm->ReadDevices();
   // 0 to 16 are the type numbers that ListDevices accepts; 17 or -1 would stop the program.
   // Numbers without a device must match too, as two empty lists.
   for (int type = 0; type <= 16; type++) {
      EXPECT_EQ(Join(vm->ListDevices(type)), Join(cui::VM::ListDevices(type, table))) << type;
   }

   // The configuration is described straight after its load, and the same object is then refilled
   // list by list. The first text has to be kept before the lists are cleared.
   TEditableVM loaded(vm.get());
   loaded.Load();
   std::string once = Describe(loaded);
   /* The same lists rebuilt each from its own reads, outside a load. */
   loaded.ideCtlrList.Clear();
   // The IDE controllers are rebuilt one per slot up to the list's maximum, each loaded with an
   // empty path. The list is cleared first, as the new controllers would otherwise join those left
   // from the load.
   for (int i = 0; i < loaded.ideCtlrList.GetMaxDevices(); i++) {
      loaded.ideCtlrList.AddNewDevice()->Load(tree_, "");
   }
   // The IDE list was filled just above and is left out here. The others load themselves from the
   // tree and the machine.
   for (DeviceListBase *list : loaded.GetLists()) {
      if (list != &loaded.ideCtlrList) {
         list->Load(tree_, vm.get());
      }
   }
   EXPECT_EQ(once, Describe(loaded));
}

// The case name becomes part of the test name, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, DeviceTableTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TableCase> &info) {
                            return std::string(info.param.name);
                         });

/* Nodes that one load takes from its read of the device nodes, changed
 * before the next load of the same configuration. */
struct ChangeCase {
   const char *name;
   // Paths here are relative to the machine's configuration values, as in TableCase, while those
   // in hostWrites are passed to Write as they stand.
   std::vector<std::pair<const char *, const char *>> writes;
   /* Below the host. */
   std::vector<std::pair<const char *, const char *>> hostWrites;
};

// A case belongs here only if its writes alter the described text, since the test demands that the
// texts before and after differ.
const ChangeCase kChanges[] = {
   {"SubclassChanged",
    {{"dev/#_scsiDev0:4/class/scsiDev/subclass", "cdrom"},
     {"dev/#_scsiDev0:4/class/scsiDev/subclass/cdrom/hostif", "image"},
     {"dev/#_scsiDev0:4/class/scsiDev/subclass/cdrom/hostif/image/filePath", "/iso/b.iso"}},
    {}},
   {"ControllerChanged",
    {{"dev/#_ideDev1:1/present", "0"}, {"dev/#_ideDev0:1/class/ideDev/ctlrIx", "1"}},
    {}},
   {"DevicesRemoved", {{"dev/#_scsiDev0:1/present", "0"}, {"dev/#_nic1/present", "0"}}, {}},
   {"NicIndexAndStartConnected",
    {{"dev/#_nic1/class/nic/ix", "3"},
     {"dev/#_nic1/media/removable/startConnected", "1"},
     {"dev/#_nic0/media/removable/startConnected", "0"}},
    {}},
   {"PerControllerLimitChanged", {}, {{"cfgLimits/dev/ideDev/maxPerCtlr", "1"}}},
   {"ClassSettingsChanged",
    {{"dev/#_ideDev0:0/class/ideDev/subclass/disk/file", "Other.hvdk"},
     {"dev/#_ideDev0:0/class/ideDev/subclass/disk/mode", "persistent"},
     {"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath", "/iso/other.iso"},
     {"dev/#_floppy0/class/floppy/hostif/image/filePath", "/fd/other.flp"},
     {"dev/#_nic0/class/nic/hostif", "nat"},
     {"dev/#_scsiCtlr0/class/scsiCtlr/virtualDev", "buslogic"},
     {"dev/#_memory/class/memory/sizeMb", "512"}},
    {}},
   {"LongValueSet",
    {{"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath", kLongPath.c_str()}},
    {}},
};

void
PrintTo(const ChangeCase &c, std::ostream *os)
{
   *os << c.name;
}

class ChangeBetweenLoadsTest : public StorageBed,
                               public testing::WithParamInterface<ChangeCase> {};

// The same object loads twice with the writes in between, and is then compared with an object that
// has loaded only once, after them. Anything kept from the first read would show as a difference.
TEST_P(ChangeBetweenLoadsTest, TheNextLoadGivesWhatAFreshLoadGives)
{
   TEditableVM loaded(vm.get());
   loaded.Load();
   const std::string before = Describe(loaded);
   for (const auto &w : GetParam().writes) {
      Write(vm_ + "vmx/cfgState/val/" + w.first, w.second);
   }
   for (const auto &w : GetParam().hostWrites) {
      Write(w.first, w.second);
   }
   loaded.Load();
   TEditableVM fresh(vm.get());
   fresh.Load();
   const std::string after = Describe(fresh);
   // Without this check a case whose writes had no visible effect would pass even if the second
   // load reused the old nodes.
   EXPECT_NE(before, after);
   EXPECT_EQ(after, Describe(loaded));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeBetweenLoadsTest, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase> &info) {
                            return std::string(info.param.name);
                         });

} // namespace
