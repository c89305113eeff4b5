/* mksInterface_test.cpp --
 *    The console interface on the console of the VM process stand-in,
 *    mounted over its socket as the host mounts it: the client slots,
 *    the requests and their refusals, resolution jobs, the view, the
 *    reconnect command; and on a database of its own for what the
 *    stand-in's schema cannot show.
 */
#include "vmxTestUtil.h"

#include "mksInterface.h"

namespace {

/* What the client functions were called with, one text per call. */
struct Calls {
   std::vector<std::string> seen;

   bool Has(const std::string &s) const {
      return std::find(seen.begin(), seen.end(), s) != seen.end();
   }
   static Calls *Of(void *data) { return static_cast<Calls *>(data); }
   static void Add(void *data, const std::string &s) {
      Of(data)->seen.push_back(s);
   }
   static MKSInterfaceCallbacks Table() {
      MKSInterfaceCallbacks t = {};
      t.presentChanged = [](MKSInterface *, void *d, int8 v) {
         Add(d, "present " + std::to_string(v));
      };
      t.grabStateChanged = [](MKSInterface *, void *d, int v) {
         Add(d, "grab " + std::to_string(v));
      };
      t.releaseEventChanged = [](MKSInterface *, void *d, Bool v) {
         Add(d, "release " + std::to_string(v));
      };
      t.virtualScreenChanged = [](MKSInterface *, void *d) {
         Add(d, "screen");
      };
      t.windowStateChanged = [](MKSInterface *, void *d, int v) {
         Add(d, "window " + std::to_string(v));
      };
      t.hookedKeyPressed = [](MKSInterface *, void *d, const char *v) {
         Add(d, std::string("key ") + v);
      };
      t.msgEventChanged = [](MKSInterface *, void *d, VmdbUpdate *) {
         Add(d, "msg");
      };
      t.resolutionSetDone = [](MKSInterface *, void *d, int job, Bool ok) {
         Add(d, "job " + std::to_string(job) + " " + std::to_string(ok));
      };
      t.resolutionSetCapChanged = [](MKSInterface *, void *d, Bool v) {
         Add(d, "cap " + std::to_string(v));
      };
      t.remoteConnectedChanged = [](MKSInterface *, void *d, Bool v) {
         Add(d, "connected " + std::to_string(v));
      };
      t.localConsolesChanged = [](MKSInterface *, void *d) {
         Add(d, "consoles");
      };
      return t;
   }
};

class MksOnStandin : public VmxTest {
protected:
   void SetUp() override {
      VmxTest::SetUp();
      table_ = Calls::Table();
   }
   void TearDown() override {
      MKSInterface_Destroy(mks_);
      VmxTest::TearDown();
   }
   void Open(std::map<std::string, std::string> env = {}) {
      Run(env);
      mks_ = MKSInterface_CreateFromCtx(ctx_, vmPath_.c_str(), &table_,
                                        &calls_);
      ASSERT_NE(nullptr, mks_);
   }
   bool Saw(const std::string &call) {
      return VmdbTestLoopUntil([&] { return calls_.Has(call); });
   }
   void PowerOn() {
      std::string req = Request("vmx/execState", "poweredOn");
      ASSERT_TRUE(Until(req + "status", "done"));
   }
   int32 Count(const std::string &array) {
      int32 n = -1;
      Vmdb_GetArrayCount(ctx_, (vmPath_ + array).c_str(), &n);
      return n;
   }

