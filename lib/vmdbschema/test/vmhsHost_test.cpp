/* vmhsHost_test.cpp --
 *    The host tree: golden dumps of its groups and of the whole tree from
 *    "/", the order of the host element's subtrees and utility groups,
 *    the settings command's copy, and what fresh nodes accept.
 */
#include "vmdbSchemaDump.h"

#include <algorithm>

#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbTestUtil.h"

namespace {

// Checks the host tree in two ways: as dump text, and as live nodes that are set and read.
// HostDump declares the tree from "/"; Below cuts one subtree out of that text, and Children
// reduces it to the names one level down. The order and copy tests compare those pieces. The Host
// fixture declares the same tree in a database of its own, and its tests work on /host2/#1/ there.
typedef void (*Routine)(VmdbDeclSchemaState *);

/* The dump lines below prefix, with the prefix cut off. */
std::vector<std::string>
Below(const std::string &dump, const std::string &prefix)
{
   std::vector<std::string> out;
   std::istringstream in(dump);
   for (std::string line; std::getline(in, line);) {
      // The node's own line has a tab right after the prefix and is left out. With host2/#/, a
      // line starting host2/#/uuid/ is kept as uuid/. An empty prefix keeps the lines that have a
      // path.
      if (line.compare(0, prefix.size(), prefix) == 0 &&
          line.size() > prefix.size() && line[prefix.size()] != '\t') {
         out.push_back(line.substr(prefix.size()));
      }
   }
   return out;
}

/* The names of the direct children below prefix, in declaration order. */
std::vector<std::string>
Children(const std::string &dump, const std::string &prefix)
{
   std::vector<std::string> out;
   for (const std::string &line : Below(dump, prefix)) {
      std::string path = line.substr(0, line.find('\t'));
      // A direct child has its first slash at the end of its path. In uuid/ the slash is at 4, the
      // last place, so uuid is kept; in info/os/ it is also at 4, but the path has 8 characters,
      // so the line is skipped.
      if (path.find('/') == path.size() - 1) {
         out.push_back(path.substr(0, path.size() - 1));
      }
   }
   return out;
}

std::string
HostDump(int *status)
{
   return VmdbSchemaDumpRoutine(VmhsSchema_DeclareHost, "/", 1, status);
}

TEST(VmhsHost, GroupsAndTreeMatchTheirGoldenDumps)
{
   const struct {
      const char *file;
      Routine routine;
      const char *root;
   } cases[] = {
      {"utilProj.txt", VmhsSchema_DeclareUtilProj, "/host2/#/util/proj/"},
      {"utilFile.txt", VmhsSchema_DeclareUtilFile, "/host2/#/util/file/"},
      {"host.txt", VmhsSchema_DeclareHost, "/"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      // Starts at 1 so that the 0 expected below has to come from the run itself.
      int status = 1;
      VmdbSchemaExpectGolden(
         c.file, VmdbSchemaDumpRoutine(c.routine, c.root, 1, &status));
      EXPECT_EQ(0, status);
   }
}

TEST(VmhsHost, SubtreesAndGroupsComeInTheirOrder)
{
   int status = 1;
   std::string dump = HostDump(&status);
   // A run that failed stops partway, and the lists below would then only report the missing rest.
   ASSERT_EQ(0, status);
   // Dump paths are relative to the root and have no leading slash, so the empty prefix lists the
   // top nodes. Comparing vectors checks the order as well as the names: a new subtree or group
   // has to be added here at the place where it is declared.
   EXPECT_EQ((std::vector<std::string>{"appdata", "host2"}),
             Children(dump, ""));
   EXPECT_EQ((std::vector<std::string>{"singleUser"}),
             Children(dump, "appdata/Halvex/VMHS/"));
   EXPECT_EQ((std::vector<std::string>{"uuid", "settingsState", "cmd",
                                       "cfgLimits", "info", "dev", "vms",
                                       "remoteCaps", "setup", "util",
                                       "config", "ketlanState"}),
             Children(dump, "host2/#/"));
   EXPECT_EQ((std::vector<std::string>{"proj", "package", "file", "disk",
                                       "floppy", "cdrom", "vm", "tip",
                                       "access", "memory", "printer"}),
             Children(dump, "host2/#/util/"));
}

/* The command's input is the settings record node for node, at 7. */
TEST(VmhsHost, SetHostSettingsInputIsTheRecordAtSeven)
{
   int status = 1;
   std::string dump = HostDump(&status);
   ASSERT_EQ(0, status);
   std::vector<std::string> rec = Below(dump, "host2/#/settingsState/val/");
   std::vector<std::string> in =
      Below(dump, "host2/#/cmd/##/op/setHostSettings/in/val/");
   /* A copy declares in path order. */
   std::sort(rec.begin(), rec.end());
   // Both sides are sorted, so the loop can compare them index by index whatever order each was
   // declared in.
   std::sort(in.begin(), in.end());
   // An empty record would make the loop pass without a comparison, and unequal sizes would let it
   // index past the end of in.
   ASSERT_FALSE(rec.empty());
   ASSERT_EQ(rec.size(), in.size());
   for (size_t i = 0; i < rec.size(); i++) {
      std::istringstream a(rec[i]), b(in[i]);
      std::string pa, ta, fa, da, pb, tb, fb, db;
      // Each getline takes the next field up to a tab: path, type, flags, default. A line with
      // createDir/, bool, 7 and 0 gives those four strings. The fields after the default are not
      // read.
      std::getline(a, pa, '\t'), std::getline(a, ta, '\t');
      std::getline(a, fa, '\t'), std::getline(a, da, '\t');
      std::getline(b, pb, '\t'), std::getline(b, tb, '\t');
      std::getline(b, fb, '\t'), std::getline(b, db, '\t');
      EXPECT_EQ(pa, pb);
      EXPECT_EQ(ta, tb) << pa;
      EXPECT_EQ(da, db) << pa;
      // The flags are the one field meant to differ: 1 in the record, where a peer may not set a
      // value, and 7 in the command's input, where it may.
      EXPECT_EQ("1", fa) << pa;
      EXPECT_EQ("7", fb) << pb;
   }
}

// Googletest makes a new fixture for each test, so SetUp declares the tree again and values set by
// one test are not there in the next.
class Host : public VmdbSchemaTreeTest {
protected:
   void SetUp() override { Declare(VmhsSchema_DeclareHost); }
};

TEST_F(Host, FreshNodesReadTheirDefaults)
{
   const std::string h = "/host2/#1/";
   // The quotation marks are part of the stored default: seven letters and two marks make the nine
   // characters checked below.
   const std::string quoted = "\"Unknown\"";
   ASSERT_EQ(9u, quoted.size());
   const struct {
      std::string path;
      std::string value;
   } cases[] = {
      {"/appdata/Halvex/VMHS/singleUser", "0"},
      {h + "info/system/vendor", quoted},
      {h + "info/system/model", quoted},
      {h + "info/logCpuNum", "-1"},
      {h + "info/physCpuNum", "-1"},
      {h + "info/cpuNum", "0"},
      {h + "info/os/type", "unknown"},
      {h + "cfgLimits/allVMMemoryLimit/hostLimitMb", "-1"},
      {h + "cfgLimits/perVMMemoryLimit/vmLimitMb", "-1"},
      {h + "cfgLimits/dev/audio/max", "1"},
      {h + "cfgLimits/dev/floppy/max", "2"},
      {h + "cfgLimits/dev/ideDev/maxCtlr", "2"},
      {h + "cfgLimits/dev/ideDev/maxPerCtlr", "2"},
      {h + "cfgLimits/dev/nic/max", "3"},
      {h + "cfgLimits/dev/parallel/max", "3"},
      {h + "cfgLimits/dev/scsiDev/maxCtlr", "1"},
      {h + "cfgLimits/dev/scsiDev/maxPerCtlr", "7"},
      {h + "cfgLimits/dev/serial/max", "4"},
      {h + "cfgLimits/dev/usbCtlr/max", "1"},
      {h + "vms/list/#1/execState", "poweredOff"},
      {h + "remoteCaps/deleteVM", "0"},
      {h + "remoteCaps/registerVM", "0"},
      {h + "util/proj/cmd/##1/op/createProj/in/createDir", "1"},
      {h + "util/proj/cmd/##1/op/createProj/in/createContentsDir", "1"},
      {h + "util/proj/cmd/##1/op/createProj/in/createObfuscationKey", "1"},
      {h + "util/file/cmd/##1/op/ls/in/listDirs", "1"},
      {h + "util/file/cmd/##1/op/ls/in/listFiles", "1"},
      {h + "vms/cmd/##1/op/register/in/inVmList", "1"},
   };
   // An input lies below the branch its op names and cannot be read until that op is chosen, so
   // the three commands are set up before the table is read.
   ASSERT_EQ(0, Vmdb_Set(ctx, (h + "util/proj/cmd/##1/op").c_str(),
                         "createProj"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (h + "util/file/cmd/##1/op").c_str(), "ls"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (h + "vms/cmd/##1/op").c_str(), "register"));
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
}

/* Enumerations, one-ofs and cross-references take only their values. */
TEST_F(Host, ValuesOutsideTheirChoicesAreRefused)
{
   const std::string h = "/host2/#1/";
   // Rows run in order on one tree, and some need an earlier one. dev/#2/class has to be ideDev
   // before its subclass can be set; then cdrom is taken, while generic, which the scsiDev branch
   // takes, is refused. A reference has to match the form of path its node allows: registeredvms
   // takes an element of vms/list but not one of runningvms. The target's tree need not be
   // declared, as the /devazeri path shows.
   const struct {
      std::string path;
      std::string value;
      bool ok;
   } cases[] = {
      {h + "info/os/type", "linux", true},
      {h + "info/os/type", "win32", true},
      {h + "info/os/type", "Linux", false},
      {h + "info/os/type", "darwin", false},
      {h + "info/cpu/#00000000/vendor", "amd", true},
      {h + "info/cpu/#00000000/vendor", "intel", true},
      {h + "info/cpu/#00000000/vendor", "cyrix", false},
      {h + "dev/#1/class", "scsiDev", true},
      {h + "dev/#1/class/scsiDev/subclass", "generic", true},
      {h + "dev/#2/class", "ideDev", true},
      {h + "dev/#2/class/ideDev/subclass", "cdrom", true},
      {h + "dev/#2/class/ideDev/subclass", "generic", false},
      {h + "dev/#3/class", "usb", false},
      {h + "vms/list/#1/execState", "suspended", true},
      {h + "vms/list/#1/execState", "poweredOn", true},
      {h + "vms/list/#1/execState", "running", false},
      {h + "vms/registeredvms/#1", h + "vms/list/#1/", true},
      {h + "vms/registeredvms/#2", h + "vms/runningvms/#1/", false},
      {h + "vms/registeredvms/#3", "/vm/#1/", false},
      {h + "config/networkSwitch/#1/adapters",
       "/devazeri/config/net/bond/#1/slaves/", true},
      {h + "config/networkSwitch/#1/adapters", h + "config/network/#1/",
       false},
   };
   for (const auto &c : cases) {
      // A result of 0 or more counts as accepted, so the table says yes or no and leaves the exact
      // error to the message.
      int rc = Vmdb_Set(ctx, c.path.c_str(), c.value.c_str());
      EXPECT_EQ(c.ok, rc >= 0) << c.path << " = " << c.value << ": " << rc;
   }
   // The refused cyrix left the last accepted value in place.
   EXPECT_EQ("intel", Get(h + "info/cpu/#00000000/vendor"));
}

} // namespace
