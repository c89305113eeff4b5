/* asyncsocket_test.cpp --
 *    Asynchronous sockets on a plain GLib main loop against socat peers on
 *    127.0.0.1: receives that arrive in pieces, closing inside callbacks,
 *    the send queue on close, the peer closing, the blocking calls, and
 *    listening and datagram sockets inside a private network namespace.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "asyncsocket.h"
#include "asyncsocketInt.h"
#include "commonState.h"
#include "pollGtk.h"

namespace {

/*
 * One log for the whole program; each test reads what it added. Death
 * tests run in fresh processes of their own (threadsafe style); a forked
 * child that ends normally must not remove the parent's directory.
 */
class LogEnvironment : public ::testing::Environment {
public:
   // The steps depend on each other: the directory must exist before the log is opened inside it,
   // and the poll layer must be set up before a test calls Poll_AddCallback or makes a socket. A
   // threadsafe death test starts the program afresh, so it runs this again and gets a directory
   // of its own.
   void SetUp() override {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      // Recorded before the exit handler is registered. A forked child inherits both the handler
      // and this value, but its own pid differs, so Cleanup does nothing there.
      owner_ = getpid();
      dir_ = new TempDir();
      atexit(Cleanup);
      // Writing to a peer that has gone then fails with EPIPE, where the default action would end
      // the whole test program.
      signal(SIGPIPE, SIG_IGN);
      StartTestLog(Path());
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Poll_InitGtk();
   }
   static void Cleanup() {
      if (getpid() == owner_) {
         delete dir_;
      }
   }
   static std::string Path() { return dir_->path() + "/x.log"; }
private:
   // Static because an atexit handler takes no argument and has no object to work on.
   static pid_t owner_;
   static TempDir *dir_;
};

pid_t LogEnvironment::owner_;
TempDir *LogEnvironment::dir_;
::testing::Environment *const logEnv =
   ::testing::AddGlobalTestEnvironment(new LogEnvironment);

/* Turns the default main context until pred holds (at most 30 s, so that a
 * fault fails the test instead of hanging it). */
bool
RunUntil(const std::function<bool()> &pred)
{
   // The iteration below blocks until some source is ready. This timer, which keeps itself alive
   // by returning TRUE, wakes it every 20 ms so that the deadline is noticed, as are conditions
   // the loop knows nothing of, such as a file's size or new log text.
   guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return TRUE; },
                              NULL);
   gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
   // A condition that already holds returns without a single turn of the loop, so callers cannot
   // count on callbacks having run.
   while (!pred() && g_get_monotonic_time() < end) {
      g_main_context_iteration(NULL, TRUE);
   }
   g_source_remove(wake);
   // Asked once more, so a condition met in the last turn still counts. The predicate is called
   // many times and must be free of side effects.
   return pred();
}

/* Lets everything already due run. */
void
Drain()
{
   // Each round queues a callback with no delay and turns the loop until it has run, giving
   // sources that were ready along with it their turn. Further rounds catch work which that work
   // queued in turn.
   for (int i = 0; i < 3; i++) {
      bool done = false;
      Poll_AddCallback(POLL_CS_MAIN, 0, [](void *d) { *(bool *)d = true; },
                       &done, POLL_MAIN_LOOP, 0);
      RunUntil([&] { return done; });
   }
}

// Builds the start of a socket's log line, for example "SOCKET 5 closing socket" for ID 5 and the
// text "closing socket". It reads the ID from the record, so call it before a close that may free
// the socket.
std::string
Sock(AsyncSocket *a, const std::string &text)
{
   return "SOCKET " + std::to_string(AsyncSocket_GetID(a)) + " " + text;
}

/*
 * A socat peer on 127.0.0.1: the test listens, connects to itself, accepts
 * and hands the accepted connection to socat, which joins it to a shell
 * script's standard input and output.
 */
