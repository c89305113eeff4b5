/* vmdbCtx_test.cpp --
 *    Contexts: allocation and freeing, clones with every flag
 *    combination, parameters, the current path with cross-references,
 *    users, and delivery with frees from inside a callback.
 */
#include <gtest/gtest.h>

#include "vmdbTestUtil.h"

namespace {

class Ctx : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
   }
   void TearDown() override {
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   uint32 Refs() {
      uint32 n = Vmdb_AddRefDb(db);
      Vmdb_ReleaseDb(db);
      return n - 1;
   }
   std::string CurrentPath(VmdbCtx *c) {
      char buf[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_GetCurrentPath(c, buf));
      return buf;
   }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

TEST_F(Ctx, NewContextsAndTheirReferences)
{
   EXPECT_EQ(db, Vmdb_GetDb(ctx));
   EXPECT_EQ("/", CurrentPath(ctx));
   EXPECT_EQ(2u, Refs());

   VmdbCtx *out = reinterpret_cast<VmdbCtx *>(1);
   EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_AllocCtx(NULL, &out));
   EXPECT_EQ(nullptr, out);

   /* The context list is newest first. */
   VmdbCtx *second, *third;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &second));
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db, "tarnwick", &third));
   EXPECT_EQ(4u, Refs());
   VmdbCtxPriv *p = reinterpret_cast<VmdbCtxPriv *>(db->header->ctxList);
   EXPECT_EQ(third->priv, p);
   p = reinterpret_cast<VmdbCtxPriv *>(p->next);
   EXPECT_EQ(second->priv, p);
   p = reinterpret_cast<VmdbCtxPriv *>(p->next);
   EXPECT_EQ(ctx->priv, p);
   EXPECT_EQ(0u, p->next);

   /* Freeing from the middle keeps the list. */
   Vmdb_FreeCtx(second);
   p = reinterpret_cast<VmdbCtxPriv *>(db->header->ctxList);
   EXPECT_EQ(third->priv, p);
   EXPECT_EQ(ctx->priv, reinterpret_cast<VmdbCtxPriv *>(p->next));
   Vmdb_FreeCtx(third);
   Vmdb_FreeCtx(NULL);
   EXPECT_EQ(2u, Refs());
}

TEST_F(Ctx, MemoryFailuresLeaveNothing)
{
   VmdbCountingAllocator counting;
   VmdbDb *cdb;
   ASSERT_EQ(0, Vmdb_AllocDbEx(&counting.allocator, NULL, &cdb));
   long live = counting.live;
   for (long n = 1;; n++) {
      counting.FailAfter(n);
      VmdbCtx *c = reinterpret_cast<VmdbCtx *>(1);
      int ret = Vmdb_AllocCtxWithUser(cdb, "u", &c);
      counting.FailAfter(0);
      if (ret == 0) {
         Vmdb_FreeCtx(c);
         break;
      }
      ASSERT_EQ(VMDB_E_NOMEM, ret);
      ASSERT_EQ(nullptr, c);
      ASSERT_EQ(live, counting.live) << n;
      ASSERT_EQ(0u, cdb->header->ctxList);
   }
   EXPECT_EQ(live, counting.live);
   EXPECT_EQ(0u, Vmdb_ReleaseDb(cdb));
   EXPECT_EQ(0, counting.live);
}

TEST_F(Ctx, CurrentPathResolvesAndMustBeDeclared)
{
   VmdbLogMark mark;
   EXPECT_EQ(VMDB_E_NOTFOUND, Vmdb_SetCurrentPath(ctx, "vm"));
   EXPECT_EQ("/", CurrentPath(ctx));
   EXPECT_TRUE(mark.Has("Vmdb_SetCurrentPath Failed: vm (Schema path not "
                        "found)\n"))
      << mark.Text();

   ASSERT_EQ(0, VmdbTestDeclare(db, "/vm/"));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/vm/#/"));
   const struct {
      const char *path;
      int ret;
      const char *after;
   } steps[] = {
      {"vm", 0, "/vm/"},
      {"#1a", 0, "/vm/#1a/"},
      {"..", 0, "/vm/"},
      {"../db/connection", 0, "/db/connection/"},
      {"#2/type/sub", 0, "/db/connection/#2/type/sub/"},
      {"../../../../../..", VMDB_E_BADPATH, "/db/connection/#2/type/sub/"},
      {"nothere", VMDB_E_NOTFOUND, "/db/connection/#2/type/sub/"},
      {"/", 0, "/"},
   };
   for (const auto &s : steps) {
      EXPECT_EQ(s.ret, Vmdb_SetCurrentPath(ctx, s.path)) << s.path;
      EXPECT_EQ(s.after, CurrentPath(ctx)) << s.path;
   }
   EXPECT_EQ(VMDB_E_BADPATH, Vmdb_SetCurrentPath(ctx, NULL));
}

