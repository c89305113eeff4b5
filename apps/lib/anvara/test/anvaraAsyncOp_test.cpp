/* Asynchronous operations: wake-up events, queue order, finish and abort
 * rules, the database wait, shutdown; run inline (not initialised, and
 * hosted) and with real worker threads on the poll(2) loop. */
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "anvaraHandleInt.h"
#include "commonState.h"
#include "pollGtk.h"
#include "vmdb.h"
#include "vmdbUpdate.h"

namespace {

/* Waits for cond without any timing assumption; fails after a minute. */
template <typename Cond>
bool
Eventually(Cond cond)
{
   for (int i = 0; i < 60000; i++) {
      if (cond()) {
         return true;
      }
      usleep(1000);
   }
   return cond();
}

struct Log {
   std::mutex lock;
   std::vector<std::string> lines;

   void Add(const std::string &line)
   {
      std::lock_guard<std::mutex> guard(lock);
      lines.push_back(line);
   }
   std::vector<std::string> Get()
   {
      std::lock_guard<std::mutex> guard(lock);
      return lines;
   }
};

Log logged;
std::atomic<bool> release(false);
std::atomic<int> started(0);

/* words[0]: a name for the log. */
std::string
NameOf(const AnvaraAsyncOp *op)
{
   return std::string(reinterpret_cast<const char *>(op->words[0]));
}

void
StartStays(AnvaraAsyncOp *op)
{
   logged.Add("b" + NameOf(op));
   started++;
   logged.Add("e" + NameOf(op));
}

void
StartFinishes(AnvaraAsyncOp *op)
{
   logged.Add("s" + NameOf(op));
   AnvaraAsyncOp_Finish((AnvaraError)op->words[1], op);
}

void
StartBlocks(AnvaraAsyncOp *op)
{
   logged.Add("s" + NameOf(op));
   started++;
   while (!release) {
      usleep(1000);
   }
}

void
FinishLogs(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   logged.Add("f" + NameOf(op) + "=" + std::to_string(error));
   if (callback != 0) {
      AnvaraAsyncOp_SignalCallback(error, op, callback);
   }
}

AnvaraAsyncOp *
NewOp(const char *name, int32 opcode, AnvaraAsyncStartFn start, AnvaraHandleRecord *vm = nullptr,
      AnvaraHandle callback = 0)
{
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(opcode, start, FinishLogs, vm, callback);
   op->words[0] = reinterpret_cast<uintptr_t>(name);
   return op;
}

/* The first start function queues two more: they start after it
 * returned, in queue order. */
AnvaraAsyncOp *nested[2];

void
StartQueuesMore(AnvaraAsyncOp *op)
{
   logged.Add("b" + NameOf(op));
   AnvaraAsyncOp_Queue(nested[0]);
   AnvaraAsyncOp_Queue(nested[1]);
   logged.Add("e" + NameOf(op));
}

const std::vector<std::string> inOrder = { "b1", "e1", "b2", "e2", "b3", "e3" };

AnvaraError
Err(AnvaraHandle cb)
{
   return AnvaraCallback_GetError(cb);
}

Bool
Complete(AnvaraHandle cb)
{
   Bool done = FALSE;
   AnvaraCallback_IsComplete(cb, &done);
   return done;
}

int dummyVm;

/* A VM handle whose object is a stand-in for the VM record, so none of
 * the VM type's operations may touch it. */
AnvaraHandleRecord *
NewVm()
{
   static const AnvaraTypeOps noOps = {};
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr, nullptr);
   rec->ops = &noOps;
   rec->object = &dummyVm;
   return rec;
}

void
InitPoll()
{
   if (CommonState_Get() == nullptr) {
      CommonState_Create();
   }
   Poll_InitDefault();
}


