/* context_test.cpp --
 *    The context object, node proxies and child iteration over a real
 *    database whose callbacks are delivered by the GLib main loop.
 *
 *    A check that a registration was not called uses a sentinel: another
 *    registration of the same context that the same change concerns. One
 *    delivery pass serves every pending registration of a context, so once
 *    the sentinel has run the other would have too.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../lib/vmdb/test/vmdbLoopUtil.h"
#include "vmdbLayout/Context.h"

namespace {

class ContextTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      for (const char *p : {"/a/", "/arr/", "/arr/#/", "/user/"}) {
         Declare(p, VMDB_TYPE_NONE);
      }
      for (const char *p : {"/a/b/", "/a/c/", "/a/d/", "/arr/#/x/"}) {
         Declare(p, VMDB_TYPE_STR);
      }
      Declare("/a/bin/", VMDB_TYPE_BINARY);
      root = new vmdb::Context(db, VmdbPollGtk_Get());
   }
   void TearDown() override {
      root = vmdb::RefPtr<vmdb::Context>();
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   void Declare(const char *path, uint32 type) {
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = VMDB_PROT_READ;
      info.type = type;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, path, &info)) << path;
   }
   /* A second writer, so that changes are not the reader's own. */
   void Write(const char *path, const char *value) {
      VmdbCtx *w;
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &w));
      ASSERT_EQ(0, Vmdb_Set(w, path, value)) << path;
      Vmdb_FreeCtx(w);
   }
   bool LoopUntil(const int &count, int n) {
      return VmdbTestLoopUntil([&] { return count >= n; });
   }
   /* The database holds data's registration at path no more, and the
    * sentinel registration of that node still runs. */
   void ExpectGoneBeside(const vmdb::RefPtr<vmdb::Context> &ctx, const char *path,
                         vmdb::Context::CallData *data, const int &sentinel) {
      EXPECT_EQ(1, Vmdb_UnregisterCallback(
                      ctx->GetCtx(), path,
                      reinterpret_cast<VmdbCbFunction>(reinterpret_cast<uintptr_t>(data))));
      int before = sentinel;
      Write(path, "gone");
      ASSERT_TRUE(LoopUntil(sentinel, before + 1));
   }

   VmdbDb *db = NULL;
   vmdb::RefPtr<vmdb::Context> root;
};

TEST_F(ContextTest, ValuesThroughTheContext)
{
   EXPECT_EQ("", root->Get("/a/b/").Text());
   EXPECT_FALSE(root->IsSet("/a/b/"));
   root->Set("/a/b/", 7);
   EXPECT_EQ(7, int(root->Get("/a/b/")));
   EXPECT_TRUE(root->IsSet("/a/b/"));
   EXPECT_TRUE(root->TestEqual("/a/b/", "7"));
   EXPECT_FALSE(root->TestEqual("/a/b/", "07"));
   EXPECT_TRUE(root->IsDeclared("/a/c/"));
   EXPECT_FALSE(root->IsDeclared("/a/zz/"));

   try {
      root->Get("/nowhere/");
      FAIL() << "no throw";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ(VMDB_E_NOTFOUND, e.GetCode());
      EXPECT_STREQ("Schema path not found", e.what());
   }

   EXPECT_EQ("", root->GetBinary("/a/bin/"));
   std::string bytes(300, '\0');
   for (size_t i = 0; i < bytes.size(); i++) {
      bytes[i] = char(i % 7 == 0 ? 0 : i);
   }
   ASSERT_EQ(0, Vmdb_SetBinary(root->GetCtx(), "/a/bin/",
                               reinterpret_cast<const uint8 *>(bytes.data()),
                               int(bytes.size())));
   EXPECT_EQ(bytes, root->GetBinary("/a/bin/"));

   EXPECT_EQ(0, root->SetCurrentPath("/a/"));
   EXPECT_EQ("/a/", root->GetCurrentPath());
   EXPECT_EQ("/a/b/", root->GetAbsPath("b"));
   EXPECT_EQ(7, int(root->Get("b")));
   EXPECT_EQ(0, root->Unset("b"));
   EXPECT_FALSE(root->IsSet("b"));
}