int hookCalls;

TEST_F(Ctx, FailingPathChangeCallsTheDebugHookAtLevelOne)
{
   hookCalls = 0;
   Vmdb_SetDebugHook(ctx, [] { hookCalls++; });
   EXPECT_EQ(VMDB_E_NOTFOUND, Vmdb_SetCurrentPath(ctx, "x"));
   EXPECT_EQ(0, hookCalls);
   Vmdb_SetDebugLevel(ctx, 1);
   EXPECT_EQ(VMDB_E_NOTFOUND, Vmdb_SetCurrentPath(ctx, "x"));
   EXPECT_EQ(1, hookCalls);
   EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, "db"));
   EXPECT_EQ(1, hookCalls);
}

TEST_F(Ctx, CrossReferencesRedirectThePath)
{
   for (const char *p : {"/host2/", "/host2/info/", "/host2/info/v/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p));
   }
   VmdbSchemaInfo x;
   memset(&x, 0, sizeof x);
   x.flags = 1;
   x.type = VMDB_TYPE_XREF;
   x.target = "/host2/info/";
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/host2/link/", &x));
   /* A chain: alias leads to link, which leads to info. */
   x.target = "../link";
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/host2/alias/", &x));
   /* A loop of two. */
   x.target = "../loopB";
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/host2/loopA/", &x));
   x.target = "../loopA";
   ASSERT_EQ(0, VmdbDb_AddSchema(db, "/host2/loopB/", &x));

   const struct {
      const char *path;
      int ret;
      const char *after;
   } steps[] = {
      {"/host2/link/", 0, "/host2/info/"},
      {"/host2/link/v", 0, "/host2/info/v/"},
      {"/host2/alias/v/", 0, "/host2/info/v/"},
      {"/host2/loopA/", VMDB_E_CIRCULARXREF, "/host2/info/v/"},
      /* A connection's rmtDb takes its target from its value. */
      {"/db/connection/#1/rmtDb/info/", VMDB_E_NULLXREF, "/host2/info/v/"},
      {"/db/connection/#1/rmtDb/", 0, "/db/connection/#1/rmtDb/"},
   };
   for (const auto &s : steps) {
      EXPECT_EQ(s.ret, Vmdb_SetCurrentPath(ctx, s.path)) << s.path;
      EXPECT_EQ(s.after, CurrentPath(ctx)) << s.path;
   }

   /* The value of a "#" reference is stored relative to the node. */
   RelAllocator *a = &db->allocator;
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);
   VmdbTuple *t = static_cast<VmdbTuple *>(
      a->calloc(a, 1, sizeof *t + VMDB_TUPLE_MIN_ROOM));
   char *target = VmdbHeapStrdup(a, "../../../../rmtDb/#3/");
   VmdbTupleSetBlock(a, t, target, (uint32)strlen(target) + 1);
   t->seq = 1;
   t->set = 1;
   ASSERT_NE(nullptr, StrMap_Insert(&tuples, "/db/connection/#1/rmtDb/",
                                    (uintptr_t)t));
   EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, "/db/connection/#1/rmtDb/info/cmd"));
   EXPECT_EQ("/rmtDb/#3/info/cmd/", CurrentPath(ctx));
}

/* A context that wrote a node over and over still sees a reference that
 * comes to cover it (as a copied schema could bring). */
TEST_F(Ctx, AReferenceThatComesLaterRedirectsTheNextWrite)
{
   for (const char *p : {"/h/", "/o/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p));
   }
   for (const char *p : {"/h/v/", "/o/v/"}) {
      ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR));
   }
   for (const char *v : {"1", "2", "3"}) {
      ASSERT_EQ(0, Vmdb_Set(ctx, "/h/v/", v));
   }
   PathMap xrefs;
   VmdbDbXrefIndex(db, &xrefs);
   ASSERT_NE(nullptr, PathMap_Insert(&xrefs, "/h/", VmdbHeapOff(
                         &db->allocator, VmdbHeapStrdup(&db->allocator,
                                                        "/o/"))));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/h/v/", "4"));
   char buf[8] = "";
   EXPECT_EQ(0, Vmdb_Get(ctx, "/o/v/", buf, sizeof buf));
   EXPECT_STREQ("4", buf);
   StrMapNode *n = VmdbDbFindTuple(db, "/h/v/");
   ASSERT_NE(nullptr, n);
   EXPECT_STREQ("3", VmdbTupleValue(&db->allocator,
                                    VmdbHeapAt<VmdbTuple>(&db->allocator,
                                                          n->value)));
}