class Peer {
public:
   // The port is left at 0, so the kernel picks a free one and getsockname reads it back. Once
   // listen has been called, the kernel completes connections by itself and queues them, so a test
   // can connect first and accept later in a single thread.
   Peer() {
      listen_ = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      EXPECT_EQ(bind(listen_, (struct sockaddr *)&a, sizeof a), 0);
      EXPECT_EQ(listen(listen_, 5), 0);
      getsockname(listen_, (struct sockaddr *)&a, &len);
      port_ = ntohs(a.sin_port);
   }
   ~Peer() {
      // The negative pid signals the whole process group the child made, so the shell and its
      // commands die along with socat. The guard matters for a peer that never served: with pid_
      // still -1 the call would become kill(1, SIGKILL), and waitpid would wait for just any
      // child.
      if (pid_ > 0) {
         kill(-pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
      close(listen_);
   }
   unsigned port() const { return port_; }

   /* Accepts the connection already made to port() and starts socat. */
   void Serve(const std::string &script) {
      // Blocks until a connection is queued, so the test must have started its connect before
      // calling Serve.
      int c = accept(listen_, NULL, NULL);
      ASSERT_GE(c, 0);
      pid_ = fork();
      if (pid_ == 0) {
         setpgid(0, 0);   /* socat and its shell go together */
         dup2(c, 3);
         // Keeps socat and the shell from holding copies of the test's other sockets, which would
         // keep those connections open after the test closed them.
         for (int fd = 4; fd < 1024; fd++) {
            close(fd);
         }
         // With the script "printf hi" the second address is "SYSTEM:printf hi". What the script
         // prints goes to the tested socket, and what the socket sends becomes the script's input.
         std::string sys = "SYSTEM:" + script;
         execlp("socat", "socat", "FD:3", sys.c_str(), (char *)NULL);
         // Reached only if socat could not be started. _exit skips the exit handlers inherited
         // from the test program.
         _exit(127);
      }
      // Only the child's side may hold the connection; with this copy left open, the tested socket
      // would not see end of file when socat exits.
      close(c);
   }

private:
   int listen_ = -1;
   unsigned port_ = 0;
   pid_t pid_ = -1;
};

// What the callbacks saw. The tests pass its address as callback data, so it must outlive every
// callback of the socket. Use a fresh one per connection, since ConnectTo waits for connects to be
// exactly 1.
struct Events {
   int connects = 0;
   int recvs = 0;
   // The bytes of the latest receive only; OnRecv replaces them and does not append.
   std::string received;
   std::vector<int> errors;
   std::vector<std::pair<int, int>> sends;   /* (tag, length) */
   bool closeInRecv = false;
   // The reference count read right after the close inside OnRecv; stays 0 if that close did not
   // happen.
   int refsInRecv = 0;
};

void
OnConnect(AsyncSocket *, void *data)
{
   ((Events *)data)->connects++;
}

// Passed to AsyncSocket_Recv through a cast to void *, so the compiler does not check the
// parameters. Stream receives use this form, while the datagram test needs the longer one of
// OnDatagram.
void
OnRecv(void *buf, int len, AsyncSocket *a, void *data)
{
   Events *ev = (Events *)data;
   ev->recvs++;
   // Copies by length because the buffer has no terminating zero; ten bytes received into a
   // ten-byte array fill it completely.
   ev->received.assign((const char *)buf, (size_t)len);
   if (ev->closeInRecv) {
      EXPECT_EQ(AsyncSocket_Close(a), 0);
      /* The pass still holds the record. */
      EXPECT_EQ(AsyncSocket_GetState(a), ASYNCSOCKET_STATE_CLOSED);
      ev->refsInRecv = AsyncSocketRefs(a);
   }
}

// Only records the error and leaves the socket open, so a test that installs this function closes
// the socket itself.
void
OnError(int error, AsyncSocket *, void *data)
{
   ((Events *)data)->errors.push_back(error);
}

// Callback data for one queued send, telling which buffer a callback is about. It must stay alive
// until that callback has run, which may be as late as AsyncSocket_Close.
struct SendTag {
   Events *ev;
   int tag;
};

// The length is what was actually written of this buffer, which can be less than was queued: a
// send handed back untouched at close is recorded as {tag, 0}.
void
OnSent(void *, int len, AsyncSocket *, void *data)
{
   SendTag *t = (SendTag *)data;
   t->ev->sends.push_back({t->tag, len});
}

class AsyncSocketTest : public ::testing::Test {
protected:
   void SetUp() override {
      // The log is shared by all tests, so its size now marks where this test's lines begin;
      // NewLog cuts off what lies before.
      mark_ = ReadFile(LogEnvironment::Path()).size();
   }
   /* The log lines this test added. */
   std::string NewLog() const {
      return ReadFile(LogEnvironment::Path()).substr(mark_);
   }
   /* A connected socket to a socat peer running script. */
   AsyncSocket *ConnectTo(Peer &peer, const std::string &script, Events &ev) {
      // The order is fixed: the connect must be under way before Serve, whose accept would
      // otherwise block the only thread. The connect callback runs once the loop turns in
      // RunUntil. NULL comes back only if the connect call itself failed, so callers check for it
      // before using the socket.
      int err = -1;
      AsyncSocket *a = AsyncSocket_Connect("127.0.0.1", peer.port(), OnConnect,
                                           &ev, NULL, &err);
      EXPECT_NE(a, nullptr) << err;
      if (a == NULL) {
         return NULL;
      }
      peer.Serve(script);
      EXPECT_TRUE(RunUntil([&] { return ev.connects == 1; }));
      EXPECT_EQ(AsyncSocket_GetState(a), ASYNCSOCKET_STATE_CONNECTED);
      return a;
   }

   size_t mark_ = 0;
};

// The two IDs are packed into the exit code: 1 for the first socket and 2 for the second give 1 *
// 10 + 2 = 12.
TEST_F(AsyncSocketTest, FirstSocketOfTheProcessIsOne)
{
   /* A fresh process (threadsafe death tests run one): no socket was made
    * there before. */
   EXPECT_EXIT({
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      AsyncSocket *a = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
      AsyncSocket *b = AsyncSocket_AttachToFd(sv[1], NULL, NULL);
      exit(AsyncSocket_GetID(a) * 10 + AsyncSocket_GetID(b));
   }, ::testing::ExitedWithCode(12), "");
   EXPECT_EQ(AsyncSocket_GetID(NULL), -1);
}

// The peer sends 4 of the 10 bytes, then holds back the other 6 until it is sent one byte. That
// makes the partial state stable enough to look at, without relying on timing.
TEST_F(AsyncSocketTest, DataArrivingInPiecesGivesOneCallback)
{
   Peer peer;
   Events ev;
   AsyncSocket *a = ConnectTo(peer, "printf abcd; head -c1 >/dev/null; "
                                    "printf efghij; sleep 30", ev);
   ASSERT_NE(a, nullptr);

   char buf[10];
   ASSERT_EQ(AsyncSocket_Recv(a, buf, sizeof buf, (void *)OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return AsyncSocketReceived(a) == 4; }));
   EXPECT_EQ(ev.recvs, 0);

   /* The peer sends the rest only once it has this byte. */
   static char go[] = "g";
   // The callback must report this send as tag 1 with length 1.
   SendTag tag = {&ev, 1};
   ASSERT_EQ(AsyncSocket_Send(a, go, 1, OnSent, &tag), 0);
   ASSERT_TRUE(RunUntil([&] { return ev.recvs == 1; }));
   EXPECT_EQ(ev.received, "abcdefghij");
   EXPECT_EQ(ev.sends, (std::vector<std::pair<int, int>>{{1, 1}}));

   /* No receive asked for: the descriptor is not watched. */
   EXPECT_FALSE(AsyncSocketRecvWatched(a));
   // Built while the record still exists. The line is then expected directly after
   // AsyncSocket_Close, with no turn of the loop between, so the last reference goes inside that
   // call.
   std::string freed = Sock(a, "Final release; freeing asock struct\n");
   EXPECT_EQ(AsyncSocket_Close(a), 0);
   EXPECT_NE(NewLog().find(freed), std::string::npos);
}

TEST_F(AsyncSocketTest, ClosingInsideTheReceiveFunction)
{
   // Both ways out of the receive pass are tried, as the socket handles the closed connection
   // differently when nobody has asked to be told of errors.
   for (bool withErrorFn : {true, false}) {
      SCOPED_TRACE(withErrorFn ? "with error function" : "without");
      // The fixture's mark covers both rounds, so each round takes its own; otherwise the second
      // could be satisfied by lines of the first.
      size_t mark = ReadFile(LogEnvironment::Path()).size();
      Peer peer;
      Events ev;
      AsyncSocket *a = ConnectTo(peer, "printf 0123456789; sleep 30", ev);
      ASSERT_NE(a, nullptr);
      // Saved now because the record may be freed while the loop turns. From there on the test
      // watches the log and does not touch the socket.
      int id = AsyncSocket_GetID(a);
      if (withErrorFn) {
         AsyncSocket_SetErrorFn(a, OnError, &ev);
      }
      ev.closeInRecv = true;

      char buf[10];
      ASSERT_EQ(AsyncSocket_Recv(a, buf, sizeof buf, (void *)OnRecv, &ev), 0);
      std::string prefix = "SOCKET " + std::to_string(id) + " ";
      ASSERT_TRUE(RunUntil([&] {
         return ReadFile(LogEnvironment::Path()).find(
                   prefix + "Final release") != std::string::npos;
      }));
      EXPECT_EQ(ev.recvs, 1);
      EXPECT_EQ(ev.received, "0123456789");
      // At least one reference must be left after the close inside the callback, or the receive
      // pass would go on with a freed record.
      EXPECT_GE(ev.refsInRecv, 1);

      std::string log = ReadFile(LogEnvironment::Path()).substr(mark);
      std::string closing = Prefixed(prefix + "closing socket\n");
      std::string inRecv = Prefixed(prefix + "client closed connection in recv "
                                    "callback\n");
      std::string refused = Prefixed("AsyncSocket_Close() called on already "
                                     "closed asock!\n");
      std::string freed = Prefixed(prefix + "Final release; freeing asock "
                                   "struct\n");
      // The joined strings demand that the lines follow each other directly and in this order.
      // With an error function, it gets ASOCKERR_CLOSED once. Without one, the extra line shows a
      // second close being attempted and refused before the record is freed.
      if (withErrorFn) {
         EXPECT_EQ(ev.errors, std::vector<int>{ASOCKERR_CLOSED});
         EXPECT_NE(log.find(closing + inRecv + freed), std::string::npos) << log;
      } else {
         EXPECT_NE(log.find(closing + inRecv + refused + freed),
                   std::string::npos) << log;
      }
   }
}

TEST_F(AsyncSocketTest, CloseHandsBackAHalfWrittenQueue)
{
   Peer peer;
   Events ev;
   /* The peer reads nothing. */
   AsyncSocket *a = ConnectTo(peer, "sleep 30", ev);
   ASSERT_NE(a, nullptr);

   // 32 MiB is far more than the buffers along the way take in while nobody reads, so the first
   // send stops partway and the second never starts.
   std::vector<char> big(32 * 1024 * 1024, 'b');
   std::vector<char> small(100, 's');
   SendTag t1 = {&ev, 1}, t2 = {&ev, 2};
   ASSERT_EQ(AsyncSocket_Send(a, big.data(), (int)big.size(), OnSent, &t1), 0);
   ASSERT_EQ(AsyncSocket_Send(a, small.data(), (int)small.size(), OnSent, &t2), 0);
   // Waiting for this state, and not merely for some bytes to be written, means the count read
   // next belongs to a pass that has stopped for lack of room.
   ASSERT_TRUE(RunUntil([&] { return AsyncSocketSendWaitsForRoom(a); }));
   int written = AsyncSocketSentOfHead(a);
   EXPECT_GT(written, 0);
   EXPECT_LT(written, (int)big.size());
   EXPECT_TRUE(ev.sends.empty());

   EXPECT_EQ(AsyncSocket_Close(a), 0);
   // Checked without turning the loop: the close itself calls both send functions, in queue order,
   // with the bytes written of the first buffer and 0 for the second.
   EXPECT_EQ(ev.sends, (std::vector<std::pair<int, int>>{{1, written}, {2, 0}}));
   Drain();   /* nothing of the socket may fire after its close */
}

// The script ends after two bytes while ten were asked for, so the receive can never complete. The
// failure has to come through the error function, and the receive function must not be called with
// the partial data.
TEST_F(AsyncSocketTest, PeerClosingIsAnAsynchronousFailure)
{
   Peer peer;
   Events ev;
   AsyncSocket *a = ConnectTo(peer, "printf hi", ev);
   ASSERT_NE(a, nullptr);
   AsyncSocket_SetErrorFn(a, OnError, &ev);

   char buf[10];
   ASSERT_EQ(AsyncSocket_Recv(a, buf, sizeof buf, (void *)OnRecv, &ev), 0);
   ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
   EXPECT_EQ(ev.errors, std::vector<int>{ASOCKERR_CLOSED});
   EXPECT_EQ(ev.recvs, 0);
   EXPECT_EQ(AsyncSocketReceived(a), 2);
   EXPECT_NE(NewLog().find(Prefixed(Sock(a, "client closed connection\n"))),
             std::string::npos) << NewLog();
   EXPECT_EQ(AsyncSocket_Close(a), 0);

   /* Without an error function the socket closes itself. */
   Peer peer2;
   Events ev2;
   AsyncSocket *b = ConnectTo(peer2, "printf hi", ev2);
   ASSERT_NE(b, nullptr);
   // Taken before the loop turns, because this socket goes away on its own and must not be used or
   // closed afterwards.
   std::string freed = Sock(b, "Final release");
   ASSERT_EQ(AsyncSocket_Recv(b, buf, sizeof buf, (void *)OnRecv, &ev2), 0);
   EXPECT_TRUE(RunUntil([&] {
      return NewLog().find(freed) != std::string::npos;
   }));
}

TEST_F(AsyncSocketTest, FlushWithNoTimeGivesUpAfterOnePass)
{
   Peer peer;
   Events ev;
   AsyncSocket *a = ConnectTo(peer, "sleep 30", ev);
   ASSERT_NE(a, nullptr);

   // An empty queue succeeds even with no time allowed; the timeout below comes from data left
   // over.
   EXPECT_EQ(AsyncSocket_Flush(a, 0), 0);   /* nothing queued */
   std::vector<char> big(32 * 1024 * 1024, 'f');
   ASSERT_EQ(AsyncSocket_Send(a, big.data(), (int)big.size(), NULL, NULL), 0);
   EXPECT_EQ(AsyncSocket_Flush(a, 0), ASOCKERR_TIMEOUT);
   // Even with a timeout of 0 some bytes went out, so the flush tries to write before it gives up.
   EXPECT_GT(AsyncSocketSentOfHead(a), 0);
   EXPECT_NE(NewLog().find(Sock(a, "flush timed out\n")), std::string::npos)
      << NewLog();
   EXPECT_EQ(AsyncSocket_Close(a), 0);
}

TEST_F(AsyncSocketTest, FlushWritesTheQueueOutToAReader)
{
   Peer peer;
   Events ev;
   TempDir tmp;
   std::string out = tmp / "got";
   AsyncSocket *a = ConnectTo(peer, "cat >" + out, ev);
   ASSERT_NE(a, nullptr);

   std::vector<char> data(3 * 1024 * 1024);
   // i * 7 alone repeats every 256 bytes, so the second term shifts the pattern by one for each
   // 4096: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 as a char. Blocks that were lost
   // or swapped therefore show up.
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i * 7 + i / 4096);
   }
   SendTag t1 = {&ev, 1}, t2 = {&ev, 2};
   // Split into 1000000 and 2145728 bytes, so the comparison at the end also covers the join
   // between two queued sends.
   ASSERT_EQ(AsyncSocket_Send(a, data.data(), 1000000, OnSent, &t1), 0);
   ASSERT_EQ(AsyncSocket_Send(a, data.data() + 1000000,
                              (int)data.size() - 1000000, OnSent, &t2), 0);
   EXPECT_EQ(AsyncSocket_Flush(a, -1), 0);
   EXPECT_EQ(ev.sends, (std::vector<std::pair<int, int>>{
                          {1, 1000000}, {2, (int)data.size() - 1000000}}));
   EXPECT_EQ(AsyncSocket_Close(a), 0);
   // The flush only hands the bytes to the kernel; socat and cat still have to carry them to the
   // file, so the test waits for its full size.
   ASSERT_TRUE(RunUntil([&] {
      struct stat st;
      return stat(out.c_str(), &st) == 0 && (size_t)st.st_size == data.size();
   }));
   // Compared as a plain truth value so that a mismatch does not print 3 MiB of data.
   EXPECT_TRUE(ReadFile(out) == std::string(data.begin(), data.end()));
}

