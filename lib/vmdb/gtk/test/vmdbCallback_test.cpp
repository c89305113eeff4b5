/* vmdbCallback_test.cpp --
 *    Change callbacks registered through contexts on the GTK poll object
 *    and delivered by the GLib main loop after real commits.
 *
 *    A check that a registration was not called uses a sentinel: another
 *    registration of the same context that the same change concerns. One
 *    delivery pass serves every registration of a context, so once the
 *    sentinel has been called the other would have been too.
 */
#include <gtest/gtest.h>

#include <functional>

#include <glib.h>

#include "../../test/vmdbLoopUtil.h"
#include "../../test/vmdbTestUtil.h"
#include "vmdbDump.h"

namespace {

// The three functions serve as identities: the tests register them and compare their addresses,
// and Client::Callback does not call them. Each stores a different number so that their bodies
// differ and identical-code folding cannot give two of them one address.
volatile int fnMark;
void FnA(void) { fnMark = 1; }
void FnB(void) { fnMark = 2; }
void FnC(void) { fnMark = 3; }

// Turns the function handed to a callback back into a letter for the recorded strings. An unknown
// address gives "?", so it shows up as a mismatch in the comparison.
const char *
FnName(VmdbCbFunction fn)
{
   return fn == FnA ? "A" : fn == FnB ? "B" : fn == FnC ? "C" : "?";
}

/* What one context was handed. */
struct Client {
   // NULL again once a test has freed the context itself, so that TearDown does not use the old
   // pointer.
   VmdbCtx *ctx = NULL;
   std::vector<std::string> calls;   /* "A:/p/=v,/q/=w" or "A:NULL" */
   // Optional step a test runs from inside the delivery, after the call has been recorded.
   std::function<void(Client *, VmdbCbFunction)> onCall;

   // data is the Client that NewClient set as VMDB_CTXPARAM_CALLBACK_CTX. A registration without
   // VMDB_CBMASK_LIST gets no list and is recorded as "A:NULL"; updates /a/b/=1 and /a/c/=2 give
   // "A:/a/b/=1,/a/c/=2".
   static void Callback(void *data, VmdbCbFunction fn, VmdbUpdate *list) {
      Client *c = static_cast<Client *>(data);
      std::string s = std::string(FnName(fn)) + ":";
      if (list == NULL) {
         s += "NULL";
      }
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         // The comma goes before every update but the first. An update without a value is written
         // like one with an empty value, as "/p/=".
         s += std::string(u != list ? "," : "") + u->path + "=" +
              (u->value != NULL ? u->value : "");
      }
      c->calls.push_back(s);
      // Must stay last: the hook may free the context. The Client itself lives until TearDown.
      if (c->onCall) {
         c->onCall(c, fn);
      }
   }
   static void Completion(void *data, VmdbCbFunction fn, uint32 token,
                          int32 status) {
      Client *c = static_cast<Client *>(data);
      c->calls.push_back(std::string("done ") + FnName(fn) + " " +
                         std::to_string(token) + " " +
                         std::to_string(status));
   }
};

class Callbacks : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      // Branches are declared first, parents before children, and the second loop adds the string
      // leaves. "#" and "##" stand for array elements, so /vm/#/cmd/##/op/ admits
      // /vm/#1/cmd/##5/op/.
      for (const char *p : {"/a/", "/vm/", "/vm/#/", "/vm/#/cmd/",
                            "/vm/#/cmd/##/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p)) << p;
      }
      for (const char *p : {"/a/b/", "/a/c/", "/vm/#/a/", "/vm/#/b/",
                            "/vm/#/cmd/##/op/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR)) << p;
      }
   }
   void TearDown() override {
      // Contexts are freed before the database is released, and the release is then expected to
      // return 0.
      for (Client *c : clients) {
         Vmdb_FreeCtx(c->ctx);
         delete c;
      }
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   // Uses EXPECT rather than ASSERT because the fatal macros need a function returning void. The
   // client is listed before anything can fail, so TearDown deletes it in any case.
   Client *NewClient(bool onPoll = true) {
      Client *c = new Client;
      clients.push_back(c);
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &c->ctx));
      Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                       (uintptr_t)Client::Callback);
      Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_COMPLETION_FN,
                       (uintptr_t)Client::Completion);
      Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)c);
      // Without a poll object the main loop delivers nothing to this context; the test has to
      // dispatch it by hand.
      if (onPoll) {
         EXPECT_EQ(0, Vmdb_PollRegister(c->ctx, VmdbPollGtk_Get()));
      }
      return c;
   }
   /* Frees a client's context now (the fixture forgets it). */
   void Forget(Client *c) {
      // Only clears the pointer; the caller has already passed the context to Vmdb_FreeCtx.
      c->ctx = NULL;
   }
   // n is the total since the client was made, not the number of new calls: after two recorded
   // calls, waiting for one more takes n = 3. Extra calls also end the wait, so the tests compare
   // the whole list afterwards.
   bool Wait(Client *c, size_t n) {
      return VmdbTestLoopUntil([&] { return c->calls.size() >= n; });
   }
   // Outside a transaction each call is a commit of its own. A failed ASSERT here leaves only this
   // helper, and the test goes on.
   void Set(VmdbCtx *ctx, const char *path, const char *value) {
      ASSERT_EQ(0, Vmdb_Set(ctx, path, value)) << path;
   }
   using Calls = std::vector<std::string>;
   VmdbDb *db = NULL;
   std::vector<Client *> clients;
};