TEST_F(ContextTest, StaleCommitGoesToTheErrorSlot)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   ctx->BeginTransaction();
   ctx->Get("/a/b/");
   Write("/a/b/", "other");
   ctx->Set("/a/b/", "mine");

   std::vector<std::string> seen;
   ctx->EndTransaction(
      true,
      [&](const vmdb::Error &e) {
         seen.push_back(std::string("error ") + e.what() + " " +
                        std::to_string(e.GetCode()));
      },
      [&] { seen.push_back("done"); });
   EXPECT_EQ(std::vector<std::string>{"error Stale data -20"}, seen);
   EXPECT_EQ("other", root->Get("/a/b/").Text());

   seen.clear();
   ctx->BeginTransaction();
   ctx->Set("/a/b/", "again");
   ctx->EndTransaction(true, [&](const vmdb::Error &) { seen.push_back("error"); },
                       [&] { seen.push_back("done"); });
   EXPECT_EQ(std::vector<std::string>{"done"}, seen);
   /* A failure without an error slot is dropped, never thrown. */
   ctx->EndTransaction(true);
}

TEST_F(ContextTest, ClonesTakeOverWhatTheirFlagsName)
{
   VmdbCtx *src;
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db, "someone", &src));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(src, "/a/"));
   ASSERT_EQ(0, Vmdb_PollRegister(src, VmdbPollGtk_Get()));

   struct Case {
      uint32 flags;
      const char *path;
      bool delivered;   /* on the main loop */
   } cases[] = {
      {9, "/", true},
      {15, "/a/", true},
      {5, "/a/", false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.flags);
      vmdb::RefPtr<vmdb::Context> clone = vmdb::Context::Create(src, true, c.flags);
      EXPECT_NE(src, clone->GetCtx());
      EXPECT_EQ(c.path, clone->GetCurrentPath());
      char *user = NULL;
      ASSERT_EQ(0, Vmdb_GetCtxUser(clone->GetCtx(), NULL, &user));
      ASSERT_NE(nullptr, user);
      EXPECT_STREQ("someone", user);
      free(user);

      /* The dispatcher replaced whatever bit 2 copied. */
      uintptr_t data = 0;
      ASSERT_EQ(0, Vmdb_GetCtxParam(clone->GetCtx(), VMDB_CTXPARAM_CALLBACK_CTX, &data));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(clone.Get()), data);

      int calls = 0;
      int sentinel = 0;
      clone->RegisterCallback("/a/c/", vmdb::Context::Slot([&] { calls++; }), false);
      root->RegisterCallback("/a/c/", vmdb::Context::Slot([&] { sentinel++; }), false);
      Write("/a/c/", std::to_string(c.flags).c_str());
      ASSERT_TRUE(LoopUntil(sentinel, 1));
      if (c.delivered) {
         ASSERT_TRUE(LoopUntil(calls, 1));
      } else {
         /* Turn the loop a little more: nothing may come. */
         for (int i = 0; i < 20; i++) {
            g_main_context_iteration(NULL, FALSE);
         }
         EXPECT_EQ(0, calls);
      }
      root->UnregisterCallback("/a/c/");
   }
   Vmdb_FreeCtx(src);
}

TEST_F(ContextTest, RegistrationsFireAndGoOneByOne)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int one = 0, two = 0, other = 0;
   std::vector<std::string> changes;
   vmdb::Context::CallData *first =
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { one++; }), false);
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { two++; }), false);
   ctx->RegisterCallback("/a/", vmdb::Context::ChangeSlot([&](VmdbChange *list) {
      for (VmdbChange *c = list; c != NULL; c = c->next) {
         changes.push_back(std::string(c->path) + "=" + (c->value ? c->value : "-"));
      }
   }), true);
   ctx->RegisterCallback("/a/d/", vmdb::Context::Slot([&] { other++; }), false);

   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(two, 1));
   EXPECT_EQ(1, one);
   EXPECT_EQ(std::vector<std::string>{"/a/b/=1"}, changes);

   ctx->UnregisterCallback("/a/b/", first);
   Write("/a/b/", "2");
   ASSERT_TRUE(LoopUntil(two, 2));
   EXPECT_EQ(1, one);

   /* Without a registration: every one of the path, of both kinds. */
   ctx->RegisterCallback("/a/b/", vmdb::Context::ChangeSlot([&](VmdbChange *) { one += 100; }), false);
   ctx->UnregisterCallback("/a/b/");
   Write("/a/b/", "3");
   Write("/a/d/", "x");
   ASSERT_TRUE(LoopUntil(other, 1));
   EXPECT_EQ(1, one);
   EXPECT_EQ(2, two);
   /* The subtree registration of /a/ stays. */
   EXPECT_EQ((std::vector<std::string>{"/a/b/=1", "/a/b/=2", "/a/b/=3", "/a/d/=x"}),
             changes);
}

