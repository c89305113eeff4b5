/* aioMgr_test.cpp --
 *    The I/O manager over its three back-ends: lookup by name, transfers
 *    and their callbacks, the result words and texts, sizes and ioctls,
 *    many overlapping transfers, and the exit statistics in a child's log.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <random>
#include <string>
#include <vector>

#include "childProcess.h"
#include "testLog.h"

#include "aioMgr.h"
#include "aioMgrInt.h"
#include "aioMgrRecord.h"

namespace {

const char *const kBackEnds[] = {"Simple", "Unbuf", "UnbufSAN"};

struct Completion {
   int calls = 0;
   void *clientData = NULL;
   uint64 bytes = 0;
   AIOMgrResult result = 0xFFFFFFFF;
};

void
Record(void *callbackData, void *clientData, uint64 bytes, AIOMgrResult result)
{
   Completion *c = (Completion *)callbackData;
   c->calls++;
   c->clientData = clientData;
   c->bytes = bytes;
   c->result = result;
}

class AIOMgr : public ::testing::Test {
protected:
   void SetUp() override { AIOMgr_Init(); }
   void TearDown() override { AIOMgr_Exit(); }

   AIOMgrHandle *Open(const std::string &path, const char *backEnd,
                      FileIOOpenAction action = FILEIO_OPEN_CREATE) {
      AIOMgrHandle *h = NULL;
      AIOMgrResult r = AIOMgr_Open(&h, path.c_str(),
                                   FILEIO_OPEN_ACCESS_READ |
                                   FILEIO_OPEN_ACCESS_WRITE, action, backEnd);
      EXPECT_EQ(r, AIOMGR_SUCCESS) << backEnd;
      return h;
   }

   TempDir tmp_;
};

TEST_F(AIOMgr, BackEndsAreListedNewestFirstAndFoundIgnoringCase)
{
   std::vector<std::string> names;
   for (AIOMgrInstance *i = AIOMgrFirstInstance(); i != NULL; i = i->next) {
      names.push_back(i->ops->name);
      EXPECT_TRUE(i->initialized);
   }
   EXPECT_EQ(names, (std::vector<std::string>{"UnbufSAN", "Unbuf", "Simple"}));

   struct {
      const char *asked;
      const char *found;
   } cases[] = {
      {"Simple", "Simple"}, {"sImPlE", "Simple"}, {"SIMPLE", "Simple"},
      {NULL, "Simple"}, {"unbuf", "Unbuf"}, {"UNBUFsan", "UnbufSAN"},
   };
   for (const auto &c : cases) {
      AIOMgrHandle *h = Open(tmp_ / "f", c.asked);
      ASSERT_NE(h, nullptr);
      EXPECT_STREQ(h->ops->name, c.found) << (c.asked ? c.asked : "(null)");
      EXPECT_EQ(h->one, 1u);
      AIOMgr_Close(h);
   }
}

TEST_F(AIOMgr, UnknownBackEndIsRefusedWithItsKindAndText)
{
   std::string log = tmp_ / "x.log";
   std::string path = tmp_ / "f";

   ChildResult r = RunInChild([&] {
      StartTestLog(log);
      AIOMgr_Init();
      AIOMgrHandle *h = NULL;
      AIOMgrResult res = AIOMgr_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                                     FILEIO_OPEN_CREATE, "Bogus");
      CHILD_CHECK(res == AIOMGR_KIND_INVALID_TYPE);
      CHILD_CHECK(h == NULL);
      CHILD_CHECK(strcmp(AIOMgr_MsgError(res),
                         "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type")
                  == 0);
      CHILD_CHECK(strcmp(AIOMgr_ErrorText(res), "Invalid IO manager type") == 0);
   }, tmp_.path());

   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(ReadFile(log).find(Prefixed("AIOMGR: AIOMgr (Bogus) not found\n")),
             std::string::npos) << ReadFile(log);
   EXPECT_EQ(access(path.c_str(), F_OK), -1) << "nothing was opened";
}

TEST_F(AIOMgr, TransfersCompleteThroughTheirCallbacks)
{
   for (const char *be : kBackEnds) {
      SCOPED_TRACE(be);
      AIOMgrHandle *h = Open(tmp_ / be, be);
      ASSERT_NE(h, nullptr);

      char a[] = "hello ", b[] = "vectored ", c[] = "world";
      struct iovec out[] = {{a, 6}, {b, 9}, {c, 5}};
      Completion done;
      int marker;
      EXPECT_EQ(AIOMgr_Queue(h, out, 3, TRUE, 100, 20, &marker, Record, &done),
                AIOMGR_ASYNC);
      EXPECT_EQ(done.calls, 1);
      EXPECT_EQ(done.clientData, &marker);
      EXPECT_EQ(done.bytes, 20u);
      EXPECT_EQ(done.result, AIOMGR_SUCCESS);

      char back[20];
      struct iovec in[] = {{back, 20}};
      EXPECT_EQ(AIOMgr_Queue(h, in, 1, FALSE, 100, 20, NULL, NULL, NULL),
                AIOMGR_SUCCESS);
      EXPECT_EQ(std::string(back, 20), "hello vectored world");

      uint64 size = 0;
      EXPECT_EQ(AIOMgr_GetSize(h, &size), AIOMGR_SUCCESS);
      EXPECT_EQ(size, 120u);
      EXPECT_EQ(AIOMgr_SetSize(h, 4096), AIOMGR_SUCCESS);
      EXPECT_EQ(AIOMgr_GetSize(h, &size), AIOMGR_SUCCESS);
      EXPECT_EQ(size, 4096u);
      EXPECT_FALSE(AIOMgr_Poll(h, 0, 0));
      AIOMgr_SetFlag(h, TRUE);
      AIOMgr_Close(h);
   }
}

TEST_F(AIOMgr, ReadPastTheEndGivesItsKindAndTheFullLength)
{
   std::string path = tmp_ / "short";
   WriteFile(path, std::string(100, 'x'));

   for (const char *be : kBackEnds) {
      SCOPED_TRACE(be);
      AIOMgrHandle *h = Open(path, be, FILEIO_OPEN);
      ASSERT_NE(h, nullptr);
      char buf[512];
      struct iovec in[] = {{buf, sizeof buf}};
      Completion done;
      EXPECT_EQ(AIOMgr_Queue(h, in, 1, FALSE, 0, sizeof buf, NULL, Record,
                             &done), AIOMGR_ASYNC);
      EXPECT_EQ(done.result, (AIOMgrResult)AIOMGR_KIND_EOF);
      EXPECT_EQ(done.bytes, sizeof buf);
      EXPECT_STREQ(AIOMgr_MsgError(done.result),
                   "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file");
      /* Without a callback the result comes back directly. */
      EXPECT_EQ(AIOMgr_Queue(h, in, 1, FALSE, 50, sizeof buf, NULL, NULL, NULL),
                (AIOMgrResult)AIOMGR_KIND_EOF);
      /* Wholly past the end: the first read already finds nothing. */
      EXPECT_EQ(AIOMgr_Queue(h, in, 1, FALSE, 4096, sizeof buf, NULL, NULL,
                             NULL), (AIOMgrResult)AIOMGR_KIND_EOF);
      /* Read in full, the same entry succeeds. */
      struct iovec all[] = {{buf, 100}};
      EXPECT_EQ(AIOMgr_Queue(h, all, 1, FALSE, 0, 100, NULL, NULL, NULL),
                AIOMGR_SUCCESS);
      EXPECT_EQ(std::string(buf, 100), std::string(100, 'x'));
      AIOMgr_Close(h);
   }
}

