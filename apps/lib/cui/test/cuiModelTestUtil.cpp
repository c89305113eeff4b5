/* cuiModelTestUtil.cpp --
 *    The models' test bed: the environment, the registered process-wide
 *    objects, host services through the VM client, and the canned
 *    command server.
 */
#include "cuiModelTestUtil.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cui/localHost.h"
#include "vmdbVmCfg.h"

// Builds the test beds on which the cui models run. CuiModels registers the process-wide context,
// rpc manager and host, and takes them back in its destructor; CuiBed wraps it and adds node
// access through the test's own context. CuiModelTest sets this on running host services, while
// CuiCannedTest uses a bare schema and a CannedCmdServer that reacts to op nodes and writes the
// reply. In both, the environment is set before anything starts, and the models go before the
// database they use.
void
CuiTestSetEnvironment(const std::string &home)
{
   /* Host services keep their private temporary folder for the process,
    * so one folder serves every test and every repeat. */
   static VmdbTempDir tmp;
   setenv("TMPDIR", tmp.path().c_str(), 1);
   setenv("TZ", "UTC", 1);
   // The C library takes up the new TZ for local times through this call.
   tzset();
   // A user id without a passwd entry yields NULL, hence the fixed fallback name.
   struct passwd *pw = getpwuid(getuid());
   setenv("USER", pw != NULL ? pw->pw_name : "tarnwick", 1);
   const char *const xdg[][2] = {
      {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local"},
      {"XDG_CACHE_HOME", ".cache"},   {"XDG_STATE_HOME", ".state"},
      {"XDG_RUNTIME_DIR", ".run"},
   };
   for (const auto &x : xdg) {
      std::string dir = home + "/" + x[1];
      // Creates a single level, so home itself must already exist.
      mkdir(dir.c_str(), 0700);
      setenv(x[0], dir.c_str(), 1);
   }
}


CuiModels::CuiModels(VmdbDb *db, const std::string &hostPath)
   : root(new vmdb::Context(db, VmdbPollGtk_Get())), dlgs(new TDlgMgr)
{
   // Registered by address: the member root has to stay in place until the destructor registers
   // NULL.
   cui::SetDefaultContext(&root);
   rpc.reset(new vmdbLayout::rpc::Mgr(root));
   cui::SetRpcMgr(rpc.get());
   // Returning TRUE keeps the timer alive, so the loop wakes every 5 ms even when nothing else is
   // pending.
   tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; }, NULL);
   ResetHost(hostPath);
}


CuiModels::~CuiModels()
{
   // The host was built on root and goes while the context and rpc manager are still registered.
   // The first drain also runs before they are withdrawn, the second after root is released.
   ResetHost("");
   g_source_remove(tick_);
   dlgs.reset();
   VmhsTestDrainLoop();
   cui::SetRpcMgr(NULL);
   rpc.reset();
   cui::SetDefaultContext(NULL);
   root = vmdb::RefPtr<vmdb::Context>();
   VmhsTestDrainLoop();
}


void
CuiModels::ResetHost(const std::string &hostPath)
{
   // Unregistered before it is destroyed, so that nobody can fetch a host that is being torn down.
   cui::SetHost(NULL);
   host.reset();
   if (!hostPath.empty()) {
      host.reset(new cui::LocalHost(root, hostPath));
      cui::SetHost(host.get());
   }
}


void
CuiBed::StartModels(VmdbDb *db, VmdbCtx *ctx)
{
   // Borrowed from the fixture, which also frees it; host_ and dlgs_ likewise only point into
   // models_.
   nodeCtx_ = ctx;
   models_.reset(new CuiModels(db, hostPath_));
   host_ = models_->host.get();
   dlgs_ = models_->dlgs.get();
}


void
CuiBed::StopModels()
{
   host_ = NULL;
   dlgs_ = NULL;
   models_.reset();
}


void
CuiBed::ResetHost(const std::string &hostPath)
{
   // Cleared first so that it does not dangle while the old host is destroyed. The models must
   // have been started.
   host_ = NULL;
   models_->ResetHost(hostPath);
   host_ = models_->host.get();
}


