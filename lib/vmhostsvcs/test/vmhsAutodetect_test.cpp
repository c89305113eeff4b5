/* vmhsAutodetect_test.cpp --
 *    The host devices given to a VM's autodetect devices: candidates from
 *    the host's device list, explicit choices and preferences, devices
 *    that take no part, failures; and the choice made before the power-on
 *    reaches the VM process stand-in.
 */
#include <map>
#include <string>
#include <vector>

#include "fakeHost.h"
#include "vmhsHostDev.h"
#include "vmhsPrefTestUtil.h"
#include "vmhsVmTestUtil.h"

namespace {

// The test configurations start with these lines. Each line ends in a newline, so device lines can
// be appended directly.
const char kHead[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

/* Lines of an IDE or SCSI CD-ROM at key ("ide1:0"). */
std::string
Cdrom(const std::string &key, bool autodetect, const std::string &file = "auto detect",
      const std::string &type = "cdrom-raw")
{
   // The default file name is the text "auto detect", so an explicit choice needs both autodetect
   // false and a device name in file.
   return key + ".present = \"TRUE\"\n" +
          key + ".deviceType = \"" + type + "\"\n" +
          key + ".fileName = \"" + file + "\"\n" +
          key + ".autodetect = \"" + (autodetect ? "TRUE" : "FALSE") + "\"\n";
}


/* Lines of a floppy, serial or parallel port at key. */
std::string
Port(const std::string &key, bool autodetect, const std::string &file,
     const std::string &type = "device")
{
   // Ports select their backing with fileType, where the CD-ROM lines use deviceType. With "file"
   // instead of "device" the port is backed by a plain file and gets no host device.
   return key + ".present = \"TRUE\"\n" + key + ".fileType = \"" + type +
          "\"\n" + key + ".fileName = \"" + file + "\"\n" + key +
          ".autodetect = \"" + (autodetect ? "TRUE" : "FALSE") + "\"\n";
}


// Start() has to succeed before HostDevices or Resolve is called, since both work on the host path
// and contexts of the running services. The host entries are shared by the VMs of a test, while
// results are kept per VM under its vmx/autodetect/.
class VmhsAutodetectTest : public VmhsVmTest {
protected:
   /* Host entries in element order: {name, class}; CD-ROMs through the
    * writer, the rest value by value. */
   void HostDevices(const std::vector<std::pair<std::string, std::string>> &devs) {
      std::string host = HostPath();
      for (const auto &d : devs) {
         if (d.second == "cdrom") {
            // The writer gets a list of one entry per call, so CD-ROMs can stand between other
            // classes and the element order stays that of the argument. The list still belongs to
            // this function afterwards and is freed here.
            HostDeviceInfo *r = HostDeviceInfo_New(d.first.c_str(), NULL);
            ASSERT_EQ(0, VmhsHostDevAddCDROMs(hs_->ctx, host.c_str(), r));
            HostDeviceInfo_FreeList(r);
            continue;
         }
         char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
         ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, host.c_str()));
         // The new element's path comes back relative to the current path, so it must be made
         // absolute before the current path returns to "/".
         ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx_, "dev/#", rel));
         ASSERT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
         ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
         // The absolute path ends in a slash, which is why the field names are appended without
         // one.
         std::string e = abs;
         Set(e + "name", d.first);
         Set(e + "path", d.first);
         Set(e + "class", d.second);
      }
   }
   /* Manages a VM of the given devices and resolves; each key's result
    * ("-" for none). */
   std::map<std::string, std::string> Resolve(const std::string &devices,
                                              const std::vector<std::string> &keys,
                                              const Values &edits = {},
                                              int expect = 0) {
      // Each call writes its own file (vm1.hvx, vm2.hvx and so on) and manages a new VM, so
      // results of an earlier call cannot be mistaken for new ones.
      std::string cfg = vmDir_ + "/vm" + std::to_string(++vms_) + ".hvx";
      WriteFile(cfg, kHead + devices);
      std::string vm;
      EXPECT_EQ(0, Manage(cfg, &vm));
      // Edits are made after the configuration is loaded and before the resolver runs, so the
      // resolver sees a state that differs from the file.
      for (const auto &e : edits) {
         Set(vm + "vmx/cfgState/val/" + e.first, e.second);
      }
      // The checks in here are EXPECT, because gtest's ASSERT macros need a function returning
      // void.
      EXPECT_EQ(expect, VMHSVMResolveAutodetectDeviceBackings(
                           ctx_, HostPath().c_str(), vm.c_str()));
      std::map<std::string, std::string> out;
      for (const std::string &k : keys) {
         std::string p = vm + "vmx/autodetect/#_" + k + "/hostdev";
         // An unset value gives "-", which keeps "nothing was chosen" apart from an empty device
         // name.
         out[k] = Vmdb_IsUnset(ctx_, p.c_str()) == 1 ? "-" : Peek(p);
      }
      vm_ = vm;
      return out;
   }

   // Only the preference test starts these; the others resolve without them.
   VmhsTestPrefs prefs_;
   int vms_ = 0;
   FakeHost host_;   /* no host devices but those a test writes */
};

