/* vmdbCnx_test.cpp --
 *    Connections between this process's database and a peer database
 *    in another process (test/vmdbPeer.cpp) over a socket pair or a
 *    named socket: the handshake and its failures (also read by the
 *    loop, with a mount waiting for it), mounting, values in
 *    the steady state, a peer that goes away, and a raw socket that
 *    sends broken frames. Waits for the peer run at 1/180 of their
 *    default length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

#include "vmdb.h"
#include "vmdbCnx.h"
#include "vmdbCnxInt.h"
#include "vmdbMount.h"
#include "vmdbPath.h"
#include "vmdbPipeBufInt.h"
#include "vmdbPipeStreams.h"
#include "vmdbStdSecPolicy.h"
#include "vmdbCnxPeerUtil.h"
#include "vmdbTestUtil.h"

namespace {

/* Runs the loop until nothing is ready. */
void
Settle()
{
   // FALSE keeps each pass from blocking, and the return value says whether a source was
   // dispatched, so the loop stops at the first pass with nothing to do.
   while (g_main_context_iteration(NULL, FALSE)) {
   }
}

using Peer = VmdbTestPeer;

// Builds one token of the wire format: the length in hex, a space, then the bytes. "VERSION"
// becomes "7 VERSION", "-28" becomes "3 -28", and a newline becomes "1 \n", so a 16-byte string
// would start with "10 ".
std::string
Tok(const std::string &s)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%zx ", s.size());
   return buf + s;
}

/* A deny-reads policy: user "bob" may not read any "name". */
int
PolicyCheck(VmdbSecPolicy *, const char *user, const char *path, int action,
            const char *, uintptr_t *, uintptr_t *)
{
   // A NULL user and users other than bob pass. The slashes on both sides tie the match to a whole
   // path component: /vm/#1/name/ is refused, /vm/#1/rename/ is not.
   bool bob = user != NULL && strcmp(user, "bob") == 0;
   return bob && action == 0 && strstr(path, "/name/") != NULL
             ? VMDB_E_ACCESS : 0;
}
// The policies built on these functions are globals that last as long as the process, so taking
// and dropping references has nothing to count.
VmdbSecPolicy *PolicyAddRef(VmdbSecPolicy *p) { return p; }
void PolicyRelease(VmdbSecPolicy *) {}
Bool PolicyLock(VmdbSecPolicy *, Bool) { return TRUE; }
// The initialisers are positional and have to follow the member order of VmdbSecPolicy.
VmdbSecPolicy gPolicy = {PolicyAddRef, PolicyRelease, PolicyLock,
                         PolicyCheck, NULL};

// sv_[0] is this process's end of the socket pair and sv_[1] the peer's. Whoever gives an end away
// sets it to -1, and tests that need several pairs look for that value before they make a new one.
class CnxTest : public VmdbCnxPeerTest {
protected:
   /* Connects over our end of the socket pair (given away to the pipe). */
   int Connect(int type, const char *user = NULL) {
      VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(sv_[0]),
                                               VMDB_PIPE_STREAM_FD);
      // The descriptor belongs to the pipe from here on; leaving the number in sv_ would let it be
      // closed a second time, perhaps after it was reused.
      sv_[0] = -1;
      // Our own reference spans the connect call, so the pointer is still good for the Release
      // below whatever the connect did with the pipe.
      pipe->AddRef(pipe);
      int r = Vmdb_ConnectAsUser(db_, type, pipe, VmdbPollGtk_Get(), user,
                                 path_);
      pipe->Release(pipe);
      return r;
   }
   /* The peer gets the other end. */
   void StartPeer(Peer &peer, std::vector<std::string> args) {
      peer.Start(args, sv_[1]);
      // Our copy has to go once the peer has its own. While this process held it open, the peer's
      // death would not show up as end of file on sv_[0], and the tests that kill the peer would
      // wait in vain.
      close(sv_[1]);
      sv_[1] = -1;
   }
   /* Connects without waiting for the peer's handshake. */
   int ConnectAsync() {
      VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(sv_[0]),
                                               VMDB_PIPE_STREAM_FD);
      sv_[0] = -1;
      pipe->AddRef(pipe);
      // A return of 0 only says that the connection element exists and path_ names it. How the
      // handshake ended shows later, in the element's lastError or in the result of a mount.
      int r = Vmdb_ConnectAsUserAsync(db_, VMDB_CNX_SUBSCRIBER, pipe, VmdbPollGtk_Get(),
                                      NULL, path_);
      pipe->Release(pipe);
      return r;
   }
   uint32 Connections() {
      return VmdbDb_CountEntries(db_, "/db/connection/", FALSE);
   }
   // Subscribes directly on the connection that path_ names, and returns the subscription's
   // result. The caller gives the remote path first, while VmdbCnx_Subscribe takes the local list
   // first.
   int Mount(const char *remote, const char *local) {
      VmdbCnx *cnx = VmdbCnx_Find(db_, path_);
      if (cnx == NULL) {
         return VMDB_E_NOTFOUND;
      }
      // The subscription runs under the connection's lock. The lock is a member of the connection,
      // so it is released before the reference from VmdbCnx_Find is dropped.
      SyncMutex_Lock(&cnx->lock);
      int r = VmdbCnx_Subscribe(cnx, {local}, {remote});
      SyncMutex_Unlock(&cnx->lock);
      VmdbCnx_Release(cnx);
      return r;
   }
};