std::string
CuiBed::Abs(const std::string &path) const
{
   // With hostPath_ "/host2/x/", "info/os/type" becomes "/host2/x/info/os/type", while "/user/a"
   // stays as it is. An empty path names the host's root.
   return !path.empty() && path[0] == '/' ? path : hostPath_ + path;
}


void
CuiBed::Write(const CuiValues &values)
{
   ASSERT_EQ(0, Vmdb_BeginTransaction(nodeCtx_));
   for (const auto &v : values) {
      // EXPECT rather than ASSERT, because an early return here would leave the transaction open.
      EXPECT_EQ(0, Vmdb_Set(nodeCtx_, Abs(v.first).c_str(), v.second.c_str()))
         << v.first << " = " << v.second;
   }
   EXPECT_EQ(0, Vmdb_EndTransaction(nodeCtx_, TRUE));
}


void
CuiBed::Erase(const std::string &path)
{
   EXPECT_LE(0, Vmdb_Unset(nodeCtx_, Abs(path).c_str())) << path;
}


std::string
CuiBed::Read(const std::string &path)
{
   char *value = NULL;
   if (Vmdb_AllocGet(nodeCtx_, NULL, Abs(path).c_str(), &value) < 0 || value == NULL) {
      return "";
   }
   // The text is copied because the allocated buffer belongs to the caller and is freed next.
   std::string text = value;
   free(value);
   return text;
}


void
CuiModelTest::SetUp()
{
   VmClientTest::SetUp();
   CuiTestSetEnvironment(home_.path());
   StartHostServices();
}


void
CuiModelTest::TearDown()
{
   StopModels();
   VmClientTest::TearDown();
}


void
CuiModelTest::StartHostServices()
{
   ASSERT_EQ(0, Create());
   char path[VMDB_PATH_BUF_SIZE] = "";
   ASSERT_EQ(0, VMClient_GetHostPath(client_, path));
   hostPath_ = path;
   // The first start builds the models; a restart keeps the context, rpc manager and dialogs and
   // replaces just the host.
   if (models_ == NULL) {
      StartModels(db_, ctx_);
   } else {
      ResetHost(hostPath_);
   }
}


void
CuiModelTest::RestartHostServices()
{
   // The host model has to go before the services behind it are stopped.
   ResetHost("");
   Free();
   StartHostServices();
}


std::string
CuiModelTest::ManageVm(const std::string &cfg, const char *text)
{
   // NULL manages a file that is already there, leaving its content alone.
   if (text != NULL) {
      WriteFile(cfg, text);
   }
   char buf[VMDB_PATH_BUF_SIZE] = "";
   int ret = VMClient_ManageVM(client_, cfg.c_str(), 0, 0, buf);
   EXPECT_LE(0, ret) << LastError();
   return ret >= 0 ? buf : "";
}


CannedCmdServer::CannedCmdServer(VmdbDb *db, const std::string &hostPath,
                                 const std::string &group, const std::string &op)
   : ctx_(new vmdb::Context(db, VmdbPollGtk_Get())), op_(op)
{
   ctx_->RegisterCallback(hostPath + "util/" + group + "/cmd/##/op/",
                          vmdb::Context::ChangeSlot(sigc::mem_fun(*this, &CannedCmdServer::OnOp)),
                          false);
}


CannedCmdServer::~CannedCmdServer()
{
   // Members are destroyed in reverse order, which would take op_ and outputs_ before ctx_.
   // Releasing the context here lets it go while everything OnOp reads still exists.
   ctx_ = vmdb::RefPtr<vmdb::Context>();
}


void
CannedCmdServer::Answer(Kind kind, const CuiValues &outputs, int code, const std::string &text)
{
   kind_ = kind;
   outputs_ = outputs;
   code_ = code;
   text_ = text;
}