typedef std::map<std::string, std::string> Results;


// Candidates of a class are taken from the end of the host list: with hdc and then hdd listed, the
// first autodetect CD-ROM gets hdd and the second hdc. One host list serves all cases, and a drive
// given to one VM is a candidate again for the next.
TEST_F(VmhsAutodetectTest, CandidatesGoInReverseListOrderAndExplicitChoicesAreKept)
{
   ASSERT_EQ(0, Start());
   HostDevices({{"/dev/hdc", "cdrom"}, {"/dev/hdd", "cdrom"},
                {"/dev/fd0", "floppy"}, {"/dev/fd1", "floppy"},
                {"/dev/ttyS0", "serial"}, {"/dev/parport0", "parallel"},
                {"/dev/dsp", "audio"}, {"/dev/dsp1", "audio"}});
   // Each case is asked for all three keys, so a key that its configuration lacks must come back
   // as "-" too.
   const std::vector<std::string> keys = {"ide1:0", "ide1:1", "scsi0:2"};
   struct Case {
      const char *what;
      std::string devices;
      Results expect;
      Values edits;   /* changes of the loaded configuration state */
   } cases[] = {
      {"two autodetect CD-ROMs: the first gets the last listed",
       Cdrom("ide1:0", true) + Cdrom("ide1:1", true),
       {{"ide1:0", "/dev/hdd"}, {"ide1:1", "/dev/hdc"}, {"scsi0:2", "-"}}, {}},
      {"a drive chosen explicitly (any case) is never handed out",
       Cdrom("ide1:0", false, "/dev/HDD") + Cdrom("ide1:1", true),
       {{"ide1:0", "-"}, {"ide1:1", "/dev/hdc"}, {"scsi0:2", "-"}}, {}},
      {"IDE and SCSI share the candidates; the surplus gets nothing",
       "scsi0.present = \"TRUE\"\n" + Cdrom("ide1:0", true) +
          Cdrom("ide1:1", true) + Cdrom("scsi0:2", true),
       {{"ide1:0", "/dev/hdd"}, {"ide1:1", "/dev/hdc"}, {"scsi0:2", "-"}}, {}},
      {"absent devices and image backings take no part",
       Cdrom("ide1:0", true) + Cdrom("ide1:1", true, "x.iso", "cdrom-image") +
          "scsi0.present = \"TRUE\"\n" + Cdrom("scsi0:2", true),
       {{"ide1:0", "-"}, {"ide1:1", "-"}, {"scsi0:2", "/dev/hdd"}},
       {{"dev/#_ideDev1:0/present", "0"}}},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.expect, Resolve(c.devices, keys, c.edits)) << c.what;
   }

   /* The other kinds, with explicit choices among them. */
   std::string others = Port("floppy0", true, "/dev/fd0") +
                        Port("floppy1", true, "/dev/fd0") +
                        Port("serial0", false, "/dev/ttyS0") +
                        Port("serial1", true, "") +
                        Port("parallel0", true, "") +
                        Port("parallel1", true, "out.txt", "file") +
                        "sound.present = \"TRUE\"\n"
                        "sound.virtualDev = \"es1371\"\n"
                        "sound.autodetect = \"TRUE\"\n";
   // Both floppies name /dev/fd0 in their file name, but with autodetect on that is no explicit
   // choice: floppy0 gets the last listed fd1 and floppy1 still gets fd0. The explicit serial0
   // uses up the only serial port, so serial1 gets nothing. parallel1 is backed by a file and is
   // passed over.
   EXPECT_EQ((Results{{"floppy0", "/dev/fd1"}, {"floppy1", "/dev/fd0"},
                      {"serial0", "-"}, {"serial1", "-"},
                      {"parallel0", "/dev/parport0"}, {"parallel1", "-"},
                      {"sound", "/dev/dsp1"}}),
             Resolve(others, {"floppy0", "floppy1", "serial0", "serial1",
                              "parallel0", "parallel1", "sound"}));
}


