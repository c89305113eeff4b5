/* ipcDeliver_test.cpp --
 *    Message delivery between this process and a peer process on a socket
 *    pair: calls and posts, reply matching, waits, priorities, version
 *    negotiation, protocol violations and peers that go away.
 */
#include <sys/socket.h>

#include "ipcTestUtil.h"

namespace {

/* What the handlers of this side saw. */
struct Seen {
   bool inSend = false;
   int posts = 0;
   bool postInSend = false;
   int safes = 0;
   bool safeInSend = false;
   int32 nestedAnswer = 0;
   int doubles = 0;
   std::string disk;
   IPCThread *peer = NULL;
} seen;

void
PostHandler(VMXferArgs *)
{
   seen.posts++;
   seen.postInSend = seen.inSend;
}

int32
SafeHandler(VMXferArgs *args)
{
   seen.safes++;
   seen.safeInSend = seen.inSend;
   return VMXferArg_Int32(args, 0) * 10;
}

/* T_WAIT from the swapping peer: a call back to it while our own call
 * is still waiting. */
int32
NestedCallHandler(VMXferArgs *args)
{
   VMXfer_Send(T_SAFE, seen.peer, 2, &seen.nestedAnswer);
   return VMXferArg_Int32(args, 0) + 1;
}

int32
DoubleIt(VMXferArgs *args)
{
   seen.doubles++;
   return VMXferArg_Int32(args, 0) * 2;
}

void
DiskHandler(VMXferArgs *args)
{
   seen.disk = (const char *)VMXferArg_Ptr(args, 0);
}

class IPCDeliver : public IPCFixture {
protected:
   void SetUp() override
   {
      IPCFixture::SetUp();
      seen = Seen();
      VMXfer_SetHandler(IPCMSG_IPC_Farewell, 0, IPC_FarewellReceived);
      VMXfer_SetHandler(T_POST, 0, PostHandler);
      VMXfer_SetHandlerInt32(T_SAFE, 0, SafeHandler);
      VMXfer_SetHandlerInt32(IPCMSG_IPCTest_ReturnInt, 6, DoubleIt);
      VMXfer_SetHandler(IPCMSG_Disk_CreatePlainDisk, 1, DiskHandler);
   }
};

TEST_F(IPCDeliver, CallsAndPostsAreAnswered)
{
   PeerProcess p = SpawnPeer({});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);
   IPCState *ipc = IPCGetState();

   int32 i = 0;
   uint32 seq = ipc->seqCounter;
   ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ReturnInt, h, 21, &i));
   EXPECT_EQ(i, 42);
   double d = 0;
   ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ReturnDouble, h, 2.0, &d));
   EXPECT_EQ(d, 3.0);
   EXPECT_EQ(ipc->seqCounter, seq + 2);   /* one number per message */

   char *s = NULL;
   ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ReturnString, h, "abc", &s));
   EXPECT_STREQ(s, "echo:abc");
   free(s);

   /* Strings and blocks come back as new copies; NULL and empty stay so. */
   struct {
      const char *text;
      const char *block;
      int32 len;
   } echoes[] = {{"hi", "\x01\x02\x03\x04\x05", 5}, {NULL, NULL, 0}, {"", "z", 1}};
   for (auto &e : echoes) {
      char *text = (char *)"unset";
      void *block = (void *)"unset";
      int32 len = -1;
      ASSERT_TRUE(VMXfer_Send(T_ECHO, h, e.text, e.block, e.len, &text, &block, &len));
      if (e.text == NULL) {
         EXPECT_EQ(text, nullptr);
      } else {
         EXPECT_STREQ(text, e.text);
      }
      EXPECT_EQ(len, e.len);
      if (e.len == 0) {
         EXPECT_EQ(block, nullptr);
      } else {
         EXPECT_EQ(memcmp(block, e.block, e.len), 0);
      }
      free(text);
      free(block);
   }

   /* The catalogue's mixed-array signature "*f>d*a>d>b<d<l<s<f". */
   double fs[2] = {1.5, 2.5};
   int8 as[5] = {1, 2, 3, 4, 5};
   uint8 blk[7] = {0};
   int32 counts = 0;
   int64 sum = 0;
   char *text = NULL;
   double fsum = 0;
   ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ArrayMixed1, h, fs, 2, as, 5, blk, 7, &counts,
                           &sum, &text, &fsum));
   EXPECT_EQ(counts, 205);
   EXPECT_EQ(sum, 15 * 1000000000000LL + 7);
   EXPECT_STREQ(text, "mixed");
   EXPECT_EQ(fsum, 4.0);
   free(text);

   /* Output arrays are new allocations; string arrays hold copies. */
   int32 ds[3] = {1, 2, 3};
   const char *ss[3] = {"ab", "", NULL};
   int32 *dOut = NULL;
   int32 dCount = 0;
   char **sOut = NULL;
   int32 sCount = 0;
   ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ArrayMixed2, h, ds, 3, ss, 3, &dOut, &dCount,
                           &sOut, &sCount));
   ASSERT_EQ(dCount, 3);
   EXPECT_EQ(dOut[0], 3);
   EXPECT_EQ(dOut[2], 1);
   ASSERT_EQ(sCount, 3);
   EXPECT_EQ(sOut[0], nullptr);
   EXPECT_STREQ(sOut[1], "");
   EXPECT_STREQ(sOut[2], "ab");
   for (int k = 0; k < sCount; k++) {
      free(sOut[k]);
   }
   free(sOut);
   free(dOut);

   ASSERT_TRUE(VMXfer_Send(T_POST, h, 7));
   IPC_DisconnectThread(h);
   EXPECT_EQ(rec.calls, 1);
   EXPECT_FALSE(rec.unexpected);
   EXPECT_EQ(WaitPeer(p), 0);
   EXPECT_NE(p.err.find("peer: post 7\n"), std::string::npos) << p.err;
}

