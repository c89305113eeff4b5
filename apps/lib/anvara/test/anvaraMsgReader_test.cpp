/* The reply reader against the scripted message peer, a real process on
 * the other end of a socket pair. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anvaraAsyncOp.h"
#include "anvaraMsgReader.h"
#include "anvaraTestUtil.h"
#include "asyncsocket.h"

namespace {

// The values are copied out of the reply inside OnReply, so a test can compare them after the
// reader has moved on.
struct Delivered {
   int32 error;
   int32 result;
   uint32 word23;
   std::vector<uint8> body;
   // Length as the callback got it, header included. It is 43 for a reply delivered without a
   // body, so the fixed header is 43 bytes.
   uint32 length;
};

struct Channel {
   AsyncSocket *asock = nullptr;
   AnvaraMsgReader reader;
   std::vector<Delivered> delivered;
   bool closed = false;
   // Returned by OnReply; when true it asks the reader to close the channel after that reply.
   bool closeOnReply = false;
   std::vector<uint32> serials;   /* of the requests sent */
};

Bool
OnReply(AnvaraMsgReader *, AnvaraAsyncOp *, const uint8 *reply, uint32 length, void *data)
{
   Channel *ch = static_cast<Channel *>(data);
   Delivered d;
   d.error = (int32)AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_ERROR);
   d.result = (int32)AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_RESULT);
   d.word23 = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_REPLY_WORD);
   d.body.assign(reply + ANVARA_MSG_REPLY_LEN, reply + length);
   d.length = length;
   ch->delivered.push_back(d);
   return ch->closeOnReply ? TRUE : FALSE;
}


void
OnClosed(AnvaraMsgReader *, void *data)
{
   static_cast<Channel *>(data)->closed = true;
}


// StartRequest is given just the operation, so it finds its socket and serial list through this
// pointer. StartPeer sets it before a test queues a request.
Channel *current = nullptr;

// The request buffer has to outlive AsyncSocket_Send, so it is freed here once the socket is done
// with it. StartRequest frees it itself when the send is refused.
void
FreeSent(void *buf, int, AsyncSocket *, void *)
{
   free(buf);
}


/* Sends a 39-byte request (opcode 2, body "abcd") and stays running. */
void
StartRequest(AnvaraAsyncOp *op)
{
   // Recorded in sending order, so serials[i] belongs to line i of the peer's log.
   current->serials.push_back(op->serial);
   uint8 *req = AnvaraMsg_AllocRequest(39, 2, op->serial, 0);
   memcpy(req + 35, "abcd", 4);
   if (AsyncSocket_Send(current->asock, req, 39, FreeSent, nullptr) != 0) {
      free(req);
      // A request that was not sent gets no reply, so the operation is finished here; otherwise
      // Await would wait in vain.
      AnvaraAsyncOp_Finish(ANVARA_FAIL, op);
   }
}


class MsgReaderTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(ANVARA_OK, Init(false));
      vmRec_ = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr, nullptr);
      ASSERT_NE(nullptr, vmRec_);
      // The address is what counts: StartPeer hands the same one to the reader, so the reader and
      // the handle record name the same VM.
      vmRec_->object = &vmObject_;
      // Some peers close their end while a request may still be written. The default action of
      // SIGPIPE would then end the whole test process instead of failing the send.
      signal(SIGPIPE, SIG_IGN);
   }
   void TearDown() override {
      StopPeer();
      // The object is a member of the fixture and not the record's own memory, so it is detached
      // before the handle is released.
      vmRec_->object = nullptr;
      AnvaraHandle_Release(vmRec_->handle);
      AnvaraHostedTest::TearDown();
   }
   void StartPeer(const std::vector<std::string> &answers) {
      int sv[2];
      // Both ends start close-on-exec. If the peer inherited our end as well, closing ours would
      // not show as end of file on its side.
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
      ch_.closed = false;
      log_ = tmp_ / ("requests-" + std::to_string(++peers_));
      std::vector<std::string> args = { ANVARA_MSG_PEER, "--fd", std::to_string(sv[1]),
                                        "--log", log_ };
      for (const std::string &a : answers) {
         args.push_back("--answer");
         args.push_back(a);
      }
      pid_ = fork();
      ASSERT_GE(pid_, 0);
      if (pid_ == 0) {
         // Clears close-on-exec in the child for the peer's own end alone, whose number was passed
         // with --fd.
         fcntl(sv[1], F_SETFD, 0);
         std::vector<char *> argv;
         for (std::string &a : args) {
            argv.push_back(&a[0]);
         }
         argv.push_back(nullptr);
         execv(argv[0], argv.data());
         // Reached if execv fails. _exit skips the exit handlers and buffered output copied from
         // the parent, and StopPeer then returns a nonzero status.
         _exit(127);
      }
      // The parent's copy of the peer's end must go, or a peer that exits would not show as end of
      // file on sv[0]. The ShortBody and Close cases depend on that.
      close(sv[1]);
      ch_.asock = AsyncSocket_AttachToFd(sv[0], nullptr, nullptr);
      ASSERT_NE(nullptr, ch_.asock);
      AnvaraMsgReader_Init(&ch_.reader, &vmObject_, OnReply, OnClosed, &ch_);
      current = &ch_;
      ASSERT_EQ(0, AnvaraMsgReader_Start(&ch_.reader, ch_.asock));
   }
   /* Closes our end and collects the peer's exit status. */
   int StopPeer() {
      // Our end is closed before waitpid, which blocks until the child exits; a peer still waiting
      // for requests would keep it blocked.
      AnvaraMsgReader_Close(&ch_.reader);
      AnvaraTestDrainLoop();
      int status = -1;
      // TearDown calls this again after a test already did. With pid_ back at -1 the second call
      // does not wait and returns -1.
      if (pid_ > 0) {
         waitpid(pid_, &status, 0);
         pid_ = -1;
      }
      return status;
   }
   /* Queues one request on the VM; the callback once complete. */
   AnvaraHandle Request() {
      // The caller owns this callback handle and passes it to Await, which releases it.
      AnvaraHandle cb = 0;
      EXPECT_EQ(ANVARA_OK, Anvara_CreateHandle(ANVARA_HANDLETYPE_CALLBACK, &cb));
      AnvaraAsyncOp_Queue(AnvaraAsyncOp_Alloc(2, StartRequest, AnvaraAsyncOp_SignalCallback,
                                              vmRec_, cb));
      return cb;
   }
   static bool Complete(AnvaraHandle cb) {
      Bool c = FALSE;
      AnvaraCallback_IsComplete(cb, &c);
      return c != FALSE;
   }
   AnvaraError Await(AnvaraHandle cb) {
      EXPECT_TRUE(AnvaraTestLoopUntil([cb] { return Complete(cb); }));
      AnvaraCallback_SelectResult(cb, 0);
      AnvaraError e = AnvaraCallback_GetError(cb);
      AnvaraHandle_Release(cb);
      return e;
   }
   // Call this after StopPeer, when the peer has exited and its log is complete. A log that cannot
   // be opened gives no lines.
   std::vector<std::string> Logged() {
      std::vector<std::string> lines;
      FILE *f = fopen(log_.c_str(), "r");
      char buf[4096];
      while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
         lines.push_back(std::string(buf, strcspn(buf, "\n")));
      }
      if (f != nullptr) {
         fclose(f);
      }
      return lines;
   }
   // Builds the hex line expected for a request. The serial goes in least significant byte first:
   // 0x01020304 becomes 04030201.
   static std::string RequestHex(uint32 serial) {
      char id[9];
      snprintf(id, sizeof id, "%02x%02x%02x%02x", serial & 0xff, (serial >> 8) & 0xff,
               (serial >> 16) & 0xff, serial >> 24);
      // 23000000 is 35, the offset at which StartRequest puts the body, 04000000 matches the 4
      // body bytes, and 61626364 is "abcd"; 39 bytes in all.
      return std::string("01000dd0" "0200" "23000000" "04000000" "01"
                         "02000000" "00000000" "ffffffff") + id + "00000000" "61626364";
   }

   int vmObject_ = 0;
   AnvaraHandleRecord *vmRec_ = nullptr;
   Channel ch_;
   VmdbTempDir tmp_;
   std::string log_;
   int peers_ = 0;
   pid_t pid_ = -1;
};