TEST(AnvaraEvent, SetAtMostOnceAndWaitWakes)
{
   AnvaraEvent ev;
   ASSERT_TRUE(AnvaraEvent_Init(&ev));
   AnvaraEvent_Signal(&ev);
   AnvaraEvent_Signal(&ev);
   EXPECT_TRUE(AnvaraEvent_Clear(&ev));
   char byte;
   EXPECT_EQ(read(AnvaraEvent_GetFd(&ev), &byte, 1), -1);
   EXPECT_EQ(errno, EAGAIN);
   EXPECT_FALSE(AnvaraEvent_Clear(&ev));

   std::thread setter([&] { AnvaraEvent_Signal(&ev); });
   AnvaraEvent_Wait(&ev);
   setter.join();
   EXPECT_FALSE(AnvaraEvent_Clear(&ev));
   AnvaraEvent_Destroy(&ev);
   EXPECT_EQ(AnvaraEvent_GetFd(&ev), -1);
}


TEST(AnvaraVmdbWait, OnePassOfAHundredMilliseconds)
{
   InitPoll();
   int32 remaining = 500;
   AnvaraVmdbWait(&remaining);
   EXPECT_LE(remaining, 400);
   EXPECT_GE(remaining, 0);
   remaining = -1;
   AnvaraVmdbWait(&remaining);
   EXPECT_EQ(remaining, -1);
   remaining = 30;
   AnvaraVmdbWait(&remaining);
   EXPECT_EQ(remaining, 0);
}


/* Runs the same cases without initialisation (everything at once) and
 * hosted. */
class InlineOps : public ::testing::TestWithParam<bool> {
protected:
   void SetUp() override
   {
      logged.lines.clear();
      release = false;
      started = 0;
      if (GetParam()) {
         ASSERT_EQ(AnvaraAsyncOps_Init(0, TRUE), ANVARA_OK);
      }
      ASSERT_TRUE(AnvaraAsyncOps_RunsInline());
   }
   void TearDown() override { AnvaraAsyncOps_Exit(); }
};


TEST_P(InlineOps, QueueOrderAndIdle)
{
   nested[0] = NewOp("2", 50, StartStays);
   nested[1] = NewOp("3", 50, StartStays);
   AnvaraAsyncOp *first = NewOp("1", 50, StartQueuesMore);
   AnvaraAsyncOp_Queue(first);
   EXPECT_EQ(logged.Get(), inOrder);
   for (AnvaraAsyncOp *op : { first, nested[0], nested[1] }) {
      EXPECT_TRUE(AnvaraAsyncOps_IsRunning(op));
      EXPECT_NE(op->serial, 0u);
      EXPECT_EQ(AnvaraAsyncOps_FindSerial(op->serial), op);
   }
   EXPECT_NE(first->serial, nested[0]->serial);
   AnvaraAsyncOp_Finish(0, first);
   AnvaraAsyncOp_Finish(0, nested[0]);
   AnvaraAsyncOp_Finish(7, nested[1]);
   AnvaraAsyncOps_WaitIdle();
   std::vector<std::string> want = inOrder;
   want.insert(want.end(), { "f1=0", "f2=0", "f3=7" });
   EXPECT_EQ(logged.Get(), want);
}


