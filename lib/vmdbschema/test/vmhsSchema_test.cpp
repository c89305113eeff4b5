/* vmhsSchema_test.cpp --
 *    The host services' records and the virtual-network state: golden
 *    dumps at every root where a record lives, the whole host
 *    declaration run from "/", the defaults fresh nodes read, the one
 *    operation a command holds, and the declaration errors.
 */
#include "vmdbSchemaDump.h"

#include <string.h>

#include "ketlanstateSchema.h"
#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

namespace {

// Checks the host services' declaration routines one at a time and joined into a tree. Each record
// is dumped at the roots listed for it and compared with one golden text, which AtSeven converts
// for roots below a command. DeclareHost runs the kHost table, and the Host fixture uses it for
// tests that set and read live nodes. The last two tests build their databases by hand: one plants
// a node of the wrong type to stop a routine halfway, the other enters routines with a failed
// status, and both then look at nodes, state and log.
typedef void (*Routine)(VmdbDeclSchemaState *);

/* A dump at protection 1 as the same record declared at 7. */
std::string
AtSeven(const std::string &at1)
{
   std::string out;
   std::istringstream in(at1);
   for (std::string line; std::getline(in, line);) {
      // a is the tab before the flags field, the third one. A line with createDir/, bool, 1 and 0
      // becomes createDir/, bool, 7 and 0. The tab in the compared text makes sure that the whole
      // field is 1. Other flags, such as 0 or 6, stay as they are, since a row that names its own
      // flags does not follow the level.
      size_t a = line.find('\t', line.find('\t') + 1);
      if (line.compare(a + 1, 2, "1\t") == 0) {
         line[a + 1] = '7';
      }
      // Puts back the newline that getline removed, so the result can be compared with a dump as a
      // whole.
      out += line + "\n";
   }
   return out;
}

// The create-project input, below which the preference and host settings records are declared
// again, at 7 instead of 1.
const char kCreateProj[] = "/host2/#/util/proj/cmd/##/op/createProj/in/";

TEST(VmhsSchema, RecordsMatchTheirGoldenDumpsAtEveryRoot)
{
   const std::string createProj = kCreateProj;
   const struct {
      const char *file;
      Routine routine;
      // Each root path with its level flags. The first root of a row has to be one at 1, because
      // its dump is matched with the file and AtSeven works from a dump at 1.
      std::vector<std::pair<std::string, uint32>> roots;
   } cases[] = {
      {"userPrefs.txt", VmhsSchema_DeclarePrefs,
       {{"/user/prefState/val/", 1},
        {"/proj/#/projState/val/app/prefState/val/", 1},
        {"/hotfix/#/hotfixState/val/appPrefs/val/", 1},
        {createProj + "projVal/app/prefState/val/", 7}}},
      {"hints.txt", VmhsSchema_DeclareHints, {{"/user/hintsState/val/", 1}}},
      {"setup.txt", VmhsSchema_DeclareSetup, {{"/host2/#/setup/", 1}}},
      {"hostSettings.txt", VmhsSchema_DeclareHostSettings,
       {{"/host2/#/settingsState/val/", 1},
        {"/proj/#/projState/val/host/settingsState/val/", 1},
        {createProj + "projVal/host/settingsState/val/", 7}}},
      {"utilDisk.txt", VmhsSchema_DeclareUtilDisk,
       {{"/host2/#/util/disk/", 1}}},
      {"utilFloppy.txt", VmhsSchema_DeclareUtilFloppy,
       {{"/host2/#/util/floppy/", 1}}},
      {"utilCdrom.txt", VmhsSchema_DeclareUtilCdrom,
       {{"/host2/#/util/cdrom/", 1}}},
      {"utilVM.txt", VmhsSchema_DeclareUtilVM, {{"/host2/#/util/vm/", 1}}},
      {"utilTip.txt", VmhsSchema_DeclareUtilTip, {{"/host2/#/util/tip/", 1}}},
      {"utilAccess.txt", VmhsSchema_DeclareUtilAccess,
       {{"/host2/#/util/access/", 1}}},
      {"utilMemory.txt", VmhsSchema_DeclareUtilMemory,
       {{"/host2/#/util/memory/", 1}}},
      {"utilPrinter.txt", VmhsSchema_DeclareUtilPrinter,
       {{"/host2/#/util/printer/", 1}}},
      {"utilPackage.txt", VmhsSchema_DeclareUtilPackage,
       {{"/host2/#/util/package/", 1}}},
      {"ketlanState.txt", KetlanStateSchema_Declare, {{"/host2/#/", 1}}},
      {"hostInfo.txt", VmhsSchema_DeclareHostInfo, {{"/host2/#/info/", 1}}},
      {"hostConfig.txt", VmhsSchema_DeclareHostConfig,
       {{"/host2/#/config/", 1}}},
      {"cfgLimits.txt", VmhsSchema_DeclareCfgLimits,
       {{"/host2/#/cfgLimits/", 1}}},
      {"hostDev.txt", VmhsSchema_DeclareHostDev, {{"/host2/#/dev/#/", 1}}},
      {"vms.txt", VmhsSchema_DeclareVms, {{"/host2/#/vms/", 1}}},
      {"remoteCaps.txt", VmhsSchema_DeclareRemoteCaps,
       {{"/host2/#/remoteCaps/", 1}}},
   };
   for (const auto &c : cases) {
      std::string first;
      for (const auto &root : c.roots) {
         SCOPED_TRACE(std::string(c.file) + " at " + root.first);
         // Set to a failure value first, so a 0 afterwards shows that the run reported success.
         int status = 1;
         std::string dump = VmdbSchemaDumpRoutine(c.routine, root.first,
                                                  root.second, &status);
         EXPECT_EQ(0, status);
         // One file serves a record at all its roots. hostSettings.txt is matched at
         // /host2/#/settingsState/val/; the dump below /proj/#/ must then be identical, and the
         // one below createProj must equal the first with its 1s raised to 7. A difference at a
         // later root therefore points at the place of the record and not at the golden file.
         if (first.empty()) {
            first = dump;
            VmdbSchemaExpectGolden(c.file, dump);
         } else {
            EXPECT_EQ(root.second == 7 ? AtSeven(first) : first, dump);
         }
      }
   }
}

/* Toolbar records: a position below each switch, items below all but
 * the menu bar's. */
TEST(VmhsSchema, ToolbarRecordsSitBelowTheirSwitches)
{
   std::string dump = VmdbSchemaDumpRoutine(VmhsSchema_DeclarePrefs,
                                            "/user/prefState/val/", 1);
   // The newline before and the tab after make path match a whole first field, so position/ix/
   // cannot be found inside a longer path. The dump's first line has no newline before it, which
   // does not matter for nodes as deep as these.
   auto has = [&](const std::string &path) {
      return dump.find("\n" + path + "\t") != std::string::npos;
   };
   for (const char *bar : {"menu", "power", "snapshot", "proj", "view"}) {
      std::string sw = std::string("diri/view/toolbars/") + bar + "/";
      bool items = strcmp(bar, "menu") != 0;
      EXPECT_TRUE(has(sw + "position/ix/")) << bar;
      // For menu the expected value is false, so the test also fails if items turn up below it.
      EXPECT_EQ(items, has(sw + "items/count/")) << bar;
      EXPECT_EQ(items, has(sw + "item/#/id/")) << bar;
   }
}

/*
 * The host's records at their roots, in the order the host services
 * declare them, each record with its request pattern where it has one.
 */
const VmdbDeclStep kProjRecords[] = {
   NODE("app"),
   DOWN,
      NODE("prefState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclarePrefs),
         UP,
      UP,
   UP,
   NODE("host"),
   DOWN,
      NODE("settingsState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclareHostSettings),
         UP,
      UP,
   UP,
};

// Gives the table the form that CALL takes. kHost calls it twice, below projState/val at flags 1
// and below createProj's projVal at 7, which keeps the two places alike.
void
DeclareProjRecords(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kProjRecords);
}

// Expands to four steps that end at the level where they began, so groups can be listed side by
// side. The last step has no comma; the list that uses the macro supplies it.
#define UTIL_GROUP(name, fn) \
   NODE(name), DOWN, CALL(fn), UP

// DOWN and UP must balance, or later rows land below the wrong node and the run does not end where
// it started. Each DeclareStateReq stands after the UP that closes val, because it copies val as
// filled so far. LEVEL_FLAGS(7) holds for the children of cmd and the levels below them, so the
// records under projVal come out at 7; once the UP rows have left cmd, the parent's level is back
// at 1 for setup and the network state.
const VmdbDeclStep kHost[] = {
   NODE("user"),
   DOWN,
      NODE("prefState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclarePrefs),
         UP,
         CALL(VmdbSchema_DeclareStateReq),
      UP,
      NODE("hintsState"),
      DOWN,
         NODE("val"),
         DOWN,
            CALL(VmhsSchema_DeclareHints),
         UP,
         CALL(VmdbSchema_DeclareStateReq),
      UP,
   UP,
   NODE("proj"),
   DOWN,
      NODE("#"),
      DOWN,
         NODE("projState"),
         DOWN,
            NODE("val"),
            DOWN,
               CALL(DeclareProjRecords),
            UP,
         UP,
      UP,
   UP,
   NODE("hotfix"),
   DOWN,
      NODE("#"),
      DOWN,
         NODE("hotfixState"),
         DOWN,
            NODE("val"),
            DOWN,
               NODE("appPrefs"),
               DOWN,
                  NODE("val"),
                  DOWN,
                     CALL(VmhsSchema_DeclarePrefs),
                  UP,
               UP,
            UP,
         UP,
      UP,
   UP,
   NODE("host2"),
   DOWN,
      NODE("#"),
      DOWN,
         NODE("settingsState"),
         DOWN,
            NODE("val"),
            DOWN,
               CALL(VmhsSchema_DeclareHostSettings),
            UP,
            CALL(VmdbSchema_DeclareStateReq),
         UP,
         NODE("util"),
         DOWN,
            UTIL_GROUP("package", VmhsSchema_DeclareUtilPackage),
            UTIL_GROUP("disk", VmhsSchema_DeclareUtilDisk),
            UTIL_GROUP("floppy", VmhsSchema_DeclareUtilFloppy),
            UTIL_GROUP("cdrom", VmhsSchema_DeclareUtilCdrom),
            UTIL_GROUP("vm", VmhsSchema_DeclareUtilVM),
            UTIL_GROUP("tip", VmhsSchema_DeclareUtilTip),
            UTIL_GROUP("access", VmhsSchema_DeclareUtilAccess),
            UTIL_GROUP("memory", VmhsSchema_DeclareUtilMemory),
            UTIL_GROUP("printer", VmhsSchema_DeclareUtilPrinter),
            /* The create-project command's input, as the project tree
             * declares it. */
            NODE("proj"),
            DOWN,
               NODE("cmd"),
               DOWN,
                  LEVEL_FLAGS(7),
                  NODE("##"),
                  DOWN,
                     ONEOF("op"),
                     DOWN,
                        NODE("createProj"),
                        DOWN,
                           NODE("in"),
                           DOWN,
                              NODE("projVal"),
                              DOWN,
                                 CALL(DeclareProjRecords),
                              UP,
                           UP,
                        UP,
                     UP,
                  UP,
               UP,
            UP,
         UP,
         NODE("setup"),
         DOWN,
            CALL(VmhsSchema_DeclareSetup),
         UP,
         CALL(KetlanStateSchema_Declare),
      UP,
   UP,
};

// The routine form of kHost, as the fixture's Declare takes a function and not a table.
void
DeclareHost(VmdbDeclSchemaState *st)
{
   RUN_STEPS(st, kHost);
}

// SetUp runs before each test, so elements such as ##1 that one test creates are not there for the
// next.
class Host : public VmdbSchemaTreeTest {
protected:
   void SetUp() override { Declare(DeclareHost); }
};

/* Fresh nodes read their schema defaults, below the choices that lead to
 * them. */
TEST_F(Host, FreshNodesReadTheirDefaults)
{
   const std::string pref = "/user/prefState/val/";
   const std::string disk = "/host2/#1/util/disk/cmd/##1/";
   // Ends before the number because an element holds one operation: the rows below use ##1 for
   // createVMCfg and ##2 for deployVM.
   const std::string vm = "/host2/#1/util/vm/cmd/##";
   const struct {
      // The one-of values to set, in order, before path is read. errCode, for instance, lies below
      // status/error, so status has to be error first. A row without choices reads a node that
      // nothing has written, and whose elements, such as #1, were not created beforehand either.
      std::vector<std::pair<std::string, std::string>> choices;
      std::string path;
      const char *value;
   } cases[] = {
      {{}, pref + "mks/hotkey/ctrl", "down"},
      {{}, pref + "mks/hotkey/shift", "up"},
      {{}, pref + "mks/hotkey/alt", "down"},
      {{}, pref + "diri/tarnwick/vmPos/#1/index", "-1"},
      {{}, pref + "diri/console/openedObj/#1/present", "1"},
      {{}, pref + "diri/bv/currentObj/type", "home"},
      {{}, "/user/hintsState/val/hint/#1/enabled", "1"},
      {{}, "/user/hintsState/val/hideAll", "0"},
      {{{"/host2/#1/settingsState/val/allVMMemoryLimit", "sizeMb"}},
       "/host2/#1/settingsState/val/allVMMemoryLimit/sizeMb", "32"},
      {{}, "/host2/#1/settingsState/val/minVmMemPct", "50"},
      {{}, "/host2/#1/settingsState/val/vmx/snapshot/lazySave", "1"},
      {{}, "/host2/#1/settingsState/val/vmx/snapshot/lazyRestore", "1"},
      {{}, "/host2/#1/settingsState/val/vmx/priority/grabbed", "default"},
      {{}, "/host2/#1/settingsState/val/vmx/priority/ungrabbed", "default"},
      {{}, "/proj/#1/projState/val/host/settingsState/val/minVmMemPct", "50"},
      {{}, "/host2/#1/setup/help/url/#1/id", "0"},
      {{}, "/host2/#1/setup/help/url/#1/name", ""},
      {{{"/host2/#1/setup/sslSettings/cmd/##1/op", "setSSLEnabled"}},
       "/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/component",
       "authd"},
      {{{"/host2/#1/setup/sslSettings/cmd/##1/op", "setSSLEnabled"}},
       "/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/enabled",
       "1"},
      {{}, "/host2/#1/setup/sslSettings/webMgmt/enabled", "1"},
      {{{disk + "op", "getDiskInfo"}}, disk + "op/getDiskInfo/out/hwVersion",
       "-1"},
      {{{disk + "op", "getDiskInfo"}}, disk + "op/getDiskInfo/out/ctlrType",
       "other"},
      {{{disk + "op", "getDiskInfo"}}, disk + "op/getDiskInfo/out/capacity",
       "0"},
      {{{disk + "status", "error"}}, disk + "status/error/errCode", "-1"},
      {{{"/host2/#1/util/cdrom/cmd/##1/op", "getRawSupport"}},
       "/host2/#1/util/cdrom/cmd/##1/op/getRawSupport/out/rawSupport", "1"},
      {{{vm + "1/op", "createVMCfg"}}, vm + "1/op/createVMCfg/in/createDir",
       "1"},
      {{{vm + "1/op", "createVMCfg"}},
       vm + "1/op/createVMCfg/in/access/private", "1"},
      {{{vm + "2/op", "deployVM"}}, vm + "2/op/deployVM/in/files/#1/type",
       "unknown"},
      {{{vm + "2/op", "deployVM"}},
       vm + "2/op/deployVM/out/nfcParams/portnum", "-1"},
      {{{"/host2/#1/util/package/cmd/##1/op", "createPackage"}},
       "/host2/#1/util/package/cmd/##1/op/createPackage/in/compress", "1"},
      {{{"/host2/#1/util/package/cmd/##1/op", "createPackage"}},
       "/host2/#1/util/package/cmd/##1/op/createPackage/in/mvmList/#1/mvm/"
       "encrypt",
       "0"},
      {{}, "/host2/#1/ketlanState/supported", "0"},
      {{}, "/host2/#1/ketlanState/val/ketlan/#1/nat/DNSPolicy", "order"},
      {{}, "/host2/#1/ketlanState/val/ketlan/#1/nat/UDPTimeOut", "30"},
      {{}, "/host2/#1/ketlanState/val/ketlan/#1/vnet", "-1"},
      {{}, "/host2/#1/ketlanState/val/nic/#1/vnet", "-1"},
      {{}, "/host2/#1/ketlanState/val/nic/#1/connectState/val",
       "disconnected"},
      {{}, "/host2/#1/ketlanState/val/services/nat", "none"},
   };
   // The rows share one tree, so a choice stays set for the rows after it. Three rows in turn set
   // the same disk element to getDiskInfo, and setting the value it already has must succeed as
   // well.
   for (const auto &c : cases) {
      for (const auto &ch : c.choices) {
         ASSERT_EQ(0, Vmdb_Set(ctx, ch.first.c_str(), ch.second.c_str()))
            << ch.first;
      }
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
}

/* A command element holds one operation: choosing one leaves the others
 * unreachable, and a name no operation has is refused. */
TEST_F(Host, CommandHoldsOneOperation)
{
   const std::string cmd = "/host2/#1/util/disk/cmd/##4/";
   ASSERT_EQ(0, Vmdb_Set(ctx, (cmd + "op").c_str(), "getDiskInfo"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (cmd + "op/getDiskInfo/in/file").c_str(),
                         "a.hvdk"));
   // Get shows a failed read as its code in angle brackets. -19 is the code for a node below a
   // branch that is not chosen.
   EXPECT_EQ("<-19>", Get(cmd + "op/createDisk/in/file"));
   // Choosing again moves the reachable branch. The file name set under getDiskInfo now gives -19,
   // and createDisk's ctlrType reads its default, ide, without having been set.
   ASSERT_EQ(0, Vmdb_Set(ctx, (cmd + "op").c_str(), "createDisk"));
   EXPECT_EQ("<-19>", Get(cmd + "op/getDiskInfo/in/file"));
   EXPECT_EQ("ide", Get(cmd + "op/createDisk/in/ctlrType"));
   // createFloppy is an operation of the floppy group, as the lines below show; the disk command
   // has no branch of that name. The test asks for a failure, not for a particular code.
   EXPECT_NE(0, Vmdb_Set(ctx, (cmd + "op").c_str(), "createFloppy"));

   const std::string fl = "/host2/#1/util/floppy/cmd/##1/op";
   ASSERT_EQ(0, Vmdb_Set(ctx, fl.c_str(), "createFloppy"));
   ASSERT_EQ(0, Vmdb_Set(ctx, (fl + "/createFloppy/in/file").c_str(),
                         "/tmp/a.flp"));
   EXPECT_EQ("createFloppy", Get(fl));
   // getRawSupport belongs to the cdrom group, so the floppy command refuses it although the name
   // is a valid operation elsewhere.
   EXPECT_NE(0, Vmdb_Set(ctx, fl.c_str(), "getRawSupport"));

   /* queryPackage takes nothing and answers nothing. */
   EXPECT_TRUE(VmdbDb_IsDeclared(
      db, "/host2/#/util/package/cmd/##/op/queryPackage/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(
      db, "/host2/#/util/package/cmd/##/op/queryPackage/in/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(
      db, "/host2/#/util/package/cmd/##/op/queryPackage/out/"));
}

/* A line of a source file of this module. */
std::string
SourceLine(const std::string &file, int line)
{
   // The golden directory lies below the module's test directory, so cutting it at the last /test/
   // leaves the module's own: a/test/golden gives a.
   std::string dir = VMDB_SCHEMA_GOLDEN_DIR;
   dir = dir.substr(0, dir.rfind("/test/"));
   std::ifstream in(dir + "/" + file);
   std::string text;
   for (int n = 0; n < line && std::getline(in, text); n++) {
   }
   return text;
}

/*
 * A node declared beforehand with another type: the routine's row that
 * declares it fails with -13, logged once with its file and line, and
 * neither the routine nor its caller declares anything after it.
 */
TEST(VmhsSchema, MismatchStopsTheRunAtTheFailingRow)
{
   // declaredBefore and notAfter bracket the clash in the routine's order. For mks/hotkey/shift/
   // they are ctrl, which must have been declared, and alt, which must not. When rows of a routine
   // change places, the brackets here have to follow.
   const struct {
      Routine routine;
      const char *root;
      const char *clash;      /* relative to root */
      const char *name;       /* the failing row's name */
      const char *source;
      const char *declaredBefore, *notAfter;
   } cases[] = {
      {VmhsSchema_DeclarePrefs, "/user/prefState/val/",
       "mks/hotkey/shift/", "shift", "vmhsSchema.cpp", "mks/hotkey/ctrl/",
       "mks/hotkey/alt/"},
      {VmhsSchema_DeclarePrefs, "/user/prefState/val/",
       "diri/view/toolbars/proj/position/ix/", "ix", "vmhsSchema.cpp",
       "diri/view/toolbars/snapshot/item/#/id/",
       "diri/view/toolbars/proj/position/newLine/"},
      {VmhsSchema_DeclareHints, "/user/hintsState/val/", "hint/#/enabled/",
       "enabled", "vmhsSchema.cpp", "hint/#/id/", "hint/#/zz/"},
      {VmhsSchema_DeclareSetup, "/host2/#/setup/",
       "sslSettings/cmd/##/op/setSSLEnabled/in/enabled/", "enabled",
       "vmhsSchema.cpp", "sslSettings/cmd/##/op/setSSLEnabled/in/component/",
       "sslSettings/authd/"},
      {VmhsSchema_DeclareHostSettings, "/host2/#/settingsState/val/",
       "vmx/priority/grabbed/", "grabbed", "vmhsSchema.cpp", "defaultVMPath/",
       "vmx/snapshot/"},
      {VmhsSchema_DeclareUtilDisk, "/host2/#/util/disk/",
       "cmd/##/op/createDisk/out/key/", "key", "vmhsSchema.cpp",
       "cmd/##/op/createDisk/in/hostif/", "cmd/##/op/getDiskPartitions/"},
      {VmhsSchema_DeclareUtilVM, "/host2/#/util/vm/",
       "cmd/##/op/deployVM/in/nfcParams/serverSecret/", "serverSecret",
       "vmhsSchema.cpp", "cmd/##/op/deployVM/in/nfcParams/clientSecret/",
       "cmd/##/cancel/"},
      {VmhsSchema_DeclareUtilPackage, "/host2/#/util/package/",
       "cmd/##/op/queryPackage/", "queryPackage", "vmhsSchema.cpp",
       "cmd/##/op/createPackage/out/compressedSize/", "cmd/##/cancel/"},
      {KetlanStateSchema_Declare, "/host2/#/",
       "ketlanState/val/nic/#/vnet/", "vnet", "ketlanstateSchema.cpp",
       "ketlanState/val/nic/#/printName/", "ketlanState/req/"},
      {KetlanStateSchema_Declare, "/host2/#/",
       "ketlanState/val/ketlan/#/nat/DNSPolicy/", "DNSPolicy",
       "ketlanstateSchema.cpp", "ketlanState/val/ketlan/#/nat/UDPTimeOut/",
       "ketlanState/val/defaultVNet/"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.clash);
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      std::string root = c.root;
      std::string clash = root + c.clash;
      /* The clash's parents as the routine declares them, then the clash
       * as a BIN, a type no row declares. */
      VmdbDb *ref = NULL;
      // This second database takes the whole declaration undisturbed. It tells how each parent of
      // the clash is declared, so that db can get the same parents and the run meets no mismatch
      // before the clash itself.
      ASSERT_EQ(0, Vmdb_AllocDb(&ref));
      {
         VmdbDeclSchemaState rs;
         VmdbDeclSchema_Begin(&rs, ref, root.c_str(), 1);
         // Declares the nodes of root one by one, since the routine only adds below them. For
         // /user/prefState/val/ the prefixes are /user/, /user/prefState/ and
         // /user/prefState/val/. After the last slash p equals the size and the loop ends, so root
         // has to end in a slash; the walk over clash below relies on the same.
         for (size_t p = 1; p < root.size(); p = root.find('/', p) + 1) {
            VmdbSchemaInfo node = {};
            node.flags = 1;
            VmdbDb_AddSchema(ref, root.substr(0, root.find('/', p) + 1).c_str(),
                             &node);
         }
         c.routine(&rs);
         // A reference that stopped early would lack some of the schemas looked up next.
         ASSERT_EQ(0, rs.status);
      }
      // Walks the whole clash path, shortest prefix first, so that a parent is there before its
      // child. For mks/hotkey/shift/ the parents down to hotkey are copied from the reference, and
      // the last prefix, equal to clash, gets the binary schema in place of its own.
      for (size_t p = 1; p < clash.size(); p = clash.find('/', p) + 1) {
         std::string prefix = clash.substr(0, clash.find('/', p) + 1);
         VmdbSchemaInfo info;
         ASSERT_EQ(0, VmdbDb_GetSchemaInfo(ref, prefix.c_str(), &info));
         VmdbSchemaInfo add = info;
         if (prefix == clash) {
            add = VmdbSchemaInfo{};
            add.flags = 7;
            add.type = VMDB_TYPE_BINARY;
         }
         ASSERT_EQ(0, VmdbDb_AddSchema(db, prefix.c_str(), &add)) << prefix;
         // add may share strings with info, so info is freed only after AddSchema has used them.
         VmdbDb_FreeSchemaInfo(ref, &info);
      }
      Vmdb_ReleaseDb(ref);
      // Were the clash missing, the routine would run to its end and the checks below would fail
      // for a misleading reason.
      ASSERT_TRUE(VmdbDb_IsDeclared(db, clash.c_str()));

      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, c.root, 1);
      // Stands for the caller's next row. It would declare later/ directly below root if the
      // routine had left a good status and come back to its starting level.
      static const VmdbDeclStep after[] = {STR("later")};
      // Made just before the run, so the text read from it holds nothing logged while the
      // reference and the parents were set up.
      VmdbLogMark mark;
      c.routine(&st);
      RUN_STEPS(&st, after);
      EXPECT_EQ(VMDB_E_SCHEMAMISMATCH, st.status);
      // The first lookup shows that the routine got as far as the clash, the other two that
      // nothing was declared after it.
      EXPECT_TRUE(VmdbDb_IsDeclared(db, (root + c.declaredBefore).c_str()));
      EXPECT_FALSE(VmdbDb_IsDeclared(db, (root + c.notAfter).c_str()));
      EXPECT_FALSE(VmdbDb_IsDeclared(db, (root + "later/").c_str()));

      /* One error line; its number is the failing row's. */
      std::string log = mark.Text();
      std::string prefix = std::string("lib/vmdbschema/") + c.source + ":";
      size_t at = log.find(prefix);
      ASSERT_NE(std::string::npos, at) << log;
      // Searching on from at + 1 skips the match just found. A second one would mean that another
      // row of the same source file had logged the failure again on the way out.
      EXPECT_EQ(std::string::npos, log.find(prefix, at + 1)) << log;
      // The number follows the file name's colon directly, and atoi stops at the first character
      // that is not a digit: text going on with 120: gives 120.
      int line = atoi(log.c_str() + at + prefix.size());
      EXPECT_NE(std::string::npos,
                log.find(": Schema declaration error: -13, Schema mismatch\n",
                         at));
      // The reported source line must contain the row's name in quotes, which ties the logged
      // number to the row and not just to the routine. A row in those files therefore has to keep
      // its name on the line it reports, or this check fails although the right row stopped the
      // run.
      EXPECT_NE(std::string::npos,
                SourceLine(c.source, line).find(std::string("\"") + c.name +
                                                "\""))
         << c.source << ":" << line << ": " << SourceLine(c.source, line);
      Vmdb_ReleaseDb(db);
   }
}

/* Entered with a negative status, a routine changes nothing: no node,
 * no level flags, the same path and depth. */
TEST(VmhsSchema, RoutineAfterAFailureDoesNothing)
{
   // Besides routines with a golden file, the list holds smaller ones such as DeclareToolbarItems
   // and DeclareNics. They can be called by themselves, so they are held to the same rule on
   // entry.
   const Routine routines[] = {
      VmhsSchema_DeclarePrefs,     VmhsSchema_DeclareUIObjects,
      VmhsSchema_DeclareToolbarPosition, VmhsSchema_DeclareToolbarItems,
      VmhsSchema_DeclareHints,         VmhsSchema_DeclareSetup,
      VmhsSchema_DeclareSSLSettings,   VmhsSchema_DeclareHostSettings,
      VmhsSchema_DeclareUtilDisk,      VmhsSchema_DeclareUtilFloppy,
      VmhsSchema_DeclareUtilCdrom,     VmhsSchema_DeclareUtilVM,
      VmhsSchema_DeclareUtilTip,       VmhsSchema_DeclareUtilAccess,
      VmhsSchema_DeclareUtilMemory,    VmhsSchema_DeclareUtilPrinter,
      VmhsSchema_DeclareUtilPackage,   KetlanStateSchema_Declare,
      KetlanStateSchema_DeclareNetworks, KetlanStateSchema_DeclareNics,
   };
   for (Routine r : routines) {
      VmdbDb *db = NULL;
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      static const VmdbDeclStep start[] = {NODE("r"), DOWN};
      RUN_STEPS(&st, start);
      // Set by hand after a good start, so no step has failed and nothing has been logged yet. The
      // code differs from the mismatch error, so a status the routine replaced would show.
      st.status = VMDB_E_NOMEM;
      // Attached after /r/ was declared, so order would hold just the nodes that the routine adds.
      VmdbSchemaRecorder rec;
      rec.Attach(&st);
      VmdbLogMark mark;
      r(&st);
      EXPECT_EQ(VMDB_E_NOMEM, st.status);
      EXPECT_EQ(1, st.depth);
      EXPECT_STREQ("/r/", st.path);
      // Index 1 is the level below /r/, where the routine was entered. It has to stay 1 even for
      // routines whose patterns change the level flags in a normal run.
      EXPECT_EQ(1u, st.flags[1]);
      EXPECT_TRUE(rec.order.empty());
      // The one entry counted is /r/ itself.
      EXPECT_EQ(1u, VmdbDb_CountEntries(db, "/r/", TRUE));
      EXPECT_EQ("", mark.Text());
      Vmdb_ReleaseDb(db);
   }
}

} // namespace