// Reset by the test just before the change it wants to see; OnChange only counts and ignores its
// arguments.
int gChanges;
void OnChange(void *, VmdbCbFunction, VmdbUpdate *) { gChanges++; }

TEST_F(CnxTest, SubscriberMountsAndFollowsThePublisher)
{
   Peer peer;
   StartPeer(peer, {});
   // Puts the id counter at its 32-bit maximum before the connect: adding one gives 0, and the
   // check on cnx->id below demands that 0 is not handed out as an id.
   VmdbCnxTableSetLastId(0xFFFFFFFFu);
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   // 16 is the length of "/db/connection/#"; what follows is the id, which the test does not
   // predict.
   EXPECT_EQ(0, strncmp(path_, "/db/connection/#", 16)) << path_;
   EXPECT_EQ("sub", Get(std::string(path_) + "type"));
   EXPECT_EQ("0", Get(std::string(path_) + "lastError"));
   // rfind with position 0 finds a match only at the start of the line, so this is a prefix test.
   // The peer numbers its own element, hence no comparison with path_.
   EXPECT_EQ(0, peer.Line().rfind("connected /db/connection/#", 0));
   VmdbCnx *cnx = VmdbCnx_Find(db_, path_);
   ASSERT_NE(nullptr, cnx);
   EXPECT_NE(0u, cnx->id);
   VmdbCnx_Release(cnx);

   ASSERT_EQ(0, Mount("/vm/#1/", "/vm/#1/"));
   /* Values the peer may read arrive; the unreadable one does not. */
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ("fixed", Get("/vm/#1/ro"));
   EXPECT_EQ("", Get("/vm/#1/secret"));
   char cnxPath[VMDB_PATH_BUF_SIZE];
   // Returns 0 and the connection's path for the mount point and for paths below it. For a path
   // outside, such as the parent /vm/, it returns 1 and leaves an empty string.
   EXPECT_EQ(0, Vmdb_GetCnxPath(db_, "/vm/#1/", cnxPath));
   EXPECT_STREQ(path_, cnxPath);
   EXPECT_EQ(0, Vmdb_GetCnxPath(db_, "/vm/#1/name/", cnxPath));
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/", cnxPath));
   EXPECT_STREQ("", cnxPath);

   /* A change on the peer reaches this side's callbacks. */
   Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)OnChange);
   // The registered function is just the number 1, not code. It works as a placeholder because
   // OnChange, set on the context first, gets it as an argument and never calls it.
   ASSERT_EQ(0, Vmdb_RegisterCallback(ctx_, "/vm/#1/name/", 0,
                                      reinterpret_cast<VmdbCbFunction>(1)));
   gChanges = 0;
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/name beta"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return gChanges > 0; }));
   EXPECT_EQ("beta", Get("/vm/#1/name"));
   // The unreadable value is changed before the readable one. Once "second" has arrived at
   // /vm/#1/ro, an update for the secret would have had its chance to arrive too, so the empty
   // result means more than that nothing came yet.
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/secret other"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/ro second"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#1/ro") == "second"; }));
   EXPECT_EQ("", Get("/vm/#1/secret"));

   /* Disconnecting removes the element and the mount's values. */
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   EXPECT_EQ(0u, Connections());
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/#1/", cnxPath));
   EXPECT_EQ("", Get("/vm/#1/name"));
   /* The publisher drops its element once the pipe closes. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("tuples /db/connection/") == "count 0";
   }));
}

TEST_F(CnxTest, HandshakeOverANamedSocket)
{
   VmdbTempDir dir;
   std::string sock = dir / "peer.sock";
   Peer peer;
   peer.Start({"--listen", sock}, -1);
   // The peer prints this line when its socket is ready; a connect made earlier could find no
   // socket file or no listener.
   ASSERT_EQ("listening", peer.Line());
   // The fixture's socket pair is not needed here. A connected named socket takes its place in
   // sv_[0], so Connect works unchanged.
   close(sv_[0]);
   close(sv_[1]);
   sv_[1] = -1;
   sv_[0] = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un sa = {};
   sa.sun_family = AF_UNIX;
   snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
   ASSERT_EQ(0, connect(sv_[0], (struct sockaddr *)&sa, sizeof sa));
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   EXPECT_EQ("sub", Get(std::string(path_) + "type"));
   EXPECT_EQ(0, peer.Line().rfind("connected", 0));
   ASSERT_EQ(0, Mount("/vm/#1/", "/vm/#1/"));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/name over-a-named-socket"));
   EXPECT_TRUE(VmdbTestLoopUntil(
      [&] { return Get("/vm/#1/name") == "over-a-named-socket"; }));
}

/* The peer answers the handshake, then closes instead of answering the
 * subscription. */