TEST_F(AIOMgr, FailuresAreNeverReportedAsSuccess)
{
   for (const char *be : kBackEnds) {
      SCOPED_TRACE(be);
      AIOMgrHandle *h = Open(tmp_ / "f", be);
      ASSERT_NE(h, nullptr);
      Completion done;

      /* An empty transfer list fails without an errno of its own. */
      errno = 0;
      EXPECT_EQ(AIOMgr_Queue(h, NULL, 0, FALSE, 0, 0, NULL, Record, &done),
                AIOMGR_ASYNC);
      EXPECT_EQ(done.result, AIOMgr_ResultFromErrno(EINVAL));
      EXPECT_EQ(AIOMGR_ERRNO(done.result), EINVAL);

      /* An offset no seek can reach: Simple reports no bytes done, the
       * unbuffered back-ends the full length. */
      char buf[8];
      struct iovec in[] = {{buf, 8}};
      EXPECT_EQ(AIOMgr_Queue(h, in, 1, FALSE, 1ULL << 63, 8, NULL, Record,
                             &done), AIOMGR_ASYNC);
      EXPECT_EQ(AIOMGR_KIND(done.result), (uint32)AIOMGR_KIND_ERRNO);
      EXPECT_EQ(AIOMGR_ERRNO(done.result), EINVAL);
      EXPECT_EQ(done.bytes, strcmp(be, "Simple") == 0 ? 0u : 8u);
      AIOMgr_Close(h);

      /* A one-entry write the descriptor refuses keeps its errno. */
      AIOMgrHandle *ro = NULL;
      ASSERT_EQ(AIOMgr_Open(&ro, (tmp_ / "f").c_str(), FILEIO_OPEN_ACCESS_READ,
                            FILEIO_OPEN, be), AIOMGR_SUCCESS);
      EXPECT_EQ(AIOMgr_Queue(ro, in, 1, TRUE, 0, 8, NULL, Record, &done),
                AIOMGR_ASYNC);
      EXPECT_EQ(AIOMGR_KIND(done.result), (uint32)AIOMGR_KIND_ERRNO);
      EXPECT_EQ(AIOMGR_ERRNO(done.result), EBADF);
      EXPECT_EQ(done.bytes, 8u);
      AIOMgr_Close(ro);
   }
}

