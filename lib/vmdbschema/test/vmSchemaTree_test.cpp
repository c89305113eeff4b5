/* vmSchemaTree_test.cpp --
 *    The whole VM tree: the access tree, the VM's commands and the top
 *    level of a VM element, declared at "/" and again in the parking
 *    place below /appdata/Halvex/vmhs/.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vmdbDump.h"
#include "vmdbSchemaDump.h"
#include "vmdbTestUtil.h"

#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

// The closing slash matters: prefix tests against PARK match only paths below the parking place,
// and WithAbsoluteTarget reuses that slash as the start of the shortened path.
const char *const PARK = "/appdata/Halvex/vmhs/";

/* The process database's form: the tree at "/", then again inside
 * appdata/Halvex/vmhs/. */
void
DeclareBoth(VmdbDeclSchemaState *st)
{
   // CALL runs the same routine at whatever level the steps have reached, so the second copy lands
   // three levels down. Each DOWN needs its UP, or the depth would not return to 0, which
   // ParkingPlaceHoldsTheSameTree checks.
   static const VmdbDeclStep steps[] = {
      CALL(VmSchema_Declare),
      NODE("appdata"),
      DOWN,
         NODE("Halvex"),
         DOWN,
            NODE("vmhs"),
            DOWN,
               CALL(VmSchema_Declare),
            UP,
         UP,
      UP,
   };
   RUN_STEPS(st, steps);
}