/* The registration is the key: the path given beside it does not make
 * another node's registration stay in the database. */
TEST_F(ContextTest, UnregisteringByTheRegistrationGoesByItsOwnPath)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int gone = 0, sentinel = 0;
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { sentinel++; }), false);
   vmdb::Context::CallData *data =
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { gone++; }), false);
   ctx->UnregisterCallback("/a/c/", data);
   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(sentinel, 1));
   EXPECT_EQ(0, gone);
}

/* Registrations below one node with its references looked at once reach
 * what they reach one by one: the node's own children, paths below a
 * reference that holds its target and below one with a fixed target, the
 * reference node itself, one registered and removed by path inside, one
 * removed by path after, and one made after the current path moved. */
TEST_F(ContextTest, RegistrationsBelowANodeReachWhatTheyReachOneByOne)
{
   for (const char *p : {"/m/", "/m/#/"}) {
      Declare(p, VMDB_TYPE_NONE);
   }
   for (const char *p : {"/m/#/a/", "/m/#/c/"}) {
      Declare(p, VMDB_TYPE_STR);
   }
   const char *refs[][2] = {{"/m/#/ref/", "/arr/#/"}, {"/m/#/fix/", "/a/"}};
   for (const auto &r : refs) {
      VmdbSchemaInfo x;
      memset(&x, 0, sizeof x);
      x.flags = VMDB_PROT_READ;
      x.type = VMDB_TYPE_XREF;
      x.target = r[1];
      ASSERT_EQ(0, VmdbDb_AddSchema(db, r[0], &x)) << r[0];
   }
   Write("/m/#1/ref/", "/arr/#_t/");
   Write("/m/#2/a/", "");

   const char *paths[] = {"a/", "ref/x/", "fix/b/", "ref/", "fix/", "c/", "a/"};
   const int kMoved = 6;
   std::vector<int> counts[2] = {std::vector<int>(7), std::vector<int>(7)};
   vmdb::RefPtr<vmdb::Context> ctxs[2] = {root->Clone(9), root->Clone(9)};
   for (int below = 0; below < 2; below++) {
      vmdb::RefPtr<vmdb::Context> &ctx = ctxs[below];
      ctx->SetCurrentPath("/m/#1/");
      std::unique_ptr<vmdb::Context::RegisterBelow> scope;
      if (below == 1) {
         scope.reset(new vmdb::Context::RegisterBelow(ctx.Get()));
      }
      for (int i = 0; i < 7; i++) {
         if (i == kMoved) {
            ctx->SetCurrentPath("/m/#2/");
         }
         int *n = &counts[below][i];
         ctx->RegisterCallback(paths[i], vmdb::Context::Slot([n] { (*n)++; }), true);
      }
      ctx->UnregisterCallback("/m/#1/fix/");
      scope.reset();
      ctx->UnregisterCallback("/m/#1/c/");
   }

   Write("/m/#1/c/", "gone");
   Write("/a/c/", "gone too");
   Write("/m/#1/a/", "1");
   Write("/arr/#_t/x/", "1");
   Write("/a/b/", "1");
   Write("/m/#1/ref/", "/arr/#_u/");
   Write("/m/#2/a/", "1");
   const std::vector<int> expected = {1, 1, 1, 1, 0, 0, 1};
   for (int below = 0; below < 2; below++) {
      ASSERT_TRUE(LoopUntil(counts[below][kMoved], 1));
      EXPECT_EQ(expected, counts[below]) << (below ? "below" : "one by one");
   }
}