TEST_F(AsyncSocketTest, BlockingReceiveAndWaitForConnection)
{
   Peer peer;
   Events ev;
   int err = -1;
   AsyncSocket *a = AsyncSocket_Connect("127.0.0.1", peer.port(), OnConnect,
                                        &ev, NULL, &err);
   ASSERT_NE(a, nullptr);
   // Works before Serve has accepted anything, since the kernel completes the connection from the
   // listen queue. No loop has been turned here, so the wait itself must have run the connect
   // callback.
   EXPECT_EQ(AsyncSocket_WaitForConnection(a, 60000), 0);
   EXPECT_EQ(ev.connects, 1);
   // Waiting again on a socket that is already connected is an error, not an immediate success.
   EXPECT_EQ(AsyncSocket_WaitForConnection(a, 0), ASOCKERR_GENERIC);
   Drain();
   EXPECT_EQ(ev.connects, 1) << "the connect watch is gone";

   peer.Serve("printf abc; head -c1 >/dev/null; printf de");
   char buf[8];
   int got = -1;
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 3, &got, -1), 0);
   EXPECT_EQ(got, 3);
   EXPECT_EQ(std::string(buf, 3), "abc");
   // The peer sends "de" only after it gets a byte, so nothing can be there yet; the count is
   // reset to 0 and does not keep the earlier 3.
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 2, &got, 0), ASOCKERR_TIMEOUT);
   EXPECT_EQ(got, 0);

   static char go[] = "g";
   ASSERT_EQ(AsyncSocket_Send(a, go, 1, NULL, NULL), 0);
   EXPECT_EQ(AsyncSocket_Flush(a, -1), 0);
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 2, &got, 20000), 0);
   EXPECT_EQ(std::string(buf, 2), "de");
   // The script has ended after "de", so the peer's closing is reported as an error here and not
   // as a receive of 0 bytes.
   EXPECT_EQ(AsyncSocket_RecvBlocking(a, buf, 1, &got, -1), ASOCKERR_CLOSED);
   EXPECT_EQ(AsyncSocket_Close(a), 0);
}

