/* dispatcher_test.cpp --
 *    The dispatcher over loopback TCP: listening on the next free port,
 *    data in chunks, refused accepts, connect failures, shutdown by
 *    SIGINT and descriptor bookkeeping.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vma/Dispatcher.h"
#include "vma/Exceptions.h"
#include "vma/StringRef.h"
#include "../DispatcherInt.h"
#include "logCapture.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::IO;

namespace {

int
OpenDescriptors()
{
   int n = 0;
   DIR *dir = opendir("/proc/self/fd");
   while (readdir(dir) != nullptr) {
      n++;
   }
   closedir(dir);
   return n;
}

/* Events seen by the clients and the accept handler, in order. */
struct Events {
   std::mutex lock;
   std::condition_variable changed;
   std::vector<std::string> seen;
   std::string data;
   std::vector<int> chunks;

   void Add(const std::string &event)
   {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(event);
      changed.notify_all();
   }
   void WaitFor(const std::string &event)
   {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] {
         for (auto &s : seen) {
            if (s == event) {
               return true;
            }
         }
         return false;
      });
   }
   size_t WaitData(size_t n)
   {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return data.size() >= n; });
      return data.size();
   }
};

/* Asks for `first` bytes, then returns `next` from every OnData. */
class Client : public StreamClient {
public:
   Client(Events &e, int n) : events(e), next(n) {}
   void Detach() override { events.Add("detach"); }
   int OnData(const char *buffer, int count) override
   {
      {
         std::lock_guard<std::mutex> hold(events.lock);
         events.data.append(buffer, count);
         events.chunks.push_back(count);
      }
      events.Add("data");
      if (!script.empty()) {
         int result = script.front();
         script.erase(script.begin());
         return result;
      }
      return next;
   }
   void OnClose() override
   {
      events.Add("close");
      if (stream != nullptr) {
         stream->Close();   /* from inside the handling: freed when it ends */
      }
   }

   Events &events;
   int next;
   std::vector<int> script;   /* results returned before next */
   SocketStream *stream = nullptr;
};

class Handler : public AcceptHandler {
public:
   Handler(Events &e, int w) : events(e), wanted(w) {}
   void Detach() override { events.Add("acceptor detach"); }
   bool OnAccept(SocketStream *stream, const void *address, int length,
                 StreamClient *&out, int &want) override
   {
      const sockaddr_in *peer = (const sockaddr_in *)address;
      EXPECT_EQ(16, length);
      EXPECT_EQ(htonl(INADDR_LOOPBACK), peer->sin_addr.s_addr);
      events.Add("accept");
      if (refuse) {
         out = nullptr;
         return true;
      }
      Client *c = new Client(events, next);
      c->stream = stream;
      c->script = script;
      clients.push_back(c);
      out = c;
      want = wanted;
      return true;
   }
   void OnClose() override { events.Add("acceptor close"); }
   ~Handler() override
   {
      for (Client *c : clients) {
         delete c;
      }
   }

   Events &events;
   int wanted;
   int next = 100000;
   bool refuse = false;
   std::vector<int> script;
   std::vector<Client *> clients;
};

int
ConnectLoopback(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address = {};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons((uint16_t)port);
   EXPECT_EQ(0, connect(fd, (sockaddr *)&address, sizeof address));
   return fd;
}

/* Binds a socket to INADDR_ANY:port; -1 when the port is taken. */
int
BindAny(int port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address = {};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_ANY);
   address.sin_port = htons((uint16_t)port);
   if (bind(fd, (sockaddr *)&address, sizeof address) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

/* A port that is bound (and held) by the test, next to a free one. The
 * range lies below the kernel's ephemeral ports, so no outgoing connection
 * of another program takes the free neighbour; the start is spread by pid
 * because several test programs run at once. */
int
HoldPort(int &held)
{
   const int first = 20000, count = 12000;
   int start = (int)(getpid() * 97 % count);
   for (int i = 0; i < count; i += 3) {
      int port = first + (start + i) % count;
      held = BindAny(port);
      if (held < 0) {
         continue;
      }
      int next = BindAny(port + 1);
      if (next >= 0) {
         close(next);
         return port;
      }
      close(held);
   }
   held = -1;
   return -1;
}

class DispatcherTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      vmatest::LogCapture::Get().Clear();
      ResetShutdownForTest();
      descriptors = OpenDescriptors();
      dispatcher = NewDispatcher();
   }
   void StartLoop() { loop = std::thread([this] { dispatcher->Run(); }); }
   void StopLoop()
   {
      dispatcher->Shutdown();
      loop.join();
   }
   void TearDown() override
   {
      delete dispatcher;
      EXPECT_EQ(descriptors, OpenDescriptors());   /* no socket leaked */
   }

   int descriptors;
   Dispatcher *dispatcher;
   std::thread loop;
};


