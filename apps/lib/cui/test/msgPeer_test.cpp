/* msgPeer_test.cpp --
 *    A question that a peer database in another process posts under a
 *    message node this process mounts is shown here, and the answer given
 *    here reaches the peer.
 */
#include "vmdbCnxPeerUtil.h"

#include "cui/MsgMgr.h"
#include "msgFixture.h"
#include "vmdbMount.h"

namespace {

class MsgPeer : public VmdbCnxPeerTest {};

TEST_F(MsgPeer, QuestionFromThePeerAnsweredHere)
{
   VmdbTestPeer peer;
   Open(peer);
   /* The peer declares the same message nodes as this side's fixture. */
   VmdbDb *shape;
   ASSERT_EQ(0, Vmdb_AllocDb(&shape));
   ASSERT_EQ(0, MsgDeclareVm(shape, 7));
   std::vector<std::string> decls;
   VmdbDb_WalkSubtree(
      shape, "/vm/", TRUE,
      [](void *data, const char *, const char *path, void *) -> int {
         static_cast<std::vector<std::string> *>(data)->push_back(path);
         return 0;
      },
      &decls);
   for (const std::string &p : decls) {
      VmdbSchemaInfo info;
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(shape, p.c_str(), &info));
      /* The peer's declare takes no enumeration: plain text types. */
      uint32 type = info.type == VMDB_TYPE_ENUM ? (uint32)VMDB_TYPE_STR : info.type;
      std::string cmd = "declare " + p + " 7 " + std::to_string(type);
      if (info.defaultValue != NULL && *info.defaultValue != '\0') {
         cmd += std::string(" ") + info.defaultValue;
      }
      VmdbDb_FreeSchemaInfo(shape, &info);
      std::string answer = peer.Ask(cmd);
      ASSERT_TRUE(answer == "ok 0" || answer == "ok 1") << cmd << ": " << answer;
   }
   EXPECT_EQ(0u, Vmdb_ReleaseDb(shape));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/vmx/cfgState/val/name Far"));
   ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));

   TDlgMgr dlgs;
   {
      vmdb::RefPtr<vmdb::Context> root = vmdb::Context::Create(ctx_, true, 15);
      cui::MsgMgr mgr(root, "/vm/#1/msg/", &dlgs);
      mgr.Start();
      peer.Ask("begin");
      peer.Ask("set /vm/#1/msg/event/#7/text Proceed?");
      peer.Ask("set /vm/#1/msg/event/#7/choiceType okCancel");
      peer.Ask("set /vm/#1/msg/event/#7/type question");
      EXPECT_EQ("ok 0", peer.Ask("commit"));
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return !dlgs.made.empty(); }));
      EXPECT_EQ("Question|Proceed?|Far|OK,Cancel|-1|-1", dlgs.made[0]);
      TDlg *d = dlgs.Last();
      d->choice = 1;
      EXPECT_EQ(1, dlgs.Answer(d));
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         return peer.Ask("get /vm/#1/msg/event/#7/input/choice") == "value 0 1";
      }));
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs.live.empty(); }));
   }
}

} // namespace
