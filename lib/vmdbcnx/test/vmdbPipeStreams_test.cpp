/* vmdbPipeStreams_test.cpp --
 *    The pipe over a socket and the connection pipe object on a GLib
 *    main loop: messages on the wire, sends that block and finish later,
 *    waits, a peer that closes or talks garbage, and a peer in another
 *    process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

#include "../../vmdb/test/vmdbLoopUtil.h"
#include "../../vmdb/test/vmdbTestUtil.h"
#include "ssl.h"
#include "vmdbPipe.h"
#include "vmdbPipeStreams.h"

namespace {

// The list is circular with the head embedded in the poll object, so the walk ends on coming back
// to the head; an empty list counts 0.
int
Watches(VmdbPoll *p)
{
   int n = 0;
   for (VmdbPollLink *l = p->watches.next; l != &p->watches; l = l->next) {
      n++;
   }
   return n;
}

// F_GETFD fails only when the number names no open descriptor, so this asks the kernel and leaves
// the descriptor untouched.
bool
IsOpen(int fd)
{
   return fcntl(fd, F_GETFD) != -1;
}

/* Everything the descriptor holds now, without blocking. */
std::string
Drain(int fd)
{
   std::string out;
   char buf[4096];
   ssize_t n;
   // An empty socket, a closed peer and an error all end the loop alike, so an empty result only
   // says that no bytes were there.
   while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      out.append(buf, (size_t)n);
   }
   return out;
}

void
WriteAll(int fd, const std::string &bytes)
{
   // ASSERT_EQ returns from this helper only, which is why it is void; the calling test goes on
   // after a short write, marked as failed.
   ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
}

// Wire form of one token: its length in hexadecimal, a space, then the bytes. "longer" gives "6
// longer", and a token of 512 * 1024 bytes starts with "80000 ".
std::string
Token(const std::string &s)
{
   char h[16];
   snprintf(h, sizeof h, "%zx ", s.size());
   return h + s;
}

// The zero byte that ends a message. The count is explicit because a string built from the literal
// alone would be empty.
const std::string kNul(1, '\0');

// Each test gets a connected socket pair, with end i in fd_[i]. A test that closes an end itself
// must set the entry to -1, or TearDown closes that number again.
class PipeStreams : public ::testing::Test {
protected:
   void SetUp() override {
      /* As in the program: a write to a closed peer fails, not kills. */
      signal(SIGPIPE, SIG_IGN);
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd_));
   }
   void TearDown() override {
      // Pipes go first, since the last release also closes the descriptor. The loop below
      // therefore skips the owned ones and closes only ends that no pipe took over.
      for (VmdbPipe *p : pipes_) {
         p->Release(p);
      }
      for (int fd : fd_) {
         if (fd >= 0 && !owned(fd)) {
            close(fd);
         }
      }
   }
   /* A pipe on end i that the fixture releases. */
   VmdbPipe *Pipe(int i) {
      VmdbPipe *p = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd_[i]),
                                            VMDB_PIPE_STREAM_FD);
      EXPECT_NE(nullptr, p);
      // A new pipe starts with a reference count of zero, so this takes the first reference, the
      // one TearDown gives back.
      p->AddRef(p);
      pipes_.push_back(p);
      owned_.push_back(fd_[i]);
      return p;
   }
   /* Releases a pipe before the end of the test. */
   void Drop(VmdbPipe *p) {
      for (size_t i = 0; i < pipes_.size(); i++) {
         if (pipes_[i] == p) {
            pipes_.erase(pipes_.begin() + i);
         }
      }
      p->Release(p);
   }
   bool owned(int fd) const {
      for (int o : owned_) {
         if (o == fd) {
            return true;
         }
      }
      return false;
   }
   /* Small socket buffers, so that a large message blocks. */
   void SmallBuffers() {
      // Only the direction from end 0 to end 1 is narrowed, so tests that need a blocked send must
      // write on end 0.
      int size = 4096;
      setsockopt(fd_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(fd_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
   }
   // Joins tokens with "|" until ReadStr returns something other than 0. The code 0 means more is
   // buffered and 1 that this was the last token of the last whole message, so borders between
   // messages do not show. A negative code adds nothing and ends up in *last.
   std::string ReadAll(VmdbPipe *p, int *last) {
      std::string out;
      char dest[256];
      int rc;
      do {
         rc = p->ReadStr(p, dest, sizeof dest);
         if (rc < 0) {
            break;
         }
         out += std::string(dest) + "|";
      } while (rc == 0);
      *last = rc;
      return out;
   }

   int fd_[2];
   std::vector<VmdbPipe *> pipes_;
   std::vector<int> owned_;
};

TEST_F(PipeStreams, SendPutsOneMessageOnTheWire)
{
   VmdbPipe *p = Pipe(0);
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, p->GetState(p));
   EXPECT_TRUE(fcntl(fd_[0], F_GETFL) & O_NONBLOCK);
   EXPECT_EQ(fd_[0], p->GetFd(p, FALSE));
   EXPECT_EQ(fd_[0], p->GetFd(p, TRUE));

   EXPECT_EQ(0, p->Send(p, 0));   /* nothing written: nothing sent */
   EXPECT_EQ("", Drain(fd_[1]));

   ASSERT_EQ(0, p->WriteStr(p, "SUBSCRIBE"));
   ASSERT_EQ(0, p->WriteStr(p, NULL));
   ASSERT_EQ(0, p->WriteStr(p, "\n"));
   ASSERT_EQ(0, p->Send(p, 0));
   // A NULL string travels as a token of length zero. The count of 17 is 11 for "9 SUBSCRIBE", 2
   // for "0 ", 3 for "1 \n" and 1 for the closing zero byte, which the literal alone would lose.
   EXPECT_EQ(std::string("9 SUBSCRIBE0 1 \n\0", 17), Drain(fd_[1]));
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, p->GetState(p));

   /* Mode 1 waits until it is out, which it already is. */
   ASSERT_EQ(0, p->WriteStr(p, "END"));
   EXPECT_EQ(0, p->Send(p, 1));
   EXPECT_EQ(std::string("3 END\0", 6), Drain(fd_[1]));
}