TEST_F(ContextTest, SubtreeFlag)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int plain = 0, subtree = 0, sentinel = 0;
   ctx->RegisterCallback("/a/", vmdb::Context::Slot([&] { plain++; }), false);
   ctx->RegisterCallback("/a/", vmdb::Context::Slot([&] { subtree++; }), true);
   ctx->RegisterCallback("/a/c/", vmdb::Context::Slot([&] { sentinel++; }), false);
   Write("/a/c/", "1");
   ASSERT_TRUE(LoopUntil(sentinel, 1));
   EXPECT_EQ(1, subtree);
   EXPECT_EQ(0, plain);
}

/* A receiver whose death must take its registration with it. */
struct Receiver : public sigc::trackable {
   void Changed() { calls++; }
   void ChangedList(VmdbChange *) { calls++; }
   int calls = 0;
};

/* A scope's registrations go as one run: a refused path takes the
 * others of its run with it (the error thrown at the flush), and the
 * scope goes on with a new run that its end hands over. */
TEST_F(ContextTest, AScopesRunIsAllOrNone)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   ctx->SetCurrentPath("/a/");
   int sentinel = 0, refused = 0, later = 0;
   ctx->RegisterCallback("b/", vmdb::Context::Slot([&] { sentinel++; }), false);
   {
      vmdb::Context::RegisterBelow below(ctx.Get());
      ctx->RegisterCallback("b/", vmdb::Context::Slot([&] { refused++; }), false);
      ctx->RegisterCallback("nothere/", vmdb::Context::Slot([&] { refused++; }), true);
      try {
         below.Flush();
         ADD_FAILURE() << "the run was taken";
      } catch (const vmdb::Error &e) {
         EXPECT_EQ(VMDB_E_NOTFOUND, e.GetCode());
      }
      ctx->RegisterCallback("c/", vmdb::Context::Slot([&] { later++; }), false);
   }
   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(sentinel, 1));
   EXPECT_EQ(0, refused);
   Write("/a/c/", "1");
   ASSERT_TRUE(LoopUntil(later, 1));
}

/* Nested scopes keep the order of the registrations: the newest is
 * called first, as when they are made one by one. */
TEST_F(ContextTest, NestedScopesKeepTheOrderOfTheirRegistrations)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   std::vector<std::string> calls;
   {
      vmdb::Context::RegisterBelow outer(ctx.Get());
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { calls.push_back("older"); }),
                            false);
      vmdb::Context::RegisterBelow inner(ctx.Get());
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { calls.push_back("newer"); }),
                            false);
   }
   Write("/a/b/", "1");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return calls.size() >= 2; }));
   EXPECT_EQ((std::vector<std::string>{"newer", "older"}), calls);
}

/* A waiting registration removed by its handle, by its path, or by the
 * death of its receiver never reaches the database. */
TEST_F(ContextTest, WaitingRegistrationsRemovedBeforeTheRunStayOut)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int sentinel = 0, gone = 0;
   Receiver *r = new Receiver;
   vmdb::Context::CallData *byHandle, *byDeath;
   {
      vmdb::Context::RegisterBelow below(ctx.Get());
      byHandle = ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { gone++; }), false);
      ctx->RegisterCallback("/a/c/", vmdb::Context::ChangeSlot([&](VmdbChange *) { gone++; }),
                            false);
      byDeath = ctx->RegisterCallback(
         "/a/b/", vmdb::Context::Slot(sigc::mem_fun(*r, &Receiver::Changed)), false);
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { sentinel++; }), false);
      ctx->RegisterCallback("/a/c/", vmdb::Context::Slot([&] { sentinel++; }), false);
      ctx->UnregisterCallback("/a/b/", byHandle);
      ctx->UnregisterCallback("/a/c/");
      delete r;
      below.Flush();
   }
   ExpectGoneBeside(ctx, "/a/b/", byHandle, sentinel);
   ExpectGoneBeside(ctx, "/a/b/", byDeath, sentinel);
   EXPECT_EQ(0, gone);
}