// FnB is registered last and so is called first. It asked for the list and sees the change; FnA
// did not and gets NULL.
TEST_F(Callbacks, NewestFirstWithTheirChangeLists)
{
   Client *c = NewClient();
   Client *writer = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", 0, FnA));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", VMDB_CBMASK_LIST,
                                      FnB));
   /* Registering does not wake, and the commit only marks. */
   Set(writer->ctx, "/a/b/", "1");
   EXPECT_EQ(Calls{}, c->calls);
   ASSERT_TRUE(Wait(c, 2));
   EXPECT_EQ((Calls{"B:/a/b/=1", "A:NULL"}), c->calls);
}

// "#/" is resolved against the current path /vm/ and so registers the template /vm/#/. The three
// changes of one commit become two calls: #1 gets both of its changes in one list although the
// change of #2 was made between them.
TEST_F(Callbacks, ArrayTemplateGivesOneListPerElement)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_SetCurrentPath(c->ctx, "/vm/"));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "#/",
                                      VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      FnA));
   Client *w = NewClient();
   ASSERT_EQ(0, Vmdb_BeginTransaction(w->ctx));
   Set(w->ctx, "/vm/#1/a/", "x");
   Set(w->ctx, "/vm/#2/b/", "y");
   Set(w->ctx, "/vm/#1/b/", "z");
   ASSERT_EQ(0, Vmdb_EndTransaction(w->ctx, TRUE));
   ASSERT_TRUE(Wait(c, 2));
   EXPECT_EQ((Calls{"A:/vm/#1/a/=x,/vm/#1/b/=z", "A:/vm/#2/b/=y"}), c->calls);
}

// The loop does not run between the two commits, so the registration is only marked twice. Its
// single call carries one update for the path, with the value at delivery.
TEST_F(Callbacks, TwoCommitsBeforeDeliveryGiveTheLatestValue)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/",
                                      VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      FnA));
   Client *w = NewClient();
   Set(w->ctx, "/a/b/", "first");
   Set(w->ctx, "/a/b/", "second");
   ASSERT_TRUE(Wait(c, 1));
   EXPECT_EQ((Calls{"A:/a/b/=second"}), c->calls);
}

// The change is one level below the path of both registrations, so only the one with
// VMDB_CBMASK_SUBTREE is called. FnB is the sentinel for FnA.
TEST_F(Callbacks, SubtreeBitDecidesWhetherChangesBelowConcernIt)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/", 0, FnA));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/", VMDB_CBMASK_SUBTREE,
                                      FnB));
   Set(NewClient()->ctx, "/a/b/", "1");
   ASSERT_TRUE(Wait(c, 1));
   EXPECT_EQ((Calls{"B:NULL"}), c->calls);
}

TEST_F(Callbacks, HeldRegistrationsWaitForTheHoldToEnd)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/",
                                      VMDB_CBMASK_HELD | VMDB_CBMASK_LIST,
                                      FnA));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", 0, FnB));
   // Holds are counted: two calls with TRUE need two with FALSE before held registrations are
   // delivered.
   Vmdb_HoldCallbacks(c->ctx, TRUE);
   Vmdb_HoldCallbacks(c->ctx, TRUE);
   Set(NewClient()->ctx, "/a/b/", "v");
   ASSERT_TRUE(Wait(c, 1));
   // FnB is not a held registration and comes through during the hold; it is the sentinel showing
   // that FnA was kept back.
   EXPECT_EQ((Calls{"B:NULL"}), c->calls);

   Vmdb_HoldCallbacks(c->ctx, FALSE);
   Set(NewClient()->ctx, "/a/c/", "sentinel");   /* concerns nobody */
   // One hold is still in force, so giving up the other has not woken the context.
   EXPECT_EQ(0, c->ctx->priv->signalled);
   Vmdb_HoldCallbacks(c->ctx, FALSE);
   // Ending the last hold delivers the change kept since the commit of "v"; no new change of /a/b/
   // is needed.
   ASSERT_TRUE(Wait(c, 2));
   EXPECT_EQ((Calls{"B:NULL", "A:/a/b/=v"}), c->calls);
}

