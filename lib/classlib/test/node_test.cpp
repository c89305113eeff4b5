/* node_test.cpp --
 *    The document model: tree operations and the changes they report,
 *    texts, attributes, deep copies and listener registration.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "NodeInt.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/StringMap.h"
#include "vma/ThreadLib.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Catch;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

// Changes small trees and checks two things: the links between the nodes, and the notifications
// the parent received. RecordingElement turns each notification into a line of a log; Family owns
// such a parent with one-letter children and empties the log once they are in place, so a test
// sees only its own changes. Later tests cover texts, attributes, deep copies and listener
// registration, mostly on plain elements. A node taken out of a tree is the test's to free, while
// a Family frees what is still linked to its parent.
std::string
Identity(const Interface &object)
{
   StringRef text;
   object.ToString(text);
   return Str(text);
}


// "-" stands for no node and "?" for a node without a name, so a log line ending in "after -"
// means the child was the first one.
std::string
NameOf(const Node *node)
{
   if (node == nullptr) {
      return "-";
   }
   return node->GetName() != nullptr ? node->GetName() : "?";
}


/* The names of node's children, checking every link on the way. */
std::string
Children(const Node *node)
{
   std::string names;
   const Node *previous = nullptr;
   for (const Node *c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      EXPECT_EQ(c->GetParent(), node) << NameOf(c);
      EXPECT_EQ(c->GetPreviousSibling(), previous) << NameOf(c);
      // The comma is chosen before the name is added, so only the first name goes without one.
      names += (names.empty() ? "" : ",") + NameOf(c);
      previous = c;
   }
   // For an empty list previous is still null, so the last child has to be null as well.
   EXPECT_EQ(node->GetLastChild(), previous);
   return names;
}


// Looks only at the links to the parent and the siblings; a detached node may still have children
// of its own.
bool
Detached(const Node *node)
{
   return node->GetParent() == nullptr && node->GetNextSibling() == nullptr &&
          node->GetPreviousSibling() == nullptr;
}


/* An element that logs the changes reported to it. */
class RecordingElement : public ElementNode {
public:
   // The log is borrowed and must outlive the element.
   RecordingElement(const char *tag, std::vector<std::string> *log) : log(log)
   {
      Init(ElementNodeType, false);
      SetName(nullptr, StrDup(tag));
   }

   void NotifyAdded(Node *child, bool flag) override
   {
      // A false flag would leave " noflag" in the log. The expected logs contain none, so they
      // also check that ordinary insertions pass true.
      log->push_back("add " + NameOf(child) + (flag ? "" : " noflag"));
   }
   void NotifyAddedAlt(Node *child, bool) override
   {
      log->push_back("addAlt " + NameOf(child));
   }
   // previous is the sibling before the removed child, or null for the first one. The child is
   // named by its path, and the two paths are expected to be equal.
   void NotifyRemoved(StringRef paths[2], Node *previous, bool) override
   {
      log->push_back("remove " + Str(paths[0]) + " after " + NameOf(previous));
      EXPECT_EQ(Str(paths[0]), Str(paths[1]));
   }
   void NotifyRemovedAlt(StringRef paths[2], Node *previous, bool) override
   {
      log->push_back("removeAlt " + Str(paths[0]) + " after " + NameOf(previous));
   }
   void NotifyReplaced(StringRef paths[2], Node *newChild, bool, bool) override
   {
      log->push_back("replace " + Str(paths[0]) + " by " + NameOf(newChild));
   }

   std::vector<std::string> *log;
};


/* A parent p with children named by the letters of names. */
struct Family {
   // Declared before p on purpose: members are initialised in this order, and p is given the
   // address of log. The log is also still alive while the destructor deletes the tree.
   std::vector<std::string> log;
   RecordingElement *p;
   // Borrowed pointers in the order of creation. Moving or removing a child does not update them,
   // so f[2] stays the third child made, wherever it is now.
   std::vector<Node *> kids;