TEST_F(AIOMgr, OpenFailuresAreConvertedAndStoreNoHandle)
{
   std::string existing = tmp_ / "existing";
   WriteFile(existing, "x");
   AIOMgrHandle *h = NULL;

   EXPECT_EQ(AIOMgr_Open(&h, existing.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE_SAFE, "Simple"), 0x33u);
   EXPECT_EQ(h, nullptr);
   EXPECT_EQ(AIOMgr_Open(&h, (tmp_ / "missing").c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_OPEN, "Unbuf"),
             ((AIOMgrResult)FILEIO_FILE_NOT_FOUND << 4) | AIOMGR_KIND_FILEIO);
   EXPECT_EQ(h, nullptr);
}

TEST_F(AIOMgr, IoctlsReachTheDescriptor)
{
   std::string path = tmp_ / "data";
   WriteFile(path, std::string(300, 'y'));

   for (const char *be : kBackEnds) {
      SCOPED_TRACE(be);
      AIOMgrHandle *h = Open(path, be, FILEIO_OPEN);
      ASSERT_NE(h, nullptr);
      int avail = -1;
      EXPECT_EQ(AIOMgr_IoctlSimple(h, FIONREAD, &avail), AIOMGR_SUCCESS);
      EXPECT_EQ(avail, 300);

      struct termios t;
      Completion done;
      EXPECT_EQ(AIOMgr_Ioctl(h, TCGETS, &t, &done, Record, &done), AIOMGR_ASYNC);
      EXPECT_EQ(done.calls, 1);
      EXPECT_EQ(done.bytes, 0u);
      EXPECT_EQ(done.result, AIOMgr_ResultFromErrno(ENOTTY));
      AIOMgr_Close(h);
   }
}

TEST_F(AIOMgr, SyncFlushesTheFile)
{
   AIOMgrHandle *h = Open(tmp_ / "f", "Simple");
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(AIOMgr_Sync(h), AIOMGR_SUCCESS);
   AIOMgr_Close(h);
}