TEST_F(VmhsAutodetectTest, PreferencesNameTheDevicePerNumber)
{
   prefs_.Start();
   ASSERT_EQ(0, Start());
   HostDevices({{"/dev/hdc", "cdrom"}, {"/dev/hdd", "cdrom"},
                {"/dev/fd0", "floppy"}, {"/dev/dsp", "audio"}});
   const std::vector<std::string> keys = {"ide1:0", "ide1:1"};
   const std::string two = Cdrom("ide1:0", true) + Cdrom("ide1:1", true);

   /* The second CD-ROM reads number 1 though the first found none; the
    * preferred drive is no candidate for the first. */
   Preference_SetString("/dev/hdd", "defaultDevice.cdrom1");
   EXPECT_EQ((Results{{"ide1:0", "/dev/hdc"}, {"ide1:1", "/dev/hdd"}}),
             Resolve(two, keys));
   /* Number 0 is honoured though the host does not list it. */
   Preference_SetString("/dev/sr7", "defaultDevice.cdrom0");
   EXPECT_EQ((Results{{"ide1:0", "/dev/sr7"}, {"ide1:1", "/dev/hdd"}}),
             Resolve(two, keys));
   // The preference wins although the host lists /dev/fd0. The sound device's preference carries
   // no number.
   Preference_SetString("/dev/fd9", "defaultDevice.floppy0");
   Preference_SetString("/dev/dsp5", "defaultDevice.sound");
   EXPECT_EQ((Results{{"floppy0", "/dev/fd9"}, {"sound", "/dev/dsp5"}}),
             Resolve(Port("floppy0", true, "") +
                        "sound.present = \"TRUE\"\n"
                        "sound.virtualDev = \"sb16\"\n"
                        "sound.autodetect = \"TRUE\"\n",
                     {"floppy0", "sound"}));
}


// floppy1 is resolved first and takes fd2, the last listed; the second floppy then fails. The
// first result must stay, the error code must reach the caller, and the current path must be as
// before.
TEST_F(VmhsAutodetectTest, AFailedWriteStopsAndKeepsWhatWasWritten)
{
   ASSERT_EQ(0, Start());
   HostDevices({{"/dev/fd0", "floppy"}, {"/dev/fd1", "floppy"},
                {"/dev/fd2", "floppy"}});
   std::string cfg = vmDir_ + "/vm.hvx";
   WriteFile(cfg, kHead + Port("floppy1", true, ""));
   std::string vm;
   ASSERT_EQ(0, Manage(cfg, &vm));
   /* A second autodetect floppy whose key makes no path. */
   std::string dev = vm + "vmx/cfgState/val/dev/#_zz/";
   // The transaction makes the four values appear together, so the device is not seen half
   // described.
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   Set(dev + "class", "floppy");
   Set(dev + "key", std::string(300, 'k'));
   Set(dev + "class/floppy/hostif", "device");
   Set(dev + "class/floppy/hostif/device/autodetect", "1");
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   // The resolver's error path is to leave the context's current path alone, so it is read before
   // and compared after the call.
   char before[VMDB_PATH_BUF_SIZE], after[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx_, before));

   VmdbLogMark mark;
   const std::string text = Vmdb_GetErrorText(VMDB_E_BADPATH);
   EXPECT_EQ(VMDB_E_BADPATH,
             VMHSVMResolveAutodetectDeviceBackings(ctx_, HostPath().c_str(), vm.c_str()));
   EXPECT_EQ("/dev/fd2", Peek(vm + "vmx/autodetect/#_floppy1/hostdev"));
   // The error passes up through three functions and each logs it under its own name, so one
   // failure gives three lines.
   for (const char *fn : {"VMHSVMSetAutodetectBacking",
                          "VMHSVMFillInAutodetectDevicesWithHostDevices",
                          "VMHSVMResolveAutodetectDeviceBackings"}) {
      EXPECT_TRUE(mark.Has(std::string(fn) + ": " + text + ".\n")) << fn;
   }
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx_, after));
   EXPECT_STREQ(before, after);
}