void CallbackA(void *, VmdbCbFunction, VmdbUpdate *) {}
void CompletionA(void *, VmdbCbFunction, uint32, int32) {}
void WaitA(int32 *timeout) { *timeout = 0; }

TEST_F(Ctx, ParametersSetAndGet)
{
   int cbCtx;
   const char *name = "root";
   const struct {
      int param;
      uintptr_t value;
      uintptr_t got;   /* what Get gives back; ~0: Get refuses */
   } cases[] = {
      {VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)&CallbackA, (uintptr_t)&CallbackA},
      {VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&cbCtx, (uintptr_t)&cbCtx},
      {VMDB_CTXPARAM_SKIP_OWN_CHANGES, 5, 1},
      {VMDB_CTXPARAM_WAIT_FN, (uintptr_t)&WaitA, (uintptr_t)&WaitA},
      {VMDB_CTXPARAM_BYPASS_SECURITY, 2, 1},
      {VMDB_CTXPARAM_COMPLETION_FN, (uintptr_t)&CompletionA, ~(uintptr_t)0},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(0, Vmdb_SetCtxParam(ctx, c.param, c.value)) << c.param;
      uintptr_t got = 0;
      if (c.got == ~(uintptr_t)0) {
         EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_GetCtxParam(ctx, c.param, &got));
      } else {
         EXPECT_EQ(0, Vmdb_GetCtxParam(ctx, c.param, &got)) << c.param;
         EXPECT_EQ(c.got, got) << c.param;
      }
   }
   EXPECT_EQ(&CompletionA, ctx->completionFn);
   for (int bad : {0, 8, -1}) {
      uintptr_t got;
      EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_SetCtxParam(ctx, bad, 1)) << bad;
      EXPECT_EQ(VMDB_E_INVALIDARG, Vmdb_GetCtxParam(ctx, bad, &got)) << bad;
   }

   /* NAME is copied; NULL clears it. */
   char buf[8];
   strcpy(buf, name);
   EXPECT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_NAME, (uintptr_t)buf));
   buf[0] = 'X';
   uintptr_t got;
   EXPECT_EQ(0, Vmdb_GetCtxParam(ctx, VMDB_CTXPARAM_NAME, &got));
   EXPECT_STREQ("root", reinterpret_cast<const char *>(got));
   EXPECT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_NAME, 0));
   EXPECT_EQ(0, Vmdb_GetCtxParam(ctx, VMDB_CTXPARAM_NAME, &got));
   EXPECT_EQ(0u, got);

   /* BYPASS_SECURITY is bit 0 of a word whose other bits stay. */
   ctx->priv->security = 6;
   EXPECT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
   EXPECT_EQ(7u, ctx->priv->security);
   EXPECT_EQ(0, Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, 0));
   EXPECT_EQ(6u, ctx->priv->security);
   EXPECT_EQ(0, Vmdb_GetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, &got));
   EXPECT_EQ(0u, got);
}

TEST_F(Ctx, UserCopies)
{
   char *user = reinterpret_cast<char *>(0x1234);
   EXPECT_EQ(0, Vmdb_GetCtxUser(ctx, NULL, &user));
   EXPECT_EQ(reinterpret_cast<char *>(0x1234), user);

   VmdbCtx *u;
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db, "alice", &u));
   EXPECT_EQ(0, Vmdb_GetCtxUser(u, NULL, &user));
   EXPECT_STREQ("alice", user);
   free(user);
   EXPECT_EQ(0, Vmdb_GetCtxUser(u, db, &user));
   EXPECT_STREQ("alice", user);
   VmdbHeapFree(&db->allocator, user);
   Vmdb_FreeCtx(u);
}

