/* cbtree_test.cpp --
 *    The callback trie with stand-in registrations and contexts in the
 *    heap: which registrations a change marks, templates, own changes,
 *    repeated filing, change maps, failure of memory, the dump.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cbtree.h"
#include "log.h"
#include "strMap.h"
#include "vmdbError.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

/* The default allocator, with a switch to make allocations fail after a
 * number of successes (the count lives beside the functions' record). */
struct Budget {
   int left = -1;   /* -1: unlimited */
};
// One counter for the three allocating functions below. SetUp resets it to unlimited, so a limit
// set in one test does not reach the next.
Budget gBudget;

// With left at 2, two calls succeed and the third returns NULL, as does every later one. The count
// stops at 0 and so never slips down to -1, which would mean unlimited again.
void *
TestAlloc(RelAllocator *, size_t size)
{
   if (gBudget.left == 0) {
      return NULL;
   }
   if (gBudget.left > 0) {
      gBudget.left--;
   }
   return malloc(size);
}

// Allocates through TestAlloc, so a calloc costs one unit of the budget just as an alloc does.
void *
TestCalloc(RelAllocator *a, size_t count, size_t size)
{
   void *p = TestAlloc(a, count * size);
   if (p != NULL) {
      memset(p, 0, count * size);
   }
   return p;
}

// Refuses at 0 but takes nothing from the budget: a limit of N counts alloc and calloc calls only.
// On refusal p is untouched and still belongs to the caller.
void *
TestRealloc(RelAllocator *, void *p, size_t size)
{
   if (gBudget.left == 0) {
      return NULL;
   }
   return realloc(p, size);
}

// Ignores the budget, so code that cleans up after a failed allocation can still release what it
// got. The blocks are plain malloc memory, which is why a test may also pass them straight to
// free.
void
TestFree(RelAllocator *, void *p)
{
   free(p);
}

// Fixture that owns everything a test registers: ctxs holds the contexts, and each context's
// registrations chain holds its registrations with their callbacks and paths. A test frees by hand
// only what it made outside NewCtx and Register.
class Cbtree : public ::testing::Test {
protected:
   void SetUp() override
   {
      gBudget.left = -1;
      a.alloc = TestAlloc;
      a.calloc = TestCalloc;
      a.realloc = TestRealloc;
      a.free = TestFree;
      // With base 0 an offset is the address itself and a null pointer is offset 0. The list walks
      // depend on this: they stop when Off of an entry is 0.
      a.base = 0;
      a.context = NULL;
      ASSERT_TRUE(CbtreeInit(&a, &root));
   }

   void TearDown() override
   {
      // A test that left early on a failed ASSERT may still have a small budget in force.
      gBudget.left = -1;
      for (VmdbCtxPriv *ctx : ctxs) {
         VmdbCbReg *first = At<VmdbCbReg>(ctx->registrations);
         // The whole chain leaves the trie before any of it is freed, because the trie's entries
         // refer to the registrations by offset.
         CbtreeRemoveCtx(root, &a, first);
         for (VmdbCbReg *r = first; r != NULL;) {
            // Read before r is freed at the end of the step.
            VmdbCbReg *next = At<VmdbCbReg>(r->next);
            VmdbCallback *cb = At<VmdbCallback>(r->callback);
            // The change map was built with the allocator's memory while changes were notified, so
            // it goes back through the allocator. The callback, path and registration came from
            // calloc and strdup in Register and take a plain free.
            VmdbCbFreeChangeMap(&a, cb->changeMap);
            free(cb);
            free(At<char>(r->path));
            free(r);
            r = next;
         }
         free(ctx);
      }
      /* Every registration is gone: only the root is left. */
      EXPECT_EQ(NodeCount(), 1u);
      CbtreeDestroy(&a, root);
   }

   template <class T>
   T *At(uintptr_t off) { return reinterpret_cast<T *>(a.base + off); }

