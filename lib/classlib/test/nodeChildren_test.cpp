/* nodeChildren_test.cpp --
 *    Children by name, child texts, keyed entries, paths and attributes
 *    by name prefix.
 */
#include <string>

#include <gtest/gtest.h>

#include "vmaTestUtil.h"
#include "vma/Node.h"
#include "vma/NodeChildren.h"
#include "vma/NodeListener.h"
#include "vma/NodeType.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Catch;
using vmatest::Str;

namespace {

std::string
Xml(Node *node)
{
   StringRef text;
   NodeToString(node, text);
   return Str(text);
}


// Builds a tree in one expression. The children pass to the new element, so DeleteTree on the
// outermost one frees them all.
Node *
Element(const char *name, std::initializer_list<Node *> children = {})
{
   Node *e = NewNamedElement(name, false);
   for (Node *c : children) {
      e->AppendChild(c);
   }
   return e;
}


Node *
Text(const char *text)
{
   return NewTextElement(TextNodeType, text);
}

} // namespace


TEST(VmaNodeChildren, FindByNameSkipsUnnamedAndOtherNames)
{
   // Two elements named B with C between them, after a text node, which has no name.
   Node *parent = Element("p", {Text("t"), Element("B"), Element("C"), Element("B")});
   Node *first = parent->GetFirstChild()->GetNextSibling();
   Node *second = parent->GetLastChild();

   EXPECT_EQ(FindChild(parent, StringRef("B")), first);
   // The search starts behind the node given; otherwise it would return first itself.
   EXPECT_EQ(FindNextSibling(first, StringRef("B")), second);
   EXPECT_EQ(FindNextSibling(second, StringRef("B")), nullptr);
   EXPECT_EQ(FindChild(parent, StringRef("Bx")), nullptr);
   // The reference covers one character of "Bx", so it means "B": lengths are compared, not the
   // text up to the terminating zero.
   EXPECT_EQ(FindChild(parent, StringRef(StringRef::BORROWED, "Bx", 1)), first);
   // A null start is accepted and gives null, which suits a parent without children.
   EXPECT_EQ(FindSiblingByName(nullptr, StringRef("B")), nullptr);
   // A node without a name does not match the empty name either.
   EXPECT_FALSE(HasName(parent->GetFirstChild(), StringRef("")));
   EXPECT_TRUE(HasName(parent, StringRef("p")));
   parent->DeleteTree();
}


TEST(VmaNodeChildren, ReplaceOrAppendByName)
{
   Node *parent = Element("p", {Element("a"), Element("b")});
   Node *oldB = parent->GetLastChild();
   Node *newB = Element("b", {Text("2")});
   // The old child comes back detached and now belongs to the caller, who has to delete it. The
   // new one takes its place in the order.
   EXPECT_EQ(ReplaceOrAppendByName(parent, newB), oldB);
   EXPECT_EQ(oldB->GetParent(), nullptr);
   oldB->DeleteTree();
   // Null tells the caller that nothing was replaced and the node was appended.
   EXPECT_EQ(ReplaceOrAppendByName(parent, Element("c")), nullptr);
   EXPECT_EQ(Xml(parent), "<p><a/><b>2</b><c/></p>");
   parent->DeleteTree();
}


