/* cuiModelTestUtil.h --
 *    The models' test bed. CuiModelTest runs host services in the test
 *    process, started through the VM client on the test's own database
 *    (VmClientTest: HOME and the system configuration files in temporary
 *    folders, .hvx files written by the test, managed VMs), with the
 *    process-wide objects registered as the application registers them:
 *    the wrapped root context, an rpc manager, a cui::LocalHost on the
 *    host services' path and the recording dialog manager of msgFixture.h.
 *    CuiCannedTest puts the same objects on a database with the host
 *    schema and no host services, where a CannedCmdServer answers one
 *    utility operation as the test chooses.
 *
 *    Every test gets TZ=UTC, USER, the XDG folders inside its HOME and
 *    one TMPDIR for the whole program (host services keep their private
 *    temporary folder for the process). Nothing waits a fixed time:
 *    LoopUntil turns the default GLib context until a condition holds.
 *
 *    Use:
 *       class MyModelTest : public CuiModelTest {};
 *       TEST_F(MyModelTest, X) {
 *          Write("info/os/type", "win32");   // relative: below the host
 *          EXPECT_EQ(cui::Host::OS_WINDOWS, host_->GetOSType());
 *       }
 */
#ifndef CUI_MODEL_TEST_UTIL_H
#define CUI_MODEL_TEST_UTIL_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "cui/cui.h"
#include "cui/host.h"
#include "msgFixture.h"
#include "vmclientTestUtil.h"
#include "vmdbLayout/rpc.h"

typedef std::vector<std::pair<std::string, std::string>> CuiValues;

/* A machine without disks, so that its snapshot configuration loads. */
static const char kCuiTestVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n";

/* TZ, USER, the XDG folders below home and the program's one TMPDIR. */
void CuiTestSetEnvironment(const std::string &home);

/*
 * The process-wide objects of the models on one database, registered
 * while this object lives: root (cui::SetDefaultContext), rpc
 * (cui::SetRpcMgr), host (cui::SetHost), the dialog manager dlgs for the
 * models that take one, and a loop tick (what another context commits
 * is delivered only when the loop looks).
 */
class CuiModels {
public:
   CuiModels(VmdbDb *db, const std::string &hostPath);
   /* The host goes first (its destroyed signal fires), then the rest;
    * the loop is drained. */
   ~CuiModels();

   /* A new cui::LocalHost on hostPath in place of the old one, which is
    * destroyed first; none for the empty path. */
   void ResetHost(const std::string &hostPath);

   vmdb::RefPtr<vmdb::Context> root;
   std::unique_ptr<vmdbLayout::rpc::Mgr> rpc;
   std::unique_ptr<TDlgMgr> dlgs;
   std::unique_ptr<cui::Host> host;

private:
   guint tick_ = 0;
};

/*
 * What the tests of both beds share: the models, and nodes written and
 * read through the test's own context (so the models see changes) by
 * absolute path or relative to the host's root.
 */
class CuiBed {
protected:
   /* Builds the models on db and the host at hostPath_. */
   void StartModels(VmdbDb *db, VmdbCtx *ctx);
   void StopModels();
   /* models_->ResetHost, keeping host_ current. */
   void ResetHost(const std::string &hostPath);

   std::string Abs(const std::string &path) const;
   /* One commit for all values; a refused write fails the test. */
   void Write(const CuiValues &values);
   void Write(const std::string &path, const std::string &value) { Write({{path, value}}); }
   void Erase(const std::string &path);
   /* The node's text; "" when unset or unreadable. */
   std::string Read(const std::string &path);
   /* Turns the default main context until done() holds; false after the
    * guard (a hang). */
   template <class F>
   bool LoopUntil(F done) { return VmdbTestLoopUntil(done); }

   std::string hostPath_;
   std::unique_ptr<CuiModels> models_;
   cui::Host *host_ = NULL;   /* models_->host */
   TDlgMgr *dlgs_ = NULL;     /* models_->dlgs */

private:
   VmdbCtx *nodeCtx_ = NULL;
};

/*
 * Host services on the test's database and the models on their host.
 * The VM client and host services start in SetUp; vm_ is empty until
 * ManageVm.
 */
class CuiModelTest : public VmClientTest, public CuiBed {
protected:
   void SetUp() override;
   void TearDown() override;

   /* Stops host services and starts them again on the same home and
    * database; the host model is rebuilt (the old one destroyed first). */
   void RestartHostServices();
   /* Writes text (unless NULL) to cfg and manages it through the VM
    * client; the VM's database path, "" on failure. */
   std::string ManageVm(const std::string &cfg, const char *text = kVmhsTestVm);

private:
   void StartHostServices();
};


/*
 * A stand-in for host services on a database of its own: it serves one
 * utility operation, op on the host's "util/<group>/cmd/##/", records
 * each command's inputs and answers as told (until told otherwise):
 * done with chosen outputs, an error with code and text, cancelled
 * (-48), or not at all. For answers that need host drives, a chosen
 * listing order or exact numbers.
 */
class CannedCmdServer {
public:
   enum Kind { DONE, ERROR, CANCEL, SILENT };

   /* db: declared with the host schema; hostPath below /host2/. */
   CannedCmdServer(VmdbDb *db, const std::string &hostPath, const std::string &group,
                   const std::string &op);
   ~CannedCmdServer();

   /* outputs: paths below the operation's out/, written with "done". */
   void AnswerDone(const CuiValues &outputs = CuiValues()) { Answer(DONE, outputs, 0, ""); }
   void AnswerError(int code, const std::string &text) { Answer(ERROR, CuiValues(), code, text); }
   void AnswerCancel() { Answer(CANCEL, CuiValues(), 0, ""); }
   void AnswerNothing() { Answer(SILENT, CuiValues(), 0, ""); }

   /* Every command seen, in order: its inputs (paths below in/, set
    * values only). */
   std::vector<std::map<std::string, std::string>> served;

private:
   void Answer(Kind kind, const CuiValues &outputs, int code, const std::string &text);
   void OnOp(VmdbChange *changes);
   void Serve(const std::string &element);
   void Reply(const std::string &element, const std::string &opPath);

   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string op_;
   Kind kind_ = SILENT;
   CuiValues outputs_;
   int code_ = 0;
   std::string text_;
};

/* The canned bed: a temporary HOME, a database with the host schema, a
 * host at hostPath_ whose OS reads "linux", the models on it, and no
 * server until Serve makes one. */
class CuiCannedTest : public ::testing::Test, public CuiBed {
protected:
   void SetUp() override;
   void TearDown() override;

   CannedCmdServer &Serve(const std::string &group, const std::string &op);

   VmdbTempDir home_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   std::unique_ptr<CannedCmdServer> server_;
};

#endif
