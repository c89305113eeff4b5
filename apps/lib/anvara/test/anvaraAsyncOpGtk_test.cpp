/* Operations in a process whose poll interface is the GTK one: the
 * worker's passes are iterations of the default GLib context; hosted,
 * the bound of a power operation against a VM process as a real child. */
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>
#include <string>

#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "anvaraError.h"
#include "anvaraTestUtil.h"
#include "commonState.h"
#include "pollGtk.h"
#include "vmdb.h"

namespace {

void
FinishAtOnce(AnvaraAsyncOp *op)
{
   AnvaraAsyncOp_Finish(9, op);
}

TEST(GtkPollOps, WorkerIteratesTheDefaultContext)
{
   if (CommonState_Get() == nullptr) {
      CommonState_Create();
   }
   Poll_InitGtk();
   ASSERT_EQ(AnvaraAsyncOps_Init(1, FALSE), ANVARA_OK);

   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   AnvaraAsyncOp_Queue(AnvaraAsyncOp_Alloc(50, FinishAtOnce, AnvaraAsyncOp_SignalCallback,
                                           nullptr, cb));
   EXPECT_EQ(AnvaraCallback_Wait(cb), 9u);
   AnvaraAsyncOps_Exit();
   AnvaraHandle_Release(cb);
}


/* The VM process's end of a link: a child that answers the one request
 * it reads, or never answers; the answer ends the operation. */
int gLink = -1;
uint32 gSerial = 0;
/* When the operation started, on the clock its bound is counted on. */
struct timespec gAsked;

void
ReadAnswer(void *)
{
   char c;
   ssize_t n = read(gLink, &c, 1);
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindSerial(gSerial);
   if (op != nullptr) {
      AnvaraAsyncOp_Finish(n == 1 ? ANVARA_OK : ANVARA_FAIL, op);
   }
}

void
AskTheProcess(AnvaraAsyncOp *op)
{
   gSerial = op->serial;
   gAsked.tv_sec = (time_t)op->startSec;
   gAsked.tv_nsec = (long)op->startUsec * 1000;
   ASSERT_EQ(1, write(gLink, "?", 1));
   Poll_AddCallback(POLL_CS_VMAPI, POLL_FLAG_READ, ReadAnswer, nullptr, POLL_DEVICE, gLink);
}

class GtkPollBound : public ::testing::TestWithParam<bool> {};

/* The loop busy for longer than the bound while the process answers: the
 * answer waiting in the link is read before the bound counts, so the
 * power operation ends as answered; one never answered still ends with
 * the time-out. */
TEST_P(GtkPollBound, AnAnswerUnreadAtTheBoundIsNotTimedOut)
{
   const bool answers = GetParam();
   if (CommonState_Get() == nullptr) {
      CommonState_Create();
   }
   if (CommonState_GetSlot(COMMONSTATE_POLL) == nullptr) {
      Poll_InitGtk();
   }
   const gint64 boundMs = 50;
   AnvaraAsyncOps_SetVMTimeout((uint32)boundMs);
   ASSERT_EQ(AnvaraAsyncOps_Init(0, TRUE), ANVARA_OK);
   int fds[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
   pid_t child = fork();
   ASSERT_LE(0, child);
   if (child == 0) {
      char c;
      if (read(fds[1], &c, 1) == 1 && answers) {
         ssize_t w = write(fds[1], "!", 1);
         (void)w;
      }
      /* Until the test closes its end. */
      close(fds[0]);
      ssize_t r = read(fds[1], &c, 1);
      (void)r;
      _exit(0);
   }
   close(fds[1]);
   gLink = fds[0];

   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   AnvaraAsyncOp_Queue(AnvaraAsyncOp_Alloc(ANVARA_OP_POWER_ON, AskTheProcess,
                                           AnvaraAsyncOp_SignalCallback, nullptr, cb));
   /* No loop turns until the answer lies in the link and twice the bound
    * has passed since the operation started. */
   if (answers) {
      struct pollfd p = {gLink, POLLIN, 0};
      ASSERT_EQ(1, poll(&p, 1, 60000));
   }
   struct timespec over = gAsked;
   over.tv_nsec += 2 * boundMs * 1000000;
   over.tv_sec += over.tv_nsec / 1000000000;
   over.tv_nsec %= 1000000000;
   while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &over, nullptr) == EINTR) {
   }
   EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
   EXPECT_EQ(answers ? (AnvaraError)ANVARA_OK : AnvaraErrorFromVmdb(VMDB_E_TIMEOUT),
             AnvaraCallback_Wait(cb));

   Poll_RemoveCallback(POLL_CS_VMAPI, POLL_FLAG_READ, ReadAnswer, nullptr);
   AnvaraAsyncOps_Exit();
   AnvaraAsyncOps_SetVMTimeout(0);
   AnvaraHandle_Release(cb);
   close(gLink);
   gLink = -1;
   int status = 0;
   EXPECT_EQ(child, waitpid(child, &status, 0));
}

INSTANTIATE_TEST_SUITE_P(AnsweredOrNot, GtkPollBound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "Answered" : "NeverAnswered");
                         });

} // namespace
