/* remoteDevice_test.cpp --
 *    The remote-device protocol against a peer in a child process, over a
 *    socket pair (a connected descriptor) or loopback TCP: the hello's
 *    bytes, refused headers and their error messages, goodbyes both ways,
 *    data messages and replies, socket failures, and one status call for
 *    every connection. The device type is the test's own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "childProcess.h"
#include "remdevPeer.h"
#include "testLog.h"
#include "vmdbLoopUtil.h"

#include "commonState.h"
#include "pollGtk.h"
#include "remoteDevice.h"

namespace {

// Connects a device type of its own to a scripted peer and compares what the device was told and
// what the peer read with exact values. The fixture puts TestOpen, TestRequest and TestStatus into
// slot 3 of the type table; RemoteDevice_Open fetches the Device through them, and
// RemoteDevice_Connect then runs the protocol while the test iterates the GLib main loop. Requests
// and end events gather in the fixture's Device, which a test must reset before it makes a second
// connection. The temporary directory and the log live for the whole run.
TempDir *tmp;
std::string logPath;

class RemdevEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      // A write to a socket whose peer has gone then fails with an error code instead of killing
      // the test process.
      signal(SIGPIPE, SIG_IGN);
      tmp = new TempDir();
      logPath = *tmp / "remdev.log";
      StartTestLog(logPath);
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      // The tests drive the connection by iterating GLib's default main context, so polling has to
      // be tied to it before the first connect.
      Poll_InitGtk();
   }
   void TearDown() override { delete tmp; }
};

::testing::Environment *const env =
   ::testing::AddGlobalTestEnvironment(new RemdevEnvironment);

bool
RunUntil(const std::function<bool()> &pred)
{
   return VmdbTestLoopUntil(pred);
}

/* The hello of a device named "cdrom0". */
const Bytes kHello = {
   0x0D, 0xF0, 0xED, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
   0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
   'c', 'd', 'r', 'o', 'm', '0', 0x00,
};

/* The test's device type: records requests and status calls; a request
 * handler chosen by the test may reply. */
struct Device {
   // requests, hadPayload and statuses grow together in TestRequest, so one index names the same
   // request in all three.
   std::vector<Bytes> requests;
   std::vector<bool> hadPayload;
   std::vector<uint32> statuses;
   // Filled by TestStatus, while ends is filled by TestEnd; ExpectEnd requires the two lists to be
   // equal.
   std::vector<std::pair<uint32, uint32>> events;
   std::vector<std::pair<uint32, uint32>> ends;
   std::function<void(RemoteDeviceConn *, const Bytes &)> onRequest;
   // Set by a handler that took a hold on the connection; the test must release it.
   RemoteDeviceConn *held = nullptr;
};

// What TestOpen hands out as the device. SetUp points it at the running test's Device, so it must
// be set before RemoteDevice_Open.
Device *current;

// The second descriptor word decides the outcome: { 3, 1 } yields the current Device, { 3, 0 }
// yields null, which stands for a failed open.
void *
TestOpen(const void *desc)
{
   const uint32 *words = (const uint32 *)desc;
   return words[1] != 0 ? current : nullptr;
}

void
TestRequest(RemoteDeviceConn *conn, RemoteDeviceHandle *handle, uint32 status,
            const uint8 *payload, uint32 length)
{
   Device *d = (Device *)handle->device;
   // A message of length 0 brings a null payload; the range is then empty and b is an empty
   // vector. hadPayload keeps the difference between null and empty.
   Bytes b(payload, payload + length);
   d->requests.push_back(b);
   d->hadPayload.push_back(payload != nullptr);
   d->statuses.push_back(status);
   // The request is recorded before the handler runs, so it counts even when the handler ends the
   // connection.
   if (d->onRequest) {
      d->onRequest(conn, b);
   }
}