TEST_F(PipeStreams, ReceivesWholeMessagesOnly)
{
   VmdbPipe *p = Pipe(0);
   char dest[64];
   EXPECT_EQ(VMDB_E_PIPE_WOULDBLOCK, p->ReadStr(p, dest, sizeof dest));

   // Two whole messages and the start of a third arrive together. The tail "3 de" has to stay in
   // the reading buffer without making the pipe readable once "c" is taken.
   WriteAll(fd_[1], Token("a") + Token("b") + kNul + Token("c") + kNul +
                       "3 de");
   EXPECT_EQ(0, p->Process(p));
   EXPECT_TRUE(p->GetState(p) & VMDB_PIPE_READABLE);
   int last;
   EXPECT_EQ("a|b|c|", ReadAll(p, &last));
   EXPECT_EQ(1, last);
   EXPECT_FALSE(p->GetState(p) & VMDB_PIPE_READABLE);
   EXPECT_EQ(VMDB_E_PIPE_WOULDBLOCK, p->ReadStr(p, dest, sizeof dest));

   /* Nothing new: no progress and still no message. */
   EXPECT_EQ(1, p->Process(p));
   // With 0 the wait gives up before it polls; with 250 it spends two empty rounds of 100 ms
   // first.
   EXPECT_EQ(VMDB_E_TIMEOUT, p->WaitTimeout(p, VMDB_PIPE_WAIT_READ, 0));
   EXPECT_EQ(VMDB_E_TIMEOUT, p->WaitTimeout(p, VMDB_PIPE_WAIT_READ, 250));
   EXPECT_EQ(0, p->WaitTimeout(p, VMDB_PIPE_WAIT_NONE, 0));

   // One more byte and the terminator complete the token begun above: "de" and "f" make the
   // announced three bytes.
   WriteAll(fd_[1], "f" + kNul);
   EXPECT_EQ(0, p->Wait(p, VMDB_PIPE_WAIT_READ));
   VmdbCountingAllocator a;
   char *out = NULL;
   EXPECT_EQ(1, p->AllocReadStr(p, &a.allocator, &out));
   EXPECT_STREQ("def", out);
   // The string belongs to the caller and goes back through the allocator that supplied it.
   a.allocator.free(&a.allocator, out);

   /* A too-small destination is no fault of the pipe. */
   WriteAll(fd_[1], Token("longer") + kNul);
   ASSERT_EQ(0, p->Wait(p, VMDB_PIPE_WAIT_READ));
   // "longer" needs seven bytes with its terminator. The failed read neither consumes the token
   // nor breaks the pipe, so the next read with enough room still gets it.
   EXPECT_EQ(VMDB_E_BUFFERSMALL, p->ReadStr(p, dest, 3));
   EXPECT_EQ((uint32)(VMDB_PIPE_WRITABLE | VMDB_PIPE_READABLE), p->GetState(p));
   EXPECT_EQ(1, p->ReadStr(p, dest, sizeof dest));
}

