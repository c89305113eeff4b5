/* mksInterfaceView_test.cpp --
 *    The view of the console interface against the database tests' peer
 *    process, which can change the view behind the interface's back: an
 *    asynchronous commit found stale is made again.
 */
#include "vmdbCnxPeerUtil.h"

#include "mksInterface.h"
#include "vmdbMount.h"

namespace {

class MksView : public VmdbCnxPeerTest {};

TEST_F(MksView, AStaleViewCommitIsMadeAgain)
{
   VmdbTestPeer peer;
   Open(peer);
   for (const char *d : {"declare /vm/#/mks/ 7 0", "declare /vm/#/mks/view/ 7 0",
                         "declare /vm/#/mks/view/val/ 7 2 0"}) {
      ASSERT_EQ("ok 0", peer.Ask(d)) << d;
   }
   ASSERT_EQ("ok 0", peer.Ask("set /vm/#1/mks/view/val 1"));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/", VMDB_TYPE_NONE, NULL, 7));
   ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/mks/", "/vm/#1/mks/", 5000));
   ASSERT_EQ("1", Get("/vm/#1/mks/view/val"));

   MKSInterfaceCallbacks table = {};
   for (int sync : {1, 0}) {
      /* The commit option of the database picks the commit of the view. */
      VmdbDb_SetOption(db_, sync);
      MKSInterface *mks = MKSInterface_CreateFromCtx(ctx_, "/vm/#1/", &table,
                                                     NULL);
      ASSERT_NE(nullptr, mks);
      /* The peer changes the view; this side has not read that yet, so
       * the interface's commit expects the old value. */
      std::string theirs = sync ? "5" : "6";
      ASSERT_EQ("ok 0", peer.AskQuietly("set /vm/#1/mks/view/val " + theirs));
      std::string ours = sync ? "100" : "200";
      Bool ok = MKSInterface_SetView(mks, atoi(ours.c_str()));
      /* Synchronous: the stale commit fails and is not made again. */
      std::string want = sync ? theirs : ours;
      EXPECT_EQ(sync ? FALSE : TRUE, ok) << sync;
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#1/mks/view/val") ==
                                                  want; }))
         << sync;
      EXPECT_EQ("value 0 " + want, peer.Ask("get /vm/#1/mks/view/val"));
      MKSInterface_Destroy(mks);
   }
}

} // namespace