// Passes the end on to the callback given to RemoteDevice_Connect, then frees the handle. The
// order matters because endFn and endData are read from the handle. The Device belongs to the
// fixture and is not freed here.
void
TestStatus(RemoteDeviceHandle *handle, uint32 event, uint32 value)
{
   Device *d = (Device *)handle->device;
   d->events.push_back({ event, value });
   handle->endFn(handle->endData, event, value);
   RemoteDevice_FreeHandle(handle);
}

void
TestEnd(void *cd, uint32 event, uint32 value)
{
   ((Device *)cd)->ends.push_back({ event, value });
}

/* A TCP socket bound to a free loopback port; *port gets the port. */
int
LoopbackSocket(uint32 *port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   // The port stays 0 here, which lets the kernel pick a free one; getsockname then tells which.
   // The socket is bound but not listening, so the caller chooses between listen and close.
   struct sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   EXPECT_EQ(bind(fd, (struct sockaddr *)&a, sizeof a), 0);
   socklen_t len = sizeof a;
   getsockname(fd, (struct sockaddr *)&a, &len);
   *port = ntohs(a.sin_port);
   return fd;
}

// Lends slot 3 of the global type table to the test's device type for the length of one test and
// gives the old entry back in TearDown.
class Remdev : public ::testing::Test {
protected:
   void SetUp() override {
      saved_ = remoteDeviceTypes[3];
      remoteDeviceTypes[3] = { TestOpen, TestRequest, TestStatus };
      current = &dev_;
   }
   void TearDown() override {
      remoteDeviceTypes[3] = saved_;
   }
   RemoteDeviceType saved_;

   RemoteDeviceHandle *Open() {
      uint32 desc[2] = { 3, 1 };
      RemoteDeviceHandle *h = RemoteDevice_Open(desc);
      EXPECT_NE(h, nullptr);
      return h;
   }

   /* Connects over a socket pair whose other end runs the script. */
   std::unique_ptr<Peer> ConnectFd(std::vector<Step> script, bool tls = false) {
      // sv[1] is the peer's end and sv[0] the connection's. The Peer is returned so that the test
      // can ask later for all the bytes it read.
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      auto peer = std::make_unique<Peer>(sv[1], script, -1, sv[0]);
      RemoteDeviceCnxDesc d = {};
      d.kind = REMDEV_CNX_FD;
      d.deviceName = "cdrom0";
      d.fd = sv[0];
      d.tls = tls;
      // The Device is reached on two ways: through the handle's device in TestStatus, and through
      // this last argument in TestEnd.
      RemoteDevice_Connect(&d, Open(), TestEnd, &dev_);
      return peer;
   }

   /* Waits for the end and checks it was reported once, to the status
    * handler and the end callback alike. */
   void ExpectEnd(uint32 event, uint32 value) {
      ASSERT_TRUE(RunUntil([&] { return !dev_.events.empty(); }));
      // The wait stops at the first event. A few more non-blocking turns of the loop give a
      // second, unwanted status call the chance to show up before the count is checked.
      for (int i = 0; i < 3; i++) {
         g_main_context_iteration(NULL, FALSE);
      }
      ASSERT_EQ(dev_.events.size(), 1u);
      EXPECT_EQ(dev_.events[0].first, event);
      EXPECT_EQ(dev_.events[0].second, value);
      EXPECT_EQ(dev_.ends, dev_.events);
   }

   Device dev_;
};