TEST_F(ContextTest, DeadReceiverTakesItsRegistration)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int sentinel = 0;
   Receiver *r = new Receiver;
   vmdb::Context::CallData *data =
      ctx->RegisterCallback("/a/b/", vmdb::Context::Slot(sigc::mem_fun(*r, &Receiver::Changed)),
                            false);
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { sentinel++; }), false);
   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(sentinel, 1));
   EXPECT_EQ(1, r->calls);

   delete r;
   /* Gone from the database: nothing matches its address any more. */
   ExpectGoneBeside(ctx, "/a/b/", data, sentinel);
}

/* How a dying receiver's registration was made: its kind, whether the
 * caller kept its slot or handed it over, and the path as given (from
 * the context's current path /a/ or absolute). A registration of the
 * same node made before it must stay. */
struct DeadCase {
   bool change;
   bool handedOver;
   const char *path;
};

class DeadReceiverTest : public ContextTest,
                         public ::testing::WithParamInterface<DeadCase> {};

TEST_P(DeadReceiverTest, GoesAloneFromItsNode)
{
   const DeadCase &c = GetParam();
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   ctx->SetCurrentPath("/a/");
   int sentinel = 0;
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { sentinel++; }), false);
   Receiver *r = new Receiver;
   vmdb::Context::CallData *data;
   if (c.change) {
      vmdb::Context::ChangeSlot slot = sigc::mem_fun(*r, &Receiver::ChangedList);
      data = c.handedOver ? ctx->RegisterCallback(c.path, std::move(slot), false)
                          : ctx->RegisterCallback(c.path, slot, false);
   } else {
      vmdb::Context::Slot slot = sigc::mem_fun(*r, &Receiver::Changed);
      data = c.handedOver ? ctx->RegisterCallback(c.path, std::move(slot), false)
                          : ctx->RegisterCallback(c.path, slot, false);
   }
   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(sentinel, 1));
   EXPECT_EQ(1, r->calls);

   delete r;
   ExpectGoneBeside(ctx, "/a/b/", data, sentinel);
   /* The one left is still removed by its path. */
   int other = 0;
   ctx->RegisterCallback("c/", vmdb::Context::Slot([&] { other++; }), false);
   ctx->UnregisterCallback("b/");
   Write("/a/b/", "3");
   Write("/a/c/", "x");
   ASSERT_TRUE(LoopUntil(other, 1));
   EXPECT_EQ(2, sentinel);
}

INSTANTIATE_TEST_SUITE_P(Ways, DeadReceiverTest,
                         ::testing::Values(DeadCase{false, false, "b/"},
                                           DeadCase{false, true, "b/"},
                                           DeadCase{true, false, "/a/b/"},
                                           DeadCase{true, true, "b/"},
                                           DeadCase{false, true, "/a/b/"}));

TEST_F(ContextTest, SlotMayDropItsOwnContext)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   int calls = 0;
   /* Delivered newest first: the older one must not be reached. */
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] { calls += 100; }), false);
   ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([&] {
      calls++;
      ctx = vmdb::RefPtr<vmdb::Context>();   /* the last reference */
   }), false);
   Write("/a/b/", "1");
   ASSERT_TRUE(LoopUntil(calls, 1));
   for (int i = 0; i < 10; i++) {
      g_main_context_iteration(NULL, FALSE);
   }
   EXPECT_FALSE(ctx);
   EXPECT_EQ(1, calls);
}

void PlainCallback(void *, VmdbCbFunction, VmdbUpdate *) {}

