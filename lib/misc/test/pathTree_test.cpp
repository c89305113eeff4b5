/* pathTree_test.cpp --
 *    Path tree: templates and instances, propagation, copies, fall-back
 *    lookup, removal with reference counts, refused merges, a tree in a
 *    copied block-heap region; the sorted string array beneath it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pathTree.h"
#include "sortedStrArray.h"

namespace {

/*
 * Values count registrations: merge adds, unmerge subtracts (refusing
 * below zero), copy takes the value over and is counted. A merge of 99 is
 * refused.
 */
int gCopies;
// Values in the order they were freed. The fixture empties it for the tree tests; the array tests
// must clear it themselves.
std::vector<uintptr_t> gFreed;

// Counting the calls lets tests tell an instance made by copying its template from one that was
// there already.
Bool
Copy(PathTree *, uintptr_t v, uintptr_t *out)
{
   gCopies++;
   *out = v;
   return TRUE;
}

Bool
Merge(PathTree *, uintptr_t old, uintptr_t v, uintptr_t *out)
{
   if (v == 99) {
      return FALSE;
   }
   *out = old + v;
   return TRUE;
}

Bool
Unmerge(PathTree *, uintptr_t old, uintptr_t v, uintptr_t *out)
{
   // Unsigned values would wrap below zero. RemovePath treats this refusal as nothing to remove:
   // it still succeeds and changes nothing.
   if (old < v) {
      return FALSE;
   }
   *out = old - v;
   return TRUE;
}

void
Freed(uintptr_t v)
{
   gFreed.push_back(v);
}

// Gives each test an empty tree with '/' as separator, a root value of 0 and the counting
// callbacks. At and Children turn nodes into text, so that an expectation shows count, value and
// order together.
class PathTreeTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      gCopies = 0;
      gFreed.clear();
      t = PathTree_Create('/', 0, 2, 2);
      ASSERT_NE(t, nullptr);
      Callbacks(t);
   }
   // A test that destroys the tree itself must set t to null, or it would be destroyed twice.
   void TearDown() override { PathTree_Destroy(t); }

   static void Callbacks(PathTree *tree)
   {
      tree->copy = Copy;
      tree->merge = Merge;
      tree->unmerge = Unmerge;
   }

   // An exact search: it neither falls back to a template nor creates nodes.
   PathTreeNode *Find(const char *path) { return PathTree_FindPath(t, path); }

   /* "refCount/value" of the node at path, "-" when there is none. */
   std::string At(const char *path)
   {
      PathTreeNode *n = Find(path);
      if (n == NULL) {
         return "-";
      }
      return std::to_string(PathTree_GetNodeRefCount(t, n)) + "/" +
             std::to_string(PathTree_GetNodeValue(t, n));
   }

   std::vector<std::string> Children(const char *path)
   {
      // A missing node gives an empty list, the same as a node without children.
      std::vector<std::string> out;
      PathTreeNode *n = Find(path);
      for (int32 i = 0; n != NULL && i < PathTree_GetChildCount(t, n); i++) {
         out.push_back(PathTree_GetNodeName(t, PathTree_GetChild(t, n, i)));
      }
      return out;
   }

   PathTree *t = nullptr;
};


TEST_F(PathTreeTest, AddUnderATemplateReachesItsInstances)
{
   ASSERT_NE(PathTree_AddPath(t, "/a/#0", 1), nullptr);
   ASSERT_NE(PathTree_AddPath(t, "/a/#1", 1), nullptr);
   // A count covers the registrations at and below a node, while the value goes only to the last
   // node of a path. Hence "/a" has two registrations and still the value 0.
   EXPECT_EQ(At("/a"), "2/0");

   PathTreeNode *b = PathTree_AddPath(t, "/a/#/b", 1);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b, Find("/a/#/b"));
   EXPECT_EQ(At("/a/#/b"), "1/1");
   EXPECT_EQ(At("/a/#0/b"), "1/1");
   EXPECT_EQ(At("/a/#1/b"), "1/1");
   EXPECT_EQ(At("/a/#"), "1/0");
   EXPECT_EQ(At("/a/#0"), "2/1");
   EXPECT_EQ(At("/a/#1"), "2/1");
   // Two registrations of its own instances, plus one "b" each at "#", "#0" and "#1".
   EXPECT_EQ(At("/a"), "5/0");
   EXPECT_EQ(At("/"), "5/0");
   // The root, "a", three children of "a", and a "b" under each of them.
   EXPECT_EQ(PathTree_GetNodeCount(t), 8u);
   // Both instances existed already, so the value was merged into them and nothing was copied.
   EXPECT_EQ(gCopies, 0);

   /* Removing it again undoes it at every instance. */
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/#/b", 1));
   EXPECT_EQ(At("/a/#"), "-");
   EXPECT_EQ(At("/a/#0/b"), "-");
   EXPECT_EQ(At("/a/#0"), "1/1");
   EXPECT_EQ(At("/a"), "2/0");
   EXPECT_EQ(At("/"), "2/0");
   // The template had no other registration and goes altogether; the instances stay, as each was
   // also added directly.
   EXPECT_EQ(PathTree_GetNodeCount(t), 4u);
}