   explicit Family(const std::string &names) : p(new RecordingElement("p", &log))
   {
      for (char c : names) {
         Node *kid = NewNamedElement(std::string(1, c).c_str(), false);
         kids.push_back(kid);
         p->AppendChild(kid);
      }
      // Appending the children has logged one line for each; drop them so that tests start with an
      // empty log.
      log.clear();
   }
   // Frees p and whatever is linked below it at that moment. A child that was removed or replaced
   // has to be freed by the test.
   ~Family() { p->DeleteTree(); }
   Node *operator[](int i) { return kids[i]; }
};

} // namespace


TEST(VmaNodeTree, InsertionsLinkInOrder)
{
   {
      Family f("ac");
      Node *b = NewNamedElement("b", false);
      EXPECT_EQ(f.p->InsertBefore(b, f[1]), b);
      EXPECT_EQ(Children(f.p), "a,b,c");
      Node *d = NewNamedElement("d", false);
      EXPECT_EQ(f.p->InsertBefore(d, nullptr), d);   /* appends */
      Node *z = NewNamedElement("z", false);
      f.p->InsertBefore(z, f[0]);
      Node *y = NewNamedElement("y", false);
      // d is the last child here, so inserting after it must also move the parent's last-child
      // link, which Children checks.
      f.p->InsertAfter(y, d);
      Node *x = NewNamedElement("x", false);
      f.p->InsertAfter(x, z);
      EXPECT_EQ(Children(f.p), "z,x,a,b,c,d,y");
      EXPECT_EQ(f.log, (std::vector<std::string>{ "add b", "add d", "add z", "add y", "add x" }));
   }
   {
      /* A child already in the tree moves: removal, then addition. */
      Family f("abc");
      // c is already the last child, yet the append is not skipped: it is removed and added again,
      // and both changes are reported.
      f.p->AppendChild(f[2]);
      EXPECT_EQ(Children(f.p), "a,b,c");
      f.p->InsertAfter(f[0], f[2]);
      EXPECT_EQ(Children(f.p), "b,c,a");
      EXPECT_EQ(f.log, (std::vector<std::string>{ "remove p/c after b", "add c",
                                                  "remove p/a after -", "add a" }));
   }
}


TEST(VmaNodeTree, MovingBetweenParentsDetachesFirst)
{
   Family from("ab");
   Family to("x");
   to.p->AppendChild(from[0]);
   // The moved node now hangs below to and is freed with it. Erasing the pointer keeps from.kids
   // in step with what from still holds.
   from.kids.erase(from.kids.begin());
   EXPECT_EQ(Children(from.p), "b");
   EXPECT_EQ(Children(to.p), "x,a");
   EXPECT_EQ(from.log, (std::vector<std::string>{ "remove p/a after -" }));
   EXPECT_EQ(to.log, (std::vector<std::string>{ "add a" }));
}


