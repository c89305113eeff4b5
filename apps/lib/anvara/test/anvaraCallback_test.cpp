/* Callback handles: signals and groups, result sets and their reads,
 * resets, progress, the wake-up descriptor and blocked waiters. The API
 * is not initialised here, so completions happen on the signalling
 * thread. */
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "anvaraCallback.h"
#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"

namespace {

// Each test gets a fresh callback in cb, created with no result set and released after the body.
// The tests drive it through the C interface alone: they signal it from the test thread or a
// helper thread, then read back completion, error, progress and result values. A value read
// depends on which result set is current, so the order of signals, selections and resets within a
// test matters.
class CallbackTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK); }
   void TearDown() override { AnvaraHandle_Release(cb); }

   // A helper that returns a value cannot use the ASSERT_ macros, which return void, so a failed
   // call is recorded with EXPECT_ and done keeps its FALSE start.
   bool Complete()
   {
      Bool done = FALSE;
      EXPECT_EQ(AnvaraCallback_IsComplete(cb, &done), ANVARA_OK);
      return done != FALSE;
   }
   int32 Progress()
   {
      // Starts at -1, outside the 0 to 100 range, so a call that leaves it unset cannot pass for
      // real progress.
      int32 p = -1;
      EXPECT_EQ(AnvaraCallback_GetProgress(cb, &p), ANVARA_OK);
      return p;
   }
   AnvaraHandle cb = 0;
};


TEST_F(CallbackTest, OneSignalCompletesWithOneResult)
{
   // The handler is a lambda without captures, passed as a plain function pointer, so its counter
   // must be static. It is zeroed by hand because a static keeps its value when the test is
   // repeated in one process.
   static int fired;
   fired = 0;
   ASSERT_EQ(AnvaraHandle_AddEventHandler(cb, ANVARA_EVENT_CALLBACK_DONE,
                                          [](AnvaraHandle, int32, AnvaraHandle, void *) {
                                             fired++;
                                          },
                                          nullptr),
             ANVARA_OK);
   EXPECT_FALSE(Complete());
   // With no result set there is no error to report, so the getter answers
   // ANVARA_ERROR_BAD_VM_INDEX, not 0. Callers must not read that as a failed operation.
   EXPECT_EQ(AnvaraCallback_GetError(cb), ANVARA_ERROR_BAD_VM_INDEX);
   EXPECT_EQ(AnvaraCallback_GetCurrentResultIndex(cb), -1);
   ASSERT_EQ(AnvaraCallback_Signal(cb, 0, 0), ANVARA_OK);
   EXPECT_TRUE(Complete());
   // Read right after the signal, without waiting: the handler has to have run inside
   // AnvaraCallback_Signal.
   EXPECT_EQ(fired, 1);
   EXPECT_EQ(AnvaraCallback_GetError(cb), 0u);
   int32 n = 0;
   ASSERT_EQ(AnvaraCallback_GetNumResults(cb, &n), ANVARA_OK);
   EXPECT_EQ(n, 1);
   EXPECT_EQ(AnvaraCallback_GetCurrentResultIndex(cb), 0);
   // On a completed callback the wait does not block and returns the error of the result, here 0.
   EXPECT_EQ(AnvaraCallback_Wait(cb), 0u);

   /* A reset empties the results. */
   ASSERT_EQ(AnvaraCallback_Reset(cb), ANVARA_OK);
   EXPECT_FALSE(Complete());
   EXPECT_EQ(AnvaraCallback_GetError(cb), ANVARA_ERROR_BAD_VM_INDEX);
   ASSERT_EQ(AnvaraCallback_GetNumResults(cb, &n), ANVARA_OK);
   EXPECT_EQ(n, 0);
}