// Each routine is first dumped alone and compared with its golden file. Then the golden file of
// the whole tree is cut into pieces and compared with the files of the parts, so a part cannot
// change in one place and stay old in the other.
TEST(VmSchemaTree, RoutinesMatchTheirGoldenDumps)
{
   const struct {
      const char *file;
      void (*routine)(VmdbDeclSchemaState *);
      const char *root;
   } cases[] = {
      {"access.txt", VmSchema_DeclareAccess, "/access/"},
      {"vmCmd.txt", VmSchema_DeclareVmCmd, "/vm/#/"},
      {"vmTree.txt", VmSchema_Declare, "/"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      // The start value is negative, so a status that is never written fails the check below. That
      // check accepts 1 as well as 0, because declaring a node a second time gives 1 and is no
      // error.
      int status = -100;
      VmdbSchemaExpectGolden(c.file,
                             VmdbSchemaDumpRoutine(c.routine, c.root, 1,
                                                   &status));
      EXPECT_LE(0, status);
   }
   /* The whole tree holds each piece exactly as its own golden file. */
   std::string tree = VmdbSchemaGolden("vmTree.txt");
   // The second member is the place of the piece in the tree, written as the dump's lines begin:
   // relative to "/", without a leading slash.
   const struct {
      const char *file;
      const char *at;
   } pieces[] = {
      {"access.txt", "access/"},   {"vmx.txt", "vm/#/vmx/"},
      {"mks.txt", "vm/#/mks/"},    {"led.txt", "vm/#/led/"},
      {"guest.txt", "vm/#/guest/"}, {"msgEvents.txt", "vm/#/msg/"},
      {"snapshotCmds.txt", "vm/#/snapshot/"}, {"vmUser.txt", "vm/#/user/"},
   };
   for (const auto &p : pieces) {
      std::string part;
      std::istringstream lines(tree);
      for (std::string l; std::getline(lines, l);) {
         size_t n = strlen(p.at);
         // The test for a tab drops the line of the piece's own top node, since the part's file
         // starts with its children. Only some lines below snapshot/ and msg/ belong to the
         // pieces: cmd and stunned for the one, event for the other. The first comparison
         // guarantees that the line has at least n characters before l[n] is read.
         if (l.compare(0, n, p.at) == 0 && l[n] != '\t' &&
             (strcmp(p.file, "snapshotCmds.txt") != 0 ||
              l.compare(n, 3, "cmd") == 0 || l.compare(n, 7, "stunned") == 0) &&
             (strcmp(p.file, "msgEvents.txt") != 0 ||
              l.compare(n, 5, "event") == 0)) {
            part += l.substr(n) + "\n";
         }
      }
      // The text is compared as a whole, so the order of the nodes counts as well as their
      // contents.
      EXPECT_EQ(VmdbSchemaGolden(p.file), part) << p.file;
   }
   std::string cmd;
   std::istringstream lines(tree);
   for (std::string l; std::getline(lines, l);) {
      if (l.compare(0, 9, "vm/#/cmd/") == 0) {
         // Only the five characters of "vm/#/" are cut, not all nine that were matched, because
         // vmCmd.txt is dumped from /vm/#/ and its paths still begin with "cmd/". Unlike the
         // pieces above, it includes the line of cmd/ itself.
         cmd += l.substr(5) + "\n";
      }
   }
   EXPECT_EQ(VmdbSchemaGolden("vmCmd.txt"), cmd);
}

/* A dump line with its cross-reference target made absolute (the schema
 * keeps it relative to the node), a target inside the parking place
 * named by its path in the top-level tree. */
std::string
WithAbsoluteTarget(const std::string &nodePath, const std::string &line)
{
   std::vector<std::string> cols;
   std::istringstream in(line);
   for (std::string c; std::getline(in, c, '\t');) {
      cols.push_back(c);
   }
   // The target is the sixth of seven tab-separated columns, with "-" for none. A line without a
   // target, or with another number of columns, comes back unchanged.
   if (cols.size() != 7 || cols[5] == "-") {
      return line;
   }
   // The target is appended to the node's path and walked component by component. A node
   // /vm/#/host/ with the target ../../../host2/# would climb back over host, # and vm and end as
   // /host2/#. Empty components from leading or doubled slashes are skipped.
   std::vector<std::string> parts;
   std::istringstream comps(nodePath + cols[5]);
   for (std::string c; std::getline(comps, c, '/');) {
      if (c == "..") {
         // A ".." at the root has nothing to remove and is ignored, which also keeps pop_back off
         // an empty vector.
         if (!parts.empty()) {
            parts.pop_back();
         }
      } else if (!c.empty()) {
         parts.push_back(c);
      }
   }
   std::string abs;
   for (const std::string &c : parts) {
      abs += "/" + c;
   }
   if (abs.compare(0, strlen(PARK), PARK) == 0) {
      // One character less than the length of PARK is cut so that the slash stays:
      // /appdata/Halvex/vmhs/host2/# becomes /host2/#. Without this step the two copies could
      // never compare equal.
      abs = abs.substr(strlen(PARK) - 1);
   }
   cols[5] = abs;
   std::string out = cols[0];
   for (size_t i = 1; i < cols.size(); i++) {
      out += "\t" + cols[i];
   }
   return out;
}

// One database gets both copies. The recorder's paths are sorted into two dumps, each relative to
// its own root and with comparable targets, and the dumps must be identical line by line.
TEST(VmSchemaTree, ParkingPlaceHoldsTheSameTree)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   VmdbSchemaRecorder rec;
   // The recorder is attached after Begin and before the first declaration, so that it sees the
   // complete run; the loop below relies on its order of paths.
   rec.Attach(&st);
   DeclareBoth(&st);
   EXPECT_EQ(0, st.depth);
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));

   std::string top, topAbs, parkedAbs;
   for (const std::string &p : rec.order) {
      // The size test leaves out the parking node itself, as "/" is left out of the top-level
      // dump. The nodes leading to the parking place fall into neither dump, because the other
      // branch excludes everything that starts with /appdata/.
      if (p.size() > strlen(PARK) && p.compare(0, strlen(PARK), PARK) == 0) {
         // The dump line is relative to PARK, but the target is resolved from the full path p,
         // since a relative target counts its ".." from where the node really is.
         parkedAbs += WithAbsoluteTarget(p, VmdbSchemaDumpLine(db, PARK, p)) +
                      "\n";
      } else if (p != "/" && p.compare(0, 9, "/appdata/") != 0) {
         std::string line = VmdbSchemaDumpLine(db, "/", p);
         top += line + "\n";
         topAbs += WithAbsoluteTarget(p, line) + "\n";
      }
   }
   // The unchanged lines are compared here, so this also shows that declaring the second copy
   // leaves the first as it was.
   EXPECT_EQ(VmdbSchemaGolden("vmTree.txt"), top);
   /* host names /host2/# from both copies. */
   EXPECT_NE(std::string::npos, topAbs.find("vm/#/host/\txref\t1\t-\t-\t/host2/#\t"));
   // Equality means that a cross-reference in the parked copy points into the parked copy: one
   // that led to the top-level tree would only match if its counterpart did not differ after
   // shortening.
   EXPECT_EQ(topAbs, parkedAbs);

   VmdbCtx *ctx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   for (std::string prefix : {"", "/appdata/Halvex/vmhs"}) {
      // Both copies must also work as data, not just look alike in a dump. The operation is chosen
      // first because the input lies below its child "from".
      std::string op = prefix + "/vm/#1/vmx/migrateState/cmd/##1/op";
      EXPECT_EQ(0, Vmdb_Set(ctx, op.c_str(), "from")) << op;
      EXPECT_EQ(0, Vmdb_Set(ctx, (op + "/from/in/srcIp").c_str(), "10.0.0.1"))
         << op;
      char buf[64];
      EXPECT_EQ(0, Vmdb_Get(ctx, (op + "/from/in/srcIp").c_str(), buf,
                            sizeof buf));
      EXPECT_STREQ("10.0.0.1", buf);
   }
   // The context is freed before the database on which it was allocated is released.
   Vmdb_FreeCtx(ctx);
   Vmdb_ReleaseDb(db);
}

