/* rpcPeer_test.cpp --
 *    Remote calls on a subtree that this process mounts from a peer
 *    database in another process: the peer plays the service, and its
 *    status writes reach the calls through the mount.
 */
#include "vmdbCnxPeerUtil.h"

#include "rpcSchema.h"
#include "vmdbLayout/rpc.h"
#include "vmdbMount.h"

using namespace vmdbLayout::rpc;

namespace {

class RpcPeer : public VmdbCnxPeerTest {
protected:
   void Start(VmdbTestPeer &peer) {
      Open(peer);
      for (const RpcSchemaRow &r : RpcSchemaRows()) {
         std::string cmd = std::string("declare ") + r.path + " 7 " +
                           std::to_string(r.type);
         if (r.extra != NULL) {
            cmd += std::string(" ") + r.extra;
         }
         std::string answer = peer.Ask(cmd);
         ASSERT_TRUE(answer == "ok 0" || answer == "ok 1") << cmd << ": " << answer;
      }
      ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));
      root = vmdb::Context::Create(ctx_, true, 15);
      mgr.reset(new Mgr(root));
   }
   void TearDown() override {
      mgr.reset();
      root = vmdb::RefPtr<vmdb::Context>();
      VmdbCnxPeerTest::TearDown();
   }
   vmdb::RefPtr<vmdb::Context> root;
   std::unique_ptr<Mgr> mgr;
};

TEST_F(RpcPeer, StatusFromThePeerEndsTheCalls)
{
   VmdbTestPeer peer;
   Start(peer);
   std::vector<std::string> seq;

   /* A command: its element stays on the peer, only ours goes. */
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "powerOn");
   c.In("opt") = Value("soft");
   std::string cmdElement = c->GetPath();
   std::string result;
   c->done.connect([&](Cmd cmd) {
      result = std::string(cmd.Out("result"));
      seq.push_back("cmd done");
   });
   c->completed.connect([&](Cmd) { seq.push_back("cmd completed"); });
   c->Submit();
   c = Cmd();
   /* The peer names a command element made for a connection after it:
    * find ours there. */
   std::string peerElement;
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      std::string v = peer.Ask("values /vm/#1/cmd/");
      size_t at = v.find("##");
      if (at == std::string::npos) {
         return false;
      }
      peerElement = "/vm/#1/cmd/" + v.substr(at, v.find('/', at) - at + 1);
      return true;
   }));
   std::string local = cmdElement.substr(cmdElement.find("##") + 2);
   EXPECT_EQ(local, peerElement.substr(peerElement.find('_') + 1));
   cmdElement = peerElement;
   EXPECT_EQ("value 0 powerOn", peer.Ask("get " + cmdElement + "op"));
   EXPECT_EQ("value 0 soft", peer.Ask("get " + cmdElement + "op/powerOn/in/opt"));
   /* The schema refuses a status the calls do not know. */
   EXPECT_EQ("ok -11", peer.Ask("set " + cmdElement + "status bogus"));
   EXPECT_EQ("ok 0", peer.Ask("begin"));
   peer.Ask("set " + cmdElement + "op/powerOn/out/result up");
   peer.Ask("set " + cmdElement + "status done");
   EXPECT_EQ("ok 0", peer.Ask("commit"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() >= 2; }));
   EXPECT_EQ("up", result);
   EXPECT_FALSE(root->IsSet("/vm/#1/cmd/##" + local + "op/"));
   EXPECT_EQ("value 0 powerOn", peer.Ask("get " + cmdElement + "op"));

   /* A request: the peer takes it off "new/" and answers; the element
    * goes on the peer too. */
   Req r = mgr->NewReq("/vm/#1/st/req/#/");
   r["val/x/"] = Value("wanted");
   std::string reqElement = r->GetPath();
   r->done.connect([&] { seq.push_back("req done"); });
   r->completed.connect([&](Req) { seq.push_back("req completed"); });
   r->Submit();
   r = Req();
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#1/st/new") == "value 0 " + reqElement;
   }));
   EXPECT_EQ("value 0 wanted", peer.Ask("get " + reqElement + "val/x"));
   peer.Ask("begin");
   peer.Ask("unset /vm/#1/st/new");
   peer.Ask("set " + reqElement + "status done");
   EXPECT_EQ("ok 0", peer.Ask("commit"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() >= 4; }));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      /* 1: back to the schema's default, no value of its own. */
      return peer.Ask("get " + reqElement + "val/x") == "value 1 ";
   }));

   /* A job the same way. */
   Job j = mgr->NewJob("/vm/#1/job/#/");
   j.In("width") = Value(800);
   std::string jobElement = j->GetPath();
   j->done.connect([&](const Job &) { seq.push_back("job done"); });
   j->completed.connect([&](const Job &) { seq.push_back("job completed"); });
   j->Run();
   j = Job();
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get " + jobElement + "run") == "value 0 1";
   }));
   EXPECT_EQ("value 0 800", peer.Ask("get " + jobElement + "in/width"));
   EXPECT_EQ("ok 0", peer.Ask("set " + jobElement + "status done"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() >= 6; }));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get " + jobElement + "in/width") == "value 1 0";
   }));

   EXPECT_EQ((std::vector<std::string>{"cmd done", "cmd completed", "req done",
                                       "req completed", "job done",
                                       "job completed"}),
             seq);
}

} // namespace