TEST_F(PathTreeTest, MissingInstanceIsCopiedFromItsTemplate)
{
   ASSERT_NE(PathTree_AddPath(t, "/a/#/b", 7), nullptr);
   ASSERT_NE(PathTree_AddPath(t, "/a/#/b/c", 1), nullptr);
   EXPECT_EQ(At("/a"), "2/0");

   // "#5" does not exist yet, so it starts as a copy of everything below "#", counts included, and
   // the new value is merged after that.
   PathTreeNode *n = PathTree_AddPath(t, "/a/#5/b", 1);
   ASSERT_NE(n, nullptr);
   /* Copied: b (7) and c (1); never the interior value of "#". */
   EXPECT_EQ(gCopies, 2);
   EXPECT_EQ(At("/a/#5"), "3/0");
   // Value 7 copied plus 1 merged; count 2 copied plus 1 added.
   EXPECT_EQ(At("/a/#5/b"), "3/8");
   EXPECT_EQ(At("/a/#5/b/c"), "1/1");
   // The template's 2 registrations and the instance's 3, since copied ones count like any other.
   EXPECT_EQ(At("/a"), "5/0");
   EXPECT_EQ(At("/"), "5/0");
   EXPECT_EQ(At("/a/#/b"), "2/7");   /* the template is unchanged */

   /* Undoing the one registration of its own leaves an instance that
    * holds no more than its template: it goes. */
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/#5/b", 1));
   EXPECT_EQ(At("/a/#5"), "-");
   EXPECT_EQ(At("/a"), "2/0");
   EXPECT_EQ(At("/"), "2/0");
   EXPECT_EQ(Children("/a"), (std::vector<std::string>{"#"}));
   // Back to the root, "a", "#", "b" and "c".
   EXPECT_EQ(PathTree_GetNodeCount(t), 5u);
}

TEST_F(PathTreeTest, LookupFallsBackToTheTemplate)
{
   PathTreeNode *b = PathTree_AddPath(t, "/a/#/b", 1);
   PathTreeNode *d = PathTree_AddPath(t, "/a/##/d", 1);
   Bool found = FALSE;

   // "#7" is not in the tree, so the search goes on below "#". "##7" below goes to "##" in the
   // same way.
   EXPECT_EQ(PathTree_LookupPath(t, "/a/#7/b", &found), b);
   EXPECT_TRUE(found);
   EXPECT_EQ(PathTree_LookupPath(t, "/a/##7/d", &found), d);
   EXPECT_TRUE(found);
   /* "#" and "##" are no instances of each other. */
   EXPECT_EQ(PathTree_LookupPath(t, "/a/##/b", &found), Find("/a/##"));
   EXPECT_FALSE(found);
   EXPECT_EQ(PathTree_LookupPath(t, "/a/x/y", &found), Find("/a"));
   EXPECT_FALSE(found);
   EXPECT_EQ(PathTree_LookupPath(t, "/", &found), PathTree_GetRootNode(t));
   EXPECT_TRUE(found);
   EXPECT_EQ(PathTree_LookupPath(t, "", NULL), PathTree_GetRootNode(t));
   /* No fall-back and no copies in a plain find. */
   EXPECT_EQ(Find("/a/#7/b"), nullptr);
   EXPECT_EQ(gCopies, 0);
}