/* The private database's form: the tree alone at "/", then the depth
 * check. Two nodes are declared twice, each giving 1 and the run going
 * on: the second snapshot/ and the test command's op. */
TEST(VmSchemaTree, PrivateDatabaseRunEndsAtDepthZero)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   StatusRecorder rec{&st, {}};
   // The observer goes in after Begin and before the declarations, and collects each path with its
   // status. It shows statuses that Finish alone would not tell apart, since Finish gives 0
   // although two nodes gave 1.
   st.observer = StatusRecorder::Observe;
   st.observerData = &rec;
   VmdbLogMark mark;
   VmSchema_Declare(&st);
   EXPECT_EQ(0, st.depth);
   EXPECT_STREQ("/", st.path);
   EXPECT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   std::vector<std::string> again;
   for (const auto &s : rec.seen) {
      // A negative status is an error. A 1 is collected, and the list below must match exactly and
      // in order, so a third repeated node fails the test as surely as a missing one.
      EXPECT_LE(0, s.second) << s.first;
      if (s.second == 1) {
         again.push_back(s.first);
      }
   }
   EXPECT_EQ((std::vector<std::string>{"/vm/#/vmx/testAutomation/cmd/##/op/",
                                       "/vm/#/snapshot/"}),
             again);
   EXPECT_FALSE(mark.Has("Schema declaration error")) << mark.Text();
   Vmdb_ReleaseDb(db);
}

/* The declaration order of the fixture's run. */
VmdbSchemaRecorder treeOrder;

void
DeclareRecorded(VmdbDeclSchemaState *st)
{
   // SetUp runs this for every test, so the recorder starts afresh; otherwise paths of earlier
   // tests would stay in the order and Subtree would list nodes more than once. It is a global
   // because Declare is handed a plain function that receives nothing but the state.
   treeOrder = VmdbSchemaRecorder();
   treeOrder.Attach(st);
   VmSchema_Declare(st);
}