TEST_P(InlineOps, AbortForVmAndTheUnstarted)
{
   AnvaraHandleRecord *vm = NewVm();
   AnvaraHandle offCb = 0, onCb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&offCb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Create(&onCb), ANVARA_OK);

   AnvaraAsyncOp *off = NewOp("off", ANVARA_OP_POWER_OFF, StartStays, vm, offCb);
   AnvaraAsyncOp_Queue(off);
   ASSERT_TRUE(AnvaraAsyncOps_IsRunning(off));
   EXPECT_EQ(AnvaraAsyncOps_FindRunning(&dummyVm, ANVARA_OP_POWER_OFF, nullptr), off);
   EXPECT_EQ(AnvaraAsyncOps_FindRunning(&dummyVm, ANVARA_OP_POWER_ON, nullptr), nullptr);

   /* While another operation starts, a power-on of the VM waits queued;
    * then the VM goes away. */
   nested[0] = NewOp("on", ANVARA_OP_POWER_ON, StartStays, vm, onCb);
   AnvaraAsyncOp *trigger = AnvaraAsyncOp_Alloc(50, [](AnvaraAsyncOp *op) {
      AnvaraAsyncOp_Queue(nested[0]);
      AnvaraAsyncOps_AbortForVM(&dummyVm);
      AnvaraAsyncOp_Discard(op);
   }, FinishLogs, nullptr, 0);
   AnvaraAsyncOp_Queue(trigger);

   EXPECT_EQ(logged.Get(), (std::vector<std::string>{ "boff", "eoff", "foff=0" }));
   EXPECT_TRUE(Complete(offCb));
   EXPECT_EQ(Err(offCb), ANVARA_OK);
   /* Never started: no finish function, but its caller hears 3006. */
   EXPECT_TRUE(Complete(onCb));
   EXPECT_EQ(Err(onCb), ANVARA_VM_NOT_RUNNING);
   AnvaraAsyncOps_WaitIdle();

   /* Abort by handle spares the operation named and those marked. */
   AnvaraAsyncOp *a = NewOp("a", 50, StartStays, vm);
   AnvaraAsyncOp *b = NewOp("b", ANVARA_OP_POWER_OFF, StartStays, vm);
   AnvaraAsyncOp *c = NewOp("c", 50, StartStays, vm);
   c->flags |= ANVARA_OPFLAG_NOT_ABORTABLE;
   for (AnvaraAsyncOp *op : { a, b, c }) {
      AnvaraAsyncOp_Queue(op);
   }
   logged.lines.clear();
   AnvaraAsyncOps_AbortForHandle(vm->handle, a);
   EXPECT_EQ(logged.Get(), (std::vector<std::string>{ "fb=3006" }));
   AnvaraAsyncOp_Finish(0, a);
   AnvaraAsyncOp_Finish(0, c);

   AnvaraHandle_Release(offCb);
   AnvaraHandle_Release(onCb);
   AnvaraHandle_Release(vm->handle);
}


TEST_P(InlineOps, CallbacksEventsAndDestructionRunAtOnce)
{
   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   static pthread_t handlerThread;
   ASSERT_EQ(AnvaraHandle_AddEventHandler(cb, ANVARA_EVENT_CALLBACK_DONE,
                                          [](AnvaraHandle, int32, AnvaraHandle, void *) {
                                             handlerThread = pthread_self();
                                          },
                                          nullptr),
             ANVARA_OK);
   AnvaraAsyncOp *op = NewOp("x", 50, StartFinishes, nullptr, cb);
   op->words[1] = 14;
   AnvaraAsyncOp_Queue(op);
   EXPECT_TRUE(Complete(cb));
   EXPECT_EQ(AnvaraCallback_Wait(cb), 14u);
   EXPECT_TRUE(pthread_equal(handlerThread, pthread_self()));

   /* Queueing again resets the completed callback first. */
   AnvaraAsyncOp *again = NewOp("y", 50, StartStays, nullptr, cb);
   AnvaraAsyncOp_Queue(again);
   EXPECT_FALSE(Complete(cb));
   EXPECT_EQ(Err(cb), ANVARA_ERROR_BAD_VM_INDEX);
   AnvaraAsyncOp_Finish(0, again);
   EXPECT_EQ(AnvaraCallback_Wait(cb), 0u);

   /* A thread blocked in the wait wakes when the operation ends on
    * another thread. */
   AnvaraHandle blocked = 0;
   ASSERT_EQ(AnvaraCallback_Create(&blocked), ANVARA_OK);
   AnvaraError waited = 99;
   std::thread waiter([&] { waited = AnvaraCallback_Wait(blocked); });
   AnvaraAsyncOp *ends = NewOp("z", 50, StartFinishes, nullptr, blocked);
   ends->words[1] = 5;
   std::thread([&] { AnvaraAsyncOp_Queue(ends); }).join();
   waiter.join();
   EXPECT_EQ(waited, 5u);
   AnvaraHandle_Release(blocked);

   /* A record marked for destruction on the poll loop goes at once. */
   AnvaraHandleRecord *rec = AnvaraHandle_Create(3, nullptr, nullptr, nullptr);
   AnvaraHandle h = rec->handle;
   __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_DESTROY_ON_POLL, __ATOMIC_ACQ_REL);
   AnvaraHandle_Release(h);
   EXPECT_FALSE(AnvaraHandle_IsValid(h));
   AnvaraHandle_Release(cb);
}


INSTANTIATE_TEST_SUITE_P(NotInitialisedAndHosted, InlineOps, ::testing::Bool());