   MKSInterfaceCallbacks table_;
   Calls calls_;
   MKSInterface *mks_ = nullptr;
};

TEST_F(MksOnStandin, EachSlotFiresForItsNode)
{
   Open();
   EXPECT_FALSE(MKSInterface_IsPresent(mks_));
   EXPECT_EQ(640, MKSInterface_GetVirtualScreenWidth(mks_));
   EXPECT_EQ(480, MKSInterface_GetVirtualScreenHeight(mks_));

   /* Slots the stand-in's answers drive: the console comes with the
    * power-on, before any view is set. */
   PowerOn();
   EXPECT_TRUE(Saw("present 1"));
   EXPECT_TRUE(MKSInterface_IsPresent(mks_));
   ASSERT_TRUE(MKSInterface_SetView(mks_, 4711));
   ASSERT_TRUE(MKSInterface_Grab(mks_, 1));
   EXPECT_TRUE(Saw("grab 2"));
   EXPECT_TRUE(MKSInterface_IsGrabbed(mks_));
   ASSERT_TRUE(MKSInterface_SetFullScreen(mks_, TRUE));
   EXPECT_TRUE(Saw("window 2"));
   EXPECT_TRUE(MKSInterface_IsFullScreen(mks_));
   int job = MKSInterface_SetResolution(mks_, 800, 600);
   ASSERT_GT(job, 0);
   EXPECT_TRUE(Saw("screen"));
   EXPECT_TRUE(Saw("job " + std::to_string(job) + " 1"));
   EXPECT_EQ(800, MKSInterface_GetVirtualScreenWidth(mks_));

   /* Nodes a client writes. */
   ASSERT_TRUE(MKSInterface_SetReleaseEvent(mks_, TRUE));
   EXPECT_TRUE(Saw("release 1"));
   ASSERT_EQ(0, Set("mks/remote/connected", "1"));
   EXPECT_TRUE(Saw("connected 1"));

   /* Gone: nothing more is called. */
   MKSInterface_Destroy(mks_);
   mks_ = nullptr;
   size_t before = calls_.seen.size();
   ASSERT_EQ(0, Set("mks/remote/connected", "0"));
   ASSERT_EQ(0, Set("mks/releaseEvent", "0"));
   EXPECT_TRUE(Until("mks/releaseEvent", "0"));
   while (g_main_context_iteration(NULL, FALSE)) {
   }
   EXPECT_EQ(before, calls_.seen.size());
}

TEST_F(MksOnStandin, SetFullScreenWhileARequestIsPendingWritesNothing)
{
   /* The VM does not get round to the first request. */
   Open({{"HALVEX_STANDIN_MODE", "ignore-requests"}});
   ASSERT_TRUE(MKSInterface_SetFullScreen(mks_, TRUE));
   ASSERT_EQ(1, Count("mks/windowState/req/#"));
   std::string first = Get("mks/windowState/new");
   ASSERT_NE("", first);
   EXPECT_FALSE(MKSInterface_SetFullScreen(mks_, FALSE));
   EXPECT_FALSE(MKSInterface_SetFullScreen(mks_, TRUE));
   EXPECT_EQ(1, Count("mks/windowState/req/#"));
   EXPECT_EQ(first, Get("mks/windowState/new"));
   EXPECT_EQ("fullScreen", Get(first.substr(vmPath_.size()) + "val"));
}

TEST_F(MksOnStandin, GrabModes)
{
   Open();
   /* Grab: mode 0 only from ungrabbedSoft, unknown modes never. */
   EXPECT_EQ("ungrabbedHard", Get("mks/grabState/val"));
   for (int mode : {0, 4, -1}) {
      EXPECT_FALSE(MKSInterface_Grab(mks_, mode)) << mode;
   }
   EXPECT_EQ(0, Count("mks/grabState/req/#"));
   EXPECT_EQ("", Get("mks/grabState/new"));
   std::string soft = Request("mks/grabState", "ungrabbedSoft");
   ASSERT_TRUE(Until(soft + "status", "done"));
   EXPECT_TRUE(Saw("grab 1"));
   ASSERT_TRUE(MKSInterface_Grab(mks_, 0));
   ASSERT_TRUE(Until("mks/grabState/val", "grabbed"));
   /* Served, our request goes once its link does; the test's own
    * request stays. */
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return Count("mks/grabState/req/#") == 1;
   }));
   EXPECT_NE("", Get(soft + "val"));
   /* Grabbed already: TRUE without a request. */
   EXPECT_TRUE(MKSInterface_Grab(mks_, 0));
   EXPECT_TRUE(MKSInterface_Grab(mks_, 9));
   EXPECT_EQ(1, Count("mks/grabState/req/#"));
   EXPECT_EQ("", Get("mks/grabState/new"));
}