TEST_F(CnxTest, PeerClosingBeforeItsAnswerFailsTheMount)
{
   Peer peer;
   // The argument lets the peer get through one answer, the handshake, so Connect succeeds and the
   // failure falls on the mount.
   StartPeer(peer, {"--raw", "close:1"});
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, Mount("/vm/#1/", "/vm/#1/"));
   char cnxPath[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/#1/", cnxPath));
   EXPECT_EQ(0u, VmdbDb_CountEntries(db_, "/vm/", FALSE));
   // The failed mount leaves no entries under /vm/, but the connection element stays until someone
   // disconnects it.
   EXPECT_EQ(1u, Connections());
}

/* One peer a case. */
struct HandshakeFailure {
   // Becomes the suffix of the test's name, so it may hold only characters that gtest accepts
   // there.
   const char *id;
   const char *mode;
   // What Connect must return. A status sent by the peer passes through unchanged: "status:-28"
   // gives -28.
   int code;
};

const HandshakeFailure kHandshakeFailures[] = {
   {"AStatus", "status:-28", -28},
   {"Silence", "silent", -41},
   {"Garbage", "garbage", -32},
};

class CnxHandshakeTest : public CnxTest,
                         public ::testing::WithParamInterface<HandshakeFailure> {};

TEST_P(CnxHandshakeTest, FailuresLeaveNothingBehind)
{
   const HandshakeFailure &c = GetParam();
   if (sv_[0] < 0) {
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
   }
   Peer peer;
   StartPeer(peer, {"--raw", c.mode});
   // With the last id at 500 the next connection gets 501, which lets the test look up that id
   // afterwards and see that the failed connection has left the table.
   VmdbCnxTableSetLastId(500);
   EXPECT_EQ(c.code, Connect(VMDB_CNX_SUBSCRIBER));
   EXPECT_EQ(0u, Connections());
   // With no connection left, disconnecting without a path returns 1 instead of 0.
   EXPECT_EQ(1, Vmdb_Disconnect(db_, NULL));
   EXPECT_EQ(nullptr, VmdbCnxTable_Lookup(501));
}

INSTANTIATE_TEST_SUITE_P(CnxTest, CnxHandshakeTest, ::testing::ValuesIn(kHandshakeFailures),
                         [](const ::testing::TestParamInfo<HandshakeFailure> &info) {
                            return std::string(info.param.id);
                         });

/* A peer that has not finished the handshake: the connection is made
 * at once, and a mount asked for meanwhile waits for the handshake. */
struct UnfinishedHandshake {
   const char *id;
   const char *mode;
   // Cases with a code end the handshake by themselves. The ones with 0 stay in the middle of it,
   // and the test kills the peer to end them.
   int code;   /* the mount's, 0: still waiting when the peer dies */
};

const UnfinishedHandshake kUnfinishedHandshakes[] = {
   {"HalfAMessage", "half", 0},
   {"VersionAlone", "version-only", 0},
   {"ClosedInTheMiddle", "half-close", VMDB_E_PIPE_READFAILED},
   {"AStatus", "status:-28", -28},
};

class CnxUnfinishedTest : public CnxTest,
                          public ::testing::WithParamInterface<UnfinishedHandshake> {};

TEST_P(CnxUnfinishedTest, TheLoopGoesOnAndTheMountEndsWithTheHandshake)
{
   const UnfinishedHandshake &c = GetParam();
   Peer peer;
   StartPeer(peer, {"--raw", c.mode});
   ASSERT_EQ(0, ConnectAsync());
   std::string lastError = std::string(path_) + "lastError";
   if (c.code != 0) {
      // The mount returns the handshake's own error, and the same number is left in lastError. The
      // 5000 is only an upper limit, since the peer's failure ends the wait.
      EXPECT_EQ(c.code, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));
      EXPECT_EQ(std::to_string(c.code), Get(lastError));
   } else {
      /* The wait ends at its own limit, the loop having run. */
      EXPECT_EQ(VMDB_E_TIMEOUT, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 300));
      // Running out of time concerns the mount alone: the connection is still in its handshake and
      // has no error until the peer dies.
      EXPECT_EQ("0", Get(lastError));
      peer.Kill();
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get(lastError) != "0"; }));
   }
   char cnxPath[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, Vmdb_GetCnxPath(db_, "/vm/#1/", cnxPath));
   EXPECT_EQ(0u, VmdbDb_CountEntries(db_, "/vm/", FALSE));
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   EXPECT_EQ(0u, Connections());
}

INSTANTIATE_TEST_SUITE_P(CnxTest, CnxUnfinishedTest, ::testing::ValuesIn(kUnfinishedHandshakes),
                         [](const ::testing::TestParamInfo<UnfinishedHandshake> &info) {
                            return std::string(info.param.id);
                         });

/* A peer stopped before it reads the handshake answers once it goes on:
 * the mount asked for meanwhile completes. */