TEST_F(DispatcherTest, BindsNextPortAndDeliversDataInChunks)
{
   int held;
   int port = HoldPort(held);
   ASSERT_GT(port, 0);
   Events events;
   Handler handler(events, 10);
   Acceptor *acceptor = dispatcher->Listen(port, &handler);
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Bound to port " + std::to_string(port + 1)));
   StartLoop();

   int peer = ConnectLoopback(port + 1);
   std::string sent(20000, 'x');
   for (size_t i = 0; i < sent.size(); i++) {
      sent[i] = (char)('a' + i % 26);
   }
   ASSERT_EQ((ssize_t)sent.size(), write(peer, sent.data(), sent.size()));
   events.WaitData(sent.size());
   close(peer);
   events.WaitFor("close");

   StopLoop();
   EXPECT_TRUE(events.data == sent);
   /* The first read is the wanted 10 bytes; then at most 4096 at once. */
   EXPECT_EQ(10, events.chunks[0]);
   for (int c : events.chunks) {
      EXPECT_LE(c, 4096);
   }
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Shutting down"));
   acceptor->Close();
   close(held);
}


TEST_F(DispatcherTest, RefusedAcceptClosesConnectionAndKeepsListening)
{
   Events events;
   Handler handler(events, 0);
   handler.refuse = true;
   int held;
   int port = HoldPort(held);
   close(held);
   Acceptor *acceptor = dispatcher->Listen(port, &handler);
   StartLoop();

   int peer = ConnectLoopback(port);
   char c;
   EXPECT_EQ(0, read(peer, &c, 1));   /* closed by the dispatcher */
   close(peer);
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Refused accepted socket."));

   handler.refuse = false;
   handler.wanted = 1;
   handler.script = {0};   /* armed with wanted 0: then OnData(buffer, 0) */
   handler.next = -1;
   peer = ConnectLoopback(port);
   ASSERT_EQ(2, write(peer, "zy", 2));
   {
      std::unique_lock<std::mutex> hold(events.lock);
      events.changed.wait(hold, [&] { return events.chunks.size() >= 2; });
      EXPECT_EQ(1, events.chunks[0]);
      EXPECT_EQ(0, events.chunks[1]);
   }
   StopLoop();
   close(peer);
   handler.clients[0]->stream->Close();
   acceptor->Close();
   events.WaitFor("acceptor detach");
}


TEST_F(DispatcherTest, ConnectAttachAndUnresolvableHost)
{
   Events events;
   Client client(events, -1);
   EXPECT_EQ(nullptr, dispatcher->Connect("no-such-host.invalid", 1, &client));
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("gethostbyname couldn't find no-such-host.invalid"));

   /* A refused connect (the port is bound, nobody listens) throws and
    * closes its socket. The port stays held, so no test running beside
    * this one can take it. */
   int held;
   int port = HoldPort(held);
   ASSERT_GT(port, 0);
   auto e = vmatest::Catch<IOException>([&] { dispatcher->Connect("127.0.0.1", port, &client); });
   EXPECT_NE(nullptr, e);

   /* Descriptors the select set cannot hold are refused. */
   auto big = vmatest::Catch<IOException>([&] { dispatcher->Attach(1024, &client); });
   EXPECT_NE(nullptr, big);

   /* A connected stream: the server side echoes through our own end. */
   Handler handler(events, 5);
   Acceptor *acceptor = dispatcher->Listen(port, &handler);
   ASSERT_TRUE(vmatest::LogCapture::Get().Has("Bound to port " + std::to_string(port + 1)));
   close(held);
   StartLoop();
   SocketStream *stream = dispatcher->Connect("127.0.0.1", port + 1, &client);
   ASSERT_NE(nullptr, stream);
   EXPECT_EQ(5, stream->Write("hello", 5, 10000));
   events.WaitData(5);
   StopLoop();
   EXPECT_EQ("hello", events.data);
   stream->Close();
   handler.clients[0]->stream->Close();
   acceptor->Close();
}


TEST_F(DispatcherTest, SigintShutsDownAndClosesArmedDescriptors)
{
   Events events;
   Handler handler(events, 0);
   int held;
   int port = HoldPort(held);
   close(held);
   Acceptor *acceptor = dispatcher->Listen(port, &handler);
   StartLoop();
   kill(getpid(), SIGINT);
   loop.join();
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("Shutting down"));
   /* The listening socket went with the shutdown. */
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address = {};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons((uint16_t)port);
   EXPECT_NE(0, connect(fd, (sockaddr *)&address, sizeof address));
   close(fd);
   acceptor->Close();
}


TEST(ResolveHostTest, DottedAddressAndNames)
{
   StringRef out;
   StringRef loopback("127.0.0.1");
   EXPECT_FALSE(ResolveHost(loopback, out, false));
   EXPECT_STREQ("127.0.0.1", out.Chars());
   EXPECT_TRUE(ResolveHost(loopback, out, true));
   EXPECT_GT(out.Length(), 0);

   StringRef missing("no-such-host.invalid");
   EXPECT_FALSE(ResolveHost(missing, out, true));
   EXPECT_STREQ("no-such-host.invalid", out.Chars());
}

} // namespace
