/* host_test.cpp --
 *    The host model: what it reads of host services' own tree, the
 *    largest memory they grant, and, on the canned bed, the limits,
 *    devices, path rules and signals with exact values.
 */
#include <functional>

#include "cui/Guarded.h"
#include "cuiModelTestUtil.h"

namespace {

typedef std::function<std::string()> Getter;

std::string
Flag(bool b)
{
   return b ? "1" : "0";
}

/* What a completion delivered: "done 2000", "abort 0 text (code)". */
struct Completion {
   std::vector<std::string> seen;
   void Done(int mb) { seen.push_back("done " + std::to_string(mb)); }
   void Abort(bool cancelled, const cui::Error &e) {
      const vmdb::Error *db = dynamic_cast<const vmdb::Error *>(&e);
      seen.push_back("abort " + Flag(cancelled) + " " + e.what() +
                     (db != NULL ? " (" + std::to_string(db->GetCode()) + ")" : ""));
   }
   cui::AbortSlot AbortSlot() { return sigc::mem_fun(*this, &Completion::Abort); }
   sigc::slot<void, int> DoneSlot() { return sigc::mem_fun(*this, &Completion::Done); }
};


class HostServicesTest : public CuiModelTest {};

/* Every getter reads its node again after each change. */
TEST_F(HostServicesTest, InformationFollowsTheTree)
{
   /* Each row: the node, then what is written and what the getter
    * shows, twice. */
   typedef std::pair<const char *, const char *> Shown;
   struct Row {
      const char *node;
      Shown first;
      Shown second;
      Getter get;
   };
   cui::Host *h = host_;
   const Row rows[] = {
      {"info/hostname", {"alpha", "alpha"}, {"beta", "beta"}, [h] { return h->GetHostName(); }},
      {"info/os/version/string", {"6.1", "6.1"}, {"6.2", "6.2"},
       [h] { return h->GetOSVersionString(); }},
      {"info/memory/sizeMb", {"2048", "2048"}, {"512", "512"},
       [h] { return std::to_string(h->GetMemorySize()); }},
      {"setup/libdirPath", {"/opt/a", "/opt/a"}, {"/opt/b", "/opt/b"},
       [h] { return h->GetLibDir(); }},
      {"settingsState/val/autoStartEnabled", {"1", "1"}, {"0", "0"},
       [h] { return Flag(h->IsAutoStartEnabled()); }},
      {"setup/product/name", {"Halvex", "Halvex"}, {"Other", "Other"},
       [h] { return h->GetProductName(); }},
      {"setup/product/uiVersion", {"4", "Legacy virtual machine"},
       {"5", "Current virtual machine"}, [h] { return h->GetUIVersionLabel(); }},
      {"setup/product/uiVersion", {"4", "1"}, {"5", "0"}, [h] { return Flag(h->IsLegacyUI()); }},
   };
   for (const Row &r : rows) {
      for (const Shown &v : {r.first, r.second}) {
         Write(r.node, v.first);
         EXPECT_EQ(v.second, r.get()) << r.node << " = " << v.first;
      }
   }

   Write({{"setup/product/name", "Halvex Pevrel"},
          {"setup/product/versionString", "1.0.3 build-34682"},
          {"setup/product/versionDotted", "1.0.3"}});
   EXPECT_EQ("Halvex Pevrel 1.0.3 build-34682", host_->GetProductVersion(true));
   EXPECT_EQ("Halvex Pevrel 1.0.3", host_->GetProductVersion(false));

   const std::pair<const char *, cui::Host::ProductType> products[] = {
      {"brovane", cui::Host::PRODUCT_BROVANE}, {"qadmi-server", cui::Host::PRODUCT_QADMI_SERVER},
      {"ulvest-server", cui::Host::PRODUCT_ULVEST_SERVER}, {"qelt", cui::Host::PRODUCT_QELT},
      {"other", cui::Host::PRODUCT_BROVANE},
   };
   for (const auto &p : products) {
      Write("setup/product/type", p.first);
      EXPECT_EQ(p.second, host_->GetProductType()) << p.first;
   }

   struct Os {
      const char *type;
      cui::Host::OSType want;
      const char *sep;
      const char *root;
   };
   for (const Os &o : {Os{"win32", cui::Host::OS_WINDOWS, "\\", "C:\\"},
                       Os{"linux", cui::Host::OS_LINUX, "/", "/"},
                       Os{"unknown", cui::Host::OS_OTHER, "/", "/"}}) {
      Write("info/os/type", o.type);
      EXPECT_EQ(o.want, host_->GetOSType()) << o.type;
      EXPECT_EQ(o.sep, host_->GetPathSeparator()) << o.type;
      EXPECT_EQ(o.sep, host_->GetRootPath()) << o.type;
      EXPECT_EQ(o.root, host_->GetRootDirectory()) << o.type;
   }

   /* Not declared by the host schema: read as not set. */
   EXPECT_FALSE(host_->IsLocalHost());
   EXPECT_EQ("", host_->GetCurrentConnection());
   EXPECT_FALSE(host_->IsConsoleMode());
}

TEST_F(HostServicesTest, CapabilitiesFollowTheTree)
{
   struct Cap {
      const char *node;   /* NULL: not declared, always false */
      bool (cui::Host::*get)();
   };
   const Cap caps[] = {
      {"editSettings", &cui::Host::CanEditSettings},
      {"newVM", &cui::Host::CanNewVM},
      {"unregisterVM", &cui::Host::CanUnregisterVM},
      {"registerVM", &cui::Host::CanRegisterVM},
      {"deleteVM", &cui::Host::CanDeleteVM},
      {NULL, &cui::Host::CanNewSN},
      {"snapshot", &cui::Host::CanSnapshot},
      {"remoteCDROM", &cui::Host::CanRemoteCDROM},
      {"defaultCDROMRaw", &cui::Host::CanDefaultCDROMRaw},
      {"editVMPrivateAccess", &cui::Host::CanEditVMPrivateAccess},
      {"editVMRunAsUser", &cui::Host::CanEditVMRunAsUser},
      {"editVMStartupShutdown", &cui::Host::CanEditVMStartupShutdown},
      {"preBV4Disks", &cui::Host::CanPreBV4Disks},
      {NULL, &cui::Host::CanNetworkNames},
   };
   for (const Cap &c : caps) {
      if (c.node == NULL) {
         EXPECT_FALSE((host_->*c.get)());
         continue;
      }
      std::string node = std::string("remoteCaps/") + c.node;
      for (const char *v : {"1", "0", "1"}) {
         Write(node, v);
         EXPECT_EQ(v, Flag((host_->*c.get)())) << node;
      }
   }
}

TEST_F(HostServicesTest, DeviceLimitsAndLargestMemoryAsPublished)
{
   const std::pair<int, const char *> limits[] = {
      {5, "ideDev/maxCtlr"}, {6, "scsiDev/maxCtlr"}, {7, "floppy/max"},   {8, "nic/max"},
      {9, "serial/max"},     {10, "parallel/max"},   {11, "usbCtlr/max"}, {12, "audio/max"},
   };
   for (const auto &l : limits) {
      std::string node = std::string("cfgLimits/dev/") + l.second;
      ASSERT_NE("", Read(node)) << node;
      EXPECT_EQ(Read(node), std::to_string(host_->GetMaxDevices(l.first))) << node;
      Write(node, "9");
      EXPECT_EQ(9, host_->GetMaxDevices(l.first)) << node;
   }
   EXPECT_EQ(Read("cfgLimits/dev/ideDev/maxPerCtlr"),
             std::to_string(host_->GetMaxDevicesPerController(5)));
   EXPECT_EQ(Read("cfgLimits/dev/scsiDev/maxPerCtlr"),
             std::to_string(host_->GetMaxDevicesPerController(6)));

   /* ((1000 x 25) / 75) x 4 */
   Write({{"settingsState/val/allVMMemoryLimit", "sizeMb"},
          {"settingsState/val/allVMMemoryLimit/sizeMb", "1000"},
          {"settingsState/val/minVmMemPct", "75"}});
   Completion out;
   host_->GetVmMaxMemory(out.DoneSlot(), out.AbortSlot());
   ASSERT_TRUE(LoopUntil([&] { return !out.seen.empty(); }));
   EXPECT_EQ(std::vector<std::string>{"done 1332"}, out.seen);
}

TEST_F(HostServicesTest, ARestartRebuildsTheHostOnTheSameHome)
{
   std::string before = hostPath_;
   int destroyed = 0;
   host_->destroyed.connect([&] { destroyed++; });
   std::string vm = ManageVm(cfg_);
   ASSERT_NE("", vm);
   RestartHostServices();
   EXPECT_EQ(1, destroyed);
   EXPECT_EQ(before, host_->GetPath());
   EXPECT_EQ(host_, cui::GetHost());
   EXPECT_EQ("linux", Read("info/os/type"));
   /* The configuration written by the test is still there to manage. */
   EXPECT_NE("", ManageVm(cfg_, NULL));
}


class HostCannedTest : public CuiCannedTest {};

TEST_F(HostCannedTest, PathRulesOnBothSystems)
{
   enum Op { ABS, JOIN, JOINS, DIR, RESOLVE, RELATIVE };
   struct Case {
      const char *os;
      Op op;
      std::string a;
      std::string b;
      std::string want;   /* "1"/"0" for ABS */
   };
   const Case cases[] = {
      {"linux", ABS, "/a", "", "1"},
      {"linux", ABS, "a", "", "0"},
      {"linux", ABS, "", "", "0"},
      {"linux", ABS, "C:\\a", "", "0"},
      {"win32", ABS, "C:", "", "1"},
      {"win32", ABS, "C:vms", "", "1"},
      {"win32", ABS, "\\\\srv\\vms", "", "1"},
      {"win32", ABS, "\\vms", "", "0"},
      {"win32", ABS, "\\", "", "0"},
      {"win32", ABS, "/a", "", "0"},
      {"linux", JOIN, "/a/", "/b", "/a/b"},
      {"linux", JOIN, "/a", "b", "/a/b"},
      {"linux", JOIN, "", "/b", "b"},
      {"linux", JOIN, "/a/", "", "/a"},
      {"linux", JOIN, "a", "", "a"},
      {"win32", JOIN, "C:\\vms\\", "\\a.hvx", "C:\\vms\\a.hvx"},
      {"win32", JOIN, "C:\\vms", "a/b", "C:\\vms\\a/b"},
      {"linux", JOINS, "/a", "b", "a/b"},
      {"win32", JOINS, "C:", "vms", "C:\\vms"},
      {"linux", DIR, "/a/b/c.hvx", "", "/a/b/"},
      {"linux", DIR, "/a/b/", "", "/a/b/"},
      {"linux", DIR, "/c.hvx", "", "/"},
      {"linux", DIR, "c.hvx", "", "c.hvx"},
      {"linux", DIR, "", "", ""},
      {"win32", DIR, "C:\\vms\\a.hvx", "", "C:\\vms\\"},
      {"win32", DIR, "/a/b", "", "/a/b"},
      {"linux", RESOLVE, "/vms/x/x.hvx", "disk.hvdk", "/vms/x/disk.hvdk"},
      {"linux", RESOLVE, "/vms/x/", "disk.hvdk", "/vms/x/disk.hvdk"},
      {"linux", RESOLVE, "/vms/x/x.hvx", "/data/disk.hvdk", "/data/disk.hvdk"},
      {"linux", RESOLVE, "", "disk.hvdk", "disk.hvdk"},
      {"win32", RESOLVE, "C:\\vms\\x.hvx", "d.hvdk", "C:\\vms\\d.hvdk"},
      {"win32", RESOLVE, "C:\\vms\\x.hvx", "D:\\d.hvdk", "D:\\d.hvdk"},
      {"linux", RELATIVE, "/vms/a/a.hvx", "/vms/a/d", "d"},
      {"linux", RELATIVE, "/vms/a/a.hvx", "/data/vms/a/d", "/data/vms/a/d"},
      {"linux", RELATIVE, "/vms/a/", "/vms/a/sub/d", "sub/d"},
      {"linux", RELATIVE, "/vms/a/a.hvx", "d", "d"},
      {"win32", RELATIVE, "C:\\vms\\a.hvx", "C:\\vms\\d", "d"},
      {"win32", RELATIVE, "C:\\vms\\a.hvx", "D:\\vms\\d", "D:\\vms\\d"},
   };
   for (const Case &c : cases) {
      Write("info/os/type", c.os);
      std::string got;
      switch (c.op) {
      case ABS: got = Flag(host_->IsAbsolutePath(c.a)); break;
      case JOIN: got = host_->JoinPath(c.a, c.b); break;
      case JOINS: got = host_->JoinPaths({c.a, c.b}); break;
      case DIR: got = host_->GetDirectory(c.a); break;
      case RESOLVE: got = host_->ResolvePath(c.a, c.b); break;
      case RELATIVE: got = host_->MakeRelativePath(c.a, c.b); break;
      }
      EXPECT_EQ(c.want, got) << c.os << " op " << c.op << " '" << c.a << "' '" << c.b << "'";
   }
}

TEST_F(HostCannedTest, MemoryLimits)
{
   Write({{"info/memory/sizeMb", "3000"},
          {"cfgLimits/allVMMemoryLimit/defaultMb", "1200"},
          {"cfgLimits/allVMMemoryLimit/hostLimitMb", "4096"},
          {"cfgLimits/perVMMemoryLimit/vmLimitMb", "2048"},
          {"settingsState/val/minVmMemPct", "75"},
          {"settingsState/val/allVMMemoryLimit", "sizeMb"},
          {"settingsState/val/allVMMemoryLimit/sizeMb", "1500"}});
   int v[5] = {-7, -7, -7, -7, -7};
   host_->GetMemoryLimits(&v[0], &v[1], &v[2], &v[3], &v[4]);
   EXPECT_EQ((std::vector<int>{3000, 1500, 75, 4096, 2048}), std::vector<int>(v, v + 5));

   for (const char *other : {"useDefault", ""}) {
      if (*other != '\0') {
         Write("settingsState/val/allVMMemoryLimit", other);
      } else {
         Erase("settingsState/val/allVMMemoryLimit");
      }
      int all = -7;
      host_->GetMemoryLimits(NULL, &all, NULL, NULL, NULL);
      EXPECT_EQ(1200, all) << "'" << other << "'";
   }
   int pct = -7;
   host_->GetMemoryLimits(NULL, NULL, &pct, NULL, NULL);
   EXPECT_EQ(75, pct);

   /* The first guest of a key counts; the maximum never falls below the
    * minimum. */
   Write({{"cfgLimits/guest/#0/key", "winxphome"},
          {"cfgLimits/guest/#0/memory/minMb", "128"},
          {"cfgLimits/guest/#0/memory/defaultMb", "256"},
          {"cfgLimits/guest/#1/key", "winxphome"},
          {"cfgLimits/guest/#1/memory/minMb", "4"}});
   for (const auto &c : {std::make_pair("200", 128), std::make_pair("1000", 900)}) {
      Write({{"settingsState/val/allVMMemoryLimit", "sizeMb"},
             {"settingsState/val/allVMMemoryLimit/sizeMb", c.first}});
      int mn = -7, mx = -7, def = -7;
      host_->GetGuestMemoryLimits("winxphome", &mn, &mx, &def);
      EXPECT_EQ((std::vector<int>{128, c.second, 256}), (std::vector<int>{mn, mx, def}))
         << c.first;
   }
   int mn = -7, mx = -7, def = -7;
   try {
      host_->GetGuestMemoryLimits("nope", &mn, &mx, &def);
      ADD_FAILURE() << "no error";
   } catch (const cui::Error &e) {
      EXPECT_STREQ("No info found for guest Operating System key: 'nope'", e.what());
   }
   EXPECT_EQ((std::vector<int>{-7, -7, -7}), (std::vector<int>{mn, mx, def}));
}

TEST_F(HostCannedTest, LargestMemoryFailuresReachTheErrorSlot)
{
   Write({{"settingsState/val/allVMMemoryLimit", "sizeMb"},
          {"settingsState/val/allVMMemoryLimit/sizeMb", "900"},
          {"settingsState/val/minVmMemPct", "60"}});
   CannedCmdServer &server = Serve("memory", "getVmMaxMb");

   struct Case {
      std::function<void()> answer;
      std::string want;
   };
   const Case cases[] = {
      {[&] { server.AnswerDone({{"vmMaxMb", "1234"}}); }, "done 1234"},
      {[&] { server.AnswerError(-44, "no memory for you"); }, "abort 0 no memory for you (-44)"},
      {[&] { server.AnswerCancel(); }, "abort 1 Operation cancelled (-48)"},
      /* No output, or one that does not fit an int: the done handler
       * fails, and that must not unwind into the loop. */
      {[&] { server.AnswerDone(); }, "abort 0 getVmMaxMb answered without vmMaxMb (-2)"},
      {[&] { server.AnswerDone({{"vmMaxMb", "99999999999"}}); },
       "abort 0 Value::operator int(): unable to convert value '99999999999' to int (-1)"},
   };
   for (const Case &c : cases) {
      c.answer();
      Completion out;
      host_->GetVmMaxMemory(out.DoneSlot(), out.AbortSlot());
      ASSERT_TRUE(LoopUntil([&] { return !out.seen.empty(); })) << c.want;
      /* Nothing arrives later either. */
      VmhsTestDrainLoop();
      EXPECT_EQ(std::vector<std::string>{c.want}, out.seen);
   }
   ASSERT_EQ(5u, server.served.size());
   EXPECT_EQ((std::map<std::string, std::string>{{"hostMemForVms/", "900"},
                                                 {"minVmMemPct/", "60"}}),
             server.served[0]);
}

TEST_F(HostCannedTest, DevicesByClassInListOrder)
{
   struct Dev {
      const char *elem;
      const char *cls;   /* NULL: no class */
      const char *subclass;
      const char *path;
   };
   const Dev devs[] = {
      {"#0", "ideDev", "cdrom", "/dev/hdc"},  {"#1", "ideDev", "disk", "/dev/hda"},
      {"#2", NULL, NULL, "/dev/nothing"},     {"#3", "scsiDev", "cdrom", "/dev/scd0"},
      {"#4", "scsiDev", "disk", "/dev/sda"},  {"#5", "floppy", NULL, "/dev/fd0"},
      {"#6", "scsiDev", "generic", "/dev/sg2"},
   };
   CuiValues values;
   for (const Dev &d : devs) {
      std::string e = std::string("dev/") + d.elem + "/";
      values.push_back({e + "name", std::string("name of ") + d.path});
      values.push_back({e + "path", d.path});
      if (d.cls != NULL) {
         values.push_back({e + "class", d.cls});
      }
      if (d.subclass != NULL) {
         values.push_back({e + "class/" + d.cls + "/subclass", d.subclass});
      }
   }
   Write(values);

   const std::pair<int, std::vector<std::string>> wanted[] = {
      {16, {"/dev/hdc", "/dev/scd0"}},
      {15, {"/dev/hda", "/dev/sda"}},
      {6, {"/dev/scd0", "/dev/sda", "/dev/sg2"}},
      {5, {"/dev/hdc", "/dev/hda"}},
      {7, {"/dev/fd0"}},
      {8, {}},
   };
   for (const auto &w : wanted) {
      std::vector<std::string> got;
      for (const cui::Host::Device &d : host_->GetDevices(w.first)) {
         EXPECT_EQ("name of " + d.path, d.name);
         got.push_back(d.path);
      }
      EXPECT_EQ(w.second, got) << "type " << w.first;
   }
   std::vector<std::string> mice;
   for (const cui::Host::Device &d : host_->GetDevices(14)) {
      mice.push_back("'" + d.name + "' " + d.path);
   }
   EXPECT_EQ((std::vector<std::string>{"'' /dev/mouse", "'' /dev/input/mice", "'' /dev/psaux",
                                       "'' /dev/psmouse"}),
             mice);

   /* The list decides before the name, and only an IDE or SCSI entry. */
   Write({{"dev/#7/path", "/dev/hdz"}, {"dev/#7/class", "scsiDev"}});
   struct Disk {
      const char *os;
      const char *path;
      cui::Host::DiskType want;
      bool undecided;
   };
   const Disk disks[] = {
      {"linux", "/dev/sdb", cui::Host::DISK_SCSI, false},
      {"linux", "/dev/hdq", cui::Host::DISK_IDE, false},
      {"linux", "/dev/hdz", cui::Host::DISK_SCSI, false},
      {"linux", "/dev/scd0", cui::Host::DISK_SCSI, false},
      {"linux", "/dev/fd0", cui::Host::DISK_IDE, true},
      {"win32", "/dev/sdb", cui::Host::DISK_IDE, true},
   };
   for (const Disk &d : disks) {
      Write("info/os/type", d.os);
      VmdbLogMark mark;
      EXPECT_EQ(d.want, host_->GetDiskType(d.path)) << d.os << " " << d.path;
      std::string line = std::string("Host::GetDiskType: Unable to determine bus type for "
                                     "host device '") + d.path + "'";
      EXPECT_EQ(d.undecided, mark.Has(line)) << d.os << " " << d.path;
   }
}

TEST_F(HostCannedTest, LimitOutsideTheTableStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   const char *stop = "NOT_IMPLEMENTED apps/lib/cui/host:[0-9]+";
   EXPECT_DEATH(host_->GetMaxDevices(13), stop);
   EXPECT_DEATH(host_->GetMaxDevices(4), stop);
   EXPECT_DEATH(host_->GetMaxDevicesPerController(7), stop);
   EXPECT_DEATH(host_->GetDevices(17), stop);
}

TEST_F(HostCannedTest, DefaultFolderForNewVMs)
{
   const char *pref = "/user/prefState/val/diri/defaultVMPath";
   Write({{pref, "default"},
          {std::string(pref) + "/default", "/home/u/halvex"},
          {"settingsState/val/defaultVMPath", "/srv/console"}});
   EXPECT_EQ("/home/u/halvex", host_->GetDefaultVMPath());
   Write({{pref, "path"}, {std::string(pref) + "/path", "/srv/vms"}});
   EXPECT_EQ("/srv/vms", host_->GetDefaultVMPath());
   Write(std::string(pref) + "/path", "");
   EXPECT_EQ("/", host_->GetDefaultVMPath());
   Write("info/os/type", "win32");
   EXPECT_EQ("C:\\", host_->GetDefaultVMPath());
}

TEST_F(HostCannedTest, DeviceChangesAreSignalledPastAThrowingListener)
{
   int changes = 0;
   host_->devicesChanged.connect([&] { changes++; });
   host_->devicesChanged.connect([] { throw cui::Error("listener gave up"); });
   for (int n = 1; n <= 2; n++) {
      VmdbLogMark mark;
      Write({{"dev/#0/name", "cd " + std::to_string(n)}, {"dev/#0/path", "/dev/hdc"}});
      ASSERT_TRUE(LoopUntil([&] { return changes == n; }));
      EXPECT_TRUE(mark.Has("cui::Host::OnDevicesChanged: listener gave up")) << mark.Text();
   }
   /* A change elsewhere says nothing. */
   Write("info/hostname", "quiet");
   Write("dev/#0/name", "last");
   ASSERT_TRUE(LoopUntil([&] { return changes == 3; }));
}

TEST_F(HostCannedTest, DestroyedFiresOnceWhileTheHostStillAnswers)
{
   std::vector<std::string> seen;
   cui::Host *h = host_;
   h->destroyed.connect([&] {
      seen.push_back(h->GetPath() + " " + std::to_string(h->GetOSType()));
   });
   ResetHost("");
   EXPECT_EQ(nullptr, cui::GetHost());
   EXPECT_EQ(std::vector<std::string>{hostPath_ + " 0"}, seen);
   /* Its registration went with it. */
   Write("dev/#0/name", "after");
   VmhsTestDrainLoop();
}

} // namespace