TEST_F(CallbackTest, GroupsCompleteAfterTheLastSignalAndTheClose)
{
   /* closeAfter: how many of the three signals come before the close. */
   for (int closeAfter : { 3, 2, 0 }) {
      // From the second pass on, cb is still complete from the pass before. The FALSE checks
      // inside the loop show that opening a group makes it incomplete again without a reset.
      ASSERT_EQ(AnvaraCallback_BeginGroup(cb), ANVARA_OK);
      for (int i = 0; i < 3; i++) {
         ASSERT_EQ(AnvaraCallback_AddExpected(cb), ANVARA_OK);
      }
      for (int i = 0; i < 3; i++) {
         // With closeAfter 2, signals 0 and 1 arrive, the group closes with one signal still owed,
         // and the third completes it. With 0 the close comes before every signal. With 3 this
         // branch is not reached and the close follows the loop.
         if (i == closeAfter) {
            ASSERT_EQ(AnvaraCallback_EndGroup(cb), ANVARA_OK);
         }
         EXPECT_FALSE(Complete()) << closeAfter << " " << i;
         // Each signal adds a result set holding its own number under 63003, so the set at index 2
         // must read back 2.
         ASSERT_EQ(AnvaraCallback_SignalInt(cb, 0, 0, 63003, i), ANVARA_OK);
      }
      // All three expected signals are in, but an open group could still expect more, so it stays
      // incomplete until the close.
      if (closeAfter == 3) {
         EXPECT_FALSE(Complete());
         ASSERT_EQ(AnvaraCallback_EndGroup(cb), ANVARA_OK);
      }
      EXPECT_TRUE(Complete()) << closeAfter;
      ASSERT_EQ(AnvaraCallback_SelectResult(cb, 2), ANVARA_OK);
      EXPECT_EQ(AnvaraCallback_GetCurrentResultIndex(cb), 2);
      int32 v = -1;
      ASSERT_EQ(AnvaraHandle_GetProperties(cb, 63003, &v, 0), ANVARA_OK);
      EXPECT_EQ(v, 2);
   }

   /* An empty group completes when it closes; SignalAll ends an open one. */
   ASSERT_EQ(AnvaraCallback_BeginGroup(cb), ANVARA_OK);
   EXPECT_FALSE(Complete());
   ASSERT_EQ(AnvaraCallback_EndGroup(cb), ANVARA_OK);
   EXPECT_TRUE(Complete());
   ASSERT_EQ(AnvaraCallback_BeginGroup(cb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_AddExpected(cb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_AddExpected(cb), ANVARA_OK);
   // Two signals are owed and there is no EndGroup: this one call has to settle both and close the
   // group.
   ASSERT_EQ(AnvaraCallback_SignalAll(cb), ANVARA_OK);
   EXPECT_TRUE(Complete());
}


TEST_F(CallbackTest, SelectingPastTheEndKeepsTheCurrentResult)
{
   // The error 14 marks the only result set. After the two refused selections, reading 14 again
   // shows that the current set was neither changed nor dropped.
   ASSERT_EQ(AnvaraCallback_Signal(cb, 0, 14), ANVARA_OK);
   EXPECT_EQ(AnvaraCallback_SelectResult(cb, 1), ANVARA_ERROR_BAD_VM_INDEX);
   EXPECT_EQ(AnvaraCallback_SelectResult(cb, -1), ANVARA_ERROR_BAD_VM_INDEX);
   EXPECT_EQ(AnvaraCallback_GetCurrentResultIndex(cb), 0);
   EXPECT_EQ(AnvaraCallback_GetError(cb), 14u);
}


TEST_F(CallbackTest, ProgressNeverGoesDown)
{
   EXPECT_EQ(Progress(), 0);
   ASSERT_EQ(AnvaraCallback_SetProgressTotal(cb, 3), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SetProgressDone(cb, 1), ANVARA_OK);
   // The percentage is cut, not rounded: 1 of 3 gives 33 and 2 of 3 gives 66. Setting done back to
   // 0 would give 0, but the highest value reported so far stands.
   EXPECT_EQ(Progress(), 33);
   ASSERT_EQ(AnvaraCallback_SetProgressDone(cb, 0), ANVARA_OK);
   EXPECT_EQ(Progress(), 33);
   ASSERT_EQ(AnvaraCallback_SetProgressDone(cb, 2), ANVARA_OK);
   EXPECT_EQ(Progress(), 66);
   /* Done at the total counts as nothing until completion. */
   ASSERT_EQ(AnvaraCallback_SetProgressDone(cb, 3), ANVARA_OK);
   EXPECT_EQ(Progress(), 66);
   ASSERT_EQ(AnvaraCallback_Signal(cb, 0, 0), ANVARA_OK);
   EXPECT_EQ(Progress(), 100);
   /* A reset keeps the progress fields. */
   ASSERT_EQ(AnvaraCallback_Reset(cb), ANVARA_OK);
   // Progress of 100 therefore does not prove completion on a callback that has been reset;
   // AnvaraCallback_IsComplete does.
   EXPECT_EQ(Progress(), 100);
}


TEST_F(CallbackTest, ResultValuesAndTheirReads)
{
   AnvaraHandle result = 0;
   // The property list serves only as a handle whose references can be counted: one is held by the
   // test and one by each result set that stores it.
   ASSERT_EQ(AnvaraPropertyList_Create(&result), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SignalString(cb, result, 0, 63006, "/vm/a.hvx"), ANVARA_OK);
   EXPECT_EQ(AnvaraHandle_GetRefCount(result), 2u);

   /* The handle property calls read the current result set. */
   int32 err = -1;
   char *path = nullptr;
   AnvaraHandle got = 0;
   ASSERT_EQ(AnvaraHandle_GetProperties(cb, 63000, &err, 63006, &path, 63001, &got, 0),
             ANVARA_OK);
   EXPECT_EQ(err, 0);
   EXPECT_STREQ(path, "/vm/a.hvx");
   EXPECT_EQ(got, result);
   // The reads hand out a string the caller frees and a handle reference the caller releases.
   // Keeping either would leak, and a kept reference would put the counts of 3 and 1 below off by
   // one.
   free(path);
   AnvaraHandle_Release(got);
   Bool b = FALSE;
   // No value was stored under 63010 yet, so the id is refused. The same read succeeds further
   // down, once the setter has run.
   EXPECT_EQ(AnvaraHandle_GetProperties(cb, 63010, &b, 0), ANVARA_UNRECOGNIZED_PROPERTY);
   // The cast gives the variadic call a null of pointer type.
   EXPECT_EQ(AnvaraHandle_GetProperties(cb, 63000, (int32 *)nullptr, 0), ANVARA_INVALID_ARG);

   /* Setters act on the newest result set. */
   ASSERT_EQ(AnvaraCallback_AddResult(cb, 0, 3), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SetResultBool(cb, 63010, TRUE), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SetResultInt(cb, 63000, 4), ANVARA_OK);
   // A value past 32 bits; the LL suffix keeps the shift itself from overflowing an int.
   ASSERT_EQ(AnvaraCallback_SetResultInt64(cb, 63027, 1LL << 40), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SetResultBlob(cb, 63028, "ab", 2), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SetResultHandle(cb, 63009, result), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_SelectResult(cb, 1), ANVARA_OK);
   ASSERT_EQ(AnvaraHandle_GetProperties(cb, 63010, &b, 63000, &err, 0), ANVARA_OK);
   EXPECT_TRUE(b);
   EXPECT_EQ(err, 4);
   EXPECT_EQ(AnvaraCallback_GetError(cb), 4u);
   // Three references: the test's own and one for each of the two result sets.
   EXPECT_EQ(AnvaraHandle_GetRefCount(result), 3u);

   /* Several strings per id, and moving them to another callback. */
   for (const char *name : { "one", "two", "three" }) {
      // This call appends under the id, so the three names stay side by side and are read by a
      // position that starts at 0.
      ASSERT_EQ(AnvaraCallback_AddResultString(cb, 63035, name), ANVARA_OK);
   }
   EXPECT_EQ(AnvaraCallback_CountResultValues(cb, 63035), 3);
   char *s = nullptr;
   ASSERT_EQ(AnvaraCallback_GetResultStringAt(cb, 63035, 1, &s), ANVARA_OK);
   EXPECT_STREQ(s, "two");
   free(s);
   EXPECT_EQ(AnvaraCallback_GetResultStringAt(cb, 63035, 3, &s), ANVARA_UNRECOGNIZED_PROPERTY);
   // The id exists but holds an integer, which is reported differently from a missing id or
   // position.
   EXPECT_EQ(AnvaraCallback_GetResultStringAt(cb, 63000, 0, &s), ANVARA_TYPE_MISMATCH);

   AnvaraHandle other = 0;
   ASSERT_EQ(AnvaraCallback_Create(&other), ANVARA_OK);
   // The target has no result set to receive the values. The refused move must leave the source
   // whole, since all three strings move after the target gets one.
   EXPECT_EQ(AnvaraCallback_MoveResultProperty(cb, 63035, other), ANVARA_INVALID_ARG);
   ASSERT_EQ(AnvaraCallback_AddResult(other, 0, 0), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_MoveResultProperty(cb, 63035, other), ANVARA_OK);
   EXPECT_EQ(AnvaraCallback_CountResultValues(cb, 63035), 0);
   EXPECT_EQ(AnvaraCallback_CountResultValues(other, 63035), 3);
   ASSERT_EQ(AnvaraCallback_GetResultStringAt(other, 63035, 2, &s), ANVARA_OK);
   EXPECT_STREQ(s, "three");
   free(s);
   /* Moving within one result set keeps every entry. */
   ASSERT_EQ(AnvaraCallback_MoveResultProperty(other, 63035, other), ANVARA_OK);
   EXPECT_EQ(AnvaraCallback_CountResultValues(other, 63035), 3);
   AnvaraHandle_Release(other);

   /* Result sets and their references go with a reset. */
   ASSERT_EQ(AnvaraCallback_Reset(cb), ANVARA_OK);
   EXPECT_EQ(AnvaraHandle_GetRefCount(result), 1u);
   EXPECT_EQ(AnvaraCallback_SetResultInt(cb, 63000, 1), ANVARA_ERROR_BAD_VM_INDEX);
   EXPECT_EQ(AnvaraHandle_GetProperties(cb, 63000, &err, 0), ANVARA_ERROR_BAD_VM_INDEX);
   AnvaraHandle_Release(result);
}


TEST_F(CallbackTest, DescriptorAndWaiters)
{
   int fd = AnvaraCallback_GetEventFd(cb);
   ASSERT_GE(fd, 0);
   struct pollfd p = { fd, POLLIN, 0 };
   // With a timeout of 0 poll does not block; it returns the number of ready descriptors, so 0 or
   // 1 here.
   EXPECT_EQ(poll(&p, 1, 0), 0);

   /* A thread blocked in the wait wakes on a signal from another. */
   AnvaraError waited = 99;
   std::thread waiter([&] { waited = AnvaraCallback_Wait(cb); });
   std::thread signaller([&] { AnvaraCallback_Signal(cb, 0, 12); });
   signaller.join();
   waiter.join();
   EXPECT_EQ(waited, 12u);
   EXPECT_EQ(poll(&p, 1, 0), 1);
   /* Complete: the wait is back at once, and the descriptor stays readable. */
   EXPECT_EQ(AnvaraCallback_Wait(cb), 12u);
   EXPECT_EQ(poll(&p, 1, 0), 1);
   // Reopening the callback also has to drain the descriptor, or a poll loop would wake for the
   // old completion.
   ASSERT_EQ(AnvaraCallback_ResetIfComplete(cb), ANVARA_OK);
   EXPECT_EQ(poll(&p, 1, 0), 0);

   /* A descriptor asked for after the completion is readable at once. */
   AnvaraHandle late = 0;
   ASSERT_EQ(AnvaraCallback_Create(&late), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Signal(late, 0, 0), ANVARA_OK);
   struct pollfd q = { AnvaraCallback_GetEventFd(late), POLLIN, 0 };
   EXPECT_EQ(poll(&q, 1, 0), 1);
   AnvaraHandle_Release(late);
}


TEST_F(CallbackTest, InvalidHandlesAndNullOuts)
{
   // A valid handle of another type, to show that the calls check the type and not just that the
   // handle exists.
   AnvaraHandle list = 0;
   ASSERT_EQ(AnvaraPropertyList_Create(&list), ANVARA_OK);
   // Left unset on purpose: each call that receives one of these is expected to refuse.
   Bool b;
   int32 n;
   char *s;
   // The calls run in order while the table is being filled, before the loop compares anything.
   // None may add a result to cb, or the read without results would change its answer. The wait on
   // a list must refuse, as blocking would hang the test.
   struct {
      const char *what;
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { "create null", AnvaraCallback_Create(nullptr), ANVARA_INVALID_ARG },
      { "signal a list", AnvaraCallback_Signal(list, 0, 0), ANVARA_INVALID_ARG },
      { "signal 0", AnvaraCallback_Signal(0, 0, 0), ANVARA_INVALID_ARG },
      { "complete null", AnvaraCallback_IsComplete(cb, nullptr), ANVARA_INVALID_ARG },
      { "complete of a list", AnvaraCallback_IsComplete(list, &b), ANVARA_INVALID_ARG },
      { "count null", AnvaraCallback_GetNumResults(cb, nullptr), ANVARA_INVALID_ARG },
      { "count of a list", AnvaraCallback_GetNumResults(list, &n), ANVARA_INVALID_ARG },
      { "progress null", AnvaraCallback_GetProgress(cb, nullptr), ANVARA_INVALID_ARG },
      { "wait on a list", AnvaraCallback_Wait(list), ANVARA_INVALID_ARG },
      { "string null", AnvaraCallback_GetResultStringAt(cb, 63035, 0, nullptr),
        ANVARA_INVALID_ARG },
      { "string without results", AnvaraCallback_GetResultStringAt(cb, 63035, 0, &s),
        ANVARA_ERROR_BAD_VM_INDEX },
      { "signal a null string", AnvaraCallback_SignalString(cb, 0, 0, 63006, nullptr),
        ANVARA_INVALID_ARG },
   };
   for (auto &c : cases) {
      EXPECT_EQ(c.got, c.want) << c.what;
   }
   // These getters have no error return, so a wrong handle yields a neutral value: -1 for a
   // descriptor or index, 0 for a count or client data.
   EXPECT_EQ(AnvaraCallback_GetEventFd(list), -1);
   EXPECT_EQ(AnvaraCallback_GetCurrentResultIndex(list), -1);
   EXPECT_EQ(AnvaraCallback_CountResultValues(list, 63035), 0);
   EXPECT_EQ(AnvaraCallback_GetClientData(list), 0u);
   ASSERT_EQ(AnvaraCallback_SetClientData(cb, 0x1234), ANVARA_OK);
   EXPECT_EQ(AnvaraCallback_GetClientData(cb), 0x1234u);
   AnvaraHandle_Release(list);
}

} // namespace
