/* vmSchemaVmx_test.cpp --
 *    The VM process subtree, the console and the LED and guest subtrees:
 *    golden dumps of each routine, the defaults a fresh VM element reads,
 *    the protection of sample nodes, values refused by enumerations and
 *    one-ofs, the twice-declared test command op, and the X authority
 *    data kept out of logs and dumps.
 */
#include "vmdbSchemaDump.h"
#include "vmSchemaVmElement.h"

#include "vmSchema.h"
#include "vmdbDump.h"
#include "vmdbInt.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbTestUtil.h"

#include <stdio.h>

namespace {

TEST(VmSchemaVmx, RoutinesMatchTheirGoldenDumps)
{
   const struct {
      const char *file;
      void (*routine)(VmdbDeclSchemaState *);
      const char *root;
   } cases[] = {
      {"vmx.txt", VmSchema_DeclareVmx, "/vm/#/vmx/"},
      {"mks.txt", VmSchema_DeclareMks, "/vm/#/mks/"},
      {"led.txt", VmSchema_DeclareLed, "/vm/#/led/"},
      {"guest.txt", VmSchema_DeclareGuest, "/vm/#/guest/"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      int status = -100;
      VmdbSchemaExpectGolden(c.file,
                             VmdbSchemaDumpRoutine(c.routine, c.root, 1,
                                                   &status));
      EXPECT_EQ(0, status);
   }
}

/* vm/#/ with the four subtrees. */
void
DeclareVm(VmdbDeclSchemaState *st)
{
   static const VmdbDeclStep steps[] = {
      NODE("vm"),
      DOWN,
         CALL(VmSchemaTestDeclareElement),
      UP,
   };
   RUN_STEPS(st, steps);
}

class Vm : public VmdbSchemaTreeTest {
protected:
   void SetUp() override {
      Declare(DeclareVm);
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#1/"));
   }
   uint32 Flags(const std::string &path) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(db, path.c_str(), &info) != 0) {
         return 0xdead;
      }
      uint32 flags = info.flags;
      VmdbDb_FreeSchemaInfo(db, &info);
      return flags;
   }
};

