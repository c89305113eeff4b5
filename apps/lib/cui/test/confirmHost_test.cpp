/* confirmHost_test.cpp --
 *    A hint turned off through a confirmation, with host services running
 *    in this process on a temporary home: it reaches the user's
 *    preference file and still holds once host services start again.
 */
#include <gtest/gtest.h>

#include "cui/Confirm.h"
#include "cui/cui.h"
#include "msgFixture.h"
#include "vmdbLayout/rpc.h"
#include "vmhsTestUtil.h"

namespace {

typedef std::vector<std::string> Seq;

class ConfirmHostTest : public VmhsTest {
protected:
   void SetUp() override {
      VmhsTest::SetUp();
      ASSERT_EQ(0, Start());
      root = new vmdb::Context(db_, VmdbPollGtk_Get());
      cui::SetDefaultContext(&root);
      rpc.reset(new vmdbLayout::rpc::Mgr(root));
      cui::SetRpcMgr(rpc.get());
      /* What another context writes is seen only when the loop looks. */
      tick = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; }, NULL);
   }
   void TearDown() override {
      g_source_remove(tick);
      dlgs.reset();
      VmhsTestDrainLoop();
      cui::SetRpcMgr(NULL);
      rpc.reset();
      cui::SetDefaultContext(NULL);
      root = vmdb::RefPtr<vmdb::Context>();
      VmhsTestDrainLoop();
      VmhsTest::TearDown();
   }
   cui::Confirm *Make(const std::string &hint, Seq &seq) {
      cui::Confirm *c = new cui::Confirm(hint, dlgs.get(), "Go?", cui::YesNoChoices, 0);
      c->yes.connect([&seq] { seq.push_back("yes"); });
      c->no.connect([&seq] { seq.push_back("no"); });
      c->destroyed.connect([&seq] { seq.push_back("destroyed"); });
      return c;
   }

   vmdb::RefPtr<vmdb::Context> root;
   std::unique_ptr<vmdbLayout::rpc::Mgr> rpc;
   std::unique_ptr<TDlgMgr> dlgs{new TDlgMgr};
   guint tick = 0;
};

TEST_F(ConfirmHostTest, ASuppressedHintOutlivesARestart)
{
   Seq seq;
   Make("powerOffNow", seq)->Ask();
   ASSERT_EQ(1u, dlgs->made.size());
   TDlg *d = dlgs->Last();
   d->suppressed = true;
   EXPECT_EQ(2, dlgs->Answer(d));
   /* The confirmation goes only once host services finished the
    * request. */
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() == 2; }));
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
   std::string prefs = VmdbReadFile(HomePath(".halvex/preferences"));
   EXPECT_NE(std::string::npos, prefs.find("hint.powerOffNow = \"FALSE\"")) << prefs;

   Stop();
   ASSERT_EQ(0, Start());
   VmhsTestDrainLoop();
   Seq again;
   Make("powerOffNow", again)->Ask();
   EXPECT_EQ((Seq{"yes", "destroyed"}), again);
   EXPECT_EQ(1u, dlgs->made.size()) << "no dialog the second time";

   /* Another hint still asks. */
   Seq other;
   Make("suspendNow", other)->Ask();
   EXPECT_EQ(2u, dlgs->made.size());
   EXPECT_TRUE(other.empty());
   delete dlgs->Last();
   EXPECT_EQ((Seq{"no", "destroyed"}), other);
}

} // namespace
