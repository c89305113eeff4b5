/* Node.cpp --
 *    The links of the document tree: the tree operations, deep copies
 *    and deletion of subtrees.
 */
#include "vma/Node.h"

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/NodeType.h"

namespace vma {
namespace NodeLib {

Node::Node()
   : firstChild(nullptr), lastChild(nullptr), nextSibling(nullptr),
     previousSibling(nullptr), parent(nullptr)
{
}


Node::~Node()
{
}


void
Node::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "Node", out);
}


Node *
Node::Clone() const
{
   Node *copy = Copy();
   try {
      for (Node *child = firstChild; child != nullptr; child = child->nextSibling) {
         copy->LinkBetween(child->Clone(), copy->lastChild, nullptr);
      }
   } catch (...) {
      copy->DeleteTree();
      throw;
   }
   return copy;
}


void
Node::Release()
{
   delete this;
}


void
Node::DeleteTree()
{
   Node *child = firstChild;
   while (child != nullptr) {
      Node *next = child->nextSibling;
      child->DeleteTree();
      child = next;
   }
   delete this;
}


/*
 * Refuses what would break the links: no child at all, or a child that
 * is this node or one of its ancestors (a cycle).
 */
void
Node::CheckNewChild(const Node *child, const char *operation) const
{
   if (child == nullptr) {
      throw new IllegalArgumentException(operation);
   }
   for (const Node *n = this; n != nullptr; n = n->parent) {
      if (n == child) {
         throw new IllegalArgumentException(operation);
      }
   }
}


void
Node::Attach(Node *child)
{
   if (child->parent != nullptr) {
      child->parent->RemoveChild(child);
   }
   child->parent = this;
}


void
Node::LinkBetween(Node *child, Node *previous, Node *next)
{
   child->parent = this;
   child->previousSibling = previous;
   child->nextSibling = next;
   if (previous != nullptr) {
      previous->nextSibling = child;
   } else {
      firstChild = child;
   }
   if (next != nullptr) {
      next->previousSibling = child;
   } else {
      lastChild = child;
   }
}


Node *
Node::AppendChildWith(Node *child, bool alt)
{
   CheckNewChild(child, "Node::AppendChild");
   Attach(child);
   LinkBetween(child, lastChild, nullptr);
   if (alt) {
      NotifyAddedAlt(child, true);
   } else {
      NotifyAdded(child, true);
   }
   return child;
}


Node *
Node::AppendChild(Node *child)
{
   return AppendChildWith(child, false);
}


Node *
Node::AppendChildAlt(Node *child)
{
   return AppendChildWith(child, true);
}


Node *
Node::InsertBefore(Node *child, Node *reference)
{
   if (reference == nullptr) {
      return AppendChild(child);
   }
   CheckNewChild(child, "Node::InsertBefore");
   if (reference->parent != this || reference == child) {
      throw new IllegalArgumentException("Node::InsertBefore");
   }
   Attach(child);
   LinkBetween(child, reference->previousSibling, reference);
   NotifyAdded(child, true);
   return child;
}


Node *
Node::InsertAfter(Node *child, Node *reference)
{
   CheckNewChild(child, "Node::InsertAfter");
   if (reference == nullptr || reference->parent != this || reference == child) {
      throw new IllegalArgumentException("Node::InsertAfter");
   }
   Attach(child);
   LinkBetween(child, reference, reference->nextSibling);
   NotifyAdded(child, true);
   return child;
}


Node *
Node::RemoveChildWith(Node *child, bool alt)
{
   if (child == nullptr || child->parent != this) {
      throw new IllegalArgumentException("Wrong parent");
   }

   StringRef paths[2];
   ComputePaths(child, paths);

   Node *previous = child->previousSibling;
   Node *next = child->nextSibling;
   if (previous != nullptr) {
      previous->nextSibling = next;
   } else {
      firstChild = next;
   }
   if (next != nullptr) {
      next->previousSibling = previous;
   } else {
      lastChild = previous;
   }
   child->nextSibling = nullptr;
   child->previousSibling = nullptr;
   child->parent = nullptr;

   if (alt) {
      NotifyRemovedAlt(paths, previous, true);
   } else {
      NotifyRemoved(paths, previous, true);
   }
   return child;
}


Node *
Node::RemoveChild(Node *child)
{
   return RemoveChildWith(child, false);
}


Node *
Node::RemoveChildAlt(Node *child)
{
   return RemoveChildWith(child, true);
}


Node *
Node::ReplaceChild(Node *newChild, Node *oldChild)
{
   if (oldChild == nullptr || oldChild->parent != this || newChild == oldChild) {
      throw new IllegalArgumentException("Node::ReplaceChild");
   }
   CheckNewChild(newChild, "Node::ReplaceChild");

   StringRef paths[2];
   ComputePaths(oldChild, paths);

   /* newChild may be a neighbour of oldChild: read the place after it has
    * left its former one. */
   Attach(newChild);
   LinkBetween(newChild, oldChild->previousSibling, oldChild->nextSibling);
   oldChild->nextSibling = nullptr;
   oldChild->previousSibling = nullptr;
   oldChild->parent = nullptr;

   NotifyReplaced(paths, newChild, true, true);
   return oldChild;
}


void
Node::SetChildren(Node *const *nodes, int start, int count)
{
   if (count < 1) {
      return;
   }
   for (int i = 0; i < count; i++) {
      Node *node = nodes[start + i];
      node->parent = this;
      node->previousSibling = i > 0 ? nodes[start + i - 1] : nullptr;
      node->nextSibling = i < count - 1 ? nodes[start + i + 1] : nullptr;
   }
   firstChild = nodes[start];
   lastChild = nodes[start + count - 1];
}

} // namespace NodeLib
} // namespace vma
