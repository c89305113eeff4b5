/* vma/NodeChildren.h --
 *    Children found and set by name: documents used as keyed records
 *    (an element per entry, a child element per field holding one text)
 *    and paths such as "entries/entry[2]/name".
 *
 *    A node's name is what its type gives it (NodeType::GetNodeName);
 *    nodes without a name never match. Nodes returned stay in their
 *    tree unless said otherwise.
 */
#ifndef VMA_NODECHILDREN_H
#define VMA_NODECHILDREN_H

#include "vma/Node.h"
#include "vma/StringRef.h"

namespace vma {
namespace NodeLib {

/* True when node has a name of the same length and bytes as name. */
bool HasName(Node *node, const StringRef &name);
/* The first node named name among start and its following siblings;
 * null when none (or start is null). */
Node *FindSiblingByName(Node *start, const StringRef &name);
/* The first child of parent named name, or null. */
Node *FindChild(Node *parent, const StringRef &name);
/* The first following sibling of node named name, or null. */
Node *FindNextSibling(Node *node, const StringRef &name);
/* child takes the place of parent's first child of the same name, which
 * is returned unlinked (the caller owns it); without one child is
 * appended and null returned. */
Node *ReplaceOrAppendByName(Node *parent, Node *child);
/*
 * out receives the text (GetText) of the first child of parent's first
 * child named tag. Throws RuntimeException* "Tag not found" (no such
 * child), "Missing child" (it has no child) or "No text node value" (the
 * text is empty).
 */
void GetChildText(Node *parent, const char *tag, StringRef &out);
/*
 * Makes text (copied, as a "StaticTextNode") the only text of parent's
 * child named tag: it replaces that child's first child (deleted) or
 * becomes its child; without such a child a new element tag (with
 * listener support) holding the text is appended. An empty text changes
 * nothing.
 */
void SetChildText(Node *parent, const char *tag, const StringRef &text);
/* The first child of parent named name whose "key" child's text equals
 * key; null when none. A "key" child without text throws as
 * GetChildText. */
Node *FindChildWithKey(Node *parent, const StringRef &name, const StringRef &key);
/*
 * Resolves path ("a/b[1]/c": an index selects within the run of adjacent
 * same-named siblings that begins with the first child of that name)
 * from node. True with found set when it exists. Otherwise true only
 * with create when the last step could be made: found null and parent
 * the node to make it under (a step without index that is missing, or
 * an index one past the end of its run). False otherwise. parent is the
 * node under which the last step examined was looked for. An unclosed
 * "[" throws NumberRangeException*.
 */
bool FindByPath(Node *node, const StringRef &path, bool create, Node *&found,
                Node *&parent);
/* The first attribute, in the node's attribute order, whose name begins
 * with name: key and value receive owned copies and the result is true;
 * false when there is none. */
bool FindAttribute(Node *node, const char *name, StringRef &key, StringRef &value);

} // namespace NodeLib
} // namespace vma

#endif