TEST_F(PathTreeTest, PropagationFromHashStopsAtDoubleHash)
{
   // "#0" is added before the template exists, so it gets nothing by copying and can receive "b"
   // only by propagation.
   PathTree_AddPath(t, "/a/##x", 1);
   PathTree_AddPath(t, "/a/#0", 1);
   PathTree_AddPath(t, "/a/#/b", 1);
   /* strcmp order puts "##x" between "#" and "#0". */
   EXPECT_EQ(Children("/a"), (std::vector<std::string>{"#", "##x", "#0"}));
   // Propagation from "#" walks the following siblings in name order and ends at the first one
   // starting with "##". Here "##x" comes before "#0", so "#0" is not reached although its name
   // fits the template.
   EXPECT_EQ(At("/a/#0/b"), "-");
   EXPECT_EQ(At("/a/##x/b"), "-");

   PathTree_AddPath(t, "/a/##/c", 1);
   EXPECT_EQ(At("/a/##x/c"), "1/1");
   EXPECT_EQ(At("/a/#0/c"), "-");
}

TEST_F(PathTreeTest, RemovalFreesNodesLeftWithoutRegistrations)
{
   PathTree_AddPath(t, "/a/b", 1);
   EXPECT_EQ(PathTree_GetNodeCount(t), 3u);
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/b", 1));
   // With its count at zero "b" is freed, and then "a" as well. The root stays, even without
   // registrations.
   EXPECT_EQ(PathTree_GetNodeCount(t), 1u);
   EXPECT_EQ(At("/"), "0/0");

   PathTree_AddPath(t, "/a/b", 1);
   PathTree_AddPath(t, "/a/b", 1);
   PathTree_AddPath(t, "/a/c", 1);
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/b", 1));
   // Adding a path twice makes two registrations, so it takes two removals for the node to go.
   EXPECT_EQ(At("/a/b"), "1/1");
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/b", 1));
   EXPECT_EQ(At("/a/b"), "-");
   EXPECT_EQ(At("/a"), "1/0");

   /* Nothing to remove: no change. */
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/c", 5));
   // Neither an unmerge that refuses (1 is less than 5) nor a path that does not exist counts as a
   // failure.
   ASSERT_TRUE(PathTree_RemovePath(t, "/q/r", 1));
   EXPECT_EQ(At("/a/c"), "1/1");
   EXPECT_EQ(PathTree_GetNodeCount(t), 3u);

   gFreed.clear();
   PathTree_SetValueFreeFn(t, Freed);
   ASSERT_TRUE(PathTree_RemovePath(t, "/a/c", 1));
   EXPECT_EQ(PathTree_GetNodeCount(t), 1u);
   // The values freed are those left after the unmerge: c's 1 has already become 0.
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 0}));   /* c, then a */
}

TEST_F(PathTreeTest, RefusedMergeUndoesOnlyWhatTheCallMade)
{
   PathTree_AddPath(t, "/x/q", 1);
   // By the time the merge at "z" refuses, "y" and "z" have been made. Both must go again, while
   // "x" was there before the call and stays.
   EXPECT_EQ(PathTree_AddPath(t, "/x/y/z", 99), nullptr);
   EXPECT_EQ(Find("/x/y"), nullptr);
   EXPECT_EQ(At("/x/q"), "1/1");
   EXPECT_EQ(At("/x"), "1/0");
   EXPECT_EQ(PathTree_GetNodeCount(t), 3u);

   /* Refused at an existing node: nothing changes. */
   EXPECT_EQ(PathTree_AddPath(t, "/x/q", 99), nullptr);
   EXPECT_EQ(At("/x/q"), "1/1");

   /* A refused instance copy goes again, with the count it brought. */
   PathTree_AddPath(t, "/x/#/v", 1);
   EXPECT_EQ(At("/x"), "2/0");
   // Here "#3" is first copied from "#", which adds a registration up to the root, before the
   // merge refuses. The copy has to be undone together with that count.
   EXPECT_EQ(PathTree_AddPath(t, "/x/#3/v", 99), nullptr);
   EXPECT_EQ(Find("/x/#3"), nullptr);
   EXPECT_EQ(At("/x"), "2/0");
   EXPECT_EQ(At("/"), "2/0");
}

