/* vma/Node.h --
 *    The document model: the nodes of an XML document tree, their
 *    links, names, texts and attributes, the tree operations and the
 *    functions that create nodes.
 *
 *    Links are plain pointers: a parent does not own its children.
 *    Deleting is always explicit (Release for one node, DeleteTree for
 *    a detached subtree). A tree is not locked: one thread at a time.
 */
#ifndef VMA_NODE_H
#define VMA_NODE_H

#include "vma/Interface.h"
#include "vma/StringRef.h"

namespace vma {

namespace IO {
class Writer;
}
namespace StringLib {
class StringBuffer;
class _StringMap;
class _StringMapIterator;
}
namespace ThreadLib {
class Mutex;
}

namespace NodeLib {

class EditableString;
class ElementNode;
class Node;
class NodeListener;
class NodeType;

/* A change record handed up the tree to the nearest node with listeners.
 * Which fields a kind uses is the notifier's business. */
struct NodeEvent {
   enum {
      EDITED = 1,
      ADDED = 2,
      REMOVED = 3,
      REPLACED = 4,
      REMOVED_ALT = 5,
      ADDED_ALT = 6,
   };

   explicit NodeEvent(int kind = 0) : kind(kind) {}

   int kind;
   StringRef path;
   StringRef path2;
   Node *node = nullptr;
   Node *clone = nullptr;
   int value1 = 0;
   int value2 = 0;
   int value3 = 0;
};

/* The listeners registered on a node with listener support, in order of
 * registration. The first five live inside the array. */
struct ListenerArray {
   ListenerArray() : entries(inlineEntries), count(0), capacity(5) {}

   NodeListener **entries;
   int count;
   int capacity;
   NodeListener *inlineEntries[5];
};

class Node : public virtual Interface {
public:
   Node();
   /* Touches neither parent, siblings nor children. */
   ~Node() override;
   Node(const Node &) = delete;
   Node &operator=(const Node &) = delete;

   void ToString(StringRef &out) const override;   /* "Node@..." */

   /* Resets links, names, text and attributes and stores the type; with
    * withListeners the node gets a listener lock and an empty array. */
   virtual void Init(NodeType *type, bool withListeners) = 0;
   /* Takes both texts over (new[] texts, either may be null); the texts
    * they replace are freed. */
   virtual void SetName(char *prefix, char *name) = 0;
   /* A new detached node of the same class and contents, without
    * children; the caller owns it. */
   virtual Node *Copy() const = 0;
   /* A new detached deep copy of the node and its subtree. */
   virtual Node *Clone() const;
   /* Deletes this node alone. */
   virtual void Release();
   /* Deletes this node and its descendants, children first. The node
    * must be detached: it is not unlinked from a parent. */
   virtual void DeleteTree();
   /* Writes the node's own text as stored. */
   virtual void WriteText(IO::Writer &writer) const = 0;
   /* Writes the node's text as XML content (escaped). */
   virtual void WriteContent(IO::Writer &writer, bool pretty) const = 0;
   virtual NodeType *GetType() const = 0;
   /* Prefix and name; either may be null. */
   virtual const char *GetPrefix() const = 0;
   virtual const char *GetName() const = 0;
   /* The node's text: borrowed from an element node (valid while the
    * node is unchanged), an owned copy from a text node; empty when the
    * node has none. */
   virtual void GetText(StringRef &out) const = 0;
   virtual ElementNode *AsElement() = 0;
   /* The editing interfaces of a text node; null for other nodes. */
   virtual EditableString *AsEditableString() = 0;
   virtual StringLib::StringBuffer *AsStringBuffer() = 0;
   /*
    * Stores value under key, taking value's text over (its buffer when it
    * owns one, leaving it borrowing, else a copy). Returns true when an
    * attribute of that name existed; its old value is freed.
    */
   virtual bool SetAttribute(const StringRef &key, StringRef &value) = 0;
   /* out borrows the value of key (valid until it is replaced); false when
    * there is none. */
   virtual bool GetAttribute(const StringRef &key, StringRef &out) const = 0;
   /* out receives a new iterator over (name, char *value) pairs that the
    * caller deletes; false (out untouched) when the node never had an
    * attribute. */
   virtual bool GetAttributes(StringLib::_StringMapIterator *&out) const = 0;
   /* Registers or removes a listener (not owned). Throws
    * RuntimeException* on a node without listener support. */
   virtual void AddNodeListener(NodeListener *listener) = 0;
   virtual void RemoveNodeListener(NodeListener *listener) = 0;

   /* Change hooks called by the tree operations and text edits; each
    * builds a record and hands it to Notify. */
   virtual void NotifyEdited(StringRef paths[2], int position, int inserted,
                             int deleted) = 0;
   virtual void NotifyAdded(Node *child, bool flag) = 0;
   virtual void NotifyRemoved(StringRef paths[2], Node *previousSibling,
                              bool flag) = 0;
   virtual void NotifyReplaced(StringRef paths[2], Node *newChild, bool flag1,
                               bool flag2) = 0;
   virtual void NotifyRemovedAlt(StringRef paths[2], Node *previousSibling,
                                 bool flag) = 0;
   virtual void NotifyAddedAlt(Node *child, bool flag) = 0;
   /* Hands a record to the listeners of this node, or else up to the
    * parent; at the top of the tree it is dropped. */
   virtual void Notify(const NodeEvent &event, Node *node) = 0;

