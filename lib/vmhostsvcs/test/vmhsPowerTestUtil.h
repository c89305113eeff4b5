/* vmhsPowerTestUtil.h --
 *    Managed VMs whose VM process is the real stand-in, started by the
 *    host services as a child and linked over its UNIX socket in a
 *    temporary directory; commands waited for on the GLib loop.
 */
#ifndef VMHS_POWER_TEST_UTIL_H
#define VMHS_POWER_TEST_UTIL_H

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vmhsVmTestUtil.h"

/* Every change below a path, as "path=value" ("path" alone for an
 * unset), seen by a context of its own on the loop. */
class Recorder {
public:
   Recorder(VmdbDb *db, const std::string &path) {
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &ctx_));
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Deliver);
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)this);
      EXPECT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      EXPECT_EQ(0, Vmdb_RegisterCallback(ctx_, path.c_str(),
                                         VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                         (VmdbCbFunction)Deliver));
   }
   ~Recorder() { Vmdb_FreeCtx(ctx_); }
   bool Saw(const std::string &entry) const {
      return std::find(seen_.begin(), seen_.end(), entry) != seen_.end();
   }
   std::string All() const {
      std::string all;
      for (const std::string &s : seen_) {
         all += s + "\n";
      }
      return all;
   }
private:
   static void Deliver(void *data, VmdbCbFunction, VmdbUpdate *changes) {
      Recorder *r = static_cast<Recorder *>(data);
      for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
         std::string p = u->path;
         if (!p.empty() && p.back() == '/') {
            p.pop_back();
         }
         r->seen_.push_back(u->action == VMDB_ACTION_SET && u->value != NULL
                               ? p + "=" + u->value : p);
      }
   }
   VmdbCtx *ctx_ = NULL;
   std::vector<std::string> seen_;
};


/* The idle callback of a launch: one turn of the loop. */
static inline void
TurnLoop()
{
   g_main_context_iteration(NULL, FALSE);
}


class VmhsPowerTest : public VmhsVmTest {
protected:
   /* The private temporary directory is made once per process, so one
    * directory serves every test. */
   static void SetUpTestSuite() {
      tmp_ = new VmdbTempDir();
      setenv("TMPDIR", tmp_->path().c_str(), 1);
   }
   static void TearDownTestSuite() {
      delete tmp_;
      tmp_ = NULL;
   }
   void SetUp() override {
      VmhsVmTest::SetUp();
      setenv("HALVEX_VMX_FULLPATH", HALVEX_VMX_PROGRAM, 1);
      unsetenv("HALVEX_STANDIN_MODE");
   }
   void TearDown() override {
      VmhsVmTest::TearDown();
      unsetenv("HALVEX_STANDIN_MODE");
      unsetenv("HALVEX_STANDIN_ERROR");
   }
   /* Host services with the VM (mount options given) and the idle
    * callback that keeps the loop running through a launch. */
   void StartVm(int32 mountOptions = 0, uint32 flags = VMHS_FLAG_SINGLE_USER,
                const std::string &text = kVmhsTestVm, int32 vmFlags = 0) {
      ASSERT_EQ(0, Start(flags));
      VMHS_SetIdleCallback(hs_, TurnLoop);
      WriteFile(cfg_, text);
      char buf[VMDB_PATH_BUF_SIZE] = "";
      ASSERT_EQ(0, VMHS_ManageVM(hs_, cfg_.c_str(), vmFlags, mountOptions, buf));
      vm_ = buf;
   }
   VMHSVM *Record() { return VMHSFindVM(hs_, vm_.c_str()); }
   bool UntilUnmounted() {
      return VmdbTestLoopUntil([&] { return Record()->mountState == VMHSVM_UNMOUNTED; });
   }
   /* "done" or "error <code> <text>" once the command has ended. */
   std::string Final(const std::string &elem) {
      VmdbTestLoopUntil([&] {
         std::string s = Peek(elem + "status");
         return !s.empty() && s != "inProgress";
      });
      return Outcome(elem);
   }
   std::string Power(const std::string &op, const std::string &option = "") {
      Values in;
      if (!option.empty()) {
         in.push_back({"softOption", option});
      }
      return Final(Cmd(op, in));
   }
   std::string Exec() { return Peek(vm_ + "vmx/execState/val"); }
   std::string StandinLog() { return ReadFile(vmDir_ + "/halvex.log"); }
   /* Powers on and checks what every power-on leaves. */
   void PowerOn() {
      ASSERT_EQ("done", Power("powerOn"));
      EXPECT_EQ("poweredOn", Exec());
      EXPECT_EQ("1", Peek(vm_ + "vmxMounted"));
      EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   }

   static VmdbTempDir *tmp_;
};

inline VmdbTempDir *VmhsPowerTest::tmp_ = NULL;


#endif