/* One peer a case. */
struct WholeReply {
   const char *id;
   const char *answer;
   int32 result;
   std::vector<uint8> body;
   uint32 word23;
};

// The peer's body text is hex, so 0a0b0c arrives as 10, 11, 12. Answers without err must still
// complete with ANVARA_OK.
const WholeReply kWholeReplies[] = {
   { "Whole", "err=0,res=7,body=0a0b0c", 7, { 10, 11, 12 }, 0 },
   { "ByteByByte", "res=8,body=01020304050607,mode=bytewise", 8, { 1, 2, 3, 4, 5, 6, 7 }, 0 },
   { "AfterABadMagic", "res=9,mode=badmagic", 9, {}, 0 },
   { "AfterABadVersion", "res=10,body=ff,mode=badversion", 10, { 0xff }, 0 },
   { "Word23", "res=11,w23=1", 11, {}, 1 },
};

class MsgReaderReplyTest : public MsgReaderTest,
                           public ::testing::WithParamInterface<WholeReply> {};

TEST_P(MsgReaderReplyTest, RepliesWholeInPiecesAndAfterBadHeaders)
{
   const WholeReply &c = GetParam();
   ch_.delivered.clear();
   StartPeer({ c.answer });
   EXPECT_EQ(ANVARA_OK, Await(Request()));
   // One delivery also holds for the two bad-header cases: the bad header is passed over without a
   // callback and without closing the channel.
   ASSERT_EQ(1u, ch_.delivered.size());
   EXPECT_EQ(c.result, ch_.delivered[0].result);
   EXPECT_EQ(c.body, ch_.delivered[0].body);
   EXPECT_EQ(c.word23, ch_.delivered[0].word23);
   EXPECT_FALSE(ch_.closed);
   EXPECT_EQ(0, StopPeer());
   std::vector<std::string> logged = Logged();
   ASSERT_EQ(1u, logged.size());
   EXPECT_EQ(RequestHex(ch_.serials.back()), logged[0]);
}

INSTANTIATE_TEST_SUITE_P(MsgReaderTest, MsgReaderReplyTest, ::testing::ValuesIn(kWholeReplies),
                         [](const ::testing::TestParamInfo<WholeReply> &info) {
                            return std::string(info.param.id);
                         });


TEST_F(MsgReaderTest, FramingSurvivesErrorBodiesAndStaleReplies)
{
   /* An error reply's body is not delivered and its bytes are skipped;
    * a second copy of a reply finds its operation gone and is dropped. */
   StartPeer({ "err=3006,res=5,body=deadbeefdeadbeef", "res=6,mode=twice", "res=7,body=77" });
   AnvaraHandle first = Request();
   EXPECT_EQ(ANVARA_VM_NOT_RUNNING, Await(first));
   // The peer sends this reply twice. The third request can then give result 7 only if the extra
   // copy was consumed and the stream stayed aligned.
   EXPECT_EQ(ANVARA_OK, Await(Request()));
   EXPECT_EQ(ANVARA_OK, Await(Request()));
   ASSERT_EQ(3u, ch_.delivered.size());
   EXPECT_EQ(3006, ch_.delivered[0].error);
   // 43 is the header alone; the 8 body bytes of the error reply are not counted.
   EXPECT_EQ(43u, ch_.delivered[0].length);
   EXPECT_TRUE(ch_.delivered[0].body.empty());
   EXPECT_EQ(6, ch_.delivered[1].result);
   EXPECT_EQ(7, ch_.delivered[2].result);
   EXPECT_EQ(std::vector<uint8>{ 0x77 }, ch_.delivered[2].body);
   EXPECT_FALSE(ch_.closed);
   EXPECT_EQ(0, StopPeer());
   std::vector<std::string> logged = Logged();
   ASSERT_EQ(3u, logged.size());
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(RequestHex(ch_.serials[i]), logged[i]);
   }
}


