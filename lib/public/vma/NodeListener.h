/* vma/NodeListener.h --
 *    Listeners of document trees and the per-thread notifier that
 *    collects change records and hands them to the listeners in batches.
 *
 *    A change made in a tree climbs to the nearest node with listeners
 *    and is queued there, per listener, in the notifier of the thread
 *    that made it. Nothing reaches a listener before that thread calls
 *    FlushNotifications. Records are valid only during Deliver: a
 *    listener that wants to keep anything copies it.
 */
#ifndef VMA_NODELISTENER_H
#define VMA_NODELISTENER_H

#include "vma/Interface.h"
#include "vma/Node.h"

namespace vma {

namespace IO {
class Writer;
}

namespace NodeLib {

class Notifier;

/*
 * One link of a listener's queue of records. The queue is a ring whose
 * head link carries no record: walk it from head.next until back at the
 * head. The same record may stand in the queues of several listeners.
 */
struct NodeEventQueue {
   NodeEvent *event = nullptr;
   NodeEventQueue *next = nullptr;
   NodeEventQueue *previous = nullptr;
   Notifier *notifier = nullptr;   /* the notifier owning the link */
};

class NodeListener : public virtual Interface {
public:
   ~NodeListener() override {}

   /* The notifier has just made an entry for this listener (its first
    * record since the last flush, or it was named in DeliverAfter). Called
    * with the lock of the posting node held: do not add or remove
    * listeners of that node from here. */
   virtual void OnPending(Notifier &notifier) = 0;
   /* The records queued for this listener, oldest first. */
   virtual void Deliver(NodeEventQueue &queue) = 0;
};

/* A listener that ignores everything. */
class DummyNodeListener : public virtual NodeListener {
public:
   void ToString(StringRef &out) const override;   /* "DummyNodeListener@..." */
   void OnPending(Notifier &notifier) override;
   void Deliver(NodeEventQueue &queue) override;
};

class Notifier {
public:
   /* Queues event for each listener of the array, in the array's order;
    * a listener without records yet gets an entry at the end of the
    * delivery order and its OnPending. */
   virtual void Post(NodeEvent *event, const ListenerArray &listeners) = 0;
   /* Makes later's records reach it after earlier's: later's entry moves
    * right behind earlier's when earlier's stands after it; a later
    * without an entry gets one at the end. */
   virtual void DeliverAfter(NodeListener *earlier, NodeListener *later) = 0;
   /* As Post for listeners that already have records pending; one without
    * throws IllegalArgumentException* (its identity text), the listeners
    * before it having been queued. */
   virtual void PostToPending(NodeEvent *event, const ListenerArray &listeners) = 0;
   /* Deletes object at the end of the next flush. */
   virtual void DeferDelete(Interface *object) = 0;
   /* Deletes node and its descendants (descendants first) at the end of
    * the next flush; until then they stay readable. */
   virtual void DeferDeleteTree(Node *node) = 0;
   /* Delivers every listener's queue in entry order (also to entries made
    * while delivering), recycles entries, links and records, then
    * deletes what was deferred. An exception from Deliver passes out,
    * leaving the undelivered entries pending. */
   virtual void Flush() = 0;
   /* A pooled record with the kind set, valid until the next flush. */
   virtual NodeEvent *NewEvent(int kind) = 0;
   /* Takes link out of the queue holding it and recycles it. */
   virtual void Unqueue(NodeEventQueue *link) = 0;
   virtual ~Notifier() {}
};

/* The calling thread's notifier, made on its first call; owned by the
 * library. */
Notifier *GetNotifier();
/* GetNotifier()->Flush(). */
void FlushNotifications();
/* A new DummyNodeListener; the caller owns it. */
NodeListener *NewDummyNodeListener();
/*
 * Writes label, ":" and a line end, then one line per record of queue:
 * four blanks, the kind's name, ' "', the first path, '" ' and the
 * kind's details (edit: e+N, e-N or e+N-M; add: iN; remove: dN @ P;
 * replace: r+N-M; the clone's identity text after ": " where there is
 * one).
 */
void DumpEvents(IO::Writer &writer, const char *label, NodeEventQueue &queue);

} // namespace NodeLib
} // namespace vma

#endif