TEST_F(Vm, FreshElementReadsTheDefaults)
{
   const struct {
      const char *path;
      const char *value;
   } cases[] = {
      {"vmx/execState/val", "poweredOff"},
      {"vmx/cfgVersion", "1"},
      {"vmx/hwVersion", "1"},
      {"vmx/id", "-1"},
      {"vmx/pid", "-1"},
      {"vmx/guestTools/runningStatus", "notRunning"},
      {"vmx/guestTools/versionStatus", "unknown"},
      {"vmx/guestTools/installState/val", "none"},
      {"vmx/type", "unknown"},
      {"vmx/localMksOwner", ""},
      /* Two different nodes: the record's own version reads 0. */
      {"vmx/cfgState/val/cfgVersion", "0"},
      {"vmx/chkptState/val/item/#00000003/present", "1"},
      {"vmx/chkptState/val/item/#00000003/ix", "-1"},
      {"vmx/chkptState/req/#1/val/item/#2/present", "1"},
      {"vmx/chkptState/req/#1/val/item/#2/ix", "-1"},
      {"vmx/chkptState/req/#1/param/revertToChkptIx", "-1"},
      {"vmx/execState/req/#1/val", "poweredOff"},
      {"vmx/execState/req/#1/param/softOption", "default"},
      {"vmx/execState/req/#1/param/reset", "0"},
      {"vmx/execState/req/#1/param/lockOut", "0"},
      {"vmx/remDev/#1/connectState/val", "disconnected"},
      {"vmx/remDev/#1/status", "present"},
      {"vmx/usbDev/#1/present", "1"},
      {"vmx/migrateState/lastStatus/type", "none"},
      {"vmx/migrateState/lastStatus/status/error/errCode", "<-19>"},
      {"vmx/dnd/cap/dndEnable", "1"},
      {"vmx/dnd/hg/mousePos/x", "-1"},
      {"vmx/backgroundJob/#1/progress", "-1"},
      {"mks/present", "0"},
      {"mks/windowState/val", "windowed"},
      {"mks/grabState/val", "ungrabbedHard"},
      {"mks/allowKeyboardUngrab", "1"},
      {"mks/allowButtonDownMotionUngrab", "0"},
      {"mks/view/type", "window"},
      {"mks/windowSize/width", "0"},
      {"mks/recordings/#1/status", "stopped"},
      {"mks/cmd/##1/op/beginRecording/in/quality", "<-19>"},
      {"guest/caps/hvfsServerDaemon", "1"},
      {"guest/caps/hvfsServerUser", "0"},
      {"guest/caps/resolutionSet", "0"},
      {"guest/caps/printerSet", "0"},
      {"guest/caps/openUrl", "0"},
      {"guest/caps/minResolution/width", "0"},
      {"led/dev/#1/state", "off"},
      {"led/dev/#1/type", "generic"},
      {"led/cpu/#1/mhz", "0"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }

   /* A setScale command, read below each mode. */
   const struct {
      const char *mode;
      const char *value;
   } scale[] = {
      {"targetWidth", "640"},
      {"targetHeight", "480"},
      {"scaleFactor", "\"1.0\""},
   };
   int n = 0;
   for (const auto &s : scale) {
      std::string in = "mks/cmd/##" + std::to_string(++n) + "/op/setScale/in/";
      ASSERT_EQ(0, Vmdb_Set(ctx, ("mks/cmd/##" + std::to_string(n) + "/op")
                                    .c_str(),
                            "setScale"));
      ASSERT_EQ(0, Vmdb_Set(ctx, (in + "mode").c_str(), s.mode));
      EXPECT_EQ(s.value, Get(in + "mode/" + s.mode + "/value")) << s.mode;
   }
   EXPECT_EQ(5u, Get("mks/cmd/##3/op/setScale/in/mode/scaleFactor/value")
                    .size());
   ASSERT_EQ(0, Vmdb_Set(ctx, "mks/cmd/##9/op", "beginRecording"));
   EXPECT_EQ("high", Get("mks/cmd/##9/op/beginRecording/in/quality"));
   EXPECT_EQ("1", Get("mks/cmd/##9/op/beginRecording/in/encodeEmptyFrames"));
}

TEST_F(Vm, ProtectionAsTheTablesGiveIt)
{
   const struct {
      const char *path;
      uint32 flags;
   } cases[] = {
      {"vmx/cfgVersion/", 1},
      {"vmx/localMksOwner/", 7},
      {"vmx/type/", 1},
      {"vmx/caps/hasSuspendedDisk/", 1},
      {"vmx/connections/#/username/", 1},
      {"vmx/allowHeadless/", 7},
      {"vmx/autodetect/", 7},
      {"vmx/autodetect/#/hostdev/", 7},
      {"vmx/chkptState/", 1},
      {"vmx/chkptState/val/item/#/ix/", 1},
      {"vmx/chkptState/req/", 7},
      {"vmx/chkptState/req/#/", 7},
      {"vmx/chkptState/req/#/val/item/#/ix/", 7},
      {"vmx/chkptState/req/#/param/cmdPath/", 7},
      {"vmx/chkptState/new/", 7},
      {"vmx/cfgState/val/name/", 1},
      {"vmx/cfgState/val/ancillaryFilesKey/", 0},
      {"vmx/cfgState/req/#/val/name/", 7},
      {"vmx/cfgState/req/#/param/remDev/#/connected/", 7},
      {"vmx/rawCfgState/req/#/param/updateChkpt/", 7},
      {"vmx/execState/val/", 1},
      {"vmx/execState/req/#/val/", 7},
      {"vmx/execState/req/#/param/softOption/", 7},
      {"vmx/execState/req/#/status/error/text/", 7},
      {"vmx/remDev/#/connectState/val/", 1},
      {"vmx/remDev/#/connectState/req/#/", 7},
      {"vmx/remDev/#/status/", 1},
      {"vmx/usbDev/#/connectState/val/connected/port/", 1},
      {"vmx/usbDev/#/connectState/req/#/val/connected/port/", 7},
      {"vmx/guestTools/installState/val/", 1},
      {"vmx/guestTools/installState/new/", 7},
      {"vmx/guestTools/runningStatus/", 1},
      {"vmx/upgradeJob/", 1},
      {"vmx/upgradeJob/#/", 7},
      {"vmx/upgradeJob/#/status/error/id/", 7},
      {"vmx/mstat/#/#/value/", 1},
      {"vmx/plm/#/#/values/valarray/", 1},
      {"vmx/id/", 1},
      {"vmx/usbDevEvent/", 1},
      {"vmx/snapshot/cmd/", 1},
      {"vmx/snapshot/stunned/", 1},
      {"vmx/snapshot/powerOffActionEnabled/", 7},
      {"vmx/dnd/hg/mousePos/y/", 7},
      {"vmx/dnd/hg/feedback/", 1},
      {"vmx/backgroundJob/#/text/", 1},
      /* Command arrays at 1, except the test automation's. */
      {"vmx/migrateState/cmd/", 1},
      {"vmx/testOnly/cmd/", 1},
      {"vmx/testAutomation/", 1},
      {"vmx/testAutomation/cmd/", 7},
      {"vmx/dnd/hg/cmd/", 1},
      {"vmx/dnd/gh/cmd/", 1},
      {"mks/cmd/", 1},
      {"mks/remote/cmd/", 1},
      /* Command elements at 7, allowCancel and status at 1. */
      {"vmx/migrateState/cmd/##/", 7},
      {"vmx/migrateState/cmd/##/op/to/in/priority/", 7},
      {"vmx/migrateState/cmd/##/cancel/", 7},
      {"vmx/migrateState/cmd/##/allowCancel/", 1},
      {"vmx/migrateState/cmd/##/status/error/errMsg/", 1},
      {"vmx/migrateState/cancel/", 1},
      {"vmx/migrateState/status/from/state/", 1},
      {"vmx/migrateState/lastStatus/cancel/", 1},
      {"vmx/migrateState/lastStatus/user/", 1},
      {"vmx/testOnly/cmd/##/op/hotRemove/in/name/", 7},
      {"vmx/testOnly/cmd/##/user/", 7},
      {"vmx/testOnly/cmd/##/status/", 1},
      {"vmx/testAutomation/cmd/##/", 7},
      {"vmx/testAutomation/cmd/##/op/OpenUrl/out/error/", 7},
      {"vmx/testAutomation/cmd/##/allowCancel/", 1},
      {"vmx/dnd/hg/cmd/##/op/drop/out/dropEffect/", 7},
      {"vmx/dnd/gh/cmd/##/op/finish/in/effect/", 7},
      {"vmx/dnd/gh/cmd/##/status/inProgress/percentDone/", 1},
      {"mks/present/", 1},
      {"mks/view/", 1},
      {"mks/view/type/", 7},
      {"mks/view/auth/#/data/", 7},
      {"mks/windowState/val/", 1},
      {"mks/windowState/req/#/val/", 7},
      {"mks/grabState/new/", 7},
      {"mks/ctrlAltDelEvent/", 7},
      {"mks/tabKeyEvent/", 7},
      {"mks/captureScreenJob/", 1},
      {"mks/captureScreenJob/#/in/imageType/", 7},
      {"mks/colormap/", 1},
      {"mks/fullscreenDesktop/", 7},
      {"mks/uiHookedKeys/", 1},
      {"mks/uiHookedKeys/keylist/", 7},
      {"mks/uiHookedKeys/pressed/", 1},
      {"mks/consoles/local/#/mksWindow/", 1},
      {"mks/msg/event/#/text/", 1},
      {"mks/msg/event/#/input/choice/", 7},
      {"mks/msg/status/#/text/", 1},
      {"mks/allowKeyboardUngrab/", 7},
      {"mks/recordings/#/status/", 7},
      {"mks/cmd/##/", 7},
      {"mks/cmd/##/op/setScale/in/mode/scaleFactor/value/", 7},
      {"mks/cmd/##/user/", 7},
      {"mks/cmd/##/allowCancel/", 1},
      {"mks/remote/", 1},
      {"mks/remote/connected/", 7},
      {"mks/remote/cmd/##/op/reconnect/in/sslRequired/", 7},
      {"mks/remote/cmd/##/status/done/", 1},
      {"led/dev/#/type/", 1},
      {"guest/guestInfo/nicInfo/#/ipList/#/ipAddress/", 1},
      {"guest/caps/openUrl/", 1},
      {"guest/resolutionSetJob/", 1},
      {"guest/resolutionSetJob/#/", 7},
      {"guest/resolutionSetJob/#/in/width/", 7},
      {"guest/resolutionSetJob/#/cancel/", 7},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.flags, Flags(std::string("/vm/#/") + c.path)) << c.path;
   }
}

