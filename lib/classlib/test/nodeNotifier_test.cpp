/* nodeNotifier_test.cpp --
 *    Listeners and the per-thread notifier: where records land, their
 *    contents, delivery order, deferred deletes and pool reuse.
 */
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NodeInt.h"
#include "NotifierInt.h"
#include "vmaTestUtil.h"
#include "vma/IOLib.h"
#include "vma/Node.h"
#include "vma/NodeListener.h"
#include "vma/NodeType.h"

using namespace vma;
using namespace vma::NodeLib;
using vmatest::Catch;
using vmatest::Str;

namespace {

// What a record held during Deliver. The notifier empties its records and uses them again after
// the flush, so the texts and numbers are copied here and the tests can look at them later.
struct Seen {
   // Kept for comparing identity and for seeing the record emptied after the flush; its contents
   // no longer describe the change by then.
   NodeEvent *event;
   int kind;
   std::string path;
   std::string path2;
   // Depends on the kind: the new child for an add or a replace, the parent for a removal, the
   // text node itself for an edit.
   Node *node;
   std::string clone;   /* the clone written as XML, "(null)" without */
   // Their meaning changes with the kind. For a removal value1 is the index of the sibling before
   // the child, or -1; for an edit the three are offset, characters inserted and characters
   // deleted.
   int value1, value2, value3;
};


std::string
Identity(const Interface &object)
{
   StringRef text;
   object.ToString(text);
   return Str(text);
}


// Accepts null because records of removals carry no clone.
std::string
Xml(Node *node)
{
   if (node == nullptr) {
      return "(null)";
   }
   StringRef text;
   NodeToString(node, text);
   return Str(text);
}


class RecordingListener : public NodeListener {
public:
   RecordingListener(const std::string &name, std::vector<std::string> *log)
      : name(name), log(log)
   {
   }

   void ToString(StringRef &out) const override
   {
      IdentityString(this, "RecordingListener", out);
   }

   // Called when the listener gets its entry in the notifier, not once per record: two changes
   // before a flush add one line to the log.
   void OnPending(Notifier &) override
   {
      pending++;
      log->push_back(name + ":pending");
   }

   // Copies the whole queue first and then runs the test's hook. The batch is stored before the
   // hook, so a delivery whose hook throws still shows up in batches.
   void Deliver(NodeEventQueue &queue) override
   {
      log->push_back(name + ":deliver");
      std::vector<Seen> batch;
      // The queue is a ring and its head carries no record, so an empty queue ends the loop at
      // once.
      for (NodeEventQueue *l = queue.next; l != &queue; l = l->next) {
         NodeEvent *e = l->event;
         batch.push_back({e, e->kind, Str(e->path), Str(e->path2), e->node,
                          Xml(e->clone), e->value1, e->value2, e->value3});
      }
      batches.push_back(batch);
      if (onDeliver) {
         onDeliver(queue);
      }
   }

   std::string name;
   // Listeners of one test share this log, which is how the order of calls between them can be
   // compared.
   std::vector<std::string> *log;
   int pending = 0;
   std::vector<std::vector<Seen>> batches;
   // Optional; runs while the queue and its records are still valid, and may change the tree or
   // throw.
   std::function<void(NodeEventQueue &)> onDeliver;
};


// Gives access to the pool and queue counters. The notifier belongs to the calling thread, so the
// numbers say nothing about other threads.
NotifierImpl *
Impl()
{
   return static_cast<NotifierImpl *>(GetNotifier());
}


/* A document over a root element "r" with the children named. */
struct Tree {
   Node *doc;
   Node *root;

   explicit Tree(std::vector<const char *> children = {})
   {
      doc = NewDocument(DocumentNodeType);
      root = NewNamedElement("r", false);
      doc->AppendChild(root);
      for (const char *name : children) {
         root->AppendChild(NewNamedElement(name, false));
      }
      // Leaves this thread with nothing pending, so a test starts from an empty queue.
      FlushNotifications();
   }
   ~Tree() { doc->DeleteTree(); }

