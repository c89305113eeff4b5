/* The device handles of a VM: configuration entries mapped to typed
 * handles, unique ids and backing kinds, the synchronisation, queries
 * and the connected state on a tree the test fills; with host services,
 * the input records of working copies, connect requests, adding and
 * removing devices and their commits, and adapters on LAN segments. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "anvaraDevice.h"
#include "anvaraDeviceInt.h"
#include "anvaraPropertyList.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "vmdbPath.h"

namespace {

// Every configuration the tests open starts with this text. It holds no device line, so the
// devices a test wants come from the lines it passes to Open or from the entries of the test tree.
const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

// Entries of the one VM in the test tree. "#1" is a concrete name under the "#" that
// DeclareTestTree puts into the schema. The closing slash lets callers append "#_" and an entry
// name directly.
const char kEntries[] = "/t/#1/vmx/cfgState/val/dev/";


// Base of all device tests. Open gives a VM either from a configuration file alone or attached to
// a tree under "/t/", and DeclareTestTree and Put build that tree. Find, Count, BackingType and
// Peek read the result back. Handles from Open belong to the fixture, so tests don't release them.
class DeviceTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(true));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      cfg_ = dir_ + "/box.hvx";
   }
   // The order matters. The VM handles go first, while the loop and the tree still exist, then the
   // loop runs out whatever work the releases queued. Only then is the test's context freed, and
   // the base fixture, which set up the database it came from, goes last.
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      Vmdb_FreeCtx(ctx_);
      AnvaraHostedTest::TearDown();
   }

   /* Opens the configuration (with extra lines); with db, attached to
    * that tree and not managed. */
   AnvaraHandle Open(const std::string &extra = "", const char *db = nullptr) {
      // The file is written anew on each call, so a second Open in the same test replaces the
      // configuration. The nested call below writes the same text again.
      AnvaraTestWrite(cfg_, std::string(kVm) + extra);
      // Attaching to a tree needs "box.hvxf" beside the configuration. When it is missing, a plain
      // open without a tree runs first. That nested call has a null db and so can't recurse again.
      if (db != nullptr && !AnvaraTestExists(dir_ + "/box.hvxf")) {
         /* The object file first, so that attaching records nothing. */
         AnvaraHandle_Release(Open(extra));
         // The nested Open pushed its handle onto held_, but the line above has already released
         // it. Left there, TearDown would release it a second time.
         held_.pop_back();
      }
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      // The open finishes through the callback, so the error and the VM handle may only be read
      // after the wait below. A tree path is passed together with the file-only flag; without one
      // the flags are 0.
      AnvaraVM_Open(host_, nullptr, cfg_.c_str(), db != nullptr ? ANVARA_VMOPEN_FILE_ONLY : 0,
                    db, cb);
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      // Starts at -1 so that a property read that fails can't pass for an open without error.
      int32 err = -1;
      AnvaraHandle vm = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                               ANVARA_PROP_RESULT_HANDLE, &vm, 0));
      EXPECT_EQ(0, err);
      AnvaraHandle_Release(cb);
      held_.push_back(vm);
      return vm;
   }

   /* A VM-like tree under "/t/" whose device entries take any text. */
   void DeclareTestTree() {
      // Parents come before their children, and "#" stands for any element name, so one
      // declaration covers each VM, device, connection and message entry. These nodes carry no
      // value of their own. Nodes below "dev/#/" are missing on purpose of this list: Put declares
      // them when it first needs them.
      for (const char *p : {"/t/", "/t/#/", "/t/#/vmx/", "/t/#/vmx/execState/",
                            "/t/#/vmx/guestTools/",
                            "/t/#/vmx/cfgState/", "/t/#/vmx/cfgState/val/",
                            "/t/#/vmx/cfgState/val/dev/", "/t/#/vmx/cfgState/val/dev/#/",
                            "/t/#/vmx/remDev/", "/t/#/vmx/remDev/#/",
                            "/t/#/vmx/remDev/#/connectState/", "/t/#/msg/", "/t/#/msg/event/",
                            "/t/#/msg/event/#/", "/t/#/mks/", "/t/#/mks/msg/",
                            "/t/#/mks/msg/event/", "/t/#/mks/msg/event/#/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_NONE, NULL, 7)) << p;
      }
      // Leaves that hold text. A value set on a node needs a declaration with a type, unlike the
      // plain containers above.
      for (const char *p : {"/t/#/vmx/execState/val/", "/t/#/msg/event/#/type/",
                            "/t/#/mks/msg/event/#/type/", "/t/#/vmx/remDev/#/key/",
                            "/t/#/vmx/remDev/#/connectState/val/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_STR, NULL, 7)) << p;
      }
      ASSERT_EQ(0, VmdbTestDeclare(db_, "/t/#/vmx/cfgVersion/", VMDB_TYPE_INT, "8", 7));
      // Values are set on the concrete "#1", while the declarations above use "#". This line also
      // brings the test VM's entry into being.
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/t/#1/vmx/execState/val", "poweredOff"));
   }
   /* Sets rel of the test tree's entry, declaring what it needs. */
   void Put(const std::string &entry, const std::string &rel, const std::string &value) {
      // Builds the schema path piece by piece. For rel "class/nic/ix" it declares
      // ".../dev/#/class/", then ".../class/nic/", then ".../class/nic/ix/", each as text. The
      // inner nodes need a type too, because "class" holds a value and has children at once.
      std::string schema = "/t/#/vmx/cfgState/val/dev/#/";
      size_t from = 0;
      // The second half of the condition serves the last piece, which has no slash after it: find
      // gives npos while from is still inside rel. After that piece from is rel.size() + 1, and
      // the loop ends.
      for (size_t slash; (slash = rel.find('/', from)) != std::string::npos ||
                         from < rel.size();) {
         if (slash == std::string::npos) {
            slash = rel.size();
         }
         schema += rel.substr(from, slash - from) + "/";
         // insert reports true only the first time a path is seen, so each node is declared once
         // per test however many entries share it.
         if (declared_.insert({schema, true}).second) {
            ASSERT_EQ(0, VmdbTestDeclare(db_, schema.c_str(), VMDB_TYPE_STR, NULL, 7))
               << schema;
         }
         from = slash + 1;
      }
      // The inner parentheses are needed: kEntries and "#_" are both character arrays, and adding
      // them directly doesn't compile. The entry's own name appears only here, since the schema
      // uses "#" in its place.
      ASSERT_EQ(0, Vmdb_Set(ctx_, (kEntries + ("#_" + entry) + "/" + rel).c_str(), value.c_str()))
         << entry << " " << rel;
   }
   // Path of the node the handle reads from, with a closing slash. The library hands out an
   // allocated string, which is copied and freed here, so callers have nothing to release.
   std::string DbPath(AnvaraHandle h) {
      char *path = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(h, nullptr, &path, nullptr));
      std::string p = path != nullptr ? path : "";
      free(path);
      return p;
   }
   std::string RequestPath(AnvaraHandle h) {
      char *path = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(h, nullptr, nullptr, &path));
      std::string p = path != nullptr ? path : "";
      free(path);
      return p;
   }
   /* The device whose entry is "#_" + name (0 when none). */
   AnvaraHandle Find(AnvaraHandle vm, const std::string &name) {
      // Looks through all devices by index and compares database paths, so it works for a source
      // VM and for a working copy alike.
      int32 n = 0;
      EXPECT_EQ(0u, AnvaraVM_GetNumDevices(vm, ANVARA_ADAPTER_ANY, 0,
                                           ANVARA_HANDLETYPE_ANY_DEVICE, &n));
      for (int32 i = 0; i < n; i++) {
         AnvaraHandle d = 0;
         EXPECT_EQ(0u, AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_ANY, 0,
                                          ANVARA_HANDLETYPE_ANY_DEVICE, i, &d));
         // Given back at once, so the handle Find returns is borrowed from the VM. Callers must
         // not release it, and may count on it only while the VM keeps the device.
         AnvaraHandle_Release(d);
         // The slashes on both sides make the match exact: "nic1" doesn't match an entry
         // "#_nic10".
         if (DbPath(d).find("/#_" + name + "/") != std::string::npos) {
            return d;
         }
      }
      return 0;
   }
   int32 Count(AnvaraHandle vm, int32 adapter, int32 controller, int32 type) {
      // A query that leaves the count alone shows up as -1 and can't be mistaken for "no devices".
      int32 n = -1;
      EXPECT_EQ(0u, AnvaraVM_GetNumDevices(vm, adapter, controller, type, &n));
      return n;
   }
   int32 Int(AnvaraHandle h, int32 id) {
      return AnvaraTestInt(h, id);
   }
   std::string Str(AnvaraHandle h, int32 id) {
      return AnvaraTestStr(h, id);
   }
   // Type of the device's backing, or 0 for a device that has none. Asking for the backing must
   // succeed in both cases.
   int BackingType(AnvaraHandle device) {
      AnvaraHandle b = 0;
      EXPECT_EQ(0u, AnvaraDevice_GetBacking(device, &b));
      int type = AnvaraHandle_GetType(b);
      AnvaraHandle_Release(b);
      return type;
   }
   std::string Peek(VmdbCtx *ctx, const std::string &path) {
      char buf[4096];
      return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) >= 0 ? buf : "<none>";
   }

   VmdbCtx *ctx_ = nullptr;
   std::string dir_;
   std::string cfg_;
   // VM handles from Open, each holding one reference that TearDown gives back.
   std::vector<AnvaraHandle> held_;
   // Schema paths Put has already declared. Only the keys count; the mapped value is always true.
   std::map<std::string, bool> declared_;
};