   // The inverse of At. It also turns memory outside the allocator, such as a string literal, into
   // an offset the trie can follow.
   uintptr_t Off(const void *p) { return (uintptr_t)p - a.base; }

   // Zeroed, so the registrations chain starts empty (offset 0). TearDown frees the context.
   VmdbCtxPriv *NewCtx(bool skipOwn = false)
   {
      auto *ctx = static_cast<VmdbCtxPriv *>(calloc(1, sizeof(VmdbCtxPriv)));
      ctx->skipOwnChanges = skipOwn;
      ctxs.push_back(ctx);
      return ctx;
   }

   /* A registration of ctx on path, at the head of its chain. */
   VmdbCbReg *Register(VmdbCtxPriv *ctx, const char *path, uint32 mask)
   {
      // Made with calloc directly, not through the allocator, so building a registration never
      // uses up a test's budget.
      auto *cb = static_cast<VmdbCallback *>(calloc(1, sizeof(VmdbCallback)));
      cb->mask = mask;
      auto *reg = static_cast<VmdbCbReg *>(calloc(1, sizeof(VmdbCbReg)));
      reg->callback = Off(cb);
      reg->path = Off(strdup(path));
      reg->pathLen = strlen(path);
      // Linked into the chain before the insertion is tried, so TearDown frees the registration
      // even when the insertion fails. That check is an EXPECT because ASSERT cannot be used in a
      // function that returns a value.
      reg->next = ctx->registrations;
      ctx->registrations = Off(reg);
      EXPECT_TRUE(CbtreeInsert(root, &a, path, reg, ctx)) << path;
      return reg;
   }

   // Notifies the trie of one SET and hands back its result, 0 or an error such as VMDB_E_NOMEM. A
   // null changer stands for a change by no context of the test; a null value becomes offset 0.
   int Change(const char *path, VmdbCtxPriv *changer = nullptr,
              const char *value = nullptr)
   {
      VmdbUpdate u;
      memset(&u, 0, sizeof u);
      u.action = VMDB_ACTION_SET;
      u.pathOff = Off(path);
      u.valueOff = value == nullptr ? 0 : Off(value);
      // A fixed number that ChangeListKeepsTheLatestChangePerPath expects to find again in the
      // recorded entry.
      u.seq = 9;
      return CbtreeNotify(root, &a, &u, changer);
   }

   /* Clears every pending flag and returns which were set, as a string
    * of 0/1 in the given order. */
   std::string Marked(const std::vector<VmdbCbReg *> &regs)
   {
      // Position i of the string belongs to regs[i]. A registration left out of regs keeps its
      // flag, so a test should pass all those it will look at later.
      std::string s;
      for (VmdbCbReg *r : regs) {
         VmdbCallback *cb = At<VmdbCallback>(r->callback);
         s += cb->pending ? '1' : '0';
         cb->pending = 0;
      }
      // The contexts' flags are cleared as well, so a test that checks ctx->pending has to do it
      // before calling Marked.
      for (VmdbCtxPriv *ctx : ctxs) {
         ctx->pending = 0;
      }
      return s;
   }

   // Counts the root too: an empty trie gives 1, and a lone registration on /a/b/ gives 3.
   size_t NodeCount()
   {
      PathTree t;
      CbtreeHeader(&t, &a, root);
      return PathTree_GetNodeCount(&t);
   }

   /* The registrations in the list of exactly path, front first. */
   std::vector<VmdbCbReg *> List(const char *path)
   {
      PathTree t;
      CbtreeHeader(&t, &a, root);
      std::vector<VmdbCbReg *> out;
      // A path without a node gives an empty vector, the same answer as a node whose list is
      // empty.
      PathTreeNode *n = PathTree_FindPath(&t, path);
      if (n == NULL) {
         return out;
      }
      for (CbtreeEntry *e = At<CbtreeEntry>(PathTree_GetNodeValue(&t, n));
           Off(e) != 0; e = At<CbtreeEntry>(e->next)) {
         out.push_back(At<VmdbCbReg>(e->registration));
      }
      return out;
   }