   // Counts from 0, and i must name an existing child. Indexes move when a child before it is
   // removed, so tests fetch nodes before they change the tree.
   Node *Child(int i) const
   {
      Node *c = root->GetFirstChild();
      while (i-- > 0) {
         c = c->GetNextSibling();
      }
      return c;
   }
};


/* A node that reports its destruction. */
class TrackedNode : public ElementNode {
public:
   TrackedNode(const char *name, std::vector<std::string> *deaths)
      : deaths(deaths)
   {
      Init(ElementNodeType, false);
      // The node is given a copy of the name, not the caller's literal.
      SetName(nullptr, StrDup(name));
   }
   // Logs the name while the base part of the node, which holds it, still exists. The order of the
   // entries is the order of destruction.
   ~TrackedNode() override { deaths->push_back(GetName()); }

private:
   std::vector<std::string> *deaths;
};

} // namespace


TEST(VmaNotifier, ChangeWithoutListenersMakesNoRecord)
{
   Tree tree({"a", "b"});
   // Taken after the tree is built, since earlier tests on this thread may have left records in
   // the pool.
   int freeBefore = Impl()->CountFreeEvents();
   tree.root->AppendChild(NewNamedElement("c", false));
   tree.root->RemoveChild(tree.Child(0))->Release();
   EXPECT_EQ(Impl()->CountEventsInUse(), 0);
   // An unchanged pool shows that the two changes above did not add a record to it.
   EXPECT_EQ(Impl()->CountFreeEvents(), freeBefore);
   EXPECT_EQ(Impl()->CountPendingEntries(), 0);
}


TEST(VmaNotifier, AddedChildReachesDocumentListenerOnFlushOnly)
{
   std::vector<std::string> log;
   RecordingListener listener("doc", &log);
   Tree tree({"a"});
   tree.doc->AddNodeListener(&listener);

   Node *child = NewNamedElement("k", false);
   StringRef one(StringRef::BORROWED, "1", 1);
   // Set before the child joins the tree, so it belongs to the state the add record copies.
   child->SetAttribute(StringRef("x"), one);
   tree.root->AppendChild(child);

   // The listener hears at once that something waits, but gets the records at the flush.
   EXPECT_EQ(listener.pending, 1);
   EXPECT_TRUE(listener.batches.empty());
   FlushNotifications();

   ASSERT_EQ(listener.batches.size(), 1u);
   ASSERT_EQ(listener.batches[0].size(), 1u);
   const Seen &s = listener.batches[0][0];
   EXPECT_EQ(s.kind, NodeEvent::ADDED);
   // Paths start at the root element; the document adds no step.
   EXPECT_EQ(s.path, "r/k");
   EXPECT_EQ(s.path2, "r/k");
   EXPECT_EQ(s.node, child);
   // The clone is a copy of the child with its attributes.
   EXPECT_EQ(s.clone, "<k x=\"1\"/>");
   EXPECT_EQ(s.value1, 1);

   /* After the flush the record is back in the pool, emptied. */
   EXPECT_EQ(s.event->node, nullptr);
   EXPECT_EQ(s.event->clone, nullptr);
   EXPECT_TRUE(s.event->path.IsEmpty());
   EXPECT_EQ(Impl()->CountEventsInUse(), 0);
   EXPECT_EQ(Impl()->CountPendingEntries(), 0);

   /* A flush with nothing pending calls nobody. */
   FlushNotifications();
   EXPECT_EQ(listener.batches.size(), 1u);
   tree.doc->RemoveNodeListener(&listener);
}


