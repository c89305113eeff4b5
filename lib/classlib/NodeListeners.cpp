/* NodeListeners.cpp --
 *    Listener registration on element nodes, the change hooks of the
 *    tree operations and the climb of a change record to the nearest
 *    node with listeners.
 */
#include "vma/Exceptions.h"
#include "vma/Node.h"
#include "vma/ThreadLib.h"

namespace vma {
namespace NodeLib {

namespace {

/* Holds a mutex for a scope, so that an exception releases it. */
class MutexHold {
public:
   explicit MutexHold(ThreadLib::Mutex *mutex) : mutex(mutex) { mutex->Lock(); }
   ~MutexHold() { mutex->Unlock(); }
   MutexHold(const MutexHold &) = delete;
   MutexHold &operator=(const MutexHold &) = delete;

private:
   ThreadLib::Mutex *mutex;
};


void
BorrowPaths(NodeEvent &event, StringRef paths[2])
{
   event.path.SetCopyOf(StringRef::BORROWED, paths[0]);
   event.path2.SetCopyOf(StringRef::BORROWED, paths[1]);
}

} // namespace


void
ElementNode::AddNodeListener(NodeListener *listener)
{
   if (listeners == nullptr) {
      throw new RuntimeException("ElementNode::AddNodeListener");
   }
   MutexHold hold(listenerLock);
   if (listeners->count == listeners->capacity) {
      int capacity = (int)((listeners->count + 1) * 1.5);
      NodeListener **grown = new NodeListener *[capacity];
      for (int i = 0; i < listeners->count; i++) {
         grown[i] = listeners->entries[i];
      }
      if (listeners->entries != listeners->inlineEntries) {
         delete[] listeners->entries;
      }
      listeners->entries = grown;
      listeners->capacity = capacity;
   }
   listeners->entries[listeners->count++] = listener;
}


void
ElementNode::RemoveNodeListener(NodeListener *listener)
{
   if (listeners == nullptr) {
      throw new RuntimeException("ElementNode::RemoveNodeListener");
   }
   MutexHold hold(listenerLock);
   for (int i = 0; i < listeners->count; i++) {
      if (listeners->entries[i] == listener) {
         for (int j = i + 1; j < listeners->count; j++) {
            listeners->entries[j - 1] = listeners->entries[j];
         }
         listeners->count--;
         return;
      }
   }
}


void
ElementNode::NotifyEdited(StringRef paths[2], int position, int inserted,
                          int deleted)
{
   NodeEvent event(NodeEvent::EDITED);
   BorrowPaths(event, paths);
   event.value1 = position;
   event.value2 = inserted;
   event.value3 = deleted;
   Notify(event, this);
}


void
ElementNode::NotifyAdded(Node *child, bool flag)
{
   NodeEvent event(NodeEvent::ADDED);
   event.value1 = flag;
   Notify(event, child);
}


void
ElementNode::NotifyRemoved(StringRef paths[2], Node *previousSibling, bool flag)
{
   NodeEvent event(NodeEvent::REMOVED);
   BorrowPaths(event, paths);
   event.node = this;
   event.value2 = flag;
   Notify(event, previousSibling);
}


void
ElementNode::NotifyReplaced(StringRef paths[2], Node *newChild, bool flag1,
                            bool flag2)
{
   NodeEvent event(NodeEvent::REPLACED);
   BorrowPaths(event, paths);
   event.value1 = flag1;
   event.value3 = flag2;
   Notify(event, newChild);
}


void
ElementNode::NotifyRemovedAlt(StringRef paths[2], Node *previousSibling,
                              bool flag)
{
   NodeEvent event(NodeEvent::REMOVED_ALT);
   BorrowPaths(event, paths);
   event.node = this;
   event.value2 = flag;
   Notify(event, previousSibling);
}


void
ElementNode::NotifyAddedAlt(Node *child, bool flag)
{
   NodeEvent event(NodeEvent::ADDED_ALT);
   event.value1 = flag;
   Notify(event, child);
}


void
ElementNode::Notify(const NodeEvent &event, Node *node)
{
   if (listeners != nullptr) {
      MutexHold hold(listenerLock);
      if (listeners->count > 0) {
         /* The nearest listeners take the record; it goes no further. */
         PostEvent(event, node);
         return;
      }
   }
   if (parent != nullptr) {
      parent->Notify(event, node);
   }
}

} // namespace NodeLib
} // namespace vma