TEST_F(AsyncSocketTest, RefusedConnectReportsTheSocketError)
{
   /* A bound socket that does not listen refuses connections and keeps
    * its port from anyone else meanwhile. */
   int holder = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in addr = {};
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   ASSERT_EQ(bind(holder, (struct sockaddr *)&addr, sizeof addr), 0);
   getsockname(holder, (struct sockaddr *)&addr, &len);

   Events ev;
   int err = 0;
   // The address goes in host byte order, without htonl, and so does the port.
   AsyncSocket *a = AsyncSocket_ConnectIP(INADDR_LOOPBACK, ntohs(addr.sin_port),
                                          OnConnect, &ev, NULL, &err);
   // The refusal may be known at once or only when the loop turns, and either is accepted. In the
   // late case the error function gets the general ASOCKERR_GENERIC, while AsyncSocket_GetError
   // keeps the system's ECONNREFUSED.
   if (a == NULL) {
      EXPECT_EQ(err, ECONNREFUSED);
   } else {
      AsyncSocket_SetErrorFn(a, OnError, &ev);
      ASSERT_TRUE(RunUntil([&] { return !ev.errors.empty(); }));
      EXPECT_EQ(ev.errors, std::vector<int>{ASOCKERR_GENERIC});
      EXPECT_EQ(AsyncSocket_GetError(a), ECONNREFUSED);
      EXPECT_EQ(ev.connects, 0);
      EXPECT_NE(NewLog().find("SOCKET SO_ERROR for connect on fd"),
                std::string::npos);
      EXPECT_EQ(AsyncSocket_Close(a), 0);
   }
   close(holder);
}