   RelAllocator a;
   uintptr_t root = 0;
   std::vector<VmdbCtxPriv *> ctxs;
};

TEST_F(Cbtree, ExactNodeVersusSubtree)
{
   VmdbCtxPriv *ctx = NewCtx();
   VmdbCbReg *exact = Register(ctx, "/vm/#1/vmx/", 0);
   VmdbCbReg *subtree = Register(ctx, "/vm/#1/vmx/", VMDB_CB_SUBTREE);
   VmdbCbReg *top = Register(ctx, "/vm/", 0);
   std::vector<VmdbCbReg *> all = { exact, subtree, top };

   struct { const char *path; const char *marked; } cases[] = {
      { "/vm/#1/vmx/",                "110" },
      { "/vm/#1/vmx/execState/val/",  "010" },
      { "/vm/#1/",                    "000" },
      { "/vm/#2/vmx/",                "000" },
      { "/vm/",                       "001" },
      { "/host/",                     "000" },
   };
   // A subtree registration hears of its own node and of what lies below, not above:
   // /vm/#1/vmx/execState/val/ gives 010, while /vm/#1/ gives 000. Marked clears the flags after
   // each row, so the rows do not affect one another.
   for (const auto &c : cases) {
      EXPECT_EQ(Change(c.path), 0);
      EXPECT_EQ(Marked(all), c.marked) << c.path;
   }
   // Changed once more because the last Marked call cleared the context's flag too.
   EXPECT_EQ(Change("/vm/#1/vmx/"), 0);
   EXPECT_EQ(ctx->pending, 1);
}

TEST_F(Cbtree, DeeperThanAnyNodeMarksOnlySubtreeRegistrations)
{
   VmdbCtxPriv *ctx = NewCtx();
   VmdbCbReg *aSub = Register(ctx, "/a/", VMDB_CB_SUBTREE);
   VmdbCbReg *bExact = Register(ctx, "/a/b/", 0);
   VmdbCbReg *bSub = Register(ctx, "/a/b/", VMDB_CB_SUBTREE | VMDB_CB_LIST);
   VmdbCbReg *rootSub = Register(ctx, "/", VMDB_CB_SUBTREE);
   std::vector<VmdbCbReg *> all = { aSub, bExact, bSub, rootSub };

   // The path goes two levels past the last node, b. The subtree registrations on /, /a/ and /a/b/
   // are met on the way down; bExact wants a change at b itself, hence the 0 in 1011.
   EXPECT_EQ(Change("/a/b/c/d/"), 0);
   EXPECT_EQ(Marked(all), "1011");
   EXPECT_EQ(Change("/a/b/"), 0);
   EXPECT_EQ(Marked(all), "1111");
   // No node z exists, so just the registration on the root is left to hear of it.
   EXPECT_EQ(Change("/z/"), 0);
   EXPECT_EQ(Marked(all), "0001");
}