TEST(RemdevWire, HeaderGoldenBytes)
{
   // Every field gets a different value, so a swapped field or a wrong byte order shows. The
   // status 0x01020304, for example, goes out as 04 03 02 01, and the reserved 0xBEEF has to
   // travel unchanged.
   RemoteDeviceHeader h = { REMDEV_MAGIC, 1, 0xBEEF, 3, 0x01020304, 0x11223344 };
   uint8 b[REMDEV_HEADER_SIZE];
   RemoteDevice_PutHeader(&h, b);
   const Bytes golden = { 0x0D, 0xF0, 0xED, 0xFE, 0x01, 0x00, 0xEF, 0xBE,
                          0x03, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
                          0x44, 0x33, 0x22, 0x11 };
   EXPECT_EQ(Bytes(b, b + sizeof b), golden);
   RemoteDeviceHeader back;
   // Decodes the golden bytes and not b, so the same mistake in writing and reading cannot cancel
   // out.
   RemoteDevice_GetHeader(golden.data(), &back);
   EXPECT_EQ(back.magic, h.magic);
   EXPECT_EQ(back.version, 1);
   EXPECT_EQ(back.reserved, 0xBEEF);
   EXPECT_EQ(back.opcode, 3u);
   EXPECT_EQ(back.status, 0x01020304u);
   EXPECT_EQ(back.length, 0x11223344u);
}

TEST_F(Remdev, OpenRefusesUnknownTypesAndFailedOpens)
{
   uint32 bad[2] = { 5, 1 };
   EXPECT_EQ(RemoteDevice_Open(bad), nullptr);
   uint32 failing[2] = { 3, 0 };
   EXPECT_EQ(RemoteDevice_Open(failing), nullptr);
   // The fixture restores slot 3 alone, so this test puts slot 0 back itself. The check in between
   // is an EXPECT, which does not return early and skip that.
   RemoteDeviceType type0 = remoteDeviceTypes[0];
   remoteDeviceTypes[0] = {};    /* a table entry without a type module */
   uint32 empty[2] = { 0, 1 };
   EXPECT_EQ(RemoteDevice_Open(empty), nullptr);
   remoteDeviceTypes[0] = type0;
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("Invalid remoteDeviceType 5\n"), std::string::npos);
   EXPECT_NE(log.find("Unable to open remoteDevice\n"), std::string::npos);
}

TEST_F(Remdev, HelloThenGoodbyeFromThePeer)
{
   // A step holds the bytes to send and then the number of bytes to read. Here the peer first
   // reads the 27 bytes of the hello (20 of header, 7 of name with its NUL), then sends a goodbye
   // and expects nothing back.
   auto peer = ConnectFd({ { {}, kHello.size() }, { Header(1, 0, 0), 0 } });
   ExpectEnd(REMDEV_EVENT_GOODBYE_RECEIVED, 0);
   EXPECT_EQ(peer->Received(), kHello) << "a goodbye gets no reply";
   EXPECT_TRUE(dev_.requests.empty());
}

TEST_F(Remdev, RefusedHeadersAreAnsweredWithAnError)
{
   struct { Bytes message; uint32 code; } cases[] = {
      { Header(3, 0, 0, REMDEV_MAGIC, 2), 4 },
      { Header(3, 0, 0, 0xFEEDF00E), 3 },
      { Header(0, 0, 0), 8 },
      { Cat({ Header(0, 0, 3), { 'a', 'b', 'c' } }), 8 },
      { Header(4, 0, 0), 8 },
      { Header(7, 0, 0), 8 },
      { Header(3, 0, REMDEV_MAX_PAYLOAD + 1), 7 },
      { Header(3, 0, 0xFFFFFFFF), 7 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.code);
      // All cases share one fixture. Without the reset, the event of the case before would end the
      // wait at once and make the count 2.
      Device fresh;
      dev_ = fresh;
      /* Bytes after the refused header are read and dropped. */
      auto peer = ConnectFd({ { {}, kHello.size() },
                              { Cat({ c.message, { 0x55, 0x66 } }),
                                REMDEV_HEADER_SIZE } });
      ExpectEnd(REMDEV_EVENT_ERROR_SENT, c.code);
      // The error message is a bare header: the code travels in the status word and the length is
      // 0.
      EXPECT_EQ(peer->Received(), Cat({ kHello, Header(2, c.code, 0) }));
      EXPECT_TRUE(dev_.requests.empty());
   }
}