TEST_F(Ctx, ClonesCopyWhatTheirFlagsName)
{
   VmdbManualPoll poll;
   int cbCtx;
   VmdbCtx *src;
   ASSERT_EQ(0, Vmdb_AllocCtxEx(db, VMDB_CTXFLAG_NOLOCK, "alice", &src));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_CALLBACK_FN,
                                 (uintptr_t)&CallbackA));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_CALLBACK_CTX,
                                 (uintptr_t)&cbCtx));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_WAIT_FN,
                                 (uintptr_t)&WaitA));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_COMPLETION_FN,
                                 (uintptr_t)&CompletionA));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_SKIP_OWN_CHANGES, 1));
   ASSERT_EQ(0, Vmdb_SetCtxParam(src, VMDB_CTXPARAM_BYPASS_SECURITY, 1));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(src, "/db/info/"));
   ASSERT_EQ(0, Vmdb_PollRegister(src, &poll.poll));
   WqPoolWaiter *srcWaiter = reinterpret_cast<WqPoolWaiter *>(src->priv->pollReg);

   for (uint32 flags = 0; flags < 16; flags++) {
      SCOPED_TRACE(flags);
      VmdbCtx *c;
      ASSERT_EQ(0, Vmdb_CloneCtx(src, flags, &c));
      bool user = flags & VMDB_CLONE_USER;
      bool cbs = flags & VMDB_CLONE_CALLBACKS;
      bool path = flags & VMDB_CLONE_PATH;
      bool onPoll = flags & VMDB_CLONE_POLL;

      char *u = NULL;
      EXPECT_EQ(0, Vmdb_GetCtxUser(c, NULL, &u));
      EXPECT_EQ(user, u != NULL && strcmp(u, "alice") == 0);
      free(u);
      EXPECT_EQ(cbs ? &CallbackA : NULL, c->callbackFn);
      EXPECT_EQ(cbs ? &cbCtx : NULL, c->callbackCtx);
      EXPECT_EQ(cbs || onPoll ? &WaitA : NULL, c->waitFn);
      EXPECT_EQ(nullptr, c->completionFn);
      EXPECT_EQ(cbs ? 1 : 0, c->priv->skipOwnChanges);
      EXPECT_EQ(cbs ? 1u : 0u, c->priv->security);
      EXPECT_EQ(path ? "/db/info/" : "/", CurrentPath(c));
      EXPECT_EQ((uint32)VMDB_CTXFLAG_NOLOCK, c->priv->flags);
      if (onPoll) {
         WqPoolWaiter *w = reinterpret_cast<WqPoolWaiter *>(c->priv->pollReg);
         ASSERT_NE(nullptr, w);
         EXPECT_EQ(srcWaiter->entry, w->entry);
      } else {
         EXPECT_EQ(0u, c->priv->pollReg);
      }
      Vmdb_FreeCtx(c);
   }
   /* One entry, one watch, and every reference the clones took is back. */
   EXPECT_EQ(1, poll.addInputs);
   EXPECT_EQ(2u, poll.poll.refCount);
   Vmdb_FreeCtx(src);
   EXPECT_EQ(1u, poll.poll.refCount);
   EXPECT_TRUE(poll.watches.empty());
}


/*
 * Delivery and frees from inside a callback.
 */

struct Delivery {
   VmdbCtx *ctx = NULL;
   std::vector<std::string> calls;   /* "<fn>:" then the paths delivered */
   bool freeInCallback = false;
   bool unregisterInCallback = false;
   VmdbCallback *unregister = NULL;
};

volatile int fnMark;
void FnA(void) { fnMark = 1; }
void FnB(void) { fnMark = 2; }

void
Record(void *data, VmdbCbFunction fn, VmdbUpdate *changes)
{
   Delivery *d = static_cast<Delivery *>(data);
   std::string s = fn == FnA ? "A:" : "B:";
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      s += std::string(u->path) + "=" + (u->value ? u->value : "") + ";";
   }
   d->calls.push_back(s);
   if (d->unregister != NULL) {
      d->unregister->removed = 1;   /* what unregistering marks */
      d->unregister = NULL;
   }
   if (d->freeInCallback) {
      d->freeInCallback = false;
      Vmdb_FreeCtx(d->ctx);
      /* The free waits for this delivery: the context is still whole. */
      EXPECT_EQ(VMDB_CTX_FREED, *VmdbCtxStateWord(d->ctx->priv));
   }
}