TEST_F(Cbtree, TemplateRegistrationMarkedByConcreteElements)
{
   VmdbCtxPriv *ctx = NewCtx();
   /* An element that exists before the template registration gets a
    * copy of it; one that does not is found through the template. */
   VmdbCbReg *elem = Register(ctx, "/vm/#1/vmx/", 0);
   // Has to come after elem: the case tested is a template that finds the node of #1 already
   // there.
   VmdbCbReg *tmpl = Register(ctx, "/vm/#/vmx/", 0);
   VmdbCbReg *cmd = Register(ctx, "/vm/#/cmd/##/status/", 0);
   std::vector<VmdbCbReg *> all = { elem, tmpl, cmd };

   struct { const char *path; const char *marked; } cases[] = {
      { "/vm/#1/vmx/",                    "110" },
      { "/vm/#7/vmx/",                    "010" },
      { "/vm/#7/other/",                  "000" },
      { "/vm/#7/cmd/##5_x/status/",       "001" },
      { "/vm/#7/cmd/#5/status/",          "000" },   /* not a command */
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Change(c.path), 0);
      EXPECT_EQ(Marked(all), c.marked) << c.path;
   }
   /* The element's node carries the template's entry too. */
   EXPECT_EQ(List("/vm/#1/vmx/").size(), 2u);
   EXPECT_EQ(List("/vm/#/vmx/"), std::vector<VmdbCbReg *>{ tmpl });

   /* Removing the template takes its copy out of the element. */
   ASSERT_TRUE(CbtreeRemove(root, &a, "/vm/#/vmx/", tmpl));
   EXPECT_EQ(List("/vm/#1/vmx/"), std::vector<VmdbCbReg *>{ elem });
   // No element #7 was ever registered, so the template was its sole link to tmpl; with that gone
   // nothing is marked.
   EXPECT_EQ(Change("/vm/#7/vmx/"), 0);
   EXPECT_EQ(Marked(all), "000");
   /* Put it back for the teardown's removal. */
   ASSERT_TRUE(CbtreeInsert(root, &a, "/vm/#/vmx/", tmpl, ctx));
}

TEST_F(Cbtree, OwnChangesSkippedOnlyWhenAsked)
{
   VmdbCtxPriv *skipper = NewCtx(true);
   VmdbCtxPriv *other = NewCtx(false);
   VmdbCbReg *s = Register(skipper, "/a/", 0);
   VmdbCbReg *o = Register(other, "/a/", 0);

   EXPECT_EQ(Change("/a/", skipper), 0);
   // Read before Marked, which would reset both flags.
   EXPECT_EQ(skipper->pending, 0);
   EXPECT_EQ(other->pending, 1);
   EXPECT_EQ(Marked({ s, o }), "01");

   EXPECT_EQ(Change("/a/", other), 0);
   EXPECT_EQ(Marked({ s, o }), "11");

   // The setting is looked at when a change is notified, not when the registration is filed, so
   // clearing it now affects the existing registration.
   skipper->skipOwnChanges = 0;
   EXPECT_EQ(Change("/a/", skipper), 0);
   EXPECT_EQ(Marked({ s, o }), "11");
}

TEST_F(Cbtree, DoubleInsertionNeedsTwoRemovals)
{
   VmdbCtxPriv *ctx = NewCtx();
   VmdbCbReg *first = Register(ctx, "/a/b/", 0);
   VmdbCbReg *twice = Register(ctx, "/a/b/", 0);
   // The same registration filed a second time gets a second entry in the node's list, and each
   // removal takes out one.
   ASSERT_TRUE(CbtreeInsert(root, &a, "/a/b/", twice, ctx));
   /* Newest first within the node. */
   EXPECT_EQ(List("/a/b/"),
             (std::vector<VmdbCbReg *>{ twice, twice, first }));

   ASSERT_TRUE(CbtreeRemove(root, &a, "/a/b/", twice));
   EXPECT_EQ(List("/a/b/"), (std::vector<VmdbCbReg *>{ twice, first }));
   EXPECT_EQ(Change("/a/b/"), 0);
   EXPECT_EQ(Marked({ first, twice }), "11");

   /* Last filing of first goes: the node stays for twice. */
   ASSERT_TRUE(CbtreeRemove(root, &a, "/a/b/", first));
   // Removing a registration that is no longer filed still returns true and leaves the list alone.
   ASSERT_TRUE(CbtreeRemove(root, &a, "/a/b/", first));   /* none left */
   EXPECT_EQ(List("/a/b/"), std::vector<VmdbCbReg *>{ twice });
   // The root, a and b.
   EXPECT_EQ(NodeCount(), 3u);
   /* Put first back so the teardown's removal finds it. */
   ASSERT_TRUE(CbtreeInsert(root, &a, "/a/b/", first, ctx));
}