// One row of the mapping table: what is written for an entry and what its handle must then report.
// The name leaves out the "#_" prefix, and the values are paths below the entry.
struct Entry {
   const char *name;
   std::vector<std::pair<const char *, const char *>> values;
   int type;
   int32 adapter;
   // Made from the kind of device and its position. SCSI devices count 16 per controller, so 1:3
   // gives 2000 + 16 + 3 = 2019. IDE devices count 2, so 1:0 gives 3000 + 2 + 0 = 3002. Numbered
   // devices add their "ix", as in 4000 + 2 = 4002 for nic0, and the USB controller and the sound
   // device have the fixed ids 7000 and 5000.
   int32 uniqueId;
   int backing;   /* 0: none */
};

/* Entries of the mapping cases; all present. */
const std::vector<Entry> &
MappingCases()
{
   // The number in an entry's name and its "ix" differ in several rows: nic0 has ix 2 and serial0
   // has ix 1. The expected ids follow ix, so a reading of the name would fail. Some class,
   // subclass and connection texts are in odd case ("IDEDEV", "CdRom", "IMAGE", "Pipe") and must
   // map like the usual spelling.
   static const std::vector<Entry> cases = {
      { "scsiDev1:3", { { "class", "scsiDev" }, { "class/scsiDev/ctlrIx", "1" },
                        { "class/scsiDev/ix", "3" }, { "class/scsiDev/subclass", "disk" },
                        { "class/scsiDev/subclass/disk/hostif", "file" },
                        { "class/scsiDev/subclass/disk/file", "s.hvdk" } },
        ANVARA_HANDLETYPE_DISK, ANVARA_ADAPTER_SCSI, 2019, ANVARA_HANDLETYPE_FILE_BACKING },
      { "ideDev1:0", { { "class", "ideDev" }, { "class/ideDev/ctlrIx", "1" },
                       { "class/ideDev/ix", "0" }, { "class/ideDev/subclass", "cdrom" },
                       { "class/ideDev/subclass/cdrom/hostif", "IMAGE" },
                       { "class/ideDev/subclass/cdrom/hostif/image/filePath", "/iso/a.iso" } },
        ANVARA_HANDLETYPE_CDROM, ANVARA_ADAPTER_IDE, 3002, ANVARA_HANDLETYPE_FILE_BACKING },
      { "ideDev0:1", { { "class", "IDEDEV" }, { "class/IDEDEV/ctlrIx", "0" },
                       { "class/IDEDEV/ix", "1" }, { "class/IDEDEV/subclass", "CdRom" },
                       { "class/IDEDEV/subclass/CdRom/hostif", "device" },
                       { "class/IDEDEV/subclass/CdRom/hostif/device/clientDevice", "1" } },
        ANVARA_HANDLETYPE_CDROM, ANVARA_ADAPTER_IDE, 3001,
        ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING },
      { "ideDev0:0", { { "class", "ideDev" }, { "class/ideDev/ctlrIx", "0" },
                       { "class/ideDev/ix", "0" }, { "class/ideDev/subclass", "cdrom" },
                       { "class/ideDev/subclass/cdrom/hostif", "floppy-ish" } },
        ANVARA_HANDLETYPE_CDROM, ANVARA_ADAPTER_IDE, 3000, 0 },
      { "scsiDev0:2", { { "class", "scsiDev" }, { "class/scsiDev/ctlrIx", "0" },
                        { "class/scsiDev/ix", "2" }, { "class/scsiDev/subclass", "passthru" },
                        { "class/scsiDev/subclass/passthru/hostdev", "/dev/sg0" } },
        ANVARA_HANDLETYPE_SCSI_GENERIC, ANVARA_ADAPTER_SCSI, 2002,
        ANVARA_HANDLETYPE_DEVICE_BACKING },
      { "usbCtlr", { { "class", "usbCtlr" }, { "slotNum", "3" },
                     { "class/usbCtlr/autoconnectDevices", "1" } },
        ANVARA_HANDLETYPE_USB_CONTROLLER, ANVARA_ADAPTER_NONE, 7000, 0 },
      { "audio", { { "class", "audio" }, { "slotNum", "-1" }, { "class/audio/emulation", "sb16" } },
        ANVARA_HANDLETYPE_SOUND_SB16, ANVARA_ADAPTER_NONE, 5000, ANVARA_HANDLETYPE_DEVICE_BACKING },
      { "nic0", { { "class", "nic" }, { "class/nic/ix", "2" },
                  { "class/nic/networkName", "lab" } },
        ANVARA_HANDLETYPE_NIC, ANVARA_ADAPTER_NONE, 4002, ANVARA_HANDLETYPE_SWITCH_BACKING },
      { "nic1", { { "class", "nic" }, { "class/nic/ix", "1" }, { "class/nic/networkName", "" } },
        ANVARA_HANDLETYPE_NIC, ANVARA_ADAPTER_NONE, 4001,
        ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING },
      { "scsiCtlr1", { { "class", "scsiCtlr" }, { "class/scsiCtlr/ix", "1" } },
        ANVARA_HANDLETYPE_SCSI_CONTROLLER, ANVARA_ADAPTER_NONE, 1001, 0 },
      { "floppy0", { { "class", "floppy" }, { "class/floppy/ix", "0" },
                     { "class/floppy/hostif", "device" },
                     { "class/floppy/hostif/device/clientDevice", "0" } },
        ANVARA_HANDLETYPE_FLOPPY, ANVARA_ADAPTER_NONE, 8000, ANVARA_HANDLETYPE_DEVICE_BACKING },
      { "serial0", { { "class", "serial" }, { "class/serial/ix", "1" },
                     { "class/serial/hostif", "Pipe" } },
        ANVARA_HANDLETYPE_SERIAL_PORT, ANVARA_ADAPTER_NONE, 9001, ANVARA_HANDLETYPE_PIPE_BACKING },
      { "parallel0", { { "class", "parallel" }, { "class/parallel/ix", "2" },
                       { "class/parallel/hostif", "file" } },
        ANVARA_HANDLETYPE_PARALLEL_PORT, ANVARA_ADAPTER_NONE, 10002,
        ANVARA_HANDLETYPE_FILE_BACKING },
   };
   return cases;
}


// Fills the tree with all mapping cases before any VM is attached, so the first Open already finds
// every entry. Tests open it with "/t/#1/" as the tree.
class DeviceTreeTest : public DeviceTest {
protected:
   void SetUp() override {
      DeviceTest::SetUp();
      DeclareTestTree();
      // "present" is written for each row here, which is why the table doesn't list it. Changing
      // it to "0" later is how a test takes a device away without removing its entry.
      for (const Entry &e : MappingCases()) {
         Put(e.name, "present", "1");
         for (const auto &kv : e.values) {
            Put(e.name, kv.first, kv.second);
         }
      }
      /* Not devices of their own. */
      Put("memory", "class", "memory");
      // These two entries stay in the tree for every test, and the expected device count is still
      // the number of mapping cases, 13.
      Put("vcpu", "class", "vcpu");
   }
};


