/* NodeNotifier.cpp --
 *    The per-thread notifier: change records queued per listener,
 *    delivered in batches on flush, with pooled entries, links and
 *    records and deletes deferred until the listeners have looked.
 */
#include "NotifierInt.h"

#include <utility>

#include "NodeInt.h"
#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/NodeType.h"
#include "vma/Print.h"
#include "vma/ThreadLib.h"
#include "vma/Writer.h"

namespace vma {
namespace NodeLib {

namespace {

/* Frees a thread's notifier when the thread ends, so that nothing it
 * was asked to delete is leaked. */
struct NotifierReaper {
   NotifierImpl *notifier = nullptr;

   ~NotifierReaper()
   {
      if (notifier != nullptr) {
         NotifierSlot()->Set(nullptr);
         delete notifier;
      }
   }
};

thread_local NotifierReaper notifierReaper;


/* Position of node among parent's children; -1 for no node (the removed
 * child had no previous sibling). */
int
PositionOf(Node *parent, Node *node)
{
   if (parent == nullptr || node == nullptr) {
      return -1;
   }
   int position = 0;
   for (Node *c = parent->GetFirstChild(); c != nullptr && c != node;
        c = c->GetNextSibling()) {
      position++;
   }
   return position;
}


void
CopyPaths(NodeEvent &record, const NodeEvent &event)
{
   record.path.SetCopyOf(StringRef::COPY, event.path);
   record.path2.SetCopyOf(StringRef::COPY, event.path2);
}

} // namespace


void
ElementNode::PostEvent(const NodeEvent &event, Node *node)
{
   Notifier *notifier = GetNotifier();
   NodeEvent *record = notifier->NewEvent(event.kind);

   switch (event.kind) {
   case NodeEvent::EDITED:
      CopyPaths(*record, event);
      record->node = node;
      record->clone = node != nullptr ? node->Clone() : nullptr;
      record->value1 = event.value1;
      record->value2 = event.value2;
      record->value3 = event.value3;
      break;
   case NodeEvent::ADDED:
   case NodeEvent::ADDED_ALT: {
      StringRef paths[2];
      if (node != nullptr) {
         ComputePaths(node, paths);
      }
      record->path = std::move(paths[0]);
      record->path2 = std::move(paths[1]);
      record->node = node;
      record->clone = node != nullptr ? node->Clone() : nullptr;
      record->value1 = event.value1;
      break;
   }
   case NodeEvent::REMOVED:
   case NodeEvent::REMOVED_ALT:
      CopyPaths(*record, event);
      record->node = event.node;
      record->clone = nullptr;
      record->value1 = PositionOf(event.node, node);
      record->value2 = event.value2;
      break;
   case NodeEvent::REPLACED:
      CopyPaths(*record, event);
      record->node = node;
      record->clone = node != nullptr ? node->Clone() : nullptr;
      record->value1 = event.value1;
      record->value2 = node != nullptr ? PositionOf(node->GetParent(), node) : -1;
      record->value3 = event.value3;
      break;
   default:
      break;
   }
   notifier->Post(record, *listeners);
}


NotifierImpl::NotifierImpl()
   : freeEntries(nullptr),
     freeLinks(nullptr),
     freeEvents(nullptr),
     eventsInUse(nullptr),
     deferred(deferredInline),
     deferredCount(0),
     deferredCapacity(DEFERRED_INLINE)
{
   entries.next = &entries;
   entries.previous = &entries;
}


NotifierImpl::~NotifierImpl()
{
   while (entries.next != &entries) {
      Entry *entry = entries.next;
      UnlinkEntry(entry);
      RecycleQueue(entry->queue);
      delete entry;
   }
   while (freeEntries != nullptr) {
      Entry *entry = freeEntries;
      freeEntries = entry->next;
      delete entry;
   }
   ResetEventsInUse();
   while (freeEvents != nullptr) {
      NodeEventQueue *link = freeEvents;
      freeEvents = link->next;
      delete link->event;
      delete link;
   }
   while (freeLinks != nullptr) {
      NodeEventQueue *link = freeLinks;
      freeLinks = link->next;
      delete link;
   }
   DeleteDeferred();
   if (deferred != deferredInline) {
      delete[] deferred;
   }
}


NotifierImpl::Entry *
NotifierImpl::FindEntry(NodeListener *listener) const
{
   for (Entry *e = entries.next; e != &entries; e = e->next) {
      if (e->listener == listener) {
         return e;
      }
   }
   return nullptr;
}


void
NotifierImpl::LinkEntryAfter(Entry *entry, Entry *previous)
{
   entry->previous = previous;
   entry->next = previous->next;
   previous->next->previous = entry;
   previous->next = entry;
}


void
NotifierImpl::UnlinkEntry(Entry *entry)
{
   entry->previous->next = entry->next;
   entry->next->previous = entry->previous;
   entry->next = nullptr;
   entry->previous = nullptr;
}


NodeEventQueue *
NotifierImpl::TakeLink()
{
   NodeEventQueue *link = freeLinks;
   if (link != nullptr) {
      freeLinks = link->next;
   } else {
      link = new NodeEventQueue;
   }
   link->event = nullptr;
   link->next = link;
   link->previous = link;
   link->notifier = this;
   return link;
}


void
NotifierImpl::FreeLink(NodeEventQueue *link)
{
   link->event = nullptr;
   link->previous = nullptr;
   link->next = freeLinks;
   freeLinks = link;
}


/* The head and every link of a queue go back to the pool. */
void
NotifierImpl::RecycleQueue(NodeEventQueue *head)
{
   NodeEventQueue *link = head->next;
   while (link != head) {
      NodeEventQueue *next = link->next;
      FreeLink(link);
      link = next;
   }
   FreeLink(head);
}


/* A new entry with an empty queue at the end of the delivery order. The
 * listener hears of it last, so an exception from OnPending leaves a
 * consistent entry behind. */
NotifierImpl::Entry *
NotifierImpl::AddEntry(NodeListener *listener)
{
   Entry *entry = freeEntries;
   if (entry != nullptr) {
      freeEntries = entry->next;
   } else {
      entry = new Entry;
   }
   entry->listener = listener;
   entry->queue = TakeLink();
   LinkEntryAfter(entry, entries.previous);
   listener->OnPending(*this);
   return entry;
}


void
NotifierImpl::PostWith(NodeEvent *event, const ListenerArray &listeners,
                       bool create)
{
   for (int i = 0; i < listeners.count; i++) {
      NodeListener *listener = listeners.entries[i];
      Entry *entry = FindEntry(listener);
      if (entry == nullptr) {
         if (!create) {
            StringRef text;
            listener->ToString(text);
            throw new IllegalArgumentException(text);
         }
         entry = AddEntry(listener);
      }
      NodeEventQueue *link = TakeLink();
      NodeEventQueue *head = entry->queue;
      link->event = event;
      link->previous = head->previous;
      link->next = head;
      head->previous->next = link;
      head->previous = link;
   }
}


void
NotifierImpl::Post(NodeEvent *event, const ListenerArray &listeners)
{
   PostWith(event, listeners, true);
}


void
NotifierImpl::PostToPending(NodeEvent *event, const ListenerArray &listeners)
{
   PostWith(event, listeners, false);
}


void
NotifierImpl::DeliverAfter(NodeListener *earlier, NodeListener *later)
{
   Entry *laterEntry = FindEntry(later);
   if (laterEntry == nullptr) {
      AddEntry(later);
      return;
   }
   for (Entry *e = laterEntry->next; e != &entries; e = e->next) {
      if (e->listener == earlier) {
         UnlinkEntry(laterEntry);
         LinkEntryAfter(laterEntry, e);
         return;
      }
   }
}


void
NotifierImpl::DeferDelete(Interface *object)
{
   if (deferredCount == deferredCapacity) {
      int capacity = (int)((deferredCount + 1) * 1.5);
      Interface **grown = new Interface *[capacity];
      for (int i = 0; i < deferredCount; i++) {
         grown[i] = deferred[i];
      }
      if (deferred != deferredInline) {
         delete[] deferred;
      }
      deferred = grown;
      deferredCapacity = capacity;
   }
   deferred[deferredCount++] = object;
}


void
NotifierImpl::DeferDeleteTree(Node *node)
{
   if (node == nullptr) {
      return;
   }
   for (Node *child = node->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      DeferDeleteTree(child);
   }
   DeferDelete(node);
}


NodeEvent *
NotifierImpl::NewEvent(int kind)
{
   NodeEventQueue *link = freeEvents;
   if (link != nullptr) {
      freeEvents = link->next;
   } else {
      link = new NodeEventQueue;
      link->notifier = this;
      link->event = new NodeEvent();
   }
   link->next = eventsInUse;
   eventsInUse = link;
   link->event->kind = kind;
   return link->event;
}


void
NotifierImpl::Unqueue(NodeEventQueue *link)
{
   link->previous->next = link->next;
   link->next->previous = link->previous;
   FreeLink(link);
}


void
NotifierImpl::ResetEventsInUse()
{
   while (eventsInUse != nullptr) {
      NodeEventQueue *link = eventsInUse;
      eventsInUse = link->next;
      NodeEvent *event = link->event;
      event->path.Release();
      event->path2.Release();
      event->node = nullptr;
      if (event->clone != nullptr) {
         event->clone->DeleteTree();
         event->clone = nullptr;
      }
      link->next = freeEvents;
      freeEvents = link;
   }
}


/* In the order deferred; objects deferred by a destructor meanwhile go
 * too. */
void
NotifierImpl::DeleteDeferred()
{
   for (int i = 0; i < deferredCount; i++) {
      delete deferred[i];
   }
   deferredCount = 0;
}


/*
 * Each entry leaves the ring before its listener is called, so a change
 * the listener makes while it reads its queue gets an entry of its own,
 * delivered later in the same flush, instead of landing in a queue that
 * is about to be recycled. A listener that throws stays first in line.
 */
void
NotifierImpl::Flush()
{
   if (eventsInUse != nullptr || entries.next != &entries) {
      while (entries.next != &entries) {
         Entry *entry = entries.next;
         UnlinkEntry(entry);
         try {
            entry->listener->Deliver(*entry->queue);
         } catch (...) {
            LinkEntryAfter(entry, &entries);
            throw;
         }
         RecycleQueue(entry->queue);
         entry->queue = nullptr;
         entry->listener = nullptr;
         entry->next = freeEntries;
         freeEntries = entry;
      }
      ResetEventsInUse();
   }
   DeleteDeferred();
}


int
NotifierImpl::CountPendingEntries() const
{
   int n = 0;
   for (const Entry *e = entries.next; e != &entries; e = e->next) {
      n++;
   }
   return n;
}


int
NotifierImpl::CountFreeEntries() const
{
   int n = 0;
   for (const Entry *e = freeEntries; e != nullptr; e = e->next) {
      n++;
   }
   return n;
}


namespace {

int
CountChain(const NodeEventQueue *link)
{
   int n = 0;
   for (; link != nullptr; link = link->next) {
      n++;
   }
   return n;
}

} // namespace


int NotifierImpl::CountFreeLinks() const { return CountChain(freeLinks); }
int NotifierImpl::CountFreeEvents() const { return CountChain(freeEvents); }
int NotifierImpl::CountEventsInUse() const { return CountChain(eventsInUse); }


Notifier *
GetNotifier()
{
   ThreadLib::_ThreadLocal *slot = NotifierSlot();
   NotifierImpl *notifier = static_cast<NotifierImpl *>(slot->Get());
   if (notifier == nullptr) {
      notifier = new NotifierImpl();
      slot->Set(notifier);
      notifierReaper.notifier = notifier;
   }
   return notifier;
}


void
FlushNotifications()
{
   GetNotifier()->Flush();
}


void
DummyNodeListener::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "DummyNodeListener", out);
}