TEST_F(PathTreeTest, PathSyntax)
{
   PathTree_SetPath(t, "/a//b", 4);
   // Two separators in a row enclose an empty name, which is a child like any other; so "b" lies
   // below "" and not directly below "a".
   EXPECT_EQ(Children("/a"), (std::vector<std::string>{""}));
   EXPECT_EQ(At("/a//b"), "0/4");
   /* A trailing separator names the same node; the first character is
    * never looked at. */
   EXPECT_EQ(Find("/a/"), Find("/a"));
   EXPECT_EQ(Find("Xa"), Find("/a"));
   EXPECT_EQ(Find("/"), PathTree_GetRootNode(t));
   EXPECT_EQ(Find("/a/b"), nullptr);

   /* Another separator. */
   PathTree *dots = PathTree_Create('.', 0, 0, 1);
   Callbacks(dots);
   PathTreeNode *n = PathTree_AddPath(dots, ".net.eth0", 1);
   ASSERT_NE(n, nullptr);
   EXPECT_STREQ(PathTree_GetNodeName(dots, n), "eth0");
   EXPECT_STREQ(PathTree_GetNodeName(dots, PathTree_GetParentNode(dots, n)),
                "net");
   EXPECT_EQ(PathTree_GetParentNode(dots, PathTree_GetRootNode(dots)), nullptr);
   // In this tree '/' is an ordinary character: after the skipped first one, "net/eth0" is a
   // single name, and there is no such node.
   EXPECT_EQ(PathTree_FindPath(dots, "/net/eth0"), nullptr);
   PathTree_Destroy(dots);
}

TEST_F(PathTreeTest, SetPathAndChildrenInNameOrder)
{
   // Given out of order on purpose. In strcmp order '#' comes before digits and digits before
   // letters, so "##" precedes "#1".
   const char *names[] = {"z", "#1", "##", "b", "#", "a"};
   for (const char *nm : names) {
      ASSERT_NE(PathTree_SetPath(t, ("/p/" + std::string(nm)).c_str(), 3),
                nullptr);
   }
   EXPECT_EQ(Children("/p"),
             (std::vector<std::string>{"#", "##", "#1", "a", "b", "z"}));
   PathTreeNode *p = Find("/p");
   // Six children have the indexes 0 to 5; an index outside gives null.
   EXPECT_EQ(PathTree_GetChild(t, p, 6), nullptr);
   EXPECT_EQ(PathTree_GetChild(t, p, -1), nullptr);
   EXPECT_EQ(PathTree_FindChild(t, p, "a"), Find("/p/a"));
   EXPECT_EQ(PathTree_FindChild(t, p, "c"), nullptr);
   EXPECT_EQ(At("/p"), "0/0");    /* SetPath leaves the counts */
   PathTree_SetNodeValue(t, p, 12);
   EXPECT_EQ(PathTree_GetNodeValue(t, p), 12u);
   // Setting an existing path replaces its value without a merge and returns the same node.
   EXPECT_EQ(PathTree_SetPath(t, "/p/a", 8), Find("/p/a"));
   EXPECT_EQ(At("/p/a"), "0/8");

   /* Destroy frees every value, children before their parent. */
   gFreed.clear();
   PathTree_SetValueFreeFn(t, Freed);
   PathTree_Destroy(t);
   t = nullptr;
   // The children of "p" in name order, with 8 for "a", then 12 for "p" itself and 0 for the root.
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{3, 3, 3, 8, 3, 3, 12, 0}));
}


/* A level with many children, made and emptied in a shuffled order:
 * after every step each name is found exactly when it was added, with
 * names that share prefixes, the empty name and a template's fall-back. */