TEST_F(CnxTest, LateHandshakeCompletesTheMountAskedMeanwhile)
{
   Peer peer;
   StartPeer(peer, {});
   // The peer must be stopped before the connect, so that it cannot answer the handshake ahead of
   // the mount.
   peer.Stop();
   /* A connect that waited for the stopped peer would give up here. */
   ASSERT_EQ(0, ConnectAsync());
   EXPECT_EQ("0", Get(std::string(path_) + "lastError"));
   /* Let go only from inside the mount's wait. */
   g_idle_add([](gpointer data) -> gboolean {
      static_cast<Peer *>(data)->Continue();
      return FALSE;
   }, &peer);
   ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/vm/#1/", 5000));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ(0, peer.Line().rfind("connected", 0));
   /* Values follow as on any connection. */
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/name late"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#1/name") == "late"; }));
}

TEST_F(CnxTest, PublisherRefusesAnotherVersion)
{
   Peer peer;
   StartPeer(peer, {});
   // Nothing has been written to the peer yet, so the publisher reports its connection without
   // waiting for the other side's version.
   EXPECT_EQ(0, peer.Line().rfind("connected", 0));
   /* Our raw end speaks version 1 3. */
   std::string m = Tok("VERSION") + Tok("\n") + Tok("1") + Tok("3") +
                   Tok("\n") + Tok("\n");
   // A zero byte ends a message; the token lengths alone do not.
   m.push_back('\0');
   ASSERT_EQ((ssize_t)m.size(), write(sv_[0], m.data(), m.size()));
   std::string got;
   char buf[256];
   // A stream socket may deliver the answer in pieces, so reading goes on until the zero byte. The
   // check on n ends the test if the peer closes first.
   while (got.find('\0') == std::string::npos) {
      ssize_t n = read(sv_[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, (size_t)n);
   }
   // The peer's version and its refusal come as two sections of a single message: version 1 2,
   // then status -28, each section closed by an empty line token.
   std::string want = Tok("VERSION") + Tok("\n") + Tok("1") + Tok("2") +
                      Tok("\n") + Tok("\n") + Tok("STATUS") + Tok("-28") +
                      Tok("\n") + Tok("\n");
   want.push_back('\0');
   EXPECT_EQ(want, got);
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("tuples /db/connection/") == "count 0";
   }));
}

TEST_F(CnxTest, ClosedPeerIsRecordedUntilDisconnect)
{
   Peer peer;
   StartPeer(peer, {});
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   ASSERT_EQ(0, Mount("/vm/#1/", "/vm/#1/"));
   peer.Kill();
   std::string lastError = std::string(path_) + "lastError";
   // A killed peer shows up as the pipe closing, recorded as -32. The element itself stays, so its
   // type can still be read.
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get(lastError) == "-32"; }));
   EXPECT_EQ("sub", Get(std::string(path_) + "type"));
   /* The mount's entries stay for whoever reads lastError. */
   char cnxPath[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(0, Vmdb_GetCnxPath(db_, "/vm/#1/name/", cnxPath));
   EXPECT_EQ("alpha", Get("/vm/#1/name"));
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
   EXPECT_EQ(0u, Connections());
   // Disconnecting a path that is already gone is not an error and returns 0 again.
   EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
}

/* Frames a broken peer might send after a good handshake. */
TEST_F(CnxTest, BrokenFramesEndTheConnection)
{
   // Each case is sent right after a good handshake, and code is what must end up in lastError. In
   // "truncated" the token claims 9 bytes and 3 follow. In "cutByClose" the last token claims 7
   // and 4 follow. The ten digits of "hugeLength" need 40 bits and do not fit a 32-bit length.
   // 7ffffff0 does fit, but adding 16 to it passes the largest signed 32-bit number, so a bounds
   // check that adds offset and length could wrap.
   struct Case {
      const char *name;
      std::string bytes;
      bool ended;   /* FALSE: the peer closes in the middle */
      int code;
   } cases[] = {
      {"truncated", "9 abc", true, -32},
      {"cutByClose", Tok("TUPLES") + "7 /vm/", false, -32},
      {"overlongToken", "ff abc", true, -23},
      {"corrupted", "x7 junk", true, -32},
      {"hugeLength", "ffffffffff ", true, -32},
      {"lengthBeyondMessage", "7ffffff0 abc", true, -23},
      {"valueBeyondMessage",
       Tok("TUPLES") + Tok("/vm/") + Tok("\n") + Tok("1") + Tok("0") +
          Tok("a/") + Tok("1") + "7ffffff0 abc",
       true, -32},
      {"refusedSection", Tok("STATUS") + Tok("-20") + Tok("\n") + Tok("\n"),
       true, -20},
   };
   VmdbSchemaInfo s = {};
   s.type = VMDB_TYPE_STR;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/keep/", &s));
   // A value outside any mount, read again after each case to show that a bad frame does not
   // disturb the rest of the database.
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/keep", "safe"));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Each case uses up its pair: Connect gives sv_[0] to the pipe, and the end of the loop
      // closes sv_[1]. The first case can take the fixture's pair.
      if (sv_[0] < 0) {
         ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
      }
      // No other process is behind sv_[1]. Connect blocks until the handshake is answered, so the
      // answer must already be in the socket buffer when it is called.
      std::string hello = Tok("VERSION") + Tok("\n") + Tok("1") + Tok("2") +
                          Tok("\n") + Tok("\n") + Tok("STATUS") + Tok("0") +
                          Tok("\n") + Tok("\n");
      hello.push_back('\0');
      ASSERT_EQ((ssize_t)hello.size(),
                write(sv_[1], hello.data(), hello.size()));
      ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
      std::string lastError = std::string(path_) + "lastError";
      {
         std::string m = c.bytes;
         // Without the closing zero byte the message is incomplete, and only the end of file can
         // tell the reader that no more will come.
         if (c.ended) {
            m.push_back('\0');
         }
         ASSERT_EQ((ssize_t)m.size(), write(sv_[1], m.data(), m.size()));
         if (!c.ended) {
            // Shutting down the write side delivers end of file after the bytes already sent,
            // while the descriptor stays open for the common close below.
            shutdown(sv_[1], SHUT_WR);
         }
      }
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get(lastError) != "0"; }));
      EXPECT_EQ(std::to_string(c.code), Get(lastError));
      EXPECT_EQ("safe", Get("/keep"));
      EXPECT_EQ(0, Vmdb_Disconnect(db_, path_));
      close(sv_[1]);
      sv_[1] = -1;
   }
}