TEST_F(MksOnStandin, ResolutionNeedsAPoweredOnGuestThatCanSetIt)
{
   Open();
   /* Powered off, then suspended: refused. */
   EXPECT_EQ(-1, MKSInterface_SetResolution(mks_, 1024, 768));
   PowerOn();
   std::string req = Request("vmx/execState", "suspended");
   ASSERT_TRUE(Until(req + "status", "done"));
   EXPECT_EQ(-1, MKSInterface_SetResolution(mks_, 1024, 768));
   EXPECT_EQ(0, Count("guest/resolutionSetJob/#"));

   PowerOn();
   int a = MKSInterface_SetResolution(mks_, 1024, 768);
   int b = MKSInterface_SetResolution(mks_, 0, 0);   /* the guest refuses */
   ASSERT_GT(a, 0);
   ASSERT_GT(b, a);
   EXPECT_TRUE(Saw("job " + std::to_string(a) + " 1"));
   EXPECT_TRUE(Saw("job " + std::to_string(b) + " 0"));
   EXPECT_EQ("1024", Get("mks/virtualScreen/width"));
   /* The ended jobs are removed. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return Count("guest/resolutionSetJob/#") == 0;
   }));

}

TEST_F(MksOnStandin, ViewClipViewAndSingleWrites)
{
   Open();
   ASSERT_TRUE(MKSInterface_SetViewClip(mks_, 1, 2, 300, 200));
   EXPECT_EQ("1", Get("mks/view/clip/x"));
   EXPECT_EQ("2", Get("mks/view/clip/y"));
   EXPECT_EQ("300", Get("mks/view/clip/width"));
   EXPECT_EQ("200", Get("mks/view/clip/height"));

   /* Two views at once: the second is stale when it arrives and is
    * made again, so the last wish wins. */
   ASSERT_TRUE(MKSInterface_SetView(mks_, 100));
   ASSERT_TRUE(MKSInterface_SetView(mks_, 200));
   EXPECT_TRUE(Until("mks/view/val", "200"));

   const struct {
      Bool ok;
      const char *path, *value;
   } writes[] = {
      {MKSInterface_SendFocusEvent(mks_), "mks/focusEvent", "1"},
      {MKSInterface_SendCtrlAltDel(mks_), "mks/ctrlAltDelEvent", "1"},
      {MKSInterface_SetFullscreenDesktop(mks_, 3), "mks/fullscreenDesktop",
       "3"},
      {MKSInterface_SetAllowButtonDownMotionUngrab(mks_, TRUE),
       "mks/allowButtonDownMotionUngrab", "1"},
      {MKSInterface_SetAllowKeyboardUngrab(mks_, FALSE),
       "mks/allowKeyboardUngrab", "0"},
      {MKSInterface_SetHookedKeys(mks_, "f11 f12"), "mks/uiHookedKeys/keylist",
       "f11 f12"},
      {MKSInterface_SetAttemptReconnect(mks_, TRUE),
       "mks/remote/attemptReconnect", "1"},
   };
   for (const auto &w : writes) {
      EXPECT_TRUE(w.ok) << w.path;
      EXPECT_TRUE(Until(w.path, w.value)) << w.path;
   }
}

/* A database of the test's own with the VM tree, where the test writes
 * what only the VM process may write over a link. */