TEST_F(PipeStreams, BlockedSendFinishesInProcess)
{
   SmallBuffers();
   VmdbPipe *p = Pipe(0);
   std::string big(512 * 1024, 'm');
   ASSERT_EQ(0, p->WriteStr(p, big.c_str()));
   // Success here means the write was started, not that it is out. The stream keeps using the
   // writing buffer, so new tokens and a second send are refused until it has finished.
   ASSERT_EQ(0, p->Send(p, 0));
   EXPECT_FALSE(p->GetState(p) & VMDB_PIPE_WRITABLE);
   EXPECT_EQ(VMDB_E_PIPE_WOULDBLOCK, p->WriteStr(p, "more"));
   EXPECT_EQ(VMDB_E_PIPE_WOULDBLOCK, p->Send(p, 0));

   std::string got;
   // Each round empties the reader's end, which makes room, and then lets Process finish the
   // pending part and start the next. Without the draining the send would never complete; the 10 s
   // limit turns a stall into a failure.
   while (!(p->GetState(p) & VMDB_PIPE_WRITABLE)) {
      struct pollfd pfd = {fd_[1], POLLIN, 0};
      ASSERT_EQ(1, poll(&pfd, 1, 10000));
      got += Drain(fd_[1]);
      ASSERT_GE(p->Process(p), 0);
   }
   // The last Process call may have written bytes after the drain before it, so the tail is still
   // in the socket.
   got += Drain(fd_[1]);
   EXPECT_EQ(Token(big) + kNul, got);
   EXPECT_EQ(0, p->WriteStr(p, "more"));
}

TEST_F(PipeStreams, PeerClosingBreaksThePipe)
{
   VmdbPipe *p = Pipe(0);
   close(fd_[1]);
   fd_[1] = -1;
   VmdbLogMark mark;
   // The call that meets the end of the stream reports the read failure and marks the pipe broken;
   // later calls see the mark and return VMDB_E_PIPEBROKEN without touching the socket.
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, p->Process(p));
   EXPECT_TRUE(mark.Has("vmdbPipe_Streams Couldn't read: OVL_STATUS_EOF\n"));
   EXPECT_TRUE(p->GetState(p) & VMDB_PIPE_BROKEN);
   EXPECT_EQ(VMDB_E_PIPEBROKEN, p->Process(p));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, p->WaitTimeout(p, VMDB_PIPE_WAIT_READ, 1000));

   VmdbLogMark mark2;
   // Being broken does not clear the writable bit, so tokens are still accepted into the buffer
   // and the failure only shows in Send. With SIGPIPE at its default that write would end the test
   // process.
   ASSERT_EQ(0, p->WriteStr(p, "x"));
   EXPECT_EQ(VMDB_E_PIPE_WRITEFAILED, p->Send(p, 0));
   EXPECT_TRUE(mark2.Has("vmdbPipe_Streams: Couldn't initiate write\n"));
}

TEST_F(PipeStreams, GarbageBreaksThePipe)
{
   VmdbPipe *p = Pipe(0);
   WriteAll(fd_[1], "zz" + kNul);
   // The zero byte is enough to count as a whole message. "zz" is no hexadecimal length, which is
   // only found when the token is read, and that breaks the pipe.
   ASSERT_EQ(0, p->Wait(p, VMDB_PIPE_WAIT_READ));
   char dest[16];
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, p->ReadStr(p, dest, sizeof dest));
   EXPECT_TRUE(p->GetState(p) & VMDB_PIPE_BROKEN);
   EXPECT_EQ(VMDB_E_PIPEBROKEN, p->Process(p));
}

