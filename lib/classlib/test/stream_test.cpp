/* stream_test.cpp --
 *    Socket streams, the stream reader and the stream writer, over real
 *    socket pairs.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vma/Dispatcher.h"
#include "vma/Exceptions.h"
#include "vma/Stream.h"
#include "logCapture.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::IO;

namespace {

class NullClient : public StreamClient {
public:
   void Detach() override { detached++; }
   int OnData(const char *, int) override { return -1; }
   void OnClose() override {}
   int detached = 0;
};

/* A socket pair; our end is wrapped as a stream through a dispatcher. */
class StreamTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      vmatest::LogCapture::Get().Clear();
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
      ASSERT_EQ(0, fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK));
      dispatcher = NewDispatcher();
      stream = dispatcher->Attach(fds[0], &client);
   }
   void TearDown() override
   {
      if (stream != nullptr) {
         stream->Close();
      }
      close(fds[1]);
      delete dispatcher;
   }

   int fds[2];
   NullClient client;
   Dispatcher *dispatcher = nullptr;
   SocketStream *stream = nullptr;
};


TEST_F(StreamTest, ReadTimesOutWithTimeoutException)
{
   char buffer[16];
   auto e = vmatest::Catch<TimeoutException>([&] { stream->Read(buffer, sizeof buffer, 20); });
   ASSERT_NE(nullptr, e);
   EXPECT_STREQ("Read/Write", e->GetMessage());
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("StreamImpl::Read/Write: TIMEOUT"));
}


TEST_F(StreamTest, ReadAndWriteMoveAllBytes)
{
   /* More than the socket buffers hold, so writes block and retry. */
   std::string data(3 * 1024 * 1024, '\0');
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i * 7 + i / 4096);
   }
   std::string echoed;
   std::thread peer([&] {
      char buf[65536];
      size_t got = 0;
      while (got < data.size()) {
         ssize_t n = read(fds[1], buf, sizeof buf);
         if (n <= 0) {
            break;
         }
         echoed.append(buf, n);
         got += n;
      }
      write(fds[1], "done", 4);
      shutdown(fds[1], SHUT_WR);
   });
   EXPECT_EQ((int)data.size(), stream->Write(data.data(), (int)data.size(), 10000));
   peer.join();
   EXPECT_TRUE(echoed == data);

   char buf[16];
   EXPECT_EQ(4, stream->Read(buf, sizeof buf, 10000));
   EXPECT_EQ(0, memcmp(buf, "done", 4));
   EXPECT_EQ(0, stream->Read(buf, sizeof buf, 10000));   /* end of stream */
   EXPECT_EQ(0, stream->Write(buf, 0, 10));
}


TEST_F(StreamTest, WorkerFailureThrowsWriteIOException)
{
   /* A closed peer: send fails with EPIPE (SIGPIPE is ignored). */
   close(fds[1]);
   fds[1] = open("/dev/null", O_RDONLY);
   auto e = vmatest::Catch<IOException>([&] { stream->Write("x", 1, 1000); });
   ASSERT_NE(nullptr, e);
   EXPECT_STREQ("Write", e->GetMessage());
}


TEST_F(StreamTest, CloseFreesStreamAndDetachesClient)
{
   stream->Close();
   stream = nullptr;
   EXPECT_EQ(1, client.detached);
   EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));   /* descriptor closed */
}


TEST_F(StreamTest, ReaderHandsOutBytesSigned)
{
   const unsigned char bytes[] = {'a', 0xFF, 0x80, 'z'};
   ASSERT_EQ(4, write(fds[1], bytes, 4));
   shutdown(fds[1], SHUT_WR);
   StreamReader *reader = NewStreamReader(stream, "peer");
   EXPECT_STREQ("peer", reader->GetName());
   EXPECT_EQ('a', reader->Get());
   EXPECT_EQ(-1, reader->Get());
   EXPECT_EQ(-128, reader->Get());
   EXPECT_EQ('z', reader->Get());
   EXPECT_EQ(0, reader->Get());   /* end of stream */
   EXPECT_EQ(0, reader->Get());
   EXPECT_EQ(0, reader->Available());
   delete reader;
}


TEST_F(StreamTest, ReaderLimitFeedAndReadLength)
{
   ASSERT_EQ(6, write(fds[1], "abcdef", 6));
   StreamReader *reader = NewStreamReader(stream, "r");
   reader->SetLimit(3);
   EXPECT_EQ(3, reader->Available());
   char buf[16] = {0};
   /* Stores at most length - 2 bytes. */
   EXPECT_EQ(2, reader->Read(buf, 4));
   EXPECT_EQ("ab", std::string(buf, 2));
   EXPECT_EQ('c', reader->Get());
   EXPECT_EQ(0, reader->Get());   /* at the limit */
   EXPECT_EQ(-1, reader->Read(buf, sizeof buf));
   EXPECT_EQ(-1, reader->Read(buf, 2));

   reader->SetLimit(0);
   EXPECT_EQ(3, reader->Available());   /* "def" buffered */
   std::string big(10000, 'q');
   reader->Feed(big.data(), (int)big.size());   /* grows the buffer */
   std::string out;
   for (int i = 0; i < 3 + 10000; i++) {
      out += (char)reader->Get();
   }
   EXPECT_EQ("def" + big, out);
   shutdown(fds[1], SHUT_WR);
   EXPECT_EQ(0, reader->Get());
   delete reader;
}


TEST_F(StreamTest, ReaderTurnsTimeoutIntoEnd)
{
   /* A reader over a stream whose reads time out at once. */
   class Slow : public SocketStream {
   public:
      void ToString(StringRef &) const override {}
      int RequestRead(int) override { return 1; }
      int Read(void *, int, int) override { throw new TimeoutException("Read/Write"); }
      void Close() override {}
      int WaitReady(int, int) override { return 1; }
   } slow;
   StreamReader *reader = NewStreamReader(&slow, "slow");
   EXPECT_EQ(0, reader->Get());
   EXPECT_TRUE(vmatest::LogCapture::Get().Has("StreamReaderImpl::Get: Read TIMEOUT"));
   delete reader;
}


TEST_F(StreamTest, WriterWritesAllAndClosesStream)
{
   Writer *writer = NewStreamWriter(stream);
   EXPECT_EQ(5, writer->Write("hello", 5));
   char buf[8];
   EXPECT_EQ(5, read(fds[1], buf, sizeof buf));
   EXPECT_EQ(0, writer->Close());
   stream = nullptr;   /* closed and freed by the writer */
   EXPECT_EQ(1, client.detached);
   delete writer;
}

} // namespace