TEST_F(Vm, EnumerationsAndOneOfsRefuseOtherValues)
{
   const struct {
      const char *path;
      const char *value;
      int result;
   } cases[] = {
      {"vmx/execState/val", "running", VMDB_E_TYPEMISMATCH},
      {"vmx/execState/val", "PoweredOn", VMDB_E_TYPEMISMATCH},
      {"vmx/execState/val", "suspended", 0},
      {"vmx/execState/req/#1/val", "off", VMDB_E_TYPEMISMATCH},
      {"vmx/execState/req/#1/param/softOption", "gentle", VMDB_E_TYPEMISMATCH},
      {"vmx/type", "mainframe", VMDB_E_TYPEMISMATCH},
      {"vmx/type", "ulvest", 0},
      {"vmx/guestTools/installState/val", "initiated", 0},
      {"vmx/guestTools/runningStatus", "stopped", VMDB_E_TYPEMISMATCH},
      {"vmx/guestTools/versionStatus", "old", VMDB_E_TYPEMISMATCH},
      {"vmx/remDev/#1/connectState/val", "on", VMDB_E_TYPEMISMATCH},
      {"vmx/remDev/#1/status", "gone", VMDB_E_TYPEMISMATCH},
      {"vmx/usbDev/#1/connectState/val", "plugged", VMDB_E_TYPEMISMATCH},
      {"vmx/usbDev/#1/connectState/val", "Connected", VMDB_E_TYPEMISMATCH},
      {"vmx/migrateState/status", "both", VMDB_E_TYPEMISMATCH},
      {"vmx/migrateState/lastStatus/type", "away", VMDB_E_TYPEMISMATCH},
      {"vmx/migrateState/cmd/##1/op", "back", VMDB_E_TYPEMISMATCH},
      {"vmx/testAutomation/cmd/##1/op", "OpenURL", VMDB_E_TYPEMISMATCH},
      {"vmx/testAutomation/cmd/##1/op", "OpenUrl", 0},
      {"vmx/testAutomation/cmd/##2/op", "SetGuestPrinter", 0},
      {"vmx/dnd/hg/feedback", "drag", VMDB_E_TYPEMISMATCH},
      {"vmx/dnd/gh/cmd/##1/op", "drop", VMDB_E_TYPEMISMATCH},
      {"mks/windowState/val", "maximized", VMDB_E_TYPEMISMATCH},
      {"mks/grabState/val", "grabbedmotion", VMDB_E_TYPEMISMATCH},
      {"mks/grabState/req/#1/val", "grabbedMotion", 0},
      {"mks/view/type", "screen", VMDB_E_TYPEMISMATCH},
      {"mks/view/auth/#1/data", "not base64!", VMDB_E_TYPEMISMATCH},
      {"mks/captureScreenJob/#1/in/imageType", "jpg", VMDB_E_TYPEMISMATCH},
      {"mks/recordings/#1/status", "paused", VMDB_E_TYPEMISMATCH},
      {"mks/cmd/##1/op", "pauseRecording", VMDB_E_TYPEMISMATCH},
      {"mks/cmd/##1/op", "setScale", 0},
      {"mks/cmd/##1/op/setScale/in/mode", "factor", VMDB_E_TYPEMISMATCH},
      {"mks/remote/cmd/##1/op", "disconnect", VMDB_E_TYPEMISMATCH},
      {"led/dev/#1/state", "blinking", VMDB_E_TYPEMISMATCH},
      {"led/dev/#1/type", "printer", VMDB_E_TYPEMISMATCH},
      {"led/dev/#1/type", "ssl", 0},
      {"guest/resolutionSetJob/#1/status", "started", VMDB_E_TYPEMISMATCH},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.result, Vmdb_Set(ctx, c.path, c.value))
         << c.path << " = " << c.value;
   }

   /* Reads and writes through a child the one-of does not name. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "vmx/usbDev/#2/connectState/val",
                         "disconnected"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "vmx/migrateState/status", "from"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "mks/cmd/##2/op", "endRecording"));
   const char *const refused[] = {
      "vmx/usbDev/#2/connectState/val/connected/port",
      "vmx/usbDev/#3/connectState/val/connected/port",
      "vmx/migrateState/status/to/state",
      "vmx/migrateState/cmd/##1/op/to/in/priority",
      "vmx/testAutomation/cmd/##1/op/SetGuestPrinter/in/setDefault",
      "vmx/testOnly/cmd/##1/op/hotAdd/in/adapter",
      "vmx/dnd/hg/cmd/##1/op/drop/in/dropPos/x",
      "mks/cmd/##2/op/setScale/in/mode/targetWidth/value",
      "mks/cmd/##1/op/setScale/in/mode/scaleFactor/value",
      "mks/remote/cmd/##1/op/reconnect/in/sslRequired",
      "guest/resolutionSetJob/#1/status/progress",
   };
   for (const char *path : refused) {
      EXPECT_EQ("<-19>", Get(path)) << path;
   }
   EXPECT_EQ(VMDB_E_ONEOF,
             Vmdb_Set(ctx, "vmx/migrateState/status/to/percentDone", "5"));
   EXPECT_EQ(VMDB_E_ONEOF,
             Vmdb_Set(ctx, "mks/cmd/##2/op/beginRecording/in/filename", "m"));
   /* The chosen child reads. */
   EXPECT_EQ("none", Get("vmx/migrateState/status/from/state"));
   EXPECT_EQ("", Get("mks/cmd/##2/op/endRecording/in/index"));
}