TEST_F(PathTreeTest, ManyChildrenAreFoundWhileTheyComeAndGo)
{
   std::vector<std::string> names = {"", "k", "k1", "k10"};
   for (int i = 0; i < 300; i++) {
      // 7919 and 1000 have no common factor, so the 300 "k" numbers are distinct and come in
      // scattered order. Together with the "#" names and the first four this makes 604 names.
      for (std::string nm : {"k" + std::to_string(i * 7919 % 1000),
                             "#" + std::to_string(i)}) {
         if (std::find(names.begin(), names.end(), nm) == names.end()) {
            names.push_back(nm);
         }
      }
   }
   // The model the tree is compared with: in[i] says whether names[i] is registered at this
   // moment.
   std::vector<bool> in(names.size(), false);
   // A failing ASSERT in here leaves only the lambda; the loop that called it goes on.
   auto check = [&](size_t step) {
      for (size_t i = 0; i < names.size(); i++) {
         std::string p = "/p/" + names[i] + "/v";
         PathTreeNode *n = Find(p.c_str());
         ASSERT_EQ(n != nullptr, (bool)in[i]) << p << " at step " << step;
         if (n != nullptr) {
            // The parent's name is compared as well, so a lookup that ends under a similar name
            // such as "k1" for "k10" is noticed.
            ASSERT_STREQ(PathTree_GetNodeName(t, PathTree_GetParentNode(t, n)),
                         names[i].c_str());
         }
      }
   };
   for (size_t i = 0; i < names.size(); i++) {
      std::string p = "/p/" + names[i] + "/v";
      ASSERT_NE(PathTree_AddPath(t, p.c_str(), 1), nullptr) << p;
      in[i] = true;
      // A check looks up every name, so it runs only now and then.
      if (i % 97 == 0) {
         check(i);
      }
   }
   check(names.size());
   /* A template among them: its instances fall back to it, and it goes
    * again without taking their own registrations. */
   ASSERT_NE(PathTree_AddPath(t, "/p/#/v", 1), nullptr);
   Bool found = FALSE;
   // The numbers stop at 299, so "#777" was never added and has to come from the template.
   EXPECT_EQ(PathTree_LookupPath(t, "/p/#777/v", &found), Find("/p/#/v"));
   EXPECT_TRUE(found);
   ASSERT_TRUE(PathTree_RemovePath(t, "/p/#/v", 1));
   EXPECT_EQ(Find("/p/#/v"), nullptr);
   check(names.size());

   // 613 is prime, so unless it divides the number of names, stepping by it reaches each index
   // once before repeating.
   ASSERT_NE(names.size() % 613, 0u);   /* k * 613 visits every name */
   for (size_t k = 0; k < names.size(); k++) {
      size_t i = k * 613 % names.size();
      std::string p = "/p/" + names[i] + "/v";
      ASSERT_TRUE(PathTree_RemovePath(t, p.c_str(), 1)) << p;
      // "v" held the one registration under this name, so the node of that name disappears with
      // it.
      in[i] = false;
      if (k % 53 == 0) {
         check(names.size() + k);
      }
   }
   check(2 * names.size());
}

/* An 8-byte aligned block-heap region of n bytes. */
struct HeapRegion {
   // The extra element covers a size that is not a multiple of 8.
   explicit HeapRegion(size_t n) : mem(n / 8 + 1) {}
   char *Base() { return reinterpret_cast<char *>(mem.data()); }
   std::vector<uint64> mem;
};

/* Every node below n: name, count and value, children in order. */
std::string
Dump(PathTree *tree, PathTreeNode *n, int depth = 0)
{
   // One space per level records the depth, so two trees give the same text only if their shape
   // agrees as well.
   std::string out = std::string(depth, ' ') + PathTree_GetNodeName(tree, n) + " " +
                     std::to_string(PathTree_GetNodeRefCount(tree, n)) + "/" +
                     std::to_string(PathTree_GetNodeValue(tree, n)) + "\n";
   for (int32 i = 0; i < PathTree_GetChildCount(tree, n); i++) {
      out += Dump(tree, PathTree_GetChild(tree, n, i), depth + 1);
   }
   return out;
}

struct RunCase {
   // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
   const char *name;
   std::vector<std::pair<std::string, uintptr_t> > adds;
   size_t added;   /* how many the run takes: a merge of 99 is refused */
};

// Joins the fixture with a parameter, so t is the tree for the run and the test builds a second
// one to compare it with.
class PathTreeRun : public PathTreeTest, public ::testing::WithParamInterface<RunCase> {};

/* A run of additions leaves the tree, the copies made and the result that
 * the same additions one by one leave. */
