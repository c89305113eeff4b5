/* vmdbPollGtk_test.cpp --
 *    The GTK poll object on a real GLib main loop, alone and under the
 *    wait-queue pool with database contexts.
 *
 *    A check that something did not run uses a sentinel: a watch made
 *    ready at the same time; GLib dispatches every ready source of one
 *    priority in the same iteration, so once the sentinel has run the
 *    other would have too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "../../test/vmdbLoopUtil.h"
#include "../../test/vmdbTestUtil.h"

namespace {

struct Pipe {
   int fd[2];
   Pipe() {
      EXPECT_EQ(0, pipe(fd));
      fcntl(fd[0], F_SETFL, O_NONBLOCK);
   }
   ~Pipe() {
      close(fd[0]);
      close(fd[1]);
   }
   void Fill() { EXPECT_EQ(1, write(fd[1], "x", 1)); }
   void Drain() {
      char buf[16];
      while (read(fd[0], buf, sizeof buf) > 0) {
      }
   }
};

int
Watches(VmdbPoll *p)
{
   int n = 0;
   for (VmdbPollLink *l = p->watches.next; l != &p->watches; l = l->next) {
      n++;
   }
   return n;
}

void
Count(void *data)
{
   ++*static_cast<int *>(data);
}

/* A second function with another address (and another body, so that
 * no optimiser folds the two). */
void
CountB(void *data)
{
   *static_cast<int *>(data) += 1;
   static volatile int calls;
   calls = calls + 1;
}

TEST(GtkPoll, IsOneObjectSetUpOnce)
{
   VmdbPoll *p = VmdbPollGtk_Get();
   EXPECT_EQ(nullptr, p->AddTimer);
   EXPECT_EQ(nullptr, p->RemoveTimer);
   Pipe pipe;
   int n = 0;
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, Count, &n, pipe.fd[0]));
   uint32 refs = p->refCount;
   EXPECT_EQ(p, p->AddRef(p));
   EXPECT_EQ(refs + 1, p->refCount);
   p->Release(p);

   /* Asking again keeps the watches and the count. */
   EXPECT_EQ(p, VmdbPollGtk_Get());
   EXPECT_EQ(1, Watches(p));
   EXPECT_EQ(refs, p->refCount);
   p->RemoveInput(p, VMDB_POLL_READ, Count, &n);
   EXPECT_EQ(0, Watches(p));
}

TEST(GtkPoll, WatchesOnOneDescriptorAreIndependent)
{
   VmdbPoll *p = VmdbPollGtk_Get();
   Pipe pipe, sentinel;
   int a = 0, b = 0, s = 0;
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, Count, &a, pipe.fd[0]));
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, CountB, &b, pipe.fd[0]));
   pipe.Fill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return a > 0 && b > 0; }));

   p->RemoveInput(p, VMDB_POLL_READ, Count, &a);
   a = b = 0;
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, Count, &s, sentinel.fd[0]));
   sentinel.Fill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return s > 0 && b > 0; }));
   EXPECT_EQ(0, a);

   /* Removing what was never added changes nothing. */
   p->RemoveInput(p, VMDB_POLL_READ, Count, &b);
   p->RemoveInput(p, VMDB_POLL_WRITE, CountB, &b);
   EXPECT_EQ(2, Watches(p));

   p->RemoveInput(p, VMDB_POLL_READ, CountB, &b);
   p->RemoveInput(p, VMDB_POLL_READ, Count, &s);
   EXPECT_EQ(0, Watches(p));
}

TEST(GtkPoll, TheSameWatchTwiceNeedsTwoRemovalsNewestFirst)
{
   VmdbPoll *p = VmdbPollGtk_Get();
   Pipe older, newer, sentinel;
   int n = 0, s = 0;
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, Count, &n, older.fd[0]));
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, Count, &n, newer.fd[0]));
   p->RemoveInput(p, VMDB_POLL_READ, Count, &n);
   EXPECT_EQ(1, Watches(p));

   /* The newer watch went: its descriptor no longer counts. */
   ASSERT_EQ(0, p->AddInput(p, VMDB_POLL_READ, CountB, &s, sentinel.fd[0]));
   newer.Fill();
   sentinel.Fill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return s > 0; }));
   EXPECT_EQ(0, n);
   older.Fill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return n > 0; }));

   p->RemoveInput(p, VMDB_POLL_READ, Count, &n);
   p->RemoveInput(p, VMDB_POLL_READ, CountB, &s);
   EXPECT_EQ(0, Watches(p));
}


/*
 * The pool and contexts on the GTK loop.
 */

class GtkPool : public ::testing::Test {
protected:
   void SetUp() override {
      poll = VmdbPollGtk_Get();
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDbPoolView(db, &view);
   }
   void TearDown() override {
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      EXPECT_EQ(0, Watches(poll));
      EXPECT_EQ(1u, poll->refCount);
   }
   VmdbPoll *poll = NULL;
   VmdbDb *db = NULL;
   WqPoolView view;
};