void
DummyNodeListener::OnPending(Notifier &)
{
}


void
DummyNodeListener::Deliver(NodeEventQueue &)
{
}


NodeListener *
NewDummyNodeListener()
{
   return new DummyNodeListener();
}


void
DumpEvents(IO::Writer &writer, const char *label, NodeEventQueue &queue)
{
   using namespace IO;
   static const char *const names[] = {
      nullptr, "edit", "add", "remove", "replace", "removeAlt", "addAlt",
   };

   Print(&writer, PrintText(label), PrintText(":\n"));
   for (NodeEventQueue *link = queue.next; link != &queue; link = link->next) {
      const NodeEvent *e = link->event;
      if (e == nullptr) {
         continue;
      }
      const char *name = e->kind >= 1 && e->kind <= 6 ? names[e->kind] : "unknown";
      Print(&writer, PrintText("    "), PrintText(name), PrintText(" \""),
            PrintRef(&e->path), PrintText("\" "));
      switch (e->kind) {
      case NodeEvent::EDITED:
         if (e->value3 == 0) {
            Print(&writer, PrintText("e+"), PrintInt(e->value2));
         } else if (e->value2 == 0) {
            Print(&writer, PrintText("e-"), PrintInt(e->value3));
         } else {
            Print(&writer, PrintText("e+"), PrintInt(e->value2), PrintText("-"),
                  PrintInt(e->value3));
         }
         Print(&writer, PrintText(": "), PrintObject(e->clone));
         break;
      case NodeEvent::ADDED:
         Print(&writer, PrintText("i"), PrintInt(e->value1), PrintText(": "),
               PrintObject(e->clone));
         break;
      case NodeEvent::REMOVED:
         Print(&writer, PrintText("d"), PrintInt(e->value2), PrintText(" @ "),
               PrintInt(e->value1));
         break;
      case NodeEvent::REPLACED:
         Print(&writer, PrintText("r+"), PrintInt(e->value1), PrintText("-"),
               PrintInt(e->value3), PrintText(": "), PrintObject(e->clone));
         break;
      default:
         Print(&writer, PrintText("???"));
         break;
      }
      Print(&writer, PrintText("\n"));
   }
}

} // namespace NodeLib
} // namespace vma