TEST_F(PipeStreams, SslSocketAndReferences)
{
   SSLSock sock = SSLSock_New(fd_[0], TRUE);
   VmdbPipe *s = VmdbPipe_AllocOnStreams(OVL_HANDLE_SSLSOCK(sock),
                                         VMDB_PIPE_STREAM_SSLSOCK);
   ASSERT_NE(nullptr, s);
   // This pipe is not made by Pipe(), so its descriptor is listed by hand to keep TearDown from
   // closing it a second time.
   owned_.push_back(fd_[0]);
   EXPECT_EQ(s, s->AddRef(s));
   s->AddRef(s);
   // The far end is a plain descriptor pipe and still understands the message, so the bytes cross
   // the SSL socket unencrypted here.
   VmdbPipe *p = Pipe(1);

   ASSERT_EQ(0, s->WriteStr(s, "over ssl"));
   ASSERT_EQ(0, s->Send(s, 0));
   ASSERT_EQ(0, p->Wait(p, VMDB_PIPE_WAIT_READ));
   int last;
   EXPECT_EQ("over ssl|", ReadAll(p, &last));

   /* The last reference closes the descriptor. */
   s->Release(s);
   EXPECT_TRUE(IsOpen(fd_[0]));
   s->Release(s);
   EXPECT_FALSE(IsOpen(fd_[0]));
   fd_[0] = -1;
   // An unknown kind is refused before anything is allocated, and the descriptor stays with its
   // owner, here the other pipe.
   EXPECT_EQ(nullptr, VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd_[1]), 7));
}

/* The peer half of EchoPeerInAnotherProcess: reads one message and
 * sends its tokens back in reverse order. Exit code 0 on success. */
int
EchoPeer(int fd)
{
   VmdbPipe *p = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd), 0);
   if (p == NULL) {
      // Each step has its own code, so the exit status seen by the parent tells where the peer
      // stopped.
      return 10;
   }
   p->AddRef(p);
   if (p->Wait(p, VMDB_PIPE_WAIT_READ) != 0) {
      return 11;
   }
   std::vector<std::string> tokens;
   char dest[256];
   int rc;
   do {
      rc = p->ReadStr(p, dest, sizeof dest);
      if (rc < 0) {
         return 12;
      }
      tokens.push_back(dest);
   } while (rc == 0);
   // The index is tested before it is lowered: three tokens give 2, 1, 0, and none gives no round,
   // without the unsigned value wrapping inside the body.
   for (size_t i = tokens.size(); i-- > 0;) {
      if (p->WriteStr(p, tokens[i].c_str()) != 0) {
         return 13;
      }
   }
   // Mode 1 returns once the reply is out. Releasing the pipe earlier would close the descriptor
   // with part of the reply possibly unsent.
   if (p->Send(p, 1) != 0) {
      return 14;
   }
   p->Release(p);
   return 0;
}


/* The connection pipe object on the GLib loop with the GTK poll object. */
class CnxPipeLoop : public PipeStreams {
protected:
   void SetUp() override {
      PipeStreams::SetUp();
      poll_ = VmdbPollGtk_Get();
      // The poll object outlives a single test, so its reference count and watches are recorded
      // first and compared in TearDown, where anything left behind fails the test.
      pollRefs_ = poll_->refCount;
      watches_ = Watches(poll_);
   }
   void TearDown() override {
      // Connections are released before the pipes they wrap and before the comparison, because
      // each one holds a reference to the poll object and possibly watches.
      for (VmdbCnxPipe *c : cnx_) {
         c->Release(c);
      }
      PipeStreams::TearDown();
      EXPECT_EQ(pollRefs_, poll_->refCount);
      EXPECT_EQ(watches_, Watches(poll_));
   }
   VmdbCnxPipe *Cnx(int i) {
      // The fixture keeps its own reference to the pipe, so releasing the connection alone does
      // not destroy the pipe or close its descriptor.
      VmdbPipe *p = Pipe(i);
      VmdbCnxPipe *c = VmdbPipe_Wrap(p, poll_);
      EXPECT_NE(nullptr, c);
      EXPECT_EQ(c, c->AddRef(c));
      cnx_.push_back(c);
      return c;
   }
   void DropCnx(VmdbCnxPipe *c) {
      for (size_t i = 0; i < cnx_.size(); i++) {
         if (cnx_[i] == c) {
            cnx_.erase(cnx_.begin() + i);
         }
      }
      c->Release(c);
   }
   int Added() const { return Watches(poll_) - watches_; }