TEST_F(ContextTest, BorrowedDispatcherIsPutBack)
{
   VmdbCtx *handle;
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &handle));
   ASSERT_EQ(0, Vmdb_SetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_FN,
                                 reinterpret_cast<uintptr_t>(&PlainCallback)));
   ASSERT_EQ(0, Vmdb_SetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_CTX, 1234));
   vmdb::Context::CallData *a, *b;
   {
      vmdb::RefPtr<vmdb::Context> ctx(new vmdb::Context(handle, false, 0, true));
      uintptr_t fn = 0;
      Vmdb_GetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_FN, &fn);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&vmdb::Context::Callback), fn);
      a = ctx->RegisterCallback("/a/b/", vmdb::Context::Slot([] {}), false);
      b = ctx->RegisterCallback("/a/c/", vmdb::Context::ChangeSlot([](VmdbChange *) {}), false);
   }
   uintptr_t fn = 0, data = 0;
   Vmdb_GetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_FN, &fn);
   Vmdb_GetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_CTX, &data);
   EXPECT_EQ(reinterpret_cast<uintptr_t>(&PlainCallback), fn);
   EXPECT_EQ(1234u, data);
   auto asFn = [](void *p) {
      return reinterpret_cast<VmdbCbFunction>(reinterpret_cast<uintptr_t>(p));
   };
   EXPECT_EQ(1, Vmdb_UnregisterCallback(handle, "/a/b/", asFn(a)));
   EXPECT_EQ(1, Vmdb_UnregisterCallback(handle, "/a/c/", asFn(b)));
   Vmdb_FreeCtx(handle);

   /* Wrap neither installs nor restores anything. */
   ASSERT_EQ(0, Vmdb_AllocCtx(db, &handle));
   {
      vmdb::RefPtr<vmdb::Context> w = vmdb::Context::Wrap(handle);
      EXPECT_EQ(handle, w->GetCtx());
      Vmdb_GetCtxParam(handle, VMDB_CTXPARAM_CALLBACK_FN, &fn);
      EXPECT_EQ(0u, fn);
   }
   Vmdb_FreeCtx(handle);
}

TEST_F(ContextTest, ProxiesCompareByText)
{
   vmdb::RefPtr<vmdb::Context> ctx = root;
   ctx["/a/b/"] = Value("1");
   EXPECT_TRUE(ctx["/a/b/"] == true);
   EXPECT_TRUE(ctx["/a/b/"] == 1);
   EXPECT_TRUE(ctx["/a/b/"] == "1");
   EXPECT_TRUE(ctx["/a/b/"] == std::string("1"));
   ctx["/a/b/"] = Value("01");
   EXPECT_FALSE(ctx["/a/b/"] == true);
   EXPECT_FALSE(ctx["/a/b/"] == 1);
   EXPECT_FALSE(ctx["/a/b/"] == "1");
   EXPECT_TRUE(ctx["/a/b/"] != 1);
   EXPECT_EQ(1, int(ctx["/a/b/"]));

   /* Unset: equal to the empty text, no number. */
   EXPECT_TRUE(ctx["/a/c/"] == "");
   EXPECT_EQ("", std::string(ctx["/a/c/"]));
   try {
      int n = ctx["/a/c/"];
      FAIL() << n;
   } catch (const vmdb::Error &e) {
      EXPECT_STREQ("Value::operator int(): unable to convert value '' to int", e.what());
   }

   ctx["/a/c/"] = ctx["/a/b/"];
   EXPECT_EQ("01", ctx->Get("/a/c/").Text());
   EXPECT_EQ("01x", ctx["/a/c/"] + "x");
   ctx["/a/d/"] = Value(0);
   EXPECT_TRUE(!ctx["/a/d/"]);
}

TEST_F(ContextTest, ProxyKeepsItsContext)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   ctx["/a/b/"] = Value("kept");
   vmdb::ProxyContext p = ctx["/a/b/"];
   VmdbCtx *handle = ctx->GetCtx();
   ctx = vmdb::RefPtr<vmdb::Context>();
   EXPECT_EQ("kept", std::string(p));
   EXPECT_NE(nullptr, handle);
}

TEST_F(ContextTest, ChildIteratorWalksInPathOrder)
{
   vmdb::RefPtr<vmdb::Context> ctx = root->Clone(9);
   vmdb::ChildIterator empty = ctx["/arr/#/"].Iterate();
   EXPECT_FALSE(empty.IsValid());

   for (const char *e : {"/arr/#2/x/", "/arr/#10/x/", "/arr/#1/x/"}) {
      Write(e, "v");
   }
   ctx->BeginTransaction();
   ctx->Set("/arr/#3/x/", "new");
   ctx->Unset("/arr/#1/");
   std::vector<std::string> walked;
   for (vmdb::ChildIterator it(ctx, "/arr/#/"); it.IsValid(); it.Next()) {
      walked.push_back(it.GetPath());
   }
   ctx->EndTransaction(false);
   EXPECT_EQ((std::vector<std::string>{"arr/#10/", "arr/#2/", "arr/#3/"}), walked);
}

} // namespace
