/* vmdbCb_test.cpp --
 *    A run of registrations (Vmdb_RegisterCallbacks) against the same
 *    registrations made one by one: the context's chain and the callback
 *    trie come out the same, templates and their instances included; a
 *    refused path or a failing allocation leaves both as they were.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vmdbTestUtil.h"

namespace {

struct Req {
   const char *path;
   uint32 mask;
   int fn;   /* stands for the function; the database only keeps it */
};

// Turns a small number into a distinct function value that Picture can print. It points at no
// code, so nothing in these tests may fire the callbacks.
VmdbCbFunction
Fn(int n)
{
   return reinterpret_cast<VmdbCbFunction>(static_cast<uintptr_t>(n));
}

const uint32 kSub = VMDB_CBMASK_SUBTREE;
const uint32 kList = VMDB_CBMASK_LIST;

/* A database with a schema of arrays, nested arrays and plain nodes, and
 * another context's registrations on a template and an instance made
 * before; ctx stands at /vm/#1/. */
struct Db {
   // Builds the same starting state each time, so two Db objects can be compared by Picture. The
   // schema comes first because registering an undeclared path is refused; the other context
   // registers before ctx exists, so its entries are already in the trie when a test's
   // registrations arrive.
   explicit Db(const RelAllocator *allocator = NULL)
   {
      if (allocator != NULL) {
         EXPECT_EQ(0, Vmdb_AllocDbEx(allocator, NULL, &db));
      } else {
         EXPECT_EQ(0, Vmdb_AllocDb(&db));
      }
      for (const char *p : {"/vm/", "/vm/#/", "/vm/#/a/", "/vm/#/b/", "/vm/#/b/c/",
                            "/vm/#/l/", "/vm/#/l/##/", "/vm/#/l/##/x/", "/h/"}) {
         EXPECT_EQ(0, VmdbTestDeclare(db, p)) << p;
      }
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &other));
      EXPECT_EQ(0, Vmdb_RegisterCallback(other, "/vm/#/b/", kSub, Fn(90)));
      EXPECT_EQ(0, Vmdb_RegisterCallback(other, "/vm/#3/a/", 0, Fn(91)));
      EXPECT_EQ(0, Vmdb_RegisterCallback(other, "/h/", 0, Fn(92)));
      EXPECT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      // Relative request paths start here: "a/" means /vm/#1/a/, and "../../h" climbs two levels
      // to reach /h/.
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, "/vm/#1/"));
   }
   // Both contexts go before the database, and a release count of 0 shows that no reference to it
   // is left.
   ~Db()
   {
      Vmdb_FreeCtx(ctx);
      Vmdb_FreeCtx(other);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   /* The registration chains of both contexts and the whole trie: each
    * node with its count and its entries in list order, children in
    * name order. */
   std::string Picture()
   {
      std::ostringstream out;
      RelAllocator *a = &db->allocator;
      for (VmdbCtx *c : {ctx, other}) {
         // The links are heap references, not plain pointers, so each one is resolved through the
         // database's allocator until it gives NULL.
         for (VmdbCbReg *r = VmdbHeapAt<VmdbCbReg>(a, c->priv->registrations); r != NULL;
              r = VmdbHeapAt<VmdbCbReg>(a, r->next)) {
            out << Reg(r) << " ";
         }
         out << "|\n";
      }
      PathTree tree;
      // Sets up a local tree handle over the callback trie that the database header refers to; the
      // nodes themselves stay in the database's heap.
      CbtreeHeader(&tree, a, db->header->cbtree);
      Node(&tree, PathTree_GetRootNode(&tree), 0, out);
      return out.str();
   }

   // Writes path, function number and mask joined by colons, with a final "m" if the callback has
   // a change map. Only the map's presence is shown, so a difference in its contents would not
   // change the picture.
   std::string Reg(VmdbCbReg *r)
   {
      RelAllocator *a = &db->allocator;
      VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, r->callback);
      std::ostringstream out;
      out << VmdbHeapStr(a, r->path) << ":" << reinterpret_cast<uintptr_t>(cb->function) << ":"
          << cb->mask << (cb->changeMap != 0 ? "m" : "");
      return out.str();
   }

   // Writes one line per node, parent before children, indented by depth. The reference count is
   // part of the line, so a count left too high shows up even where the entries agree.
   void Node(PathTree *tree, PathTreeNode *n, int depth, std::ostringstream &out)
   {
      RelAllocator *a = &db->allocator;
      out << std::string(depth, ' ') << PathTree_GetNodeName(tree, n) << "("
          << PathTree_GetNodeRefCount(tree, n) << ")";
      for (CbtreeEntry *e = VmdbHeapAt<CbtreeEntry>(a, PathTree_GetNodeValue(tree, n)); e != NULL;
           e = VmdbHeapAt<CbtreeEntry>(a, e->next)) {
         VmdbCtxPriv *owner = VmdbHeapAt<VmdbCtxPriv>(a, e->context);
         // The owner is written as "c" for ctx or "o" otherwise, because addresses would differ
         // between two databases with equal contents.
         out << " " << (owner == ctx->priv ? "c" : "o") << "="
             << Reg(VmdbHeapAt<VmdbCbReg>(a, e->registration));
      }
      out << "\n";
      for (int32 i = 0; i < PathTree_GetChildCount(tree, n); i++) {
         Node(tree, PathTree_GetChild(tree, n, i), depth + 1, out);
      }
   }

   // Hands the whole list to one Vmdb_RegisterCallbacks call on ctx. The path pointers are
   // borrowed from reqs, and a NULL path is passed on as it is, which the NoPath case relies on.
   int Run(const std::vector<Req> &reqs)
   {
      std::vector<VmdbCbRequest> run;
      for (const Req &r : reqs) {
         run.push_back(VmdbCbRequest{r.path, r.mask, Fn(r.fn)});
      }
      return Vmdb_RegisterCallbacks(ctx, run.data(), run.size());
   }

   VmdbDb *db = NULL;
   VmdbCtx *other = NULL;
   VmdbCtx *ctx = NULL;
};