   VmdbPoll *poll_;
   uint32 pollRefs_;
   int watches_;
   std::vector<VmdbCnxPipe *> cnx_;
};

/* The tokens of the buffered message, each followed by "|". */
std::string
TakeMessage(VmdbCnxPipe *cnx)
{
   // Large enough for the biggest token the tests send, 512 KiB, and on the heap to spare the
   // stack.
   std::vector<char> dest(1024 * 1024);
   std::string out;
   int r;
   do {
      r = cnx->ReadStr(cnx, dest.data(), dest.size());
      out += std::string(r >= 0 ? dest.data() : "") + "|";
   } while (r == 0);
   return out;
}

/* What a connection's poll callback keeps. */
struct Side {
   Side(VmdbCnxPipe *c, int d) : cnx(c), direction(d) {}

   VmdbCnxPipe *cnx;
   int direction;            /* 0 write, 1 read */
   // Every code CheckAsync returned, in order: 0 for done, 1 for progress without completion,
   // negative for failure.
   std::vector<int> results;
   std::string tokens;
   bool releaseOnFailure = false;
   int failures = 0;

   static void Ready(void *data) {
      Side *s = static_cast<Side *>(data);
      int rc = s->cnx->CheckAsync(s->cnx, s->direction);
      s->results.push_back(rc);
      // The message has to be read here, since CheckAsync only reports that it is whole.
      if (rc == 0 && s->direction == 1) {
         s->tokens += TakeMessage(s->cnx);
      }
      // Failures are counted whether or not a release is wanted. The release comes at the second
      // one, inside the callback, and must remove the watch, as another call would use the NULL
      // connection.
      if (rc < 0 && ++s->failures == 2 && s->releaseOnFailure) {
         s->cnx->Release(s->cnx);
         s->cnx = NULL;
      }
   }
};

TEST_F(CnxPipeLoop, AsyncSendAndReceive)
{
   VmdbCnxPipe *a = Cnx(0);
   VmdbCnxPipe *b = Cnx(1);
   EXPECT_EQ(pollRefs_ + 2, poll_->refCount);

   Side rb{b, 1};
   // 1 means that nothing whole was there and the callback is now registered; a second request in
   // the same direction is refused until it is done.
   ASSERT_EQ(1, b->RecvAsync(b, Side::Ready, &rb));
   EXPECT_EQ(1, Added());
   EXPECT_EQ((uint32)(VMDB_PIPE_WRITABLE | VMDB_CNXPIPE_READ_CB),
             b->GetState(b));
   EXPECT_EQ(VMDB_E_INPROGRESS, b->RecvAsync(b, Side::Ready, &rb));

   Side wa{a, 0};
   ASSERT_EQ(0, a->WriteStr(a, "PUBLISH"));
   ASSERT_EQ(0, a->WriteStr(a, "/vm/#1/"));
   EXPECT_TRUE(a->GetState(a) & VMDB_CNXPIPE_UNFLUSHED);
   /* A small message goes out at once and registers nothing. */
   EXPECT_EQ(0, a->SendAsync(a, Side::Ready, &wa));
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, a->GetState(a));
   EXPECT_EQ(1, Added());

   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !rb.results.empty(); }));
   EXPECT_EQ(std::vector<int>{0}, rb.results);
   EXPECT_EQ("PUBLISH|/vm/#1/|", rb.tokens);
   EXPECT_EQ(0, Added());
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, b->GetState(b));

   /* A message already here is taken at once. */
   ASSERT_EQ(0, a->WriteStr(a, "END"));
   ASSERT_EQ(0, a->Flush(a, 1000));
   EXPECT_FALSE(a->GetState(a) & VMDB_CNXPIPE_UNFLUSHED);
   ASSERT_EQ(0, b->WaitRead(b, 1000));
   // The 0 means that the message is already buffered and the callback will not run, so the caller
   // reads it itself.
   EXPECT_EQ(0, b->RecvAsync(b, Side::Ready, &rb));
   char dest[16];
   EXPECT_EQ(1, b->ReadStr(b, dest, sizeof dest));
   EXPECT_STREQ("END", dest);
   EXPECT_EQ(0, Added());
}

