/* NotifierInt.h --
 *    The per-thread notifier behind GetNotifier; shared by its source
 *    and its tests.
 */
#ifndef VMA_NOTIFIERINT_H
#define VMA_NOTIFIERINT_H

#include "vma/NodeListener.h"

namespace vma {
namespace NodeLib {

/*
 * Entries, links and records are pooled and reused after every flush;
 * nothing of the pools goes back to the heap while the notifier lives.
 * Only its own thread uses it, so it takes no lock.
 */
class NotifierImpl : public Notifier {
public:
   enum { DEFERRED_INLINE = 20 };

   /* One listener with records pending, and its queue. */
   struct Entry {
      NodeListener *listener = nullptr;
      NodeEventQueue *queue = nullptr;   /* head link */
      Entry *next = nullptr;
      Entry *previous = nullptr;
   };

   NotifierImpl();
   /* Frees the pools and pending records and deletes what was deferred. */
   ~NotifierImpl() override;
   NotifierImpl(const NotifierImpl &) = delete;
   NotifierImpl &operator=(const NotifierImpl &) = delete;

   void Post(NodeEvent *event, const ListenerArray &listeners) override;
   void DeliverAfter(NodeListener *earlier, NodeListener *later) override;
   void PostToPending(NodeEvent *event, const ListenerArray &listeners) override;
   void DeferDelete(Interface *object) override;
   void DeferDeleteTree(Node *node) override;
   void Flush() override;
   NodeEvent *NewEvent(int kind) override;
   void Unqueue(NodeEventQueue *link) override;

   /* For tests: sizes of the pools and of the pending state. */
   int CountPendingEntries() const;
   int CountFreeEntries() const;
   int CountFreeLinks() const;
   int CountFreeEvents() const;
   int CountEventsInUse() const;
   int CountDeferred() const { return deferredCount; }
   int DeferredCapacity() const { return deferredCapacity; }

private:
   Entry *FindEntry(NodeListener *listener) const;
   Entry *AddEntry(NodeListener *listener);
   void LinkEntryAfter(Entry *entry, Entry *previous);
   void UnlinkEntry(Entry *entry);
   NodeEventQueue *TakeLink();
   void FreeLink(NodeEventQueue *link);
   void RecycleQueue(NodeEventQueue *head);
   void PostWith(NodeEvent *event, const ListenerArray &listeners, bool create);
   void ResetEventsInUse();
   void DeleteDeferred();

   Entry entries;                      /* ring head */
   Entry *freeEntries;                 /* chained by next */
   NodeEventQueue *freeLinks;          /* chained by next */
   NodeEventQueue *freeEvents;         /* links holding records, by next */
   NodeEventQueue *eventsInUse;        /* links holding records, by next */
   Interface **deferred;
   int deferredCount;
   int deferredCapacity;
   Interface *deferredInline[DEFERRED_INLINE];
};

} // namespace NodeLib
} // namespace vma

#endif