class VmTree : public VmdbSchemaTreeTest {
protected:
   void SetUp() override {
      Declare(DeclareRecorded);
      // Paths without a leading slash in the tests below are taken from this element, so "status"
      // means /vm/#1/status, while "/access/..." stays absolute.
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#1/"));
   }
   uint32 Flags(const std::string &path) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(db, path.c_str(), &info) != 0) {
         // This value equals none of the plain levels 0, 1 and 7 in the tables, so a path missing
         // from the schema shows up as a mismatch instead of passing as unprotected or closed.
         return 0xdead;
      }
      // The flags are copied out before the info is freed.
      uint32 flags = info.flags;
      VmdbDb_FreeSchemaInfo(db, &info);
      return flags;
   }
   /* The dump of the schema below root, paths relative to it. */
   std::string Subtree(const std::string &root) {
      std::string out;
      for (const std::string &p : treeOrder.order) {
         // The root itself is left out. Callers pass root with its closing slash, so that the
         // prefix cannot match a sibling whose name merely begins the same way. An unknown root
         // gives an empty string.
         if (p.size() > root.size() && p.compare(0, root.size(), root) == 0) {
            out += VmdbSchemaDumpLine(db, root, p) + "\n";
         }
      }
      return out;
   }
};

TEST_F(VmTree, SecondSnapshotDeclarationKeepsTheFirstOnesChildren)
{
   for (const char *p : {"/vm/#/snapshot/tree/#/firstChild/",
                         "/vm/#/snapshot/mru/item/#/index/",
                         "/vm/#/snapshot/stunned/"}) {
      // Flags gives 1 only for a node that exists, so this also proves that the children are there
      // after the whole declaration.
      EXPECT_EQ(1u, Flags(p)) << p;
   }
   // The node is declared once more through a separate state begun at /vm/#/, without any
   // children. The status 1 reports the repeat, and the children and their defaults must still be
   // there afterwards.
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/vm/#/", 1);
   static const VmdbDeclStep again[] = {NODE("snapshot")};
   RUN_STEPS(&st, again);
   EXPECT_EQ(1, st.status);
   EXPECT_EQ(1u, Flags("/vm/#/snapshot/tree/#/snapshotUID/"));
   EXPECT_EQ("0", Get("snapshot/tree/#5/snapshotUID"));
   EXPECT_EQ("4", Get("snapshot/mru/maxItems"));
   EXPECT_EQ("0", Get("snapshot/stunned"));
}

TEST_F(VmTree, OneOfsHoldOneChildAndBusyOpHoldsAValueAndAChild)
{
   // The second set replaces the choice of the first: status then holds busy, and status/stopped
   // answers "<-19>", as a child that is not chosen does.
   ASSERT_EQ(0, Vmdb_Set(ctx, "status", "stopped"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "status", "busy"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "status/busy/text", "Creating snapshot."));
   EXPECT_EQ("busy", Get("status"));
   EXPECT_EQ("Creating snapshot.", Get("status/busy/text"));
   EXPECT_EQ("0", Get("status/busy/progress"));
   EXPECT_EQ("<-19>", Get("status/stopped"));

   ASSERT_EQ(0, Vmdb_Set(ctx, "cfgStatus", "locked"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "cfgStatus/locked/reason", "ldap"));
   // Choosing ok discards the locked branch together with the reason just stored in it.
   ASSERT_EQ(0, Vmdb_Set(ctx, "cfgStatus", "ok"));
   EXPECT_EQ("ok", Get("cfgStatus"));
   EXPECT_EQ("<-19>", Get("cfgStatus/locked/reason"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "status", "paused"));
   // Names are matched exactly, so "Ok" is refused although "ok" is accepted.
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "cfgStatus", "Ok"));

   // Unlike the one-ofs above, busyOp keeps a path as its own value while its child type is set;
   // neither displaces the other.
   ASSERT_EQ(0, Vmdb_Set(ctx, "busyOp", "/vm/#1/vmx/execState/req/#3"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "busyOp/type", "state"));
   EXPECT_EQ("/vm/#1/vmx/execState/req/#3", Get("busyOp"));
   EXPECT_EQ("state", Get("busyOp/type"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "busyOp/type", "cmd"));
}