/*
 * Random overlapping reads and writes of many small entries (so that FileIO
 * coalesces some of them) against a model of the file: every byte must end
 * where the model says.
 */
TEST_F(AIOMgr, ManyOverlappingTransfersMoveEveryByteRight)
{
   const size_t kFileSize = 64 * 1024;

   for (const char *be : kBackEnds) {
      SCOPED_TRACE(be);
      std::mt19937 rng(12345);
      std::vector<uint8_t> model(kFileSize, 0);
      AIOMgrHandle *h = Open(tmp_ / (std::string("m") + be), be);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(AIOMgr_SetSize(h, kFileSize), AIOMGR_SUCCESS);

      for (int round = 0; round < 400; round++) {
         int count = 1 + (int)(rng() % 12);
         std::vector<std::vector<uint8_t>> bufs(count);
         std::vector<struct iovec> iov(count);
         uint64 total = 0;
         for (int i = 0; i < count; i++) {
            bufs[i].resize(1 + rng() % 700);
            total += bufs[i].size();
         }
         uint64 offset = rng() % (kFileSize - total);
         bool write = rng() % 2 == 0;
         for (int i = 0; i < count; i++) {
            if (write) {
               for (auto &byte : bufs[i]) {
                  byte = (uint8_t)rng();
               }
            }
            iov[i].iov_base = bufs[i].data();
            iov[i].iov_len = bufs[i].size();
         }

         Completion done;
         ASSERT_EQ(AIOMgr_Queue(h, iov.data(), count, write, offset, total,
                                NULL, Record, &done), AIOMGR_ASYNC);
         ASSERT_EQ(done.result, AIOMGR_SUCCESS) << round;
         ASSERT_EQ(done.bytes, total);

         uint64 pos = offset;
         for (int i = 0; i < count; i++) {
            if (write) {
               std::copy(bufs[i].begin(), bufs[i].end(), model.begin() + pos);
            } else {
               ASSERT_TRUE(std::equal(bufs[i].begin(), bufs[i].end(),
                                      model.begin() + pos)) << round;
            }
            pos += bufs[i].size();
         }
      }

      std::vector<uint8_t> whole(kFileSize);
      struct iovec all = {whole.data(), kFileSize};
      ASSERT_EQ(AIOMgr_Queue(h, &all, 1, FALSE, 0, kFileSize, NULL, NULL, NULL),
                AIOMGR_SUCCESS);
      EXPECT_TRUE(whole == model);
      AIOMgr_Close(h);
   }
}

TEST_F(AIOMgr, ExitLogsEachBackEndsStatistics)
{
   std::string log = tmp_ / "x.log";
   std::string a = tmp_ / "a", b = tmp_ / "b";
   WriteFile(a, std::string(2048, 'a'));

   ChildResult r = RunInChild([&] {
      StartTestLog(log);
      AIOMgr_Init();
      char buf[512];
      struct iovec in = {buf, sizeof buf};
      AIOMgrHandle *h = NULL;

      CHILD_CHECK(AIOMgr_Open(&h, a.c_str(), FILEIO_OPEN_ACCESS_READ,
                              FILEIO_OPEN, "simple") == AIOMGR_SUCCESS);
      CHILD_CHECK(AIOMgr_Queue(h, &in, 1, FALSE, 0, 512, NULL, NULL, NULL) == 0);
      CHILD_CHECK(AIOMgr_Queue(h, &in, 1, FALSE, 512, 512, NULL, NULL, NULL) == 0);
      AIOMgr_Close(h);

      /* Unbuf: a failed open still counts, then a write and an ioctl. */
      CHILD_CHECK(AIOMgr_Open(&h, (a + ".none").c_str(), FILEIO_OPEN_ACCESS_READ,
                              FILEIO_OPEN, "Unbuf") != AIOMGR_SUCCESS);
      CHILD_CHECK(AIOMgr_Open(&h, b.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                              FILEIO_OPEN_CREATE, "Unbuf") == AIOMGR_SUCCESS);
      CHILD_CHECK(AIOMgr_Queue(h, &in, 1, TRUE, 0, 512, NULL, NULL, NULL) == 0);
      int avail;
      AIOMgr_IoctlSimple(h, FIONREAD, &avail);
      AIOMgr_Close(h);
      AIOMgr_Exit();
   }, tmp_.path());

   ASSERT_EQ(r.status, 0) << r.err;
   std::string text = ReadFile(log);
   EXPECT_NE(text.find(Prefixed("AIOMGR-U : stat o=2 r=0 w=1 i=1 br=0 bw=512\n") +
                       Prefixed("AIOMGR-S : stat o=1 r=2 w=0 i=0 br=1024 bw=0\n")),
             std::string::npos) << text;
   /* UnbufSAN opened nothing and logs nothing. */
   EXPECT_EQ(CountOf(text, "AIOMGR-U"), 1u) << text;
}