TEST_F(Cbtree, RemoveCtxPrunesTheTrie)
{
   VmdbCtxPriv *ctx = NewCtx();
   Register(ctx, "/a/b/", 0);
   Register(ctx, "/a/c/", VMDB_CB_SUBTREE);
   Register(ctx, "/vm/#/x/", 0);
   EXPECT_GT(NodeCount(), 1u);
   CbtreeRemoveCtx(root, &a, At<VmdbCbReg>(ctx->registrations));
   EXPECT_EQ(NodeCount(), 1u);
   EXPECT_EQ(Change("/a/b/"), 0);
   /* The teardown removes them again: each removal finds nothing. */
}

TEST_F(Cbtree, ChangeListKeepsTheLatestChangePerPath)
{
   VmdbCtxPriv *ctx = NewCtx();
   VmdbCbReg *reg = Register(ctx, "/vm/#/", VMDB_CB_SUBTREE | VMDB_CB_LIST);
   EXPECT_EQ(Change("/vm/#1/a/", nullptr, "one"), 0);
   // A change without a value is recorded too, with value offset 0.
   EXPECT_EQ(Change("/vm/#2/b/", nullptr, nullptr), 0);
   EXPECT_EQ(Change("/vm/#1/a/", nullptr, "two"), 0);

   VmdbCallback *cb = At<VmdbCallback>(reg->callback);
   ASSERT_NE(cb->changeMap, 0u);
   // A map header on the stack around the root the callback stores. It needs the fixture's
   // allocator to resolve the map's offsets, and owns nothing: TearDown frees the map.
   StrMap map;
   memset(&map, 0, sizeof map);
   map.allocator = a;
   map.root = At<StrMapRoot>(cb->changeMap);
   ASSERT_EQ(StrMap_Count(&map), 2u);
   StrMapNode *n = StrMap_Find(&map, "/vm/#1/a/");
   ASSERT_NE(n, nullptr);
   VmdbChangeEntry *e = At<VmdbChangeEntry>(n->value);
   EXPECT_STREQ(At<const char>(e->value), "two");
   EXPECT_EQ(e->action, (uint32)VMDB_ACTION_SET);
   EXPECT_EQ(e->seq, 9u);
   n = StrMap_Find(&map, "/vm/#2/b/");
   ASSERT_NE(n, nullptr);
   EXPECT_EQ(At<VmdbChangeEntry>(n->value)->value, 0u);
}

TEST_F(Cbtree, ListFunctions)
{
   PathTree t;
   CbtreeHeader(&t, &a, root);
   uintptr_t list = 0;
   // Plain numbers serve as registrations, since the list functions compare and copy them without
   // following them.
   for (uintptr_t r = 1; r <= 3; r++) {
      CbtreeEntry *e = CbtreeEntryAlloc(&t, r, 0);
      ASSERT_TRUE(CbtreeListMerge(&t, list, Off(e), &list));
      // The merge filed a copy, so the temporary entry can go while the list stays whole.
      free(e);
   }
   ASSERT_TRUE(CbtreeListMerge(&t, list, 0, &list));   /* no entry */
   auto regs = [&](uintptr_t l) {
      std::vector<uintptr_t> out;
      for (CbtreeEntry *e = At<CbtreeEntry>(l); Off(e) != 0;
           e = At<CbtreeEntry>(e->next)) {
         out.push_back(e->registration);
      }
      return out;
   };
   EXPECT_EQ(regs(list), (std::vector<uintptr_t>{ 3, 2, 1 }));

   uintptr_t copy = 7;
   ASSERT_TRUE(CbtreeListCopy(&t, list, &copy));
   // The copy comes out in reverse order: 3, 2, 1 becomes 1, 2, 3.
   EXPECT_EQ(regs(copy), (std::vector<uintptr_t>{ 1, 2, 3 }));
   CbtreeListFree(&t, copy);
   ASSERT_TRUE(CbtreeListCopy(&t, 0, &copy));
   EXPECT_EQ(copy, 0u);

   // Neither an unknown registration nor 0 is found, and the list stays as it was.
   EXPECT_FALSE(CbtreeListRemove(&t, list, 9, &list));
   EXPECT_FALSE(CbtreeListRemove(&t, list, 0, &list));
   ASSERT_TRUE(CbtreeListRemove(&t, list, 2, &list));
   EXPECT_EQ(regs(list), (std::vector<uintptr_t>{ 3, 1 }));
   // Takes out the head, so list itself must move on to the next entry.
   ASSERT_TRUE(CbtreeListRemove(&t, list, 3, &list));
   EXPECT_EQ(regs(list), (std::vector<uintptr_t>{ 1 }));

   /* A copy that runs out of memory leaves nothing behind. */
   ASSERT_TRUE(CbtreeListMerge(&t, list, Off(At<CbtreeEntry>(list)), &list));
   // The merge above doubled the single entry, so a copy needs two and fails on the second. The 5
   // in copy shows that a failed copy does not write its result.
   gBudget.left = 1;
   copy = 5;
   EXPECT_FALSE(CbtreeListCopy(&t, list, &copy));
   EXPECT_EQ(copy, 5u);
   gBudget.left = -1;
   CbtreeListFree(&t, list);
}