class MksVmTree : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      VmxTestDeclareVmTree(db_);
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      table_ = Calls::Table();
      mks_ = MKSInterface_CreateFromCtx(ctx_, vmPath_.c_str(), &table_,
                                        &calls_);
      ASSERT_NE(nullptr, mks_);
   }
   void TearDown() override {
      MKSInterface_Destroy(mks_);
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
   }
   int Set(const std::string &rel, const std::string &value) {
      return Vmdb_Set(ctx_, (vmPath_ + rel).c_str(), value.c_str());
   }
   bool Saw(const std::string &call) {
      return VmdbTestLoopUntil([&] { return calls_.Has(call); });
   }

   const std::string vmPath_ = "/vm/#ab/";
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   MKSInterfaceCallbacks table_;
   Calls calls_;
   MKSInterface *mks_ = nullptr;
};

TEST_F(MksVmTree, SlotsOfWhatTheVmWrites)
{
   const struct {
      const char *path, *value, *call;
   } cases[] = {
      {"mks/uiHookedKeys/pressed", "ctrl-alt-f1", "key ctrl-alt-f1"},
      {"mks/msg/event/#1/id", "msg.x", "msg"},
      {"guest/caps/resolutionSet", "1", "cap 1"},
      {"mks/consoles/local/#1/mksWindow", "77", "consoles"},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(0, Set(c.path, c.value)) << c.path;
      EXPECT_TRUE(Saw(c.call)) << c.path;
   }
   /* Each press is its own call. */
   calls_.seen.clear();
   ASSERT_EQ(0, Set("mks/uiHookedKeys/pressed", "f12"));
   EXPECT_TRUE(Saw("key f12"));

   /* The local console table. */
   ASSERT_EQ(0, Set("mks/consoles/local/#1/uiWindow", "5"));
   ASSERT_EQ(0, Set("mks/consoles/local/#2/uiWindow", "6"));
   ASSERT_EQ(0, Set("mks/consoles/local/#2/mksWindow", "88"));
   EXPECT_EQ(77, MKSInterface_GetLocalConsoleWindow(mks_, 5));
   EXPECT_EQ(88, MKSInterface_GetLocalConsoleWindow(mks_, 6));
   EXPECT_EQ(77, MKSInterface_GetLocalConsoleWindow(mks_, 0));
   EXPECT_EQ(0, MKSInterface_GetLocalConsoleWindow(mks_, 9));
}

TEST_F(MksVmTree, NoResolutionJobForAGuestThatCannotSetIt)
{
   ASSERT_EQ(0, Set("vmx/execState/val", "poweredOn"));
   ASSERT_EQ(0, Set("guest/caps/resolutionSet", "0"));
   EXPECT_EQ(0, MKSInterface_SetResolution(mks_, 1024, 768));
   int32 n = -1;
   Vmdb_GetArrayCount(ctx_, (vmPath_ + "guest/resolutionSetJob/#").c_str(),
                      &n);
   EXPECT_EQ(0, n);
   ASSERT_EQ(0, Set("guest/caps/resolutionSet", "1"));
   EXPECT_LT(0, MKSInterface_SetResolution(mks_, 1024, 768));
}

TEST_F(MksVmTree, ReconnectWritesItsCommandAndCleansItUp)
{
   ASSERT_TRUE(MKSInterface_Reconnect(mks_, TRUE));
   std::string cmd = VmxTestFirstElement(ctx_, vmPath_ + "mks/remote/cmd/##");
   ASSERT_NE("", cmd);
   auto at = [&](const std::string &rel) { return VmxTestGet(ctx_, cmd + rel); };
   EXPECT_EQ("reconnect", at("op"));
   EXPECT_EQ("1", at("op/reconnect/in/sslRequired"));

   /* The helper answers; the command goes here. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, (cmd + "status").c_str(), "done"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return Vmdb_IsUnset(ctx_, (cmd + "op").c_str()) == 1 &&
             Vmdb_IsUnset(ctx_, (cmd + "status").c_str()) == 1;
   }));
}



/* A database of the test's own, whose console schema it chooses. */
class MksLocal : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      VmdbTestDeclare(db_, "/vm/", VMDB_TYPE_NONE, NULL, 7);
      VmdbTestDeclare(db_, "/vm/#/", VMDB_TYPE_NONE, NULL, 7);
      VmdbTestDeclare(db_, "/vm/#/mks/", VMDB_TYPE_NONE, NULL, 7);
      table_ = Calls::Table();
   }
   void TearDown() override {
      MKSInterface_Destroy(mks_);
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
   }
   void Declare(const char *rel, uint32 type = VMDB_TYPE_STR,
                const char *def = NULL) {
      std::string p = std::string("/vm/#/mks/") + rel;
      ASSERT_EQ(0, VmdbTestDeclare(db_, p.c_str(), type, def, 7)) << rel;
   }
   void Open() {
      mks_ = MKSInterface_CreateFromCtx(ctx_, "/vm/#1/", &table_, &calls_);
      ASSERT_NE(nullptr, mks_);
   }

   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   MKSInterfaceCallbacks table_;
   Calls calls_;
   MKSInterface *mks_ = nullptr;
};