TEST_F(CnxTest, PublisherFiltersByFlagsAndPolicy)
{
   VmdbSchemaInfo node = {};
   // Flags 7 let the peer see the node and the two values declared with them, while secret gets 0.
   // Name and secret are thus withheld for different reasons, one by the policy and one by its
   // flags.
   node.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/", &node));
   VmdbSchemaInfo s = {};
   s.type = VMDB_TYPE_STR;
   s.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/name/", &s));
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/ro/", &s));
   s.flags = 0;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/secret/", &s));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "hidden-by-policy"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/ro", "visible"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/secret", "hidden-by-flags"));
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db_, &gPolicy));

   Peer peer;
   StartPeer(peer, {"--sub"});
   ASSERT_EQ(0, Connect(VMDB_CNX_PUBLISHER, "bob"));
   std::string line;
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&line); }));
   EXPECT_EQ(0, line.rfind("connected", 0)) << line;

   /* The peer's mount blocks it until our answer; our loop must run. */
   std::string answer;
   // The remote path comes first: our /vm/#1/ appears at the peer as /vm/#2/, which is why the
   // later gets use #2.
   std::string cmd = "mount /vm/#1/ /vm/#2/\n";
   ASSERT_EQ((ssize_t)cmd.size(),
             write(peer.WriteFd(), cmd.data(), cmd.size()));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&answer); }));
   EXPECT_EQ("ok 0", answer);
   EXPECT_EQ("value 0 visible", peer.Ask("get /vm/#2/ro"));
   // The number after "value" is the result of the get, 0 for a value found and 1 for none, so a
   // withheld value looks to the peer like one that was never set.
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/name"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/secret"));

   /* Steady state: only what the peer may read goes out. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/secret", "still-hidden"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "still-hidden"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/ro", "changed"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      std::string got;
      std::string c = "get /vm/#2/ro\n";
      if (write(peer.WriteFd(), c.data(), c.size()) != (ssize_t)c.size()) {
         return true;
      }
      VmdbTestLoopUntil([&] { return peer.TryLine(&got); });
      return got == "value 0 changed";
   }));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/name"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/secret"));
   EXPECT_EQ("bob", Get(std::string(path_) + "user"));
}

/* Counts the users the policy is asked about. */
int gNullUserChecks;
int gEmptyUserChecks;
int
CountingCheck(VmdbSecPolicy *, const char *user, const char *, int,
              const char *, uintptr_t *, uintptr_t *)
{
   if (user == NULL) {
      gNullUserChecks++;
   } else if (user[0] == '\0') {
      gEmptyUserChecks++;
   }
   // Everything is allowed, so the mount succeeds and the counters tell how the peer's user was
   // presented.
   return 0;
}
VmdbSecPolicy gCountingPolicy = {PolicyAddRef, PolicyRelease, PolicyLock,
                                 CountingCheck, NULL};

/* A peer connected without a user is the empty user to the policy, never
 * a context of this process (NULL), which policies may trust. */
TEST_F(CnxTest, PeerWithoutAUserIsTheEmptyUser)
{
   VmdbSchemaInfo node = {};
   node.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/", &node));
   VmdbSchemaInfo s = {};
   s.type = VMDB_TYPE_STR;
   s.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/#/name/", &s));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "x"));
   // The value is set before the policy goes in, and the test does not use ctx_ afterwards, so the
   // counters are meant to cover the connection's checks alone.
   gNullUserChecks = gEmptyUserChecks = 0;
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db_, &gCountingPolicy));

   Peer peer;
   StartPeer(peer, {"--sub"});
   ASSERT_EQ(0, Connect(VMDB_CNX_PUBLISHER));
   std::string line;
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&line); }));
   EXPECT_EQ(0, line.rfind("connected", 0)) << line;
   std::string cmd = "mount /vm/#1/ /vm/#2/\n";
   ASSERT_EQ((ssize_t)cmd.size(),
             write(peer.WriteFd(), cmd.data(), cmd.size()));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&line); }));
   EXPECT_EQ("ok 0", line);
   EXPECT_EQ("value 0 x", peer.Ask("get /vm/#2/name"));
   EXPECT_EQ(0, gNullUserChecks);
   EXPECT_GT(gEmptyUserChecks, 0);
}