TEST_P(PathTreeRun, AddsWhatOneByOneAdds)
{
   const RunCase &c = GetParam();
   PathTree *single = PathTree_Create('/', 0, 2, 2);
   Callbacks(single);
   size_t added = 0;
   // Ends at the first refusal, as a run does, which makes added the expected result.
   while (added < c.adds.size() &&
          PathTree_AddPath(single, c.adds[added].first.c_str(), c.adds[added].second) != NULL) {
      added++;
   }
   ASSERT_EQ(c.added, added);
   // Both trees count into the same global, so the first count is saved before the run starts from
   // zero.
   int copies = gCopies;
   gCopies = 0;

   // Borrows the strings of the test parameter, which outlive the call.
   std::vector<const char *> paths;
   std::vector<uintptr_t> values;
   for (const auto &a : c.adds) {
      paths.push_back(a.first.c_str());
      values.push_back(a.second);
   }
   EXPECT_EQ(c.added, PathTree_AddPaths(t, paths.data(), values.data(), paths.size()));
   EXPECT_EQ(copies, gCopies);
   EXPECT_EQ(Dump(single, PathTree_GetRootNode(single)), Dump(t, PathTree_GetRootNode(t)));
   EXPECT_EQ(PathTree_GetNodeCount(single), PathTree_GetNodeCount(t));
   PathTree_Destroy(single);
}