TEST_F(Ctx, DeliveryIsNewestFirstAndGroupedByRegistrationDepth)
{
   Delivery d;
   d.ctx = ctx;
   ASSERT_EQ(0, VmdbTestDeclare(db, "/vm/"));
   ASSERT_EQ(0, VmdbTestDeclare(db, "/vm/#/"));
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Record);
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&d);

   VmdbCallback *a = VmdbTestAddRegistration(ctx, "/vm/#/",
                                             VMDB_CB_SUBTREE | VMDB_CB_LIST,
                                             FnA);
   VmdbCallback *b = VmdbTestAddRegistration(ctx, "/vm/", VMDB_CB_SUBTREE, FnB);
   VmdbTestMark(ctx, a, "/vm/#1/a/", "1");
   VmdbTestMark(ctx, a, "/vm/#2/b/", "2");
   VmdbTestMark(ctx, a, "/vm/#1/a/", "3");   /* replaces the first */
   VmdbTestMark(ctx, a, "/vm/#1/c/", NULL);
   VmdbTestMark(ctx, b, "/vm/#2/b/", "2");
   ctx->priv->signalled = 1;

   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(ctx));
   EXPECT_EQ((std::vector<std::string>{"B:", "A:/vm/#1/a/=3;/vm/#1/c/=;",
                                       "A:/vm/#2/b/=2;"}),
             d.calls);
   EXPECT_EQ(0, ctx->priv->signalled);
   EXPECT_EQ(0, a->pending);

   /* Nothing pending: nothing delivered. */
   d.calls.clear();
   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(ctx));
   EXPECT_TRUE(d.calls.empty());

   /* A held registration waits for the hold to end. */
   a->mask |= VMDB_CB_HELD;
   ctx->priv->holdCount = 1;
   VmdbTestMark(ctx, a, "/vm/#3/x/", "x");
   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(ctx));
   EXPECT_TRUE(d.calls.empty());
   ctx->priv->holdCount = 0;
   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(ctx));
   EXPECT_EQ((std::vector<std::string>{"A:/vm/#3/x/=x;"}), d.calls);
}

TEST_F(Ctx, UnregisteredDuringDeliveryIsReapedAfterIt)
{
   Delivery d;
   d.ctx = ctx;
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Record);
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&d);
   VmdbCallback *a = VmdbTestAddRegistration(ctx, "/db/", 0, FnA);
   VmdbCallback *b = VmdbTestAddRegistration(ctx, "/db/info/", 0, FnB);
   a->pending = b->pending = 1;
   d.unregister = a;     /* B runs first and unregisters A */

   EXPECT_EQ(1, VmdbCtxDispatchCallbacks(ctx));
   EXPECT_EQ((std::vector<std::string>{"B:"}), d.calls);
   /* A is gone from the list and from the trie. */
   VmdbCbReg *reg = reinterpret_cast<VmdbCbReg *>(ctx->priv->registrations);
   ASSERT_NE(nullptr, reg);
   EXPECT_EQ(b, reinterpret_cast<VmdbCallback *>(reg->callback));
   EXPECT_EQ(0u, reg->next);
}

TEST_F(Ctx, FreeFromInsideItsOwnCallbackIsDeferred)
{
   for (uint32 mask : {0u, (uint32)VMDB_CB_LIST}) {
      SCOPED_TRACE(mask);
      VmdbCtx *c;
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &c));
      VmdbManualPoll poll;
      ASSERT_EQ(0, Vmdb_PollRegister(c, &poll.poll));
      Delivery d;
      d.ctx = c;
      d.freeInCallback = true;
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Record);
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&d);
      VmdbCallback *first = VmdbTestAddRegistration(c, "/db/", mask, FnA);
      VmdbCallback *second = VmdbTestAddRegistration(c, "/db/", mask, FnB);
      first->pending = second->pending = 1;
      VmdbTestMark(c, first, "/db/x/", "1");
      VmdbTestMark(c, second, "/db/x/", "1");
      VmdbTestMark(c, second, "/db/y/", "2");

      /* Through the pool, as the poll loop runs it. */
      ASSERT_EQ(0, VmdbDbSignalCtx(db, c->priv));
      EXPECT_EQ(1, poll.RunReady());
      /* The newest registration ran, freed the context, and the rest of
       * the delivery was dropped with it. */
      ASSERT_EQ(1u, d.calls.size());
      EXPECT_EQ('B', d.calls[0][0]);
      EXPECT_EQ(2u, Refs());
      EXPECT_TRUE(poll.watches.empty());
      EXPECT_EQ(1u, poll.poll.refCount);
   }
}

TEST_F(Ctx, FreeBeforeAPendingDeliveryRunsIsCompletedByIt)
{
   VmdbCtx *c;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &c));
   /* A delivery running elsewhere holds the context... */
   *VmdbCtxStateWord(c->priv) = VMDB_CTX_DELIVERING;
   Vmdb_FreeCtx(c);
   EXPECT_EQ(3u, Refs());
   EXPECT_EQ(VMDB_CTX_FREED, *VmdbCtxStateWord(c->priv));
   /* ...and the next dispatch finds it freed and completes the free. */
   *VmdbCtxStateWord(c->priv) = VMDB_CTX_FREED;
   EXPECT_EQ(0, VmdbCtxDispatchCallbacks(c));
   EXPECT_EQ(2u, Refs());
}

} // namespace