TEST_F(DeviceTreeTest, EntriesMapToTypedHandlesWithUniqueIdsAndBackings)
{
   AnvaraHandle vm = Open("", "/t/#1/");
   ASSERT_NE(0, vm);
   EXPECT_EQ((int32)MappingCases().size(),
             Count(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE));
   for (const Entry &e : MappingCases()) {
      SCOPED_TRACE(e.name);
      AnvaraHandle d = Find(vm, e.name);
      ASSERT_NE(0, d);
      EXPECT_EQ(e.type, AnvaraHandle_GetType(d));
      int32 uid = -1, adapter = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(d, ANVARA_PROP_DEVICE_UNIQUE_ID, &uid, 0));
      EXPECT_EQ(e.uniqueId, uid);
      // Reaches into the handle's record because the adapter is asked for as a property only on
      // bus devices below. The record shows it for the others too.
      AnvaraHandleRecord *rec = AnvaraHandleLookup(d, ANVARA_HANDLETYPE_DEVICE, nullptr);
      ASSERT_NE(nullptr, rec);
      AnvaraDevice *dev = AnvaraDeviceOf(rec);
      EXPECT_EQ(e.adapter, dev->adapter);
      if (e.adapter != ANVARA_ADAPTER_NONE) {
         EXPECT_EQ(0u, AnvaraHandle_GetProperties(d, ANVARA_PROP_DEVICE_ADAPTER, &adapter, 0));
         EXPECT_EQ(e.adapter, adapter);
      } else {
         /* Entries without a controller of their own sit on controller 0. */
         EXPECT_EQ(0, dev->controller);
      }
      // The choice depends on more than the connection text. For a CD-ROM on "device",
      // clientDevice "1" gives a remote device backing, while the floppy with "0" gets a plain
      // one. A NIC with a network name gets a switch backing, and with an empty name a legacy one.
      // The unknown text "floppy-ish" gives no backing at all.
      EXPECT_EQ(e.backing, BackingType(d));
   }
   /* The node of a bus device is its subclass node; a backing reads
    * from its device's node. */
   AnvaraHandle cdrom = Find(vm, "ideDev1:0");
   EXPECT_EQ(std::string(kEntries) + "#_ideDev1:0/class/ideDev/subclass/cdrom/", DbPath(cdrom));
   AnvaraHandle b = 0;
   // GetBacking hands out a reference the caller has to release, unlike the borrowed handles from
   // Find.
   ASSERT_EQ(0u, AnvaraDevice_GetBacking(cdrom, &b));
   EXPECT_EQ(DbPath(cdrom), DbPath(b));
   EXPECT_EQ("/iso/a.iso", Str(b, ANVARA_PROP_BACKING_FILE));
   AnvaraHandle_Release(b);
   char *file = nullptr;
   EXPECT_EQ(0u, AnvaraDevice_GetBackingFile(cdrom, &file));
   EXPECT_STREQ("/iso/a.iso", file);
   free(file);
   // This CD-ROM has a remote device as its backing, so there is no file to name. The variable
   // still holds the pointer freed above, and the next check shows that a refused call resets it
   // to null.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraDevice_GetBackingFile(Find(vm, "ideDev0:1"), &file));
   EXPECT_EQ(nullptr, file);
}


TEST_F(DeviceTreeTest, SynchronisationFollowsTheEntries)
{
   AnvaraHandle vm = Open("", "/t/#1/");
   ASSERT_NE(0, vm);
   int32 total = Count(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE);
   // Handles as they were before the tree changes. Comparing against them later shows whether a
   // synchronisation kept a handle or made a new one for the same entry.
   std::map<std::string, AnvaraHandle> before;
   for (const Entry &e : MappingCases()) {
      before[e.name] = Find(vm, e.name);
   }
   /* The first device's entry goes, another one is no longer present. */
   ASSERT_EQ(0, Vmdb_Unset(ctx_, (std::string(kEntries) + "#_scsiDev1:3/").c_str()));
   Put("nic1", "present", "0");
   /* The serial port now shows a host device. */
   Put("serial0", "class/serial/hostif", "device");
   // Changes in the tree reach the device list when this call runs. Here it has to drop two
   // devices and give the serial port another backing: 13 - 2 = 11 remain.
   ASSERT_EQ(0u, AnvaraVM_SyncDevices(vm));
   EXPECT_EQ(total - 2, Count(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE));
   for (const char *gone : {"scsiDev1:3", "nic1"}) {
      // The old handle value is still good for this question after the VM has dropped the device.
      EXPECT_TRUE(AnvaraHandle_IsDeleted(before[gone])) << gone;
      EXPECT_EQ(0, Find(vm, gone)) << gone;
   }
   for (const Entry &e : MappingCases()) {
      if (strcmp(e.name, "scsiDev1:3") != 0 && strcmp(e.name, "nic1") != 0) {
         // Devices whose entries stayed must keep their very handles, also the serial port, whose
         // connection changed.
         EXPECT_EQ(before[e.name], Find(vm, e.name)) << e.name;
      }
   }
   /* Made in the entries' text order; a dropped handle's place goes to
    * the last one. */
   std::vector<std::string> order = {"audio", "floppy0", "ideDev0:0", "ideDev0:1",
                                     "ideDev1:0", "nic0", "usbCtlr", "parallel0",
                                     "scsiCtlr1", "scsiDev0:2", "serial0"};
   // Worked through: in text order nic1 has index 6 of 13 and usbCtlr comes last, so dropping nic1
   // moves usbCtlr to index 6. That leaves serial0 last of 12, and dropping scsiDev1:3 at index 10
   // moves serial0 there. Dropping the two the other way round would swap usbCtlr and serial0.
   for (int32 i = 0; i < (int32)order.size(); i++) {
      AnvaraHandle d = 0;
      ASSERT_EQ(0u, AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE,
                                       i, &d));
      AnvaraHandle_Release(d);
      EXPECT_EQ(before[order[i]], d) << i;
   }
   /* A changed connection gets a backing of its kind. */
   EXPECT_EQ(ANVARA_HANDLETYPE_DEVICE_BACKING, BackingType(before["serial0"]));
   // Set to the opposite of the expected answer, so the call has to write it.
   Bool changed = TRUE;
   EXPECT_EQ(0u, AnvaraDevice_BackingChanged(before["serial0"], &changed));
   EXPECT_FALSE(changed);
   // The entry now says "file" while the handle still has its device backing. BackingChanged
   // compares the two without a synchronisation and leaves the backing as it is.
   Put("serial0", "class/serial/hostif", "file");
   EXPECT_EQ(0u, AnvaraDevice_BackingChanged(before["serial0"], &changed));
   EXPECT_TRUE(changed);
   // ideDev0:0 never got a backing, so there is nothing to compare and the question itself is
   // refused.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraDevice_BackingChanged(before["ideDev0:0"], &changed));

   /* Entries without a device of their own end the synchronisation. */
   Put("audio", "class/audio/emulation", "pcspeaker");
   // "pcspeaker" names no sound device the mapping knows. The entry is present, so it can't be
   // passed over and the whole call fails. The next line puts a known emulation back, as otherwise
   // each later synchronisation would fail too.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_SyncDevices(vm));
   Put("audio", "class/audio/emulation", "es1371");
   /* An entry that is not present and has no handle (nic1's, dropped
    * above) is passed over. */
   Put("nic9", "class", "nic");
   Put("nic9", "present", "0");
   EXPECT_EQ(0u, AnvaraVM_SyncDevices(vm));
   EXPECT_EQ(0, Find(vm, "nic9"));
   Put("video", "class", "toaster");
   // The "video" entry has a class nobody knows but no "present" value, and it does no harm. The
   // "toaster" entry below has the same class and is present, and that one makes the call fail.
   EXPECT_EQ(0u, AnvaraVM_SyncDevices(vm));
   Put("toaster", "present", "1");
   Put("toaster", "class", "toaster");
   Put("toaster", "class/toaster/slices", "2");
   EXPECT_EQ((AnvaraError)ANVARA_FAIL, AnvaraVM_SyncDevices(vm));
   // With the entry gone the next synchronisation succeeds again, so the failure left nothing
   // behind that blocks later calls.
   ASSERT_EQ(0, Vmdb_Unset(ctx_, (std::string(kEntries) + "#_toaster/").c_str()));
   EXPECT_EQ(0u, AnvaraVM_SyncDevices(vm));
   /* The sound device stays the one handle of its entry, its id kept. */
   EXPECT_EQ(before["audio"], Find(vm, "audio"));
   // The emulation went from "sb16" to "es1371" in between. Neither the handle nor its id of 5000
   // depends on it.
   EXPECT_EQ(5000, Int(before["audio"], ANVARA_PROP_DEVICE_UNIQUE_ID));
   // The "file" connection set earlier for BackingChanged has been taken up by the later
   // synchronisations.
   EXPECT_EQ(ANVARA_HANDLETYPE_FILE_BACKING, BackingType(before["serial0"]));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_SyncDevices(-1));
}