TEST_F(CnxPipeLoop, LargeSendFinishesThroughTheWriteCallback)
{
   SmallBuffers();
   VmdbCnxPipe *a = Cnx(0);
   VmdbCnxPipe *b = Cnx(1);
   std::string big(512 * 1024, 'v');

   ASSERT_EQ(0, a->WriteStr(a, big.c_str()));
   Side wa{a, 0};
   ASSERT_EQ(1, a->SendAsync(a, Side::Ready, &wa));
   EXPECT_EQ((uint32)VMDB_CNXPIPE_WRITE_CB, a->GetState(a));
   EXPECT_EQ(1, Added());
   Side other{a, 0};
   EXPECT_EQ(VMDB_E_INPROGRESS, a->SendAsync(a, Side::Ready, &other));
   EXPECT_EQ(1, Added());
   EXPECT_EQ(VMDB_E_PIPE_WOULDBLOCK, a->WriteStr(a, "x"));

   Side rb{b, 1};
   ASSERT_EQ(1, b->RecvAsync(b, Side::Ready, &rb));
   // Both callbacks may run many times with 1 while the 512 KiB trickle through the small buffers,
   // so only a last result other than 1 ends the loop.
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return !wa.results.empty() && wa.results.back() != 1 &&
             !rb.results.empty() && rb.results.back() != 1;
   }));
   EXPECT_EQ(0, wa.results.back());
   EXPECT_EQ(0, rb.results.back());
   EXPECT_TRUE(other.results.empty());
   EXPECT_EQ(big + "|", rb.tokens);
   EXPECT_EQ(0, Added());
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, a->GetState(a));
   EXPECT_EQ(0, a->FlushWait(a, 0));
}

TEST_F(CnxPipeLoop, FlushWaitFinishesAPendingSend)
{
   SmallBuffers();
   VmdbCnxPipe *a = Cnx(0);
   std::string big(256 * 1024, 'w');
   ASSERT_EQ(0, a->WriteStr(a, big.c_str()));
   Side wa{a, 0};
   ASSERT_EQ(1, a->SendAsync(a, Side::Ready, &wa));
   /* Nobody reads: the wait gives up. */
   EXPECT_EQ(VMDB_E_TIMEOUT, a->FlushWait(a, 0));
   EXPECT_EQ(1, Added());

   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      std::string got;
      // The 7 extra bytes are "40000 ", the hexadecimal length of 256 * 1024 with its space, and
      // the closing zero byte.
      while (got.size() < big.size() + 7) {
         char buf[65536];
         ssize_t n = read(fd_[1], buf, sizeof buf);
         if (n <= 0) {
            _exit(1);
         }
         got.append(buf, (size_t)n);
      }
      // _exit keeps the child from running the fixture's teardown and the rest of the test
      // program.
      _exit(got == Token(big) + kNul ? 0 : 2);
   }
   EXPECT_EQ(0, a->FlushWait(a, VMDB_PIPE_NO_TIMEOUT));
   EXPECT_EQ(0, Added());
   int status;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CnxPipeLoop, PeerClosingGivesReadFailedThenBroken)
{
   VmdbCnxPipe *b = Cnx(1);
   Side rb{b, 1};
   rb.releaseOnFailure = true;
   ASSERT_EQ(1, b->RecvAsync(b, Side::Ready, &rb));
   cnx_.clear();    /* the callback releases it */

   close(fd_[0]);
   fd_[0] = -1;
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return rb.failures == 2; }));
   // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
   EXPECT_EQ((std::vector<int>{VMDB_E_PIPE_READFAILED, VMDB_E_PIPEBROKEN}),
             rb.results);
   EXPECT_EQ(0, Added());
}

