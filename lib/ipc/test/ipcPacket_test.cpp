/* ipcPacket_test.cpp --
 *    Threads, packets and connection I/O of the IPC transport: the pool
 *    of 64 threads, size classes, the wire header, reading in fragments,
 *    write limits and watched pointers.
 */
#include <poll.h>
#include <sys/socket.h>

#include "ipcTestUtil.h"

namespace {

class IPCPacketTest : public IPCFixture {
protected:
   /* A peer on one end of a local socket pair; the other end is ours to
    * read and write raw. */
   IPCThread *&Pair(int *raw, const char *name = "UI", bool read = true)
   {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      *raw = sv[1];
      IPCThread *&t = Connect(sv[0], &record, name);
      if (!read) {
         Poll_RemoveCallback(POLL_CS_IPC, IPC_READ_FLAGS_SOCKET, IPCReadInput, t);
         t->readWatchArmed = FALSE;
      }
      return t;
   }

   DisconnectRecord record;
};

TEST(IPCPacket, SizeClasses)
{
   struct {
      uint32 bytes;
      int32 sizeClass;
   } cases[] = {{0, 0},         {1, 0},         {16384, 0},     {16385, 1},
                {32768, 1},     {32769, 2},     {65536, 2},     {65537, 3},
                {131072, 3},    {524289, 6},    {1048576, 6}};
   for (auto &c : cases) {
      EXPECT_EQ(IPCPacketSizeClass(c.bytes), c.sizeClass) << c.bytes;
   }
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(IPCPacketSizeClass(1048577), "ASSERT lib/ipc/ipcPacket.cpp:[0-9]+ bugNr=8122");
}

TEST_F(IPCPacketTest, FreedPacketsAreRecycledByClass)
{
   IPCPacket *p = IPCPacket_Alloc(1);
   EXPECT_EQ(p->capacity, 32768u);
   IPCPacket_Free(p);
   EXPECT_EQ(p->header.magic, IPC_PACKET_FREED_MAGIC);   /* still on the free list */
   IPCPacket *other = IPCPacket_Alloc(2);                 /* another class: new memory */
   EXPECT_NE(other, p);
   IPCPacket_Free(other);
   IPCPacket *q = IPCPacket_Alloc(1);
   EXPECT_EQ(q, p);
   EXPECT_EQ(q->header.magic, 0u);
   IPCPacket_Free(q);
}

/* The own thread and 63 peers fit; the 65th is refused. */
TEST_F(IPCPacketTest, SixtyFourThreads)
{
   std::vector<int> raws;
   int32 firstId = own->id;

   for (int i = 0; i < IPC_MAX_PEERS; i++) {
      int raw;
      IPCThread *&t = Pair(&raw, i == 0 ? "MKS" : "AIO");
      ASSERT_NE(t, nullptr) << i;
      EXPECT_EQ(t->id, firstId + 1 + i);
      EXPECT_EQ(t->logicalId, t->id);
      raws.push_back(raw);
   }
   EXPECT_EQ(IPCGetState()->declaredCount, 64);
   EXPECT_EQ(IPC_CountThreadsOfType(6), 63);
   EXPECT_EQ(IPC_CountThreadsWithRole(0x20000), 63);
   EXPECT_EQ(IPC_FindThreadByName("MKS"), IPCGetState()->peers[0]);
   EXPECT_EQ(IPCGetState()->peers[0]->priority, 6);
   EXPECT_EQ(IPCGetState()->peers[1]->priority, 7);
   EXPECT_EQ(own->priority, 4);
   EXPECT_EQ(IPC_FindThreadByID(firstId + 5), IPCGetState()->peers[4]);
   EXPECT_EQ(IPC_FindThreadByType(1), own);   /* the own thread first */
   EXPECT_EQ(IPC_GetRoleUnion(), 0x30000u);

   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   IPCThreadParams params;
   IPC_SetThreadParams(&params, "UI", 6, 0x20000, FALSE);
   testing::internal::CaptureStderr();
   Log_SetQuiet(FALSE);
   IPCThread *extra =
      IPC_DeclareThread(&params, IPC_CreateConnection(IPC_CONNECTION_SOCKET, sv[0], TRUE));
   Log_SetQuiet(TRUE);
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(extra, nullptr);
   EXPECT_EQ(err, "Not enough IPCThread objects in the pool.\n"
                  "IPC_DeclareThread failed (null) (was bug 5615)\n");
   EXPECT_EQ(IPCGetState()->declaredCount, 64);
   close(sv[0]);
   close(sv[1]);
   for (int raw : raws) {
      close(raw);
   }
}

/* Undeclaring a peer in the middle moves the later ones up; a watched
 * pointer to it reads NULL; the slot's generation moves on. */
TEST_F(IPCPacketTest, UndeclareShiftsPeersAndClearsWatches)
{
   int raw[3];
   IPCThread *&a = Pair(&raw[0]);
   IPCThread *&b = Pair(&raw[1]);
   IPCThread *&c = Pair(&raw[2]);
   IPCThread *held = b;
   IPCThread *other = b;
   int32 generation = b->generation;

   IPC_PushWatch(&held);
   IPC_UndeclareThread(b);
   EXPECT_EQ(held, nullptr);
   EXPECT_EQ(b, nullptr);          /* the fixture's watch too */
   EXPECT_NE(other, nullptr);      /* an unwatched copy is not touched */
   EXPECT_EQ(other->generation, generation + 1);
   EXPECT_FALSE(other->inUse);
   IPC_PopWatch();
   EXPECT_EQ(IPCGetState()->peers[0], a);
   EXPECT_EQ(IPCGetState()->peers[1], c);
   EXPECT_EQ(IPCGetState()->peers[2], nullptr);
   EXPECT_EQ(IPCGetState()->declaredCount, 3);

   /* The undeclared peer's connection was closed with it. */
   char ch;
   EXPECT_EQ(read(raw[1], &ch, 1), 0);
   for (int r : raw) {
      close(r);
   }
}

TEST_F(IPCPacketTest, ThreadCheck)
{
   int raw;
   IPCThread *&t = Pair(&raw);
   IPCState *state = IPCGetState();

   EXPECT_TRUE(ThreadCheck(t));
   EXPECT_FALSE(ThreadCheck(NULL));
   EXPECT_FALSE(ThreadCheck(&state->pool[IPC_MAX_THREADS - 1]));   /* free slot */
   EXPECT_FALSE(ThreadCheck((IPCThread *)((char *)t + 4)));
   std::string log = LogText();
   EXPECT_NE(log.find("ThreadCheck failed!\n"), std::string::npos) << log;
   EXPECT_NE(log.find("  thread = NULL\n"), std::string::npos) << log;
   EXPECT_NE(log.find("  pool size = " + std::to_string(sizeof(IPCThread)) + "\n"),
             std::string::npos)
      << log;
   EXPECT_NE(log.find("  thread = {threadName=(null), id=0, vanished=FALSE, disposed=FALSE, "
                      "inUse=FALSE}\n"),
             std::string::npos)
      << log;
   close(raw);
}

/* The wire bytes of a request we send, and of the reply we give to a
 * request written raw (it repeats sequence, priority and time stamp). */
TEST_F(IPCPacketTest, HeaderGoldenBytes)
{
   int raw;
   IPCThread *&t = Pair(&raw);
   uint8 buf[64];

   VMXfer_SetHandlerInt32(T_SAFE, 0, [](VMXferArgs *a) { return VMXferArg_Int32(a, 0) * 10; });
   IPCGetState()->seqCounter = 0x00000102;
   ASSERT_TRUE(VMXfer_Send(T_POST, t, 0x01020304));
   const uint8 post[] = {0x76, 0x17, 0x91, 0x12, 0x04, 0x00, 0x00, 0x00, 0x02, 0x01,
                         0x00, 0x00, 0x65, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
   ASSERT_EQ(read(raw, buf, sizeof buf), (ssize_t)sizeof post);
   EXPECT_EQ(memcmp(buf, post, sizeof post), 0);

   const uint8 request[] = {0x76, 0x17, 0x91, 0x12, 0x04, 0x00, 0x00, 0x00, 0x0d, 0x0c,
                            0x0b, 0x0a, 0x66, 0x00, 0xff, 0xff, 0x01, 0x02, 0x03, 0x04,
                            0x05, 0x06, 0x07, 0x08, 0x07, 0x00, 0x00, 0x00};
   ASSERT_TRUE(IPCTest_WriteAll(raw, request, sizeof request));
   ASSERT_TRUE(RunUntil([&] {
      struct pollfd pfd = {raw, POLLIN, 0};
      return poll(&pfd, 1, 0) == 1;
   }));
   const uint8 reply[] = {0x76, 0x17, 0x91, 0x12, 0x04, 0x00, 0x00, 0x00, 0x0d, 0x0c,
                          0x0b, 0x0a, 0x66, 0x80, 0xff, 0xff, 0x01, 0x02, 0x03, 0x04,
                          0x05, 0x06, 0x07, 0x08, 0x46, 0x00, 0x00, 0x00};
   ASSERT_EQ(read(raw, buf, sizeof buf), (ssize_t)sizeof reply);
   EXPECT_EQ(memcmp(buf, reply, sizeof reply), 0);
   close(raw);
}

/* A header in pieces of 10, 10 and 4 bytes and a payload of 20000 in
 * two, written by another process one piece at a time: one packet after
 * the last piece, grown from class 0 to class 1 on the way. A packet
 * without payload completes with its header. */
TEST_F(IPCPacketTest, FragmentsAssembleIntoOnePacket)
{
   int raw;
   IPCThread *&t = Pair(&raw, "UI", false);
   int go[2], ack[2];
   ASSERT_EQ(pipe(go), 0);
   ASSERT_EQ(pipe(ack), 0);

   std::vector<uint8> wire(IPC_HEADER_SIZE + 20000);
   IPCPacketHeader h = IPCTest_Header(IPC_PACKET_MAGIC, 20000, 7, T_BLOB, 2);
   memcpy(wire.data(), &h, sizeof h);
   for (size_t i = IPC_HEADER_SIZE; i < wire.size(); i++) {
      wire[i] = (uint8)(i * 7);
   }
   IPCPacketHeader empty = IPCTest_Header(IPC_PACKET_MAGIC, 0, 8, T_POST, 2);
   const size_t pieces[] = {10, 10, 4, 12000, 8000, IPC_HEADER_SIZE};

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      size_t at = 0;
      char c;
      for (size_t n : pieces) {
         if (read(go[0], &c, 1) != 1) {
            _exit(2);
         }
         const uint8 *src = at < wire.size() ? wire.data() + at : (const uint8 *)&empty;
         if (!IPCTest_WriteAll(raw, src, n) || write(ack[1], "k", 1) != 1) {
            _exit(3);
         }
         at += n;
      }
      _exit(0);
   }

   IPCPacket *packet = NULL;
   for (size_t k = 0; k < ARRAYSIZE(pieces); k++) {
      char c;
      ASSERT_EQ(write(go[1], "g", 1), 1);
      ASSERT_EQ(read(ack[0], &c, 1), 1);
      int r = IPCRead(t, &packet);
      if (k == 4 || k == 5) {
         ASSERT_EQ(r, IPC_READ_PACKET) << k;
         EXPECT_EQ(t->partialRead, nullptr);
         if (k == 4) {
            EXPECT_EQ(packet->sizeClass, 1);
            EXPECT_EQ(packet->capacity, 32768u);
            EXPECT_EQ(packet->header.seq, 7u);
            EXPECT_EQ(memcmp(&packet->header, wire.data(), wire.size()), 0);
         } else {
            EXPECT_EQ(packet->header.length, 0u);
            EXPECT_EQ(packet->header.seq, 8u);
         }
         IPCPacket_Free(packet);
      } else {
         EXPECT_EQ(r, IPC_READ_WOULDBLOCK) << k;
         EXPECT_NE(t->partialRead, nullptr);
         if (k == 2) {
            EXPECT_EQ(t->partialRead->sizeClass, 1);   /* grown, header kept */
            EXPECT_EQ(t->partialRead->header.length, 20000u);
         }
      }
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_EQ(WEXITSTATUS(status), 0);
   close(raw);
   EXPECT_EQ(IPCRead(t, &packet), IPC_READ_EOF);
   for (int fd : {go[0], go[1], ack[0], ack[1]}) {
      close(fd);
   }
}

/* Limits on the write queue of a thread whose peer does not read. */
TEST_F(IPCPacketTest, WriteLimits)
{
   struct {
      int32 packets;
      int32 bytes;
      int refusedAt;   /* -1: never */
   } cases[] = {{2, 0, 2}, {0, 100000, 1}, {0, 0, -1}};
   static uint8 blob[65536];

   for (auto &c : cases) {
      SCOPED_TRACE(c.packets * 1000000 + c.bytes);
      int raw;
      IPCThread *&t = Pair(&raw);
      int size = 4096;
      record = DisconnectRecord();
      ASSERT_EQ(setsockopt(IPC_GetThreadFd(t), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
      IPC_SetWriteBufferLimit(c.packets, c.bytes);

      for (int i = 0; i < 6; i++) {
         Bool sent = VMXfer_Send(T_BLOB, t, blob, (int32)sizeof blob);
         if (i == c.refusedAt) {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(Gone(t));
            EXPECT_EQ(record.calls, 1);
            EXPECT_FALSE(record.unexpected);
            EXPECT_NE(LogText().find("IPC: IPCThread (UI) exceeded write buffer limit: " +
                                     std::to_string(i + 1) + " packets, "),
                      std::string::npos);
            break;
         }
         ASSERT_TRUE(sent) << i;
         int32 packets, bytes;
         IPC_GetWriteBufferUsage(t, &packets, &bytes);
         EXPECT_EQ(packets, i + 1);
         EXPECT_GT(bytes, (int32)(i * (sizeof blob + IPC_HEADER_SIZE + 4)));
         EXPECT_LE(bytes, (int32)((i + 1) * (sizeof blob + IPC_HEADER_SIZE + 4)));
      }
      IPC_SetWriteBufferLimit(0, 0);
      close(raw);
   }
}

/* Writing to a peer that is gone closes the thread; it does not end
 * this process with SIGPIPE. */
TEST_F(IPCPacketTest, WriteToAGonePeer)
{
   int raw;
   IPCThread *&t = Pair(&raw);

   signal(SIGPIPE, SIG_DFL);
   close(raw);
   EXPECT_TRUE(VMXfer_Send(T_POST, t, 1));   /* queued, then the write fails */
   signal(SIGPIPE, SIG_IGN);
   EXPECT_TRUE(Gone(t));
   EXPECT_EQ(record.calls, 1);
   EXPECT_TRUE(record.unexpected);
}

/* A reply is taken only from the thread the call went to: another
 * peer's packet with the same sequence number stays unmatched. */
TEST_F(IPCPacketTest, ReplyMustComeFromTheDestination)
{
   int rawA, rawB;
   IPCThread *&a = Pair(&rawA);
   IPCThread *&b = Pair(&rawB);
   uint32 seq = IPCGetState()->seqCounter;
   int32 fake = 666;

   IPCPacketHeader stray = IPCTest_Header(IPC_PACKET_MAGIC, 4, seq, T_SAFE | IPC_REPLY_BIT, 2);
   ASSERT_TRUE(IPCTest_WriteAll(rawB, &stray, sizeof stray));
   ASSERT_TRUE(IPCTest_WriteAll(rawB, &fake, 4));

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      IPCPacketHeader h;
      uint8 payload[4];
      int32 real = 111;
      if (read(rawA, &h, sizeof h) != sizeof h || read(rawA, payload, 4) != 4) {
         _exit(2);
      }
      h.number |= IPC_REPLY_BIT;
      _exit(IPCTest_WriteAll(rawA, &h, sizeof h) && IPCTest_WriteAll(rawA, &real, 4) ? 0 : 3);
   }
   int32 answer = 0;
   EXPECT_TRUE(VMXfer_Send(T_SAFE, a, 1, &answer));
   EXPECT_EQ(answer, 111);
   EXPECT_EQ(b->incomingCount, 1);   /* the stray reply */
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_EQ(WEXITSTATUS(status), 0);
   close(rawA);
   close(rawB);
}

/* After IPC_exit every peer is closed as expected; IPC_Reset gives a
 * fresh state. */
TEST_F(IPCPacketTest, ExitAndReset)
{
   int raw;
   IPCThread *&t = Pair(&raw);

   IPC_exit();
   EXPECT_TRUE(t->vanished);
   EXPECT_EQ(record.calls, 0);   /* the default callback replaced ours */
   EXPECT_NE(LogText().find("IPC_exit: disconnecting all threads\n"), std::string::npos);
   EXPECT_NE(LogText().find("VMX IPC The \"UI\" thread exited cleanly.\n"), std::string::npos);
   EXPECT_EQ(IPC_GetMyThread(), nullptr);
   EXPECT_FALSE(IPCGetState()->initialized);

   char ch;
   EXPECT_EQ(read(raw, &ch, 1), 0);
   close(raw);

   EXPECT_TRUE(IPC_Reset());
   EXPECT_TRUE(IPCGetState()->initialized);
   EXPECT_EQ(IPCGetState()->declaredCount, 0);
   EXPECT_EQ(IPCGetState()->callerCapabilities, 7);
   EXPECT_EQ(t, nullptr);
}

} // namespace