TEST_F(DeviceTreeTest, Queries)
{
   AnvaraHandle vm = Open("", "/t/#1/");
   ASSERT_NE(0, vm);
   int32 total = (int32)MappingCases().size();
   // The rows show the rules. Any adapter goes only with the any-device type and then ignores the
   // controller, even -1. A named adapter needs a controller of 0 or more. A base type counts its
   // special kinds, so DEVICE finds the SCSI disk on controller 1 and SOUND finds the SB16. A
   // controller without matches gives 0 and no error.
   struct Case {
      int32 adapter, controller, type;
      AnvaraError err;
      int32 count;
   } cases[] = {
      { ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE, 0, total },
      { ANVARA_ADAPTER_ANY, -1, ANVARA_HANDLETYPE_ANY_DEVICE, 0, total },
      { ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_DISK, ANVARA_INVALID_ARG, 0 },
      { ANVARA_ADAPTER_IDE, -1, ANVARA_HANDLETYPE_ANY_DEVICE, ANVARA_INVALID_ARG, 0 },
      { ANVARA_ADAPTER_IDE, 0, ANVARA_HANDLETYPE_ANY_DEVICE, 0, 2 },
      { ANVARA_ADAPTER_IDE, 1, ANVARA_HANDLETYPE_CDROM, 0, 1 },
      { ANVARA_ADAPTER_IDE, 1, ANVARA_HANDLETYPE_DISK, 0, 0 },
      { ANVARA_ADAPTER_SCSI, 1, ANVARA_HANDLETYPE_DEVICE, 0, 1 },
      { ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC, 0, 2 },
      { ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_SOUND, 0, 1 },
      { ANVARA_ADAPTER_NONE, 1, ANVARA_HANDLETYPE_NIC, 0, 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.adapter << "/" << c.controller << "/" << c.type);
      // 99 is no expected count, so the refused queries, which expect 0, prove that the count is
      // reset on errors too.
      int32 n = 99;
      EXPECT_EQ(c.err, AnvaraVM_GetNumDevices(vm, c.adapter, c.controller, c.type, &n));
      EXPECT_EQ(c.count, n);
   }
   // A bad VM handle is refused even though there is no variable for the count.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraVM_GetNumDevices(-1, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE,
                                    nullptr));

   AnvaraHandle d = 0;
   // The index counts only devices that match adapter, controller and type. The two NICs are
   // therefore 0 and 1 wherever they stand in the whole list.
   ASSERT_EQ(0u, AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC, 1, &d));
   EXPECT_EQ(ANVARA_HANDLETYPE_NIC, AnvaraHandle_GetType(d));
   AnvaraHandle other = 0;
   ASSERT_EQ(0u, AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC, 0,
                                    &other));
   EXPECT_NE(d, other);
   AnvaraHandle_Release(d);
   AnvaraHandle_Release(other);
   // Two NICs exist, so index 2 is one too far. For a named adapter that is "not found", and d,
   // which still held a released handle, is set to 0.
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NOT_FOUND,
             AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC, 2, &d));
   EXPECT_EQ(0, d);
   // Across all devices a bad index is an invalid argument instead. total is 13 and the last valid
   // index is 12, so this tries one step beyond either end.
   for (int32 index : {-1, total}) {
      EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
                AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_ANY_DEVICE,
                                   index, &d));
   }
   // The same rule as for counting: a particular type can't be asked for across all adapters.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraVM_GetDevice(vm, ANVARA_ADAPTER_ANY, 0, ANVARA_HANDLETYPE_NIC, 0, &d));
}


TEST_F(DeviceTreeTest, TheFirstConnectionEntryWithTheKeyDecides)
{
   // The key is what ties a device to its connection entry. The entries under "remDev" repeat it
   // as text, and their own names play no part.
   Put("ideDev1:0", "key", "ide1:0");
   Put("ideDev0:1", "key", "ide0:1");
   Put("nic0", "key", "ethernet0");
   /* ide1:0 is connected under another spelling; ide0:1 first reads
    * disconnected, a later entry connected. */
   const char *remDev[][3] = {
      { "#a", "IDE1:0", "connected" },
      { "#b", "ide0:1", "disconnected" },
      { "#c", "IDE0:1", "connected" },
   };
   for (const auto &r : remDev) {
      std::string e = std::string("/t/#1/vmx/remDev/") + r[0] + "/";
      ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "key").c_str(), r[1]));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "connectState/val").c_str(), r[2]));
   }
   AnvaraHandle vm = Open("", "/t/#1/");
   ASSERT_NE(0, vm);
   // Expected results by the rules at work: ide1:0 matches "IDE1:0" whatever the case. For ide0:1
   // both "#b" and "#c" match, and "#b" comes first, so the answer is disconnected. No entry has
   // the key ethernet0, which reads as disconnected and not as an error.
   struct Case {
      const char *device;
      AnvaraError err;
      Bool connected;
   } cases[] = {
      { "ideDev1:0", 0, TRUE },
      { "ideDev0:1", 0, FALSE },
      { "nic0", 0, FALSE },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.device);
      // Starts as the wrong answer, so a call that returns success without writing the value fails
      // the check.
      Bool connected = !c.connected;
      EXPECT_EQ(c.err, AnvaraHandle_GetProperties(Find(vm, c.device),
                                                  ANVARA_PROP_DEVICE_CONNECTED, &connected, 0));
      EXPECT_EQ(c.connected, connected);
   }
   /* A device type that has no connection: the row is not there. */
   Bool connected = FALSE;
   EXPECT_EQ((AnvaraError)ANVARA_UNRECOGNIZED_PROPERTY,
             AnvaraHandle_GetProperties(Find(vm, "usbCtlr"), ANVARA_PROP_DEVICE_CONNECTED,
                                        &connected, 0));
   /* Connect requests need a working copy; nothing is written. */
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVM_ConnectDevice(vm, Find(vm, "nic0"), TRUE));
}

} // namespace


namespace {

// Lines for the real configuration file, which the host services turn into entries: "ide1:0"
// becomes "#_ideDev1:0" with the key "ide1:0". A device line without a type, as on ide0:0, makes a
// disk. The floppy isn't listed, yet the tests find it as "floppy0".
const char kDevices[] =
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"a.iso\"\n"
   "ide1:1.present = \"TRUE\"\n"
   "ide1:1.deviceType = \"atapi-cdrom\"\n"
   "ide1:1.fileName = \"/dev/cdrom\"\n";


/* A managed VM with an IDE disk, two IDE CD-ROMs and the floppy, and a
 * working copy of it. */
class DeviceEditTest : public DeviceTest {
protected:
   void SetUp() override {
      DeviceTest::SetUp();
      // Opened without a tree, so this VM is managed by the host services. Commits need that,
      // because the services are what writes the file.
      vm_ = Open(kDevices);
      ASSERT_NE(0, vm_);
      // Two handles now stand for one configuration: vm_ is the source and copy_ takes the edits.
      // Tests compare both to see that an edit stays in the copy until it is committed.
      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(vm_, 0, &copy_));
      char *req = nullptr;
      // The copy has a context and a request path of its own. Whatever is pending sits below that
      // path, and Input and HasInput look there and not in the source's tree.
      ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(copy_, &copyCtx_, nullptr, &req));
      req_ = req;
      free(req);
   }
   void TearDown() override {
      // Only a test that never called Commit still has a copy here, since Commit sets copy_ to 0.
      // The edit is cancelled before its handle goes, and both happen before the base fixture
      // releases the source VM.
      if (copy_ != 0) {
         AnvaraHandle_CancelEdit(copy_);
         AnvaraHandle_Release(copy_);
      }
      for (AnvaraHandle h : lists_) {
         AnvaraHandle_Release(h);
      }
      DeviceTest::TearDown();
   }
   /* What the copy's pending command holds at rel (below "in/val/dev/"). */
   std::string Input(const std::string &rel) {
      return Peek(copyCtx_, req_ + "in/val/dev/" + rel);
   }
   // Tells whether the copy has any record for the entry. Tests use it after a refused call to
   // show that no half-written device is left to be committed.
   bool HasInput(const std::string &entry) {
      return Vmdb_IsUnset(copyCtx_, (req_ + "in/val/dev/" + entry + "/").c_str()) == 0;
   }
   // New property list that the fixture owns. Tests can pass it straight into a call, or into
   // several, without releasing it.
   AnvaraHandle List() {
      AnvaraHandle h = 0;
      EXPECT_EQ(0u, AnvaraPropertyList_Create(&h));
      lists_.push_back(h);
      return h;
   }
   // Properties that place a device on a bus. The default slot of -2 means "leave the slot
   // property out", which makes AddDevice choose one. Slots from 0 upward are passed on as given.
   AnvaraHandle Bus(int32 controller, int32 adapter, int32 slot = -2) {
      AnvaraHandle h = List();
      EXPECT_EQ(0u, AnvaraPropertyList_AddProperties(h, ANVARA_PROP_DEVICE_CONTROLLER, controller,
                                                     ANVARA_PROP_DEVICE_ADAPTER, adapter, 0));
      if (slot != -2) {
         EXPECT_EQ(0u, AnvaraPropertyList_AddProperties(h, ANVARA_PROP_DEVICE_SLOT, slot, 0));
      }
      return h;
   }
   // List with a single text property. The value travels as a variable argument, so id must name a
   // property that takes text.
   AnvaraHandle Text(int32 id, const char *value) {
      AnvaraHandle h = List();
      EXPECT_EQ(0u, AnvaraPropertyList_AddProperties(h, id, value, 0));
      return h;
   }
   // Adds a device to the working copy. A 0 for props means no properties of its own, and out may
   // stay null when the test doesn't need the handle. A handle that is given out has to be
   // released by the test.
   AnvaraError Add(int32 type, AnvaraHandle props, int32 kind, AnvaraHandle backing,
                   AnvaraHandle *out = nullptr) {
      return AnvaraVM_AddDevice(copy_, type, props, kind, backing, out);
   }
   // The simplest NIC that can be added: "bridged" needs no further value from the caller. Index
   // and slot are left to AddDevice unless props sets them.
   AnvaraError AddNic(AnvaraHandle props = 0, AnvaraHandle *out = nullptr) {
      return Add(ANVARA_HANDLETYPE_NIC, props, ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING,
                 Text(ANVARA_PROP_BACKING_CONNECTION, "bridged"), out);
   }
   // Ends the edit and waits for its result. The returned error is the one from the callback,
   // while a commit that can't even start fails the check inside.
   AnvaraError Commit() {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      EXPECT_EQ(0u, AnvaraHandle_CommitEdit(copy_, 0, cb));
      // The copy's handle isn't needed for the commit to finish. Clearing copy_ keeps TearDown
      // from cancelling an edit that is already committed, and it also means that Add and the
      // input checks must come before Commit.
      AnvaraHandle_Release(copy_);
      copy_ = 0;
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      int32 err = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err, 0));
      AnvaraHandle_Release(cb);
      return (AnvaraError)err;
   }

   AnvaraHandle vm_ = 0;
   // 0 once the edit has been committed.
   AnvaraHandle copy_ = 0;
   VmdbCtx *copyCtx_ = nullptr;
   // Path of the copy's pending command, ending in a slash. New devices report paths below it.
   std::string req_;
   std::vector<AnvaraHandle> lists_;
};