TEST(VmSchemaVmx, TestCommandOpIsDeclaredTwice)
{
   VmdbDb *db = NULL;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   StatusRecorder rec{&st, {}};
   st.observer = StatusRecorder::Observe;
   st.observerData = &rec;
   VmdbLogMark mark;
   DeclareVm(&st);
   EXPECT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   std::vector<int> op;
   for (const auto &s : rec.seen) {
      if (s.first == "/vm/#/vmx/testAutomation/cmd/##/op/") {
         op.push_back(s.second);
      }
   }
   EXPECT_EQ((std::vector<int>{0, 1}), op);
   EXPECT_TRUE(VmdbDb_IsDeclared(
      db, "/vm/#/vmx/testAutomation/cmd/##/op/OpenUrl/out/additionalError/"));
   EXPECT_TRUE(VmdbDb_IsDeclared(db, "/vm/#/guest/resolutionSetJob/#/cancel/"));
   /* Nothing else is declared twice. */
   size_t again = 0;
   for (const auto &s : rec.seen) {
      again += s.second == 1;
   }
   EXPECT_EQ(1u, again);
   EXPECT_FALSE(mark.Has("Schema declaration error")) << mark.Text();
   Vmdb_ReleaseDb(db);
}

TEST(VmSchemaVmx, XAuthorityDataCountsAsSecretByPlace)
{
   const struct {
      const char *path;
      bool secret;
   } cases[] = {
      {"/vm/#1/mks/view/auth/#2/data/", true},
      {"/vm/#/mks/view/auth/#/data", true},
      {"/appdata/Halvex/vmhs/vm/#1/mks/view/auth/#_x/data/", true},
      {"view/auth/#2/data", true},
      {"/vm/#1/mks/view/auth/2/data/", false},
      {"/vm/#1/mks/view/auth/#2/type/", false},
      {"/vm/#1/mks/view/auth/#2/data/more/", false},
      {"/vm/#1/mks/auth/#2/data/", false},
      {"auth/#2/data", false},
      {"/vm/#1/mks/myview/auth/#2/data/", false},
      {"/vm/#1/vmx/dnd/hg/cmd/##1/op/drop/in/formatData/#1/data/", false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.secret, VmdbIsSecretName(c.path)) << c.path;
   }
}