struct Counter {
   int runs = 0;
   WqPoolView *view = NULL;
   WqPoolWaiter *self = NULL;   /* unregisters itself when set */
};

void
CountRun(void *data)
{
   Counter *c = static_cast<Counter *>(data);
   c->runs++;
   if (c->self != NULL) {
      EXPECT_EQ(0, WqPool_Unregister(c->view, c->self));
      EXPECT_EQ(1, c->self->removed);
      c->self = NULL;
   }
}

TEST_F(GtkPool, DoubleSignalRunsOnceAndASelfRemovalWaitsForTheHandler)
{
   Counter a, b, s;
   WqPoolWaiter *wa, *wb;
   ASSERT_EQ(0, WqPool_Register(&view, poll, CountRun, &a, &wa));
   ASSERT_EQ(0, WqPool_Register(&view, poll, CountRun, &b, &wb));
   EXPECT_EQ(1, Watches(poll));

   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return a.runs > 0; }));
   /* A second turn with a sentinel: nothing more for a, nothing for b. */
   Pipe sentinel;
   ASSERT_EQ(0, poll->AddInput(poll, VMDB_POLL_READ, Count, &s.runs,
                               sentinel.fd[0]));
   sentinel.Fill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return s.runs > 0; }));
   EXPECT_EQ(1, a.runs);
   EXPECT_EQ(0, b.runs);
   poll->RemoveInput(poll, VMDB_POLL_READ, Count, &s.runs);

   /* b leaves from inside its own function; a stays and still runs. */
   b.view = &view;
   b.self = wb;
   ASSERT_EQ(0, WqPool_Signal(&view, wb));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return b.runs > 0; }));
   WqPoolEntry *entry = reinterpret_cast<WqPoolEntry *>(wa->entry);
   EXPECT_EQ(wa, entry->firstWaiter);
   EXPECT_EQ(nullptr, wa->next);
   ASSERT_EQ(0, WqPool_Signal(&view, wa));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return a.runs > 1; }));

   EXPECT_EQ(0, WqPool_Unregister(&view, wa));
}

struct Seen {
   std::vector<std::string> calls;
   VmdbCtx *freeMe = NULL;
};

volatile int fnMark;
void FnOne(void) { fnMark = 1; }
void FnTwo(void) { fnMark = 2; }

void
Delivered(void *data, VmdbCbFunction fn, VmdbUpdate *)
{
   Seen *s = static_cast<Seen *>(data);
   s->calls.push_back(fn == FnOne ? "one" : "two");
   if (s->freeMe != NULL) {
      Vmdb_FreeCtx(s->freeMe);
      s->freeMe = NULL;
   }
}

TEST_F(GtkPool, ContextsShareAnEntryAndOnlyTheSignalledOneDelivers)
{
   Seen seen;
   VmdbCtx *c1, *c2;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &c1));
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &c2));
   for (VmdbCtx *c : {c1, c2}) {
      ASSERT_EQ(0, Vmdb_PollRegister(c, poll));
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Delivered);
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&seen);
   }
   /* One entry, one descriptor, one watch for both. */
   WqPoolWaiter *w1 = reinterpret_cast<WqPoolWaiter *>(c1->priv->pollReg);
   WqPoolWaiter *w2 = reinterpret_cast<WqPoolWaiter *>(c2->priv->pollReg);
   EXPECT_EQ(w1->entry, w2->entry);
   EXPECT_EQ(1, Watches(poll));

   VmdbCallback *cb1 = VmdbTestAddRegistration(c1, "/db/", 0, FnOne);
   VmdbCallback *cb2 = VmdbTestAddRegistration(c2, "/db/", 0, FnTwo);
   cb1->pending = cb2->pending = 1;
   c1->priv->signalled = c2->priv->signalled = 1;

   ASSERT_EQ(0, VmdbDbSignalCtx(db, c1->priv));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return c1->priv->signalled == 0; }));
   EXPECT_EQ((std::vector<std::string>{"one"}), seen.calls);
   EXPECT_EQ(1, c2->priv->signalled);

   /* The second context frees itself from inside its own callback. */
   seen.freeMe = c2;
   ASSERT_EQ(0, VmdbDbSignalCtx(db, c2->priv));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seen.freeMe == NULL; }));
   EXPECT_EQ((std::vector<std::string>{"one", "two"}), seen.calls);
   EXPECT_EQ(1, Watches(poll));

   /* A clone on the poll object joins the same entry. */
   VmdbCtx *c3;
   ASSERT_EQ(0, Vmdb_CloneCtx(c1, VMDB_CLONE_USER | VMDB_CLONE_POLL, &c3));
   EXPECT_EQ(w1->entry,
             reinterpret_cast<WqPoolWaiter *>(c3->priv->pollReg)->entry);
   Vmdb_FreeCtx(c3);
   Vmdb_FreeCtx(c1);
}

} // namespace