TEST_F(VmTree, FreshElementReadsTheDefaults)
{
   // Nothing has been set in these elements, so the values come from the schema. The "<-19>" rows
   // lie below a one-of in which nothing has been chosen, and there even an input that has a
   // default cannot be read.
   const struct {
      const char *path;
      const char *value;
   } cases[] = {
      {"present", "0"},
      {"vmxMounted", "0"},
      {"vmxDisconnectError", "0"},
      {"cfgStatus/setKeyFailed/reason", "<-19>"},
      {"snapshot/tree/#1/type", "undefined"},
      {"snapshot/tree/#1/createTime", "0"},
      {"snapshot/mru/maxItems", "4"},
      {"snapshot/mru/item/#1/snapshotUID", "0"},
      {"vmhsBusy/#1/cmdName", ""},
      {"cmd/##1/op/powerOn/in/softOption", "<-19>"},
      {"/access/rules/#g1/#g2/access", "N"},
      {"/access/legacyPosix/#1/pathPerm/#1/gid", "-1"},
      {"/access/vmuser/user/#1/isLocalUser", "1"},
      {"/access/vmuser/user/#1/vmList/#1/getsAdmin", "0"},
      {"/access/vmuser/vm/#1/pos", "-1"},
      {"/access/vmuser/cmd/##1/op/destroySession/in/id", "<-19>"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
   /* Below a chosen operation its inputs read their defaults. */
   const struct {
      const char *op;
      const char *path;
      const char *value;
   } ops[] = {
      {"powerOff", "in/softOption", "default"},
      {"createSnapshot", "in/saveDeviceState", "1"},
      {"revertToSnapshot", "out/snapshotType", "undefined"},
      {"checkMissingFiles", "out/fileType", "unknown"},
      {"snapshotClone", "in/createDir", "1"},
      {"snapshotSetMRU", "in/maxItems", "4"},
      {"reloadCfgState", "in/cmdRet", "0"},
      {"setCfgState", "in/val/autostartDelay", "-1"},
      {"setCfgState", "in/remDev/#1/connected", "0"},
      {"snapshotFork", "in/disconnectRemovable", "0"},
   };
   for (const auto &o : ops) {
      // The operation's name also serves as the command's index, which gives each operation its
      // own element. For powerOff the path read is cmd/##powerOff/op/powerOff/in/softOption, and
      // it answers "default" now that powerOff is chosen.
      std::string cmd = std::string("cmd/##") + o.op + "/op";
      ASSERT_EQ(0, Vmdb_Set(ctx, cmd.c_str(), o.op)) << o.op;
      EXPECT_EQ(o.value, Get(cmd + "/" + o.op + "/" + o.path)) << o.op;
   }
   ASSERT_EQ(0, Vmdb_Set(ctx, "/access/vmuser/cmd/##1/op", "createSession"));
   EXPECT_EQ("-1", Get("/access/vmuser/cmd/##1/op/createSession/out/id"));
}

TEST_F(VmTree, CommandOpTakesOnlyTheListedOperations)
{
   static const char *const names[] = {
      "powerOn", "powerOff", "reset", "suspend", "resume", "setCfgState",
      "reloadCfgState", "answerMsg", "beginCreateSnapshot", "createSnapshot",
      "cancelCreateSnapshot", "revertToSnapshot", "removeSnapshot",
      "snapshotSetInfo", "getScreenshot", "checkMissingFiles",
      "supplyMissingFile", "snapshotClone", "snapshotFork",
      "snapshotConsolidate", "snapshotSetMRU", "poweredOffConsolidate",
      "setRawCfgState", "decryptVM", "encryptVM", "changePwd", "resetPwd"};
   for (const char *n : names) {
      // The same command element is reused, so each name also has to replace the one before it.
      EXPECT_EQ(0, Vmdb_Set(ctx, "cmd/##1/op", n)) << n;
      EXPECT_EQ(n, Get("cmd/##1/op"));
   }
   // The refused names include operations of other command lists, wrong capitals, and names of
   // nodes found elsewhere in a command, such as in and cancel.
   for (const char *n : {"take", "fork", "PowerOn", "poweron", "in",
                         "createSession", "cancel"}) {
      EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx, "cmd/##2/op", n)) << n;
      // The refusal must also leave no child behind under the refused name.
      EXPECT_EQ("<-19>", Get(std::string("cmd/##2/op/") + n)) << n;
   }
   for (const char *n : {"createSession", "destroySession"}) {
      EXPECT_EQ(0, Vmdb_Set(ctx, "/access/vmuser/cmd/##1/op", n)) << n;
   }
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(ctx, "/access/vmuser/cmd/##1/op", "powerOn"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(ctx, "/access/rules/#a/#b/access", "r"));
}

