/* vmdbCnxMount_test.cpp --
 *    Mounts of a peer database's subtrees, asked for through the
 *    database and carried out by the connection, against a peer in
 *    another process: what a mount brings, the refusals, unmounting,
 *    which connection serves a path, and a query over mounted values.
 */
#include "vmdbCnxPeerUtil.h"

#include "vmdbMount.h"
#include "vmdbQuery.h"

namespace {

class Mount : public VmdbCnxPeerTest {
protected:
   int Do(const char *remote, const char *local) {
      return VmdbMnt_Mount(ctx_, path_, remote, local, 5000);
   }
   /* The value list as "local>remote" pairs in element order. */
   std::string List() {
      std::string out;
      for (int i = 1; i < 8; i++) {
         char e[64];
         snprintf(e, sizeof e, "type/sub/mountState/val/path/#%x/", i);
         std::string local = Get(Cnx(e) + "local");
         if (local.empty()) {
            break;
         }
         out += (out.empty() ? "" : " ") + local + ">" +
                Get(Cnx(e) + "remote");
      }
      return out;
   }
   uint32 Requests() {
      return VmdbDb_CountEntries(
         db_, Cnx("type/sub/mountState/req/").c_str(), FALSE);
   }
   /* What the peer lists as served on its element. */
   std::string PeerList(VmdbTestPeer &peer) {
      std::string out;
      for (int i = 1; i < 5; i++) {
         std::string v = peer.Ask("get " + peerCnx_ +
                                  "type/pub/mountState/val/path/#" +
                                  std::to_string(i) + "/local");
         if (v.size() > 8) {
            out += (out.empty() ? "" : " ") + v.substr(8);
         }
      }
      return out;
   }
   std::string ServedBy(const char *path) {
      char out[VMDB_PATH_BUF_SIZE] = "x";
      int r = Vmdb_GetCnxPath(db_, path, out);
      return std::to_string(r) + ":" + out;
   }
};

TEST_F(Mount, BringsSchemaAndValuesAndIsListed)
{
   VmdbTestPeer peer;
   Open(peer);
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/name two"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db_, "/vm/#1/name/"));

   ASSERT_EQ(0, Do("/vm/#1/", "/vm/#1/"));
   EXPECT_TRUE(VmdbDb_IsDeclared(db_, "/vm/#1/count/"));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ("fixed", Get("/vm/#1/ro"));
   EXPECT_EQ("/vm/#1/>/vm/#1/", List());
   /* The answered request is gone; the value list shows the mount. */
   EXPECT_EQ(0u, Requests());

   /* Another remote at another local path, relative paths made
    * absolute. */
   ASSERT_EQ(0, Do("vm/#2", "vm/#2"));
   EXPECT_EQ("two", Get("/vm/#2/name"));
   EXPECT_EQ("/vm/#1/>/vm/#1/ /vm/#2/>/vm/#2/", List());

   /* The publisher lists what it serves on its element. */
   EXPECT_EQ("/vm/#1/ /vm/#2/", PeerList(peer));

   /* At the mount, below it, above it. */
   EXPECT_EQ("0:" + Cnx(), ServedBy("/vm/#1/"));
   EXPECT_EQ("0:" + Cnx(), ServedBy("/vm/#2/name/"));
   EXPECT_EQ("1:", ServedBy("/vm/"));
   EXPECT_EQ("1:", ServedBy("/vm/#3/"));

   /* Steady state: the peer's changes follow. */
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/name deux"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#2/name") == "deux"; }));
}

TEST_F(Mount, LocalHistoryBelowTheMountDoesNotMakeWritesStale)
{
   VmdbTestPeer peer;
   Open(peer);
   ASSERT_EQ(0, Do("/vm/#1/", "/vm/#1/"));
   /* Written and removed here before the peer's tree is mounted. */
   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#2/name", "here"));
      ASSERT_EQ(0, Vmdb_Unset(ctx_, "/vm/#2/name"));
   }
   ASSERT_EQ(0, Do("/vm/#2/", "/vm/#2/"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#2/name", "through"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/name").find("through") != std::string::npos;
   }));
}

TEST_F(Mount, RefusalsGiveTheirCodes)
{
   VmdbTestPeer peer;
   Open(peer);
   ASSERT_EQ(0, Do("/vm/#1/", "/vm/#1/"));

   /* Refused before any request is made. */
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_FAIL, Do("/vm/#1/", "/vm/#2/"));
   EXPECT_EQ(VMDB_E_FAIL, Do("/vm/#3/", "/vm/#1/"));
   EXPECT_EQ(0u, Requests());
   EXPECT_TRUE(mark.Has("Remote path /vm/#1/ is already mounted at /vm/#1/. "
                        "Multiple mounts not supported.\n"));
   EXPECT_TRUE(mark.Has("The local path /vm/#1/ is busy. Remote path "
                        "/vm/#1/ is already mounted there.\n"));

   /* Through the request's status: below and above a mount, and paths
    * the peer refuses. */
   const struct {
      const char *remote, *local;
      int code;
   } cases[] = {
      {"/vm/#2/", "/vm/#1/name/", VMDB_E_SUBSCRIBED},
      {"/vm/#2/", "/vm/", VMDB_E_SUBSCRIBED},
      {"/nothing/", "/vm/#4/", VMDB_E_NOTFOUND},
      {"/vm/#/", "/vm/#5/", VMDB_E_BADPATH},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.code, Do(c.remote, c.local)) << c.remote << " " << c.local;
   }
   /* A refused mount leaves nothing behind, and the connection works. */
   EXPECT_EQ("/vm/#1/>/vm/#1/", List());
   EXPECT_EQ("1:", ServedBy("/vm/#4/"));
   EXPECT_EQ("0", Get(Cnx("lastError")));
   EXPECT_EQ(0u, Requests());
   EXPECT_EQ(0, Do("/vm/#2/", "/vm/#2/"));

   /* The current path survives every outcome. */
   char cur[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/vm/"));
   EXPECT_EQ(VMDB_E_FAIL, Do("/vm/#1/", "/vm/#6/"));
   EXPECT_EQ(VMDB_E_SUBSCRIBED, Do("/vm/#6/", "/vm/#1/name/"));
   Vmdb_GetCurrentPath(ctx_, cur);
   EXPECT_STREQ("/vm/", cur);
}