TEST(HostedOps, ExitFailsWhatIsLeft)
{
   logged.lines.clear();
   ASSERT_EQ(AnvaraAsyncOps_Init(0, TRUE), ANVARA_OK);
   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   AnvaraAsyncOp_Queue(NewOp("r", 50, StartStays, nullptr, cb));
   AnvaraAsyncOps_Exit();
   EXPECT_FALSE(AnvaraAsyncOps_IsInitialised());
   EXPECT_EQ(logged.Get(), (std::vector<std::string>{ "br", "er", "fr=1" }));
   EXPECT_EQ(AnvaraCallback_Wait(cb), ANVARA_FAIL);
   AnvaraHandle_Release(cb);
}


/* One real worker driving the poll(2) loop. */
class WorkerOps : public ::testing::Test {
protected:
   void SetUp() override
   {
      logged.lines.clear();
      release = false;
      started = 0;
      InitPoll();
      ASSERT_EQ(AnvaraAsyncOps_Init(1, FALSE), ANVARA_OK);
      ASSERT_FALSE(AnvaraAsyncOps_RunsInline());
   }
   void TearDown() override { AnvaraAsyncOps_Exit(); }
};


TEST_F(WorkerOps, QueueOrderIdleAndCallbacksFromTheWorker)
{
   AnvaraAsyncOp *ops[] = { NewOp("1", 50, StartStays), NewOp("2", 50, StartStays),
                            NewOp("3", 50, StartStays) };
   for (AnvaraAsyncOp *op : ops) {
      AnvaraAsyncOp_Queue(op);
   }
   ASSERT_TRUE(Eventually([] { return started == 3; }));
   EXPECT_EQ(logged.Get(), inOrder);

   std::thread idle([] { AnvaraAsyncOps_WaitIdle(); });
   for (AnvaraAsyncOp *op : ops) {
      AnvaraAsyncOp_Finish(0, op);
   }
   idle.join();

   /* Signalled on the worker; completion and event 2 on the worker too,
    * and the waiting thread wakes. */
   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   static std::atomic<bool> onTestThread(true);
   static pthread_t testThread;
   testThread = pthread_self();
   ASSERT_EQ(AnvaraHandle_AddEventHandler(cb, ANVARA_EVENT_CALLBACK_DONE,
                                          [](AnvaraHandle, int32, AnvaraHandle, void *) {
                                             onTestThread = pthread_equal(pthread_self(),
                                                                          testThread);
                                          },
                                          nullptr),
             ANVARA_OK);
   AnvaraAsyncOp *op = NewOp("w", 50, StartFinishes, nullptr, cb);
   op->words[1] = 14;
   AnvaraAsyncOp_Queue(op);
   EXPECT_EQ(AnvaraCallback_Wait(cb), 14u);
   ASSERT_TRUE(Eventually([] { return !onTestThread; }));
   /* Already complete: back at once. */
   EXPECT_EQ(AnvaraCallback_Wait(cb), 14u);

   /* Destruction on the poll loop happens on the worker. */
   AnvaraHandleRecord *rec = AnvaraHandle_Create(3, nullptr, nullptr, nullptr);
   AnvaraHandle h = rec->handle;
   __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_DESTROY_ON_POLL, __ATOMIC_ACQ_REL);
   AnvaraHandle_Release(h);
   EXPECT_TRUE(Eventually([&] { return !AnvaraHandle_IsValid(h); }));
   AnvaraHandle_Release(cb);
}