TEST_F(VmTree, ProtectionAsTheTablesGiveIt)
{
   // Seen from a peer, a node at 1 can be read but not set, one at 7 can be both, and one at 0
   // neither. Secret inputs have a flag value of their own.
   const uint32 R = 1, OPEN = 7, SECRET = VMDB_SCHEMA_SECRET_INPUT, KEY = 0;
   const struct {
      const char *path;
      uint32 flags;
   } cases[] = {
      {"/access/", R},
      {"/access/secgroups/#/rule/", R},
      {"/access/rules/#/#/access/", R},
      {"/access/legacyPosix/#/pathPerm/#/uid/", R},
      {"/access/vmuser/qobuser/", R},
      {"/access/vmuser/user/#/vmList/#/vmRights/", R},
      {"/access/vmuser/cmd/", R},
      {"/access/vmuser/cmd/##/", OPEN},
      {"/access/vmuser/cmd/##/op/createSession/", OPEN},
      {"/access/vmuser/cmd/##/op/createSession/in/", OPEN},
      {"/access/vmuser/cmd/##/op/createSession/in/username/", OPEN},
      {"/access/vmuser/cmd/##/op/createSession/in/passwd/", SECRET},
      {"/access/vmuser/cmd/##/op/createSession/out/id/", OPEN},
      {"/access/vmuser/cmd/##/op/destroySession/in/id/", OPEN},
      {"/access/vmuser/cmd/##/cancel/", OPEN},
      {"/access/vmuser/cmd/##/user/", OPEN},
      {"/access/vmuser/cmd/##/allowCancel/", R},
      {"/access/vmuser/cmd/##/status/error/errCode/", R},
      {"/vm/", R},
      {"/vm/#/", R},
      {"/vm/#/host/", R},
      {"/vm/#/status/", R},
      {"/vm/#/status/busy/", R},
      {"/vm/#/status/busy/allowCancel/", R},
      {"/vm/#/status/busy/cancel/", OPEN},
      {"/vm/#/status/busy/progress/", R},
      {"/vm/#/vmhsBusy/#/cmdName/", R},
      {"/vm/#/cfgStatus/policyBlocked/error/#/type/", R},
      {"/vm/#/msg/event/#/input/choice/", OPEN},
      {"/vm/#/msg/status/#/text/", R},
      {"/vm/#/snapshot/top/", R},
      {"/vm/#/snapshot/tree/#/parent/", R},
      {"/vm/#/snapshot/mru/item/#/index/", R},
      {"/vm/#/snapshot/cmd/##/op/take/in/displayName/", OPEN},
      {"/vm/#/snapshot/stunned/", R},
      {"/vm/#/present/", R},
      {"/vm/#/busyOp/", R},
      {"/vm/#/busyOp/type/", R},
      {"/vm/#/keyLocatorCache/", KEY},
      {"/vm/#/user/cmd/##/op/set/in/password/", SECRET},
      {"/vm/#/user/username/", R},
      {"/vm/#/cmd/", R},
      {"/vm/#/cmd/##/", OPEN},
      {"/vm/#/cmd/##/op/", OPEN},
      {"/vm/#/cmd/##/op/beginCreateSnapshot/", OPEN},
      {"/vm/#/cmd/##/op/powerOn/in/softOption/", OPEN},
      {"/vm/#/cmd/##/op/getScreenshot/in/type/snapshot/snapshotUID/", OPEN},
      {"/vm/#/cmd/##/op/getScreenshot/out/data/", OPEN},
      {"/vm/#/cmd/##/op/answerMsg/in/password/", OPEN},
      {"/vm/#/cmd/##/op/encryptVM/in/password/", SECRET},
      {"/vm/#/cmd/##/op/encryptVM/in/reEncrypt/", OPEN},
      {"/vm/#/cmd/##/op/changePwd/in/oldPwd/", SECRET},
      {"/vm/#/cmd/##/op/changePwd/in/newPwd/", SECRET},
      {"/vm/#/cmd/##/op/resetPwd/in/recKeyPath/", OPEN},
      {"/vm/#/cmd/##/op/resetPwd/in/recKeyPwd/", SECRET},
      {"/vm/#/cmd/##/op/resetPwd/in/newPwd/", SECRET},
      {"/vm/#/cmd/##/cancel/", OPEN},
      {"/vm/#/cmd/##/allowCancel/", R},
      {"/vm/#/cmd/##/status/inProgress/percentDone/", R},
      /* The record inside the command at 7, its keys still at 0. */
      {"/vm/#/cmd/##/op/setCfgState/in/val/generationNo/", OPEN},
      {"/vm/#/cmd/##/op/setCfgState/in/val/inVMTeam/", OPEN},
      {"/vm/#/cmd/##/op/setCfgState/in/val/ancillaryFilesKey/", KEY},
      {"/vm/#/cmd/##/op/setCfgState/in/remDev/#/key/", OPEN},
      {"/vm/#/cmd/##/op/setRawCfgState/in/val/all/#/key/", OPEN},
      {"/vm/#/cmd/##/op/setRawCfgState/in/val/all/#/value/", OPEN},
   };
   for (const auto &c : cases) {
      // The exact flags are compared. In a command, the element and its inputs are at 7, but
      // allowCancel and status below it go back to 1, so an opened parent does not by itself open
      // everything under it.
      EXPECT_EQ(c.flags, Flags(c.path)) << c.path;
   }
}