TEST(VmaNodeTree, RemoveChildUnlinksAndHandsBack)
{
   Family f("abbc");
   // Of the letters a, b, b, c this is the second b. It is reported as p/b[1], with the first b as
   // its previous sibling.
   Node *b1 = f[2];
   EXPECT_EQ(f.p->RemoveChild(b1), b1);
   EXPECT_TRUE(Detached(b1));
   EXPECT_EQ(Children(f.p), "a,b,c");
   /* The path is taken while the child is still linked. */
   EXPECT_EQ(f.log, (std::vector<std::string>{ "remove p/b[1] after b" }));
   b1->DeleteTree();

   Family only("a");
   Node *a = only.p->RemoveChild(only[0]);
   // Removing the only child has to clear both end links of the parent.
   EXPECT_EQ(only.p->GetFirstChild(), nullptr);
   EXPECT_EQ(only.p->GetLastChild(), nullptr);
   EXPECT_TRUE(Detached(a));
   a->Release();

   /* Not our child: refused, nothing changes. */
   Family other("x");
   auto e = Catch<IllegalArgumentException>([&] { f.p->RemoveChild(other[0]); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Wrong parent");
   EXPECT_EQ(Children(other.p), "x");
   Node *loose = NewNamedElement("loose", false);
   // A node with no parent at all is refused like one with another parent; it stays the caller's
   // and is released here.
   EXPECT_NE(Catch<IllegalArgumentException>([&] { f.p->RemoveChild(loose); }), nullptr);
   loose->Release();
}


TEST(VmaNodeTree, ReplaceChildTakesThePlace)
{
   struct Case {
      const char *children;
      int oldIndex;
      const char *want;
   } cases[] = {
      { "abc", 1, "a,n,c" },
      { "abc", 0, "n,b,c" },
      { "abc", 2, "a,b,n" },
      { "b", 0, "n" },
   };
   for (const Case &t : cases) {
      Family f(t.children);
      Node *n = NewNamedElement("n", false);
      Node *old = f[t.oldIndex];
      EXPECT_EQ(f.p->ReplaceChild(n, old), old);
      EXPECT_EQ(Children(f.p), t.want);
      EXPECT_TRUE(Detached(old));
      // A replacement is reported as a single change, not as a removal followed by an addition.
      // The old child comes back unlinked and is freed by the caller.
      ASSERT_EQ(f.log.size(), 1u);
      EXPECT_EQ(f.log[0], "replace p/" + NameOf(old) + " by n");
      old->DeleteTree();
   }

   /* The new child may be a neighbour of the old one. */
   Family f("xaby");
   // a stands directly before b, so taking it out of its old place changes the links around b. The
   // new child must still end up between x and y: x,a,b,y becomes x,a,y.
   Node *b = f.p->ReplaceChild(f[1], f[2]);
   EXPECT_EQ(Children(f.p), "x,a,y");
   EXPECT_TRUE(Detached(b));
   b->DeleteTree();

   /* An old child of another parent is refused; the new one stays put. */
   Family g("ab");
   Family h("c");
   // The old child passed is g.p itself, which is not one of its own children. The refusal has to
   // come before h[0] is unlinked, as the check of h's children shows.
   auto e = Catch<IllegalArgumentException>([&] { g.p->ReplaceChild(h[0], g.p); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Node::ReplaceChild");
   EXPECT_NE(Catch<IllegalArgumentException>([&] { g.p->ReplaceChild(g[0], h[0]); }), nullptr);
   EXPECT_EQ(Children(g.p), "a,b");
   EXPECT_EQ(Children(h.p), "c");
}


TEST(VmaNodeTree, LinkBreakingRequestsAreRefused)
{
   Family f("ab");
   Node *a = f[0];
   Node *inner = NewNamedElement("i", false);
   // Makes a chain p, a, inner, so that moving p below inner, or below a, would close a cycle. The
   // append is made on a, a plain element, and leaves no line in f.log.
   a->AppendChild(inner);
   Family other("x");
   Node *fresh = NewNamedElement("n", false);

   struct Case {
      const char *what;
      std::function<void()> call;
   } cases[] = {
      { "append to itself", [&] { a->AppendChild(a); } },
      { "append an ancestor", [&] { inner->AppendChild(f.p); } },
      { "append null", [&] { f.p->AppendChild(nullptr); } },
      { "insert before itself", [&] { f.p->InsertBefore(a, a); } },
      { "insert after itself", [&] { f.p->InsertAfter(a, a); } },
      { "reference of another parent", [&] { f.p->InsertBefore(fresh, other[0]); } },
      { "insert after null", [&] { f.p->InsertAfter(fresh, nullptr); } },
      { "replace by itself", [&] { f.p->ReplaceChild(a, a); } },
      { "replace by an ancestor", [&] { a->ReplaceChild(f.p, inner); } },
   };
   for (const Case &t : cases) {
      // The state is compared after every refused call, so a request that unlinked something
      // before throwing would be noticed in its own row. The log must stay empty too.
      EXPECT_NE(Catch<IllegalArgumentException>(t.call), nullptr) << t.what;
      EXPECT_EQ(Children(f.p), "a,b") << t.what;
      EXPECT_EQ(Children(a), "i") << t.what;
      EXPECT_TRUE(Detached(fresh)) << t.what;
   }
   EXPECT_TRUE(f.log.empty());
   fresh->Release();
}


TEST(VmaNodeTree, AltFormsReportTheSecondKind)
{
   Family f("a");
   Node *b = NewNamedElement("b", false);
   f.p->AppendChildAlt(b);
   f.p->RemoveChildAlt(b);
   EXPECT_EQ(f.log, (std::vector<std::string>{ "addAlt b", "removeAlt p/b after a" }));
   b->Release();
}


TEST(VmaNodeTree, SetChildrenLinksSilently)
{
   Family f("xy");
   Node *a = NewNamedElement("a", false);
   Node *b = NewNamedElement("b", false);
   Node *c = NewNamedElement("c", false);
   Node *nodes[] = { a, b, c };

   // The arguments after the array are the first index and the count. A count of 0 leaves the
   // present children as they are.
   f.p->SetChildren(nodes, 0, 0);
   EXPECT_EQ(Children(f.p), "x,y");

   // Takes just nodes[1]. The new list replaces x and y, and b becomes both first and last child
   // with no siblings.
   f.p->SetChildren(nodes, 1, 1);
   EXPECT_EQ(f.p->GetFirstChild(), b);
   EXPECT_EQ(f.p->GetLastChild(), b);
   EXPECT_EQ(b->GetNextSibling(), nullptr);
   EXPECT_EQ(b->GetPreviousSibling(), nullptr);

   // b is linked already and is passed again; its sibling links are set anew from its place in the
   // array.
   f.p->SetChildren(nodes, 0, 3);
   EXPECT_EQ(Children(f.p), "a,b,c");
   EXPECT_TRUE(f.log.empty());
   /* The former children were dropped untouched: free them ourselves. */
   f.kids[0]->Release();
   f.kids[1]->Release();
}


TEST(VmaNodeText, TextsAreStoredAsGiven)
{
   RecordingWriter w;
   Node *bare = NewNamedElement("e", false);
   // Starts with a text in it, to show that GetText empties the reference when the node has no
   // text and does not leave it as it was.
   StringRef out(StringRef::BORROWED, "junk", 4);
   bare->GetText(out);
   EXPECT_TRUE(out.IsEmpty());
   bare->WriteText(w);
   // With no text the writer is not called at all, not even with a count of 0.
   EXPECT_TRUE(w.writes.empty());
   EXPECT_EQ(bare->GetType(), ElementNodeType);
   EXPECT_EQ(bare->AsElement(), bare);
   EXPECT_EQ(bare->AsEditableString(), nullptr);
   EXPECT_EQ(bare->AsStringBuffer(), nullptr);
   bare->Release();

   // The reference covers 2 of the 8 characters, so the node's text is "hi": the length counts,
   // not the terminator.
   Node *t = NewTextElement(TextNodeType, StringRef(StringRef::BORROWED, "hi there", 2));
   t->GetText(out);
   EXPECT_EQ(Str(out), "hi");
   EXPECT_FALSE(out.IsOwned());
   t->WriteText(w);
   EXPECT_EQ(w.data, "hi");
   EXPECT_EQ(w.writes, std::vector<int>{ 2 });
   EXPECT_EQ(t->GetName(), nullptr);
   t->Release();

   Node *empty = NewTextElement(TextNodeType, (const char *)nullptr);
   empty->GetText(out);
   EXPECT_TRUE(out.IsEmpty());
   empty->Release();

   Node *q = NewQualifiedElement("p", "a", ElementNodeType);
   EXPECT_STREQ(q->GetPrefix(), "p");
   EXPECT_STREQ(q->GetName(), "a");
   q->SetName(nullptr, StrDup("b"));
   // Passing a null prefix removes the earlier "p"; the old prefix is not kept.
   EXPECT_EQ(q->GetPrefix(), nullptr);
   EXPECT_STREQ(q->GetName(), "b");
   q->Release();
}


TEST(VmaNodeAttributes, SetReplacesAndTakesTheText)
{
   Node *e = NewNamedElement("e", false);
   StringLib::_StringMapIterator *it = nullptr;
   StringRef out;
   // Both calls report false while there are no attributes, and no iterator is needed from the
   // first one.
   EXPECT_FALSE(e->GetAttributes(it));
   EXPECT_FALSE(e->GetAttribute(StringRef("x"), out));

   /* An owned value's buffer is taken over; the reference borrows it. */
   StringRef owned(StringRef::COPY, "one", 3);
   const char *buffer = owned.Chars();
   // The result tells whether the key was there before: false for a new key, true when a value is
   // replaced, as with "two" below.
   EXPECT_FALSE(e->SetAttribute(StringRef("x"), owned));
   EXPECT_FALSE(owned.IsOwned());
   ASSERT_TRUE(e->GetAttribute(StringRef("x"), out));
   EXPECT_EQ(out.Chars(), buffer);
   EXPECT_EQ(Str(out), "one");

   StringRef borrowed(StringRef::BORROWED, "two", 3);
   EXPECT_TRUE(e->SetAttribute(StringRef("x"), borrowed));
   ASSERT_TRUE(e->GetAttribute(StringRef("x"), out));
   EXPECT_EQ(Str(out), "two");
   // A borrowed value is copied, since the element cannot take over a buffer the reference does
   // not own. Compare the owned value above, where the pointer stayed the same.
   EXPECT_NE(out.Chars(), borrowed.Chars());

   StringRef other(StringRef::BORROWED, "3", 1);
   EXPECT_FALSE(e->SetAttribute(StringRef("y"), other));

   ASSERT_TRUE(e->GetAttributes(it));
   std::vector<std::string> pairs;
   StringRef key;
   char *value;
   while (it->Next(key, &value)) {
      pairs.push_back(Str(key) + "=" + value);
   }
   // The iterator belongs to the caller. The pairs are sorted before comparing so that the test
   // does not depend on the order in which the map yields them.
   delete it;
   std::sort(pairs.begin(), pairs.end());
   EXPECT_EQ(pairs, (std::vector<std::string>{ "x=two", "y=3" }));
   e->Release();
}


TEST(VmaNodeCopy, CloneIsAnIndependentDeepCopy)
{
   Node *root = NewNamedElement("root", false);
   Node *mid = NewQualifiedElement("p", "mid", ElementNodeType);
   Node *leaf = NewNamedElement("leaf", false);
   StringRef v(StringRef::BORROWED, "1", 1);
   mid->SetAttribute(StringRef("k"), v);
   root->AppendChild(mid);
   mid->AppendChild(leaf);
   leaf->AppendChild(NewTextElement(TextNodeType, "text"));
   root->AppendChild(NewNamedElement("last", false));

   StringRef before;
   NodeToString(root, before);
   ASSERT_EQ(Str(before), "<root><p:mid k=\"1\"><leaf>text</leaf></p:mid><last/></root>");

   Node *copy = root->Clone();
   EXPECT_TRUE(Detached(copy));
   StringRef copied;
   NodeToString(copy, copied);
   EXPECT_EQ(Str(copied), Str(before));
   EXPECT_EQ(Children(copy), "mid,last");
   EXPECT_NE(copy->GetFirstChild(), mid);
   EXPECT_EQ(Identity(*copy).rfind("ElementNode@", 0), 0u);

   /* Changing the copy leaves the source alone. */
   Node *copyMid = copy->GetFirstChild();
   StringRef changed(StringRef::BORROWED, "2", 1);
   copyMid->SetAttribute(StringRef("k"), changed);
   copyMid->SetName(nullptr, StrDup("other"));
   // The changes reach several depths, an attribute, a name, a grandchild's children and the child
   // list, so a part shared between copy and source would alter the source's text.
   copyMid->GetFirstChild()->AppendChild(NewNamedElement("extra", false));
   copy->RemoveChild(copy->GetLastChild())->DeleteTree();
   StringRef after;
   NodeToString(root, after);
   EXPECT_EQ(Str(after), Str(before));

   // Both trees are deleted in full, which works only if they share no node.
   copy->DeleteTree();
   root->DeleteTree();
}


TEST(VmaNodeListeners, OnlyListeningNodesAcceptListeners)
{
   // The integers only lend two distinct addresses. Listeners are stored and compared as pointers,
   // and no change to a tree happens in this test, so nothing is called through them.
   int a, b;
   NodeListener *la = reinterpret_cast<NodeListener *>(&a);
   NodeListener *lb = reinterpret_cast<NodeListener *>(&b);

   Node *plain = NewElement(ElementNodeType);
   auto add = Catch<RuntimeException>([&] { plain->AddNodeListener(la); });
   ASSERT_NE(add, nullptr);
   EXPECT_STREQ(add->GetMessage(), "ElementNode::AddNodeListener");
   auto remove = Catch<RuntimeException>([&] { plain->RemoveNodeListener(la); });
   ASSERT_NE(remove, nullptr);
   EXPECT_STREQ(remove->GetMessage(), "ElementNode::RemoveNodeListener");
   EXPECT_FALSE(plain->AsElement()->HasListenerSupport());
   plain->Release();

   Node *doc = NewDocument(DocumentNodeType);
   EXPECT_EQ(Identity(*doc).rfind("DocumentImpl@", 0), 0u);
   ElementNode *d = doc->AsElement();
   ASSERT_TRUE(d->HasListenerSupport());
   EXPECT_NE(d->GetListenerLock(), nullptr);
   // The array object stays the same while it grows; only its entries pointer moves, so entries
   // has to be read afresh each time.
   const ListenerArray *array = d->GetListeners();

   /* Five fit inside; the sixth makes (5 + 1) * 1.5 = 9 places. */
   std::vector<NodeListener *> want;
   for (int i = 0; i < 10; i++) {
      NodeListener *l = i % 2 == 0 ? la : lb;
      d->AddNodeListener(l);
      want.push_back(l);
      // Adding at i = 5 finds 5 places full and makes 9; adding at i = 9 finds 9 full and makes (9
      // + 1) * 1.5 = 15. Duplicates are accepted, each taking a place of its own.
      int wantCapacity = i < 5 ? 5 : i < 9 ? 9 : 15;
      EXPECT_EQ(array->capacity, wantCapacity) << i;
      EXPECT_EQ(array->entries == array->inlineEntries, i < 5) << i;
   }
   d->RemoveNodeListener(lb);   /* the first occurrence only */
   // lb was added at the odd indexes, so its first occurrence is index 1. The rest keep their
   // order, leaving 9 entries.
   want.erase(want.begin() + 1);
   int c;
   // Removing a listener that was never added changes nothing and does not throw.
   d->RemoveNodeListener(reinterpret_cast<NodeListener *>(&c));
   ASSERT_EQ(array->count, (int)want.size());
   for (int i = 0; i < array->count; i++) {
      EXPECT_EQ(array->entries[i], want[i]) << i;
   }

   /* A copy keeps listener support but not the listeners. */
   Node *copy = doc->Copy();
   ASSERT_TRUE(copy->AsElement()->HasListenerSupport());
   EXPECT_EQ(copy->AsElement()->GetListeners()->count, 0);
   EXPECT_NE(copy->AsElement()->GetListenerLock(), d->GetListenerLock());
   copy->Release();

   Node *named = NewNamedElement("n", true);
   EXPECT_TRUE(named->AsElement()->HasListenerSupport());
   named->Release();
   doc->Release();
}


TEST(VmaNodeListeners, ChangesWithoutListenersClimbAndDrop)
{
   /* A document above a tree with no listener registered anywhere: the
    * records reach the top and vanish. */
   Node *doc = NewDocument(DocumentNodeType);
   Node *root = NewNamedElement("r", true);
   doc->AppendChild(root);
   Node *kid = NewNamedElement("k", false);
   root->AppendChild(kid);
   // ReplaceChild returns the old child and RemoveChild the removed one, both unlinked, so each
   // can be released in the same statement. The new child j is the one removed next.
   root->ReplaceChild(NewNamedElement("j", false), kid)->Release();
   root->RemoveChild(root->GetFirstChild())->Release();
   EXPECT_EQ(Children(doc), "r");
   doc->DeleteTree();
}