TEST_F(AsyncSocketTest, ArgumentsAndStates)
{
   int err = 0;
   EXPECT_EQ(AsyncSocket_Connect("127.0.0.1", 1, NULL, NULL, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_LASTERR_INVAL);
   // Reset so that the next check cannot pass on the value left by the call before.
   err = 0;
   EXPECT_EQ(AsyncSocket_Connect(NULL, 1, OnConnect, NULL, NULL, &err), nullptr);
   EXPECT_EQ(err, ASOCK_LASTERR_INVAL);
   EXPECT_EQ(AsyncSocket_Listen(0, NULL, NULL, NULL, &err), nullptr);
   EXPECT_NE(NewLog().find(Prefixed("SOCKET creating new socket, connecting to "
                                    "(NULL):1\n") +
                           Prefixed("SOCKET invalid arguments to connect!\n")),
             std::string::npos) << NewLog();
   EXPECT_EQ(AsyncSocket_GetState(NULL), -1);
   EXPECT_EQ(AsyncSocket_GetError(NULL), ASOCK_LASTERR_INVAL);
   EXPECT_EQ(AsyncSocket_Close(NULL), ASOCKERR_GENERIC);

   /* A socket still connecting can neither receive, send nor flush. */
   Peer peer;
   Events ev;
   // The peer never serves and the loop is not turned, so the socket stays in the connecting state
   // for all the checks below, even though the kernel may have finished the connection.
   AsyncSocket *a = AsyncSocket_Connect("127.0.0.1", peer.port(), OnConnect,
                                        &ev, NULL, &err);
   ASSERT_NE(a, nullptr);
   char buf[4];
   EXPECT_EQ(AsyncSocket_GetState(a), ASYNCSOCKET_STATE_CONNECTING);
   EXPECT_EQ(AsyncSocket_Recv(a, buf, 4, (void *)OnRecv, &ev), ASOCKERR_GENERIC);
   EXPECT_EQ(AsyncSocket_GetError(a), ASOCK_LASTERR_NOTCONNECTED);
   EXPECT_EQ(AsyncSocket_Send(a, buf, 4, NULL, NULL), ASOCKERR_GENERIC);
   EXPECT_EQ(AsyncSocket_Flush(a, 0), ASOCKERR_CLOSED);
   EXPECT_EQ(AsyncSocket_SetNoDelay(a, TRUE), 0);
   /* Closed before the connect check ran: nothing fires later. */
   EXPECT_EQ(AsyncSocket_Close(a), 0);
   Drain();
   EXPECT_EQ(ev.connects, 0);

   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
   // The dying call runs in another process, so the socket here stays usable for the checks that
   // follow.
   EXPECT_DEATH(AsyncSocket_Recv(s, NULL, 4, (void *)OnRecv, NULL),
                "NOT_REACHED lib/asyncsocket/asyncsocket.cpp:[0-9]+");
   EXPECT_DEATH(AsyncSocket_Recv(s, buf, 0, (void *)OnRecv, NULL),
                "NOT_REACHED lib/asyncsocket/asyncsocket.cpp:[0-9]+");
   EXPECT_DEATH(AsyncSocket_Send(s, buf, 0, NULL, NULL),
                "NOT_REACHED lib/asyncsocket/asyncsocket.cpp:[0-9]+");
   EXPECT_DEATH(AsyncSocket_Flush(NULL, 0),
                "NOT_REACHED lib/asyncsocket/asyncsocket.cpp:[0-9]+");
   EXPECT_DEATH(AsyncSocket_SetErrorFn(NULL, OnError, NULL),
                "NOT_REACHED lib/asyncsocket/asyncsocket.cpp:[0-9]+");
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   // F_GETFD fails on a number that is not open, which shows that closing the socket also closed
   // the descriptor it was attached to.
   EXPECT_EQ(fcntl(sv[0], F_GETFD), -1) << "the descriptor is closed";
   close(sv[1]);

   /* An SSL socket that owns its descriptor closes it once. */
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *o = AsyncSocket_AttachToSSLSock(SSLSock_New(sv[0], TRUE), NULL,
                                                NULL);
   ASSERT_NE(o, nullptr);
   EXPECT_EQ(AsyncSocket_Close(o), 0);
   EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
   close(sv[1]);
}

TEST_F(AsyncSocketTest, DoOneMsgRunsOnePass)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   AsyncSocket *s = AsyncSocket_AttachToFd(sv[0], NULL, NULL);
   ASSERT_NE(s, nullptr);
   Events ev;
   char buf[4];

   ASSERT_EQ(AsyncSocket_Recv(s, buf, 4, (void *)OnRecv, &ev), 0);
   // The second argument selects the direction: TRUE waits for a receive, FALSE for a send. The
   // timeout leaves the receive pending, as the same request picks up "wxyz" below without being
   // made again.
   EXPECT_EQ(AsyncSocket_DoOneMsg(s, TRUE, 0), ASOCKERR_TIMEOUT);
   EXPECT_NE(NewLog().find(Sock(s, "DoOneMsg failed, error ")), std::string::npos);
   ASSERT_EQ(write(sv[1], "wxyz", 4), 4);
   EXPECT_EQ(AsyncSocket_DoOneMsg(s, TRUE, 10000), 0);
   EXPECT_EQ(ev.received, "wxyz");

   static char out[] = "out";
   SendTag t = {&ev, 7};
   ASSERT_EQ(AsyncSocket_Send(s, out, 3, OnSent, &t), 0);
   EXPECT_EQ(AsyncSocket_DoOneMsg(s, FALSE, 10000), 0);
   EXPECT_EQ(ev.sends, (std::vector<std::pair<int, int>>{{7, 3}}));
   char in[3];
   ASSERT_EQ(read(sv[1], in, 3), 3);
   EXPECT_EQ(std::string(in, 3), "out");

   EXPECT_EQ(AsyncSocket_SetNoDelay(s, TRUE), ASOCKERR_GENERIC);   /* not TCP */
   EXPECT_EQ(AsyncSocket_Close(s), 0);
   Drain();   /* the first send pass's timer went with the close */
   close(sv[1]);
}