/* The command's copy of the record is the record node for node, each 1
 * turned into 7; the raw record and the fork inputs are the same at every
 * place. */
TEST_F(VmTree, CommandInputsMatchTheirRecords)
{
   std::string record = Subtree("/vm/#/vmx/cfgState/val/");
   std::string input = Subtree("/vm/#/cmd/##/op/setCfgState/in/val/");
   ASSERT_FALSE(record.empty());
   std::string opened;
   std::istringstream lines(record);
   int keys = 0;
   for (std::string l; std::getline(lines, l);) {
      /* path, type, flags, ... */
      size_t a = l.find('\t'), b = l.find('\t', a + 1), c = l.find('\t', b + 1);
      // The flags lie between the second and third tab. Only "1" becomes "7" when the line is
      // rebuilt; a "0" is kept, since the keys stay closed inside the command too.
      std::string flags = l.substr(b + 1, c - b - 1);
      if (flags == "0") {
         keys++;
      }
      opened += l.substr(0, b + 1) + (flags == "1" ? "7" : flags) +
                l.substr(c) + "\n";
   }
   // The count guards the comparison below: a key that slipped to 1 in the record and to 7 in the
   // input would otherwise still match.
   EXPECT_EQ(3, keys);
   EXPECT_EQ(opened, input);

   std::string raw = Subtree("/vm/#/cmd/##/op/setRawCfgState/in/val/");
   EXPECT_EQ("all/\tnode\t7\t-\t-\t-\t-\n"
             "all/#/\tnode\t7\t-\t-\t-\t-\n"
             "all/#/key/\tstr\t7\t-\t-\t-\t-\n"
             "all/#/value/\tstr\t7\t-\t-\t-\t-\n",
             raw);

   std::string fork = Subtree("/vm/#/vmx/snapshot/cmd/##/op/fork/in/");
   // The golden file fixes the contents once, and the other two places are then compared with this
   // copy.
   EXPECT_EQ(VmdbSchemaGolden("forkIn.txt"), fork);
   EXPECT_EQ(fork, Subtree("/vm/#/snapshot/cmd/##/op/fork/in/"));
   EXPECT_EQ(fork, Subtree("/vm/#/cmd/##/op/snapshotFork/in/"));
}