TEST(VmaNotifier, RecordContentsByKind)
{
   std::vector<std::string> log;
   RecordingListener listener("doc", &log);
   Tree tree({"a", "b", "c"});
   tree.doc->AddNodeListener(&listener);

   // Both are fetched first, because the removals below shift the indexes.
   Node *b = tree.Child(1);
   Node *a = tree.Child(0);
   // RemoveChild hands the detached child back, and the caller gives up the reference.
   tree.root->RemoveChild(b)->Release();           /* second of three */
   tree.root->RemoveChild(a)->Release();           /* first: no sibling before */
   Node *n = NewNamedElement("n", false);
   // After two removals "c" is the first child, so index 0 names it.
   Node *c = tree.root->ReplaceChild(n, tree.Child(0));
   c->Release();
   tree.root->AppendChildAlt(NewNamedElement("z", false));
   tree.root->RemoveChildAlt(tree.Child(1))->Release();
   FlushNotifications();

   ASSERT_EQ(listener.batches.size(), 1u);
   const std::vector<Seen> &got = listener.batches[0];
   // Five changes before one flush arrive as one batch, in the order they were made.
   ASSERT_EQ(got.size(), 5u);

   EXPECT_EQ(got[0].kind, NodeEvent::REMOVED);
   EXPECT_EQ(got[0].path, "r/b");
   // The child has left the tree, so the record points to the parent it was taken from.
   EXPECT_EQ(got[0].node, tree.root);
   EXPECT_EQ(got[0].clone, "(null)");
   EXPECT_EQ(got[0].value1, 0);   /* "a", before the removed child */
   EXPECT_EQ(got[0].value2, 1);

   EXPECT_EQ(got[1].kind, NodeEvent::REMOVED);
   EXPECT_EQ(got[1].path, "r/a");
   EXPECT_EQ(got[1].value1, -1);

   EXPECT_EQ(got[2].kind, NodeEvent::REPLACED);
   EXPECT_EQ(got[2].path, "r/c");   /* the old child's path */
   EXPECT_EQ(got[2].node, n);
   EXPECT_EQ(got[2].clone, "<n/>");
   EXPECT_EQ(got[2].value1, 1);
   EXPECT_EQ(got[2].value2, 0);
   EXPECT_EQ(got[2].value3, 1);

   EXPECT_EQ(got[3].kind, NodeEvent::ADDED_ALT);
   EXPECT_EQ(got[3].path, "r/z");
   EXPECT_EQ(got[3].clone, "<z/>");

   EXPECT_EQ(got[4].kind, NodeEvent::REMOVED_ALT);
   EXPECT_EQ(got[4].path, "r/z");
   // "n" stands at index 0, right before the removed "z".
   EXPECT_EQ(got[4].value1, 0);
   tree.doc->RemoveNodeListener(&listener);
}


TEST(VmaNotifier, EditedTextAndDump)
{
   std::vector<std::string> log;
   RecordingListener listener("doc", &log);
   Tree tree({"a"});
   Node *text = NewStringNode(TextNodeType, "hello");
   tree.Child(0)->AppendChild(text);
   // Clears the record queue before the listener is added, so that it sees the edits and not the
   // setup.
   FlushNotifications();
   tree.doc->AddNodeListener(&listener);

   std::unique_ptr<IO::StringWriter> dump(IO::NewStringWriter());
   std::vector<std::string> clones;
   // The identities are collected during delivery, while the clones exist. They cannot be known
   // beforehand, so the expected dump is put together from them.
   listener.onDeliver = [&](NodeEventQueue &queue) {
      for (NodeEventQueue *l = queue.next; l != &queue; l = l->next) {
         clones.push_back(l->event->clone ? Identity(*l->event->clone) : "(null)");
      }
      DumpEvents(*dump, "changes", queue);
   };

   EditableString *edit = text->AsEditableString();
   // The text goes from "hello" to "hello!!", "ello!!" and "Jllo!!". Each record holds a copy made
   // right after its own edit, so the first still reads "hello!!" although all three are delivered
   // together.
   edit->Insert(5, "!!", 2);
   edit->Delete(0, 1);
   edit->Replace(0, "J", 1, 1);
   Node *extra = NewNamedElement("x", false);
   tree.root->AppendChild(extra);
   tree.root->RemoveChild(extra)->Release();
   // The replaced element still has its text node below it, so the whole tree is deleted rather
   // than one node released.
   tree.root->ReplaceChild(NewNamedElement("y", false), tree.Child(0))->DeleteTree();
   FlushNotifications();

   ASSERT_EQ(listener.batches.size(), 1u);
   const std::vector<Seen> &got = listener.batches[0];
   ASSERT_EQ(got.size(), 6u);
   EXPECT_EQ(got[0].kind, NodeEvent::EDITED);
   // A text node has no name of its own; the path leads to the element that holds it.
   EXPECT_EQ(got[0].path, "r/a");
   EXPECT_EQ(got[0].node, text);
   EXPECT_EQ(got[0].value1, 5);
   EXPECT_EQ(got[0].value2, 2);
   EXPECT_EQ(got[0].value3, 0);
   EXPECT_EQ(got[0].clone, "hello!!");   /* copy after the edit */
   EXPECT_EQ(got[1].clone, "ello!!");

   ASSERT_EQ(clones.size(), 6u);
   // After the heading comes one line per record. An edit shows characters added and removed, so
   // the replace of one by one reads e+1-1; a removal has no clone and shows the index of the
   // sibling before it; a replace is listed under the old child's path.
   std::string want = "changes:\n"
                      "    edit \"r/a\" e+2: " + clones[0] + "\n"
                      "    edit \"r/a\" e-1: " + clones[1] + "\n"
                      "    edit \"r/a\" e+1-1: " + clones[2] + "\n"
                      "    add \"r/x\" i1: " + clones[3] + "\n"
                      "    remove \"r/x\" d1 @ 0\n"
                      "    replace \"r/a\" r+1-1: " + clones[5] + "\n";
   StringRef text2;
   dump->GetString(StringRef::COPY, text2);
   EXPECT_EQ(Str(text2), want);
   EXPECT_EQ(clones[0].rfind("StringNode@", 0), 0u);
   tree.doc->RemoveNodeListener(&listener);
}