TEST_F(CnxTest, SchemaDeclaredLaterFollowsItsValues)
{
   Peer peer;
   StartPeer(peer, {});
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   ASSERT_EQ(0, peer.Line().rfind("connected", 0));
   // The mount has different numbers on the two sides, so a change to the peer's /vm/#1/extra has
   // to be translated to /vm/#7/extra here.
   ASSERT_EQ(0, Mount("/vm/#1/", "/vm/#7/"));
   EXPECT_EQ("alpha", Get("/vm/#7/name"));

   /* The new node is sent before the first value under it, and lands
    * below the local mount. */
   EXPECT_EQ("ok 0", peer.Ask("declare /vm/#/extra/ 7 2 5"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/extra 9"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#7/extra") == "9"; }));
   VmdbSchemaInfo got = {};
   // The schema is looked up by its pattern, not by the mounted element. The default "5" and the
   // type must match what the peer declared, and the info filled in here is given back with
   // VmdbDb_FreeSchemaInfo.
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db_, "/vm/#/extra/", &got));
   EXPECT_EQ((uint32)VMDB_TYPE_INT, got.type);
   EXPECT_STREQ("5", got.defaultValue);
   VmdbDb_FreeSchemaInfo(db_, &got);
   /* Sent once: the next change carries values only. */
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#1/extra 10"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get("/vm/#7/extra") == "10"; }));
   EXPECT_EQ("0", Get(std::string(path_) + "lastError"));
}

int gWaitSteps;
// Runs the loop for one blocking pass each time a wait calls it. The wait has no limit of its own
// in this test, so on the 4001st call the timeout is set to 0 to keep a failure from hanging.
void
WaitStep(int32 *timeout)
{
   g_main_context_iteration(NULL, TRUE);
   if (++gWaitSteps > 4000) {
      *timeout = 0;
   }
}

TEST_F(CnxTest, WaitForValueGivesUpWhenTheConnectionBreaks)
{
   Peer peer;
   StartPeer(peer, {});
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   ASSERT_EQ(0, Mount("/vm/#1/", "/vm/#1/"));
   ASSERT_EQ(0, Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN,
                                 (uintptr_t)WaitStep));
   std::string cmd = "set /vm/#1/name beta\n";
   // Written without reading the answer, so that the change can arrive while Vmdb_WaitForValue is
   // running.
   ASSERT_EQ((ssize_t)cmd.size(),
             write(peer.WriteFd(), cmd.data(), cmd.size()));
   gWaitSteps = 0;
   EXPECT_EQ(0, Vmdb_WaitForValue(ctx_, "/vm/#1/name", "beta", TRUE, -1));

   peer.Kill();
   gWaitSteps = 0;
   // No one sets this value and the timeout is -1, so only the broken connection can end the wait
   // in the expected way. The step count below tells that from reaching the cap in WaitStep.
   EXPECT_EQ(VMDB_E_PIPEBROKEN,
             Vmdb_WaitForValue(ctx_, "/vm/#1/name", "never", TRUE, -1));
   EXPECT_LT(gWaitSteps, 4000);
}

// Stands in for the system log during the test, so that the refusal it provokes is not written
// there.
void IgnoreSyslog(int, const char *) {}