TEST_F(Remdev, ErrorFromThePeer)
{
   // The status word of the peer's error, 9, becomes the event's value, and the peer gets no
   // answer.
   auto peer = ConnectFd({ { {}, kHello.size() }, { Header(2, 9, 0), 0 } });
   ExpectEnd(REMDEV_EVENT_ERROR_RECEIVED, 9);
   EXPECT_EQ(peer->Received(), kHello);
}

TEST_F(Remdev, DataMessagesReachTheHandlerAndRepliesGoBack)
{
   dev_.onRequest = [](RemoteDeviceConn *conn, const Bytes &req) {
      if (req.empty()) {
         return;
      }
      // The buffer is handed over with RemoteDeviceSendData, so the handler does not free it.
      uint8 *reply = (uint8 *)malloc(req.size() + 1);
      memcpy(reply, req.data(), req.size());
      reply[req.size()] = 0x99;
      EXPECT_EQ(RemoteDeviceSendData(conn, 0, reply, (uint32)req.size() + 1), 0);
   };
   Bytes reply = Cat({ Header(3, 0, 4), { 1, 2, 3, 0x99 } });
   // The empty request gets no reply, so its step reads 0 bytes. The second one sends 3 bytes and
   // waits for 24: a header of 20, the 3 bytes echoed, and 0x99.
   auto peer = ConnectFd({ { {}, kHello.size() },
                           { Header(3, 0x77, 0), 0 },
                           { Cat({ Header(3, 5, 3), { 1, 2, 3 } }), reply.size() },
                           { Header(1, 0, 0), 0 } });
   ExpectEnd(REMDEV_EVENT_GOODBYE_RECEIVED, 0);
   ASSERT_EQ(dev_.requests.size(), 2u);
   EXPECT_TRUE(dev_.requests[0].empty());
   EXPECT_FALSE(dev_.hadPayload[0]) << "length 0 comes with no payload";
   EXPECT_EQ(dev_.statuses[0], 0x77u);
   EXPECT_EQ(dev_.requests[1], Bytes({ 1, 2, 3 }));
   EXPECT_EQ(dev_.statuses[1], 5u);
   EXPECT_EQ(peer->Received(), Cat({ kHello, reply }));
}

TEST_F(Remdev, GoodbyeFromThisSide)
{
   dev_.onRequest = [](RemoteDeviceConn *conn, const Bytes &) {
      RemoteDeviceSendGoodbye(conn);
   };
   /* A request after the goodbye is not handled. */
   auto peer = ConnectFd({ { {}, kHello.size() },
                           { Cat({ Header(3, 0, 0), Header(3, 0, 0) }),
                             REMDEV_HEADER_SIZE } });
   ExpectEnd(REMDEV_EVENT_GOODBYE_SENT, 0);
   EXPECT_EQ(peer->Received(), Cat({ kHello, Header(1, 0, 0) }));
   EXPECT_EQ(dev_.requests.size(), 1u);
}

TEST_F(Remdev, PeerClosingIsASocketError)
{
   // The third member makes the peer close its end after it has read the hello.
   auto peer = ConnectFd({ { {}, kHello.size(), true } });
   // The event value is unsigned, so -3 arrives as 0xFFFFFFFD; the log shows it signed.
   ExpectEnd(REMDEV_EVENT_SOCKET_ERROR, (uint32)-3);
   EXPECT_EQ(peer->Received(), kHello);
   EXPECT_NE(ReadFile(logPath).find("ConnectionError:-3\n"), std::string::npos);
}