/* Our call A waits; inside the wait the peer calls us, we call it (B);
 * it answers A before B. Each reply still reaches its own call. */
TEST_F(IPCDeliver, RepliesAreMatchedBySequenceNotArrival)
{
   PeerProcess p = SpawnPeer({"--mode", "swap"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);
   seen.peer = h;
   VMXfer_SetHandlerInt32(T_WAIT, 0, NestedCallHandler);

   int32 a = 0;
   ASSERT_TRUE(VMXfer_Send(T_SAFE, h, 1, &a));
   EXPECT_EQ(a, 111);
   EXPECT_EQ(seen.nestedAnswer, 222);
   EXPECT_EQ(WaitPeer(p), 0) << p.err;
   EXPECT_NE(p.err.find("T_WAIT answered 6"), std::string::npos) << p.err;
}

/* While we wait for T_WAIT's reply the peer posts T_POST and calls
 * T_SAFE: the safe call runs inside the wait, the post after it. */
TEST_F(IPCDeliver, SafeCallsRunInsideTheWaitPostsAfterIt)
{
   PeerProcess p = SpawnPeer({});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);

   int32 r = 0;
   seen.inSend = true;
   ASSERT_TRUE(VMXfer_Send(T_WAIT, h, 3, &r));
   seen.inSend = false;
   EXPECT_EQ(r, 4);
   EXPECT_EQ(seen.safes, 1);
   EXPECT_TRUE(seen.safeInSend);
   EXPECT_EQ(seen.posts, 0);
   EXPECT_EQ(h->incomingCount, 1);

   Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 0);
   EXPECT_EQ(seen.posts, 1);
   EXPECT_FALSE(seen.postInSend);
   IPC_DisconnectThread(h);
   EXPECT_EQ(WaitPeer(p), 0);
}

/* An unsafe call from a lower priority (the peer "UI", 2, calling us,
 * "VMX", 4) disconnects the peer, unless we currently act for it. */
TEST_F(IPCDeliver, UnsafeCallFromLowerPriority)
{
   for (bool serving : {false, true}) {
      SCOPED_TRACE(serving);
      PeerProcess p = SpawnPeer({"--mode", "lowprio-unsafe", "--peer-type", "6"});
      DisconnectRecord rec;
      IPCThread *&h = Connect(p.fd, &rec);
      int before = seen.doubles;

      if (serving) {
         own->logicalId = h->id;
         ASSERT_TRUE(RunUntil([&] { return seen.doubles == before + 1; }));
         EXPECT_EQ(own->logicalId, h->id);   /* restored after the call */
         own->logicalId = own->id;
         IPC_DisconnectThread(h);
         EXPECT_EQ(WaitPeer(p), 0);
         EXPECT_NE(p.err.find("peer: unsafe call answered 42"), std::string::npos) << p.err;
      } else {
         ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
         EXPECT_EQ(seen.doubles, before);
         EXPECT_EQ(WaitPeer(p), 0);
         EXPECT_NE(LogText().find("Unsafe call (IPCTest_ReturnInt) from lower priority "
                                  "process (my priority 4, caller priority 2)"),
                   std::string::npos);
         EXPECT_EQ(p.err.find("answered"), std::string::npos) << p.err;
      }
   }
}

} // namespace