/* The standard policy decides what a peer's user may write. */
TEST_F(CnxTest, StandardPolicyRefusesAPeersWrite)
{
   static const char *const access[] = {"R", "W", "N"};
   // Parents are listed before their children, in the order they are declared.
   for (const char *n : {"/access/", "/access/secgroups/",
                         "/access/secgroups/#/", "/access/rules/",
                         "/access/rules/#/", "/access/rules/#/#/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db_, n));
   }
   for (const char *n : {"/access/secgroups/#/rule/",
                         "/access/secgroups/#/group/",
                         "/access/rules/#/#/group/", "/access/rules/#/group/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db_, n, VMDB_TYPE_STR));
   }
   VmdbSchemaInfo e = {};
   e.flags = VMDB_PROT_READ;
   e.type = VMDB_TYPE_ENUM;
   e.defaultValue = "N";
   e.enumValues = const_cast<const char **>(access);
   e.enumCount = 3;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/access/rules/#/#/access/", &e));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/", VMDB_TYPE_NONE, NULL, 7));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/name/", VMDB_TYPE_STR, NULL, 7));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/name", "local"));

   VmdbCtx *admin = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &admin));
   // This context bypasses the policy checks, and the rules are written in one transaction, so
   // they take effect together.
   Vmdb_SetCtxParam(admin, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
   ASSERT_EQ(0, Vmdb_BeginTransaction(admin));
   // The first two lines fill the groups "vms" with /vm/#/ and "peers" with bob. The third has no
   // group name and is a rule: peers get R on vms. No line gives W, which is why the push below is
   // refused.
   EXPECT_GE(VmdbStdSecPolicyFileParseLine(admin, "vms", "/vm/#/",
                                           "/access/"), 0);
   EXPECT_GE(VmdbStdSecPolicyFileParseLine(admin, "peers", "bob",
                                           "/access/"), 0);
   EXPECT_GE(VmdbStdSecPolicyFileParseLine(admin, NULL, "peers, vms, R",
                                           "/access/"), 0);
   ASSERT_EQ(0, Vmdb_EndTransaction(admin, TRUE));
   VmdbStdSecPolicySyslogFn oldSyslog = VmdbStdSecPolicy_SetSyslogFn(IgnoreSyslog);
   VmdbSecPolicy *policy = VmdbStdSecPolicy_Create(db_, "host");
   ASSERT_NE(nullptr, policy);
   // This reference is the test's own and is returned at the end, after the connections are gone.
   VmdbStdSecPolicy_AddRef(policy);
   ASSERT_EQ(0, VmdbStdSecPolicy_AddSubPolicy(policy, "/access/"));
   ASSERT_EQ(0, VmdbStdSecPolicy_AddPath(policy, "/access/", "/", "/"));
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db_, policy));

   Peer peer;
   StartPeer(peer, {"--sub"});
   ASSERT_EQ(0, Connect(VMDB_CNX_PUBLISHER, "bob"));
   std::string line;
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&line); }));
   ASSERT_EQ(0, line.rfind("connected ", 0)) << line;
   // "connected " has 10 characters; the rest of the line is the path of the peer's own connection
   // element, ending in a slash, so "lastError" can be appended to it.
   std::string peerCnx = line.substr(10);
   std::string cmd = "mount /vm/#1/ /vm/#2/\n";
   ASSERT_EQ((ssize_t)cmd.size(),
             write(peer.WriteFd(), cmd.data(), cmd.size()));
   EXPECT_EQ("ok 0", peer.Line());
   /* bob reads ... */
   EXPECT_EQ("value 0 local", peer.Ask("get /vm/#2/name"));

   /* ... but may not write: the refusal goes back as the answer, which
    * fails the writer's connection, and the value here stays. */
   VmdbLogMark mark;
   // "ok 0" only says that the peer sent the write. The refusal travels back later, so the peer's
   // lastError is polled until it shows -37.
   EXPECT_EQ("ok 0", peer.Ask("push /vm/#2/ /vm/#2/name/ remote 2"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get " + peerCnx + "lastError") == "value 0 -37";
   }));
   EXPECT_EQ("local", Get("/vm/#1/name"));
   // The log names the path on this side, /vm/#1/, not the /vm/#2/ that the peer wrote to. The
   // mark is set before the push so that the search covers what is logged from there on.
   EXPECT_TRUE(mark.Has("user=bob path=/vm/#1/name/")) << mark.Text();
   EXPECT_EQ("0", Get(std::string(path_) + "lastError"));

   // The connections go first and the loop then runs what their closing left pending; only after
   // that are the context and the policy released. The old log function is put back because it is
   // shared by the whole process.
   Vmdb_DisconnectAll(db_);
   Settle();
   Vmdb_FreeCtx(admin);
   VmdbStdSecPolicy_Release(policy);
   VmdbStdSecPolicy_SetSyslogFn(oldSyslog);
}

/* A message that never ends is cut off at the cap, not buffered on. */
TEST_F(CnxTest, EndlessMessageEndsTheConnection)
{
   std::string hello = Tok("VERSION") + Tok("\n") + Tok("1") + Tok("2") +
                       Tok("\n") + Tok("\n") + Tok("STATUS") + Tok("0") +
                       Tok("\n") + Tok("\n");
   hello.push_back('\0');
   ASSERT_EQ((ssize_t)hello.size(), write(sv_[1], hello.data(), hello.size()));
   ASSERT_EQ(0, Connect(VMDB_CNX_SUBSCRIBER));
   // Lowered only after the handshake is through. 16 KiB is four of the 4096-byte chunks below,
   // which contain no zero byte and so never end the message.
   uint32 oldCap = VmdbPipeBufSetMaxMessage(16 * 1024);
   std::string lastError = std::string(path_) + "lastError";
   std::string junk(4096, 'a');
   size_t sent = 0;
   // Writer and reader share this thread. A blocking write into a full socket buffer would stop
   // the loop that has to empty it, so a write that cannot proceed just fails and is tried again
   // on the next pass.
   fcntl(sv_[1], F_SETFL, O_NONBLOCK);
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      ssize_t n = write(sv_[1], junk.data(), junk.size());
      if (n > 0) {
         sent += (size_t)n;
      }
      return Get(lastError) != "0";
   }));
   EXPECT_EQ("-32", Get(lastError));
   // The bound is far above the cap, as the socket's own buffers also take bytes that the reader
   // has not seen.
   EXPECT_LT(sent, (size_t)4 * 1024 * 1024);
   VmdbPipeBufSetMaxMessage(oldCap);
}

/* A command a peer creates carries this side's connection in its name;
 * the command's issuer is found through it. */