TEST_F(Cbtree, OutOfMemory)
{
   VmdbCtxPriv *ctx = NewCtx();
   size_t before = NodeCount();

   /* The temporary entry, then the nodes of the path: every failure
    * leaves the trie as it was. */
   for (int budget = 0; budget < 6; budget++) {
      // Not linked into ctx's chain, so TearDown never sees it: the loop must take it out of the
      // trie and free it itself.
      auto *reg = static_cast<VmdbCbReg *>(calloc(1, sizeof(VmdbCbReg)));
      gBudget.left = budget;
      Bool ok = CbtreeInsert(root, &a, "/p/q/r/", reg, ctx);
      gBudget.left = -1;
      if (ok) {
         ASSERT_TRUE(CbtreeRemove(root, &a, "/p/q/r/", reg));
      }
      // Holds on both paths: a failed insertion leaves no partial path of p, q and r, and the
      // removal after a successful one prunes those nodes again.
      EXPECT_EQ(NodeCount(), before) << budget;
      free(reg);
   }

   /* A change map that cannot take the change. */
   VmdbCbReg *reg = Register(ctx, "/m/", VMDB_CB_LIST);
   // Set after Register, so that the shortage hits the notification, which has to allocate to
   // record the change.
   gBudget.left = 0;
   EXPECT_EQ(Change("/m/", nullptr, "v"), VMDB_E_NOMEM);
   gBudget.left = -1;
   EXPECT_EQ(Change("/m/", nullptr, "v"), 0);
   EXPECT_EQ(Marked({ reg }), "1");
}

TEST_F(Cbtree, Dump)
{
   VmdbCtxPriv *ctx = NewCtx();
   VmdbCbReg *reg = Register(ctx, "/a/b/", 0);
   PathTree t;
   CbtreeHeader(&t, &a, root);
   Bool quiet = Log_GetQuiet();
   // The dump goes through the log, which must not be quiet for the text to reach the captured
   // stderr. The old setting is restored before the comparison.
   Log_SetQuiet(FALSE);
   testing::internal::CaptureStderr();
   CbtreeDump(&t);
   Log_SetQuiet(quiet);
   std::string out = testing::internal::GetCapturedStderr();
   char entry[128];
   // The dump prints the callback's address, which differs from run to run, so the expected text
   // is put together here.
   snprintf(entry, sizeof entry, " [ /a/b/,%p ]",
            (void *)At<VmdbCallback>(reg->callback));
   EXPECT_EQ(out, std::string("(1) \n") +
                  "  a(1) \n" +
                  "    b(1) " + entry + "\n" +
                  "Size = 3\n");
}

} // namespace