namespace {

/* IPC_InitialMessage answered with 2.0, 2.1 or 2.2. */
TEST_F(IPCDeliver, BaseProtocolCheck)
{
   struct {
      const char *answer;
      Bool ok;
   } cases[] = {{"2.1", TRUE}, {"2.0", TRUE}, {"2.2", FALSE}, {"3.1", FALSE}};
   for (auto &c : cases) {
      SCOPED_TRACE(c.answer);
      PeerProcess p = SpawnPeer({"--initial", c.answer});
      DisconnectRecord rec;
      IPCThread *&h = Connect(p.fd, &rec, "UI", 6, 0x20000, true);

      EXPECT_EQ(IPC_CheckInitial(h), c.ok);
      if (!c.ok) {
         std::string want = std::string("IPC version negotiation version mismatch: VMX: 2.1, "
                                        "UI: ") + c.answer + "\n";
         EXPECT_NE(LogText().find(want), std::string::npos) << LogText();
      }
      IPC_DisconnectThread(h);
      EXPECT_EQ(WaitPeer(p), 0);
   }
}

/* Versions are offered newest first until the peer accepts one. */
TEST_F(IPCDeliver, VersionNegotiation)
{
   struct {
      std::vector<std::string> args;
      const char *interfaceName;
      Bool agreed;
      int32 major, minor;   /* the peer's answer */
      int offers;
   } cases[] = {
      {{"--accept", "9.11"}, "remoteUI-temp", TRUE, 9, 11, 3},
      {{}, "remoteMKS-temp", TRUE, 11, 6, 1},
      {{}, "other", FALSE, 11, 6, 7},
      {{"--accept", "3.3"}, "remoteUI-temp", FALSE, 3, 3, 7},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.interfaceName);
      PeerProcess p = SpawnPeer(c.args);
      DisconnectRecord rec;
      IPCThread *&h = Connect(p.fd, &rec, "UI", 6, 0x20000, true);
      int32 major = -1, minor = -1, vMajor, vMinor;

      ASSERT_FALSE(IPC_GetThreadVersion(h, &vMajor, &vMinor));
      EXPECT_EQ(IPC_VersionNegotiateThread(h, c.interfaceName, &major, &minor), c.agreed);
      EXPECT_EQ(major, c.major);
      EXPECT_EQ(minor, c.minor);
      EXPECT_EQ(IPC_GetThreadVersion(h, &vMajor, &vMinor), c.agreed);
      if (c.agreed) {
         EXPECT_EQ(vMajor, c.major);
         EXPECT_EQ(vMinor, c.minor);
         /* Numbers above 127 now travel translated, both ways. */
         int32 r = 0;
         ASSERT_TRUE(VMXfer_Send(IPCMSG_IPCTest_ReturnInt, h, 5, &r));
         EXPECT_EQ(r, 10);
      } else {
         std::string want = std::string("IPC ") + c.interfaceName +
                            " version: VMX tried 11.6 which UI rejected with " +
                            std::to_string(c.major) + "." + std::to_string(c.minor) + "\n";
         EXPECT_NE(LogText().find(want), std::string::npos) << LogText();
      }
      IPC_DisconnectThread(h);
      ASSERT_EQ(WaitPeer(p), 0);

      const char *order[] = {"11.6", "10.34", "9.11", "8.10", "6.20", "4.2", "2.0"};
      size_t at = 0;
      for (int k = 0; k < 7; k++) {
         size_t found = p.err.find(std::string("peer: offered ") + order[k] + "\n", at);
         EXPECT_EQ(found != std::string::npos, k < c.offers) << order[k] << "\n" << p.err;
         if (found != std::string::npos) {
            at = found;
         }
      }
   }
}

/* Posts wait while a wait is in progress; a filtered wait runs only the
 * listed threads' posts. */