TEST_F(MksLocal, UnknownWindowStateIsZeroAndLogged)
{
   Declare("windowState/");
   Declare("windowState/val/");
   Open();
   const struct {
      const char *text;
      int state;
   } cases[] = {
      {"fullScreen", 2}, {"windowed", 1}, {"maximized", 0}, {"", 0},
   };
   for (const auto &c : cases) {
      calls_.seen.clear();
      VmdbLogMark mark;
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/mks/windowState/val", c.text));
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return !calls_.seen.empty(); }))
         << c.text;
      EXPECT_EQ("window " + std::to_string(c.state), calls_.seen[0]);
      EXPECT_EQ(c.state == 0 && *c.text != '\0',
                mark.Has(std::string("Bad value for windowState: ") + c.text +
                         "\n"))
         << c.text;
   }
}

TEST_F(MksLocal, ViewClipIsWrittenWholeOrNotAtAll)
{
   /* No "height": the last write fails, so none of the four stays. */
   Declare("view/");
   Declare("view/clip/");
   for (const char *n : {"x", "y", "width"}) {
      Declare((std::string("view/clip/") + n + "/").c_str(), VMDB_TYPE_INT,
              "0");
   }
   Open();
   EXPECT_FALSE(MKSInterface_SetViewClip(mks_, 1, 2, 3, 4));
   for (const char *n : {"x", "y", "width"}) {
      EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (std::string("/vm/#1/mks/view/clip/") +
                                       n).c_str()))
         << n;
   }
   EXPECT_TRUE(Vmdb_NotInTransaction(ctx_));
}

TEST_F(MksLocal, CreateNeedsThePollObjectOfInit)
{
   VmdbLogMark mark;
   ASSERT_TRUE(MKSInterface_Init(db_, NULL));
   EXPECT_EQ(nullptr, MKSInterface_Create("/vm/#1/", &table_, &calls_));
   EXPECT_TRUE(mark.Has("Vmdb_PollRegister: fail, code -9\n"));
   EXPECT_TRUE(mark.Has("MKSInterface_Create: fail\n"));
   EXPECT_TRUE(MKSInterface_Exit());

   /* With one it works; a bad path or table does not. */
   ASSERT_TRUE(MKSInterface_Init(db_, VmdbPollGtk_Get()));
   mks_ = MKSInterface_Create("/vm/#1/", &table_, &calls_);
   EXPECT_NE(nullptr, mks_);
   VmdbLogMark bad;
   EXPECT_EQ(nullptr, MKSInterface_Create("/nowhere/", &table_, &calls_));
   EXPECT_TRUE(bad.Has("Vmdb_SetCurrentPath: fail, path /nowhere/, code"));
   EXPECT_EQ(nullptr, MKSInterface_Create("/vm/#1/", NULL, &calls_));
   EXPECT_TRUE(bad.Has("MKSInterface_CreateFromCtx: Invalid argument(s).\n"));
   EXPECT_TRUE(MKSInterface_Exit());
}

} // namespace