TEST_F(Vm, XAuthorityDataStaysOutOfLogsAndDumps)
{
   /* "c2VjcmV0LWNvb2tpZQ==" is the cookie's Base64 form. */
   ASSERT_EQ(0, Vmdb_Set(ctx, "mks/view/auth/#1/type", "MIT-MAGIC-COOKIE-1"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "mks/view/auth/#1/data",
                         "c2VjcmV0LWNvb2tpZQ=="));
   ASSERT_EQ(0, Vmdb_Set(ctx, "mks/view/display", ":0"));
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(ctx, "mks/view/auth/#2/data", "c2VjcmV0!"));
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/vm/#1/mks/view/"));
   char *text = NULL;
   size_t size = 0;
   FILE *stream = open_memstream(&text, &size);
   VmdbDb_PrintTuples(stream, "/vm/#1/mks/view/", db);
   fclose(stream);
   std::string printed(text, size);
   free(text);
   EXPECT_NE(std::string::npos,
             printed.find("/vm/#1/mks/view/auth/#1/data/ = <hidden>"))
      << printed;
   EXPECT_NE(std::string::npos, printed.find("MIT-MAGIC-COOKIE-1"));
   EXPECT_NE(std::string::npos, printed.find(":0"));
   EXPECT_EQ(std::string::npos, printed.find("c2Vj")) << printed;
   EXPECT_TRUE(mark.Has("SET(/vm/#1/mks/view/auth/#1/data/, <hidden>)"))
      << mark.Text();
   EXPECT_TRUE(mark.Has("MIT-MAGIC-COOKIE-1")) << mark.Text();
   EXPECT_FALSE(mark.Has("c2Vj")) << mark.Text();
   /* A data node elsewhere is shown. */
   ASSERT_EQ(0,
             Vmdb_Set(ctx, "vmx/dnd/hg/cmd/##1/op", "dragStart"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "vmx/dnd/hg/cmd/##1/op/dragStart/in/formatData/"
                              "#1/data",
                         "file-list"));
   VmdbLogMark shown;
   EXPECT_EQ(0, Vmdb_LogTuples(ctx, "/vm/#1/vmx/dnd/hg/cmd/"));
   EXPECT_TRUE(shown.Has("file-list")) << shown.Text();
}

} // namespace