TEST_F(DeviceEditTest, WritesGoIntoTheDevicesInputRecords)
{
   EXPECT_EQ(3000, Int(Find(vm_, "ideDev0:0"), ANVARA_PROP_DEVICE_UNIQUE_ID));
   AnvaraHandle floppy = Find(copy_, "floppy0");
   AnvaraHandle image = Find(copy_, "ideDev1:0");
   AnvaraHandle cdrom = Find(copy_, "ideDev1:1");
   ASSERT_NE(0, floppy);
   ASSERT_NE(0, image);
   ASSERT_NE(0, cdrom);
   // An existing device in the copy still reads from the same node as its source. Only writes are
   // turned aside into the copy's input records.
   EXPECT_EQ(DbPath(Find(vm_, "floppy0")), DbPath(floppy));
   EXPECT_EQ(3002, Int(image, ANVARA_PROP_DEVICE_UNIQUE_ID));

   /* The class comes first, then what the property implies, then the
    * value. */
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(floppy, ANVARA_PROP_DEVICE_START_CONNECTED, FALSE, 0));
   EXPECT_EQ("floppy", Input("#_floppy0/class"));
   EXPECT_EQ("removable", Input("#_floppy0/media"));
   EXPECT_EQ("0", Input("#_floppy0/media/removable/startConnected"));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(image, ANVARA_PROP_DEVICE_GUEST_CONTROL, FALSE, 0));
   EXPECT_EQ("ideDev", Input("#_ideDev1:0/class"));
   // For a bus device the class alone isn't enough: the subclass has to be written as well,
   // because the properties of the CD-ROM lie below that node.
   EXPECT_EQ("cdrom", Input("#_ideDev1:0/class/ideDev/subclass"));
   EXPECT_EQ("removable", Input("#_ideDev1:0/media"));
   /* A backing's write implies its connection. */
   AnvaraHandle backing = 0;
   ASSERT_EQ(0u, AnvaraDevice_GetBacking(image, &backing));
   EXPECT_EQ(ANVARA_HANDLETYPE_FILE_BACKING, AnvaraHandle_GetType(backing));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(backing, ANVARA_PROP_BACKING_FILE, "/iso/b.iso", 0));
   AnvaraHandle_Release(backing);
   // A file backing is called "image" on a CD-ROM, and its path goes to "image/filePath". A disk
   // uses "file" as the connection and keeps the name in a node of its own.
   EXPECT_EQ("image", Input("#_ideDev1:0/class/ideDev/subclass/cdrom/hostif"));
   EXPECT_EQ("/iso/b.iso", Input("#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath"));

   /* A connect request names the device by its key. */
   ASSERT_EQ(0u, AnvaraVM_ConnectDevice(copy_, cdrom, TRUE));
   char elem[VMDB_PATH_BUF_SIZE];
   // Connect requests sit in a list of their own and get a generated name, so the test steps to
   // the first element and doesn't guess it. The result 0 means one was found.
   ASSERT_EQ(0, Vmdb_GetNextSibling(copyCtx_, (req_ + "in/remDev/#").c_str(), elem));
   char base[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(copyCtx_, base);
   char abs[VMDB_PATH_BUF_SIZE];
   // The sibling's name comes relative to the context's current path. Joining the two gives an
   // absolute path that can be read and, further down, used as the start for the next step.
   ASSERT_EQ(0, VmdbPath_Join(base, elem, abs));
   EXPECT_EQ("ide1:1", Peek(copyCtx_, std::string(abs) + "key"));
   EXPECT_EQ("1", Peek(copyCtx_, std::string(abs) + "connected"));

   /* The source is no working copy: nothing is asked and nothing
    * written. */
   AnvaraHandle nic = 0;
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVM_ConnectDevice(vm_, Find(vm_, "ideDev1:1"), FALSE));
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVM_AddDevice(vm_, ANVARA_HANDLETYPE_NIC, 0, 37,
                                Text(ANVARA_PROP_BACKING_CONNECTION, "nat"), &nic));
   EXPECT_EQ(0, nic);
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVM_RemoveDevice(vm_, Find(vm_, "floppy0"), FALSE));
   // A result of 1 means there is no further element. The refused request on the source has
   // therefore added nothing beside the one for ide1:1.
   EXPECT_EQ(1, Vmdb_GetNextSibling(copyCtx_, abs, elem));

   /* Committed: host services write the file, the source reads it. */
   ASSERT_EQ(0u, Commit());
   std::string text = AnvaraTestRead(cfg_);
   EXPECT_NE(std::string::npos, text.find("ide1:0.fileName = \"/iso/b.iso\"")) << text;
   EXPECT_NE(std::string::npos, text.find("floppy0.startConnected = \"FALSE\"")) << text;
   char *file = nullptr;
   // vm_ was open all along. Its devices show the new value without another Open, since Commit
   // returned only after the callback came.
   ASSERT_EQ(0u, AnvaraDevice_GetBackingFile(Find(vm_, "ideDev1:0"), &file));
   EXPECT_STREQ("/iso/b.iso", file);
   free(file);
}


TEST_F(DeviceEditTest, AddingANicChoosesItsIndexAndSlot)
{
   AnvaraHandle nic = 0;
   ASSERT_EQ(0u, AddNic(0, &nic));
   EXPECT_EQ(ANVARA_HANDLETYPE_NIC, AnvaraHandle_GetType(nic));
   // Index 0 is the first free one, so the id is 4000 + 0.
   EXPECT_EQ(4000, Int(nic, ANVARA_PROP_DEVICE_UNIQUE_ID));
   // The new device lives in the copy's request and not in the tree, as there is no entry for it
   // there yet.
   EXPECT_EQ(req_ + "in/val/dev/#_nic0/class/nic/", DbPath(nic));
   EXPECT_EQ(0, Int(nic, ANVARA_PROP_DEVICE_SLOT));
   // Apart from the connection, none of these values was asked for. AddDevice fills in the first
   // free index and slot, the emulation, a generated address and the connection flags, so a bare
   // NIC is complete when it is committed.
   struct Key {
      const char *rel, *value;
   } keys[] = {
      { "#_nic0/present", "1" }, { "#_nic0/class", "nic" }, { "#_nic0/media", "removable" },
      { "#_nic0/media/removable/startConnected", "1" },
      { "#_nic0/media/removable/allowGuestConnectionControl", "1" },
      { "#_nic0/slotNum", "0" }, { "#_nic0/class/nic/ix", "0" },
      { "#_nic0/class/nic/emulation", "vlance" }, { "#_nic0/class/nic/addressType", "generated" },
      { "#_nic0/class/nic/hostif", "bridged" },
   };
   for (const Key &k : keys) {
      EXPECT_EQ(k.value, Input(k.rel)) << k.rel;
   }
   EXPECT_EQ(1, Count(copy_, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC));
   // The source doesn't know the device until the copy is committed.
   EXPECT_EQ(0, Count(vm_, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC));
   AnvaraHandle_Release(nic);

   /* A static address needs the address, in any spelling. */
   EXPECT_EQ((AnvaraError)ANVARA_MISSING_REQUIRED_PROPERTY,
             AddNic(Text(ANVARA_PROP_NIC_ADDRESS_TYPE, "STATIC")));
   /* A slot in use, one out of range. */
   AnvaraHandle slot0 = List();
   // nic0 already holds slot 0. Asking for it again is a lack of room, while slot 50 below is no
   // valid slot at all and gets a different error.
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(slot0, ANVARA_PROP_DEVICE_SLOT, 0, 0));
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NO_ROOM, AddNic(slot0));
   AnvaraHandle slot50 = List();
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(slot50, ANVARA_PROP_DEVICE_SLOT, 50, 0));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AddNic(slot50));
   /* A backing that fails takes its record with it. */
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_PROPERTY_VALUE,
             Add(ANVARA_HANDLETYPE_NIC, 0, ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING,
                 Text(ANVARA_PROP_BACKING_CONNECTION, "token-ring")));
   // Index and slot had already been chosen when the backing was refused. The record must be gone,
   // or a later commit would add a NIC without a connection.
   EXPECT_FALSE(HasInput("#_nic1"));
   EXPECT_EQ(1, Count(copy_, ANVARA_ADAPTER_NONE, 0, ANVARA_HANDLETYPE_NIC));
   /* Three more fit, a fifth does not. */
   for (int i = 1; i <= 3; i++) {
      ASSERT_EQ(0u, AddNic()) << i;
      // Numbering goes on at 1 for both index and slot, which also shows that the failed tries
      // above used up neither.
      EXPECT_EQ(std::to_string(i), Input("#_nic" + std::to_string(i) + "/class/nic/ix"));
      EXPECT_EQ(std::to_string(i), Input("#_nic" + std::to_string(i) + "/slotNum"));
   }
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NO_ROOM, AddNic());
   EXPECT_FALSE(HasInput("#_nic4"));
}