TEST_F(IPCDeliver, PollFromRunsOnlyTheListedThreads)
{
   PeerProcess pa = SpawnPeer({"--mode", "post"});
   PeerProcess pb = SpawnPeer({"--mode", "post"});
   DisconnectRecord ra, rb;
   IPCThread *&a = Connect(pa.fd, &ra);
   IPCThread *&b = Connect(pb.fd, &rb);

   VMXfer_EnterNested(TRUE);
   ASSERT_TRUE(RunUntil([&] { return a->incomingCount == 1 && b->incomingCount == 1; }));
   EXPECT_EQ(seen.posts, 0);
   VMXfer_EnterNested(FALSE);

   IPCThread *only[1] = {a};
   VMXfer_PollFrom(TRUE, 1, only);
   EXPECT_EQ(seen.posts, 1);
   EXPECT_EQ(a->incomingCount, 0);
   EXPECT_EQ(b->incomingCount, 1);
   EXPECT_EQ(VMXferGetState()->listed, nullptr);   /* the filter ends with the turn */
   EXPECT_TRUE(VMXferProcessQueue());
   EXPECT_EQ(seen.posts, 2);

   IPC_DisconnectThread(a);
   IPC_DisconnectThread(b);
   EXPECT_EQ(WaitPeer(pa), 0);
   EXPECT_EQ(WaitPeer(pb), 0);
}

/* Numbers up to 127 go at once; above 127 the sender waits for the
 * version, and past the time-out the peer is disconnected. */
TEST_F(IPCDeliver, SendWaitsForNegotiationUntilTheTimeOut)
{
   PeerProcess p = SpawnPeer({});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec, "UI", 7, 0x20000, true);
   static const uint8 block[2] = {9, 9};

   EXPECT_EQ(IPC_GetNegotiationTimeout(), 15000000);
   IPC_SetNegotiationTimeout(200000);
   ASSERT_TRUE(VMXfer_Send(IPCMSG_VMX_VersionExtended, h));
   EXPECT_EQ(LogText().find("Waiting for version negotiation"), std::string::npos);

   EXPECT_FALSE(VMXfer_Send(IPCMSG_Disk_CreatePlainDisk, h, "d", 1, 2, 3, 4, block, 2));
   EXPECT_TRUE(Gone(h));
   EXPECT_EQ(rec.calls, 1);
   EXPECT_FALSE(rec.unexpected);
   std::string log = LogText();
   EXPECT_NE(log.find("VMxfer: Waiting for version negotiation...\n"), std::string::npos);
   EXPECT_NE(log.find("IPC: Version negotiation timeout (Disk_CreatePlainDisk), "
                      "disconnecting thread UI.\n"),
             std::string::npos)
      << log;
   EXPECT_EQ(WaitPeer(p), 0);
   EXPECT_NE(p.err.find("peer: version extended"), std::string::npos) << p.err;
}

/* A numbered message that arrives before the version is agreed waits in
 * the queue and runs once the version is agreed. */
TEST_F(IPCDeliver, EarlyMessageWaitsForTheVersion)
{
   PeerProcess p = SpawnPeer({"--mode", "early"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec, "UI", 6, 0x20000, true);
   int32 major, minor;

   ASSERT_TRUE(RunUntil([&] { return h->incomingCount == 1; }));
   Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 0);
   EXPECT_EQ(seen.disk, "");
   EXPECT_NE(LogText().find("VMXfer_ReceiveMessage (VMX): Early message 130 for thread UI (6)\n"),
             std::string::npos);

   ASSERT_TRUE(IPC_VersionNegotiateThread(h, "remoteUI-temp", &major, &minor));
   ASSERT_TRUE(RunUntil([&] { return seen.disk != ""; }));
   EXPECT_EQ(seen.disk, "disk.hvx");
   EXPECT_EQ(h->incomingCount, 0);
   IPC_DisconnectThread(h);
   EXPECT_EQ(WaitPeer(p), 0);
}

/* An early message whose number the agreed version does not know
 * disconnects its sender once the version is agreed. */
