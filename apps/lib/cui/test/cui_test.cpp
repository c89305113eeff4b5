/* cui_test.cpp --
 *    The core UI's registry and small services, the file-filter presets
 *    and the dialog base.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "cui/Dlg.h"
#include "cui/FileFilter.h"
#include "cui/cui.h"
#include "vmdbLayout/rpc.h"
#include "vmdbTestUtil.h"

namespace {

TEST(Cui, RegistryAndNewContext)
{
   EXPECT_EQ(nullptr, cui::GetTeamMgr());
   EXPECT_EQ(nullptr, cui::GetRpcMgr());
   VmdbDb *db;
   ASSERT_EQ(0, Vmdb_AllocDb(&db));
   VmdbSchemaInfo info = {};
   info.flags = 1;
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/a/", &info));
   info.type = VMDB_TYPE_STR;
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/a/b/", &info));
   {
      vmdb::RefPtr<vmdb::Context> root(new vmdb::Context(db));
      /* The application's context has a wait function; a model's must not. */
      Vmdb_SetCtxParam(root->GetCtx(), VMDB_CTXPARAM_WAIT_FN,
                       (uintptr_t)(VmdbWaitFn)[](int32 *) {});
      cui::SetDefaultContext(&root);
      vmdbLayout::rpc::Mgr mgr(root);
      cui::SetRpcMgr(&mgr);
      EXPECT_EQ(&mgr, cui::GetRpcMgr());
      cui::SetTeamMgr(reinterpret_cast<cui::TeamMgr *>(&mgr));
      EXPECT_EQ(reinterpret_cast<cui::TeamMgr *>(&mgr), cui::GetTeamMgr());
      cui::SetTeamMgr(NULL);

      vmdb::RefPtr<vmdb::Context> ctx = cui::NewContext();
      EXPECT_NE(root->GetCtx(), ctx->GetCtx());
      EXPECT_EQ(VMDB_E_NOCALLBACK,
                Vmdb_WaitForValue(ctx->GetCtx(), "/a/b/", "x", TRUE, TRUE));
      cui::SetRpcMgr(NULL);
      cui::SetDefaultContext(NULL);
   }
   EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
}

TEST(Cui, PathsAndTexts)
{
   struct Case {
      const char *path;
      const char *dir, *base, *stripped;
   } cases[] = {
      {"/vm/a/x.hvx", "/vm/a", "x.hvx", "x"},
      {"x.hvx", "", "x.hvx", "x"},
      {"/x.hvx", "", "x.hvx", "x"},
      {"/vm/a/", "/vm/a", "", ""},
      {"a//b", "a/", "b", "b"},
      {"d/disk.tar.gz", "d", "disk.tar.gz", "disk.tar"},
      {"d/.hvx", "d", ".hvx", ""},
      {"noext", "", "noext", "noext"},
   };
   for (const Case &c : cases) {
      std::string dir = "?", base = "?";
      cui::SplitPath(c.path, &dir, &base);
      EXPECT_EQ(c.dir, dir) << c.path;
      EXPECT_EQ(c.base, base) << c.path;
      EXPECT_EQ(c.dir, cui::GetDirName(c.path)) << c.path;
      EXPECT_EQ(c.base, cui::GetBaseName(c.path, false)) << c.path;
      EXPECT_EQ(c.stripped, cui::GetBaseName(c.path, true)) << c.path;
   }
   cui::SplitPath("a/b", NULL, NULL);

   EXPECT_EQ("a b", cui::Trim("  a b \n"));
   EXPECT_EQ("", cui::Trim("   "));
   EXPECT_EQ("", cui::Format("%s", ""));
   EXPECT_EQ(std::string("a\0b", 3), cui::Format("a%cb", 0));
   EXPECT_EQ("7 x", cui::Format("%d %s", 7, "x"));
   EXPECT_EQ("Suspend this virtual machine", cui::GetSuspendTooltip());
   EXPECT_EQ("Reset this team", cui::GetTeamResetTooltip());
   EXPECT_EQ("Power off this team", cui::GetTeamPowerOffTooltip());
   EXPECT_EQ("Suspend this team", cui::GetTeamSuspendTooltip());
}

TEST(Cui, ErrorAdaptorsAndGuard)
{
   std::vector<std::string> seen;
   cui::AbortSlot onAbort = [&](bool cancelled, const cui::Error &e) {
      seen.push_back(std::string(cancelled ? "cancelled " : "error ") + e.what());
   };
   auto adapted = cui::AdaptVmdbError(onAbort);
   adapted(vmdb::Error(-48));
   adapted(vmdb::Error(-57));
   adapted(vmdb::Error(-20));
   cui::AdaptCancel(onAbort)();
   cui::OnCancelled(onAbort);
   EXPECT_EQ((std::vector<std::string>{
                "cancelled Operation cancelled",
                "cancelled Message has already been displayed",
                "error Stale data", "cancelled Operation cancelled.",
                "cancelled Operation cancelled."}),
             seen);
   cui::OnCancelled(cui::AbortSlot());
   /* An empty handler is never called. */
   cui::AdaptVmdbError(cui::AbortSlot())(vmdb::Error(-1));

   VmdbLogMark mark;
   int ran = 0;
   { Guard g{sigc::slot<void>()}; }
   { Guard g([&] { ran++; }); }
   { Guard g([] { throw 5; }); }
   { Guard g([] { throw std::runtime_error("went wrong"); }); }
   EXPECT_EQ(1, ran);
   EXPECT_TRUE(mark.Has("Guard: Uncaught exception.\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("Guard: Uncaught exception: went wrong\n")) << mark.Text();
}

TEST(Cui, FilterPresets)
{
   for (const cui::FileFilter *f :
        {&cui::filter::VMs, &cui::filter::LegacyVMs, &cui::filter::XmlVMs,
         &cui::filter::Teams, &cui::filter::Snapshots, &cui::filter::Disks,
         &cui::filter::LegacyDisks}) {
      ASSERT_EQ(1u, f->patterns.size()) << f->name;
      std::string tail = "(" + f->patterns[0] + ")";
      ASSERT_GT(f->name.size(), tail.size());
      EXPECT_EQ(tail, f->name.substr(f->name.size() - tail.size())) << f->name;
      EXPECT_EQ(0u, f->name.rfind("@&!*@*@(msg.cui.filter.", 0)) << f->name;
   }
   EXPECT_EQ("Virtual Disks (*.hvdk)", cui::Localize(cui::filter::Disks.name.c_str()));
}

/* A view dialog whose own destructor tells its listeners early, as a
 * view class further up the chain may. */
struct EarlyDlg : public cui::DlgInfo {
   ~EarlyDlg() override { EmitDestroyed(); }
};

TEST(Cui, DialogResponseAndDestroyed)
{
   EarlyDlg *d = new EarlyDlg;
   EXPECT_EQ(2, d->Respond());
   d->response.connect([] { return 0; });
   d->response.connect([] { return 1; });
   EXPECT_EQ(1, d->Respond());
   int a = 0, b = 0;
   d->destroyed.connect([&] { a++; });
   d->destroyed.connect([&] { b++; });
   cui::Dlg *base = d;
   delete base;
   EXPECT_EQ(1, a);
   EXPECT_EQ(1, b);
}

} // namespace