TEST(VmaNodeChildren, ChildTextsAndTheirErrors)
{
   // Two unlike fields: "empty" has no child at all, "blank" has a text node of length zero.
   Node *entry = Element("entry", {Element("empty"), Element("blank", {Text("")})});

   /* Created, then replaced in place: still one "name" child. */
   SetChildText(entry, "name", StringRef("x"));
   EXPECT_EQ(Xml(entry), "<entry><empty/><blank></blank><name>x</name></entry>");
   SetChildText(entry, "name", StringRef("y"));
   // The text remains "y" after this call, as the XML below shows.
   SetChildText(entry, "name", StringRef(""));
   EXPECT_EQ(Xml(entry), "<entry><empty/><blank></blank><name>y</name></entry>");
   Node *name = FindChild(entry, StringRef("name"));
   // An element made by SetChildText can carry listeners and holds static text, unlike the nodes
   // the helpers above build.
   EXPECT_TRUE(name->AsElement()->HasListenerSupport());
   EXPECT_EQ(name->GetFirstChild()->GetType(), StaticTextNodeType);

   StringRef text;
   GetChildText(entry, "name", text);
   EXPECT_EQ(Str(text), "y");

   /* An existing field without text gets the text appended. */
   SetChildText(entry, "empty", StringRef("z"));
   GetChildText(entry, "empty", text);
   EXPECT_EQ(Str(text), "z");

   // GetChildText tells three failures apart by message: no such child, a child whose text is
   // empty, and a child with no node below it. The last one needs the separate tree further down,
   // since "empty" has been given text by now.
   struct {
      const char *tag;
      const char *message;
   } failures[] = {
      {"missing", "Tag not found"},
      {"blank", "No text node value"},
   };
   for (const auto &f : failures) {
      auto e = Catch<RuntimeException>([&] { GetChildText(entry, f.tag, text); });
      ASSERT_NE(e, nullptr) << f.tag;
      EXPECT_STREQ(e->GetMessage(), f.message) << f.tag;
   }
   Node *bare = Element("b", {Element("name")});
   auto e = Catch<RuntimeException>([&] { GetChildText(bare, "name", text); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing child");
   bare->DeleteTree();
   entry->DeleteTree();
}


TEST(VmaNodeChildren, SetChildTextReportsItsChanges)
{
   // Counts the records it is handed. The queue is a ring whose head q carries no record, so the
   // walk begins at q.next and ends on coming back to q.
   struct Counter : NodeListener {
      int records = 0;
      void ToString(StringRef &out) const override { IdentityString(this, "Counter", out); }
      void OnPending(Notifier &) override {}
      void Deliver(NodeEventQueue &q) override
      {
         for (NodeEventQueue *l = q.next; l != &q; l = l->next) {
            records++;
         }
      }
   } counter;
   Node *doc = NewDocument(DocumentNodeType);
   Node *entry = NewNamedElement("entry", false);
   doc->AppendChild(entry);
   doc->AddNodeListener(&counter);
   // The text is put into the new element before that element joins the tree; the other way round
   // there would be two records instead of one.
   SetChildText(entry, "name", StringRef("x"));   /* one add */
   SetChildText(entry, "name", StringRef("y"));   /* one replace */
   // Records wait until this flush, so the count is read after it.
   FlushNotifications();
   EXPECT_EQ(counter.records, 2);
   // The counter is a local object, so it is taken off before the tree goes.
   doc->RemoveNodeListener(&counter);
   doc->DeleteTree();
}


TEST(VmaNodeChildren, FindChildWithKey)
{
   Node *list = Element("list");
   // The repeated key shows that the first match in child order is returned.
   const char *keys[] = {"k1", "k2", "k2"};
   for (const char *k : keys) {
      Node *entry = Element("entry");
      SetChildText(entry, "key", StringRef(k));
      list->AppendChild(entry);
   }
   // An entry without a key child is passed over, not reported. Put in front, it moves the others
   // up by one, so the first "k2" is the third child.
   list->InsertBefore(Element("entry"), list->GetFirstChild());   /* no key */
   // Has a matching key but another element name, so the search for "k9" must not find it.
   list->AppendChild(Element("other", {Element("key", {Text("k9")})}));

   Node *second = list->GetFirstChild()->GetNextSibling()->GetNextSibling();
   EXPECT_EQ(FindChildWithKey(list, StringRef("entry"), StringRef("k2")), second);
   EXPECT_EQ(FindChildWithKey(list, StringRef("entry"), StringRef("k")), nullptr);
   EXPECT_EQ(FindChildWithKey(list, StringRef("entry"), StringRef("k9")), nullptr);

   // A key child without text is an error, raised when the search gets that far. "none" matches
   // nothing before it, so this last entry is reached.
   list->AppendChild(Element("entry", {Element("key")}));
   auto e = Catch<RuntimeException>(
      [&] { FindChildWithKey(list, StringRef("entry"), StringRef("none")); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Missing child");
   list->DeleteTree();
}


TEST(VmaNodeChildren, FindByPath)
{
   /* r / a / (b, b, c, b) */
   Node *root = Element("r", {Element("a", {Element("b"), Element("b", {Element("leaf")}),
                                            Element("c"), Element("b")})});
   Node *a = root->GetFirstChild();
   Node *b0 = a->GetFirstChild();
   Node *b1 = b0->GetNextSibling();

   // An index counts from 0 within a run of neighbours of the same name; without one, 0 is meant.
   // Under a the children are b, b, c, b, so the run is two long and b[2] does not mean the b
   // after c. With create set, a path also succeeds if the last step would come right behind its
   // run: b[2] and x do, b[3] and x[1] would leave a gap, and x/y lacks a step before the last.
   // Nothing is added to the tree by the call.
   struct {
      const char *path;
      bool create;
      bool result;
      Node *found;
      Node *parent;
   } cases[] = {
      {"a", false, true, a, root},
      {"/a//b", false, true, b0, a},
      {"a/b[0]", false, true, b0, a},
      {"a/b[1]", false, true, b1, a},
      {"a/b[1]/leaf", false, true, b1->GetFirstChild(), b1},
      {"a/b[2]", false, false, nullptr, a},      /* the run ends at c */
      {"a/b[2]", true, true, nullptr, a},        /* could be appended */
      {"a/b[3]", true, false, nullptr, a},
      {"a/x", false, false, nullptr, a},
      {"a/x", true, true, nullptr, a},
      {"a/x[1]", true, false, nullptr, a},
      {"a/x/y", true, false, nullptr, a},
      {"a/b[1]/new", true, true, nullptr, b1},
   };
   for (const auto &c : cases) {
      // Starts as a pointer that is not null, so the test can tell that the call itself sets null.
      Node *found = reinterpret_cast<Node *>(1);
      Node *parent = nullptr;
      EXPECT_EQ(FindByPath(root, StringRef(c.path), c.create, found, parent), c.result)
         << c.path << " create " << c.create;
      if (c.result && c.found != nullptr) {
         EXPECT_EQ(found, c.found) << c.path;
      }
      if (c.found == nullptr) {
         EXPECT_EQ(found, nullptr) << c.path;
      }
      // Checked on failure too: the parent is the last element reached, so "a/x/y" reports a.
      EXPECT_EQ(parent, c.parent) << c.path;
   }

   Node *found;
   Node *parent;
   // An index without its closing bracket throws instead of giving false. The two results are not
   // read after it.
   auto e = Catch<NumberRangeException>(
      [&] { FindByPath(root, StringRef("a/b[1"), false, found, parent); });
   EXPECT_NE(e, nullptr);
   root->DeleteTree();
}


TEST(VmaNodeChildren, FindAttributeByPrefix)
{
   Node *node = Element("n");
   StringRef key;
   StringRef value;
   // A node without attributes gives false.
   EXPECT_FALSE(FindAttribute(node, "ver", key, value));

   StringRef v(StringRef::BORROWED, "1.2", 3);
   node->SetAttribute(StringRef("version"), v);
   StringRef other(StringRef::BORROWED, "x", 1);
   node->SetAttribute(StringRef("name"), other);

   ASSERT_TRUE(FindAttribute(node, "ver", key, value));
   EXPECT_EQ(Str(key), "version");
   EXPECT_EQ(Str(value), "1.2");
   // The attribute was set from borrowed text, but both results own theirs, so a caller may keep
   // them.
   EXPECT_TRUE(key.IsOwned());
   EXPECT_TRUE(value.IsOwned());
   EXPECT_FALSE(FindAttribute(node, "versions", key, value));
   // "e" occurs inside both names but starts neither, while "versions" above is longer than the
   // name it resembles.
   EXPECT_FALSE(FindAttribute(node, "e", key, value));
   node->Release();
}