TEST_F(VmTree, HostTakesOnlyAHostElement)
{
   EXPECT_EQ(0, Vmdb_Set(ctx, "host", "/host2/#1"));
   // The reference reads back with a closing slash, though it was set without one.
   EXPECT_EQ("/host2/#1/", Get("host"));
   // These are an element of another list, the list without an element, a list of another name, a
   // path that lacks its leading slash and so starts from /vm/#1/, and a node that is no list
   // element.
   for (const char *bad : {"/vm/#1", "/host2/", "/host/#1", "host2/#1",
                           "/access/vmuser"}) {
      EXPECT_GT(0, Vmdb_Set(ctx, "host", bad)) << bad;
      // A refused set must keep the earlier reference, not clear it.
      EXPECT_EQ("/host2/#1/", Get("host")) << bad;
   }
}

} // namespace

namespace {

TEST_F(VmTree, PasswordsAndTheKeyCacheStayOutOfLogsAndDumps)
{
   const struct {
      const char *op;   /* NULL: no command to choose first */
      const char *path;
      const char *value;
      bool hidden;
   } cases[] = {
      {NULL, "keyLocatorCache", "SECRET-cache", true},
      {NULL, "cfgPath", "/vms/shown.hvx", false},
      {"encryptVM", "cmd/##1/op/encryptVM/in/password", "SECRET-enc", true},
      {"changePwd", "cmd/##2/op/changePwd/in/oldPwd", "SECRET-old", true},
      {"changePwd", "cmd/##2/op/changePwd/in/newPwd", "SECRET-new", true},
      {"resetPwd", "cmd/##3/op/resetPwd/in/recKeyPwd", "SECRET-rec", true},
      {"resetPwd", "cmd/##3/op/resetPwd/in/newPwd", "SECRET-new2", true},
      {"resetPwd", "cmd/##3/op/resetPwd/in/recKeyPath", "/keys/shown", false},
      {"createSession", "/access/vmuser/cmd/##1/op/createSession/in/passwd",
       "SECRET-pw", true},
      {"createSession", "/access/vmuser/cmd/##1/op/createSession/in/username",
       "shown-user", false},
   };
   for (const auto &c : cases) {
      if (c.op != NULL) {
         std::string p(c.path);
         // Keeps the path up to and including "/op": cmd/##1/op/encryptVM/in/password gives
         // cmd/##1/op. The operation has to be chosen there before an input below it can be set.
         std::string op = p.substr(0, p.find("/op/") + 3);
         ASSERT_EQ(0, Vmdb_Set(ctx, op.c_str(), c.op)) << op;
      }
      ASSERT_EQ(0, Vmdb_Set(ctx, c.path, c.value)) << c.path;
   }
   // The mark is taken after the sets, so the log checks below concern what the two Vmdb_LogTuples
   // calls write.
   VmdbLogMark mark;
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/vm/#1/"));
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/access/"));
   std::string printed;
   for (const char *root : {"/vm/#1/", "/access/"}) {
      char *text = NULL;
      size_t size = 0;
      FILE *stream = open_memstream(&text, &size);
      VmdbDb_PrintTuples(stream, root, db);
      // The buffer and its size are valid once the stream is closed, so the text is appended after
      // fclose and only then freed.
      fclose(stream);
      printed.append(text, size);
      free(text);
   }
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      // The check works both ways: a hidden value must be absent, and a shown one must be present,
      // which proves that the output really covers these subtrees and is not just empty.
      EXPECT_EQ(!c.hidden, printed.find(c.value) != std::string::npos);
      EXPECT_EQ(!c.hidden, mark.Has(c.value));
   }
   // The node is still listed, with a placeholder for its value; leaving the line out would not
   // do.
   EXPECT_NE(std::string::npos,
             printed.find("/vm/#1/keyLocatorCache/ = <hidden>"))
      << printed;
}

} // namespace