TEST_F(IPCDeliver, EarlyMessageWithoutTranslation)
{
   PeerProcess p = SpawnPeer({"--mode", "early-bad"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec, "UI", 6, 0x20000, true);
   int32 major, minor;

   ASSERT_TRUE(RunUntil([&] { return h->incomingCount == 1; }));
   EXPECT_TRUE(IPC_VersionNegotiateThread(h, "remoteUI-temp", &major, &minor));
   ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
   EXPECT_NE(LogText().find("VMXferProcessQueue: Message type translation failed for "
                            "message -1 (600).\n"),
             std::string::npos)
      << LogText();
   EXPECT_EQ(WaitPeer(p), 0);
}

/* A number this side never declared is never dispatched; once its
 * sender is gone the packet is dropped and the thread disposed. */
TEST_F(IPCDeliver, UndeclaredNumberIsNeverDispatched)
{
   PeerProcess p = SpawnPeer({"--mode", "unknown"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);

   ASSERT_TRUE(RunUntil([&] { return h->incomingCount == 1; }));
   for (int i = 0; i < 3; i++) {
      Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 0);
   }
   EXPECT_EQ(h->incomingCount, 1);
   EXPECT_EQ(VMXfer_GetKind(T_UNKNOWN), 0);

   IPC_DisconnectThread(h);
   Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 0);
   EXPECT_EQ(h, nullptr);
   EXPECT_EQ(IPCGetState()->vanishedCount, 0);
   EXPECT_EQ(VMXferGetState()->incomingHead, nullptr);
   EXPECT_EQ(WaitPeer(p), 0);
}

/* Malformed input from a peer disconnects that peer; this process goes
 * on. */
TEST_F(IPCDeliver, ProtocolViolationsDisconnectThePeer)
{
   struct {
      const char *mode;
      const char *warning;
   } cases[] = {
      {"bad-magic", "IPC Magic number does not match -- disconnecting thread UI.\n"},
      {"number0", "Message number 0 is out of the range of valid messages -- disconnecting "
                  "thread UI.\n"},
      {"number1024", "VMXferReceiveMessage: Message type translation failed for message -1 "
                     "(1024).\n"},
      {"truncated", "Could not unmarshall message (number 103) -- disconnecting thread UI.\n"},
      {"oversize", "IPC: Thread UI announced a payload of 2097152 bytes (limit 1048576)"},
      {"unhandled", "NOT_REACHED: Message #103 (T_Echo)\n"},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.mode);
      PeerProcess p = SpawnPeer({"--mode", c.mode});
      DisconnectRecord rec;
      IPCThread *&h = Connect(p.fd, &rec);

      ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
      EXPECT_EQ(rec.calls, 1);
      EXPECT_FALSE(rec.unexpected);
      EXPECT_NE(LogText().find(c.warning), std::string::npos) << LogText();
      EXPECT_EQ(WaitPeer(p), 0) << p.err;
   }
}