   /*
    * Tree operations. A child that has a parent is first removed from it
    * (reporting the removal). Each returns the node it names. A null
    * child, a reference that is not a child of this node (or is the child
    * itself), and a child that is this node or one of its ancestors throw
    * IllegalArgumentException* before anything changes.
    */
   Node *AppendChild(Node *child);
   /* A null reference appends. */
   Node *InsertBefore(Node *child, Node *reference);
   Node *InsertAfter(Node *child, Node *reference);
   /* Unlinks child (not deleted: the caller owns it). Throws
    * IllegalArgumentException* "Wrong parent" when this is not its parent. */
   Node *RemoveChild(Node *child);
   /* newChild takes oldChild's place; returns oldChild, unlinked and owned
    * by the caller. Throws IllegalArgumentException* "Node::ReplaceChild"
    * when oldChild is not a child of this node. */
   Node *ReplaceChild(Node *newChild, Node *oldChild);
   /* As AppendChild and RemoveChild, with the second form of event. */
   Node *AppendChildAlt(Node *child);
   Node *RemoveChildAlt(Node *child);
   /* Makes nodes[start..start+count-1] the children, without telling
    * anyone and without detaching them from former parents; the former
    * children list is dropped untouched. A count of 0 changes nothing. */
   void SetChildren(Node *const *nodes, int start, int count);

   Node *GetFirstChild() const { return firstChild; }
   Node *GetLastChild() const { return lastChild; }
   Node *GetNextSibling() const { return nextSibling; }
   Node *GetPreviousSibling() const { return previousSibling; }
   Node *GetParent() const { return parent; }

protected:
   Node *firstChild;
   Node *lastChild;
   Node *nextSibling;
   Node *previousSibling;
   Node *parent;

private:
   void CheckNewChild(const Node *child, const char *operation) const;
   void Attach(Node *child);
   void LinkBetween(Node *child, Node *previous, Node *next);
   Node *AppendChildWith(Node *child, bool alt);
   Node *RemoveChildWith(Node *child, bool alt);
};

class ElementNode : public Node {
public:
   ElementNode();
   /* Frees prefix, name, text, attributes and listener storage. */
   ~ElementNode() override;

   void ToString(StringRef &out) const override;   /* "ElementNode@..." */
   void Init(NodeType *type, bool withListeners) override;
   void SetName(char *prefix, char *name) override;
   Node *Copy() const override;
   void WriteText(IO::Writer &writer) const override;
   void WriteContent(IO::Writer &writer, bool pretty) const override;
   NodeType *GetType() const override { return type; }
   const char *GetPrefix() const override { return prefix; }
   const char *GetName() const override { return name; }
   void GetText(StringRef &out) const override;
   ElementNode *AsElement() override { return this; }
   EditableString *AsEditableString() override { return nullptr; }
   StringLib::StringBuffer *AsStringBuffer() override { return nullptr; }
   bool SetAttribute(const StringRef &key, StringRef &value) override;
   bool GetAttribute(const StringRef &key, StringRef &out) const override;
   bool GetAttributes(StringLib::_StringMapIterator *&out) const override;
   void AddNodeListener(NodeListener *listener) override;
   void RemoveNodeListener(NodeListener *listener) override;
   void NotifyEdited(StringRef paths[2], int position, int inserted,
                     int deleted) override;
   void NotifyAdded(Node *child, bool flag) override;
   void NotifyRemoved(StringRef paths[2], Node *previousSibling,
                      bool flag) override;
   void NotifyReplaced(StringRef paths[2], Node *newChild, bool flag1,
                       bool flag2) override;
   void NotifyRemovedAlt(StringRef paths[2], Node *previousSibling,
                         bool flag) override;
   void NotifyAddedAlt(Node *child, bool flag) override;
   void Notify(const NodeEvent &event, Node *node) override;

   /* Makes this fresh node a detached copy of other: type, listener
    * support (not the listeners), prefix, name, text and attributes. */
   virtual void CopyFrom(const ElementNode &other);

   bool HasListenerSupport() const { return listeners != nullptr; }
   /* Null without listener support. The lock guards the array. */
   const ListenerArray *GetListeners() const { return listeners; }
   ThreadLib::Mutex *GetListenerLock() const { return listenerLock; }

protected:
   NodeType *type;
   char *prefix;
   char *name;
   char *text;
   int textLength;
   StringLib::_StringMap *attributes;
   ThreadLib::Mutex *listenerLock;
   ListenerArray *listeners;

private:
   friend Node *NewTextElement(NodeType *type, const StringRef &text);

   void FreeContents();
   /* Makes a record for this node's listeners and queues it in the
    * current thread's notifier; called with listenerLock held and at
    * least one listener registered. */
   void PostEvent(const NodeEvent &event, Node *node);
};

/*
 * Node creation. Each returns a new detached node that the caller owns;
 * texts are copied (a null name or prefix stays null).
 */
/* An element node of type without listener support, name or text. */
Node *NewElement(NodeType *type);
/* An element of the type "Element" named name. */
Node *NewNamedElement(const char *name, bool withListeners);
Node *NewQualifiedElement(const char *prefix, const char *name, NodeType *type);
/* An element node of type holding a copy of text (null: empty text). */
Node *NewTextElement(NodeType *type, const StringRef &text);
Node *NewTextElement(NodeType *type, const char *text);
/* A document node of type, with listener support. */
Node *NewDocument(NodeType *type);
/* An editable text node of type, empty or holding a copy of text. */
Node *NewStringNode(NodeType *type);
Node *NewStringNode(NodeType *type, const char *text);
Node *NewStringNode(NodeType *type, const StringRef &text);

} // namespace NodeLib
} // namespace vma

#endif
