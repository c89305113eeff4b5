/* localHost_test.cpp --
 *    The local host over host services in the test process: the mode
 *    name of each product, and the opened-objects list through preference
 *    requests, the preference file and a restart.
 */
#include <memory>

#include "cui/localHost.h"
#include "cui/prefs.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "cuiModelTestUtil.h"

namespace {

const char kList[] = "/user/prefState/val/diri/bv/openedObj/#/";

class LocalHostTest : public CuiModelTest {
protected:
   void SetUp() override {
      CuiModelTest::SetUp();
      mgr_.reset(new cui::VMMgr(client_, dlgs_));
   }
   void TearDown() override {
      mgr_.reset();
      CuiModelTest::TearDown();
   }
   cui::LocalHost *Local() { return static_cast<cui::LocalHost *>(host_); }
   cui::VM *Open(const std::string &name) {
      std::string cfg = vmDir_ + "/" + name + ".hvx";
      WriteFile(cfg, kCuiTestVm);
      return mgr_->OpenVM(cfg, 0, NULL);
   }
   std::vector<std::string> Elements() {
      std::vector<std::string> found;
      for (vmdb::ChildIterator it(models_->root, kList); it.IsValid(); it.Next()) {
         found.push_back(models_->root->GetAbsPath(it.GetPath()));
      }
      return found;
   }
   /* No preference request is pending. */
   bool Idle() {
      return Read("/user/prefState/new/").empty() &&
             !vmdb::ChildIterator(models_->root, "/user/prefState/req/#/").IsValid();
   }
   /* An error slot that must stay silent. */
   cui::AbortSlot Silent() {
      return [this](bool, const cui::Error &) { errors_++; };
   }

   std::unique_ptr<cui::VMMgr> mgr_;
   int errors_ = 0;
};


TEST_F(LocalHostTest, TheModeFollowsTheProduct)
{
   const std::pair<const char *, const char *> cases[] = {
      {"brovane", "bv"},      {"qelt", "client"}, {"qadmi-server", "console"},
      {"ulvest-server", "console"}, {"something else", "bv"},
   };
   for (const auto &c : cases) {
      Write("setup/product/type", c.first);
      EXPECT_EQ(c.second, Local()->GetUIMode()) << c.first;
   }
}


TEST_F(LocalHostTest, TheOpenedObjectsListOverAFileAndARestart)
{
   cui::VM *a = Open("a");
   cui::VM *b = Open("b");
   EXPECT_EQ("", Local()->FindOpenedVM(a->GetPath()));
   Local()->RemoveOpenedVM(a, Silent());
   EXPECT_TRUE(Idle()) << "nothing to remove";

   Local()->AddOpenedVM(a, Silent());
   ASSERT_TRUE(LoopUntil([&] { return Idle() && Elements().size() == 1; }));
   const std::string ea = Local()->FindOpenedVM(a->GetPath());
   ASSERT_EQ(Elements()[0], ea);
   const CuiValues fields = {{"present", "1"},
                             {"type", "vm"},
                             {"dest", hostPath_},
                             {"file", a->GetCfgPath()},
                             {"path", a->GetPath()}};
   for (const auto &f : fields) {
      EXPECT_EQ(f.second, Read(ea + f.first)) << f.first;
   }
   Local()->AddOpenedVM(a, Silent());
   EXPECT_TRUE(Idle()) << "held already";

   Local()->AddOpenedVM(b, Silent());
   ASSERT_TRUE(LoopUntil([&] { return Idle() && Elements().size() == 2; }));
   const std::string eb = Local()->FindOpenedVM(b->GetPath());
   ASSERT_NE("", eb);
   EXPECT_NE(ea, eb);

   /* Host services reload the tree from the file, which keeps the
    * removed element with its fields and loads only the present ones. */
   Local()->RemoveOpenedVM(a, Silent());
   ASSERT_TRUE(LoopUntil([&] { return Idle() && Elements().size() == 1; }));
   EXPECT_EQ(std::vector<std::string>{eb}, Elements());
   const std::string file = VmdbReadFile(HomePath(".halvex/preferences"));
   for (const auto &f : CuiValues{{"present", "FALSE"},
                                  {"type", "vm"},
                                  {"file", a->GetCfgPath()}}) {
      std::string line = "pref.bv.openedObj0." + f.first + " = \"" + f.second + "\"\n";
      EXPECT_NE(std::string::npos, file.find(line)) << line << file;
   }
   EXPECT_NE(std::string::npos, file.find("pref.bv.openedObj1.present = \"TRUE\"\n")) << file;

   /* An element marked removed is still found: no second one. */
   const std::string marked = "/user/prefState/val/diri/bv/openedObj/#ff/";
   Write({{marked + "present", "0"}, {marked + "type", "vm"}, {marked + "path", a->GetPath()}});
   EXPECT_EQ(marked, Local()->FindOpenedVM(a->GetPath()));
   Local()->AddOpenedVM(a, Silent());
   EXPECT_TRUE(Idle());

   /* The next start loads what the file holds. */
   const std::string bPath = b->GetPath();
   mgr_.reset();
   RestartHostServices();
   std::vector<std::string> listed = Elements();
   ASSERT_EQ(1u, listed.size());
   EXPECT_EQ(bPath, Read(listed[0] + "path"));
   EXPECT_EQ(0, errors_);
}


TEST_F(LocalHostTest, AnAddWhileAnotherRequestWaitsIsRefused)
{
   cui::VM *a = Open("a");
   cui::Prefs prefs;
   prefs.SetAutoFitWindowToGuest(false);
   ASSERT_NE("", Read("/user/prefState/new/"));
   try {
      Local()->AddOpenedVM(a, Silent());
      ADD_FAILURE() << "added";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ(VMDB_E_STALE, e.GetCode());
   }
   ASSERT_TRUE(LoopUntil([&] { return Idle(); }));
   EXPECT_TRUE(Elements().empty());
   EXPECT_EQ(0, errors_);
}

} // namespace