TEST_F(IPCDeliver, CallTimeOutDisconnects)
{
   PeerProcess p = SpawnPeer({"--mode", "stall"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);
   int32 r = -5;

   IPC_SetCallTimeout(h, 100000);
   EXPECT_FALSE(VMXfer_Send(T_SAFE, h, 1, &r));
   EXPECT_EQ(r, -5);   /* outputs untouched */
   EXPECT_TRUE(Gone(h));
   EXPECT_NE(LogText().find("IPC: Call timeout, disconnecting thread UI.\n"), std::string::npos);
   WaitPeer(p, true);
}

/* The peer floods us while we do not read: its own write limit stops it,
 * and we see its connection end without a goodbye. */
TEST_F(IPCDeliver, PeerBurstOverItsWriteLimit)
{
   PeerProcess p = SpawnPeer({"--mode", "burst"});
   DisconnectRecord rec;
   IPCThread *&h = Connect(p.fd, &rec);

   EXPECT_EQ(WaitPeer(p), 3);
   EXPECT_NE(p.err.find("IPC: IPCThread (VMX) exceeded write buffer limit: 3 packets"),
             std::string::npos)
      << p.err;
   EXPECT_NE(p.err.find("peer: burst refused at 2\n"), std::string::npos) << p.err;
   ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
   EXPECT_TRUE(rec.unexpected);
}

/* After IPC_Farewell the close is expected: the default callback logs it
 * and the process goes on. Without it, an installed callback hears of
 * an unexpected loss. */
TEST_F(IPCDeliver, PeerGoingAway)
{
   {
      PeerProcess p = SpawnPeer({"--mode", "farewell"});
      IPCThread *&h = Connect(p.fd, NULL);
      ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
      EXPECT_NE(LogText().find("VMX IPC The \"UI\" thread exited cleanly.\n"),
                std::string::npos)
         << LogText();
      EXPECT_EQ(WaitPeer(p), 0);
   }
   {
      PeerProcess p = SpawnPeer({"--mode", "close"});
      DisconnectRecord rec;
      IPCThread *&h = Connect(p.fd, &rec);
      ASSERT_TRUE(RunUntil([&] { return Gone(h); }));
      EXPECT_EQ(rec.calls, 1);
      EXPECT_TRUE(rec.unexpected);
      EXPECT_NE(LogText().find("VMX IPC closed the connection with thread UI"),
                std::string::npos);
      EXPECT_EQ(WaitPeer(p), 0);
   }
}

/* Own thread, the "VMX" peer and a second peer on socket pairs; the ids
 * come from the VMX peer. */
class IPCSocketPair : public IPCFixture {
protected:
   void DeclareOwn() override {}
};

TEST_F(IPCSocketPair, ConnectSocketPairPeers)
{
   PeerProcess vmxPeer = SpawnPeer({"--name", "VMX", "--type", "1", "--role", "0x10000",
                                    "--peer-name", "tarnwick", "--peer-type", "6",
                                    "--peer-role", "0x20000", "--ui-id", "77"});
   PeerProcess uiPeer = SpawnPeer({"--peer-name", "tarnwick", "--peer-type", "6"});
   IPCThreadParams ownParams, uiParams;
   IPCThread *vmx = NULL, *ui = NULL;
   int32 major, minor;

   IPC_SetThreadParams(&ownParams, "tarnwick", 6, 0x20000, FALSE);
   IPC_SetThreadParams(&uiParams, "UI", 2, 0x20000, TRUE);
   IPC_ConnectSocketPairPeers(&ownParams, &uiParams, vmxPeer.fd, uiPeer.fd, &vmx, &ui);
   IPC_PushWatch(&vmx);
   IPC_PushWatch(&ui);

   ASSERT_NE(vmx, nullptr);
   ASSERT_NE(ui, nullptr);
   EXPECT_STREQ(IPC_GetMyName(), "tarnwick");
   EXPECT_STREQ(IPC_GetThreadName(vmx), "VMX");
   EXPECT_EQ(vmx->typeMask, 1u);
   EXPECT_EQ(vmx->roleMask, 0x10000u);
   EXPECT_EQ(vmx->priority, 4);
   EXPECT_TRUE(IPC_GetThreadVersion(vmx, &major, &minor));
   EXPECT_EQ(major * 100 + minor, 1106);
   EXPECT_TRUE(IPC_GetThreadVersion(ui, &major, &minor));   /* current-version pair */
   /* The VMX peer numbers its own thread 1 and us 2. */
   EXPECT_EQ(IPC_GetMyID(), 2);
   EXPECT_EQ(IPC_GetThreadID(vmx), 1);
   EXPECT_EQ(IPC_GetThreadID(ui), 77);
   EXPECT_EQ(IPC_GetVMXFd(), IPC_GetThreadFd(vmx));
   EXPECT_EQ(IPC_FindThreadByType(1), vmx);
   EXPECT_EQ(IPC_GetRoleUnion(), 0x30000u);

   IPC_PopWatch();
   IPC_PopWatch();
   IPC_exit();
   EXPECT_EQ(WaitPeer(vmxPeer), 0);
   EXPECT_EQ(WaitPeer(uiPeer), 0);
}

/* Declares a peer that closes at once, with the default disconnect
 * callback, and serves it forever. */
void
ServeClosingPeer(void)
{
   PeerProcess p = SpawnPeer({"--mode", "close"});
   IPCThreadParams ownParams;
   IPCThreadParams peerParams;
   IPCThread *t;

   if (CommonState_Get() == NULL) {
      CommonState_Create();
   }
   Poll_InitDefault();
   IPC_Init(NULL);
   IPC_SetThreadParams(&ownParams, "VMX", 1, 0x10000, FALSE);
   IPC_DeclareOwnThread(&ownParams);
   IPC_SetThreadParams(&peerParams, "UI", 6, 0x20000, FALSE);
   t = IPC_DeclareThread(&peerParams, IPC_CreateConnection(IPC_CONNECTION_SOCKET, p.fd, TRUE));
   IPC_StartReading(t);
   WaitPeer(p);
   for (;;) {
      Poll_Loop(FALSE, NULL, POLL_CS_IPC);
   }
}

/* A peer lost without goodbye ends this process through the default
 * disconnect callback. */
TEST(IPCDeathTest, PeerLostWithoutGoodbyeEndsTheProcess)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(ServeClosingPeer(), ::testing::ExitedWithCode(1), "");
}

} // namespace