TEST_F(DeviceEditTest, DisksNeedTheirControllerAndFreeSlots)
{
   // One list serves as the backing of many disks here; adding a device doesn't use it up.
   AnvaraHandle file = Text(ANVARA_PROP_BACKING_FILE, "s.hvdk");
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NO_CONTROLLER,
             Add(ANVARA_HANDLETYPE_DISK, Bus(0, ANVARA_ADAPTER_SCSI), 34, file));
   // A disk with no adapter gets the same answer as one whose controller is missing. The case
   // below has a property list that names neither controller nor adapter, and that counts as a
   // missing property.
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NO_CONTROLLER,
             Add(ANVARA_HANDLETYPE_DISK, Bus(0, ANVARA_ADAPTER_NONE), 34, file));
   EXPECT_EQ((AnvaraError)ANVARA_MISSING_REQUIRED_PROPERTY,
             Add(ANVARA_HANDLETYPE_DISK, Text(ANVARA_PROP_DEVICE_NAME, "x"), 34, file));
   AnvaraHandle ctlr = List();
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(ctlr, ANVARA_PROP_SCSI_CTLR_IX, 0,
                                                  ANVARA_PROP_SCSI_CTLR_SHARED_BUS, "none",
                                                  ANVARA_PROP_SCSI_CTLR_VIRTUAL_DEV, "lsilogic",
                                                  0));
   // From here on SCSI disks on controller 0 are accepted. A controller that is only pending in
   // the same copy is enough; it needs no commit first.
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_SCSI_CONTROLLER, ctlr, ANVARA_BACKING_NONE, 0));
   EXPECT_EQ("lsilogic", Input("#_scsiCtlr0/class/scsiCtlr/virtualDev"));
   EXPECT_EQ("fixed", Input("#_scsiCtlr0/media"));
   /* Slots from 0, never 7. */
   for (int32 slot : {0, 1, 2, 3, 4, 5, 6, 8}) {
      // Bus sets no slot, so each round shows the lowest free one being picked. The eighth disk
      // lands on 8, because 7 is left out.
      AnvaraHandle disk = 0;
      ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_DISK, Bus(0, ANVARA_ADAPTER_SCSI), 34, file, &disk))
         << slot;
      std::string entry = "#_scsiDev0:" + std::to_string(slot);
      EXPECT_EQ(std::to_string(slot), Input(entry + "/class/scsiDev/ix"));
      EXPECT_EQ("disk", Input(entry + "/class/scsiDev/subclass"));
      EXPECT_EQ("s.hvdk", Input(entry + "/class/scsiDev/subclass/disk/file"));
      EXPECT_EQ("file", Input(entry + "/class/scsiDev/subclass/disk/hostif"));
      // Controller 0 adds nothing to the id, so the last disk in slot 8 has 2008.
      EXPECT_EQ(2000 + slot, Int(disk, ANVARA_PROP_DEVICE_UNIQUE_ID));
      AnvaraHandle_Release(disk);
   }
   /* The IDE bus 0 holds a disk: a CD-ROM takes slot 1, a third device
    * does not fit; slot 2 is out of range. */
   AnvaraHandle host = Text(ANVARA_PROP_BACKING_HOST_DEVICE, "/dev/cdrom");
   // Slot 0 of this bus holds the disk from the configuration file, so devices that are only in
   // the source count as taken too.
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_CDROM, Bus(0, ANVARA_ADAPTER_IDE), 32, host));
   EXPECT_EQ("cdrom", Input("#_ideDev0:1/class/ideDev/subclass"));
   EXPECT_EQ("0", Input("#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/device/clientDevice"));
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NO_ROOM,
             Add(ANVARA_HANDLETYPE_CDROM, Bus(0, ANVARA_ADAPTER_IDE), 32, host));
   // The slot is given by the caller this time. Bus 2 itself is fine, but an IDE bus has only the
   // slots 0 and 1.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             Add(ANVARA_HANDLETYPE_DISK, Bus(2, ANVARA_ADAPTER_IDE, 2), 34, file));
   // A SCSI generic device can sit only on a SCSI adapter, so the adapter value is what is
   // refused.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_PROPERTY_VALUE,
             Add(ANVARA_HANDLETYPE_SCSI_GENERIC, Bus(0, ANVARA_ADAPTER_IDE), 32, host));
   // The general sound type says nothing about the emulation and can't be created; a special type
   // such as the ES1371 can.
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NOT_CREATABLE,
             Add(ANVARA_HANDLETYPE_SOUND, 0, 32, host));
}


TEST_F(DeviceEditTest, BackingsWrittenIntoTheInput)
{
   /* A disk on a device, then a file backing asked for without its
    * file, or with a CD-ROM's value: nothing of it is written. */
   AnvaraHandle ctlr = List();
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(ctlr, ANVARA_PROP_SCSI_CTLR_IX, 0,
                                                  ANVARA_PROP_SCSI_CTLR_SHARED_BUS, "none",
                                                  ANVARA_PROP_SCSI_CTLR_VIRTUAL_DEV, "buslogic",
                                                  0));
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_SCSI_CONTROLLER, ctlr, ANVARA_BACKING_NONE, 0));
   AnvaraHandle disk = 0;
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_DISK, Bus(0, ANVARA_ADAPTER_SCSI), 32,
                     Text(ANVARA_PROP_BACKING_FILE, "/dev/sdb"), &disk));
   // Node of the disk in the copy's input. Slot 0 was free, so the first disk went there.
   const std::string node = "#_scsiDev0:0/class/scsiDev/subclass/disk/";
   EXPECT_EQ("device", Input(node + "hostif"));
   AnvaraHandle b = 0;
   // An empty list lacks the file name, which this kind of backing requires.
   EXPECT_EQ((AnvaraError)ANVARA_MISSING_REQUIRED_PROPERTY,
             AnvaraBacking_Create(disk, ANVARA_HANDLETYPE_FILE_BACKING, List(), &b));
   AnvaraHandle mixed = Text(ANVARA_PROP_BACKING_FILE, "/other.hvdk");
   // The file name in this list is valid, but the raw flag belongs to another device's backing.
   // One unknown property makes the whole list fail.
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(mixed, ANVARA_PROP_BACKING_RAW, TRUE, 0));
   EXPECT_EQ((AnvaraError)ANVARA_UNRECOGNIZED_PROPERTY,
             AnvaraBacking_Create(disk, ANVARA_HANDLETYPE_FILE_BACKING, mixed, &b));
   EXPECT_EQ(0, b);
   // Connection and file still read as before, so the properties are checked before the first
   // value is written.
   EXPECT_EQ("device", Input(node + "hostif"));
   EXPECT_EQ("/dev/sdb", Input(node + "file"));
   // A disk keeps the backing it was created with. The NIC further down may change its backing as
   // often as it likes.
   EXPECT_EQ((AnvaraError)ANVARA_BACKING_NOT_REPLACEABLE,
             AnvaraDevice_SetBacking(disk, ANVARA_HANDLETYPE_FILE_BACKING, mixed));
   AnvaraHandle_Release(disk);

   /* The size as property lists give it, an int64, keeps its low bits. */
   AnvaraHandle sized = Text(ANVARA_PROP_BACKING_FILE, "big.hvdk");
   // The value is 4294967296 + 5 = 4294967301, and "5" is what gets written. The cast matters
   // because the list reads a variable argument and needs all 64 bits there.
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(sized, ANVARA_PROP_BACKING_SIZE,
                                                  (int64)((1LL << 32) + 5),
                                                  ANVARA_PROP_BACKING_MONO, TRUE, 0));
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_DISK, Bus(0, ANVARA_ADAPTER_SCSI), 34, sized));
   EXPECT_EQ("5", Input("#_scsiDev0:1/class/scsiDev/subclass/disk/hostif/file/size"));
   EXPECT_EQ("1", Input("#_scsiDev0:1/class/scsiDev/subclass/disk/hostif/file/mono"));

   /* Legacy switches by connection type. */
   AnvaraHandle nic = 0;
   ASSERT_EQ(0u, AddNic(0, &nic));
   AnvaraHandle custom = Text(ANVARA_PROP_BACKING_CONNECTION, "custom");
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(custom, ANVARA_PROP_BACKING_KETLAN, "ketlan3", 0));
   // Replaces the backing of a device that is itself still pending. "custom" needs the switch's
   // name beside it, which "nat" and "bridged" do not.
   ASSERT_EQ(0u, AnvaraDevice_SetBacking(nic, ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING, custom));
   EXPECT_EQ("custom", Input("#_nic0/class/nic/hostif"));
   EXPECT_EQ("ketlan3", Input("#_nic0/class/nic/hostif/custom/ketlan"));
   ASSERT_EQ(0u, AnvaraDevice_SetBacking(nic, ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING,
                                         Text(ANVARA_PROP_BACKING_CONNECTION, "nat")));
   EXPECT_EQ("nat", Input("#_nic0/class/nic/hostif"));
   ASSERT_EQ(0u, AnvaraDevice_SetBacking(nic, ANVARA_HANDLETYPE_SWITCH_BACKING,
                                         Text(ANVARA_PROP_BACKING_NETWORK, "lab")));
   EXPECT_EQ("lab", Input("#_nic0/class/nic/networkName"));
   // The kind of backing follows the new network name, although the last legacy connection was
   // "nat".
   EXPECT_EQ(ANVARA_HANDLETYPE_SWITCH_BACKING, BackingType(nic));
   // A NIC can't be backed by a pipe, whatever the list holds.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraDevice_SetBacking(nic, ANVARA_HANDLETYPE_PIPE_BACKING, List()));
   AnvaraHandle_Release(nic);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraDevice_SetBacking(Find(copy_, "floppy0"), ANVARA_BACKING_NONE, List()));
   /* The floppy's source is no working copy. */
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraDevice_SetBacking(Find(vm_, "floppy0"), ANVARA_HANDLETYPE_FILE_BACKING,
                                     Text(ANVARA_PROP_BACKING_FILE, "/f.img")));
}