TEST_F(CnxPipeLoop, BrokenPipeFailsEveryUpdate)
{
   VmdbCnxPipe *b = Cnx(1);
   close(fd_[0]);
   fd_[0] = -1;
   EXPECT_EQ(VMDB_E_PIPE_READFAILED, b->WaitRead(b, 1000));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, b->WaitRead(b, 1000));
   EXPECT_EQ(VMDB_E_PIPEBROKEN, b->Flush(b, 1000));
   // NULL data is harmless because a broken pipe refuses the request, so the callback is never
   // registered.
   EXPECT_EQ(VMDB_E_PIPEBROKEN, b->RecvAsync(b, Side::Ready, NULL));
   EXPECT_TRUE(b->GetState(b) & VMDB_PIPE_BROKEN);
}

TEST_F(CnxPipeLoop, ArgumentAndStateErrors)
{
   VmdbCnxPipe *a = Cnx(0);
   EXPECT_EQ(VMDB_E_INVALIDARG, a->SendAsync(a, NULL, NULL));
   EXPECT_EQ(VMDB_E_INVALIDARG, a->RecvAsync(a, NULL, NULL));
   EXPECT_EQ(VMDB_E_BADSTATE, a->CheckAsync(a, 0));
   EXPECT_EQ(VMDB_E_BADSTATE, a->CheckAsync(a, 1));
   EXPECT_EQ(0, a->FlushWait(a, 0));
   EXPECT_EQ(VMDB_E_TIMEOUT, a->WaitRead(a, 0));
   EXPECT_EQ(0, Added());
}

TEST_F(CnxPipeLoop, ReleaseRemovesBothInputs)
{
   SmallBuffers();
   // Wrapped by hand rather than through Cnx(), so that the test can drop the only connection
   // reference itself and look at the poll object afterwards.
   VmdbPipe *p = Pipe(0);
   VmdbCnxPipe *a = VmdbPipe_Wrap(p, poll_);
   ASSERT_NE(nullptr, a);
   a->AddRef(a);
   std::string big(512 * 1024, 'r');
   ASSERT_EQ(0, a->WriteStr(a, big.c_str()));
   Side wa{a, 0}, ra{a, 1};
   ASSERT_EQ(1, a->SendAsync(a, Side::Ready, &wa));
   ASSERT_EQ(1, a->RecvAsync(a, Side::Ready, &ra));
   EXPECT_EQ((uint32)(VMDB_CNXPIPE_WRITE_CB | VMDB_CNXPIPE_READ_CB),
             a->GetState(a));
   EXPECT_EQ(2, Added());
   a->Release(a);
   EXPECT_EQ(0, Added());
   EXPECT_EQ(pollRefs_, poll_->refCount);
}

TEST_F(CnxPipeLoop, EchoPeerInAnotherProcess)
{
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      // Each process keeps just its own end, so if one dies the other sees the end of the stream
      // instead of waiting for ever.
      close(fd_[0]);
      _exit(EchoPeer(fd_[1]));
   }
   close(fd_[1]);
   fd_[1] = -1;
   VmdbCnxPipe *a = Cnx(0);
   for (const char *t : {"one", "", "three"}) {
      ASSERT_EQ(0, a->WriteStr(a, t));
   }
   Side wa{a, 0}, ra{a, 1};
   ASSERT_EQ(0, a->SendAsync(a, Side::Ready, &wa));
   int rc = a->RecvAsync(a, Side::Ready, &ra);
   ASSERT_GE(rc, 0);
   // The peer may have answered before the request was made. Then the result is 0, no callback
   // comes, and the message is taken directly.
   if (rc == 1) {
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return !ra.results.empty(); }));
      EXPECT_EQ(std::vector<int>{0}, ra.results);
   } else {
      ra.tokens = TakeMessage(a);
   }
   // The empty middle token survives the round trip as nothing between two bars.
   EXPECT_EQ("three||one|", ra.tokens);
   int status;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