struct RunCase {
   const char *name;
   std::vector<Req> reqs;
};

class RegistrationRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RegistrationRun, LeavesWhatOneByOneLeaves)
{
   // Two databases start out equal; one takes the requests singly, the other as a run.
   Db single, run;
   for (const Req &r : GetParam().reqs) {
      ASSERT_EQ(0, Vmdb_RegisterCallback(single.ctx, r.path, r.mask, Fn(r.fn))) << r.path;
   }
   ASSERT_EQ(0, run.Run(GetParam().reqs));
   EXPECT_EQ(single.Picture(), run.Picture());

   /* Freed, both leave the other context's trie alone. */
   Vmdb_FreeCtx(single.ctx);
   Vmdb_FreeCtx(run.ctx);
   // Cleared because the contexts are freed; the new ones below give Picture and the destructor
   // valid contexts again. They have no registrations, so the comparison covers what freeing left
   // in the trie.
   single.ctx = run.ctx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(single.db, &single.ctx));
   ASSERT_EQ(0, Vmdb_AllocCtx(run.db, &run.ctx));
   EXPECT_EQ(single.Picture(), run.Picture());
}

// The order inside each case matters: an instance may be registered before or after its template,
// and may be new or already present, like #3 from the constructor. SamePathAgain repeats an
// identical request, so duplicates must also match.
INSTANTIATE_TEST_SUITE_P(
   Cases, RegistrationRun,
   ::testing::Values(
      RunCase{"BelowTheCurrentPath",
              {{"a/", 0, 1}, {"b/c/", kSub, 2}, {"a/", kSub | kList, 3}, {"/vm/#1/b/", 0, 4},
               {"../../h", 0, 5}}},
      RunCase{"TemplateThenANewInstance",
              {{"/vm/#/a/", kSub, 1}, {"/vm/#2/a/", 0, 2}, {"/vm/#/", kSub, 3}, {"/vm/#2/", 0, 4}}},
      RunCase{"InstancesBeforeAndAfterTheirTemplate",
              {{"/vm/#3/b/", 0, 1}, {"/vm/#/b/", kSub, 2}, {"/vm/#4/b/c/", 0, 3},
               {"/vm/#3/b/c", kList, 4}}},
      RunCase{"NestedTemplates",
              {{"/vm/#/l/##/x/", 0, 1}, {"l/##5/x/", 0, 2}, {"l/##/", kSub, 3},
               {"/vm/#2/l/##5/", 0, 4}}},
      RunCase{"SamePathAgain", {{"a/", 0, 1}, {"a/", 0, 1}, {"a/", kSub, 2}, {"a/", 0, 1}}},
      RunCase{"One", {{"b/", 0, 1}}}),
   [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// The text in logged is searched for within the log, so it may be just the start of a message.
struct RefusedCase {
   const char *name;
   std::vector<Req> reqs;
   int code;
   const char *logged;
};

class RefusedRun : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRun, LeavesNothing)
{
   Db db;
   // Gives ctx a registration of its own, on a path that some runs name again, so undoing a
   // refused run must not take this one with it.
   ASSERT_EQ(0, Vmdb_RegisterCallback(db.ctx, "a/", 0, Fn(7)));
   std::string before = db.Picture();
   VmdbLogMark mark;
   EXPECT_EQ(GetParam().code, db.Run(GetParam().reqs));
   EXPECT_EQ(before, db.Picture());
   EXPECT_TRUE(mark.Has(GetParam().logged)) << mark.Text();
}

// Good requests stand before the bad one in three cases, so there is something to undo. An
// undeclared path is logged in full, "zz/" as /vm/#1/zz/, while a path that cannot be resolved is
// logged as given: from /vm/#1/, three ".." steps go one above the root.
INSTANTIATE_TEST_SUITE_P(
   Cases, RefusedRun,
   ::testing::Values(
      RefusedCase{"UndeclaredLast",
                  {{"a/", 0, 1}, {"/vm/#/b/", kSub, 2}, {"zz/", 0, 3}},
                  VMDB_E_NOTFOUND,
                  "Vmdb_RegisterCallback failed: /vm/#1/zz/ (Schema path not found)\n"},
      RefusedCase{"UndeclaredFirst",
                  {{"/vm/#1/q/", 0, 1}, {"a/", 0, 2}},
                  VMDB_E_NOTFOUND,
                  "Vmdb_RegisterCallback failed: /vm/#1/q/"},
      RefusedCase{"ClimbingPastTheRoot",
                  {{"a/", 0, 1}, {"../../../x/", 0, 2}},
                  VMDB_E_BADPATH,
                  "Vmdb_RegisterCallback failed: ../../../x/"},
      RefusedCase{"NoPath", {{"b/", 0, 1}, {NULL, 0, 2}}, VMDB_E_BADPATH,
                  "Vmdb_RegisterCallback failed: (null)"}),
   [](const ::testing::TestParamInfo<RefusedCase> &info) {
      return std::string(info.param.name);
   });

/* Every allocation of the run failing in turn: nothing stays, not even
 * the instances copied from their template on the way. */
TEST(RegistrationRunMemory, AFailureAnywhereLeavesNothing)
{
   const std::vector<Req> reqs = {{"/vm/#5/b/c/", 0, 1}, {"a/", kList, 2}, {"l/##/x/", 0, 3},
                                  {"/vm/#1/l/##2/", 0, 4}, {"b/", kSub, 5}};
   // Declared before db so that it outlives it; the database still uses the allocator while it is
   // being released.
   VmdbCountingAllocator counting;
   Db db(&counting.allocator);
   std::string before = db.Picture();
   long live = counting.live;
   Db single;
   for (const Req &r : reqs) {
      ASSERT_EQ(0, Vmdb_RegisterCallback(single.ctx, r.path, r.mask, Fn(r.fn)));
   }
   // Raises n until a run succeeds, so the number of allocations need not be known. Each failure
   // must give VMDB_E_NOMEM, the same live count and the same picture, since the next round starts
   // from that state.
   for (long n = 1;; n++) {
      counting.FailAfter(n);
      int ret = db.Run(reqs);
      // Ends the failure setting before the checks, so that it applies to the run alone.
      counting.FailAfter(0);
      if (ret == 0) {
         break;
      }
      ASSERT_EQ(VMDB_E_NOMEM, ret) << n;
      ASSERT_EQ(live, counting.live) << n;
      ASSERT_EQ(before, db.Picture()) << n;
   }
   // The database that went through the failed attempts must end up like one that never had a
   // failure.
   EXPECT_EQ(single.Picture(), db.Picture());
}

} // namespace