/* The power-on through the VM process stand-in. */
class VmhsAutodetectPowerTest : public VmhsAutodetectTest {
protected:
   // gtest runs this once, before the first test's SetUp, so TMPDIR already names the shared
   // directory when services and VM process start.
   static void SetUpTestSuite() {
      tmp_ = new VmdbTempDir();
      setenv("TMPDIR", tmp_->path().c_str(), 1);
   }
   static void TearDownTestSuite() {
      delete tmp_;
      tmp_ = NULL;
   }
   void SetUp() override {
      VmhsAutodetectTest::SetUp();
      setenv("HALVEX_VMX_FULLPATH", HALVEX_VMX_PROGRAM, 1);
      unsetenv("HALVEX_STANDIN_MODE");
   }

   static VmdbTempDir *tmp_;
};

VmdbTempDir *VmhsAutodetectPowerTest::tmp_ = NULL;

void
TurnLoop()
{
   // FALSE means the call does not block: it handles what is ready and returns.
   g_main_context_iteration(NULL, FALSE);
}


TEST_F(VmhsAutodetectPowerTest, ChoicesAreInTheMountedTreeBeforeThePowerOnArrives)
{
   /* Two IDE CD-ROM drives on the host, hdc listed before hdd. */
   host_.File("/proc/ide/hdc/media", "cdrom\n");
   host_.File("/proc/ide/hdd/media", "cdrom\n");
   host_.Node("/dev/hdc", S_IFBLK, 22, 0);
   host_.Node("/dev/hdd", S_IFBLK, 22, 64);
   ASSERT_EQ(0, Start());
   // While the services wait they call this, which keeps the GLib main loop turning.
   VMHS_SetIdleCallback(hs_, TurnLoop);
   WriteFile(cfg_, kHead + Cdrom("ide1:0", true) + Cdrom("ide1:1", true));
   ASSERT_EQ(0, Manage(cfg_, &vm_));

   std::string elem = Cmd("powerOn", {});
   ASSERT_EQ("done", Outcome(elem));
   EXPECT_EQ("1", Peek(vm_ + "vmxMounted"));
   EXPECT_EQ("/dev/hdd", Peek(vm_ + "vmx/autodetect/#_ide1:0/hostdev"));
   EXPECT_EQ("/dev/hdc", Peek(vm_ + "vmx/autodetect/#_ide1:1/hostdev"));

   /* The stand-in found them when the request came. */
   std::string log = ReadFile(vmDir_ + "/halvex.log");
   // The searches below start at the request's position, so an autodetect line logged before the
   // request does not count.
   size_t req = log.find("standin: execution state request");
   ASSERT_NE(std::string::npos, req) << log;
   size_t first = log.find("standin: autodetect vmx/autodetect/#_ide1:0/ = /dev/hdd\n", req);
   size_t second = log.find("standin: autodetect vmx/autodetect/#_ide1:1/ = /dev/hdc\n", req);
   EXPECT_NE(std::string::npos, first) << log;
   EXPECT_NE(std::string::npos, second) << log;
   EXPECT_EQ(std::string::npos, log.find("configuration not loaded")) << log;

   ASSERT_EQ("done", Outcome(Cmd("powerOff", {})));
   // The unmount may come after the command is done, so the loop is turned until the VM's state
   // shows it.
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return VMHSFindVM(hs_, vm_.c_str())->mountState == VMHSVM_UNMOUNTED;
   }));
}

} // namespace