TEST_F(WorkerOps, ExitFinishesQueuedAndRunningAndJoins)
{
   AnvaraHandle runningCb = 0, queuedCb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&runningCb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Create(&queuedCb), ANVARA_OK);
   AnvaraAsyncOp_Queue(NewOp("run", 50, StartBlocks, nullptr, runningCb));
   ASSERT_TRUE(Eventually([] { return started == 1; }));
   /* The only worker is busy: this one stays queued, and so do the
    * completions handed to the loop; one callback is reset meanwhile. */
   AnvaraAsyncOp_Queue(NewOp("queued", 50, StartStays, nullptr, queuedCb));
   AnvaraHandle pendingCb = 0, resetCb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&pendingCb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Create(&resetCb), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Signal(pendingCb, 0, 0), ANVARA_OK);
   ASSERT_EQ(AnvaraCallback_Signal(resetCb, 0, 0), ANVARA_OK);
   EXPECT_FALSE(Complete(pendingCb));
   ASSERT_EQ(AnvaraCallback_Reset(resetCb), ANVARA_OK);

   std::thread exiting([] { AnvaraAsyncOps_Exit(); });
   ASSERT_TRUE(Eventually([] { return AnvaraAsyncOps_RunsInline() != FALSE; }));
   release = true;
   exiting.join();

   EXPECT_FALSE(AnvaraAsyncOps_IsInitialised());
   EXPECT_EQ(logged.Get(), (std::vector<std::string>{ "srun", "frun=1" }));
   EXPECT_EQ(AnvaraCallback_Wait(runningCb), ANVARA_FAIL);
   EXPECT_EQ(AnvaraCallback_Wait(queuedCb), ANVARA_FAIL);
   /* Deferred work still ran at shutdown; a reset since the hand-over
    * wins over the stale completion. */
   EXPECT_TRUE(Complete(pendingCb));
   EXPECT_EQ(Err(pendingCb), ANVARA_OK);
   EXPECT_FALSE(Complete(resetCb));
   AnvaraHandle_Release(pendingCb);
   AnvaraHandle_Release(resetCb);
   AnvaraHandle_Release(runningCb);
   AnvaraHandle_Release(queuedCb);
}


/* An operation watching a command's "status": "done" and "error" end it
 * (in any case), anything else waits; the element goes with it. */
TEST(CommandWatch, StatusEndsTheOperationAndRemovesTheElement)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   for (const char *path : { "/cmd/", "/cmd/#/", "/cmd/#/status/", "/cmd/##/",
                             "/cmd/##/status/" }) {
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = VMDB_PROT_READ;
      info.type = strstr(path, "status") != nullptr ? VMDB_TYPE_STR : VMDB_TYPE_NONE;
      ASSERT_EQ(VmdbDb_AddSchema(db, path, &info), 0) << path;
   }
   VmdbCtx *probe = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(db, &probe), 0);

   struct {
      const char *status;
      int32 want;   /* -1: still running */
      uint8 kind;
      std::string element;
   } cases[] = {
      { "inProgress", -1, ANVARA_CMDKIND_SET, "/cmd/#1/" },
      { "DONE", ANVARA_OK, ANVARA_CMDKIND_SET, "/cmd/#1/" },
      { "error", ANVARA_FAIL, ANVARA_CMDKIND_CLEAR, "/cmd/##1/" },
   };
   for (auto &c : cases) {
      logged.lines.clear();
      ASSERT_EQ(Vmdb_Set(probe, (c.element + "status").c_str(), c.status), 0);
      AnvaraAsyncOp *op = NewOp("cmd", 50, StartStays);
      ASSERT_EQ(Vmdb_AllocCtx(db, &op->cmdCtx), 0);
      op->cmdPath = strdup(c.element.c_str());
      op->cmdKind = c.kind;
      AnvaraAsyncOp_Queue(op);

      std::string statusPath = c.element + "status/";
      char *path = const_cast<char *>(statusPath.c_str());
      char value[] = "x";
      VmdbUpdate change;
      memset(&change, 0, sizeof change);
      change.action = VMDB_ACTION_SET;
      change.path = path;
      change.value = value;
      AnvaraAsyncOpOnVmdbStatus(op->cmdCtx, reinterpret_cast<void (*)(void)>(op), &change);
      if (c.want < 0) {
         EXPECT_TRUE(AnvaraAsyncOps_IsRunning(op)) << c.status;
         AnvaraAsyncOp_Finish(0, op);
      } else {
         EXPECT_EQ(logged.Get().back(), "fcmd=" + std::to_string(c.want)) << c.status;
      }
      EXPECT_EQ(Vmdb_IsUnset(probe, c.element.c_str()), 1) << c.status;
   }
   Vmdb_FreeCtx(probe);
   EXPECT_EQ(Vmdb_ReleaseDb(db), 0u);
}

} // namespace