TEST(VmaNotifier, InnerListenerHidesChangesFromAbove)
{
   std::vector<std::string> log;
   RecordingListener top("top", &log);
   RecordingListener inner("inner", &log);
   Tree tree;
   // Created with true, unlike the other elements here, because a listener is going to be attached
   // to it.
   Node *section = NewNamedElement("s", true);
   tree.root->AppendChild(section);
   FlushNotifications();
   tree.doc->AddNodeListener(&top);
   section->AddNodeListener(&inner);

   // A change climbs from where it happens to the nearest node with listeners and stops there.
   // These two lie under the section, one of them a level deeper, and go to inner; the next one is
   // made beside the section and goes to top.
   section->AppendChild(NewNamedElement("deep", false));
   section->GetFirstChild()->AppendChild(NewNamedElement("deeper", false));
   tree.root->AppendChild(NewNamedElement("beside", false));
   FlushNotifications();

   ASSERT_EQ(inner.batches.size(), 1u);
   ASSERT_EQ(inner.batches[0].size(), 2u);
   EXPECT_EQ(inner.batches[0][0].path, "r/s/deep");
   EXPECT_EQ(inner.batches[0][1].path, "r/s/deep/deeper");
   ASSERT_EQ(top.batches.size(), 1u);
   ASSERT_EQ(top.batches[0].size(), 1u);
   EXPECT_EQ(top.batches[0][0].path, "r/beside");

   /* Without its listener the inner node lets changes climb again. */
   section->RemoveNodeListener(&inner);
   // The same kind of change as before, but with no listener left on the section it climbs on to
   // the document.
   section->AppendChild(NewNamedElement("later", false));
   FlushNotifications();
   EXPECT_EQ(inner.batches.size(), 1u);
   ASSERT_EQ(top.batches.size(), 2u);
   EXPECT_EQ(top.batches[1][0].path, "r/s/later");
   tree.doc->RemoveNodeListener(&top);
}