TEST_F(DeviceEditTest, CommittedAddsAndRemovalsReachTheFile)
{
   // Path of the source's tree, kept for the last check, which looks at an entry whose device
   // handle no longer exists by then.
   std::string vmPath = DbPath(vm_);
   ASSERT_EQ(0u, AddNic());
   ASSERT_EQ(0u, AnvaraVM_RemoveDevice(copy_, Find(copy_, "floppy0"), FALSE));
   /* An image is no disk: asked to delete it the removal stops and the
    * image stays. */
   AnvaraTestWrite(dir_ + "/a.iso", "iso");
   AnvaraHandle image = Find(copy_, "ideDev1:0");
   // Deleting files is tried first and fails, so no record is written for the device. After the
   // commit the line "ide1:0.present" still reads TRUE and the file is still there.
   EXPECT_EQ((AnvaraError)ANVARA_FAIL, AnvaraVM_RemoveDevice(copy_, image, TRUE));
   EXPECT_FALSE(HasInput("#_ideDev1:0"));
   /* A host device has no file: nothing is deleted. */
   ASSERT_EQ(0u, AnvaraVM_RemoveDevice(copy_, Find(copy_, "ideDev1:1"), TRUE));
   // Removing a device that the configuration holds is a write of "present" as "0". The entry
   // itself goes only with the commit.
   EXPECT_EQ("0", Input("#_ideDev1:1/present"));
   // The handle is valid but belongs to the source, and a device has to be named by the copy's own
   // handle.
   EXPECT_EQ((AnvaraError)ANVARA_DEVICE_NOT_FOUND,
             AnvaraVM_RemoveDevice(copy_, Find(vm_, "ideDev0:0"), FALSE));
   /* One added and removed again is not added. */
   AnvaraHandle serial = 0;
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_SERIAL_PORT, 0, ANVARA_HANDLETYPE_FILE_BACKING,
                     Text(ANVARA_PROP_BACKING_FILE, "/tmp/serial.out"), &serial));
   ASSERT_EQ(0u, AnvaraVM_RemoveDevice(copy_, serial, FALSE));
   // The removal marks the device as deleted although the test still holds a reference, which has
   // to be given back all the same.
   EXPECT_TRUE(AnvaraHandle_IsDeleted(serial));
   AnvaraHandle_Release(serial);

   /* A disk's files go through the disk library; its bare name lies
    * beside the configuration, whatever the working directory. */
   std::string disk = dir_ + "/a.hvdk";
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, AnvaraTestMakeSparseDisk(disk));
   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   std::string elsewhere = home_.path() + "/cwd";
   ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
   // A file with the same bare name in the directory the process works in. If the name were
   // resolved against that directory, this one would be deleted in place of the disk.
   AnvaraTestWrite(elsewhere + "/a.hvdk", "not this one");
   ASSERT_EQ(0, chdir(elsewhere.c_str()));
   // The result is kept and checked only after the old directory is back. A failed ASSERT here
   // would return at once and leave the whole test process in the wrong directory.
   AnvaraError removed = AnvaraVM_RemoveDevice(copy_, Find(copy_, "ideDev0:0"), TRUE);
   ASSERT_EQ(0, chdir(cwd));
   EXPECT_EQ(0u, removed);
   // The disk file is gone right after the call, before the commit. Cancelling the edit would not
   // bring it back.
   EXPECT_FALSE(AnvaraTestExists(disk));
   EXPECT_EQ("not this one", AnvaraTestRead(elsewhere + "/a.hvdk"));

   ASSERT_EQ(0u, Commit());
   std::string text = AnvaraTestRead(cfg_);
   // Devices taken away keep their line with the value FALSE. The added NIC shows up under the
   // file's own name for it, "ethernet0", with the generated address type from the defaults.
   EXPECT_NE(std::string::npos, text.find("ide0:0.present = \"FALSE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("ethernet0.present = \"TRUE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("ethernet0.addressType = \"generated\"")) << text;
   EXPECT_NE(std::string::npos, text.find("ide1:1.present = \"FALSE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("floppy0.present = \"FALSE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("ide1:0.present = \"TRUE\"")) << text;
   EXPECT_EQ(0, Find(vm_, "ideDev0:0"));
   EXPECT_EQ(std::string::npos, text.find("serial0.present = \"TRUE\"")) << text;
   EXPECT_TRUE(AnvaraTestExists(dir_ + "/a.iso"));
   // The same entry name as in the copy, now read from the source, with the same index and
   // therefore the same id of 4000.
   AnvaraHandle nic = Find(vm_, "nic0");
   EXPECT_EQ(ANVARA_HANDLETYPE_NIC, AnvaraHandle_GetType(nic));
   EXPECT_EQ(4000, Int(nic, ANVARA_PROP_DEVICE_UNIQUE_ID));
   EXPECT_EQ(ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING, BackingType(nic));
   EXPECT_EQ(0, Find(vm_, "ideDev1:1"));
   EXPECT_EQ(0, Find(vm_, "serial0"));
   EXPECT_NE(0, Find(vm_, "ideDev1:0"));
   // The result 1 means unset: after the commit the entry is gone from the tree and not just
   // marked as absent.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vmPath + "vmx/cfgState/val/dev/#_ideDev1:1/").c_str()));
}


TEST_F(DeviceTest, NicsOnALanSegment)
{
   const char pvn[] = "52 1a 3c 4d 5e 6f 70 81-92 a3 b4 c5 d6 e7 f8 09";
   AnvaraHandle vm = Open(std::string("ethernet0.present = \"TRUE\"\n"
                                      "ethernet1.present = \"TRUE\"\n"
                                      "ethernet1.connectionType = \"pvn\"\n"
                                      "ethernet1.pvnID = \"") + pvn + "\"\n");
   Bool found = FALSE;
   int32 index = -1;
   // The same id as in the file but in capitals, and it has to match. The index is that of the
   // NIC, 1 for ethernet1, since ethernet0 is on no segment.
   ASSERT_EQ(0u, AnvaraVM_FindPvnNIC(vm, "52 1A 3C 4D 5E 6F 70 81-92 A3 B4 C5 D6 E7 F8 09",
                                     &found, &index));
   EXPECT_TRUE(found);
   EXPECT_EQ(1, index);
   // An id that no NIC has isn't an error: the call succeeds and sets found, still TRUE from
   // before, to FALSE.
   ASSERT_EQ(0u, AnvaraVM_FindPvnNIC(vm, "00", &found, &index));
   EXPECT_FALSE(found);
   // BridgePvnNICs takes the VM's record and not its handle, so the record is looked up first.
   AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
   ASSERT_EQ(0u, AnvaraVM_BridgePvnNICs(rec));
   EXPECT_EQ("bridged", Peek(ctx_, DbPath(vm) + "vmx/cfgState/val/dev/#_nic1/class/nic/hostif"));
   // Once the NIC is bridged its old segment id no longer counts, although the text was never
   // taken out by the test.
   ASSERT_EQ(0u, AnvaraVM_FindPvnNIC(vm, pvn, &found, &index));
   EXPECT_FALSE(found);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_FindPvnNIC(-1, pvn, &found, &index));
}

} // namespace