TEST_F(Mount, UnmountOneOrAllKeepingValuesOrNot)
{
   VmdbTestPeer peer;
   Open(peer);
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/name two"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#3/name three"));
   ASSERT_EQ(0, Do("/vm/#1/", "/vm/#1/"));
   ASSERT_EQ(0, Do("/vm/#2/", "/vm/#2/"));
   ASSERT_EQ(0, Do("/vm/#3/", "/vm/#3/"));

   /* One, with its values. */
   ASSERT_EQ(0, VmdbMnt_Unmount(ctx_, path_, "/vm/#2/", TRUE));
   EXPECT_EQ("", Get("/vm/#2/name"));
   EXPECT_EQ("1:", ServedBy("/vm/#2/"));
   EXPECT_EQ("/vm/#1/>/vm/#1/ /vm/#3/>/vm/#3/", List());
   /* The peer heard of it (END) and serves one path less. */
   EXPECT_TRUE(VmdbTestLoopUntil(
      [&] { return PeerList(peer) == "/vm/#1/ /vm/#3/"; }));
   /* Unmounting what is not mounted does nothing. */
   EXPECT_EQ(0, VmdbMnt_Unmount(ctx_, path_, "/vm/#2/", TRUE));

   /* All at once, keeping the values. */
   ASSERT_EQ(0, VmdbMnt_Unmount(ctx_, path_, NULL, FALSE));
   EXPECT_EQ("", List());
   EXPECT_EQ("1:", ServedBy("/vm/#1/"));
   EXPECT_EQ("1:", ServedBy("/vm/#3/"));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ("three", Get("/vm/#3/name"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return PeerList(peer).empty(); }));
   /* The kept values are local now: a commit stays here. */
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "mine"));
   EXPECT_EQ("value 0 alpha", peer.Ask("get /vm/#1/name"));

   /* The same remote can be mounted again. */
   EXPECT_EQ(0, Do("/vm/#1/", "/vm/#1/"));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
}

TEST_F(Mount, PublisherSideRefusesMountRequests)
{
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   std::string side = Cnx("type/pub/mountState/");
   char req[VMDB_PATH_BUF_SIZE];
   char elem[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, side.c_str()));
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx_, "req/#", req));
   std::string request = side + req;
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, request.c_str()));
   ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx_, "val/path/#", elem));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (std::string(elem) + "local").c_str(),
                         "/vm/#1/"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (side + "new").c_str(), request.c_str()));
   EXPECT_EQ(0, Vmdb_WaitForValue(ctx_, "status", "", FALSE, 60000));
   EXPECT_EQ("error", Get(request + "status"));
   EXPECT_EQ(std::to_string(VMDB_E_INVALIDARG), Get(request + "status/error"));
   EXPECT_EQ("", Get(side + "new"));
   /* The peer's own mount of this side works. */
   EXPECT_EQ("ok 0", peer.Ask("mount /vm/ /vm/"));
   EXPECT_TRUE(VmdbTestLoopUntil(
      [&] { return Get(side + "val/path/#1/local") == "/vm/"; }));
}

TEST_F(Mount, QuerySeesMountedValues)
{
   VmdbTestPeer peer;
   Open(peer);
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/name beta"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#3/name gamma"));
   ASSERT_EQ(0, Do("/vm/", "/vm/"));

   auto matches = [&](const char *text) {
      VmdbQuery *q = VmdbQuery_Alloc();
      EXPECT_EQ(0, VmdbQuery_Parse(q, text));
      EXPECT_EQ(0, VmdbQuery_Run(q, ctx_));
      std::string out;
      char buf[VMDB_PATH_BUF_SIZE];
      while (VmdbQuery_NextResult(q, buf) == 0) {
         out += (out.empty() ? "" : " ") + std::string(buf);
      }
      VmdbQuery_Free(q);
      return out;
   };
   EXPECT_EQ("/vm/#2/", matches("SELECT FROM $/vm/# WHERE $name = beta"));
   EXPECT_EQ("/vm/#1/ /vm/#3/",
             matches("SELECT FROM $/vm/# WHERE $name != beta"));
   /* A change made on the peer is what the next query sees. */
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/name beta"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#1/name") == "beta"; }));
   EXPECT_EQ("/vm/#1/ /vm/#2/",
             matches("SELECT FROM $/vm/# WHERE $name = beta"));
}

} // namespace