TEST_F(Callbacks, SkippingOwnChanges)
{
   Client *c = NewClient();
   Vmdb_SetCtxParam(c->ctx, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1);
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", VMDB_CBMASK_LIST,
                                      FnA));
   Set(c->ctx, "/a/b/", "mine");
   // Marking happens inside the commit, so the flag can be checked at once, without running the
   // loop or using a sentinel.
   EXPECT_EQ(0, c->ctx->priv->signalled);
   Set(NewClient()->ctx, "/a/b/", "theirs");
   ASSERT_TRUE(Wait(c, 1));
   EXPECT_EQ((Calls{"A:/a/b/=theirs"}), c->calls);
}

TEST_F(Callbacks, RemovingACommandElementConcernsNobody)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/vm/",
                                      VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      FnA));
   Client *w = NewClient();
   Set(w->ctx, "/vm/#1/cmd/##5/op/", "go");
   // The first change is delivered before the removal so that both flags are back at 0 and a new
   // mark would show. The registration covers all of /vm/, yet removing the command element does
   // not mark it.
   ASSERT_TRUE(Wait(c, 1));
   ASSERT_EQ(0, Vmdb_Unset(w->ctx, "/vm/#1/cmd/##5/"));
   EXPECT_EQ(0, c->ctx->priv->signalled);
   EXPECT_EQ(0, c->ctx->priv->pending);
   EXPECT_EQ((Calls{"A:/vm/#1/cmd/##5/op/=go"}), c->calls);
}

TEST_F(Callbacks, CompletionRegistrationsGetTokenAndStatus)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCompletionCallback(c->ctx, "/a/b/", 0, FnC));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", 0, FnC));
   Set(NewClient()->ctx, "/a/b/", "v");
   ASSERT_TRUE(Wait(c, 2));
   // The plain callback was registered last and comes first. The completion gets numbers instead
   // of a list, here token 0 and status 0.
   EXPECT_EQ((Calls{"C:NULL", "done C 0 0"}), c->calls);
   /* Each kind is unregistered on its own. */
   EXPECT_EQ(0, Vmdb_UnregisterCompletionCallback(c->ctx, "/a/b/", FnC));
   // A return of 1 means that nothing matched. The plain registration of the same path and
   // function is still there but is not counted for this call.
   EXPECT_EQ(1, Vmdb_UnregisterCompletionCallback(c->ctx, "/a/b/", FnC));
   EXPECT_EQ(0, Vmdb_UnregisterCallback(c->ctx, "/a/b/", FnC));
   EXPECT_EQ(0u, c->ctx->priv->registrations);
}

TEST_F(Callbacks, RegistrationErrorsLeaveNothing)
{
   Client *c = NewClient();
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_NOTFOUND, Vmdb_RegisterCallback(c->ctx, "/nope/", 0,
                                                    FnA));
   EXPECT_TRUE(mark.Has("Vmdb_RegisterCallback failed: /nope/ (Schema path "
                        "not found)\n"));
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_RegisterCallback(c->ctx, "../x/", 0, FnA));
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_UnregisterCallback(c->ctx, "../x/", FnA));
   EXPECT_EQ(0u, c->ctx->priv->registrations);
   // A valid path without a registration gives 1, not an error code; below, the right path with
   // another function does too.
   EXPECT_EQ(1, Vmdb_UnregisterCallback(c->ctx, "/a/", FnA));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/", 0, FnA));
   EXPECT_EQ(1, Vmdb_UnregisterCallback(c->ctx, "/a/", FnB));
   // The relative "a/" resolves to /a/ and removes what was registered under the absolute path.
   EXPECT_EQ(0, Vmdb_UnregisterCallback(c->ctx, "a/", FnA));
   EXPECT_EQ(0u, c->ctx->priv->registrations);
}