namespace {

// Runs a table of device and backing kinds on one working copy and compares the keys each leaves
// in the input. The rows build on each other, because every device added takes an index or slot
// from the next.
TEST_F(DeviceEditTest, EachKindOfBackingWritesItsKeys)
{
   AnvaraHandle ctlr = List();
   ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(ctlr, ANVARA_PROP_SCSI_CTLR_IX, 0,
                                                  ANVARA_PROP_SCSI_CTLR_SHARED_BUS, "none",
                                                  ANVARA_PROP_SCSI_CTLR_VIRTUAL_DEV, "lsilogic",
                                                  0));
   // The SCSI generic row needs a controller on its bus; without this one it would be refused.
   ASSERT_EQ(0u, Add(ANVARA_HANDLETYPE_SCSI_CONTROLLER, ctlr, ANVARA_BACKING_NONE, 0));
   // One backing property. The type decides which of the last two members is used: text for a
   // string, number for everything else.
   struct Value {
      int32 id;
      int32 type;
      const char *text;
      int32 number;
   };
   // The entry names in the keys depend on the rows before. The second CD-ROM on bus 2 lands on
   // "2:1", and the first floppy added is floppy1 because the configuration already has floppy0. A
   // refused row takes no number, so the pipe refused for a floppy leaves floppy1 free. A new row
   // belongs at the end, or the names after it shift.
   struct Case {
      int32 device;
      int32 controller, adapter;   /* adapter -1: not on a bus */
      int32 kind;
      std::vector<Value> values;
      AnvaraError err;
      std::vector<std::pair<const char *, const char *>> keys;
   } cases[] = {
      { ANVARA_HANDLETYPE_CDROM, 2, ANVARA_ADAPTER_IDE, 34,
        { { 15000, ANVARA_PROPTYPE_STRING, "/iso/c.iso", 0 } }, 0,
        { { "#_ideDev2:0/class/ideDev/subclass/cdrom/hostif", "image" },
          { "#_ideDev2:0/class/ideDev/subclass/cdrom/hostif/image/filePath", "/iso/c.iso" } } },
      { ANVARA_HANDLETYPE_CDROM, 2, ANVARA_ADAPTER_IDE, 33,
        { { 15001, ANVARA_PROPTYPE_STRING, "/dev/hdc", 0 },
          { 16001, ANVARA_PROPTYPE_BOOL, nullptr, TRUE } }, 0,
        { { "#_ideDev2:1/class/ideDev/subclass/cdrom/hostif", "device" },
          { "#_ideDev2:1/class/ideDev/subclass/cdrom/hostif/device/hostdev", "/dev/hdc" },
          { "#_ideDev2:1/class/ideDev/subclass/cdrom/hostif/device/exclusive", "1" },
          { "#_ideDev2:1/class/ideDev/subclass/cdrom/hostif/device/clientDevice", "1" } } },
      { ANVARA_HANDLETYPE_SCSI_GENERIC, 0, ANVARA_ADAPTER_SCSI, 32,
        { { 15001, ANVARA_PROPTYPE_STRING, "/dev/sg1", 0 } }, 0,
        { { "#_scsiDev0:0/class/scsiDev/subclass", "passthru" },
          { "#_scsiDev0:0/class/scsiDev/subclass/passthru/hostdev", "/dev/sg1" } } },
      { ANVARA_HANDLETYPE_FLOPPY, 0, -1, 35,
        { { 15002, ANVARA_PROPTYPE_STRING, "/p", 0 } }, ANVARA_INVALID_ARG, {} },
      { ANVARA_HANDLETYPE_FLOPPY, 0, -1, 34,
        { { 15000, ANVARA_PROPTYPE_STRING, "/f.img", 0 } }, 0,
        { { "#_floppy1/class/floppy/hostif", "image" },
          { "#_floppy1/class/floppy/hostif/image/filePath", "/f.img" } } },
      { ANVARA_HANDLETYPE_SERIAL_PORT, 0, -1, 35,
        { { 15002, ANVARA_PROPTYPE_STRING, "/tmp/pipe", 0 },
          { 17000, ANVARA_PROPTYPE_STRING, "client", 0 },
          { 17001, ANVARA_PROPTYPE_BOOL, nullptr, TRUE } }, 0,
        { { "#_serial0/class/serial/hostif", "pipe" },
          { "#_serial0/class/serial/hostif/pipe/filePath", "/tmp/pipe" },
          { "#_serial0/class/serial/hostif/pipe/endPoint", "client" },
          { "#_serial0/class/serial/hostif/pipe/tryNoRxLoss", "1" } } },
      { ANVARA_HANDLETYPE_SERIAL_PORT, 0, -1, 34,
        { { 15000, ANVARA_PROPTYPE_STRING, "/tmp/s.out", 0 } }, 0,
        { { "#_serial1/class/serial/hostif", "file" },
          { "#_serial1/class/serial/hostif/file/filePath", "/tmp/s.out" } } },
      { ANVARA_HANDLETYPE_SERIAL_PORT, 0, -1, 32, {}, ANVARA_MISSING_REQUIRED_PROPERTY, {} },
      { ANVARA_HANDLETYPE_PARALLEL_PORT, 0, -1, 32,
        { { 15001, ANVARA_PROPTYPE_STRING, "/dev/parport0", 0 } }, 0,
        { { "#_parallel0/class/parallel/hostif", "device" },
          { "#_parallel0/class/parallel/hostif/device/hostdev", "/dev/parport0" } } },
      { ANVARA_HANDLETYPE_SOUND_ES1371, 0, -1, 32,
        { { 15001, ANVARA_PROPTYPE_STRING, "/dev/dsp", 0 } }, 0,
        { { "#_audio/class/audio/emulation", "es1371" },
          { "#_audio/class/audio/emulation/es1371/hostdev", "/dev/dsp" } } },
      { ANVARA_HANDLETYPE_NIC, 0, -1, 36,
        { { 18000, ANVARA_PROPTYPE_STRING, "lab", 0 } }, 0,
        { { "#_nic0/class/nic/networkName", "lab" } } },
      { ANVARA_HANDLETYPE_NIC, 0, -1, 37,
        { { 18002, ANVARA_PROPTYPE_STRING, "monitor_dev", 0 },
          { 18003, ANVARA_PROPTYPE_STRING, "ketlan7", 0 } }, 0,
        { { "#_nic1/class/nic/devName", "ketlan7" }, { "#_nic1/class/nic/hostif", "monitor_dev" } } },
      { ANVARA_HANDLETYPE_NIC, 0, -1, 37,
        { { 18002, ANVARA_PROPTYPE_STRING, "custom", 0 } }, ANVARA_MISSING_REQUIRED_PROPERTY, {} },
   };
   int i = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(i++);
      // Devices that sit on no bus get no property list at all, which leaves their index to
      // AddDevice.
      AnvaraHandle props = c.adapter >= 0 ? Bus(c.controller, c.adapter) : 0;
      AnvaraHandle backing = List();
      for (const Value &v : c.values) {
         // The two calls can't be merged: the list reads a variable argument by the property's
         // type, so a pointer and an int32 must each be passed as what they are.
         AnvaraError err = v.type == ANVARA_PROPTYPE_STRING
                              ? AnvaraPropertyList_AddProperties(backing, v.id, v.text, 0)
                              : AnvaraPropertyList_AddProperties(backing, v.id, v.number, 0);
         ASSERT_EQ(0u, err);
      }
      AnvaraHandle device = 0;
      EXPECT_EQ(c.err, Add(c.device, props, c.kind, backing, &device));
      for (const auto &k : c.keys) {
         EXPECT_EQ(k.second, Input(k.first)) << k.first;
      }
      // A refused row has no device to ask. For the others the backing read back must be of the
      // very kind that was asked for.
      if (c.err == ANVARA_OK) {
         EXPECT_EQ(c.kind, BackingType(device));
      }
      AnvaraHandle_Release(device);
   }
}

} // namespace