TEST(AIOMgrResult, WordsAndTexts)
{
   errno = ENOENT;
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_ERROR), 0x202u);
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_SUCCESS), 0u);
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_READ_ERROR_EOF), 7u);
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_OPEN_ERROR_EXIST), 0x33u);
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_WRITE_ERROR_DQUOT), 0xA3u);
   errno = 0;
   EXPECT_EQ(AIOMgr_ResultFromFileIO(FILEIO_ERROR), AIOMgr_ResultFromErrno(EINVAL));
   EXPECT_EQ(AIOMgr_ResultFromErrno(0), 0u);
   EXPECT_EQ(AIOMgr_ResultFromErrno(EBUSY), ((uint32)EBUSY << 8) | 2);

   struct {
      AIOMgrResult result;
      const char *msg;
   } cases[] = {
      {0, "@&!*@*@(msg.aiomgr.success)The command completed successfully"},
      {1, "@&!*@*@(msg.aiomgr.async)Command completes asynchronously"},
      {4, "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type"},
      {5, "@&!*@*@(msg.aiomgr.sectorcheck)Disk sector size check failed"},
      {7, "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file"},
      {6, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
      {8, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
      {0x1F, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(AIOMgr_MsgError(c.result), c.msg) << c.result;
      EXPECT_STREQ(AIOMgr_ErrorText(c.result), strchr(c.msg, ')') + 1);
   }
   EXPECT_STREQ(AIOMgr_MsgError(AIOMgr_ResultFromErrno(ENOENT)), strerror(ENOENT));
   EXPECT_STREQ(AIOMgr_MsgError(0x33), FileIO_MsgError(FILEIO_OPEN_ERROR_EXIST));
   EXPECT_STREQ(AIOMgr_ErrorText(0x33), FileIO_ErrorText(FILEIO_OPEN_ERROR_EXIST));
}

TEST_F(AIOMgr, ProgrammingErrorsStop)
{
   AIOMgrHandle *h = NULL;
   EXPECT_DEATH(AIOMgr_Open(&h, NULL, 0, FILEIO_OPEN, NULL),
                "ASSERT lib/aiomgr/aioMgr.cpp:[0-9]+ bugNr=34742");
   EXPECT_DEATH(AIOMgr_Sync(NULL),
                "ASSERT lib/aiomgr/aioMgr.cpp:[0-9]+ bugNr=21986");

   h = Open(tmp_ / "f", "Simple");
   ASSERT_NE(h, nullptr);
   char c;
   struct iovec one = {&c, 1};
   EXPECT_DEATH(AIOMgr_Queue(h, &one, 1, FALSE, 0, 0xFFFFFFFFULL, NULL, NULL, NULL),
                "NOT_IMPLEMENTED lib/aiomgr/simple.cpp:[0-9]+");
   AIOMgr_Close(h);
   h = Open(tmp_ / "f", "UnbufSAN");
   ASSERT_NE(h, nullptr);
   EXPECT_DEATH(AIOMgr_Queue(h, &one, 1, TRUE, 0, 1ULL << 33, NULL, NULL, NULL),
                "NOT_IMPLEMENTED lib/aiomgr/unbuf.cpp:[0-9]+");
   AIOMgr_Close(h);
}


TEST_F(AIOMgr, RecordBackEndLogsTransfersAndInjectsOneFault)
{
   AIOMgrRecord_Register();
   AIOMgrHandle *h = Open(tmp_ / "r", AIOMGR_RECORD_NAME);
   ASSERT_NE(h, nullptr);
   char data[8] = "abcdefg";
   char back[8] = {};
   struct iovec w = {data, 8}, rd = {back, 8};
   Completion c;
   const AIOMgrResult eio = AIOMgr_ResultFromErrno(EIO);

   AIOMgrRecord_FailTransfer(2, eio);
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 0, 8, NULL, NULL, NULL), AIOMGR_SUCCESS);
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 8, 8, NULL, Record, &c), AIOMGR_ASYNC);
   EXPECT_EQ(c.result, eio);
   EXPECT_EQ(c.bytes, 8u) << "a failed transfer reports its whole length";
   uint64 size = 0;
   EXPECT_EQ(AIOMgr_GetSize(h, &size), AIOMGR_SUCCESS);
   EXPECT_EQ(size, 8u) << "the failed write moved nothing";

   AIOMgrRecord_ShortenTransfer(3, 3);
   EXPECT_EQ(AIOMgr_Queue(h, &rd, 1, FALSE, 0, 8, NULL, Record, &c), AIOMGR_ASYNC);
   EXPECT_EQ(c.result, AIOMGR_SUCCESS);
   EXPECT_EQ(c.bytes, 3u);
   EXPECT_EQ(std::string(back, 8), std::string("abc\0\0\0\0\0", 8));

   ASSERT_EQ(AIOMgrRecord_Count(), 3u);
   struct { Bool w; uint64 off; AIOMgrResult r; } want[] = {
      {TRUE, 0, AIOMGR_SUCCESS}, {TRUE, 8, eio}, {FALSE, 0, AIOMGR_SUCCESS},
   };
   for (uint32 i = 0; i < 3; i++) {
      const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
      EXPECT_EQ(e->isWrite, want[i].w);
      EXPECT_EQ(e->offset, want[i].off);
      EXPECT_EQ(e->length, 8u);
      EXPECT_EQ(e->result, want[i].r);
   }
   EXPECT_EQ(AIOMgrRecord_Get(3), nullptr);
   AIOMgr_Close(h);
}