TEST_F(Callbacks, CallbacksMayUnregisterRegisterAndCommit)
{
   Client *c = NewClient();
   // Registered before FnA so that FnA is delivered first and can still change what FnB sees.
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/c/", VMDB_CBMASK_LIST,
                                      FnB));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", VMDB_CBMASK_LIST,
                                      FnA));
   int round = 0;
   c->onCall = [&](Client *self, VmdbCbFunction fn) {
      if (fn == FnA && round++ == 0) {
         /* Itself (only marked now), a new one, and a commit the new one
          * is told about. */
         EXPECT_EQ(0, Vmdb_UnregisterCallback(self->ctx, "/a/b/", FnA));
         // A removed registration no longer matches, even while its record waits for the delivery
         // to end.
         EXPECT_EQ(1, Vmdb_UnregisterCallback(self->ctx, "/a/b/", FnA));
         EXPECT_EQ(0, Vmdb_RegisterCallback(self->ctx, "/a/c/",
                                            VMDB_CBMASK_LIST, FnC));
         EXPECT_EQ(0, Vmdb_Set(self->ctx, "/a/c/", "fromA"));
      }
   };
   Client *w = NewClient();
   ASSERT_EQ(0, Vmdb_BeginTransaction(w->ctx));
   Set(w->ctx, "/a/b/", "1");
   Set(w->ctx, "/a/c/", "2");
   ASSERT_EQ(0, Vmdb_EndTransaction(w->ctx, TRUE));
   ASSERT_TRUE(Wait(c, 3));
   /* B was delivered after A in the same pass and so sees fromA. */
   EXPECT_EQ((Calls{"A:/a/b/=1", "B:/a/c/=fromA"}),
             Calls(c->calls.begin(), c->calls.begin() + 2));
   Set(w->ctx, "/a/b/", "again");
   Set(w->ctx, "/a/c/", "3");
   ASSERT_TRUE(Wait(c, 5));
   // The change of /a/c/ is the sentinel. round would be 2 had the removed FnA been called for
   // "again".
   EXPECT_EQ(1, round);
   /* The self-removed registration was reaped when the delivery ended. */
   int regs = 0;
   RelAllocator *a = &db->allocator;
   // The chain is linked by heap offsets. FnB and FnC remain, which makes 2.
   for (VmdbCbReg *r = VmdbHeapAt<VmdbCbReg>(a, c->ctx->priv->registrations);
        r != NULL; r = VmdbHeapAt<VmdbCbReg>(a, r->next)) {
      regs++;
   }
   EXPECT_EQ(2, regs);
}

TEST_F(Callbacks, ACallbackMayFreeItsOwnContext)
{
   Client *c = NewClient();
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/", VMDB_CBMASK_SUBTREE |
                                      VMDB_CBMASK_LIST, FnA));
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/b/", 0, FnB));
   // FnB, the newer registration, is called first and frees the context while FnA is marked by the
   // same commit. FnA must then not be called.
   c->onCall = [&](Client *self, VmdbCbFunction) {
      Vmdb_FreeCtx(self->ctx);
      Forget(self);
   };
   Client *w = NewClient();
   ASSERT_EQ(0, Vmdb_BeginTransaction(w->ctx));
   Set(w->ctx, "/a/b/", "1");
   Set(w->ctx, "/a/c/", "2");
   ASSERT_EQ(0, Vmdb_EndTransaction(w->ctx, TRUE));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return c->ctx == NULL; }));
   /* Nothing more after the free, and later commits find no trace. */
   EXPECT_EQ((Calls{"B:NULL"}), c->calls);
   Set(w->ctx, "/a/b/", "3");
   // The writer registered nothing, so the count has to be 0 once the client's registrations are
   // gone.
   EXPECT_EQ(0, VmdbDb_CountCallbacks(db));
}

TEST_F(Callbacks, AContextOnNoPollObjectIsSignalledOnceAndDispatchedByHand)
{
   Client *c = NewClient(false);
   ASSERT_EQ(0, Vmdb_RegisterCallback(c->ctx, "/a/", VMDB_CBMASK_SUBTREE |
                                      VMDB_CBMASK_LIST, FnA));
   Client *w = NewClient();
   Set(w->ctx, "/a/b/", "1");
   EXPECT_EQ(1, c->ctx->priv->signalled);
   Set(w->ctx, "/a/c/", "2");
   EXPECT_EQ(1, c->ctx->priv->pending);   /* not woken again */
   EXPECT_EQ(Calls{}, c->calls);

   // Delivers in the calling thread, without the loop. Both commits arrive in one list, and the
   // flag is cleared so that the next commit signals again.
   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(c->ctx));
   EXPECT_EQ((Calls{"A:/a/b/=1,/a/c/=2"}), c->calls);
   EXPECT_EQ(0, c->ctx->priv->signalled);
   Set(w->ctx, "/a/b/", "3");
   EXPECT_EQ(1, c->ctx->priv->signalled);
}

} // namespace