TEST(VmaNotifier, DeliveryOrderSharingAndDeliverAfter)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   RecordingListener b("b", &log);
   Tree tree;
   tree.doc->AddNodeListener(&a);
   tree.doc->AddNodeListener(&b);

   tree.root->AppendChild(NewNamedElement("x", false));
   tree.root->AppendChild(NewNamedElement("y", false));
   FlushNotifications();
   // Two changes give one pending call per listener. Deliveries follow the order in which the
   // listeners were added.
   EXPECT_EQ(log, (std::vector<std::string>{"a:pending", "b:pending",
                                            "a:deliver", "b:deliver"}));
   ASSERT_EQ(a.batches[0].size(), 2u);
   ASSERT_EQ(b.batches[0].size(), 2u);
   // Both queues refer to the same record; it is not copied per listener. A listener that altered
   // one would change what the next one reads.
   EXPECT_EQ(a.batches[0][0].event, b.batches[0][0].event);
   EXPECT_EQ(a.batches[0][1].event, b.batches[0][1].event);
   EXPECT_EQ(a.batches[0][1].path, "r/y");

   log.clear();
   tree.root->AppendChild(NewNamedElement("z", false));
   // The first argument is delivered before the second, so this turns the order of a and b around
   // for the coming flush.
   GetNotifier()->DeliverAfter(&b, &a);
   /* b now stands before a: asking again changes nothing. */
   GetNotifier()->DeliverAfter(&b, &a);
   FlushNotifications();
   EXPECT_EQ(log, (std::vector<std::string>{"a:pending", "b:pending",
                                            "b:deliver", "a:deliver"}));

   /* A listener without records named as "later" gets an entry of its
    * own, delivered with an empty queue. */
   log.clear();
   RecordingListener c("c", &log);
   // Neither listener has records now. The one named as later gets an entry and is delivered; the
   // log shows that a gets none.
   GetNotifier()->DeliverAfter(&a, &c);
   FlushNotifications();
   EXPECT_EQ(log, (std::vector<std::string>{"c:pending", "c:deliver"}));
   EXPECT_TRUE(c.batches[0].empty());

   tree.doc->RemoveNodeListener(&a);
   tree.doc->RemoveNodeListener(&b);
}


TEST(VmaNotifier, ListenerRegisteredTwiceGetsEachRecordTwice)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   Tree tree;
   tree.doc->AddNodeListener(&a);
   tree.doc->AddNodeListener(&a);
   tree.root->AppendChild(NewNamedElement("x", false));
   FlushNotifications();
   // One entry for the listener, however often it is registered.
   EXPECT_EQ(a.pending, 1);
   ASSERT_EQ(a.batches.size(), 1u);
   // Two links to one record, one for each registration.
   ASSERT_EQ(a.batches[0].size(), 2u);
   EXPECT_EQ(a.batches[0][0].event, a.batches[0][1].event);
   // Called once for each registration made above.
   tree.doc->RemoveNodeListener(&a);
   tree.doc->RemoveNodeListener(&a);
}


TEST(VmaNotifier, PostToPendingNeedsPendingListeners)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   RecordingListener b("b", &log);
   // The lists of listeners are filled by hand, so records can be posted without any tree.
   ListenerArray both;
   both.entries[0] = &a;
   both.entries[1] = &b;
   both.count = 2;
   ListenerArray onlyA;
   onlyA.entries[0] = &a;
   onlyA.count = 1;

   Notifier *n = GetNotifier();
   // Gives a an entry and leaves b without one, which is the state the refusal needs.
   n->Post(n->NewEvent(NodeEvent::ADDED), onlyA);
   NodeEvent *second = n->NewEvent(NodeEvent::ADDED);
   // PostToPending adds to existing entries and does not open new ones. It meets a first and
   // queues the record there, then throws at b with b's identity as the message.
   auto e = Catch<IllegalArgumentException>([&] { n->PostToPending(second, both); });
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(std::string(e->GetMessage()), Identity(b));
   FlushNotifications();

   /* a was queued before b was refused; b never got an entry. */
   ASSERT_EQ(a.batches.size(), 1u);
   ASSERT_EQ(a.batches[0].size(), 2u);
   EXPECT_EQ(a.batches[0][1].event, second);
   EXPECT_TRUE(b.batches.empty());
   EXPECT_EQ(b.pending, 0);
}