/* --- inside a private network namespace --- */

void
OnAccept(AsyncSocket *client, void *data)
{
   ((std::vector<AsyncSocket *> *)data)->push_back(client);
}

// One datagram as OnDatagram saw it, with the sender's port in host byte order.
struct Datagram {
   std::string data;
   int addrLen;
   unsigned port;
};

// Copies the data and the sender's port at once, because a single receive request serves all
// datagrams and the next one arrives in the same buffer.
void
OnDatagram(void *buf, int len, AsyncSocket *, void *data, void *addr,
           int addrLen)
{
   ((std::vector<Datagram> *)data)->push_back(
      {std::string((const char *)buf, (size_t)len), addrLen,
       ntohs(((struct sockaddr_in *)addr)->sin_port)});
}

/* Brings the loopback interface of the current namespace up. */
bool
LoopbackUp()
{
   int s = socket(AF_INET, SOCK_DGRAM, 0);
   struct ifreq ifr = {};
   strcpy(ifr.ifr_name, "lo");
   bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
   ifr.ifr_flags |= IFF_UP;
   ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
   close(s);
   return ok;
}

TEST_F(AsyncSocketTest, ListeningDatagramsAndNamesInAPrivateNetwork)
{
   TempDir tmp;
   std::string log = tmp / "ns.log";

   // Done in a child because unshare moves the calling process into the new namespace, where later
   // tests should not end up. The exit status 77 tells the parent to skip when the namespace
   // cannot be set up.
   ChildResult r = RunInChild([&] {
      if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
         _exit(77);
      }
      // A log of its own, in a directory the parent owns, so the parent can read it after the
      // child has ended.
      StartTestLog(log);
      // A fixed port is fine here, as no other program shares this namespace.
      const unsigned kPort = 7000;

      /* Accepting through the watch. */
      std::vector<AsyncSocket *> accepted;
      int err = 0;
      AsyncSocket *l = AsyncSocket_Listen(kPort, OnAccept, &accepted, NULL, &err);
      CHILD_CHECK(l != NULL);
      CHILD_CHECK(AsyncSocket_GetState(l) == ASYNCSOCKET_STATE_LISTENING);
      Events ev;
      AsyncSocket *c = AsyncSocket_Connect("localhost", kPort, OnConnect, &ev,
                                           NULL, &err);
      CHILD_CHECK(c != NULL);
      CHILD_CHECK(RunUntil([&] { return accepted.size() == 1 && ev.connects == 1; }));
      static char ping[] = "ping";
      CHILD_CHECK(AsyncSocket_Send(c, ping, 4, NULL, NULL) == 0);
      CHILD_CHECK(AsyncSocket_Flush(c, -1) == 0);
      char buf[4];
      int got = 0;
      CHILD_CHECK(AsyncSocket_RecvBlocking(accepted[0], buf, 4, &got, -1) == 0);
      CHILD_CHECK(std::string(buf, 4) == "ping");

      /* Accepting while waiting. */
      int plain = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(kPort);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // This blocking connect returns although nobody has accepted yet, because the listen queue
      // completes it. The wait on the listening socket then accepts it and calls OnAccept itself.
      CHILD_CHECK(connect(plain, (struct sockaddr *)&to, sizeof to) == 0);
      CHILD_CHECK(AsyncSocket_WaitForConnection(l, 60000) == 0);
      CHILD_CHECK(accepted.size() == 2);
      CHILD_CHECK(AsyncSocket_WaitForConnection(l, 0) == ASOCKERR_TIMEOUT);
      close(plain);

      /* Datagrams up to the buffer's length, however short the ones
       * before. */
      std::vector<Datagram> grams;
      AsyncSocket *u = AsyncSocket_BindUDP(kPort + 1, &grams, NULL, &err);
      CHILD_CHECK(u != NULL);
      char dbuf[8];
      CHILD_CHECK(AsyncSocket_Recv(u, dbuf, sizeof dbuf, (void *)OnDatagram,
                                   &grams) == 0);
      int sender = socket(AF_INET, SOCK_DGRAM, 0);
      struct sockaddr_in from = {};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t fromLen = sizeof from;
      // Bound explicitly so that the sender's port is known and can be compared with the one the
      // callback reports.
      bind(sender, (struct sockaddr *)&from, sizeof from);
      getsockname(sender, (struct sockaddr *)&from, &fromLen);
      to.sin_port = htons(kPort + 1);
      // With the 8-byte buffer, the ten bytes "bcdefghijk" are cut to "bcdefghi". Coming after the
      // one-byte "a", they also show that a short datagram does not shrink the room offered to the
      // next.
      for (const char *d : {"a", "bcdefghijk", "xyz"}) {
         sendto(sender, d, strlen(d), 0, (struct sockaddr *)&to, sizeof to);
      }
      CHILD_CHECK(RunUntil([&] { return grams.size() == 3; }));
      CHILD_CHECK(grams[0].data == "a");
      CHILD_CHECK(grams[1].data == "bcdefghi");
      CHILD_CHECK(grams[2].data == "xyz");
      // 16 is the size of an IPv4 sockaddr_in.
      CHILD_CHECK(grams[2].addrLen == 16);
      CHILD_CHECK(grams[2].port == ntohs(from.sin_port));
      close(sender);

      /* A name that does not resolve (no network here to ask) still gives
       * an error. */
      err = 0;
      CHILD_CHECK(AsyncSocket_Connect("no-such-host.invalid", 80, OnConnect,
                                      &ev, NULL, &err) == NULL);
      CHILD_CHECK(err != 0);

      AsyncSocket_Close(u);
      AsyncSocket_Close(accepted[1]);
      AsyncSocket_Close(accepted[0]);
      AsyncSocket_Close(c);
      AsyncSocket_Close(l);
   }, tmp.path());

   if (r.status == 77) {
      GTEST_SKIP() << "no network namespace can be made here";
   }
   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(log);
   EXPECT_NE(text.find(Prefixed("SOCKET creating new listening socket on port "
                                "7000\n")), std::string::npos) << text;
   EXPECT_NE(text.find(Prefixed("SOCKET getaddrinfo failed for host "
                                "no-such-host.invalid: ")), std::string::npos)
      << text;
}

} // namespace