void
CannedCmdServer::OnOp(VmdbChange *changes)
{
   for (VmdbChange *c = changes; c != NULL; c = c->next) {
      std::string path = c->path;
      const std::string tail = "op/";
      // Passes only a node ending in "op/" whose new value is the served operation; inputs below
      // it and changes without a value are skipped. "cmd/#3/op/" leads to the element "cmd/#3/".
      // The length test keeps the subtraction from wrapping on short paths.
      if (c->value == NULL || op_ != c->value || path.size() < tail.size() ||
          path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
         continue;
      }
      Serve(path.substr(0, path.size() - tail.size()));
   }
}


namespace {

// State handed through the walk's untyped pointer. The values map lies inside served, so served
// must not grow during the walk.
struct InputWalk {
   VmdbCtx *ctx;
   std::string in;
   std::map<std::string, std::string> *values;
};

int
RecordInput(VmdbCtx *ctx, const char *path, void *data)
{
   InputWalk *walk = static_cast<InputWalk *>(data);
   char *value = NULL;
   if (Vmdb_IsUnset(ctx, path) == 0 && Vmdb_AllocGet(ctx, NULL, path, &value) >= 0 &&
       value != NULL) {
      (*walk->values)[std::string(path).substr(walk->in.size())] = value;
   }
   // Also reached when nothing was read, as freeing NULL does nothing.
   free(value);
   return 0;
}

} // namespace


void
CannedCmdServer::Serve(const std::string &element)
{
   std::string opPath = element + "op/" + op_ + "/";
   // Recorded before the kind is looked at, so a command left unanswered is counted too.
   served.emplace_back();
   InputWalk walk = {ctx_->GetCtx(), opPath + "in/", &served.back()};
   Vmdb_WalkTree(walk.ctx, walk.in.c_str(), RecordInput, &walk, VMDB_WALK_PREORDER);

   if (kind_ == SILENT) {
      return;
   }
   /* Nothing may leave a database callback. */
   try {
      Reply(element, opPath);
   } catch (const vmdb::Error &e) {
      ADD_FAILURE() << "canned answer to " << element << ": " << e.what();
   }
}


void
CannedCmdServer::Reply(const std::string &element, const std::string &opPath)
{
   // Outputs and status are committed together, so the client cannot see "done" without its
   // outputs.
   ctx_->BeginTransaction();
   if (kind_ == DONE) {
      for (const auto &o : outputs_) {
         ctx_->Set(opPath + "out/" + o.first, o.second);
      }
      ctx_->Set(element + "status/", "done");
   } else {
      /* The one-of first, then its branch. */
      ctx_->Set(element + "status/", "error");
      ctx_->Set(element + "status/error/errCode/", kind_ == CANCEL ? VMDB_E_CANCELLED : code_);
      ctx_->Set(element + "status/error/errMsg/", kind_ == CANCEL ? "" : text_);
   }
   ctx_->EndTransaction(true);
}


void
CuiCannedTest::SetUp()
{
   // This bed has no VmClientTest beneath it to set HOME.
   setenv("HOME", home_.path().c_str(), 1);
   CuiTestSetEnvironment(home_.path());
   ASSERT_EQ(0, Vmdb_AllocDb(&db_));
   ASSERT_EQ(0, VMHSDeclareSchema(db_, NULL, VMHS_OPTION_NO_PROJ));
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
   char path[VMDB_PATH_BUF_SIZE] = "";
   VmdbVmCfg_GetHostPath("canned", path);
   hostPath_ = path;
   // Written before the models start, so the host model finds an OS type from the beginning.
   ASSERT_EQ(0, Vmdb_Set(ctx_, (hostPath_ + "info/os/type").c_str(), "linux"));
   StartModels(db_, ctx_);
}


void
CuiCannedTest::TearDown()
{
   StopModels();
   // The server holds its own context on the database, so it goes before the release that is
   // expected to return 0.
   server_.reset();
   VmhsTestDrainLoop();
   Vmdb_FreeCtx(ctx_);
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
}


CannedCmdServer &
CuiCannedTest::Serve(const std::string &group, const std::string &op)
{
   // Replaces any earlier server; the returned reference is good until the next call or TearDown.
   server_.reset(new CannedCmdServer(db_, hostPath_, group, op));
   return *server_;
}