TEST(VmaNotifier, DeferredTreeStaysReadableUntilFlushEnds)
{
   std::vector<std::string> log;
   std::vector<std::string> deaths;
   RecordingListener listener("doc", &log);
   Tree tree;
   // The branch holds leaf1 and leaf2, and leaf1 holds leaf1a, so the log can tell children from
   // parents and one sibling from the next.
   Node *branch = new TrackedNode("branch", &deaths);
   branch->AppendChild(new TrackedNode("leaf1", &deaths));
   branch->AppendChild(new TrackedNode("leaf2", &deaths));
   branch->GetFirstChild()->AppendChild(new TrackedNode("leaf1a", &deaths));
   tree.root->AppendChild(branch);
   tree.doc->AddNodeListener(&listener);

   std::string seenName;
   listener.onDeliver = [&](NodeEventQueue &) {
      // The branch is already out of the tree here, but its nodes must still be readable by
      // listeners.
      seenName = branch->GetName();
      EXPECT_TRUE(deaths.empty());
   };
   tree.root->RemoveChild(branch);
   // Hands the detached tree to the notifier, so the test does not release it. It is destroyed in
   // the flush, after the deliveries.
   GetNotifier()->DeferDeleteTree(branch);
   EXPECT_TRUE(deaths.empty());
   FlushNotifications();

   EXPECT_EQ(seenName, "branch");
   // Children go before their parent, and siblings in their order.
   EXPECT_EQ(deaths, (std::vector<std::string>{"leaf1a", "leaf1", "leaf2", "branch"}));
   EXPECT_EQ(Impl()->CountDeferred(), 0);
   tree.doc->RemoveNodeListener(&listener);
}


TEST(VmaNotifier, DeferredArrayGrowsPastItsInlineRoom)
{
   std::vector<std::string> deaths;
   NotifierImpl *n = Impl();
   // The array belongs to the thread's notifier and outlasts a test, so it may have grown already;
   // the exact size is checked only when it starts at 20.
   int start = n->DeferredCapacity();
   ASSERT_GE(start, 20);
   // One more than the 20 places, so the last call has to enlarge an array that has not grown yet.
   for (int i = 0; i < 21; i++) {
      n->DeferDelete(new TrackedNode("t", &deaths));
   }
   if (start == 20) {
      // 21 times 1.5 is 31.5, cut to 31.
      EXPECT_EQ(n->DeferredCapacity(), 31);   /* (20 + 1) * 1.5 */
   }
   n->Flush();   /* deferred objects go even with no record pending */
   EXPECT_EQ(deaths.size(), 21u);
}


TEST(VmaNotifier, SteadyTrafficReusesThePools)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   RecordingListener b("b", &log);
   Tree tree;
   tree.doc->AddNodeListener(&a);
   tree.doc->AddNodeListener(&b);

   // Makes ten records, five adds and five removals, and delivers each to two listeners, so
   // entries, links and records are all used.
   auto round = [&] {
      for (int i = 0; i < 5; i++) {
         tree.root->AppendChild(NewNamedElement("x", false));
      }
      while (tree.root->GetFirstChild() != nullptr) {
         tree.root->RemoveChild(tree.root->GetFirstChild())->Release();
      }
      FlushNotifications();
   };
   // The first round fills the pools. After it the counts must stand still: a higher one would
   // mean new allocations, a lower one objects not given back.
   round();
   NotifierImpl *n = Impl();
   int entries = n->CountFreeEntries();
   int links = n->CountFreeLinks();
   int events = n->CountFreeEvents();
   // At least ten, not exactly, because the pool may hold records from earlier tests.
   EXPECT_GE(events, 10);
   for (int i = 0; i < 3; i++) {
      round();
   }
   EXPECT_EQ(n->CountFreeEntries(), entries);
   EXPECT_EQ(n->CountFreeLinks(), links);
   EXPECT_EQ(n->CountFreeEvents(), events);
   tree.doc->RemoveNodeListener(&a);
   tree.doc->RemoveNodeListener(&b);
}