TEST_F(Remdev, ReplyAfterTheEndIsDropped)
{
   dev_.onRequest = [this](RemoteDeviceConn *conn, const Bytes &) {
      // The hold keeps the connection object usable after the end has been reported; without it,
      // held could dangle by the time of the late reply.
      RemoteDeviceConn_Hold(conn);   /* the device completes later */
      dev_.held = conn;
   };
   auto peer = ConnectFd({ { {}, kHello.size() },
                           { Cat({ Header(3, 0, 1), { 7 } }), 0 },
                           { Header(1, 0, 0), 0 } });
   ExpectEnd(REMDEV_EVENT_GOODBYE_RECEIVED, 0);
   ASSERT_NE(dev_.held, nullptr);
   EXPECT_TRUE(RemoteDeviceConn_Ended(dev_.held));
   uint8 *late = (uint8 *)malloc(8);
   // The bytes of late need no content, since nothing may be sent any more; the call answers -1.
   // The peer's record, still just the hello, confirms it.
   EXPECT_EQ(RemoteDeviceSendData(dev_.held, 0, late, 8), -1);
   // Balances the hold taken in the handler, so held must not be used after it.
   RemoteDeviceConn_Release(dev_.held);
   EXPECT_EQ(peer->Received(), kHello);
}

TEST_F(Remdev, TlsIsRefusedBeforeAnythingIsSent)
{
   // The script is empty because not even the hello may go out.
   auto peer = ConnectFd({}, true);
   ExpectEnd(REMDEV_EVENT_SOCKET_ERROR, 0);
   EXPECT_EQ(peer->Received(), Bytes());
}

TEST_F(Remdev, TcpOnLoopback)
{
   uint32 port;
   int l = LoopbackSocket(&port);
   // The socket listens before the peer and the connection start, so a connect that comes before
   // the peer's accept waits in the backlog.
   ASSERT_EQ(listen(l, 1), 0);

   {
      Peer peer(-1, { { {}, kHello.size() }, { Header(1, 0, 0), 0 } }, l);
      RemoteDeviceCnxDesc d = {};
      d.kind = REMDEV_CNX_TCP;
      d.deviceName = "cdrom0";
      d.host = "127.0.0.1";
      // With port 40000 this passes 105536, whose low 16 bits are 40000 again.
      d.port = port | 0x10000;   /* only 16 bits count */
      RemoteDevice_Connect(&d, Open(), TestEnd, &dev_);
      ExpectEnd(REMDEV_EVENT_GOODBYE_RECEIVED, 0);
      EXPECT_EQ(peer.Received(), kHello);
   }
   // The block above has already ended the peer, so closing this descriptor leaves the port
   // without a listener for the second half.
   close(l);

   /* Nobody listens there any more. */
   Device fresh;
   dev_ = fresh;
   RemoteDeviceCnxDesc d = {};
   d.kind = REMDEV_CNX_TCP;
   d.deviceName = "cdrom0";
   d.host = "127.0.0.1";
   d.port = port;
   RemoteDevice_Connect(&d, Open(), TestEnd, &dev_);
   ASSERT_TRUE(RunUntil([&] { return !dev_.events.empty(); }));
   ASSERT_EQ(dev_.events.size(), 1u);
   // The kind of the event is checked here, but not its value.
   EXPECT_EQ(dev_.events[0].first, (uint32)REMDEV_EVENT_SOCKET_ERROR);
}

TEST_F(Remdev, DaemonConnectionFailure)
{
   /* A loopback port without a daemon behind it. */
   uint32 port;
   // Binding and closing at once gives a port number that was free a moment ago and on which
   // nobody listens.
   close(LoopbackSocket(&port));

   RemoteDeviceCnxDesc d = {};
   d.kind = REMDEV_CNX_AUTHD;
   d.deviceName = "cdrom0";
   d.host = "127.0.0.1";
   d.port = port;
   d.user = "u";
   d.password = "p";
   d.configPath = "/vm/x.cfg";
   RemoteDevice_Connect(&d, Open(), TestEnd, &dev_);
   // A failure to get through to the daemon ends in the same two callbacks as a broken connection,
   // here with the value 0.
   ExpectEnd(REMDEV_EVENT_SOCKET_ERROR, 0);
}

}  // namespace