struct MisbehavingPeer {
   const char *id;
   const char *answer;
   AnvaraError error;
};

const MisbehavingPeer kMisbehavingPeers[] = {
   { "HugeLength", "res=1,mode=hugelen", ANVARA_INVALID_MESSAGE_HEADER },
   { "ShortBody", "res=1,body=0102,mode=short", ANVARA_ERROR_CANNOT_CONNECT_TO_VM },
   { "Close", "mode=close", ANVARA_ERROR_CANNOT_CONNECT_TO_VM },
};

class MsgReaderMisbehavingTest : public MsgReaderTest,
                                 public ::testing::WithParamInterface<MisbehavingPeer> {};

TEST_P(MsgReaderMisbehavingTest, PeersCloseTheChannel)
{
   const MisbehavingPeer &c = GetParam();
   ch_.delivered.clear();
   ch_.closed = false;
   StartPeer({ c.answer });
   AnvaraHandle a = Request();
   // Queued before the first is awaited, so the failure has two operations to end, both with the
   // case's error.
   AnvaraHandle b = Request();
   EXPECT_EQ(c.error, Await(a));
   EXPECT_EQ(c.error, Await(b)) << "every running operation of the VM";
   EXPECT_TRUE(ch_.closed);
   // A reply that was partly read when the channel failed must be given up too, as with ShortBody.
   EXPECT_EQ(nullptr, ch_.reader.reply) << "nothing kept";
   EXPECT_TRUE(ch_.delivered.empty());
   StopPeer();
}

INSTANTIATE_TEST_SUITE_P(MsgReaderTest, MsgReaderMisbehavingTest,
                         ::testing::ValuesIn(kMisbehavingPeers),
                         [](const ::testing::TestParamInfo<MisbehavingPeer> &info) {
                            return std::string(info.param.id);
                         });


TEST_F(MsgReaderTest, AReplyMayAskForTheChannelToClose)
{
   StartPeer({ "res=3", "res=4" });
   ch_.closeOnReply = true;
   AnvaraHandle a = Request();
   // The reply that asks for the close still completes its own operation with success.
   EXPECT_EQ(ANVARA_OK, Await(a));
   EXPECT_TRUE(ch_.closed);
   EXPECT_EQ(nullptr, ch_.reader.asock);
   // AnvaraMsgReader_Close runs here on a reader that has already closed itself, and the peer must
   // still end with status 0.
   EXPECT_EQ(0, StopPeer());
}


/* Without a VM the bytes are read in pairs and dropped. */
TEST(MsgReaderCore, WithoutAVmEverythingIsDropped)
{
   AnvaraMsgReader r;
   AnvaraMsgReader_Init(&r, nullptr, nullptr, nullptr, nullptr);
   uint8 *buf = nullptr;
   uint32 len = 0;
   AnvaraMsgReader_Next(&r, &buf, &len);
   EXPECT_EQ(2u, len);
   // The two bytes at buf are left unfilled, since without a VM their content does not matter; the
   // reader accepts them and asks for two more.
   EXPECT_TRUE(AnvaraMsgReader_Received(&r));
   AnvaraMsgReader_Next(&r, &buf, &len);
   EXPECT_EQ(2u, len);
}

} // namespace