TEST(VmaNotifier, ChangesDuringDeliveryAndFailingListeners)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   Tree tree;
   tree.doc->AddNodeListener(&a);

   /* A change made while reading the queue is delivered in the same
    * flush, in a batch of its own. */
   bool reacted = false;
   a.onDeliver = [&](NodeEventQueue &) {
      // Without this guard each reply would cause another delivery and another reply, and the
      // flush would not come to an end.
      if (!reacted) {
         reacted = true;
         tree.root->AppendChild(NewNamedElement("reply", false));
      }
   };
   tree.root->AppendChild(NewNamedElement("x", false));
   FlushNotifications();
   // The reply was made while the first batch was being read; it did not join that batch.
   ASSERT_EQ(a.batches.size(), 2u);
   EXPECT_EQ(a.batches[1][0].path, "r/reply");
   EXPECT_EQ(Impl()->CountPendingEntries(), 0);

   /* An exception out of Deliver passes out of the flush; the listener's
    * records stay pending and arrive with the next flush. */
   a.batches.clear();
   a.onDeliver = [](NodeEventQueue &) { throw new RuntimeException("listener"); };
   tree.root->AppendChild(NewNamedElement("y", false));
   auto e = Catch<RuntimeException>([] { FlushNotifications(); });
   ASSERT_NE(e, nullptr);
   // The entry of the failed delivery is kept, with its record.
   EXPECT_EQ(Impl()->CountPendingEntries(), 1);
   // Taken away before the next flush, or it would throw again.
   a.onDeliver = nullptr;
   FlushNotifications();
   // The listener stores its batch before the hook throws, so the record for "y" is seen twice:
   // once in the failed delivery and once in the repeated one.
   ASSERT_EQ(a.batches.size(), 2u);
   EXPECT_EQ(a.batches[1].size(), 1u);
   EXPECT_EQ(a.batches[1][0].path, "r/y");
   EXPECT_EQ(Impl()->CountPendingEntries(), 0);
   tree.doc->RemoveNodeListener(&a);
}


TEST(VmaNotifier, EachThreadFlushesItsOwnChanges)
{
   std::vector<std::string> log;
   RecordingListener a("a", &log);
   Tree tree;
   tree.doc->AddNodeListener(&a);

   std::thread::id deliveredOn;
   // Notes the thread that runs the delivery.
   a.onDeliver = [&](NodeEventQueue &) { deliveredOn = std::this_thread::get_id(); };
   Notifier *mine = GetNotifier();
   Notifier *theirs = nullptr;
   std::thread::id workerId;
   std::thread worker([&] {
      workerId = std::this_thread::get_id();
      theirs = GetNotifier();
      // The worker changes the shared tree while this thread waits in join, so the two do not
      // touch it at the same time.
      tree.root->AppendChild(NewNamedElement("w", false));
      FlushNotifications();
   });
   worker.join();
   EXPECT_NE(theirs, mine);
   ASSERT_EQ(a.batches.size(), 1u);
   // The thread that made the change and flushed it also runs the listener.
   EXPECT_EQ(deliveredOn, workerId);

   /* A change left unflushed on a thread never reaches this one. */
   std::thread idle([&] { tree.root->AppendChild(NewNamedElement("v", false)); });
   idle.join();
   // This flush looks at this thread's notifier alone; the record for "v" was queued in the other
   // thread's, so the batch count stays at 1.
   FlushNotifications();
   EXPECT_EQ(a.batches.size(), 1u);
   tree.doc->RemoveNodeListener(&a);
}


TEST(VmaNotifier, DummyListener)
{
   std::unique_ptr<NodeListener> dummy(NewDummyNodeListener());
   EXPECT_EQ(Identity(*dummy).rfind("DummyNodeListener@", 0), 0u);
   Tree tree;
   // The tree gets a plain pointer and the unique_ptr goes on owning the listener, so it is taken
   // off again below.
   tree.doc->AddNodeListener(dummy.get());
   tree.root->AppendChild(NewNamedElement("x", false));
   // Passes if the delivery to the dummy completes without an exception; there is no output to
   // compare.
   FlushNotifications();
   tree.doc->RemoveNodeListener(dummy.get());
}