TEST_F(AIOMgr, RecordBackEndHoldsCompletionsUntilReleased)
{
   AIOMgrRecord_Register();
   AIOMgrHandle *h = Open(tmp_ / "held", AIOMGR_RECORD_NAME);
   ASSERT_NE(h, nullptr);
   char data[4] = "xyz";
   struct iovec w = {data, 4};
   Completion first, second;

   AIOMgrRecord_HoldCompletions(TRUE);
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 0, 4, NULL, Record, &first), AIOMGR_ASYNC);
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 4, 4, NULL, Record, &second), AIOMGR_ASYNC);
   /* Without a callback the result comes back at once. */
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 8, 4, NULL, NULL, NULL), AIOMGR_SUCCESS);
   EXPECT_EQ(first.calls + second.calls, 0);
   uint64 size = 0;
   EXPECT_EQ(AIOMgr_GetSize(h, &size), AIOMGR_SUCCESS);
   EXPECT_EQ(size, 12u) << "held transfers have moved their bytes";

   EXPECT_EQ(AIOMgrRecord_ReleaseHeld(), 2u);
   EXPECT_EQ(first.calls, 1);
   EXPECT_EQ(first.bytes, 4u);
   EXPECT_EQ(second.calls, 1);
   EXPECT_EQ(AIOMgrRecord_ReleaseHeld(), 0u);

   /* A reset ends the hold. */
   AIOMgrRecord_Reset();
   EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 0, 4, NULL, Record, &first), AIOMGR_ASYNC);
   EXPECT_EQ(first.calls, 2);
   AIOMgr_Close(h);
}

} // namespace