// The cases differ in what neighbouring paths share: a common prefix, a template with its
// instances, an empty name, or nothing. In TemplatesAfterASharedPart "#1" starts as a copy of the
// template with x at 2 and y at 4, so adding 8 brings its x to 10. In ARefusalEndsTheRun the third
// path is refused, so "/x/r" must never be added.
INSTANTIATE_TEST_SUITE_P(
   Cases, PathTreeRun,
   ::testing::Values(
      RunCase{"SharedAndRepeated",
              {{"/a/b/c", 1}, {"/a/b/d", 2}, {"/a/b/c", 4}, {"/a", 8}, {"/", 16},
               {"/a/b/c/e", 32}, {"/b", 64}},
              7},
      RunCase{"TemplatesAfterASharedPart",
              {{"/a/#0/x", 1}, {"/a/#/x", 2}, {"/a/#/y", 4}, {"/a/#1/x", 8}, {"/a/#/y/z", 16},
               {"/a/#0/y", 32}},
              6},
      RunCase{"NestedTemplates",
              {{"/a/#/b/##/c", 1}, {"/a/#2/b/##3/c", 2}, {"/a/#2/b/##/c", 4}, {"/a/#/b/##/c", 8}},
              4},
      RunCase{"EmptyNamesAndTrailingSeparators",
              {{"/a//b", 1}, {"/a//c/", 2}, {"/a/", 4}, {"/a//b/", 8}},
              4},
      RunCase{"LongerThanTheRoom",
              {{"/a/b", 1}, {"/a/" + std::string(1100, 'x') + "/c", 2}, {"/a/b/c", 4},
               {"/a/" + std::string(1100, 'x') + "/d", 8}},
              4},
      RunCase{"ARefusalEndsTheRun",
              {{"/x/q", 1}, {"/x/#/v", 2}, {"/x/#3/v", 99}, {"/x/r", 4}},
              2}),
   [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

TEST(PathTreeHeap, TreeInACopiedRegionStillReads)
{
   const size_t size = 1 << 17;
   HeapRegion from(size), to(size);
   SyncMutex mutex;
   ASSERT_TRUE(SyncMutex_Init(&mutex, NULL));
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitHeap(&a, from.Base(), size, &mutex));
   PathTree *t = PathTree_CreateWithAllocator(&a, '/', 0, 10, 10);
   ASSERT_NE(t, nullptr);
   t->copy = Copy;
   t->merge = Merge;
   t->unmerge = Unmerge;
   for (int i = 0; i < 40; i++) {
      // "dev0" gets the numbers 0, 7, 14, 21, 28 and 35, six instances for the template added
      // below.
      std::string p = "/vm/dev" + std::to_string(i % 7) + "/#" +
                      std::to_string(i) + "/st";
      ASSERT_NE(PathTree_AddPath(t, p.c_str(), 1), nullptr);
   }
   PathTree_AddPath(t, "/vm/dev0/#/st", 1);
   size_t nodes = PathTree_GetNodeCount(t);
   // Nodes need not lie on 8-byte boundaries, so reading one may not assume that alignment.
   EXPECT_NE((uintptr_t)PathTree_FindPath(t, "/vm/dev0/#7/st") % 8, 0u);
   // The tree object and its root lie in the region themselves. Their offsets are taken before the
   // original is overwritten, to find them in the copy.
   ptrdiff_t tOff = (char *)t - from.Base();
   ptrdiff_t rootOff = (char *)t->root - from.Base();

   memcpy(to.Base(), from.Base(), size);
   // Spoils the original, so that an absolute address left anywhere in the copied tree would lead
   // to junk and not to a node that still looks right.
   memset(from.Base(), 0xDD, size);

   RelAllocator b;
   // Size 0 leaves the heap found in the copy as it is; the tree in it is read and changed below.
   ASSERT_TRUE(RelAllocator_InitHeap(&b, to.Base(), 0, &mutex));
   PathTree *t2 = reinterpret_cast<PathTree *>(to.Base() + tOff);
   // The allocator and the root pointer are the two things to set anew for the copy; the nodes are
   // used as they were copied.
   t2->allocator = b;
   t2->root = reinterpret_cast<PathTreeRoot *>(to.Base() + rootOff);

   EXPECT_EQ(PathTree_GetNodeCount(t2), nodes);
   PathTreeNode *st = PathTree_FindPath(t2, "/vm/dev0/#7/st");
   ASSERT_NE(st, nullptr);
   EXPECT_EQ(PathTree_GetNodeValue(t2, st), 2u);   /* own + propagated */
   Bool found = FALSE;
   EXPECT_EQ(PathTree_LookupPath(t2, "/vm/dev0/#99/st", &found),
             PathTree_FindPath(t2, "/vm/dev0/#/st"));
   EXPECT_TRUE(found);
   // 40 paths, plus the template's registration and its propagation to six instances: 40 + 1 + 6.
   EXPECT_EQ(PathTree_GetNodeRefCount(t2, PathTree_GetRootNode(t2)), 47);

   ASSERT_TRUE(PathTree_RemovePath(t2, "/vm/dev0/#/st", 1));
   ASSERT_NE(PathTree_AddPath(t2, "/vm/dev9/#1/st", 1), nullptr);
   // Removing the template's registration takes back 7, and the new path adds 1.
   EXPECT_EQ(PathTree_GetNodeRefCount(t2, PathTree_GetRootNode(t2)), 41);
   PathTree_Destroy(t2);

   uint32 first, blockSize;
   memcpy(&first, to.Base() + 4, 4);
   memcpy(&blockSize, to.Base() + 16, 4);
   // With everything returned, the free space must have joined into one block again, starting at
   // offset 16 and covering the other 131072 - 16 = 131056 bytes.
   EXPECT_EQ(first, 16u);
   EXPECT_EQ(blockSize, size - 16);
   SyncMutex_Destroy(&mutex);
}


std::vector<std::string>
Keys(const SortedStrArray *s)
{
   std::vector<std::string> out;
   for (int32 i = 0; i < SortedStrArray_Count(s); i++) {
      out.push_back(std::string(SortedStrArray_GetKey(s, i)) + "=" +
                    std::to_string(SortedStrArray_GetValue(s, i)));
   }
   return out;
}

TEST(SortedStrArray, GrowsAndShrinksByTheStep)
{
   // Room for two entries, growing three at a time: the third insertion takes the capacity from 2
   // to 5. It shrinks again once the unused room is at least one step.
   SortedStrArray *s = SortedStrArray_Create(2, 3);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(SortedStrArray_Insert(s, "b", 1));
   ASSERT_TRUE(SortedStrArray_Insert(s, "a", 2));
   EXPECT_EQ(SortedStrArray_Capacity(s), 2);
   ASSERT_TRUE(SortedStrArray_Insert(s, "c", 3));
   EXPECT_EQ(SortedStrArray_Capacity(s), 5);
   ASSERT_TRUE(SortedStrArray_RemoveAt(s, 0));
   EXPECT_EQ(SortedStrArray_Capacity(s), 2);   /* 5 - 2 >= 3 */
   ASSERT_TRUE(SortedStrArray_RemoveAt(s, 0));
   EXPECT_EQ(SortedStrArray_Capacity(s), 2);   /* 2 - 1 < 3 */
   EXPECT_EQ(Keys(s), (std::vector<std::string>{"c=3"}));

   /* A step below 1 cannot make room. */
   SortedStrArray_SetGrowth(s, 0);
   // Still fits into the capacity of 2. The next insertion would have to grow, so it is refused
   // and leaves the array as it was.
   ASSERT_TRUE(SortedStrArray_Insert(s, "d", 4));
   EXPECT_FALSE(SortedStrArray_Insert(s, "e", 5));
   EXPECT_EQ(Keys(s), (std::vector<std::string>{"c=3", "d=4"}));
   SortedStrArray_Destroy(s);

   /* Capacity 0: no array until the first insertion. */
   s = SortedStrArray_Create(0, 4);
   EXPECT_EQ(s->root->entries, 0u);
   ASSERT_TRUE(SortedStrArray_Insert(s, "x", 1));
   EXPECT_EQ(SortedStrArray_Capacity(s), 4);
   ASSERT_TRUE(SortedStrArray_RemoveAt(s, 0));
   // Once the last entry is gone the four unused places make a full step, so the array itself is
   // released.
   EXPECT_EQ(SortedStrArray_Capacity(s), 0);
   EXPECT_EQ(s->root->entries, 0u);
   SortedStrArray_Destroy(s);
}

void
FreedWithArray(SortedStrArray *, uintptr_t v)
{
   // The added 1000 shows which of the two kinds of free function was called.
   gFreed.push_back(v + 1000);
}

TEST(SortedStrArray, OrderFindRangesAndValueFree)
{
   gFreed.clear();
   SortedStrArray *s = SortedStrArray_Create(1, 2);
   // The values are the insertion positions, so the listing below shows that equal keys stay in
   // the order they were added: m=0, m=2, m=5.
   const char *keys[] = {"m", "b", "m", "z", "a", "m"};
   for (uintptr_t i = 0; i < 6; i++) {
      ASSERT_TRUE(SortedStrArray_Insert(s, keys[i], i));
   }
   EXPECT_FALSE(SortedStrArray_Insert(s, NULL, 9));
   EXPECT_EQ(Keys(s), (std::vector<std::string>{"a=4", "b=1", "m=0", "m=2",
                                                "m=5", "z=3"}));
   int32 idx = -7;
   ASSERT_TRUE(SortedStrArray_Find(s, "m", &idx));
   // Three entries match, and only the key is checked, as any of them would do.
   EXPECT_STREQ(SortedStrArray_GetKey(s, idx), "m");
   ASSERT_TRUE(SortedStrArray_Find(s, "z", &idx));
   EXPECT_EQ(idx, 5);
   idx = -7;
   EXPECT_FALSE(SortedStrArray_Find(s, "n", &idx));
   // A failed search leaves the caller's index untouched.
   EXPECT_EQ(idx, -7);

   EXPECT_EQ(SortedStrArray_GetKey(s, 6), nullptr);
   EXPECT_EQ(SortedStrArray_GetKey(s, -1), nullptr);
   EXPECT_EQ(SortedStrArray_GetValue(s, 6), 0u);
   EXPECT_FALSE(SortedStrArray_SetValue(s, 6, 1));
   EXPECT_TRUE(SortedStrArray_SetValue(s, 0, 40));
   EXPECT_FALSE(SortedStrArray_RemoveAt(s, 6));

   SortedStrArray_SetValueFreeFn(s, Freed);
   // The end index is exclusive, so 2 to 2 is empty and refused, as are a negative start and an
   // end past the count of 6.
   EXPECT_FALSE(SortedStrArray_RemoveRange(s, 2, 2));
   EXPECT_FALSE(SortedStrArray_RemoveRange(s, -1, 2));
   EXPECT_FALSE(SortedStrArray_RemoveRange(s, 4, 7));
   ASSERT_TRUE(SortedStrArray_RemoveRange(s, 2, 5));
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 2, 5}));
   EXPECT_EQ(Keys(s), (std::vector<std::string>{"a=40", "b=1", "z=3"}));

   EXPECT_EQ(SortedStrArray_SetValueFreeFnWithArray(s, FreedWithArray),
             nullptr);
   // Setting the free function that also gets the array switches off the plain one, so a value is
   // not freed twice.
   EXPECT_EQ(s->valueFreeFn, nullptr);
   SortedStrArray_Clear(s);
   EXPECT_EQ(SortedStrArray_Count(s), 0);
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{0, 2, 5, 1040, 1001, 1003}));
   SortedStrArray_Clear(s);
   SortedStrArray_Destroy(s);
   SortedStrArray_Destroy(NULL);
}

} // namespace