TEST_F(CnxTest, CommandElementsNameTheirConnection)
{
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/", VMDB_TYPE_NONE, NULL, 7));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/cmd/", VMDB_TYPE_NONE, NULL, 7));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/cmd/##/", VMDB_TYPE_NONE, NULL, 7));
   ASSERT_EQ(0, VmdbTestDeclare(db_, "/vm/#/cmd/##/user/", VMDB_TYPE_STR,
                                NULL, 7));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/cmd/##9/user", "local"));
   Peer peer;
   StartPeer(peer, {"--sub"});
   ASSERT_EQ(0, Connect(VMDB_CNX_PUBLISHER, "bob"));
   std::string line;
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return peer.TryLine(&line); }));
   ASSERT_EQ(0, line.rfind("connected ", 0)) << line;
   std::string cmd = "mount /vm/#1/ /vm/#2/\n";
   ASSERT_EQ((ssize_t)cmd.size(),
             write(peer.WriteFd(), cmd.data(), cmd.size()));
   EXPECT_EQ("ok 0", peer.Line());
   /* Our own command elements (no prefix of the peer's) are not its. */
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/cmd/##9/user"));

   // The peer calls its element ##5. On this side the name gets the connection's id in front: with
   // id 2a it would become ##2a_5, which keeps it apart from local commands and those of other
   // connections.
   EXPECT_EQ("ok 0", peer.Ask("push /vm/#2/ /vm/#2/cmd/##5/user/ carol 1"));
   // Cuts "/db/connection/#" from the front of path_ and the closing slash from the end, leaving
   // the id as it is spelled in the element's name.
   std::string id(path_ + strlen("/db/connection/#"));
   id.pop_back();
   std::string elem = "/vm/#1/cmd/##" + id + "_5/";
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Get(elem + "user") == "carol"; }));

   VmdbCmdAuthInfo info = {};
   // The two users have different sources: cnxUser is the one the connection was made for, cmdUser
   // is the value the peer wrote into the element. Both strings are the caller's to free.
   ASSERT_EQ(0, Vmdb_GetCmdAuthInfo(ctx_, NULL, elem.c_str(), &info));
   EXPECT_STREQ("bob", info.cnxUser);
   EXPECT_STREQ("carol", info.cmdUser);
   free(info.cnxUser);
   free(info.cmdUser);

   // Points at a literal, so unlike the results of Vmdb_GetCmdAuthInfo it must not be freed.
   VmdbCmdAuthInfo other = {const_cast<char *>("dave"), NULL};
   ASSERT_EQ(0, Vmdb_SetCmdAuthInfo(ctx_, elem.c_str(), &other));
   ASSERT_EQ(0, Vmdb_GetCmdAuthInfo(ctx_, NULL, elem.c_str(), &info));
   EXPECT_STREQ("dave", info.cnxUser);
   free(info.cnxUser);
   free(info.cmdUser);
   // The name has the right form but refers to a connection that does not exist. The path after it
   // is no command element at all, which gives a different error.
   EXPECT_EQ(VMDB_E_NOTFOUND,
             Vmdb_SetCmdAuthInfo(ctx_, "/vm/#1/cmd/##ffff_5/", &other));
   EXPECT_EQ(VMDB_E_INVALIDARG,
             Vmdb_SetCmdAuthInfo(ctx_, "/vm/#1/", &other));

   // The tag is stored on the connection the command came through, not on the command, as the read
   // of path_ shows.
   ASSERT_EQ(0, Vmdb_SetCmdCnxTag(ctx_, elem.c_str(), "t1"));
   EXPECT_EQ("t1", Get(std::string(path_) + "tag"));
   char *tag = NULL;
   ASSERT_GE(Vmdb_GetCmdCnxTag(ctx_, NULL, elem.c_str(), &tag), 0);
   EXPECT_STREQ("t1", tag);
   free(tag);
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_SetCmdCnxTag(ctx_, "/vm/#1/", "x"));
}

} // namespace


TEST(AnswerBound, ThirtySecondsUnlessTheEnvironmentShortensIt)
{
   // Only a whole positive decimal number in range replaces the default. "12x" is refused for its
   // tail instead of being read as 12, and 99999999999 is beyond the 32-bit maximum of 4294967295.
   const struct {
      const char *value;   /* NULL: unset */
      uint32 expect;
   } cases[] = {
      {NULL, 30000}, {"1500", 1500}, {"1", 1}, {"", 30000}, {"0", 30000},
      {"-5", 30000}, {"12x", 30000}, {"abc", 30000}, {"99999999999", 30000},
   };
   for (const auto &c : cases) {
      if (c.value == NULL) {
         unsetenv("HALVEX_ANSWER_BOUND_MS");
      } else {
         setenv("HALVEX_ANSWER_BOUND_MS", c.value, 1);
      }
      // The variable changes between calls within one process, so the function has to read it anew
      // each time. The message replaces NULL with a word because a null char pointer must not be
      // streamed.
      EXPECT_EQ(c.expect, Vmdb_AnswerBoundMs()) << (c.value != NULL ? c.value : "unset");
   }
   unsetenv("HALVEX_ANSWER_BOUND_MS");
}
